// The size of the record each request of the video driver carries (0: the argument is a
// value, or the request has no record this system knows). The stand-in refuses a record of
// another size, as a driver would read or write past it.
#pragma once
#include "iav_api.h"
#include "iav_api_report.h"
#include "iav_api_yuv.h"

#include <cstddef>

// Maps a request code to the byte size of the record its argument points to, so a caller's record
// can be checked before anything reads or writes through the pointer. It is a pure switch with no
// state, and being constexpr it can also be evaluated at compile time. Codes that exchange the
// same struct share one return through stacked labels, so equal sizes do not prove that two
// requests mean the same. Since sizeof is never 0 in C++, a result of 0 cannot be confused with a
// real record.
constexpr size_t iav_record_size(unsigned long request)
{
    // Two labels with the same value do not compile, so each code can have only one size here.
    switch (request) {
    // The state travels as a bare int rather than a struct, and it must be signed because the
    // state before the first ENTER_IDLE is -1.
    case IAV_IOC_GET_IAV_STATE: return sizeof(int);
    case IAV_IOC_QUERY_INFO: return sizeof(iav_query_info);
    case IAV_IOC_QUERY_ENC_MODE_CAP: return sizeof(iav_enc_mode_cap);
    case IAV_IOC_ENTER_IDLE: return sizeof(iav_enter_idle);
    case IAV_IOC_GET_SYSTEM_RESOURCE:
    case IAV_IOC_SET_SYSTEM_RESOURCE: return sizeof(iav_system_resource);
    // One size covers the frame, canvas and decode queries: qid inside the record selects which is
    // meant, so the size cannot tell them apart.
    case IAV_IOC_QUERY_DESC: return sizeof(iav_query_desc);
    case IAV_IOC_QUERY_MEMBLOCK: return sizeof(iav_querymem);
    case IAV_IOC_SET_RAW_ENCODE: return sizeof(iav_raw_encode);
    case IAV_IOC_GET_PYRAMID_CFG:
    case IAV_IOC_SET_PYRAMID_CFG: return sizeof(iav_pyramid_cfg);
    case IAV_IOC_QUERY_MEM_LAYOUT_INFO: return sizeof(iav_mem_layout_info);
    case IAV_IOC_ALLOC_ANON_MEM_PART: return sizeof(iav_alloc_mem_part);
    case IAV_IOC_GET_CUSTOM_PYRAMID_CFG:
    case IAV_IOC_SET_CUSTOM_PYRAMID_CFG: return sizeof(iav_custom_pyramid_cfg);
    case IAV_IOC_GET_STREAM_CONFIG:
    case IAV_IOC_SET_STREAM_CONFIG:
    // Frame-sync settings are passed in the same record as a stream's items, hence the shared
    // return with the stream configuration pair.
    case IAV_IOC_CFG_FRAME_SYNC_PROC: return sizeof(iav_stream_cfg);
    case IAV_IOC_GET_H264_CONFIG:
    case IAV_IOC_SET_H264_CONFIG:
    case IAV_IOC_GET_H265_CONFIG:
    // H.264 and H.265 use one struct, so a size check cannot notice a configuration sent with the
    // other codec's request; MJPEG has its own struct below.
    case IAV_IOC_SET_H265_CONFIG: return sizeof(iav_h26x_cfg);
    case IAV_IOC_GET_MJPEG_CONFIG:
    case IAV_IOC_SET_MJPEG_CONFIG: return sizeof(iav_mjpeg_cfg);
    case IAV_IOC_SET_OVERLAY_INSERT: return sizeof(overlay_insert_t);
    case IAV_IOC_GET_WARP_INFO: return sizeof(iav_warp_info);
    case IAV_IOC_GET_VIDEO_PROC:
    case IAV_IOC_CFG_VIDEO_PROC: return sizeof(iav_video_proc);
    case IAV_IOC_APPLY_VIDEO_PROC: return sizeof(iav_apply_video_proc);
    case IAV_IOC_VIN_GET_DEVINFO: return sizeof(iav_vin_devinfo);
    case IAV_IOC_VIN_SET_MODE: return sizeof(iav_vin_mode);
    case IAV_IOC_VIN_SET_FPS:
    case IAV_IOC_VIN_GET_FPS: return sizeof(iav_vin_fps);
    case IAV_IOC_VIN_GET_VIDEOINFO: return sizeof(iav_vin_videoinfo_req);
    case IAV_IOC_VIN_SET_MIRROR:
    case IAV_IOC_VIN_GET_MIRROR: return sizeof(iav_vin_mirror);
    case IAV_IOC_VIN_SET_REG: return sizeof(iav_vin_reg);
    case IAV_IOC_VIN_GET_AAAINFO: return sizeof(iav_vin_aaa_info);
    case IAV_IOC_VIN_GET_CHIP_STATUS: return sizeof(iav_vin_chip_status);
    case IAV_IOC_VIN_SET_STREAM_MODE: return sizeof(iav_vin_stream_mode);
    case IAV_IOC_VOUT_SET_MODE: return sizeof(iav_vout_mode);
    case IAV_IOC_VOUT_GET_PARAMS:
    case IAV_IOC_VOUT_SET_PARAMS: return sizeof(iav_vout_params);
    case IAV_IOC_VOUT_SWITCH_VIDEO: return sizeof(iav_vout_switch);
    case IAV_IOC_VOUT_GET_VOUTC_ID: return sizeof(iav_voutc_id);
    // The argument is the address of a 32-bit word, not the number itself, so the result is 4 and
    // not 0.
    case IAV_IOC_VOUT_HALT: return sizeof(uint32_t);
    case IAV_IOC_VOUT_SELECT_FB: return sizeof(iav_vout_fb);
    case IAV_IOC_ENTER_DECODE_MODE: return sizeof(iav_decode_mode);
    case IAV_IOC_CREATE_DECODER: return sizeof(iav_create_decoder);
    case IAV_IOC_DECODE_STOP: return sizeof(iav_decode_stop);
    case IAV_IOC_DECODE_VIDEO: return sizeof(iav_decode_video);
    case IAV_IOC_WAIT_DECODE_BSB: return sizeof(iav_decode_bsb_wait);
    case IAV_IOC_DECODE_SPEED: return sizeof(iav_decode_speed);
    case IAV_IOC_WAIT_PLAYBACK_EOS: return sizeof(iav_decode_eos);
    case IAV_IOC_SET_DEBUG_CONFIG:
    case IAV_IOC_GET_DEBUG_CONFIG: return sizeof(iav_debug_cfg);
    case IAV_IOC_QUERY_ENC_BUF_CAP: return sizeof(iav_enc_buf_cap);
    case IAV_IOC_APPLY_FRAME_SYNC_PROC: return sizeof(iav_apply_frame_sync);
    case IAV_IOC_SET_VCAP_CFG: return sizeof(iav_vcap_cfg);
    case IAV_IOC_CUSTOM_CMDS: return sizeof(iav_custom_cmd);
    case IAV_IOC_ALLOC_ANON_MEM_PART_FD: return sizeof(iav_alloc_mem_part_fd);
    case IAV_IOC_GDMA_COPY: return sizeof(iav_gdma_copy);
    case IAV_IOC_GET_CHIP_ID: return sizeof(iav_chip_id);
    case IAV_IOC_VIN_GET_GLOBAL_INFO: return sizeof(iav_vin_global_info);
    case IAV_IOC_GET_MEM_LAYOUT_RESOURCE: return sizeof(iav_mem_layout);
    // Reads back through the struct that ENTER_IDLE takes, so a change to that struct alters the
    // size of both requests.
    case IAV_IOC_GET_DSP_BOOT_CFG: return sizeof(iav_enter_idle);
    case IAV_IOC_GET_AISP_CFG: return sizeof(iav_aisp_cfg_req);
    // Codes without a label end here, for example IAV_IOC_FLUSH_FRAMEDESC, whose handler ignores
    // its argument. A new request that carries a record needs its own label, or it is reported as
    // having none.
    default: return 0;
    }
}
