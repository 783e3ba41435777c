// The request codes of the SoC video driver (/dev/iav): the one list every program and the
// stand-in take them from. The numbers are the driver's own. In several of them the size
// bits do not give the size of the record the request carries (ENTER_IDLE, QUERY_INFO,
// QUERY_MEMBLOCK, the stream and codec configurations...): the driver takes them as whole
// numbers, so they are written as numbers, and each record's size is fixed beside the
// record (iav_api*.h, with compile-time checks).
#pragma once

// ---- driver state, encoding, queries ('V') ----
#define IAV_IOC_GET_IAV_STATE 0x80045600ul // out: the driver state (int)
#define IAV_IOC_QUERY_INFO 0xC0085606ul    // iav_query_info, 112 bytes
// The stream-state query under the name the overlay's set-up gives it: the same request as
// IAV_IOC_QUERY_INFO with query id 3 (stream information).
#define IAV_IOC_GET_STREAM_INFO IAV_IOC_QUERY_INFO
#define IAV_IOC_QUERY_ENC_MODE_CAP 0xC0085607ul // iav_enc_mode_cap, 40 bytes
#define IAV_IOC_ENTER_IDLE 0x40015610ul         // iav_enter_idle, 128 bytes
#define IAV_IOC_ENABLE_PREVIEW 0x40015611ul     // by value: 0
#define IAV_IOC_START_ENCODE 0x40045612ul       // by value: the stream mask
#define IAV_IOC_GET_SYSTEM_RESOURCE 0xC0015615ul // iav_system_resource, 3320 bytes
#define IAV_IOC_SET_SYSTEM_RESOURCE 0x40015615ul
#define IAV_IOC_QUERY_DESC 0xC0085617ul     // iav_query_desc, 1648 bytes
#define IAV_IOC_QUERY_MEMBLOCK 0xC0085618ul // iav_querymem, 592 bytes
#define IAV_IOC_SET_RAW_ENCODE 0x4008561Aul // iav_raw_encode record, 72 bytes
#define IAV_IOC_GET_PYRAMID_CFG 0xC001561Eul // iav_pyramid_cfg, 128 bytes
#define IAV_IOC_SET_PYRAMID_CFG 0x4001561Eul
#define IAV_IOC_QUERY_MEM_LAYOUT_INFO 0xC0085622ul // iav_mem_layout_info
#define IAV_IOC_SET_MEM_LAYOUT_RESOURCE 0x40085622ul
#define IAV_IOC_ALLOC_ANON_MEM_PART 0xC0045623ul // iav_alloc_mem_part, 24 bytes
#define IAV_IOC_GET_CUSTOM_PYRAMID_CFG 0xC0085626ul
#define IAV_IOC_SET_CUSTOM_PYRAMID_CFG 0x40085626ul
#define IAV_IOC_GET_STREAM_CONFIG 0xC0085630ul // iav_stream_cfg, 536 bytes
#define IAV_IOC_SET_STREAM_CONFIG 0x40085630ul
#define IAV_IOC_GET_H264_CONFIG 0xC0085631ul // iav_h26x_cfg, 48 bytes
#define IAV_IOC_SET_H264_CONFIG 0x40085631ul
#define IAV_IOC_GET_H265_CONFIG 0xC0085632ul
#define IAV_IOC_SET_H265_CONFIG 0x40085632ul
#define IAV_IOC_GET_MJPEG_CONFIG 0xC0085633ul // iav_mjpeg_cfg, 16 bytes
#define IAV_IOC_SET_MJPEG_CONFIG 0x40085633ul
#define IAV_IOC_SET_OVERLAY_INSERT 0x40085635ul // overlay_insert_t, 520 bytes
#define IAV_IOC_GET_WARP_INFO 0xC0085661ul      // iav_warp_info, 896 bytes
#define IAV_IOC_GET_VIDEO_PROC 0xC0085662ul     // iav_video_proc, 264 bytes
#define IAV_IOC_CFG_VIDEO_PROC 0x40085662ul
#define IAV_IOC_APPLY_VIDEO_PROC 0x40015662ul // iav_apply_video_proc, 96 bytes

// ---- video input ('s') ----
#define IAV_IOC_VIN_GET_DEVINFO 0x80087301ul   // iav_vin_devinfo, 48 bytes
#define IAV_IOC_VIN_SET_MODE 0x40087303ul      // iav_vin_mode, 32 bytes
#define IAV_IOC_VIN_SET_FPS 0x40087304ul       // iav_vin_fps
#define IAV_IOC_VIN_GET_FPS 0x80087304ul
#define IAV_IOC_VIN_GET_VIDEOINFO 0x80087305ul // iav_vin_videoinfo_req, 40 bytes
#define IAV_IOC_VIN_SET_MIRROR 0x4008730Aul    // iav_vin_mirror
#define IAV_IOC_VIN_SET_REG 0x4008730Cul       // iav_vin_reg
#define IAV_IOC_VIN_GET_AAAINFO 0x80087313ul   // iav_vin_aaa_info, 156 bytes
#define IAV_IOC_VIN_GET_CHIP_STATUS 0x80087314ul
#define IAV_IOC_VIN_SET_STREAM_MODE 0x4008731Aul
#define IAV_IOC_VIN_SET_GLOBAL_MODE 0x40087381ul

