/*
 * Simulates the gadget video driver in memory as a map of nodes, which the library reaches through
 * descriptors and a test through node indexes. open_node binds a descriptor to a node, and ioctl
 * passes each request to the private or the V4L2 handler. Events travel from the host side to the
 * library; responses, status packets and frames travel back and are recorded. One mutex guards all
 * this state, and one condition variable wakes the calls that wait on it. A node must exist before
 * it can be opened, and an event type must be subscribed before its events are queued.
 */
#include "ugadget_sim.h"

#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "krv_path.h"

namespace ugadget_sim {
namespace {

// Driver addresses handed out for descriptor buffers: one region per node.
constexpr uint64_t kDescBufferBase = 0xffffffc012340000ULL;

// State of one device node. It outlives its descriptors: close leaves the events, buffers and
// records in place, and reset drops them.
struct node {
    int index = 0;
    uvc_gadget_config config{};
    uint32_t link_state = 0;
    std::map<unsigned, int> failures;
    std::deque<v4l2_event> events;
    std::vector<uvc_request_data> responses;
    std::vector<std::vector<uint8_t>> status;
    std::vector<uint32_t> usb_states;
    std::string serial;
    std::vector<unsigned> requests;
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    // Raw bytes of the transfer in progress, for the speed in desc_speed. Finished sets go to
    // blocks by speed, so a transfer for one speed leaves those of the others readable.
    std::vector<uint8_t> desc_image;
    uint32_t desc_speed = 0;
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    std::vector<uint8_t> ep0_in;
    // Bit n stands for event type V4L2_EVENT_PRIVATE_START + n, which limits the types to 32.
    uint32_t subscribed = 0;
    v4l2_pix_format format{};
    unsigned event_sequence = 0;
    // Output queue: buffers of the driver (memory-mapped) or of the caller (user pointers),
    // queued towards the host, and those the host has sent and that can be dequeued.
    uint32_t memory = 0;
    std::vector<std::vector<uint8_t>> buffers;
    // The driver's record of each buffer. V4L2_BUF_FLAG_QUEUED stays set from queueing until
    // dequeueing, also while the index waits in done.
    std::vector<v4l2_buffer> buffer_state;
    // Buffer indexes, oldest first. VIDIOC_QBUF adds to queued, the host or a stream stop moves
    // the index to done, and VIDIOC_DQBUF removes it from there.
    std::deque<uint32_t> queued, done;
    bool streaming = false;
    uint64_t frames_sent = 0;
    bool host_paused = true;
    std::deque<frame> collected;
    std::vector<uint8_t> ep0_sent;
    // Events accepted, events taken by the library, and events it has finished with, so handled <=
    // dequeued <= events_total holds.
    uint64_t events_total = 0, dequeued = 0, handled = 0;
    uint32_t simulcast = 0, header_offset = 0;
    std::vector<std::pair<uint32_t, uint32_t>> used;
};

// The helpers and request handlers in this namespace do not lock; their callers hold this mutex.
std::mutex g_mutex;
// Shared by waits for events, responses, handled counts and free buffers on all nodes, hence
// notify_all and a condition of its own in each wait.
std::condition_variable g_cond;
std::map<int, node> g_nodes;     // by index
std::map<int, int> g_fds;        // descriptor -> index
std::map<int, uint32_t> g_uac;   // audio event nodes -> configuration

// Null for an unknown descriptor. The pointer leads into g_nodes, so it may be used only while the
// mutex is held, as reset clears the map.
node *by_fd(int fd)
{
    auto it = g_fds.find(fd);
    if (it == g_fds.end())
        return nullptr;
    auto n = g_nodes.find(it->second);
    return n == g_nodes.end() ? nullptr : &n->second;
}

// An index not seen before gets a default node, so even a query from the host side creates one.
node &by_index(int index) { return g_nodes[index]; }

// The driver's view of the handed-over buffer: a null-terminated array of pointers into its
// own address space, each at a descriptor in the rest of the buffer.
void assemble_block(node &n)
{
    // Regions lie 0x100000 bytes apart, which is also the largest buffer accepted (1 << 20), so
    // they cannot overlap. Node 1 starts at 0xffffffc012440000.
    const uint64_t base = kDescBufferBase + (uint64_t)n.index * 0x100000;
    std::vector<uint8_t> out;
    const auto &img = n.desc_image;
    // Ends at the null entry, or when less than a whole pointer is left.
    for (size_t pos = 0; pos + 8 <= img.size(); pos += 8) {
        uint64_t p;
        memcpy(&p, &img[pos], 8);
        if (p == 0)
            break;
        if (p < base || p - base >= img.size())
            return; // a pointer outside the buffer: the driver refuses the set
        size_t off = p - base;
        // A descriptor's first byte is its own length. A pointer of base + 0x40 gives offset 0x40,
        // and a 9 there appends bytes 0x40 to 0x48.
        uint8_t len = img[off];
        if (len == 0 || off + len > img.size())
            return;
        out.insert(out.end(), img.begin() + off, img.begin() + off + len);
    }
    // Reached only when no pointer was refused; a refused set leaves the earlier block of this
    // speed as it was.
    n.blocks[n.desc_speed] = out;
}

// The host takes the oldest queued buffer: it becomes dequeueable again, and a non-empty one
// is kept as a collected frame.
const size_t kCollectedMax = 256;

// Needs at least one queued buffer, which each caller makes sure of. With out given, the frame
// goes to the caller alone and is not collected.
void take_frame(node &n, frame *out)
{
    const uint32_t i = n.queued.front();
    n.queued.pop_front();
    const v4l2_buffer &b = n.buffer_state[i];
    frame f;
    // With user pointers the payload starts header_offset bytes into the caller's memory. It is
    // copied here because the caller may reuse that memory once the buffer is dequeued.
    const uint8_t *p = n.memory == V4L2_MEMORY_USERPTR
                           ? reinterpret_cast<const uint8_t *>(b.m.userptr) + n.header_offset
                           : n.buffers[i].data();
    if (p && b.bytesused)
        f.data.assign(p, p + b.bytesused);
    f.timestamp_us = (int64_t)b.timestamp.tv_sec * 1000000 + b.timestamp.tv_usec;
    // Empty buffers use up a number too, so the sequence of the collected frames can have gaps.
    f.sequence = (uint32_t)n.frames_sent++;
    if (out)
        *out = f;
    else if (!f.data.empty()) {
        // A host that does not read keeps only the newest frames, as a real one would drop.
        if (n.collected.size() >= kCollectedMax)
            n.collected.pop_front();
        n.collected.push_back(std::move(f));
    }
    n.done.push_back(i);
}

// Returns as the system call would: 0 or a byte count, or -1 with errno set.
int handle_private(node &n, unsigned long request, void *arg)
{
    switch (request) {
    case UVCIOC_SEND_RESPONSE:
        n.responses.push_back(*static_cast<uvc_request_data *>(arg));
        g_cond.notify_all();
        return 0;
    case UVCIOC_USB_STATE:
        n.usb_states.push_back(*static_cast<uint32_t *>(arg));
        return 0;
    case UVCIOC_SEND_STATUS: {
        auto *s = static_cast<uvc_status_packet *>(arg);
        // Checked before the copy, because length decides how many bytes are read from data.
        if (s->length > 52) {
            errno = EINVAL;
            return -1;
        }
        n.status.emplace_back(s->data, s->data + s->length);
        return 0;
    }
    case UVCIOC_GET_UVC_CONFIG:
        *static_cast<uvc_gadget_config *>(arg) = n.config;
        return 0;
    case UVCIOC_SET_USB_SN: {
        auto *s = static_cast<uvc_usb_sn *>(arg);
        // The scan stops at the end of the field, so a serial number that fills sn without a
        // terminator is taken whole.
        n.serial.assign(s->sn, strnlen(s->sn, sizeof s->sn));
        return 0;
    }
    case UVCIOC_GET_USB_LINK_STATE:
        *static_cast<uint32_t *>(arg) = n.link_state;
        return 0;
    case UVCIOC_SET_UVC_DESC_BUF: {
        auto *d = static_cast<uvc_desc_buf *>(arg);
        if (d->chunk_len == 0 && d->offset == 0) {
            // First call: reserve the buffer and tell the library where it lives.
            if (d->total == 0 || d->total > (1u << 20)) {
                errno = EINVAL;
                return -1;
            }
            n.desc_speed = d->speed;
            n.desc_image.assign(d->total, 0);
            n.chunks.clear();
            d->addr = kDescBufferBase + (uint64_t)n.index * 0x100000;
            return 0;
        }
        // The offset is compared before it is subtracted, since the unsigned difference would wrap
        // for an offset past the end.
        if (d->chunk_len > sizeof d->data || d->offset > n.desc_image.size() ||
            d->chunk_len > n.desc_image.size() - d->offset) {
            errno = EINVAL;
            return -1;
        }
        memcpy(&n.desc_image[d->offset], d->data, d->chunk_len);
        n.chunks.emplace_back(d->offset, d->chunk_len);
        // The chunk that ends exactly at the buffer's end completes the transfer, so it has to
        // come last. With a total of 1000, offset 800 and length 200 start the assembly; bytes not
        // sent by then are still the zeros of the first call.
        if (d->offset + d->chunk_len == n.desc_image.size())
            assemble_block(n);
        return 0;
    }
    case UVCIOC_RECEIVE_EP0_DATA: {
        auto *d = static_cast<uvc_ep0_data *>(arg);
        // Limited by what is asked for, what is pending and what fits in data. Bytes not read stay
        // pending for the next request, and the return value tells how many were copied.
        size_t len = std::min<size_t>({(size_t)d->length, n.ep0_in.size(), sizeof d->data});
        if (len)   // nothing queued: the vector may hold no buffer at all
            memcpy(d->data, n.ep0_in.data(), len);
        n.ep0_in.erase(n.ep0_in.begin(), n.ep0_in.begin() + len);
        return (int)len;
    }
    case UVCIOC_SET_SIMULCAST:
        n.simulcast = *static_cast<uint32_t *>(arg);
        return 0;
    case UVCIOC_SET_REQBUFS_CONFIG:
        n.header_offset = static_cast<uvc_reqbufs_config *>(arg)->header_offset;
        return 0;
    case UVCIOC_SET_REQBUFS_BUF_USED: {
        auto *u = static_cast<uvc_reqbufs_used *>(arg);
        n.used.emplace_back(u->index, u->bytesused);
        return 0;
    }
    case UVCIOC_SEND_EP0_DATA: {
        auto *d = static_cast<uvc_ep0_data *>(arg);
        if (d->length > sizeof d->data) {
            errno = EINVAL;
            return -1;
        }
        // Several sends add up to one run of bytes until take_ep0_sent empties it.
        n.ep0_sent.insert(n.ep0_sent.end(), d->data, d->data + d->length);
        return 0;
    }
    // Accepted without effect on the node; ioctl has already noted their numbers in requests.
    case UVCIOC_SET_UVC_DESCRIPTOR:
    case UVCIOC_SET_REQBUFS_ADDR:
    case UVCIOC_SET_WINDOWS_HELLO_ENABLE:
    case UVCIOC_SET_UVC_PTS_COPY:
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

int handle_v4l2(node &n, unsigned long request, void *arg)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<v4l2_capability *>(arg);
        memset(cap, 0, sizeof *cap);
        snprintf(reinterpret_cast<char *>(cap->driver), sizeof cap->driver, "g_uvc_sim");
        snprintf(reinterpret_cast<char *>(cap->card), sizeof cap->card, "UVC gadget %d",
                 n.index);
        // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in as well.
        cap->capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        cap->device_caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
        return 0;
    }
    case VIDIOC_SUBSCRIBE_EVENT: {
        auto *s = static_cast<v4l2_event_subscription *>(arg);
        // The range check keeps the shift below 32. Type V4L2_EVENT_PRIVATE_START + 3 sets bit 3,
        // the value 8.
        if (s->type < V4L2_EVENT_PRIVATE_START || s->type > V4L2_EVENT_PRIVATE_START + 31) {
            errno = EINVAL;
            return -1;
        }
        n.subscribed |= 1u << (s->type - V4L2_EVENT_PRIVATE_START);
        return 0;
    }
    case VIDIOC_S_FMT: {
        auto *f = static_cast<v4l2_format *>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            errno = EINVAL;
            return -1;
        }
        // Stored as given. Its sizeimage sizes the buffers of the next VIDIOC_REQBUFS, so the
        // format has to be set first.
        n.format = f->fmt.pix;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto *r = static_cast<v4l2_requestbuffers *>(arg);
        // Refused while streaming, because the buffers and both index lists are replaced below. A
        // count of 0 is accepted and leaves the node without buffers.
        if (r->type != V4L2_BUF_TYPE_VIDEO_OUTPUT ||
            (r->memory != V4L2_MEMORY_MMAP && r->memory != V4L2_MEMORY_USERPTR) || n.streaming ||
            r->count > 32) {
            errno = EINVAL;
            return -1;
        }
        n.memory = r->memory;
        n.queued.clear();
        n.done.clear();
        n.buffers.assign(r->count, {});
        n.buffer_state.assign(r->count, v4l2_buffer{});
        // With no image size set, each buffer gets 1920 * 1080 * 2 = 4147200 bytes.
        const uint32_t size = n.format.sizeimage ? n.format.sizeimage : 1920 * 1080 * 2;
        for (uint32_t i = 0; i < r->count; i++) {
            if (r->memory == V4L2_MEMORY_MMAP)
                n.buffers[i].assign(size, 0);
            v4l2_buffer &b = n.buffer_state[i];
            b.index = i;
            b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
            b.memory = r->memory;
            b.length = size;
            // A key that mmap divides back into the index: buffer 2 gets 0x2000000. With at most
            // 32 buffers the largest is 0x1f000000, which fits in 32 bits. For user pointers
            // VIDIOC_QBUF overwrites it, since m is a union.
            b.m.offset = i * 0x1000000u;
        }
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        if (b->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || b->index >= n.buffer_state.size()) {
            errno = EINVAL;
            return -1;
        }
        *b = n.buffer_state[b->index];
        return 0;
    }
    case VIDIOC_QBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        // The flag also refuses a buffer that the host has taken but the caller has not dequeued
        // yet.
        if (b->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || b->index >= n.buffer_state.size() ||
            b->memory != n.memory || (n.buffer_state[b->index].flags & V4L2_BUF_FLAG_QUEUED)) {
            errno = EINVAL;
            return -1;
        }
        v4l2_buffer &st = n.buffer_state[b->index];
        // A user buffer is measured by the length passed with this call, a mapped one by the size
        // it was created with.
        if (b->bytesused > (n.memory == V4L2_MEMORY_USERPTR ? b->length : st.length)) {
            errno = EINVAL;
            return -1;
        }
        // Only selected fields are taken over, so a mapped buffer keeps its own offset and length
        // whatever the caller passes.
        st.bytesused = b->bytesused;
        st.timestamp = b->timestamp;
        st.flags = V4L2_BUF_FLAG_QUEUED;
        if (n.memory == V4L2_MEMORY_USERPTR) {
            st.m.userptr = b->m.userptr;
            st.length = b->length;
        }
        n.queued.push_back(b->index);
        if (n.streaming && !n.host_paused)
            take_frame(n, nullptr);
        g_cond.notify_all();
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto *b = static_cast<v4l2_buffer *>(arg);
        if (b->type != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            errno = EINVAL;
            return -1;
        }
        // This call does not block; wait_writable is the one that waits for a buffer to come back.
        if (n.done.empty()) {
            errno = EAGAIN;
            return -1;
        }
        const uint32_t i = n.done.front();
        n.done.pop_front();
        // Cleared before the copy, so the caller sees the buffer as free and VIDIOC_QBUF accepts
        // it again.
        n.buffer_state[i].flags = 0;
        *b = n.buffer_state[i];
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        if (*static_cast<int *>(arg) != V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            errno = EINVAL;
            return -1;
        }
        n.streaming = request == VIDIOC_STREAMON;
        // Buffers queued before the start are taken now, because VIDIOC_QBUF hands them to the
        // host only while streaming.
        if (n.streaming && !n.host_paused)
            while (!n.queued.empty())
                take_frame(n, nullptr);
        if (!n.streaming) {
            // Stopping the queue hands every buffer back.
            for (uint32_t i : n.queued)
                n.done.push_back(i);
            n.queued.clear();
        }
        g_cond.notify_all();
        return 0;
    }
    case VIDIOC_DQEVENT: {
        if (n.events.empty()) {
            errno = ENOENT;
            return -1;
        }
        *static_cast<v4l2_event *>(arg) = n.events.front();
        n.events.pop_front();
        n.dequeued++;
        // Set after the pop, so it counts the events still waiting and not the one returned.
        static_cast<v4l2_event *>(arg)->pending = n.events.size();
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

} // namespace

void reset()
{
    std::lock_guard<std::mutex> l(g_mutex);
    // The global ::close is needed here: this namespace's own close would lock g_mutex a second
    // time and erase from the map being walked.
    for (auto &f : g_fds)
        ::close(f.first);
    g_fds.clear();
    g_nodes.clear();
    g_uac.clear();
}

// Audio event nodes live in g_nodes too but are left out here; uac_nodes lists them.
std::vector<std::pair<int, uvc_gadget_config>> nodes()
{
    std::lock_guard<std::mutex> l(g_mutex);
    std::vector<std::pair<int, uvc_gadget_config>> out;
    for (auto &[index, n] : g_nodes)
        if (!g_uac.count(index))
            out.emplace_back(index, n.config);
    return out;
}

// Enters the index in both maps: g_nodes lets open_node find it and events reach it, g_uac marks
// it as audio.
void set_uac_node(int index, uint32_t configuration)
{
    std::lock_guard<std::mutex> l(g_mutex);
    by_index(index).index = index;
    g_uac[index] = configuration;
}

std::vector<std::pair<int, uint32_t>> uac_nodes()
{
    std::lock_guard<std::mutex> l(g_mutex);
    return {g_uac.begin(), g_uac.end()};
}

size_t response_count(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return by_index(index).responses.size();
}

// Read response_count before causing the response and pass it as seen; an answer that arrives
// before this call is then not missed. With seen 2 it waits for a third response and returns
// responses[2].
bool wait_response(int index, size_t seen, int timeout_ms, uvc_request_data *out)
{
    std::unique_lock<std::mutex> l(g_mutex);
    bool got = g_cond.wait_for(l, std::chrono::milliseconds(timeout_ms),
                               [&] { return by_index(index).responses.size() > seen; });
    if (got && out)
        *out = by_index(index).responses[seen];
    return got;
}

bool subscribed(int index, uint32_t type)
{
    std::lock_guard<std::mutex> l(g_mutex);
    if (type < V4L2_EVENT_PRIVATE_START || type > V4L2_EVENT_PRIVATE_START + 31)
        return false;
    return by_index(index).subscribed & (1u << (type - V4L2_EVENT_PRIVATE_START));
}

// Sets only the index and the configuration, so a second call for the same node keeps its events,
// buffers and records.
void add_node(int index, const uvc_gadget_config &config)
{
    std::lock_guard<std::mutex> l(g_mutex);
    node &n = by_index(index);
    n.index = index;
    n.config = config;
}

void fail_request(int index, unsigned nr, int err)
{
    std::lock_guard<std::mutex> l(g_mutex);
    by_index(index).failures[nr] = err;
}

void set_link_state(int index, uint32_t state)
{
    std::lock_guard<std::mutex> l(g_mutex);
    by_index(index).link_state = state;
}

// An event that is not subscribed is dropped: it takes no sequence number and does not count in
// events_queued, so wait_handled does not wait for it. A payload larger than the event's data is
// cut.
void queue_event(int index, uint32_t type, const void *data, size_t length)
{
    std::lock_guard<std::mutex> l(g_mutex);
    node &n = by_index(index);
    // Like the driver, only subscribed events are delivered.
    if (type < V4L2_EVENT_PRIVATE_START || type > V4L2_EVENT_PRIVATE_START + 31 ||
        !(n.subscribed & (1u << (type - V4L2_EVENT_PRIVATE_START))))
        return;
    v4l2_event ev{};
    ev.type = type;
    if (data && length)   // an event without a payload passes no buffer
        memcpy(ev.u.data, data, std::min(length, sizeof ev.u.data));
    ev.sequence = n.event_sequence++;
    n.events.push_back(ev);
    n.events_total++;
    g_cond.notify_all();
}

void host_connect(int index, uint32_t speed) { queue_event(index, UVC_EVENT_CONNECT, &speed, 4); }

void host_setup(int index, const uint8_t setup[8]) { queue_event(index, UVC_EVENT_SETUP, setup, 8); }

// Builds a 64-byte payload: the length in bytes 0 to 3, data in 4 to 55, the setup packet in 56 to
// 63. The length is passed on as given while the copy stops at 52, so 60 arrives as 60 with 52
// bytes of data. At zero or below, data is not read.
void host_data(int index, const uint8_t setup[8], const void *data, int32_t length)
{
    uint8_t d[64] = {};
    memcpy(d, &length, 4);
    if (length > 0)
        memcpy(d + 4, data, std::min<int32_t>(length, 52));
    memcpy(d + 56, setup, 8);
    queue_event(index, UVC_EVENT_DATA, d, sizeof d);
}

// Each getter returns a copy made under the lock, so a test can read it while the library goes on
// using the node.
#define UGADGET_GETTER(type, name, expr)             \
    type name(int index)                             \
    {                                                \
        std::lock_guard<std::mutex> l(g_mutex);      \
        return by_index(index).expr;                 \
    }

UGADGET_GETTER(std::vector<uvc_request_data>, responses, responses)
UGADGET_GETTER(std::vector<std::vector<uint8_t>>, status_packets, status)
UGADGET_GETTER(std::vector<uint32_t>, usb_states, usb_states)
UGADGET_GETTER(std::string, serial_string, serial)
UGADGET_GETTER(std::vector<unsigned>, requests, requests)
std::vector<std::pair<uint32_t, uint32_t>> desc_chunks(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return by_index(index).chunks;
}

std::vector<uint8_t> descriptor_block(int index, uint32_t speed)
{
    std::lock_guard<std::mutex> l(g_mutex);
    auto &b = by_index(index).blocks;
    // find, unlike operator[], adds no empty entry for a speed that was not handed over.
    auto it = b.find(speed);
    return it == b.end() ? std::vector<uint8_t>{} : it->second;
}

// Needs no lock, as it depends on the index alone. It matches the address that
// UVCIOC_SET_UVC_DESC_BUF reports on its first call.
uint64_t desc_buffer_address(int index) { return kDescBufferBase + (uint64_t)index * 0x100000; }

// An empty buffer is taken as well and gives true with a frame without data, whereas the collected
// frames leave empty ones out.
bool host_take_frame(int index, frame *out)
{
    std::lock_guard<std::mutex> l(g_mutex);
    node &n = by_index(index);
    if (!n.streaming || n.queued.empty())
        return false;
    frame f;
    take_frame(n, &f);
    if (out)
        *out = f;
    g_cond.notify_all();
    return true;
}

// A null out still removes the frame.
bool collected_frame(int index, frame *out)
{
    std::lock_guard<std::mutex> l(g_mutex);
    node &n = by_index(index);
    if (n.collected.empty())
        return false;
    if (out)
        *out = std::move(n.collected.front());
    n.collected.pop_front();
    return true;
}

size_t collected_count(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return by_index(index).collected.size();
}

std::vector<uint8_t> take_ep0_sent(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    std::vector<uint8_t> out;
    // The swap reads and empties the record under one lock, so no byte is returned twice or lost
    // between two calls.
    out.swap(by_index(index).ep0_sent);
    return out;
}

void set_ep0_out(int index, const std::vector<uint8_t> &data)
{
    std::lock_guard<std::mutex> l(g_mutex);
    by_index(index).ep0_in = data;
}

size_t ep0_out_pending(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return by_index(index).ep0_in.size();
}

uint64_t events_queued(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return by_index(index).events_total;
}

// Pass the value of events_queued read after queueing. After three accepted events it returns once
// the library has taken all three and called wait_exception again.
bool wait_handled(int index, uint64_t count, int timeout_ms)
{
    std::unique_lock<std::mutex> l(g_mutex);
    return g_cond.wait_for(l, std::chrono::milliseconds(timeout_ms),
                           [&] { return by_index(index).handled >= count; });
}

uint32_t simulcast(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return by_index(index).simulcast;
}

uint32_t header_offset(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return by_index(index).header_offset;
}

std::vector<std::pair<uint32_t, uint32_t>> used_reports(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return by_index(index).used;
}

v4l2_pix_format_t_compat format(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    const v4l2_pix_format &f = by_index(index).format;
    return {f.width, f.height, f.pixelformat, f.sizeimage};
}

bool streaming(int index)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return by_index(index).streaming;
}

