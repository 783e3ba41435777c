/*
 * Manages the pool of video output buffers and carries frames into it. uvc_video_reqbufs fills
 * dev->mem; a sender then checks the stream, dequeues a buffer, writes the payload behind
 * header_offset and queues the buffer again. The locking dequeue returns with dev->mutex held on
 * success, and it stays held until the matching queue call or an explicit unlock, so each
 * successful dequeue needs exactly one of these. Applications reach the senders through a
 * per-device table of operations. Raw camera frames in NV12 are cropped to the committed size and,
 * if needed, converted to YUY2 on the way.
 */
#include "uvc_video.h"

#include <emmintrin.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_ioctl.h"
#include "uvc_api.h"
#include "uvc_dev.h"
#include "uvc_eu.h"
#include "uvc_ioctl.h"

// The shared helpers below don't use these macros for errors: they take the caller's name as fn,
// so the log shows the public function instead of the helper.
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

constexpr uint32_t kFccH265 = v4l2_fourcc('H', '2', '6', '5');
constexpr uint32_t kChip3518E = 0x3518E300;

// Per device: the four send operations (the device record has no room for them in its
// configuration block, and the application replaces them as one record).
struct ops_slot {
    // The key of the slot; null marks it as free.
    const uvc_dev_t *dev;
    uvc_send_ops_t ops;
};
ops_slot g_ops[8];
pthread_mutex_t g_ops_mutex = PTHREAD_MUTEX_INITIALIZER;

// Finds the slot of a device or, with create, claims a free one; null means not found or all eight
// taken. dev must not be null, since a null key would match a free slot, so the callers test it
// first.
uvc_send_ops_t *ops_of(const uvc_dev_t *dev, bool create)
{
    pthread_mutex_lock(&g_ops_mutex);
    uvc_send_ops_t *found = nullptr;
    for (auto &s : g_ops)
        if (s.dev == dev) {
            found = &s.ops;
            break;
        }
    if (!found && create)
        for (auto &s : g_ops)
            if (!s.dev) {
                s.dev = dev;
                // Starts with empty operations, so a call through the slot gives -12 until some
                // are installed.
                s.ops = {};
                found = &s.ops;
                break;
            }
    pthread_mutex_unlock(&g_ops_mutex);
    return found;
}

bool connected(const uvc_dev_t *dev) { return dev->uvc && dev->uvc->usb_connected; }

// The application's answer whether this stream may be sent.
bool stream_enabled(uvc_dev_t *dev)
{
    // A failed query counts as disabled.
    int on = 0;
    return uvc_api_get_stream_status(dev, dev->venc_chn, &on) == 0 && on;
}

// Stream 1 of a UVC 1.5 simulcast set tags its frames with the layer's marker.
bool simulcast_marked(uvc_dev_t *dev, uint32_t chn)
{
    // Decides both whether 4 bytes are held back in the buffer and whether the marker is written,
    // so the room check and the write must use the same answer.
    return dev->uvc_protocol == 0x0150 && dev->stream_num == 1 && dev->uvc150_simulcast_en &&
           dev->simulcast_enable && uvc_get_layer_started(dev, chn);
}

// Bytes a buffer can carry after the payload offset, less room for the marker.
uint32_t payload_room(const uvc_dev_t *dev, const v4l2_buffer *buf, bool marker)
{
    // A 1000-byte buffer with header_offset 12 has room for 988 bytes, or 984 with the marker. A
    // buffer no longer than the reserve yields 0 instead of wrapping around.
    const uint32_t reserve = dev->header_offset + (marker ? 4u : 0u);
    return buf->length > reserve ? buf->length - reserve : 0;
}

void guarded_copy(void *dst, const void *src, int64_t length)
{
    // Copies nothing, without an error, for null pointers or an empty frame.
    if (!dst || !src || length <= 0)
        return;
    memcpy(dst, src, (size_t)length);
}

// Frees buffers and bookkeeping arrays and resets the fields, so a second call does nothing. It
// also serves a half-built pool: entries that were not reached are null and get skipped.
void release_pool(uvc_dev_t *dev)
{
    for (uint32_t i = 0; i < dev->nbufs && dev->mem; i++) {
        if (!dev->mem[i])
            continue;
        // The type picks the way of freeing, so dev->memory_type must still be the one the pool
        // was built with.
        if (dev->memory_type == V4L2_MEMORY_USERPTR) {
            if (dev->uvc && dev->uvc->mmz_free_callback)
                dev->uvc->mmz_free_callback(dev->buf_phys ? dev->buf_phys[i] : 0, dev->mem[i]);
        } else {
            // Mapped buffers share the one length stored in buf_length.
            ugd_munmap(dev->mem[i], dev->buf_length);
        }
        dev->mem[i] = nullptr;
    }
    delete[] dev->mem;
    dev->mem = nullptr;
    dev->nbufs = 0;
    delete[] dev->buf_phys;
    dev->buf_phys = nullptr;
    delete[] dev->buf_len;
    dev->buf_len = nullptr;
}

