// The UVC device set and its devices: creation, adding gadget nodes, closing, USB connection
// control, callbacks, queries and the name functions used in logs.
#pragma once
#include "uvc.h"

#define UVC_DEV_CONFIG_FIRST venc_chn
#define UVC_DEV_CONFIG_END windows_hello_enable

uvc_t *create_uvc(void *ucam, uint32_t streams);
uvc_dev_t *uvc_add_dev(uvc_t *uvc, uint8_t video_dev_index, uint32_t stream_num);
int uvc_open(const char *path);
void uvc_close(uvc_dev_t *dev);
int uvc_free(uvc_t *uvc);

// Size of the configuration block that uvc_get_dev_config / uvc_set_dev_config move.
size_t uvc_dev_config_size();
int uvc_get_dev_config(uvc_dev_t *dev, void *block);
int uvc_set_dev_config(uvc_dev_t *dev, const void *block);
int uvc_set_dev_config_default(uvc_dev_t *dev);
// Frame-rate checks and defaults of the device initialisation: 0, or -1 when fps_max is
// above 60 or fps_min below 5.
int uvc_dev_check_config(uvc_dev_t *dev);
// One device: checks, controls, driver format, descriptors, serial number.
int uvc_dev_init(uvc_dev_t *dev);
int uvc_dev_init_all(uvc_t *uvc);

int uvc_usb_connet(uvc_t *uvc);
int uvc_usb_reconnet(uvc_t *uvc);
int uvc_usb_disconnet(uvc_t *uvc);

// Run-time settings; each needs the initialised set.
int uvc_set_protocol(uvc_t *uvc, uint16_t protocol);
int set_usb3_isoc_speed_fast_mode(uvc_t *uvc, uint8_t on);
int uvc_set_usb3_isoc_win7_mode(uvc_t *uvc, uint8_t on);

int uvc_set_event_callback(uvc_t *uvc, uvc_event_callback_t fn);
int uvc_set_stream_callback(uvc_t *uvc, uvc_stream_callback_t fn);
int uvc_set_request_callback(uvc_t *uvc, uvc_request_callback_t fn);

int uvc_get_usb_speed(uvc_t *uvc, uint32_t *out);
int uvc_get_connect_state(uvc_t *uvc, uint32_t *out);
int uvc_get_configuration_value(uvc_t *uvc, uint32_t *out);
int uvc_get_protocol(uvc_t *uvc, uint16_t *out);
int uvc_get_stream_on(uvc_t *uvc, uint32_t index, uint32_t *out);
int uvc_any_stream_on(uvc_t *uvc);

const char *usb_speed_name(uint32_t speed);
const char *uvc_request_error_name(uint32_t code);
const char *uvc_fcc_name(uint32_t fcc);
const char *uvc_request_name(uint32_t request);
const char *uvc_event_name(uint32_t type);
