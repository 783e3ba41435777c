// The application control interface of the standard controls: for every processing-unit
// control the application provides a setter (the received value as one integer, bytes packed
// little-endian, signed controls sign-extended), a getter (writes the camera's present value
// at `cur`, as wide as the control) and an attrs function (may overwrite minimum, maximum,
// default and resolution of the control's group). 0 is success.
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