void fill_userptr(uvc_dev_t *dev, v4l2_buffer *buf)
{
    // Mapped buffers keep the offset and length from the driver. For user memory, address and
    // length are taken from the pool, because the room checks rely on buf->length.
    if (dev->memory_type != V4L2_MEMORY_USERPTR || !dev->mem || buf->index >= dev->nbufs)
        return;
    buf->m.userptr = (unsigned long)dev->mem[buf->index];
    buf->length = dev->buf_len[buf->index];
}

// Gets a free buffer and the place for its payload. Returns -12 for null arguments, -114 when the
// stream is off, -31 when the host is gone and -1 for other failures. With lock, the mutex is held
// on return only if the result is 0.
int dqbuf(uvc_dev_t *dev, v4l2_buffer *buf, void **payload, bool lock, const char *fn)
{
    if (!dev || !buf)
        return -12;
    if (!dev->uvc_stream_on)
        return -114;
    if (!connected(dev))
        return -31;
    if (lock)
        pthread_mutex_lock(&dev->mutex);
    int ret = -1;
    bool done = false;
    // The body runs at most once, as each path through it sets done. The condition reads the flag
    // again because the stream may have been stopped while this thread waited for the mutex; then
    // done stays false and the result is -1.
    while (dev->uvc_stream_on && !done) {
        int r = ugd_wait_writable(dev->fd, 10);
        if (r < 0) {
            ucam_log_err("%-4d %s select fail!\n", __LINE__, fn);
            ret = -1;
            done = true;
            break;
        }
        // No buffer became free in time. The link state tells why: non-zero is reported as -31,
        // zero or a failed query as -1.
        if (r == 0) {
            ucam_log_err("%-4d %s select timeout\n\n", __LINE__, fn);
            uint32_t state = 0;
            if (uvc_ioctl_get_usb_link_state(dev, &state) < 0) {
                ret = -1;
            } else if (state) {
                ucam_log_err("%-4d %s usb_link_state:%d\n\n", __LINE__, fn, state);
                ret = -31;
            } else {
                ret = -1;
            }
            done = true;
            break;
        }
        memset(buf, 0, sizeof *buf);
        buf->type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        buf->memory = dev->memory_type;
        if (ugd_ioctl(dev->fd, VIDIOC_DQBUF, buf) < 0) {
            // A dequeue that fails because the stream was stopped meanwhile is expected, so it
            // gives -114 without a log line.
            if (!dev->uvc_stream_on) {
                ret = -114;
            } else {
                ucam_log_err("%-4d %s Unable to dequeue buffer: ret=%d, %s (%d), uvc_stream_on:%d\n",
                             __LINE__, fn, -1, strerror(errno), errno, dev->uvc_stream_on.load());
                ret = -1;
            }
            done = true;
            break;
        }
        // The index comes from the driver and is checked against the pool before it is used to
        // reach memory.
        if (!dev->mem || buf->index >= dev->nbufs) {
            ucam_log_err("%-4d %s error mem=NULL\n\n", __LINE__, fn);
            ret = -1;
            done = true;
            break;
        }
        fill_userptr(dev, buf);
        *payload = (uint8_t *)dev->mem[buf->index] + dev->header_offset;
        ret = 0;
        done = true;
    }
    if (!done) {
        ucam_log_err("%-4d %s error mem=NULL\n\n", __LINE__, fn);
        ret = -1;
    }
    // On success the mutex stays locked for the caller to fill the buffer; qbuf releases it.
    if (ret != 0 && lock)
        pthread_mutex_unlock(&dev->mutex);
    return ret;
}

// Counterpart of dqbuf: hands the buffer back and, with lock, releases the mutex whether or not
// queueing worked. Only the null-argument return leaves it as it was.
int qbuf(uvc_dev_t *dev, uint32_t chn, v4l2_buffer *buf, bool lock, const char *fn)
{
    if (!dev || !buf)
        return -12;
    if (!dev->uvc_stream_on) {
        if (lock)
            pthread_mutex_unlock(&dev->mutex);
        return -114;
    }
    fill_userptr(dev, buf);
    const bool marker = simulcast_marked(dev, chn);
    // An oversized count is cut to 0 and the buffer is still queued, so it returns to the driver
    // instead of being missing from the pool.
    if (buf->bytesused > payload_room(dev, buf, marker)) {
        ucam_log_err("%-4d %s buf_length_error ! , buf.bytesused:%d buf.length:%d\n\n", __LINE__,
                     fn, buf->bytesused, buf->length);
        buf->bytesused = 0;
    }
    // The marker follows the payload without being counted in bytesused: with header_offset 12 and
    // 1000 bytes used it fills offsets 1012 to 1015. Empty buffers get none.
    if (marker && buf->bytesused && dev->mem) {
        const uint32_t word = uvc_get_simulcast_layer_id(dev, chn);
        memcpy((uint8_t *)dev->mem[buf->index] + dev->header_offset + buf->bytesused, &word, 4);
    }
    int ret = 0;
    // Only the locking variant reports the fill level. Callers of the other one, memcpy_and_qbuf
    // and uvc_send_stream_extern_cp, make that report themselves. A failed report is logged and
    // the buffer is queued anyway.
    if (lock && dev->memory_type == V4L2_MEMORY_USERPTR &&
        uvc_ioctl_set_reqbufs_buf_used(dev, buf->index, buf->bytesused) < 0)
        ucam_log_err("%-4d %s set_reqbufs_buf_used error, ret=%d\n", __LINE__, fn, -1);
    if (ugd_ioctl(dev->fd, VIDIOC_QBUF, buf) < 0) {
        ucam_log_err("%-4d %s Unable to requeue buffer: ret=%d, %s (%d), uvc_stream_on:%d\n",
                     __LINE__, fn, -1, strerror(errno), errno, dev->uvc_stream_on.load());
        ucam_log_err("%-4d %s bytesused = %d\n\n", __LINE__, fn, buf->bytesused);
        ret = -1;
    }
    if (lock)
        pthread_mutex_unlock(&dev->mutex);
    return ret;
}

