// The real-time change sequence and the preparation of one stream of the plan into the
// per-stream encode settings and masks.
#include "video/krv_avi/krv_dynamic.h"

#include "video/krv_avi/buffer_cfg.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_avi/krv_encode_cfg.h"
#include "video/krv_avi/krv_encode_start.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_log.h"
#include "video/krv_avi/krv_realtime_items.h"
#include "video/krv_avi/krv_vin.h"

#include <algorithm>
#include <climits>

namespace {

// Maps 'A' to 'E' onto 0 to 4, so 'C' gives 2; anything else, lower case included, gives -1. The
// result serves as an array index and a shift count, so a caller has to turn -1 away first.
int stream_letter_index(char id)
{
    return id >= 'A' && id <= 'E' ? id - 'A' : -1;
}

// Step 3: the codec letter into the format and codec settings; false for an unknown letter.
bool prepare_codec(int i, const stream_para_t &p, bool &quality_error)
{
    encode_format_settings_t &f = encode_format_settings[i];
    quality_error = false;
    // The letters are case-sensitive: 'H' selects H.265 and 'h' H.264.
    switch (p.codec) {
    case 'H':
        f.type = krv_opt{IAV_STREAM_TYPE_H265, 1};
        return true;
    case 'h':
        f.type = krv_opt{IAV_STREAM_TYPE_H264, 1};
        return true;
    case 'm':
        f.type = krv_opt{IAV_STREAM_TYPE_MJPEG, 1};
        encode_codec_settings[i].mjpeg.quality = krv_opt{(int32_t)p.qfactor, 1};
        if (p.qfactor < 1 || p.qfactor > 100) {
            KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "quality of mjpeg should be 1~100, 100 is best quality\n");
            quality_error = true;
            // The letter itself was known, so the result stays true and the bad quality travels
            // through quality_error. The caller can then stop at once, without also logging an
            // unknown codec.
            return true;
        }
        encode_config_mask |= 1u << i;
        return true;
    default:
        f.type = krv_opt{0, 0};
        return false;
    }
}

} // namespace

// Each step runs only when its mask or flag asks for it, and the first failure ends the sequence
// with the later steps not run. With nothing pending the result is 0.
int do_real_time_change(void)
{
    // krv_init_vin sets vin_flag, and while it stands this step is skipped: init_vin then sends
    // the rate as part of the bring-up.
    if (!vin_flag && vin_options.framerate_flag && set_vin_fps(0) < 0)
        return -1;
    if ((frame_factor_mask || fps_update_mask || abs_fps_enable_map || abs_fps_map) && set_frame_factor() < 0)
        return -1;
    if (frame_sync_mask && set_frame_sync() < 0)
        return -1;
    if (qp_update_mask && update_qp_settings_all() < 0)
        return -1;
    if (force_idr_mask && force_idr_all() < 0)
        return -1;
    if (item_07_mask && set_h264_item_07_all() < 0)
        return -1;
    if (item_0e_mask && set_h26x_item_0e_all() < 0)
        return -1;
    if (vcap_cfg_pending) {
        if (set_vcap_cfg() < 0)
            return -1;
        // Cleared only after success, so a failed request stays pending for the next call.
        vcap_cfg_pending = 0;
    }
    if (!resource_cfg_flag && get_resource_channel_num() == 1 && krv_set_buf_cfg_for_single_chan(0) < 0)
        return -1;
    if (frame_trigger_mask && set_frame_trigger() < 0)
        return -1;
    return 0;
}

