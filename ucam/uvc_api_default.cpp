// Stand-in definitions of the application control interface, used when the program links no
// application side (the library's own tests and tools): every setter, getter and hook reports
// failure, so a host sees "Wrong state" and no stream starts, and the attrs functions leave
// the built-in limits. The application's definitions replace these at link time.
#include "uvc_api.h"

// A weak definition gives way to an ordinary one of the same name without a duplicate-symbol
// error. The names are C++ mangled, so a replacement must repeat the parameter types exactly; with
// a different type it becomes another overload and the default stays in use.
#define WEAK __attribute__((weak))

// Pastes the control name into three functions, so gain yields uvc_api_set_pu_gain,
// uvc_api_get_pu_gain and uvc_api_get_attrs_pu_gain. The -1 counts as failure because only 0 is
// success, and the buffers behind the pointers are left untouched.
#define UVC_API_PU_DEFAULT(name)                                                  \
    WEAK int uvc_api_set_pu_##name(uvc_dev_t *, int32_t) { return -1; }          \
    WEAK int uvc_api_get_pu_##name(uvc_dev_t *, void *) { return -1; }           \
    WEAK int uvc_api_get_attrs_pu_##name(uvc_dev_t *, void *) { return -1; }

// This list has to name the same controls as the UVC_API_PU list in the header. A control declared
// there but left out here would be an undefined reference in a program that has no application
// side. The camera-terminal defaults avoid this by expanding the shared UVC_CT_CONTROLS list.
UVC_API_PU_DEFAULT(backlight_compensation)
UVC_API_PU_DEFAULT(brightness)
UVC_API_PU_DEFAULT(contrast)
UVC_API_PU_DEFAULT(gain)
UVC_API_PU_DEFAULT(power_line_frequency)
UVC_API_PU_DEFAULT(hue)
UVC_API_PU_DEFAULT(saturation)
UVC_API_PU_DEFAULT(sharpness)
UVC_API_PU_DEFAULT(gamma)
UVC_API_PU_DEFAULT(white_balance_temperature)
UVC_API_PU_DEFAULT(white_balance_temperature_auto)
UVC_API_PU_DEFAULT(white_balance_component)
UVC_API_PU_DEFAULT(white_balance_component_auto)
UVC_API_PU_DEFAULT(digital_multiplier)
UVC_API_PU_DEFAULT(digital_multiplier_limit)
UVC_API_PU_DEFAULT(hue_auto)

#define UVC_API_CT_DEFAULT(name)                                                  \
    WEAK int uvc_api_set_ct_##name(uvc_dev_t *, int64_t) { return -1; }          \
    WEAK int uvc_api_get_ct_##name(uvc_dev_t *, void *) { return -1; }           \
    WEAK int uvc_api_get_attrs_ct_##name(uvc_dev_t *, void *) { return -1; }

UVC_CT_CONTROLS(UVC_API_CT_DEFAULT)

WEAK int uvc_api_set_stream_status(uvc_dev_t *, uint32_t, int) { return -1; }
// The getters fail without writing their out-parameters, so a caller must test the result before
// it reads the value.
WEAK int uvc_api_get_stream_status(uvc_dev_t *, uint32_t, int *) { return -1; }
WEAK int uvc_api_set_resolution(uvc_dev_t *, uint32_t, uint16_t, uint16_t) { return -1; }
WEAK int uvc_api_get_resolution(uvc_dev_t *, uint32_t, uint16_t *, uint16_t *) { return -1; }
WEAK int uvc_api_set_frame_interval(uvc_dev_t *, uint32_t, uint32_t) { return -1; }
WEAK int uvc_api_get_frame_interval(uvc_dev_t *, uint32_t, uint32_t *) { return -1; }
WEAK int uvc_api_set_format(uvc_dev_t *, uint32_t, uint32_t) { return -1; }
WEAK int uvc_api_set_h264_profile(uvc_dev_t *, uint32_t, uint32_t) { return -1; }
// Setter and getter widths differ: the setter takes 32 bits, while this getter may write only the
// 16 bits its pointer covers.
WEAK int uvc_api_get_h264_profile(uvc_dev_t *, uint32_t, uint16_t *) { return -1; }
WEAK int uvc_api_set_h264_slice(uvc_dev_t *, uint32_t, uint16_t, uint16_t) { return -1; }
WEAK int uvc_api_get_h264_slice(uvc_dev_t *, uint32_t, uint16_t *, uint16_t *) { return -1; }
WEAK int uvc_api_set_h264_slice_mode(uvc_dev_t *, uint32_t, uint32_t) { return -1; }
WEAK int uvc_api_set_h264_slice_units(uvc_dev_t *, uint32_t, uint32_t) { return -1; }
WEAK int uvc_api_set_h264_bitrate(uvc_dev_t *, uint32_t, uint32_t) { return -1; }
WEAK int uvc_api_get_h264_bitrate(uvc_dev_t *, uint32_t, uint32_t *) { return -1; }
WEAK int uvc_api_set_h264_i_frame_period(uvc_dev_t *, uint32_t, uint32_t) { return -1; }
WEAK int uvc_api_get_h264_i_frame_period(uvc_dev_t *, uint32_t, uint16_t *) { return -1; }
WEAK int uvc_api_set_h264_frame_requests(uvc_dev_t *, uint32_t, uint32_t) { return -1; }
WEAK int uvc_api_set_h264_rate_control_mode(uvc_dev_t *, uint32_t, uint32_t) { return -1; }
// Only one byte may be written here, although the matching setter takes a 32-bit mode.
WEAK int uvc_api_get_h264_rate_control_mode(uvc_dev_t *, uint32_t, uint8_t *) { return -1; }
WEAK int uvc_api_set_h264_qp_steps(uvc_dev_t *, uint32_t, uint64_t) { return -1; }
WEAK int uvc_api_get_h264_qp_steps(uvc_dev_t *, uint32_t, void *) { return -1; }

// Two out-parameters of one type: width and height for the resolutions, mode and units for the
// slice default.
#define ATTRS2(name, T)                                                                      \
    WEAK int uvc_api_get_attrs_h264_##name(uvc_dev_t *, uint32_t, T *, T *) { return -1; }
// One out-parameter; T may be void, which gives the untyped pointer used for the five-byte QP
// steps.
#define ATTRS1(name, T)                                                                      \
    WEAK int uvc_api_get_attrs_h264_##name(uvc_dev_t *, uint32_t, T *) { return -1; }
// T must match the header's pointer type, for example uint16_t for i_frame_period_max but uint32_t
// for bitrate_max. Otherwise the declared function would remain undefined.
ATTRS2(resolution_max, uint16_t)
ATTRS2(resolution_min, uint16_t)
ATTRS2(resolution_def, uint16_t)
ATTRS1(frame_interval_max, uint32_t)
ATTRS1(frame_interval_min, uint32_t)
ATTRS1(frame_interval_def, uint32_t)
ATTRS1(bitrate_max, uint32_t)
ATTRS1(bitrate_min, uint32_t)
ATTRS1(bitrate_def, uint32_t)
ATTRS1(qp_steps_max, void)
ATTRS1(qp_steps_min, void)
ATTRS1(qp_steps_def, void)
ATTRS1(i_frame_period_max, uint16_t)
ATTRS1(i_frame_period_min, uint16_t)
ATTRS1(i_frame_period_def, uint16_t)
ATTRS2(slice_def, uint16_t)
ATTRS1(rate_control_mode_def, uint8_t)
ATTRS1(profile_def, uint16_t)
