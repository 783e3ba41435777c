// The USB device's configuration: /home/ucam_config.ini (device identity, gadget switches,
// audio function, video controls and four stream sections) and the serial number of
// /data/serial_number.ini, read once into three records that live for the process.
#pragma once
#include <cstdint>

// One stream section (UVC_C1_S1, UVC_C1_S2, UVC_C2_S1, UVC_C2_S2), keys in file order.
struct uvc_stream_config_t {
    uint8_t uvc_ep_mode;
    uint16_t uvc_protocol;
    uint32_t resolution_width_min, resolution_height_min;
    uint32_t resolution_width_max, resolution_height_max;
    uint32_t fps_max, fps_min;
    uint32_t yuv_resolution_width_min, yuv_resolution_height_min;
    uint32_t yuv_resolution_width_max, yuv_resolution_height_max;
    uint32_t yuv_fps_max, yuv_fps_min;
    uint8_t uvc_yuy2_enable, uvc_nv12_enable, uvc_mjpeg_enable;
    uint8_t uvc110_h264_enable, uvc110_h265_enable, uvc110_s2_h264_enable, uvc110_s2_h265_enable;
    uint32_t max_format_bufsize; // bytes
    uint8_t uvc_max_queue_num;
    uint8_t uvc_venc_chn;
    uint8_t uvc150_simulcast_en;
    uint8_t uvc150_simulcast_stream_0_venc_chn, uvc150_simulcast_stream_1_venc_chn,
        uvc150_simulcast_stream_2_venc_chn;
    uint8_t windows_hello_enable;
};

// Section UCAM and the serial number. The firmware-update unit reports parts of it raw, so the
// order and widths are fixed.
struct ucam_dev_config_t {
    uint32_t chip_id;
    uint16_t usb_vid, usb_pid, usb_dfu_pid, usb_bcd;
    char serial_number[64];
    char vendor[64];
    char product[64];
    uint8_t usb_speed_max, dfu_enable, uvc_enable, uac_enable, hid_krv_enable, hid_custom_enable,
        usb_rndis_enable, usb_serial_enable, usb_storage_enable, uvc_s2_enable, uvc_c2_v150_enable,
        win7_usb3_enable, reset_usb_sn_enable;
};

// Section UAC.
struct ucam_uac_config_t {
    uint8_t mic_enable, speak_enable;
    int32_t mic_samplepsec, speak_samplepsec;
    uint8_t mic_channels, speak_channels;
    int32_t mic_mode, speak_mode;
    uint8_t mic_start_delay, mic_delay, speak_start_delay, speak_delay;
    int32_t mic_format, speak_format; // ALSA S16_LE (2), not configurable
    int32_t mic_period_ms, speak_period_ms;
};

// Section UVC and the stream records.
struct ucam_uvc_config_t {
    uint8_t uvc_video_stream_max;
    uint8_t s1_to_s2_entity_id_c1, s1_to_s2_entity_id_c2;
    uint8_t usb3_isoc_win7_mode;
    uint8_t pu_unit_id; // fixed 3
    uint32_t ct_bmControls;
    uint16_t pu_bmControls;
    uvc_stream_config_t *c1_s1, *c1_s2, *c2_s1, *c2_s2;
};

// Reads both files: 0, or -1 when ucam_config.ini cannot be opened or a required key is
// missing (a value of -1 counts as missing). After a success further calls return 0 at once.
int iniparser_ucam_config(void);
// 1 once the configuration was read.
int ucam_config_ready(void);

const ucam_dev_config_t *ucam_dev_config(void);
const ucam_uac_config_t *ucam_uac_config(void);
const ucam_uvc_config_t *ucam_uvc_config(void);

// The three version digits of a bcdDevice: bits 12-15, bits 8-11, the low byte as two BCD
// digits (tens x 10 + units).
void ucam_bcd_version(uint16_t bcd, uint8_t out[3]);

// Tests: forget what was read, so the next call reads the files again.
void ucam_config_forget(void);
