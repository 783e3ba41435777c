// SET_PARAMETER: a client changes the encoder of a stream through header lines (width,
// height, framerate, gop, bitrate, codec, profile, keyframe, ratecontrol). Rate, GOP, bit
// rate and key frames go to the running encoder; size, codec, profile and rate control need
// the stream's encoding stopped and started again, which happens here with the OSD taken
// down and rebuilt around it.
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_server.h"

#include "config/parse_config.h"
#include "control/communication.h"
#include "krv_log.h"
#include "ptz/stm32_func.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "usb/ucam_file.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_avi/krv_canvas.h"
#include "video/krv_avi/krv_dynamic.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_video.h"
#include "video/krv_video_live.h"
#include "video/krv_video_osd.h"
#include "video/krv_video_restart.h"
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"

#include <unistd.h>

#include <cstring>

#define LOG_TAG "SOC"

namespace
{

constexpr uint32_t kRestartMask = BRUX_FLAG_WIDTH | BRUX_FLAG_HEIGHT | BRUX_FLAG_CODEC | BRUX_FLAG_PROFILE |
                                  BRUX_FLAG_RATECONTROL; // 0x163
constexpr uint32_t kLiveMask =
    BRUX_FLAG_FRAMERATE | BRUX_FLAG_GOP | BRUX_FLAG_BITRATE | BRUX_FLAG_KEYFRAME; // 0x9c
constexpr uint32_t kAllMask = 0x1ff;
constexpr int kDefaultHeight = 1080; // replaces a height outside 180..2160

bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Takes the key's bit: true when it was set.
bool take(rtsp_brux_t &b, uint32_t bit)
{
    bool set = (b.flag & bit) != 0;
    b.flag &= ~bit;
    return set;
}

void force_key_frame(int s)
{
    int type = get_encode_type(s);
    if (type == 265)
        krv_force_idr_frame(s, 1);
    else if (type == 96)
        krv_force_idr_frame(s, 0);
}

void keyframe(rtsp_brux_t &b, int s)
{
    if (take(b, BRUX_FLAG_KEYFRAME) && strncmp(b.keyframe, "true", 4) == 0)
        force_key_frame(s);
}

void live_path(rtsp_brux_t &b, int s)
{
    if (take(b, BRUX_FLAG_FRAMERATE) && in_range(b.framerate, 1, 60)) {
        set_framerate(s, b.framerate);
        dynamic_set_framerate(s, b.framerate);
    }
    if (take(b, BRUX_FLAG_GOP) && in_range(b.gop, 2, 1200)) {
        set_gop(s, b.gop);
        dynamic_set_gop(s, b.gop);
    }
    if (take(b, BRUX_FLAG_BITRATE) && in_range(b.bitrate, 32, 51200)) {
        set_bitrate(s, b.bitrate);
        dynamic_set_bitrate(s, b.bitrate);
    }
    keyframe(b, s);
}

void store_restart_settings(rtsp_brux_t &b, int s)
{
    if (take(b, BRUX_FLAG_WIDTH) && !in_range(b.width, 320, 3840))
        b.width = 1920;
    if (take(b, BRUX_FLAG_HEIGHT)) {
        if (!in_range(b.height, 180, 2160))
            b.height = kDefaultHeight;
        set_width_height(s, b.width, b.height);
        update_all_resolution();
    }
    if (take(b, BRUX_FLAG_CODEC)) {
        if (strstr(b.codec, "h264"))
            set_config_enType(s, 2);
        else if (strstr(b.codec, "mjpeg"))
            set_config_enType(s, 1);
        else if (strstr(b.codec, "h265"))
            set_config_enType(s, 4);
    }
    if (take(b, BRUX_FLAG_PROFILE)) {
        // 1 main, 2 high; baseline is not offered and becomes main.
        if (strstr(b.profile, "main"))
            set_encode_level(s, 1);
        else if (strstr(b.profile, "high"))
            set_encode_level(s, 2);
        else if (strstr(b.profile, "baseline"))
            set_encode_level(s, 0);
    }
    if (take(b, BRUX_FLAG_RATECONTROL)) {
        if (strstr(b.ratecontrol, "cbr"))
            set_rcMode(s, 0);
        else if (strstr(b.ratecontrol, "vbr"))
            set_rcMode(s, 1);
    }
    if (take(b, BRUX_FLAG_FRAMERATE) && in_range(b.framerate, 1, 60))
        set_framerate(s, b.framerate);
    if (take(b, BRUX_FLAG_GOP) && in_range(b.gop, 2, 1200))
        set_gop(s, b.gop);
    if (take(b, BRUX_FLAG_BITRATE) && in_range(b.bitrate, 32, 51200))
        set_bitrate(s, b.bitrate);
    keyframe(b, s);
}

void osd_down(int show)
{
    osd_set_init_flag(0);
    krv_osd_disable_all();
    krv_fb_clear(show);
    krv_osd_deinit();
    krv_fb_exit(show);
    pause_VAencProc();
}

void osd_up(void)
{
    resume_VAencProc();
    judge_bitRate_update();
    usleep(50 * 1000);
    krv_fb_osd_init();
    usleep(50 * 1000);
    osd_set_init_flag(1);
    show_osd_again();
}

// Stops encoding and starts stream s again from its own source buffer with its new
// settings: the main stream from K (L with HDMI and SDI output), the sub stream from Y.
// 0 done, 503 refused (a reset runs), 500 failed.
int restart_stream(int s)
{
    int size[2];
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[s], size);
    int show = get_show_flag();
    int buffer = s == 1 ? 1 : show == 2 ? 4 : 3;
    int vi_fps = get_vi_fps();
    if (get_image_reset_flag() == 1 || get_video_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "image reseting , not allowed to KRV_VIDEO_RESTART\n");
        return 503;
    }
    if (get_backup_format() == 18 || get_backup_format() == 19 || get_backup_format() == 21) {
        if (g_media_config.gConfig_size[0] == 22 && get_framerate(0) > 29)
            set_framerate(s, 30);
    }
    osd_down(show);
    if (krv_stop_all_encode() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "venc stop failed,return\n");
        osd_up();
        return 500;
    }
    usleep(50 * 1000);
    krv_int_source_para(source_para_t{1, 3840, 2160, (uint32_t)size[0], (uint32_t)size[1], s == 1 ? 'Y' : 'K'});
    stream_para_t entry{};
    fill_stream_para(&entry, s, buffer);
    krv_stream_init_param(entry, (uint32_t)vi_fps);
    krv_set_canvas_framerate(buffer, vi_fps);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "KRV_VIDEO_RESTART width=%d,height=%d  %d\n", size[0], size[1], buffer);
    krv_encode_set_up();
    if (krv_start_encode() < 0) {
        // The stream is left stopped; the pump and the OSD come back and the client learns
        // that its change did not take.
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_start_encode error!\n");
        osd_up();
        return 500;
    }
    force_key_frame(s);
    osd_up();
    return 0;
}

} // namespace

