// Stand-in definitions of the application control interface, used when the program links no
// application side (the library's own tests and tools): every setter and getter reports
// failure, so a host sees "Wrong state", and the attrs functions leave the built-in limits.
// The application's definitions replace these at link time.
#include "uvc_api.h"

#define UVC_API_PU_DEFAULT(name)                                                               \
    __attribute__((weak)) int uvc_api_set_pu_##name(uvc_dev_t *, int32_t) { return -1; }      \
    __attribute__((weak)) int uvc_api_get_pu_##name(uvc_dev_t *, void *) { return -1; }       \
    __attribute__((weak)) int uvc_api_get_attrs_pu_##name(uvc_dev_t *, void *) { return -1; }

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