// ---- video outputs ('v') ----
#define IAV_IOC_VOUT_SET_MODE 0x40187601ul   // iav_vout_mode, 24 bytes
#define IAV_IOC_VOUT_GET_PARAMS 0x804C7602ul // iav_vout_params, 76 bytes
#define IAV_IOC_VOUT_SET_PARAMS 0x404C7603ul
#define IAV_IOC_VOUT_SWITCH_VIDEO 0x40087604ul
#define IAV_IOC_VOUT_GET_VOUTC_ID 0x80047605ul // in/out: one 32-bit word
#define IAV_IOC_VOUT_HALT 0x40047620ul
#define IAV_IOC_VOUT_SELECT_FB 0x40087623ul

// ---- decoding ('D') ----
#define IAV_IOC_ENTER_DECODE_MODE 0xC0084400ul // decode-mode record, 232 bytes
#define IAV_IOC_LEAVE_DECODE_MODE 0x4401ul
#define IAV_IOC_CREATE_DECODER 0xC0084402ul  // create record, 96 bytes
#define IAV_IOC_DESTROY_DECODER 0x40014403ul // by value: the decoder id
#define IAV_IOC_DECODE_START 0x40014404ul    // by value: the decoder id
#define IAV_IOC_DECODE_STOP 0x40084405ul     // stop record, 8 bytes
#define IAV_IOC_DECODE_VIDEO 0x40084406ul    // decode-video record, 24 bytes
#define IAV_IOC_WAIT_DECODE_BSB 0xC0084408ul // wait record, 24 bytes
#define IAV_IOC_DECODE_SPEED 0x4008440Ful    // speed record, 8 bytes
#define IAV_IOC_WAIT_PLAYBACK_EOS 0x40084410ul // end-of-stream record, 8 bytes

// ---- requests whose numbers this system fixes itself (no table of the driver gives them) ----
#define IAV_IOC_STOP_ENCODE 0x5605ul  // by value: the stream mask
#define IAV_IOC_ABORT_ENCODE 0x5606ul // by value: the stream mask
#define IAV_IOC_SET_DEBUG_CONFIG 0x4040560Aul // iav_debug_cfg, 64 bytes
#define IAV_IOC_GET_DEBUG_CONFIG 0xC040560Aul
#define IAV_IOC_WAIT_NEXT_IDSP_FRAME 0x560Bul
#define IAV_IOC_FLUSH_FRAMEDESC 0x560Cul
#define IAV_IOC_QUERY_ENC_BUF_CAP 0xC020560Dul     // iav_enc_buf_cap, 32 bytes
#define IAV_IOC_CFG_FRAME_SYNC_PROC 0x42185644ul   // iav_stream_cfg, 536 bytes
#define IAV_IOC_APPLY_FRAME_SYNC_PROC 0x40705645ul // iav_apply_frame_sync, 112 bytes
#define IAV_IOC_SET_VCAP_CFG 0x40285646ul          // iav_vcap_cfg, 40 bytes
#define IAV_IOC_CUSTOM_CMDS 0xC0245647ul           // iav_custom_cmd, 36 bytes
#define IAV_IOC_ALLOC_ANON_MEM_PART_FD 0xC0185670ul // iav_alloc_mem_part_fd, 24 bytes
#define IAV_IOC_GDMA_COPY 0x40285671ul              // iav_gdma_copy, 40 bytes
#define IAV_IOC_GET_CHIP_ID 0x80085672ul            // iav_chip_id, 8 bytes
#define IAV_IOC_VIN_GET_GLOBAL_INFO 0x80205674ul    // iav_vin_global_info, 32 bytes
#define IAV_IOC_GET_MEM_LAYOUT_RESOURCE 0x80805675ul // iav_mem_layout, 128 bytes
#define IAV_IOC_GET_DSP_BOOT_CFG 0x80805676ul        // iav_enter_idle, 128 bytes
#define IAV_IOC_GET_AISP_CFG 0xC0105677ul            // iav_aisp_cfg_req, 16 bytes
#define IAV_IOC_VIN_GET_MIRROR 0x8008730Aul          // iav_vin_mirror
// Sent to the ucode device, which this system never opens.
#define IAV_IOC_GET_UCODE_VERSION 0x80207501ul // iav_ucode_version, 32 bytes
