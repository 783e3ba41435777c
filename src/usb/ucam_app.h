// The USB camera application object (ucam_t) and the application layer of the gadget library:
// creating the video device set and the audio function from the configuration, their
// callbacks, connect and disconnect, and the start-up and shut-down of the USB device.
#pragma once
#include <cstdint>

#include "ucam_config.h"
#include "uac.h"
#include "uvc.h"
#include "uvc_ctrl.h"

struct ucam_t {
    void *reserved;
    uvc_t *uvc; // null in audio-only mode
    uac_t *uac; // null when audio is off
};

// The library's revision and the lowest the application layer accepts.
#define UCAM_APP_SVN_MIN 492

ucam_t *create_ucam(void);
int ucam_free(ucam_t *ucam);
ucam_t *ucam_app_init(uvc_xu_ctrl_t **xu_list);
ucam_t *ucam_only_uac_app_init(void);
// The first ALSA card from `first` upward whose name is `name`; -1 when none.
int find_alsa_id(int first, const char *name);

// The process-wide object (null before a successful init). The connect operations take it
// as void * since the firmware-update unit of the library calls them so.
void *get_ucam_handle(void);
// The object's video device set, its device of a stream slot (null when the index is not
// below the set's stream count) and its audio device; null when the object or part is missing.
uvc_t *get_ucam_uvc(void);
uvc_dev_t *get_ucam_uvc_dev(uint32_t index);
uac_t *get_ucam_uac(void);
int ucam_usb_connet(void *ucam);
int ucam_usb_reconnet(void *ucam);
int ucam_usb_disconnet(void *ucam);

// Start-up and shut-down of the application side.
int ucam_app_prepare(void);
int ucam_app_run(void);
void ucam_app_exit(void);

// The video device of stream 0 and 1 remembered at the last connect (null before).
uvc_dev_t *ucam_app_stream_dev(int stream);

// Application callbacks (registered by ucam_app_init).
int uvc_usb_connet_event_callback(uvc_t *uvc, int connected, int speed, int configuration);
int uvc_stream_event_callback(uvc_t *uvc, int stream_num, int on);
int uvc_requests_ctrl_callback(uvc_dev_t *dev, const void *setup, void *response, int data_stage);
int uac_stream_event_callback(uac_dev_t *dev, int direction, int on);
int uac_mute_callback(uac_dev_t *dev, int direction, int mute);
int uac_volume_callback(uac_dev_t *dev, int direction, int db);