// Tests what can be known before a buffer is taken; the connection is checked later, in dqbuf.
int common_checks(uvc_dev_t *dev, const void *frame)
{
    if (!dev || !frame)
        return -12;
    if (!dev->uvc_stream_on || !stream_enabled(dev))
        return -114;
    return 0;
}

// The header byte behind a 4-byte start code. Frames too short to have one give 0, which matches
// neither of the types the sender waits for.
uint32_t first_nal(const uvc_encoded_frame_t *f) { return f->size > 4 ? f->data[4] : 0; }

// The centre of the camera frame when the committed size is smaller.
void centre(const uvc_dev_t *dev, const uvc_raw_frame_t *f, uint32_t *x, uint32_t *y)
{
    // For 1280x720 out of 1920x1080 this gives x = 320 and y = 180. A dimension that isn't smaller
    // starts at 0.
    const uint32_t w = dev->uvc_width, h = dev->uvc_height, W = f->width, H = f->height;
    *x = w < W ? (W - w) / 2 : 0;
    *y = h < H ? (H - h) / 2 : 0;
}

int raw_checks(uvc_dev_t *dev, uvc_raw_frame_t *frame, uint32_t fcc, const char *fn)
{
    int r = common_checks(dev, frame);
    if (r)
        return r;
    if (dev->uvc_fcc != fcc) {
        ucam_log_err("%-4d %s uvc format error, uvc format:%s\n", __LINE__, fn,
                     uvc_fcc_name(dev->uvc_fcc));
        return -1;
    }
    if (frame->format != UVC_RAW_NV12) {
        ucam_log_err("%-4d %s format error, format:%d\n", __LINE__, fn, frame->format);
        return -1;
    }
    // The camera width is expected to be the committed one rounded up to a multiple of 16, so 1366
    // becomes 1376. A mismatch is only logged; a larger frame is still cropped.
    if (frame->width != ((dev->uvc_width + 15u) & ~15u) || frame->height != dev->uvc_height)
        ucam_log_err("%-4d %s frame width  height error! CAM:%dx%d, UVC:%dx%d\n", __LINE__, fn,
                     frame->width, frame->height, dev->uvc_width, dev->uvc_height);
    // A camera frame smaller than the committed one cannot be cropped to it.
    if (frame->width < dev->uvc_width || frame->height < dev->uvc_height || !frame->data)
        return -1;
    return 0;
}

} // namespace

// Splits microseconds: 1500000 becomes 1 s and 500000 us.
int uvc_us_to_timeval(uint64_t us, struct timeval *out)
{
    if (!out)
        return -1;
    out->tv_sec = (time_t)(us / 1000000);
    out->tv_usec = (suseconds_t)(us % 1000000);
    return 0;
}

