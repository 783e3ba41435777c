// The event loop of a gadget device: the driver's events (connect, disconnect, stream on and
// off, setup, data) turned into actions; the stream start and stop; the bulk trigger thread;
// EP0 and status-packet helpers; the stream stops the application calls.
#pragma once
#include <cstdint>

#include "uvc.h"

void *uvc_ctrl_handle_thread(void *dev);
void *stream_on_trigger_process_thread(void *dev);
// Starts the device's event thread (and the trigger thread of a bulk device): 0 or -1.
int uvc_start_threads(uvc_dev_t *dev);
// Asks the device's threads to end and waits until they did.
void uvc_stop_threads(uvc_dev_t *dev);

int uvc_stream_off_all(uvc_dev_t *dev);
int uvc_release_bulk_buffers(uvc_dev_t *dev);
int uvc_video_stream(uvc_dev_t *dev, int enable);
int uvc_events_process_streamon(uvc_dev_t *dev);
int uvc_events_process_streamoff(uvc_dev_t *dev);
int uvc_stream_on_trigger(uvc_dev_t *dev);

int usb_ep0_set_halt(uvc_dev_t *dev);
int usb_ep0_set_zlp(uvc_dev_t *dev);
int uvc_send_video_control_status_failure(uvc_dev_t *dev, const uint8_t *setup);
int uvc_send_zoom_abs_status(uvc_dev_t *dev);

// What the event thread does after an idle wait: while connected and streaming, one reading
// of the USB link state under the set's event mutex; for tests as well.
void uvc_idle_link_check(uvc_dev_t *dev);
// One event as the event thread handles it (under the set's event mutex); for tests.
void uvc_handle_event(uvc_dev_t *dev, uint32_t type, const uint8_t *data);
