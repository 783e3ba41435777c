// Wrappers of the gadget driver's private requests. Each returns 0 or -1, except the
// response sender, which returns the request's own result.
#pragma once
#include <cstdint>

#include "uvc.h"

struct uvc_request_data;
struct uvc_gadget_config;

int uvc_ioctl_send_response(uvc_dev_t *dev, uvc_request_data *resp);
int uvc_ioctl_set_usb_state(uvc_dev_t *dev, uint32_t state);
int uvc_set_simulcast_enable(uvc_dev_t *dev, uint32_t enable);
int uvc_ioctl_send_status(uvc_dev_t *dev, const void *data, uint32_t length);
int uvc_ioctl_get_uvc_config(uvc_dev_t *dev, uvc_gadget_config *config);
int uvc_ioctl_get_usb_link_state(uvc_dev_t *dev, uint32_t *state);
int uvc_ioctl_set_reqbufs_config(uvc_dev_t *dev);
int uvc_ioctl_set_reqbufs_addr(uvc_dev_t *dev, uint32_t index, uint64_t phys, uint32_t length);
int uvc_ioctl_set_reqbufs_buf_used(uvc_dev_t *dev, uint32_t index, uint32_t bytesused);
int uvc_send_ep0_data(uvc_dev_t *dev, const void *data, uint32_t length);
int uvc_receive_ep0_data(uvc_dev_t *dev, void *data, uint32_t length);
int uvc_ioctl_set_uvc_desc_buf_mode(uvc_dev_t *dev, const uvc_desc_set_t *set);
int uvc_set_windows_hello_metadata_enable(uvc_dev_t *dev, uint32_t enable);
int uvc_set_uvc_pts_copy_enable(uvc_dev_t *dev, uint32_t enable);
int reset_usb_sn(uvc_dev_t *dev);
// The serial string reset_usb_sn sends (at most 63 characters); exposed for tests.
void uvc_build_usb_sn(const uvc_t *uvc, char out[64]);
// Status packet on the interrupt endpoint: at most 52 bytes; one retry after 10 ms.
int uvc_send_video_control_status(uvc_dev_t *dev, const void *data, uint32_t length);