int uvc_video_reqbufs(uvc_dev_t *dev, uint32_t count)
{
    if (!dev)
        return -12;
    release_pool(dev);
    v4l2_requestbuffers rb{};
    rb.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    rb.memory = dev->memory_type;
    rb.count = count;
    // On this chip images above 0x200000 bytes (2 MiB) get a single buffer; a 1920x1080 YUY2 image
    // takes 4147200 bytes and falls under this.
    if (dev->uvc && dev->uvc->ChipId == kChip3518E && count > 1 && dev->sizeimage > 0x200000)
        rb.count = 1;
    int r = ugd_ioctl(dev->fd, VIDIOC_REQBUFS, &rb);
    if (r < 0) {
        LOGE("Unable to allocate buffers: %s (%d).\n", strerror(errno), errno);
        return r;
    }
    LOGI("%u buffers allocated.\n", rb.count);
    // Nothing granted leaves the device without a pool, so a count of 0 is the way to just free
    // the buffers.
    if (rb.count == 0)
        return 0;
    const bool user = dev->memory_type == V4L2_MEMORY_USERPTR;
    // The parentheses zero the arrays, which lets release_pool recognise the entries not filled
    // yet.
    dev->mem = new (std::nothrow) void *[rb.count]();
    if (user) {
        dev->buf_phys = new (std::nothrow) uint64_t[rb.count]();
        dev->buf_len = new (std::nothrow) uint32_t[rb.count]();
    }
    if (!dev->mem || (user && (!dev->buf_phys || !dev->buf_len))) {
        LOGE("uvc_video_reqbufs:Malloc Error!\n");
        release_pool(dev);
        return -1;
    }
    dev->nbufs = rb.count; // so that a failure below releases what was set up
    for (uint32_t i = 0; i < rb.count; i++) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = dev->memory_type;
        if (ugd_ioctl(dev->fd, VIDIOC_QUERYBUF, &b) < 0) {
            LOGE("Unable to query buffer %u: %s (%d).\n", i, strerror(errno), errno);
            release_pool(dev);
            return -1;
        }
        LOGI("length: %u offset: %u\n", b.length, b.m.offset);
        if (user) {
            uint64_t phys = 0;
            void *p = nullptr;
            char name[32];
            snprintf(name, sizeof name, "uvc reqbufs %d-%d", dev->stream_num, i);
            // User memory comes from the application's allocator; without a callback the setup
            // fails here.
            int cr = dev->uvc && dev->uvc->mmz_alloc_callback
                         ? dev->uvc->mmz_alloc_callback(&phys, &p, name, b.length)
                         : -1;
            if (cr != 0 || !p) {
                LOGE("uvc_mmz_alloc_callback fail, ret = %d, p = %p\n", cr, p);
                release_pool(dev);
                return -1;
            }
            dev->mem[i] = p;
            dev->buf_phys[i] = phys;
            dev->buf_len[i] = b.length;
            // The driver is given the physical address of the buffer. A refusal is only logged and
            // the setup goes on.
            if (uvc_ioctl_set_reqbufs_addr(dev, i, phys, b.length) < 0)
                LOGE("uvc_ioctl_set_reqbufs_addr error\n");
        } else {
            void *p = ugd_mmap(dev->fd, b.length, b.m.offset);
            // A failed mapping is MAP_FAILED, not null, and must not be stored, or release_pool
            // would try to unmap it.
            if (p == MAP_FAILED) {
                LOGE("Unable to map buffer %u: %s (%d)\n", i, strerror(errno), errno);
                release_pool(dev);
                return -1;
            }
            dev->mem[i] = p;
            dev->buf_length = b.length;
            memset(p, 0, b.length);
        }
        dev->buf_length = b.length;
    }
    return 0;
}

// Installs the default senders. Mapped memory gets the three copying ones and no extern sender.
// User memory gets an empty set, so its calls return -12 until uvc_set_send_ops supplies
// operations. Other memory types are refused.
int uvc_send_stream_ops_int(uvc_dev_t *dev)
{
    if (!dev)
        return -1;
    uvc_send_ops_t ops{};
    if (dev->memory_type == V4L2_MEMORY_MMAP)
        ops = {raze_send_stream_encode, raze_send_stream_yuy2_mmap, raze_send_stream_nv12_mmap,
               nullptr};
    else if (dev->memory_type != V4L2_MEMORY_USERPTR)
        return -1;
    uvc_send_ops_t *slot = ops_of(dev, true);
    if (!slot)
        return -1;
    *slot = ops;
    return 0;
}

int uvc_set_send_ops(uvc_dev_t *dev, const uvc_send_ops_t *ops)
{
    if (!dev || !ops)
        return -12;
    uvc_send_ops_t *slot = ops_of(dev, true);
    if (!slot)
        return -12;
    *slot = *ops;
    // The record is replaced as a whole: a member left null switches that path off, even if a
    // default was there before.
    return 0;
}

// Forgets a device's operations when it is closed.
void uvc_forget_send_ops(const uvc_dev_t *dev)
{
    pthread_mutex_lock(&g_ops_mutex);
    // Clearing dev frees the slot. Otherwise the eight slots would run out, and a later device at
    // the same address would inherit these operations.
    for (auto &s : g_ops)
        if (s.dev == dev)
            s = {};
    pthread_mutex_unlock(&g_ops_mutex);
}

// Like the three calls after it, returns -12 when the device is null, has no slot or lacks this
// operation; otherwise the operation's own result.
int uvc_call_send_encode(uvc_dev_t *dev, uint32_t chn, uint32_t fcc, uvc_encoded_frame_t *frame)
{
    uvc_send_ops_t *o = dev ? ops_of(dev, false) : nullptr;
    return o && o->send_encode ? o->send_encode(dev, chn, fcc, frame) : -12;
}

int uvc_call_send_yuy2(uvc_dev_t *dev, uvc_raw_frame_t *frame)
{
    uvc_send_ops_t *o = dev ? ops_of(dev, false) : nullptr;
    return o && o->send_yuy2 ? o->send_yuy2(dev, frame) : -12;
}

