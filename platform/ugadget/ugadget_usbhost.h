// The USB device as a host sees it through the simulated gadget driver: the driver answers
// the standard requests itself (device, configuration, string descriptors built around the
// class descriptor blocks the library handed over; the audio function's descriptors and
// class requests, as the driver's own audio function does), forwards SET_CONFIGURATION,
// SET_INTERFACE and endpoint CLEAR_FEATURE to the video function as SETUP events, and passes
// the video class requests to the library as SETUP and DATA events, waiting until the library
// handled each one. OUT data is first offered to the library's own EP0 receive; an IN request
// is answered by the library's response or by its EP0 data transfer.
//
// A host outside the process reaches it through a UNIX stream socket. Each request is one
// frame: op (1 byte), payload length (4 bytes, little-endian), payload. Each answer: status
// (1 byte: 0 done, 1 stalled, 2 refused or timed out), length (4 bytes), payload.
//   'C' connect, payload speed (4 bytes: 2 full, 3 high, 5 super)   'D' disconnect
//   'X' control transfer, payload the 8-byte SETUP then the OUT data; answer the IN data
//   'T' next status packet of the interrupt endpoint (status 2 when none)
//   'N' the serial number string the library set
//   'F' next frame the host collected (or, on a node without auto-take, the next queued one)
//       on the streaming interface given in the payload's byte: timestamp (8 bytes,
//       microseconds), sequence (4 bytes), then the bytes (status 2 when none)
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ugadget_host {

struct result {
    int status; // 0 done, 1 stalled, 2 refused or no answer
    std::vector<uint8_t> data;
};

void set_identity(uint16_t vid, uint16_t pid, uint16_t bcd_device);
void connect(uint32_t speed);
void disconnect();
// One control transfer as the driver performs it for the host.
result control(const uint8_t setup[8], const std::vector<uint8_t> &out, int timeout_ms = 2000);

// The socket front: serves one host at a time on `path` until stop().
int listen(const std::string &path);
void stop();

} // namespace ugadget_host
