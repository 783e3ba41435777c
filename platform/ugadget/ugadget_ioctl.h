// The gadget driver's private requests (type 'U') and their argument records.
#pragma once
#include <linux/ioctl.h>

#include <cstdint>

#pragma pack(push, 1)
struct uvc_request_data {   // 1: response; length -1 stalls EP0, 0 sends a zero-length packet
    int32_t length;
    uint8_t data[60];
};
struct uvc_status_packet {  // 8: status packet of the interrupt endpoint
    uint32_t length;
    uint8_t data[60];
};
// Thirteen 32-bit words, 52 bytes.
struct uvc_gadget_config {  // 9: configuration record of one node
    uint32_t control_intf;
    uint32_t streaming_intf;
    uint32_t status_interrupt_ep_address;
    uint32_t streaming_ep_address;
    uint32_t bulk_streaming_ep;
    uint32_t dfu_enable;
    uint32_t uac_enable;
    uint32_t uvc_s2_enable;
    uint32_t uvc_v150_enable;
    uint32_t win7_usb3_enable;
    uint32_t wyv_hid_enable;
    uint32_t ConfigurationValue;
    uint32_t max_packet_size;
};
struct uvc_descriptor_rec { // 10: one descriptor record
    uint32_t length;
    uint8_t data[28];
};
struct uvc_usb_sn {         // 11: serial number
    uint32_t length;
    char sn[64];
};
// Packing makes this 12 bytes; with 8-byte alignment it would be padded to 16.
struct uvc_reqbufs_config { // 13
    uint64_t word;
    uint32_t header_offset;
};
// phys sits unaligned at offset 4, and the record takes 4 + 8 + 4 = 16 bytes. Natural alignment on
// a 64-bit machine would make it 24.
struct uvc_reqbufs_addr {   // 14
    uint32_t index;
    uint64_t phys;
    uint32_t length;
};
struct uvc_reqbufs_used {   // 15
    uint32_t index;
    uint32_t bytesused;
};
// Length and data together fill 4096 bytes.
struct uvc_ep0_data {       // 16, 17
    uint32_t length;
    uint8_t data[4092];
};
// The header takes 24 bytes and one record carries at most 4064 bytes of data, so 5000 bytes of
// descriptors do not fit in one request.
struct uvc_desc_buf {       // 18: descriptor buffer transfer
    uint32_t speed;
    uint64_t addr;
    uint32_t offset;
    uint32_t total;
    uint32_t chunk_len;
    uint8_t data[4064];
};
#pragma pack(pop)

// These stop the build when a field or the packing changes a size that both sides of the interface
// must agree on.
static_assert(sizeof(uvc_gadget_config) == 52);
static_assert(sizeof(uvc_desc_buf) == 4088);
static_assert(sizeof(uvc_reqbufs_addr) == 16);

// The macros encode the record's size in the request number, so resizing a record also changes its
// request. This one carries 4 + 60 = 64.
#define UVCIOC_SEND_RESPONSE _IOW('U', 1, struct uvc_request_data)
#define UVCIOC_USB_STATE _IOW('U', 2, uint32_t)
#define UVCIOC_SET_SIMULCAST _IOW('U', 7, uint32_t)
#define UVCIOC_SEND_STATUS _IOW('U', 8, struct uvc_status_packet)
// The direction is seen from the program: _IOR means the driver fills the record, _IOW that it
// reads it, _IOWR both.
#define UVCIOC_GET_UVC_CONFIG _IOR('U', 9, struct uvc_gadget_config)
#define UVCIOC_SET_UVC_DESCRIPTOR _IOW('U', 10, struct uvc_descriptor_rec)
#define UVCIOC_SET_USB_SN _IOW('U', 11, struct uvc_usb_sn)
#define UVCIOC_GET_USB_LINK_STATE _IOR('U', 12, uint32_t)
#define UVCIOC_SET_REQBUFS_CONFIG _IOW('U', 13, struct uvc_reqbufs_config)
#define UVCIOC_SET_REQBUFS_ADDR _IOW('U', 14, struct uvc_reqbufs_addr)
#define UVCIOC_SET_REQBUFS_BUF_USED _IOW('U', 15, struct uvc_reqbufs_used)
#define UVCIOC_SEND_EP0_DATA _IOW('U', 16, struct uvc_ep0_data)
#define UVCIOC_RECEIVE_EP0_DATA _IOWR('U', 17, struct uvc_ep0_data)
#define UVCIOC_SET_UVC_DESC_BUF _IOWR('U', 18, struct uvc_desc_buf)
#define UVCIOC_SET_WINDOWS_HELLO_ENABLE _IOW('U', 19, uint32_t)
#define UVCIOC_SET_UVC_PTS_COPY _IOW('U', 20, uint32_t)

// USB states of request 2.
enum { UVC_USB_STATE_DISCONNECT = 0, UVC_USB_STATE_CONNECT = 1, UVC_USB_STATE_CONNECT_RESET = 2 };

// Private V4L2 events of the UVC function.
#define UVC_EVENT_FIRST (V4L2_EVENT_PRIVATE_START + 0)
// V4L2_EVENT_PRIVATE_START comes from linux/videodev2.h, which this header does not include; a
// source that uses the event names has to include it.
#define UVC_EVENT_CONNECT (V4L2_EVENT_PRIVATE_START + 0)
#define UVC_EVENT_DISCONNECT (V4L2_EVENT_PRIVATE_START + 1)
#define UVC_EVENT_STREAMON (V4L2_EVENT_PRIVATE_START + 2)
#define UVC_EVENT_STREAMOFF (V4L2_EVENT_PRIVATE_START + 3)
#define UVC_EVENT_SETUP (V4L2_EVENT_PRIVATE_START + 4)
#define UVC_EVENT_DATA (V4L2_EVENT_PRIVATE_START + 5)
// An upper bound, not an event of its own: the highest named event is at offset 5.
#define UVC_EVENT_LAST (V4L2_EVENT_PRIVATE_START + 8)