int uvc_call_send_nv12(uvc_dev_t *dev, uvc_raw_frame_t *frame)
{
    uvc_send_ops_t *o = dev ? ops_of(dev, false) : nullptr;
    return o && o->send_nv12 ? o->send_nv12(dev, frame) : -12;
}

int uvc_call_send_extern(uvc_dev_t *dev, void *a, void *b)
{
    uvc_send_ops_t *o = dev ? ops_of(dev, false) : nullptr;
    return o && o->send_extern ? o->send_extern(dev, a, b) : -12;
}

int uvc_video_dqbuf_lock(uvc_dev_t *dev, uint32_t, v4l2_buffer *buf, void **payload)
{
    return dqbuf(dev, buf, payload, true, __func__);
}

int uvc_video_dqbuf_nolock(uvc_dev_t *dev, uint32_t, v4l2_buffer *buf, void **payload)
{
    return dqbuf(dev, buf, payload, false, __func__);
}

int uvc_video_qbuf_lock(uvc_dev_t *dev, uint32_t chn, v4l2_buffer *buf)
{
    return qbuf(dev, chn, buf, true, __func__);
}

int uvc_video_qbuf_nolock(uvc_dev_t *dev, uint32_t chn, v4l2_buffer *buf)
{
    return qbuf(dev, chn, buf, false, __func__);
}

// Sends one encoded frame in a mapped buffer. Frames held back while waiting for a key frame or
// for a stopped simulcast layer return 0, so the caller sees no error for them.
int raze_send_stream_encode(uvc_dev_t *dev, uint32_t chn, uint32_t fcc, uvc_encoded_frame_t *frame)
{
    int r = common_checks(dev, frame);
    if (r)
        return r;
    const uint32_t ufcc = dev->uvc_fcc;
    // The frame must be in the committed format and that format must be an encoded one; raw
    // formats have their own senders.
    if ((ufcc != V4L2_PIX_FMT_H264 && ufcc != kFccH265 && ufcc != V4L2_PIX_FMT_MJPEG) ||
        fcc != ufcc) {
        char a[5] = {}, b[5] = {};
        memcpy(a, &ufcc, 4);
        memcpy(b, &fcc, 4);
        LOGE("uvc format error, uvc format:%s, send format:%s\n", a, b);
        return -1;
    }
    if (ufcc == kFccH265 && dev->wait_idr) {
        // After a start, H.265 frames are dropped until one begins with a VPS, NAL type 32: a
        // first byte of 0x40 gives 0x40 >> 1 = 32. Each dropped frame asks the encoder for a key
        // frame.
        if (((first_nal(frame) >> 1) & 0x3F) != 32) {
            uvc_api_set_h264_frame_requests(dev, chn, 1);
            return 0;
        }
        dev->wait_idr = 0;
    }
    if (ufcc == V4L2_PIX_FMT_H264) {
        // A simulcast layer that isn't started sends nothing. This comes before the key frame
        // test, so a stopped layer doesn't request key frames.
        if (dev->uvc_protocol == 0x0150 && dev->ConfigurationValue == 2 && dev->uvc &&
            dev->uvc->uvc_v150_enable && dev->stream_num == 1 && dev->uvc150_simulcast_en &&
            dev->simulcast_enable && !uvc_get_layer_started(dev, chn)) {
            LOGI("### chn = [%d], simulcast is stop####\n\n", chn);
            return 0;
        }
        if (dev->wait_idr) {
            // H.264 keeps the type in the low five bits and waits for an SPS, type 7: 0x67 & 0x1F
            // = 7.
            if ((first_nal(frame) & 0x1F) != 7) {
                uvc_api_set_h264_frame_requests(dev, chn, 1);
                return 0;
            }
            dev->wait_idr = 0;
        }
    }
    v4l2_buffer buf{};
    void *payload = nullptr;
    r = uvc_video_dqbuf_lock(dev, chn, &buf, &payload);
    if (r) {
        LOGE("uvc_video_dqbuf_lock error, ret=%d\n", r);
        return r;
    }
    // From here on the mutex is held, so the oversized frame can't simply return: its buffer is
    // queued empty, which also unlocks, and the result is that of the queueing.
    if (frame->size > payload_room(dev, &buf, simulcast_marked(dev, chn))) {
        LOGE("buf_length_error ! , buf.bytesused:%d buf.length:%d\n\n", frame->size, buf.length);
        buf.bytesused = 0;
        return uvc_video_qbuf_lock(dev, chn, &buf);
    }
    timeval tv{};
    uvc_us_to_timeval(frame->pts, &tv);
    buf.timestamp = tv;
    guarded_copy(payload, frame->data, frame->size);
    buf.bytesused = frame->size;
    r = uvc_video_qbuf_lock(dev, chn, &buf);
    if (r) {
        LOGE("uvc_video_qbuf_lock error, ret=%d\n", r);
        return -1;
    }
    return 0;
}