// Fills the settings entry of one stream and raises its bit in the masks; do_real_time_change
// later acts on two of them, frame_factor_mask and force_idr_mask. Settings are written between
// the checks, so a return of -1 leaves the earlier ones in place.
int krv_stream_init_param(stream_para_t p, uint32_t vin_fps)
{
    int i = stream_letter_index(p.id);
    krv_current_stream = i;
    if (i < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "don't support the stream!\n");
        return -1;
    }
    if (i < 3)
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "stream %c\n", p.id);
    // Computed only after the index check, since a shift by -1 is undefined.
    uint32_t bit = 1u << i;
    start_stream_mask |= bit;
    stop_stream_mask |= bit;
    bool quality_error;
    bool known = prepare_codec(i, p, quality_error);
    if (quality_error)
        return -1;
    encode_format_settings_t &f = encode_format_settings[i];
    h26x_codec_settings_t &h = encode_codec_settings[i].h26x;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "width : %d canvas4_idle_flag:%d resource_cfg_flag:%d\n", f.size.value[0],
               canvas4_idle_flag, resource_cfg_flag);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "height : %d\n", f.size.value[1]);
    if (!known) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "error encode type!\n");
        return -1;
    }
    krv_opt2 &limit = resource_options.stream_limit[i];
    // Streams 0 and 1 get fixed limits whatever size the plan gives; the others are limited to
    // their own planned size.
    if (i == 0)
        limit = krv_opt2{{3840, 2160}, 1};
    else if (i == 1)
        limit = krv_opt2{{720, 480}, 1};
    else
        limit = krv_opt2{{(int32_t)p.width, (int32_t)p.height}, 1};
    resource_options.stream_limit_mask |= bit;
    h.profile = krv_opt{(int32_t)p.profile, 1};
    encode_config_mask |= bit;
    // The check receives only the stream number, so the profile is stored before the call.
    if (check_stream_profile(i) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "error profile for stream%d!\n", i);
        return -1;
    }
    if (p.gop < 1 || p.gop > 60)
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "error gop for stream%d!\n", i);
    h.gop_N = krv_opt{(int32_t)p.gop, 1};
    encode_config_mask |= bit;
    force_idr_mask |= bit;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "stream [%d] , buffer [%d]\n", i, p.source_buffer);
    f.source_canvas = krv_opt{(int32_t)p.source_buffer, 1};
    encode_format_mask |= bit;
    h.rc_mode = krv_opt{(int32_t)p.rc_mode, 1};
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "this is cbr,current_stream:%d krv_stream_init_param,vin_fps=%d,encode_fps=%d\n",
               i, vin_fps, p.fps);
    // This test has to come before the bitrate step, which divides by p.fps.
    if (p.fps < 1 || p.fps > 60) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "error fps for stream!\n");
        return -1;
    }
    uint32_t v = vin_fps;
    // These two input codes stand for 29.97 and 59.94 fps; they become the whole rates 30 and 60,
    // so that the bitrate and the frame factor can be computed from them.
    if (vin_fps == 65536 || vin_fps == 65537) {
        v = vin_fps == 65536 ? 30 : 60;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "vin set to %d\n", v);
    }
    // Bits per second; a rate beyond 32 bits (a plan's kbit/s far too high) is held at the most.
    uint64_t bps = p.fps < v ? (uint64_t)p.h264_bitrate * v / p.fps * 1024 : (uint64_t)p.h264_bitrate * 1024;
    // The bitrate is scaled up by input rate over stream rate when the stream runs slower: 1000
    // kbit/s at 15 fps from a 30 fps input gives 1000 * 30 / 15 * 1024 = 2048000, while at 30 fps
    // it stays 1024000.
    h.cbr_bitrate = krv_opt{(int32_t)std::min<uint64_t>(bps, INT_MAX), 1};
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "krv_stream_init_param,h264_cbr_avg_bitrate=%d\n", h.cbr_bitrate.value);
    frame_factor_mask |= bit;
    // The factor is stream rate over input rate, such as 15/30.
    framerate_factor[i][0] = p.fps;
    framerate_factor[i][1] = v;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "stream [%d] frame factor %d/%d \n", i, p.fps, v);
    h.au_type = krv_opt{get_sei_timecode_mode(), 1};
    h.slice_num = krv_opt{1, 1};
    return 0;
}
