// The FPGA USB bridge's character device (/dev/nfc) and its plain-integer requests.
//
// On the product these are open(), ioctl() and close() on the device. In simulation (KRV_ROOT
// set) the node is the regular file $KRV_ROOT/dev/nfc (its absence makes the open fail, as on
// a board without the bridge) and every request appends one line to $KRV_ROOT/sim/nfc.log:
//
//   <seconds, 6 decimals> req=<N> value=0x<32-bit value>                (requests 27, 30..35)
//   <seconds, 6 decimals> req=<N> size=<bytes> offset=<offset> mjpeg=<0|1> record=<64 hex digits>
//                                                                       (requests 28, 29)
//
// $KRV_ROOT/sim/nfc.fail holding a request number makes that request fail with EIO.
#pragma once
#include <cstdint>

// Request numbers of the bridge driver.
enum {
    NFC_REQ_PACKET_SIZE = 27,
    NFC_REQ_STREAM0_FRAME = 28,
    NFC_REQ_STREAM1_FRAME = 29,
    NFC_REQ_FORMAT = 30,
    NFC_REQ_STREAM1_EN = 31,
    NFC_REQ_STREAM2_EN = 32,
    NFC_REQ_FPS_CHN1 = 34,
    NFC_REQ_FPS_OTHER = 35,
};

// The 32-byte frame record of requests 28 and 29 (little-endian on the wire).
struct nfc_frame_record {
    uint32_t zero0[2];
    uint32_t size;
    uint32_t offset;
    uint32_t zero16[2];
    uint32_t mjpeg; // 1 MJPEG, 0 H.264 and H.265
    uint32_t zero28;
};
static_assert(sizeof(nfc_frame_record) == 32, "the bridge reads 32 bytes");

// Opens the device (a mapped path) read-write: a descriptor, or -1 with errno.
int nfc_dev_open(const char *path);
// One request; `arg` points to the 32-bit value or to the frame record. The driver's result,
// or -1 with errno.
int nfc_dev_ioctl(int fd, unsigned long request, void *arg);
int nfc_dev_close(int fd);
