// The simulated driver's YUV capture (see iavsim_yuv.h).
#include "iavsim_yuv.h"

#include "iavsim_internal.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

namespace iavsim {

namespace {

// Each source buffer's picture lives in its own window of the driver's memory.
const uint64_t kYuvRegionBase = 0x40000000ull;
// Buffer b's window starts at the base plus b times this size: buffer 2 begins at 0x48000000.
const uint64_t kYuvRegionSize = 64ull << 20;
// Used both to name new parts and to recognise them in part_size, so the two must stay the same.
const char kPartName[] = "iav_anon_part_fd";

// The mutex guards the pictures and the sequence number. A query may resize a region and so move
// its bytes, so pointers into one are good only while the mutex is held.
struct yuv_memory {
    std::mutex m;
    std::vector<uint8_t> region[IAV_MAX_SRC_BUFFERS];
    uint32_t seq = 0;
};

// Allocated once and not destroyed, so threads still running at process exit can go on using it.
yuv_memory &Y()
{
    static yuv_memory *y = new yuv_memory;
    return *y;
}

std::atomic<uint32_t> g_format{IAV_YUV_FORMAT_YUV420};
std::atomic<unsigned> g_queries{0};
std::atomic<unsigned> g_copies{0};

// What the picture of a buffer needs from the driver, read under its lock.
struct buffer_picture {
    int width = 0, height = 0;
    view_window view{};
    bool hflip = false, vflip = false;
};

// Copies what drawing needs into bp, so the picture can be made without referring back to driver
// state. It uses the applied body of channel 0; `buf` must already be in range, which
// query_yuv_desc checks.
int read_buffer(uint32_t buf, buffer_picture &bp)
{
    IAVSIM_LOCKED;
    const driver &d = drv();
    if (d.state != IAV_STATE_PREVIEW && d.state != IAV_STATE_ENCODING)
        return EPERM;
    const iav_buf_body &b = d.applied[0][buf];
    bp.width = (int)b.out_size.width;
    bp.height = (int)b.out_size.height;
    // Or-ing the sizes tests both for oddness at once. Even sizes let the chroma planes be exactly
    // half as wide and, for 4:2:0, half as high.
    if (bp.width < 16 || bp.height < 16 || ((bp.width | bp.height) & 1))
        return EINVAL;
    bp.view = buffer_view(d, (int)buf);
    bp.hflip = (d.vin.mirror.pattern & IAV_MIRROR_HORIZONTAL) != 0;
    bp.vflip = (d.vin.mirror.pattern & IAV_MIRROR_VERTICAL) != 0;
    return 0;
}

// Frame numbers of the picture follow the input's 30 frames a second.
uint32_t frame_now()
{
    using namespace std::chrono;
    return (uint32_t)(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 33);
}

// The descriptor's picture into the region: luma rows, then interleaved chroma rows.
void draw(std::vector<uint8_t> &mem, const buffer_picture &bp, uint32_t format, uint32_t pitch, uint64_t chroma_at)
{
    // One scratch picture per thread, allocated again only when the size changes, so repeated
    // queries of the same buffer reuse it.
    thread_local picture pic;
    if (pic.width != bp.width || pic.height != bp.height)
        picture_alloc(pic, bp.width, bp.height);
    picture_render(pic, bp.view, frame_now(), 15, bp.hflip, bp.vflip);
    int w = bp.width, h = bp.height, cw = w / 2;
    for (int r = 0; r < h; r++)
        memcpy(&mem[(size_t)r * pitch], &pic.y[(size_t)r * w], (size_t)w);
    int chroma_rows = format == IAV_YUV_FORMAT_YUV420 ? h / 2 : h;
    for (int r = 0; r < chroma_rows; r++) {
        // The rendered picture has chroma at half height. For 4:2:2, output rows 4 and 5 both read
        // source row 2.
        int sr = format == IAV_YUV_FORMAT_YUV420 ? r : r / 2; // 4:2:2 repeats each row
        uint8_t *out = &mem[chroma_at + (size_t)r * pitch];
        const uint8_t *u = &pic.u[(size_t)sr * cw], *v = &pic.v[(size_t)sr * cw];
        for (int c = 0; c < cw; c++) {
            out[2 * c] = u[c];
            out[2 * c + 1] = v[c];
        }
    }
}

// The bytes [offset, offset + len) of one buffer's picture, or null.
uint8_t *driver_bytes(yuv_memory &y, uint64_t offset, uint64_t len)
{
    if (offset < kYuvRegionBase)
        return nullptr;
    // Splits an offset into buffer and position: 0x44001000 is byte 0x1000 of buffer 1.
    uint64_t rel = offset - kYuvRegionBase;
    uint64_t buf = rel / kYuvRegionSize, at = rel % kYuvRegionSize;
    if (buf >= IAV_MAX_SRC_BUFFERS)
        return nullptr;
    std::vector<uint8_t> &mem = y.region[buf];
    // The position is tested first so that the subtraction cannot wrap, and the length is compared
    // with what remains because adding the two could overflow. A buffer not yet queried has an
    // empty region, so any non-zero length fails.
    if (at > mem.size() || len > mem.size() - at)
        return nullptr;
    return mem.data() + at;
}

// Whether the descriptor is a memory part of this driver: its size, or -1.
long long part_size(int fd)
{
    char link[64], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // On Linux the link of a memfd shows the name it was created with, which is how a part is told
    // from other descriptors. readlink does not terminate the text, hence the byte kept free for
    // the zero.
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return -1;
    target[n] = 0;
    if (!strstr(target, kPartName))
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    return (long long)st.st_size;
}

int alloc_mem_part_fd(uintptr_t arg)
{
    iav_alloc_mem_part_fd *a = record<iav_alloc_mem_part_fd>(arg);
    if (!a)
        return EFAULT;
    if (!(a->flags & IAV_ANON_MEM_AS_FD) || a->length == 0 || a->length > (1ull << 30))
        return EINVAL;
    // Rounded up to whole 4096-byte pages, so 5000 becomes 8192. The limit tested above keeps the
    // addition from overflowing.
    uint64_t length = (a->length + 4095) & ~4095ull;
    int fd = memfd_create(kPartName, MFD_CLOEXEC);
    if (fd < 0)
        return ENOMEM;
    // A new memfd is empty; this gives it the size that part_size later reports. On failure the
    // descriptor is closed here, while on success the caller owns it.
    if (ftruncate(fd, (off_t)length) != 0) {
        close(fd);
        return ENOMEM;
    }
    static std::atomic<uint32_t> next_id{100};
    a->mem_part_id = next_id++;
    a->fd = fd;
    return 0;
}

std::string describe_alloc(uintptr_t arg)
{
    const iav_alloc_mem_part_fd *a = record<iav_alloc_mem_part_fd>(arg);
    return a ? fmt(" flags=0x%x length=0x%llx", a->flags, (unsigned long long)a->length) : std::string();
}

int gdma_copy(uintptr_t arg)
{
    const iav_gdma_copy *c = record<iav_gdma_copy>(arg);
    if (!c)
        return EFAULT;
    // Both flags are required together, as driver memory to a descriptor is the only direction
    // handled; other bits are ignored.
    if ((c->flags & (IAV_GDMA_SRC_DRIVER_MEM | IAV_GDMA_DST_BY_FD)) != (IAV_GDMA_SRC_DRIVER_MEM | IAV_GDMA_DST_BY_FD))
        return EINVAL;
    if (!c->width || !c->height || c->src_pitch < c->width || c->dst_pitch < c->width)
        return EINVAL;
    long long size = part_size(c->dst_fd);
    if (size < 0)
        return EBADF;
    // The last row needs only its width, not a full pitch: two rows of 1280 at a pitch of 1920
    // span 3200 bytes. The height was checked above, so the subtraction cannot wrap.
    uint64_t dst_len = (uint64_t)c->dst_pitch * (c->height - 1) + c->width;
    uint64_t src_len = (uint64_t)c->src_pitch * (c->height - 1) + c->width;
    if (c->dst_offset > (uint64_t)size || dst_len > (uint64_t)size - c->dst_offset)
        return EINVAL;
    yuv_memory &y = Y();
    // Held until the copy is done, so that a query cannot redraw or move the picture halfway.
    std::lock_guard<std::mutex> lk(y.m);
    const uint8_t *src = driver_bytes(y, c->src_offset, src_len);
    if (!src)
        return EINVAL;
    // The part is mapped from its start because mmap wants a page-aligned offset, which dst_offset
    // need not be.
    void *map = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, c->dst_fd, 0);
    if (map == MAP_FAILED)
        return ENOMEM;
    uint8_t *dst = static_cast<uint8_t *>(map) + c->dst_offset;
    for (uint32_t r = 0; r < c->height; r++)
        memcpy(dst + (size_t)r * c->dst_pitch, src + (size_t)r * c->src_pitch, c->width);
    munmap(map, (size_t)size);
    g_copies++;
    return 0;
}

std::string describe_gdma(uintptr_t arg)
{
    const iav_gdma_copy *c = record<iav_gdma_copy>(arg);
    return c ? fmt(" src=0x%llx dst=0x%llx %ux%u", (unsigned long long)c->src_offset,
                   (unsigned long long)c->dst_offset, (unsigned)c->width, c->height)
             : std::string();
}

} // namespace

