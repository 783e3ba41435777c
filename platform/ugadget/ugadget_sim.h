// Simulated gadget driver and its virtual USB host, in process. A test registers nodes, then
// the library opens them through ugadget_dev.h; the host side queues events and reads back
// what the library sent (responses, stalls, status packets, serial string, descriptors).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ugadget_ioctl.h"

// The V4L2 output format as the stand-in reports it.
struct v4l2_pix_format_t_compat {
    uint32_t width, height, pixelformat, sizeimage;
};

namespace ugadget_sim {

// Forgets every node and everything recorded.
void reset();
// Serves "/dev/video<index>" (under the device root) with this configuration record.
void add_node(int index, const uvc_gadget_config &config);
// Makes request `nr` ('U' type) of the node fail with errno `err` (0: succeed again).
void fail_request(int index, unsigned nr, int err);
// Link state that request 12 reports (0 is a good link).
void set_link_state(int index, uint32_t state);

// Host side.
void queue_event(int index, uint32_t type, const void *data, size_t length);
void host_connect(int index, uint32_t speed);
void host_setup(int index, const uint8_t setup[8]);
void host_data(int index, const uint8_t setup[8], const void *data, int32_t length);

// What the library sent, in order.
std::vector<uvc_request_data> responses(int index);
std::vector<std::vector<uint8_t>> status_packets(int index);
std::vector<uint32_t> usb_states(int index);
std::string serial_string(int index);
// Every private request number the node received, in order.
std::vector<unsigned> requests(int index);
// (offset, length) of every chunk of the descriptor buffer transfer.
std::vector<std::pair<uint32_t, uint32_t>> desc_chunks(int index);
// The descriptors handed over for a speed code (2, 3, 5), concatenated as the driver answers
// GET_DESCRIPTOR from them; empty when none were handed over.
std::vector<uint8_t> descriptor_block(int index, uint32_t speed);
// The driver's address of the descriptor buffer of a node.
uint64_t desc_buffer_address(int index);

// For the USB device model (ugadget_usbhost.h): the nodes served, the audio nodes, and the
// responses the library sends, waited for with a deadline.
std::vector<std::pair<int, uvc_gadget_config>> nodes();
// Marks node `index` as the audio function's event node of USB configuration `configuration`.
void set_uac_node(int index, uint32_t configuration);
std::vector<std::pair<int, uint32_t>> uac_nodes();
size_t response_count(int index);
// The response after the first `seen` ones; false when none came within the time-out.
bool wait_response(int index, size_t seen, int timeout_ms, uvc_request_data *out);
// Whether the library subscribed event `type` on the node.
bool subscribed(int index, uint32_t type);

// EP0 data stage of the driver's own transfers (requests 16 and 17): what the library sent
// with request 16 since the last call, and the OUT bytes request 17 will read.
std::vector<uint8_t> take_ep0_sent(int index);
void set_ep0_out(int index, const std::vector<uint8_t> &data);
size_t ep0_out_pending(int index);
// Events the library has finished handling: it counts an event as handled when it comes
// back to wait for the next one. Waits until `count` events were handled.
uint64_t events_queued(int index);
bool wait_handled(int index, uint64_t count, int timeout_ms);
// Values the library gave the driver: simulcast switch (request 7), payload offset of user
// pointer buffers (request 13), used byte counts (request 15: index, bytes).
uint32_t simulcast(int index);
uint32_t header_offset(int index);
std::vector<std::pair<uint32_t, uint32_t>> used_reports(int index);
// The output format last set (VIDIOC_S_FMT) and whether the queue streams.
v4l2_pix_format_t_compat format(int index);
bool streaming(int index);
// With auto-take on, the host takes each buffer as soon as it is queued on a streaming node,
// keeping the frames of non-zero length (collected_frame); off (the default), queued buffers
// stay queued until host_take_frame.
void set_host_auto_take(int index, bool on);

// A frame the host took from the output queue.
struct frame {
    std::vector<uint8_t> data; // bytesused bytes
    int64_t timestamp_us = 0;
    uint32_t sequence = 0;
};
// Takes the oldest queued buffer of a streaming node as the host would send it, and makes it
// dequeueable again; false when the node does not stream or nothing is queued.
bool host_take_frame(int index, frame *out);
// The oldest frame the host collected (non-empty buffers), removed; false when none.
bool collected_frame(int index, frame *out);
size_t collected_count(int index);

// The driver of a simulated camera program (ugadget_boot.cpp): serves the gadget's nodes as
// the product's kernel composes them and, once the program has set its device up
// (serve_host), the virtual host on $KRV_ROOT/sim/usbhost.sock.
// Composition from $KRV_ROOT/sim/ugadget.conf ("key=value" lines; defaults in brackets):
// uac [1] audio function, bulk [0] bulk streaming endpoint. Node 0 is the video function of
// configuration 1 (stream 0), node 1 its audio function. Unless $KRV_ROOT/sim/uac_pcm names a
// PCM, the microphone PCM is a card drained in real time whose frames are kept raw in
// $KRV_ROOT/sim/audio/uac_mic.raw.
int power_on();
// 0, or -1 when the host socket cannot be served.
int serve_host();
// Stops the host socket and forgets the nodes.
void power_off();

// Dispatch used by ugadget_dev.cpp: true when the descriptor is a simulated node.
bool owns(int fd);
int open_node(const char *path);
int ioctl(int fd, unsigned long request, void *arg);
int wait_exception(int fd, int timeout_ms);
int wait_writable(int fd, int timeout_ms);
// The driver buffer at `offset` (from QUERYBUF), or null with errno.
void *mmap(int fd, size_t length, off_t offset);
bool owns_mapping(const void *addr);
int close(int fd);

} // namespace ugadget_sim
