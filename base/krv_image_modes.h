// The exposure (AE) and white-balance modes as the parameter base stores them: the VISCA mode
// codes camcored's handlers write into the exposure record's exposure_mode and the colour
// record's wb_mode. VISCA inquiries and the web pages show these codes as they stand; the
// doors with a mode vocabulary of their own (ONVIF, the USB camera controls) read them through
// the mappings below, so that every door names the mode the camera runs in.
#pragma once

enum krv_ae_code { KRV_AE_AUTO = 0, KRV_AE_MANUAL = 3, KRV_AE_SHUTTER = 10, KRV_AE_IRIS = 11, KRV_AE_BRIGHT = 13 };
enum krv_wb_code {
    KRV_WB_AUTO = 0,
    KRV_WB_INDOOR = 1,
    KRV_WB_OUTDOOR = 2,
    KRV_WB_ONE_PUSH = 3,
    KRV_WB_MANUAL = 5,
    KRV_WB_TEMPERATURE = 32,
};

// ONVIF's exposure mode, 0 AUTO or 1 MANUAL. Only full auto is AUTO: ONVIF has no priority
// modes, and a client that reads AUTO may set exposure time, gain and iris only in MANUAL, so
// the priorities (which fix the shutter, the iris or the brightness), manual, and a code
// camcored never stores (1, 2, or -1 for a record that cannot be read) are MANUAL.
int krv_ae_mode_onvif(int stored);

// ONVIF's white-balance mode, 0 AUTO or 1 MANUAL: only the automatic white balance follows
// the scene; the presets, one-push, manual gains and colour temperature hold fixed gains.
int krv_wb_mode_onvif(int stored);

// The UVC auto-exposure mode: 1 manual, 2 auto, 4 shutter priority, 8 aperture priority (the
// brightness priority is auto to a USB host).
int krv_ae_mode_uvc(int stored);
