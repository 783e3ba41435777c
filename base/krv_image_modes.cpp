/*
 * Translates stored mode values into ONVIF and UVC numbers.
 */
#include "krv_image_modes.h"

int krv_ae_mode_onvif(int stored) { return stored == KRV_AE_AUTO ? 0 : 1; }

int krv_wb_mode_onvif(int stored) { return stored == KRV_WB_AUTO ? 0 : 1; }

int krv_ae_mode_uvc(int stored)
{
    switch (stored) {
    case KRV_AE_MANUAL:
        return 1;
    case KRV_AE_SHUTTER:
        return 4;
    case KRV_AE_IRIS:
        return 8;
    // Any unlisted value, even an invalid one, becomes 2.
    default:
        return 2;
    }
}
