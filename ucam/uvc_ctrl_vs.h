// Streaming probe and commit: the request handlers, the clamping of a negotiated control, the
// V4L2 buffer size of a format and the application of a committed format.
#pragma once
#include <cstdint>

#include "uvc.h"

struct uvc_request_data;

int uvc_requests_ctrl_vs_probe(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp,
                               int data_phase);
int uvc_requests_ctrl_vs_commit(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp,
                                int data_phase);
void probe_commit_ctrl_config_value_limit(uvc_dev_t *dev, uint8_t *ctrl);
uint32_t uvc_get_v4l2_sizeimage(uvc_dev_t *dev, uint32_t fcc, uint32_t width, uint32_t height);
uint32_t uvc_page_size();
uint32_t uvc_page_align(uint32_t bytes);
int uvc_video_set_format(uvc_dev_t *dev, const uint8_t *ctrl);
void uvc_vs_ctrl_default(uvc_dev_t *dev, uint8_t *ctrl);
// The GET_LEN answer of probe and commit for the device's protocol.
uint8_t uvc_vs_ctrl_length(const uvc_dev_t *dev);
