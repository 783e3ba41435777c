// The application control interface: the functions the library calls by name and the
// application defines (the camera side of the USB device). 0 is success throughout.
//
// Standard controls: for every processing-unit and camera-terminal control a setter (the
// received value as one integer, bytes packed little-endian, signed controls sign-extended),
// a getter (writes the camera's present value at `cur`, as wide as the control) and an attrs
// function (may overwrite minimum, maximum, default and resolution of the control's group).
//
// Stream and encoder hooks: each takes the device and the encoder channel first.
#pragma once
#include <cstdint>

#include "uvc.h"

#define UVC_API_PU(name)                                                    \
    int uvc_api_set_pu_##name(uvc_dev_t *dev, int32_t value);              \
    int uvc_api_get_pu_##name(uvc_dev_t *dev, void *cur);                  \
    int uvc_api_get_attrs_pu_##name(uvc_dev_t *dev, void *group);

UVC_API_PU(backlight_compensation)
UVC_API_PU(brightness)
UVC_API_PU(contrast)
UVC_API_PU(gain)
UVC_API_PU(power_line_frequency)
UVC_API_PU(hue)
UVC_API_PU(saturation)
UVC_API_PU(sharpness)
UVC_API_PU(gamma)
UVC_API_PU(white_balance_temperature)
UVC_API_PU(white_balance_temperature_auto)
UVC_API_PU(white_balance_component)
UVC_API_PU(white_balance_component_auto)
UVC_API_PU(digital_multiplier)
UVC_API_PU(digital_multiplier_limit)
UVC_API_PU(hue_auto)

// Camera-terminal setters take the payload as one 64-bit integer (pan/tilt absolute: pan in
// the low half).
#define UVC_API_CT(name)                                                    \
    int uvc_api_set_ct_##name(uvc_dev_t *dev, int64_t value);              \
    int uvc_api_get_ct_##name(uvc_dev_t *dev, void *cur);                  \
    int uvc_api_get_attrs_ct_##name(uvc_dev_t *dev, void *group);

#define UVC_CT_CONTROLS(X)                                                                    \
    X(scanning_mode) X(ae_mode) X(ae_priority) X(exposure_time_absolute)                      \
    X(exposure_time_relative) X(focus_absolute) X(focus_relative) X(focus_auto)               \
    X(iris_absolute) X(iris_relative) X(zoom_absolute) X(zoom_relative) X(pantilt_absolute)   \
    X(pantilt_relative) X(roll_absolute) X(roll_relative) X(privacy)

UVC_CT_CONTROLS(UVC_API_CT)