int raze_send_stream_nv12_mmap(uvc_dev_t *dev, uvc_raw_frame_t *frame)
{
    int r = raw_checks(dev, frame, V4L2_PIX_FMT_NV12, __func__);
    if (r)
        return r;
    v4l2_buffer buf{};
    void *payload = nullptr;
    r = uvc_video_dqbuf_lock(dev, dev->venc_chn, &buf, &payload);
    if (r)
        return r;
    const uint32_t w = dev->uvc_width, h = dev->uvc_height, W = frame->width, H = frame->height;
    // NV12 takes a full luma plane and half as much chroma: 1280x720 needs 1382400 bytes.
    const uint32_t bytes = w * h * 3 / 2;
    if (bytes > payload_room(dev, &buf, false)) {
        LOGE("buf_length_error ! , buf.bytesused:%d buf.length:%d\n\n", bytes, buf.length);
        buf.bytesused = 0;
        return uvc_video_qbuf_lock(dev, dev->venc_chn, &buf);
    }
    uint32_t x, y;
    centre(dev, frame, &x, &y);
    // The crop starts x bytes into row y of the luma plane. Chroma follows after W * H bytes and
    // has half the rows, so the row offset is halved: y = 180 skips 90 chroma rows.
    const uint8_t *luma = frame->data + x + y * W;
    const uint8_t *chroma = frame->data + (size_t)W * H + x + (y * W) / 2;
    uint8_t *dy = static_cast<uint8_t *>(payload), *duv = dy + (size_t)w * h;
    // Each pass copies two luma rows and the one chroma row they share. The output rows are packed
    // with no padding, while the source pointers advance by the camera's width W.
    for (uint32_t row = 0; row + 1 < h; row += 2) {
        memcpy(dy, luma, w);
        memcpy(dy + w, luma + W, w);
        memcpy(duv, chroma, w);
        dy += 2 * w;
        duv += w;
        luma += 2 * W;
        chroma += W;
    }
    buf.bytesused = bytes;
    r = uvc_video_qbuf_lock(dev, dev->venc_chn, &buf);
    if (r)
        LOGE("uvc_video_qbuf_lock error, ret=%d\n", r);
    return r;
}

// Converts the centred part of an NV12 frame straight into the mapped buffer, with no intermediate
// copy.
int raze_send_stream_yuy2_mmap(uvc_dev_t *dev, uvc_raw_frame_t *frame)
{
    int r = raw_checks(dev, frame, V4L2_PIX_FMT_YUYV, __func__);
    if (r)
        return r;
    v4l2_buffer buf{};
    void *payload = nullptr;
    r = uvc_video_dqbuf_lock(dev, dev->venc_chn, &buf, &payload);
    if (r) {
        LOGE("uvc_video_dqbuf_lock error, ret=%d\n", r);
        return r;
    }
    const uint32_t w = dev->uvc_width, h = dev->uvc_height, W = frame->width, H = frame->height;
    // YUY2 has two bytes per pixel, so 1280x720 needs 1843200 bytes.
    const uint32_t bytes = w * h * 2;
    uint32_t x, y;
    centre(dev, frame, &x, &y);
    // Stays -1 when the image doesn't fit, so a lack of room and a failed conversion both end in
    // the branch that queues the buffer empty.
    int cr = -1;
    if (bytes <= payload_room(dev, &buf, false))
        cr = UVC_NV12ToYUY2(frame->data + x + y * W, (int)W,
                            frame->data + (size_t)W * H + x + (y * W) / 2, (int)W,
                            static_cast<uint8_t *>(payload), (int)(2 * w), (int)w, (int)h);
    if (cr != 0) {
        LOGE("UVC_NV12ToYUY2 error, ret=%d\n", cr);
        buf.bytesused = 0;
        return uvc_video_qbuf_lock(dev, dev->venc_chn, &buf);
    }
    buf.bytesused = bytes;
    r = uvc_video_qbuf_lock(dev, dev->venc_chn, &buf);
    if (r)
        LOGE("uvc_video_qbuf_lock error, ret=%d\n", r);
    return r;
}

namespace {

// One output row: luma bytes interleaved with the chroma row (Y0 U0 Y1 V0 ...).
void interleave_row(const uint8_t *y, const uint8_t *uv, uint8_t *d, int width, bool vector)
{
    int i = 0;
    if (vector) {
        // 16 luma and 16 chroma bytes make 32 output bytes: the low unpack yields the first 8
        // pixels, the high one the next 8. Unaligned loads and stores are needed, since a crop may
        // start at any column.
        for (; i + 16 <= width; i += 16) {
            __m128i ly = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + i));
            __m128i lc = _mm_loadu_si128(reinterpret_cast<const __m128i *>(uv + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i), _mm_unpacklo_epi8(ly, lc));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i + 16), _mm_unpackhi_epi8(ly, lc));
        }
    }
    // Handles what the vectors left over: at width 18 one vector covers 16 pixels and this loop
    // the last two. Without vectors it would do the whole row.
    for (; i + 2 <= width; i += 2) {
        d[2 * i] = y[i];
        d[2 * i + 1] = uv[i];
        d[2 * i + 2] = y[i + 1];
        d[2 * i + 3] = uv[i + 1];
    }
    if (i < width) { // a last odd pixel takes the U of its pair
        d[2 * i] = y[i];
        d[2 * i + 1] = uv[i];
    }
}

} // namespace