rtsp_response_t *rtsp_server_setparameter(rtsp_worker_t *slot, rtsp_request_t *req)
{
    rtsp_brux_t &b = req->brux;
    INTERNAL_RTSP *info = slot->rtsp_info;
    const sockaddr *peer = (const sockaddr *)&slot->peer_addr;
    if (get_rtsp_auth_en() == 1 && !rtsp_peer_is_local(peer)) {
        if (!info || info->described_uri.empty()) {
            b.flag &= ~kAllMask;
            return rtsp_unauthorized_res(&slot->nonce, req, rtsp_now_ms(), false);
        }
        // The guest account may watch, not change the encoder for every viewer.
        if (slot->login != RTSP_LOGIN_MAIN) {
            b.flag &= ~kAllMask;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "SET_PARAMETER refused: the login of this connection may only watch\n");
            return rtsp_res_403(req);
        }
    }
    int s = !req->uri ? -1 : strstr(req->uri, "/trackID=0") ? 0 : get_uri_stream_index(req->uri);
    int status = 200;
    if (s >= 0) {
        if (b.flag & kRestartMask) {
            store_restart_settings(b, s);
            int r = restart_stream(s);
            if (r != 0)
                status = r;
        } else if (b.flag & kLiveMask) {
            live_path(b, s);
        } else {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "flag:0x%x restart:0x%x live:0x%x\n", b.flag, kRestartMask, kLiveMask);
        }
    }
    if (!info) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "!rtsp_info\n");
        return rtsp_res_501(req);
    }
    if (status != 200)
        return rtsp_res_status(status, req);
    return new_rtsp_res(200, (int)info->session, 0, 0, 0, 0, nullptr, 0, req);
}
