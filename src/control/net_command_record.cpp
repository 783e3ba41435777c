// Network snapshot, photo-booth, overlay and face-detection handlers. A snapshot is taken by
// the snapshot thread on request; the booth belongs to the customer edition's extras; the
// face-detection messages are relayed to the microcontroller and the USB side, which show
// them. (The record control handler lives with the recorder.)
#include "control/net_command_handlers.h"

#include "core/custom_zrn.h"
#include "krv_log.h"
#include "ptz/visca.h"
#include "video/mpp_hal_snap.h"

#define LOG_TAG "NETREC"

namespace {

void to_mcu_and_usb(const uint8_t *frame, int length)
{
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, length);
    PRODUCT_write(PRODUCT_TARGET_USB, frame, length);
}

} // namespace

// 81 0B 01 04 08 02 FF: one JPEG to /dev/jpeg/snapshot.jpg; the requester hears nothing.
int net_visca_jpeg_snap_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    set_snap_request(1);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_NONE;
}

// 81 0B 01 04 08 pp FF: the snapshot size selections are only logged.
int net_visca_jpeg_snap_conf_func(uint8_t *frame, net_reply_content_t *)
{
    switch (frame[5]) {
    case 0x0A:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "select 960x600\n");
        break;
    case 0x0B:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "select 480x300\n");
        break;
    case 0x0C:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "select 1920x1080\n");
        break;
    case 0x0D:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "select 3840x2160\n");
        break;
    default:
        break;
    }
    return VISCA_REPLY_NONE;
}

// 81 0A 11 38 b4 b5 b6 b7 b8 FF: a photo or video series of the booth.
int net_visca_booth_photo_video_func(uint8_t *frame, net_reply_content_t *)
{
    int32_t ret = custom_ZRN_photo_video_control_cmd_func(frame);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave, ret=%d\n", ret);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0A 0B 01 b4 b5 b6 b7 FF
int net_visca_overlay_image_cmd_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd:  net_visca_overlay_image_cmd\n");
    return VISCA_REPLY_NONE;
}

// 81 50 0A nn FF: the number of faces found, passed on as the answer 90 50 0A nn FF.
int net_visca_recv_face_num_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_recv_face_num\n");
    frame[0] = 0x90;
    to_mcu_and_usb(frame, 5);
    return VISCA_REPLY_NONE;
}

// 81 0A 0B 02 FF
int net_visca_response_facedetect_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_response_facedetect\n");
    to_mcu_and_usb(frame, 5);
    return VISCA_REPLY_NONE;
}

// 81 0A 0B xx FF (xx not 02)
int net_visca_stop_facedetect_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_stop_facedetect\n");
    to_mcu_and_usb(frame, 5);
    return VISCA_REPLY_NONE;
}
