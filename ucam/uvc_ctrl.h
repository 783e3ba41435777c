// Routing of the host's UVC class requests to the control handlers of the units.
#pragma once
#include <cstdint>

#include "uvc.h"

struct uvc_request_data;

// (device, setup packet, response record, data phase 0/1) -> UVC request error code.
typedef int (*uvc_ctrl_handler)(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp,
                                int data_phase);

struct uvc_unit_ctrls_t {
    uint8_t unit_id;
    uint32_t selectors;
    int (*init)(uvc_dev_t *dev);
    uvc_ctrl_handler *handlers;
};

struct uvc_xu_ctrl_t {
    const uint8_t *descriptor;
    uvc_unit_ctrls_t *ctrls;
};

enum {
    UVC_SET_CUR = 0x01,
    UVC_GET_CUR = 0x81,
    UVC_GET_MIN = 0x82,
    UVC_GET_MAX = 0x83,
    UVC_GET_RES = 0x84,
    UVC_GET_LEN = 0x85,
    UVC_GET_INFO = 0x86,
    UVC_GET_DEF = 0x87,
};

// The built-in standard unit list (null-terminated).
uvc_unit_ctrls_t **uvc_default_unit_ctrls();
// Streaming-interface controls (probe, commit); their handlers come with the streaming layer.
uvc_unit_ctrls_t *get_vs_entity();

int uvc_ctrl_init(uvc_dev_t *dev, uvc_unit_ctrls_t **list);
int uvc_add_xu_ctrl(uvc_t *uvc, uvc_xu_ctrl_t **list);
int uvc_requests_ctrl(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp,
                      int data_phase);

int init_ctrls_vc(uvc_dev_t *dev);

// Camera terminal (unit 1, and unit 15 with the same selectors).
extern uvc_ctrl_handler uvc_ct_handlers[18];
int init_ctrls_ct(uvc_dev_t *dev);
// Accessors of the set's devices.
int uvc_get_dev(uvc_t *uvc, uint32_t index, uvc_dev_t **out);
uint32_t uvc_get_dev_stream_on(const uvc_dev_t *dev);

// Processing unit: handlers by selector, and the limits and current values set at its
// initialisation (built-in values, then the application's attrs functions).
extern uvc_ctrl_handler uvc_pu_handlers[17];
void uvc_pu_init_values(uvc_dev_t *dev);
#define UVC_PU_HANDLER_DECL(name)                                                            \
    int uvc_requests_ctrl_pu_##name(uvc_dev_t *dev, const uint8_t *setup,                   \
                                    uvc_request_data *resp, int data_phase);
UVC_PU_HANDLER_DECL(backlight_compensation)
UVC_PU_HANDLER_DECL(brightness)
UVC_PU_HANDLER_DECL(contrast)
UVC_PU_HANDLER_DECL(gain)
UVC_PU_HANDLER_DECL(power_line_frequency)
UVC_PU_HANDLER_DECL(hue)
UVC_PU_HANDLER_DECL(saturation)
UVC_PU_HANDLER_DECL(sharpness)
UVC_PU_HANDLER_DECL(gamma)
UVC_PU_HANDLER_DECL(white_balance_temperature)
UVC_PU_HANDLER_DECL(white_balance_temperature_auto)
UVC_PU_HANDLER_DECL(white_balance_component)
UVC_PU_HANDLER_DECL(white_balance_component_auto)
UVC_PU_HANDLER_DECL(digital_multiplier)
UVC_PU_HANDLER_DECL(digital_multiplier_limit)
UVC_PU_HANDLER_DECL(hue_auto)
int uvc_requests_ctrl_vc_video_power_mode(uvc_dev_t *dev, const uint8_t *setup,
                                          uvc_request_data *resp, int data_phase);
int uvc_requests_ctrl_vc_request_error_code(uvc_dev_t *dev, const uint8_t *setup,
                                            uvc_request_data *resp, int data_phase);
