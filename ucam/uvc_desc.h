// What the camera offers the USB host: format and frame descriptors of the streaming
// interfaces, class descriptors of the video-control interface, and the complete descriptor
// block per bus speed that the gadget driver answers GET_DESCRIPTOR from.
#pragma once
#include <cstdint>

#include "uvc.h"

// Bus speed codes of the gadget driver.
enum { UVC_SPEED_FULL = 2, UVC_SPEED_HIGH = 3, UVC_SPEED_SUPER = 5 };

// One frame of a format's frame list; `bypass` 1 hides it.
struct uvc_frame_attr_t {
    uint8_t *desc;
    uint8_t bypass;
    uint8_t bypass_saved;
};

// One format of a format table, with its frame list (closed by a null descriptor).
struct uvc_format_attr_t {
    uint8_t *desc;
    uvc_frame_attr_t *frames;
};

// Descriptor buffer record filled by uvc_copy_descriptors.
struct uvc_desc_buf_t {
    uint32_t speed;
    uint32_t count;
    uint32_t total;
    uint32_t capacity;
    uint8_t *data;
};

int uvc_format_to_v4l2_fcc(const uint8_t *format, uint32_t *fcc);
int get_uvc_format_desc_is_enable(uvc_dev_t *dev, const uint8_t *format, uint8_t *enable);
int uvc_streaming_desc_init(uvc_dev_t *dev, int controls, int streaming);
int uvc_copy_controls_descriptors(uvc_dev_t *dev);
int uvc_streaming_desc_copy(uvc_dev_t *dev);
uint8_t **uvc_copy_streaming_descriptors(uvc_dev_t *dev, uint32_t speed);
int set_uvc_frame_fps(uvc_dev_t *dev, uint32_t speed, uint8_t *frame, uint32_t fps_min,
                      uint32_t fps_max);
int set_uvc_default_frame_index(uvc_dev_t *dev, uint8_t **list, uint32_t speed);
int reset_uvc_descriptor(uvc_dev_t *dev, int controls, int streaming);
int reset_uvc_desc_buf_mode(uvc_dev_t *dev);
// Probe or commit control (bFormatIndex at byte 2, bFrameIndex at byte 3).
int get_uvc_format(uvc_dev_t *dev, const uint8_t *ctrl, uint32_t *fcc, uint16_t *width,
                   uint16_t *height);
uint8_t **uvc_get_controls_desc(uvc_dev_t *dev, uint32_t speed);
uint8_t **uvc_get_streaming_desc(uvc_dev_t *dev, uint32_t speed);
const uint8_t *const *uvc_default_controls_desc_config(uvc_dev_t *dev, uint32_t speed);
// Frees the four built lists of a device.
void uvc_free_descriptors(uvc_dev_t *dev);

int uvc_bypass_resolution(uint16_t width, uint16_t height);
int uvc_clear_bypass_resolution(uint16_t width, uint16_t height);
int uvc_restore_bypass_resolution(uint16_t width, uint16_t height);
int uvc_clear_all_bypass_resolution();
int uvc_restore_all_bypass_resolution();
int uvc_bypass_specific_resolution(int speed, int configuration, int stream, uint32_t fcc,
                                   uint16_t width, uint16_t height);
int uvc_clear_bypass_specific_resolution(int speed, int configuration, int stream, uint32_t fcc,
                                         uint16_t width, uint16_t height);
int uvc_restore_bypass_specific_resolution(int speed, int configuration, int stream,
                                           uint32_t fcc, uint16_t width, uint16_t height);
int uvc_set_default_format(int speed, uint32_t fcc);
int set_uvc_specific_default_format(int speed, int configuration, int stream, uint32_t fcc);
int flip_uvc_frame_width_height(uvc_t *uvc, int flip);
int replacement_uvc_format_width_height(uint8_t **list);
int uvc_set_fps_limit_resolution(uint16_t width, uint16_t height, uint32_t fps);

// The descriptor block of one speed (2, 3, 5); -1 when it does not fit or buf is null.
int uvc_copy_descriptors(uvc_dev_t *dev, uint32_t speed, uvc_desc_buf_t *buf);
void set_uvc_streaming(uint8_t interface_number, uint8_t uvc150, uint8_t ep_address);
void usb_ss_endpoint_max_packet_size_switch(int win7_mode);