int query_yuv_desc(iav_query_desc *q)
{
    uint32_t word = q->arg.words[0];
    uint32_t buf = (word & IAV_DESC_CANVAS_ID_MASK) >> IAV_DESC_CANVAS_ID_SHIFT;
    if ((word & IAV_DESC_YUV_CLEAR_MASK) || buf >= IAV_MAX_SRC_BUFFERS)
        return EINVAL;
    buffer_picture bp;
    if (int err = read_buffer(buf, bp))
        return err;
    // Read once, so that the size, the drawing and the descriptor agree even if the format is
    // changed during the query.
    uint32_t format = g_format.load();
    // Rows are padded to 32 bytes and the luma height to 16 rows, so a width of 1300 gets a pitch
    // of 1312. For 1920x1080 the chroma starts after 1088 rows, at byte 2088960.
    uint32_t pitch = ((uint32_t)bp.width + 31) & ~31u;
    uint32_t rows = ((uint32_t)bp.height + 15) & ~15u;
    uint64_t chroma_at = (uint64_t)pitch * rows;
    uint64_t chroma_rows = format == IAV_YUV_FORMAT_YUV420 ? rows / 2 : rows;
    yuv_memory &y = Y();
    std::lock_guard<std::mutex> lk(y.m);
    std::vector<uint8_t> &mem = y.region[buf];
    // Sized before drawing, as draw writes without bounds checks. The picture stays here for later
    // copies until the next query of the same buffer.
    mem.resize(chroma_at + chroma_rows * pitch);
    draw(mem, bp, format, pitch, chroma_at);
    iav_yuv_desc *d = iav_query_yuv_desc(q);
    // The buffer id was taken from the request at the top, so nothing in it is needed once the
    // answer is cleared.
    memset(d, 0, sizeof *d);
    d->width = (uint32_t)bp.width;
    d->height = (uint32_t)bp.height;
    d->pitch = pitch;
    d->seq_num = ++y.seq;
    d->format = format;
    d->luma_offset = kYuvRegionBase + buf * kYuvRegionSize;
    d->chroma_offset = d->luma_offset + chroma_at;
    d->mono_pts = (uint64_t)frame_now() * 3000;
    g_queries++;
    return 0;
}

void register_yuv_requests()
{
    iavsim_register(IAV_IOC_ALLOC_ANON_MEM_PART_FD, "IAV_IOC_ALLOC_ANON_MEM_PART_FD", alloc_mem_part_fd,
                    describe_alloc);
    iavsim_register(IAV_IOC_GDMA_COPY, "IAV_IOC_GDMA_COPY", gdma_copy, describe_gdma);
    // The copy needs nothing from drv() and is guarded by the memory's own mutex, so it need not
    // hold up other driver requests.
    iavsim_set_unlocked(IAV_IOC_GDMA_COPY);
}

} // namespace iavsim

void iavsim_set_yuv_format(uint32_t format)
{
    // Anything but 4:2:2 falls back to 4:2:0, so g_format holds only these two values. Pictures
    // already drawn keep their layout.
    iavsim::g_format = format == IAV_YUV_FORMAT_YUV422 ? IAV_YUV_FORMAT_YUV422 : IAV_YUV_FORMAT_YUV420;
}

unsigned iavsim_yuv_queries(void)
{
    return iavsim::g_queries.load();
}

// Counts completed copies only; a refused or failed request returns before the counter is raised.
unsigned iavsim_gdma_copies(void)
{
    return iavsim::g_copies.load();
}