int UVC_NV12ToYUY2(const uint8_t *y, int y_stride, const uint8_t *uv, int uv_stride, uint8_t *dst,
                   int dst_stride, int width, int height)
{
    if (!y || !uv || !dst || width <= 0 || height <= 0)
        return -1;
    // Whole 16-pixel vectors when the width is a multiple of 16; otherwise vectors while whole
    // blocks remain, then pixel pairs, then one last odd pixel.
    const bool vector = true;
    // NV12 has one chroma row for two luma rows, so output rows 2k and 2k + 1 both take chroma row
    // k; the chroma is repeated, not interpolated.
    for (int k = 0; 2 * k < height - 1; k++) {
        interleave_row(y + (size_t)2 * k * y_stride, uv + (size_t)k * uv_stride,
                       dst + (size_t)2 * k * dst_stride, width, vector);
        interleave_row(y + (size_t)(2 * k + 1) * y_stride, uv + (size_t)k * uv_stride,
                       dst + (size_t)(2 * k + 1) * dst_stride, width, vector);
    }
    return 0;
}

// Copies a payload and reports its progress to the driver, optionally queueing the buffer. The
// caller holds dev->mutex and has set buf->bytesused to the full length. used->bytes is added to,
// not reset, so it can carry a count over from earlier calls. With queue 0 the buffer stays with
// the caller.
int memcpy_and_qbuf(uvc_dev_t *dev, uint32_t chn, v4l2_buffer *buf, void *dst, const void *src,
                    uint32_t length, int queue, uvc_used_t *used)
{
    if (!dev || !buf || !used)
        return -1;
    if (!dst || !src || length == 0) {
        LOGE("data error\n");
        // Even without data the buffer has to go back to the driver, so it is queued empty.
        if (queue) {
            buf->bytesused = 0;
            uvc_video_qbuf_nolock(dev, chn, buf);
        }
        return -1;
    }
    bool queued = false;
    // Returns the buffer empty if the driver doesn't have it yet; one that was already queued must
    // not be queued twice.
    auto fail_report = [&]() {
        LOGE("set_reqbufs_buf_used error, ret=%d\n", -1);
        buf->bytesused = 0;
        if (!queued && queue)
            uvc_video_qbuf_nolock(dev, chn, buf);
        return -1;
    };
    auto do_queue = [&]() {
        if (!queue || queued)
            return 0;
        // Set before the attempt, so a failed queueing isn't tried again by a later chunk.
        queued = true;
        if (uvc_video_qbuf_nolock(dev, chn, buf) != 0) {
            LOGE("uvc_video_qbuf_lock error, ret=%d\n", -1);
            return -1;
        }
        return 0;
    };
    auto *d = static_cast<uint8_t *>(dst);
    auto *s = static_cast<const uint8_t *>(src);
    // In this mode the whole payload is copied and reported before the buffer is queued.
    if (dev->uvc_ep_mode == 1) {
        memcpy(d, s, length);
        used->bytes += length;
        if (uvc_ioctl_set_reqbufs_buf_used(dev, used->index, used->bytes) < 0)
            return fail_report();
        return do_queue();
    }
    // Chunks of 32 payloads, held between 32 and 524288 bytes. The 64-bit product can't overflow,
    // and the lower limit keeps the loop advancing when commit_payload_size is 0.
    uint64_t chunk = 32ull * dev->commit_payload_size;
    if (chunk < 32)
        chunk = 32;
    if (chunk > 524288)
        chunk = 524288;
    // With a payload size of 3072 a chunk is 98304 bytes, so 200000 bytes go as 98304, 98304 and
    // 3392. The buffer is queued after the first chunk; the others are copied into the queued
    // buffer, each followed by a report of the new total.
    for (uint32_t off = 0; off < length;) {
        const uint32_t n = (uint32_t)(length - off < chunk ? length - off : chunk);
        memcpy(d + off, s + off, n);
        off += n;
        used->bytes += n;
        if (uvc_ioctl_set_reqbufs_buf_used(dev, used->index, used->bytes) < 0)
            return fail_report();
        if (do_queue() != 0)
            return -1;
    }
    return 0;
}