// Stream and encoder hooks.
int uvc_api_set_stream_status(uvc_dev_t *dev, uint32_t chn, int on);
int uvc_api_get_stream_status(uvc_dev_t *dev, uint32_t chn, int *on);
int uvc_api_set_resolution(uvc_dev_t *dev, uint32_t chn, uint16_t width, uint16_t height);
int uvc_api_get_resolution(uvc_dev_t *dev, uint32_t chn, uint16_t *width, uint16_t *height);
int uvc_api_set_frame_interval(uvc_dev_t *dev, uint32_t chn, uint32_t interval);
int uvc_api_get_frame_interval(uvc_dev_t *dev, uint32_t chn, uint32_t *interval);
int uvc_api_set_format(uvc_dev_t *dev, uint32_t chn, uint32_t fcc);
int uvc_api_set_h264_profile(uvc_dev_t *dev, uint32_t chn, uint32_t profile);
int uvc_api_get_h264_profile(uvc_dev_t *dev, uint32_t chn, uint16_t *profile);
int uvc_api_set_h264_slice(uvc_dev_t *dev, uint32_t chn, uint16_t mode, uint16_t setting);
int uvc_api_get_h264_slice(uvc_dev_t *dev, uint32_t chn, uint16_t *mode, uint16_t *setting);
int uvc_api_set_h264_slice_mode(uvc_dev_t *dev, uint32_t chn, uint32_t mode);
int uvc_api_set_h264_slice_units(uvc_dev_t *dev, uint32_t chn, uint32_t units);
int uvc_api_set_h264_bitrate(uvc_dev_t *dev, uint32_t chn, uint32_t bitrate);
int uvc_api_get_h264_bitrate(uvc_dev_t *dev, uint32_t chn, uint32_t *bitrate);
int uvc_api_set_h264_i_frame_period(uvc_dev_t *dev, uint32_t chn, uint32_t period);
int uvc_api_get_h264_i_frame_period(uvc_dev_t *dev, uint32_t chn, uint16_t *period);
// Request 1 asks for a key frame.
int uvc_api_set_h264_frame_requests(uvc_dev_t *dev, uint32_t chn, uint32_t request);
int uvc_api_set_h264_rate_control_mode(uvc_dev_t *dev, uint32_t chn, uint32_t mode);
int uvc_api_get_h264_rate_control_mode(uvc_dev_t *dev, uint32_t chn, uint8_t *mode);
// The first four payload bytes in the low 32 bits, the fifth above them.
int uvc_api_set_h264_qp_steps(uvc_dev_t *dev, uint32_t chn, uint64_t value);
int uvc_api_get_h264_qp_steps(uvc_dev_t *dev, uint32_t chn, void *cur5);

// Limits of the H.264 extension unit, written into its records at initialisation.
int uvc_api_get_attrs_h264_resolution_max(uvc_dev_t *dev, uint32_t chn, uint16_t *w, uint16_t *h);
int uvc_api_get_attrs_h264_resolution_min(uvc_dev_t *dev, uint32_t chn, uint16_t *w, uint16_t *h);
int uvc_api_get_attrs_h264_resolution_def(uvc_dev_t *dev, uint32_t chn, uint16_t *w, uint16_t *h);
int uvc_api_get_attrs_h264_frame_interval_max(uvc_dev_t *dev, uint32_t chn, uint32_t *v);
int uvc_api_get_attrs_h264_frame_interval_min(uvc_dev_t *dev, uint32_t chn, uint32_t *v);
int uvc_api_get_attrs_h264_frame_interval_def(uvc_dev_t *dev, uint32_t chn, uint32_t *v);
int uvc_api_get_attrs_h264_bitrate_max(uvc_dev_t *dev, uint32_t chn, uint32_t *v);
int uvc_api_get_attrs_h264_bitrate_min(uvc_dev_t *dev, uint32_t chn, uint32_t *v);
int uvc_api_get_attrs_h264_bitrate_def(uvc_dev_t *dev, uint32_t chn, uint32_t *v);
int uvc_api_get_attrs_h264_qp_steps_max(uvc_dev_t *dev, uint32_t chn, void *v5);
int uvc_api_get_attrs_h264_qp_steps_min(uvc_dev_t *dev, uint32_t chn, void *v5);
int uvc_api_get_attrs_h264_qp_steps_def(uvc_dev_t *dev, uint32_t chn, void *v5);
int uvc_api_get_attrs_h264_i_frame_period_max(uvc_dev_t *dev, uint32_t chn, uint16_t *v);
int uvc_api_get_attrs_h264_i_frame_period_min(uvc_dev_t *dev, uint32_t chn, uint16_t *v);
int uvc_api_get_attrs_h264_i_frame_period_def(uvc_dev_t *dev, uint32_t chn, uint16_t *v);
int uvc_api_get_attrs_h264_slice_def(uvc_dev_t *dev, uint32_t chn, uint16_t *mode, uint16_t *units);
int uvc_api_get_attrs_h264_rate_control_mode_def(uvc_dev_t *dev, uint32_t chn, uint8_t *mode);
int uvc_api_get_attrs_h264_profile_def(uvc_dev_t *dev, uint32_t chn, uint16_t *profile);
