// The simulated bitstream buffer and the frame requests: IAV_IOC_QUERY_MEMBLOCK,
// IAV_IOC_QUERY_DESC (frames and canvases), IAV_IOC_FLUSH_FRAMEDESC and the mapping.
#include "iavsim_bsb.h"
#include "iavsim_phys.h"

#include "iavsim_internal.h"
#include "iavsim_transcode.h"
#include "iavsim_yuv.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace iavsim {

namespace {

const uint64_t kBsbPhys = IAVSIM_BSB_BASE;     // the address mmap() is given
const uint32_t kDefaultSize = 32u << 20;       // 32 MiB
const size_t kMaxQueued = 512;                 // descriptors waiting to be fetched
// How long a waiting query blocks when no frame comes: the encoders' pushes and a stream's end
// wake it at once, so at rest the pump wakes once per frame time (the streams' frames are due
// at the same instants). The bound is above the frame interval down to 25 frames a second, so
// it does not end the waits between frames, and well below the audio capture's ring of eight
// 21.3 ms frames: while video is slow or stopped the pump still wakes often enough to take
// the sound that waited (it then reads on without waiting until none waits).
const auto kWait = std::chrono::milliseconds(50);

struct queued {
    bsb_frame f;   // data unused
    uint64_t pos;  // where the frame starts, counted from the ring's creation
};

struct ring {
    std::mutex m;
    std::condition_variable cv;
    uint32_t wanted_size = kDefaultSize;
    int memfd = -1;
    uint32_t size = 0;
    uint8_t *rw = nullptr; // the encoders' mapping, twice the size
    uint64_t wp = 0;       // next write position (absolute)
    std::deque<queued> queue;
    struct {
        uint64_t pos;
        bool valid;
    } fetched[IAV_MAX_ENCODE_STREAMS]{};
    uint32_t drops = 0;
};

ring &R()
{
    static ring *r = new ring; // never destroyed: encoder threads may outlive static objects
    return *r;
}

// Maps the memory file at a reserved stretch of twice its size: two adjacent copies.
uint8_t *map_twice(int fd, uint32_t size, size_t length, int prot)
{
    void *base = mmap(nullptr, 2 * (size_t)size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    uint8_t *b = static_cast<uint8_t *>(base);
    size_t first = length < size ? length : size;
    if (mmap(b, first, prot, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED ||
        (length > size && mmap(b + size, length - size, prot, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)) {
        munmap(base, 2 * (size_t)size);
        return nullptr;
    }
    if (length < 2 * (size_t)size)
        munmap(b + ((length + 4095) & ~(size_t)4095), 2 * (size_t)size - ((length + 4095) & ~(size_t)4095));
    return b;
}

// With the ring locked: the memory in place (created or re-created for a new size).
bool ensure_memory(ring &r)
{
    if (r.memfd >= 0 && r.size == r.wanted_size)
        return true;
    if (r.wanted_size == 0)
        return false;
    int fd = memfd_create("iav_bsb", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, r.wanted_size) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    uint8_t *rw = map_twice(fd, r.wanted_size, 2 * (size_t)r.wanted_size, PROT_READ | PROT_WRITE);
    if (!rw) {
        close(fd);
        return false;
    }
    // The old memory stays mapped where it was mapped: its readers keep valid pointers.
    r.memfd = fd;
    r.size = r.wanted_size;
    r.rw = rw;
    r.wp = 0;
    r.queue.clear();
    for (auto &f : r.fetched)
        f.valid = false;
    return true;
}

// The first byte no new frame may overwrite: the oldest queued or still fetched frame.
uint64_t oldest_kept(const ring &r)
{
    uint64_t oldest = r.wp;
    if (!r.queue.empty() && r.queue.front().pos < oldest)
        oldest = r.queue.front().pos;
    for (const auto &f : r.fetched)
        if (f.valid && f.pos < oldest)
            oldest = f.pos;
    return oldest;
}

bool matches(const queued &q, uint32_t stream)
{
    return stream == 0xFFFFFFFFu || q.f.stream == stream;
}

void fill_desc(iav_frame_desc &d, const queued &q, uint32_t size)
{
    d.id = q.f.stream;
    d.stream_type = q.f.type;
    d.flags = q.f.flags;
    d.size = (uint32_t)q.f.size;
    d.frame_word = q.f.frame_word;
    d.frame_num = q.f.frame_num;
    d.pic_type = q.f.pic_type;
    d.pts = q.f.pts;
    d.data_offset = size ? q.pos % size : 0;
}

// Query 0: the oldest frame of the stream asked for (-1: any); with `wait` set the query
// sleeps until one is queued (or a stream's end is), at most kWait, before it answers EAGAIN.
int query_frame(iav_query_desc *q)
{
    iav_frame_desc &d = q->arg.frame;
    uint32_t stream = d.id;
    if (stream != 0xFFFFFFFFu && !valid_stream(stream))
        return EINVAL;
    ring &r = R();
    std::unique_lock<std::mutex> lk(r.m);
    auto find = [&] {
        for (auto it = r.queue.begin(); it != r.queue.end(); ++it)
            if (matches(*it, stream))
                return it;
        return r.queue.end();
    };
    auto it = find();
    if (it == r.queue.end() && d.wait) {
        r.cv.wait_for(lk, kWait, [&] { return (it = find()) != r.queue.end(); });
    }
    if (it == r.queue.end())
        return EAGAIN;
    fill_desc(d, *it, r.size);
    if (!(it->f.flags & IAV_FRAME_NO_FRAME))
        r.fetched[it->f.stream] = {it->pos, true};
    r.queue.erase(it);
    return 0;
}

int query_desc(uintptr_t arg)
{
    iav_query_desc *q = record<iav_query_desc>(arg);
    if (!q)
        return EFAULT;
    if (q->qid == IAV_DESC_FRAME)
        return query_frame(q);
    if (q->qid == IAV_DESC_CANVAS && (q->arg.words[0] & IAV_DESC_YUV_FLAG))
        return query_yuv_desc(q); // draws a picture: without holding the driver lock meanwhile
    IAVSIM_LOCKED;
    if (q->qid == IAV_DESC_CANVAS)
        return query_canvas_desc(q);
    if (q->qid == IAV_DESC_DECODE)
        return decode_query_desc(q);
    return EINVAL;
}

bool quiet_query_desc(uintptr_t arg)
{
    const iav_query_desc *q = record<iav_query_desc>(arg);
    return q && q->qid == IAV_DESC_FRAME; // the frame pump asks hundreds of times a second
}

std::string describe_query_desc(uintptr_t arg)
{
    const iav_query_desc *q = record<iav_query_desc>(arg);
    if (!q)
        return std::string();
    if (q->qid == IAV_DESC_CANVAS && (q->arg.words[0] & IAV_DESC_YUV_FLAG))
        return fmt(" query=6 yuv buffer=%u", (q->arg.words[0] & IAV_DESC_CANVAS_ID_MASK) >> IAV_DESC_CANVAS_ID_SHIFT);
    if (q->qid == IAV_DESC_CANVAS)
        return fmt(" query=6 canvas=%u", (q->arg.words[0] & IAV_DESC_CANVAS_ID_MASK) >> IAV_DESC_CANVAS_ID_SHIFT);
    return fmt(" query=%u", q->qid);
}

int query_memblock(uintptr_t arg)
{
    iav_querymem *m = record<iav_querymem>(arg);
    if (!m)
        return EFAULT;
    if (m->kind != IAV_MEMBLOCK_PARTITION)
        return EINVAL;
    if (m->mid != IAV_PART_BSB) {
        // The display's partitions (overlay, warp, mask) are fixed memory of the driver; the
        // anonymous parts are those it allocated.
        uint64_t base = 0, size = 0;
        if (!phys_fixed_part(m->mid, &base, &size) && !phys_anon_part(m->mid, &base, &size))
            return EINVAL;
        m->addr = base;
        m->length = size;
        return 0;
    }
    ring &r = R();
    std::lock_guard<std::mutex> lk(r.m);
    if (r.wanted_size && !ensure_memory(r))
        return ENOMEM;
    m->addr = kBsbPhys;
    m->length = r.wanted_size ? r.size : 0;
    return 0;
}

std::string describe_memblock(uintptr_t arg)
{
    const iav_querymem *m = record<iav_querymem>(arg);
    return m ? fmt(" part=%u", m->mid) : std::string();
}

int flush_framedesc(uintptr_t)
{
    ring &r = R();
    std::lock_guard<std::mutex> lk(r.m);
    r.queue.clear();
    return 0;
}

} // namespace

bool bsb_push(const bsb_frame &frame, const std::atomic<bool> *stopped)
{
    ring &r = R();
    std::lock_guard<std::mutex> lk(r.m);
    if ((stopped && *stopped) || !ensure_memory(r))
        return false;
    if (frame.size > r.size / 4) {
        r.drops++;
        return false;
    }
    size_t need = (frame.size + 31) & ~(size_t)31; // frames start 32-byte aligned
    while (r.wp + need - oldest_kept(r) > r.size && !r.queue.empty()) {
        r.queue.pop_front();
        r.drops++;
    }
    if (r.wp + need - oldest_kept(r) > r.size) {
        r.drops++;
        return false;
    }
    if (r.queue.size() >= kMaxQueued) {
        r.queue.pop_front();
        r.drops++;
    }
    memcpy(r.rw + r.wp % r.size, frame.data, frame.size);
    queued q{frame, r.wp};
    q.f.data = nullptr;
    r.queue.push_back(q);
    r.wp += need;
    r.cv.notify_all();
    return true;
}

void bsb_push_end(uint32_t stream, uint32_t type)
{
    ring &r = R();
    std::lock_guard<std::mutex> lk(r.m);
    queued q{};
    q.f.stream = stream;
    q.f.type = type;
    q.f.flags = IAV_FRAME_NO_FRAME;
    q.pos = r.wp;
    r.queue.push_back(q);
    r.cv.notify_all();
}

void bsb_reset()
{
    ring &r = R();
    std::lock_guard<std::mutex> lk(r.m);
    r.queue.clear();
    for (auto &f : r.fetched)
        f.valid = false;
    r.drops = 0;
}

uint32_t frame_drops()
{
    ring &r = R();
    std::lock_guard<std::mutex> lk(r.m);
    return r.drops;
}

void *map_bsb(size_t length, int prot, off_t offset)
{
    ring &r = R();
    std::lock_guard<std::mutex> lk(r.m);
    if ((uint64_t)offset != kBsbPhys || !ensure_memory(r) || length == 0 || length > 2 * (size_t)r.size) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // Writable for a process that hands the decoder its bitstream through the buffer.
    uint8_t *p = map_twice(r.memfd, r.size, length, prot);
    if (!p) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return p;
}

void register_frame_requests()
{
    iavsim_register(IAV_IOC_QUERY_DESC, "IAV_IOC_QUERY_DESC", query_desc, describe_query_desc);
    iavsim_set_quiet(IAV_IOC_QUERY_DESC, quiet_query_desc);
    iavsim_set_unlocked(IAV_IOC_QUERY_DESC);
    register_yuv_requests();
    iavsim_register(IAV_IOC_QUERY_MEMBLOCK, "IAV_IOC_QUERY_MEMBLOCK", query_memblock, describe_memblock);
    iavsim_register(IAV_IOC_FLUSH_FRAMEDESC, "IAV_IOC_FLUSH_FRAMEDESC", flush_framedesc, nullptr);
}

} // namespace iavsim

using namespace iavsim;

namespace iavsim {

bool bsb_memory(int *fd, uint32_t *size)
{
    ring &r = R();
    std::lock_guard<std::mutex> lk(r.m);
    if (!ensure_memory(r))
        return false;
    *fd = r.memfd;
    *size = r.size;
    return true;
}

void bsb_reset_size()
{
    ring &r = R();
    std::lock_guard<std::mutex> lk(r.m);
    r.wanted_size = kDefaultSize;
}

} // namespace iavsim

void iavsim_set_bsb_size(uint32_t bytes)
{
    ring &r = R();
    std::lock_guard<std::mutex> lk(r.m);
    r.wanted_size = (bytes + 4095) & ~4095u;
}

uint32_t iavsim_frame_drops(void)
{
    return frame_drops();
}