// Changes the flag only; the taking itself happens in VIDIOC_QBUF and VIDIOC_STREAMON.
void set_host_auto_take(int index, bool on)
{
    std::lock_guard<std::mutex> l(g_mutex);
    by_index(index).host_paused = !on;
}

// Returns 1 when a buffer can be dequeued, 0 on time-out and -1 with EBADF when the descriptor is
// unknown. The condition also ends the wait if the descriptor is closed meanwhile, and the second
// lookup tells that case apart.
int wait_writable(int fd, int timeout_ms)
{
    std::unique_lock<std::mutex> l(g_mutex);
    bool ready = g_cond.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
        node *n = by_fd(fd);
        return !n || !n->done.empty();
    });
    if (!by_fd(fd)) {
        errno = EBADF;
        return -1;
    }
    return ready ? 1 : 0;
}

void *mmap(int fd, size_t length, off_t offset)
{
    std::lock_guard<std::mutex> l(g_mutex);
    node *n = by_fd(fd);
    if (!n || n->memory != V4L2_MEMORY_MMAP || offset % 0x1000000 != 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Offset 0x2000000 gives buffer 2. The returned pointer leads into the node's own vector, so
    // it holds only until the next successful VIDIOC_REQBUFS or reset.
    const size_t i = (size_t)offset / 0x1000000;
    if (i >= n->buffers.size() || length > n->buffers[i].size()) {
        errno = EINVAL;
        return nullptr;
    }
    return n->buffers[i].data();
}

// Matches the start address of a buffer only, not one inside it. User-pointer buffers have empty
// vectors here and are skipped.
bool owns_mapping(const void *addr)
{
    std::lock_guard<std::mutex> l(g_mutex);
    for (auto &[index, n] : g_nodes)
        for (auto &b : n.buffers)
            if (!b.empty() && b.data() == addr)
                return true;
    return false;
}

bool owns(int fd)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return g_fds.count(fd) != 0;
}