// Sends one block of data for either memory type. In contrast to the encoded sender, it checks
// neither the format nor the key frame wait.
int uvc_send_stream(uvc_dev_t *dev, uint32_t chn, const void *data, uint32_t length, uint64_t pts)
{
    if (!dev || !data)
        return -12;
    if (!dev->uvc_stream_on)
        return -114;
    if (!connected(dev))
        return -31;
    if (!stream_enabled(dev))
        return -1;
    v4l2_buffer buf{};
    void *payload = nullptr;
    int r = dqbuf(dev, &buf, &payload, true, __func__);
    if (r)
        return r;
    const bool marker = simulcast_marked(dev, chn);
    if (length > payload_room(dev, &buf, marker)) {
        LOGE("buf_length_error ! , buf.bytesused:%d buf.length:%d\n\n", length, buf.length);
        buf.bytesused = 0;
        // Queues the buffer empty and releases the mutex taken by dqbuf, so this path must not
        // unlock again.
        qbuf(dev, chn, &buf, true, __func__);
        return -1;
    }
    if (marker) {
        const uint32_t word = uvc_get_simulcast_layer_id(dev, chn);
        memcpy(static_cast<uint8_t *>(payload) + length, &word, 4);
    }
    uvc_us_to_timeval(pts, &buf.timestamp);
    if (dev->memory_type == V4L2_MEMORY_USERPTR) {
        uvc_used_t used{buf.index, 0};
        buf.bytesused = length;
        // Queues without touching the mutex, hence the unlock right after it.
        r = memcpy_and_qbuf(dev, chn, &buf, payload, data, length, 1, &used);
        pthread_mutex_unlock(&dev->mutex);
        return r;
    }
    memcpy(payload, data, length);
    buf.bytesused = length;
    r = 0;
    // Mapped buffers are queued directly, not through qbuf, so the marker written above is the
    // only one and the unlock is done here.
    if (ugd_ioctl(dev->fd, VIDIOC_QBUF, &buf) < 0) {
        LOGE("Unable to requeue buffer: %s (%d).\n", strerror(errno), errno);
        LOGE("bytesused = %d\n\n", buf.bytesused);
        r = -1;
    }
    pthread_mutex_unlock(&dev->mutex);
    return r;
}

int uvc_send_stream_extern_cp(uvc_dev_t *dev, uint32_t chn, void *ctx, uvc_extern_copy_t copy,
                              uint64_t pts)
{
    if (!dev || !copy)
        return -12;
    if (!dev->uvc_stream_on)
        return -114;
    if (!connected(dev))
        return -31;
    if (!stream_enabled(dev))
        return -1;
    v4l2_buffer buf{};
    void *payload = nullptr;
    int r = dqbuf(dev, &buf, &payload, true, __func__);
    if (r)
        return r;
    uvc_us_to_timeval(pts, &buf.timestamp);
    // The application's callback writes the payload and must set buf.bytesused. It runs with
    // dev->mutex held, so a slow copy delays others that need the device.
    const int cr = copy(ctx, dev, payload, &buf);
    bool bad = false;
    // The size can be checked only after the callback has written, so the callback itself has to
    // stay within the buffer.
    if (cr != 0 || buf.bytesused > payload_room(dev, &buf, false)) {
        LOGE("extern_cp error\n");
        bad = true;
    } else if (dev->memory_type == V4L2_MEMORY_USERPTR &&
               uvc_ioctl_set_reqbufs_buf_used(dev, buf.index, buf.bytesused) < 0) {
        LOGE("set_reqbufs_buf_used error, ret=%d\n", -1);
        bad = true;
    }
    // A failed copy still returns its buffer, empty. The non-locking qbuf is used on both paths,
    // with the unlock done here.
    if (bad) {
        buf.bytesused = 0;
        qbuf(dev, chn, &buf, false, __func__);
        pthread_mutex_unlock(&dev->mutex);
        return -1;
    }
    r = qbuf(dev, chn, &buf, false, __func__);
    pthread_mutex_unlock(&dev->mutex);
    return r ? r : cr;
}

// Copies an H.264 frame and puts an 8-byte prefix unit before each NAL unit. Only frames starting
// with type 1 or 7 are taken; others give -1. Returns the new length: units of 10 and 20 bytes
// make 46. in and out must not overlap.
int uvc_h264_insert_prefix_nal(const uint8_t *in, uint32_t length, uint8_t *out, uint32_t cap)
{
    if (!in || !out || length < 5)
        return -1;
    const uint8_t type = in[4] & 0x1F;
    if (type != 1 && type != 7)
        return -1;
    // Chosen once from the first unit and used in the prefixes of the whole frame.
    const uint8_t hdr1 = type == 7 ? 0xC0 : 0x80;
    uint32_t o = 0;
    for (uint32_t i = 0; i < length;) {
        // Each NAL unit starts at a 4-byte start code.
        uint32_t next = i + 4;
        // The search starts behind the unit's own start code and ends at the next one. If fewer
        // than four bytes are left to compare, the unit reaches to the end of the input.
        while (next + 3 < length &&
               !(in[next] == 0 && in[next + 1] == 0 && in[next + 2] == 0 && in[next + 3] == 1))
            next++;
        if (next + 3 >= length)
            next = length;
        const uint32_t unit = next - i;
        // Checked before each write, so cap is never exceeded; on -1 the units written before
        // remain in out and are not a usable frame.
        if (o + 8 + unit > cap)
            return -1;
        const uint8_t prefix[8] = {0, 0, 0, 1, 0x6E, hdr1, 0x80, 0x0F};
        memcpy(out + o, prefix, 8);
        memcpy(out + o + 8, in + i, unit);
        o += 8 + unit;
        i = next;
    }
    return (int)o;
}