int open_node(const char *path)
{
    std::lock_guard<std::mutex> l(g_mutex);
    for (auto &[index, n] : g_nodes) {
        if (krv_path("/dev/video" + std::to_string(index)) == path ||
            "/dev/video" + std::to_string(index) == path) {
            // An eventfd supplies a real descriptor number, so a simulated node cannot share its
            // number with another open file. Each open gets its own descriptor, but all of them
            // lead to the same node state.
            int fd = eventfd(0, EFD_CLOEXEC);
            if (fd < 0)
                return -1;
            g_fds[fd] = index;
            return fd;
        }
    }
    errno = ENOENT;
    return -1;
}

int ioctl(int fd, unsigned long request, void *arg)
{
    std::lock_guard<std::mutex> l(g_mutex);
    node *n = by_fd(fd);
    if (!n || !arg) {
        errno = n ? EFAULT : EBADF;
        return -1;
    }
    // The type byte in the request code picks the handler. Only 'U' requests are recorded and can
    // be made to fail; the V4L2 ones go straight to their handler.
    if (_IOC_TYPE(request) == 'U') {
        unsigned nr = _IOC_NR(request);
        // Noted before the failure check, so a request that is made to fail still appears in
        // requests().
        n->requests.push_back(nr);
        auto f = n->failures.find(nr);
        if (f != n->failures.end() && f->second) {
            errno = f->second;
            return -1;
        }
        return handle_private(*n, request, arg);
    }
    return handle_v4l2(*n, request, arg);
}

// The handled count is updated on entry, before any waiting: after the library has taken two
// events, its next call here raises handled by two and wakes wait_handled, even if no further
// event comes.
int wait_exception(int fd, int timeout_ms)
{
    std::unique_lock<std::mutex> l(g_mutex);
    if (node *n = by_fd(fd); n && n->handled != n->dequeued) {
        // Coming back to wait: the events taken so far are handled.
        n->handled = n->dequeued;
        g_cond.notify_all();
    }
    bool ready = g_cond.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
        node *n = by_fd(fd);
        return !n || !n->events.empty();
    });
    if (!by_fd(fd)) {
        errno = EBADF;
        return -1;
    }
    return ready ? 1 : 0;
}

int close(int fd)
{
    std::lock_guard<std::mutex> l(g_mutex);
    // Erased first and closed with the mutex still held, so open_node cannot receive the same
    // number while the old entry exists.
    if (!g_fds.erase(fd)) {
        errno = EBADF;
        return -1;
    }
    // Calls waiting on this descriptor wake, no longer find it and return EBADF.
    g_cond.notify_all();
    return ::close(fd);
}

} // namespace ugadget_sim
