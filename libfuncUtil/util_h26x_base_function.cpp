/*
 * Reads bit fields, splits H.264 and H.265 buffers into NAL units and dumps streams to disk. The
 * three list forms share h26x_scan, which calls a visitor at each start code; a unit's size
 * becomes known only when the next start code, or the end of the buffer, is reached.
 * h26x_scan_failed then decides whether the walk counts as a success. The dump functions keep
 * their handle and progress in the caller's record, and the flag variant delegates its writing to
 * the stdio one.
 */
#include "util_h26x_base_function.h"

#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Messages of this module go to standard error without a trailing line feed.

static int32_t Func_h26x_base_readBitsToU32(const uint8_t *data, int32_t byteIdx, int8_t bitPos, int32_t endIdx,
                                            uint8_t count, uint32_t *out)
{
    // Bit 7 is a byte's most significant bit, and endIdx is exclusive. On a rejected request *out
    // keeps its old value.
    if (bitPos < 0 || bitPos > 7 || count > 32 || !data || !out || byteIdx < 0)
        return -1;
    // Bits above bitPos in the first byte are already consumed. With byteIdx 2, endIdx 4 and
    // bitPos 5, 16 - 2 = 14 bits remain.
    int64_t remain = (int64_t)(endIdx - byteIdx) * 8 - (7 - bitPos);
    if (remain < count) {
        DBG_ERR("error: readBits outrange data array");
        return -1;
    }
    uint32_t v = 0;
    int32_t i = byteIdx;
    int b = bitPos;
    for (int n = 0; n < count; ++n) {
        if (i >= endIdx) {
            DBG_ERR("error: outrange data array, curI=%d, endI=%d", i, endIdx);
            break;
        }
        // The first bit read ends up highest: byte 0xB4 from bitPos 5 with count 3 gives 1, 1, 0,
        // so v is 6.
        v = (v << 1) | ((data[i] >> b) & 1u);
        if (b == 0) {
            b = 7;
            i++;
        } else {
            b--;
        }
    }
    *out = v;
    return 0;
}

static bool h264_is_slice(uint32_t header)
{
    // The type is the low five bits: 0x65 gives 5, an IDR slice, while 0x67 gives 7, a parameter
    // set.
    uint32_t t = header & 0x1F;
    return t == 1 || t == 5; // non-IDR or IDR slice
}

static bool h265_is_slice(uint32_t header)
{
    // H.265 keeps the type in bits 1 to 6 of the first header byte: 0x26 gives 19.
    uint32_t t = (header >> 1) & 0x3F;
    return t == 1 || t == 19; // TRAIL_R or IDR_W_RADL, what the encoder produces
}

// The V2 and V3 forms receive no codec, so a header passing either test ends their walk.
static bool any_is_slice(uint32_t header)
{
    return h264_is_slice(header) || h265_is_slice(header);
}

// Stands in for an unknown codec: without `all` the walk then reaches the end of the buffer and is
// reported as failed; with `all` the units are still listed.
static bool never_slice(uint32_t)
{
    return false;
}

// Walks the 4-byte start codes (00 00 00 01) of buf from `from` on and hands each unit's
// offset and header to visit, which returns false to abandon the walk. Unless `all` is set
// the walk ends right after the first coded slice, so slice data is never scanned.
// Returns the position where the walk ended, or -1 when visit abandoned it.
template <class Visit>
static int64_t h26x_scan(const uint8_t *buf, int64_t size, int64_t from, int32_t all, bool (*is_slice)(uint32_t),
                         Visit visit)
{
    int64_t pos = from;
    // The bound keeps the header byte at pos + 4 inside the buffer. A start code with nothing
    // behind it is therefore not a unit, and a size of 4 or less skips the loop.
    while (pos < size - 4) {
        if (buf[pos] == 0 && buf[pos + 1] == 0 && buf[pos + 2] == 0 && buf[pos + 3] == 1) {
            uint32_t header = buf[pos + 4];
            if (!visit(pos, header))
                return -1;
            pos += 4;
            // Tested after the advance, so a walk ended by a slice returns the slice's offset plus
            // 4.
            if (!all && is_slice(header))
                break;
        } else {
            pos++;
        }
    }
    return pos;
}

// A walk fails when it found no unit, or (unless `all`) when it ran into the last bytes of
// the buffer without a slice far enough from the end.
static bool h26x_scan_failed(int64_t end, int64_t size, int32_t count, int32_t all)
{
    // With size 100, a slice at offset 91 ends the walk at 95 and passes; one at 92 ends it at 96
    // and is rejected like a walk that found no slice.
    if ((!all && end >= size - 4) || count == 0) {
        DBG_ERR("error: no IDR or P frame nalu type!!!");
        return true;
    }
    return false;
}

static int32_t Func_V1_get_h26x_frame_buf_info_function(h26x_frame_buf_info_t *phfbi, const uint8_t *buf,
                                                        int32_t size, int32_t codec, int32_t all)
{
    if (!phfbi || !buf)
        return -1;
    bool (*is_slice)(uint32_t) =
        codec == H26X_CODEC_H264 ? h264_is_slice : codec == H26X_CODEC_H265 ? h265_is_slice : never_slice;
    const int32_t max = 8;
    phfbi->count = 0;
    int64_t end = h26x_scan(buf, size, 0, all, is_slice, [&](int64_t pos, uint32_t header) {
        int32_t n = phfbi->count;
        // The last of the eight entries is reserved for the terminator, so an eighth unit abandons
        // the walk and fails the call.
        if (n == max - 1) {
            DBG_ERR("error: max is out of range!!! max=%d", max);
            return false;
        }
        // Sizes include the start code: units at offsets 0 and 30 give the first one size 30.
        if (n > 0)
            phfbi->nalu[n - 1].size = pos - phfbi->nalu[n - 1].offset;
        phfbi->nalu[n] = {pos, header, 0};
        phfbi->count = n + 1;
        return true;
    });
    if (end < 0 || h26x_scan_failed(end, size, phfbi->count, all))
        return -1;
    // The failure check has ruled out a count of 0, so this index is valid.
    h26x_nalu_info_t &last = phfbi->nalu[phfbi->count - 1];
    // When the walk stopped at a slice, everything behind it is counted as part of that slice.
    last.size = size - last.offset;
    phfbi->nalu[phfbi->count] = {size, 0, 0};
    return 0;
}

static int32_t Func_V2_exit_list_h26x_frame_buf_info_function(h26x_frame_buf_info_list_t *phfbiList)
{
    if (!phfbiList) {
        DBG_ERR("error: phfbiList is NULL!");
        return -1;
    }
    // Freeing null does nothing, so a repeated call is harmless. frame_buf and frame_size stay
    // set, which lets init call this first.
    free(phfbiList->pnalu);
    phfbiList->pnalu = nullptr;
    phfbiList->count = 0;
    return 0;
}

// Two walks: the first counts the units, the second fills exactly that many entries.
static int32_t Func_V2_init_list_h26x_frame_buf_info_function(h26x_frame_buf_info_list_t *phfbiList, int32_t all)
{
    if (!phfbiList || !phfbiList->frame_buf || phfbiList->frame_size < 1) {
        DBG_ERR("error: phfbiList or frame_buf is NULL, frame_size:%d!!!", phfbiList ? phfbiList->frame_size : 0);
        return -1;
    }
    // Drops an earlier result, so pnalu must be null or come from a previous init even on first
    // use. It also leaves an empty list if a later step fails.
    Func_V2_exit_list_h26x_frame_buf_info_function(phfbiList);
    const uint8_t *buf = phfbiList->frame_buf;
    int64_t size = phfbiList->frame_size;
    int32_t count = 0;
    int64_t end = h26x_scan(buf, size, 0, all, any_is_slice, [&](int64_t, uint32_t) { return ++count, true; });
    if (h26x_scan_failed(end, size, count, all))
        return -1;
    phfbiList->pnalu = (h26x_nalu_info_t *)calloc((size_t)count, sizeof(h26x_nalu_info_t));
    if (!phfbiList->pnalu) {
        DBG_ERR("error: malloc failed!!!!!");
        return -1;
    }
    h26x_nalu_info_t *u = phfbiList->pnalu;
    int32_t n = 0;
    // Uses the same arguments as the counting walk, so n stops at count. The buffer must not
    // change between the two walks, or the entries could overrun the allocation.
    h26x_scan(buf, size, 0, all, any_is_slice, [&](int64_t pos, uint32_t header) {
        if (n > 0)
            u[n - 1].size = pos - u[n - 1].offset;
        u[n++] = {pos, header, 0};
        return true;
    });
    u[count - 1].size = size - u[count - 1].offset;
    phfbiList->count = count;
    return 0;
}

static void h26x_free_link(h26x_frame_buf_info_link_t *phfbiLink)
{
    h26x_nalu_node_t *node = phfbiLink->head;
    while (node) {
        // The successor must be read before the node holding it is freed.
        h26x_nalu_node_t *next = node->next;
        free(node);
        node = next;
    }
    phfbiLink->head = nullptr;
    phfbiLink->count = 0;
}

static int32_t Func_V3_exit_link_h26x_frame_buf_info_function(h26x_frame_buf_info_link_t *phfbiLink)
{
    if (!phfbiLink) {
        DBG_ERR("error: phfbiLink is NULL!");
        return -1;
    }
    h26x_free_link(phfbiLink);
    return 0;
}

// Every start code fills the current node and appends a fresh one; the node after the last
// unit becomes the terminator.
static int32_t Func_V3_init_link_h26x_frame_buf_info_function(h26x_frame_buf_info_link_t *phfbiLink, int32_t all)
{
    if (!phfbiLink || !phfbiLink->frame_buf || phfbiLink->frame_size < 1) {
        DBG_ERR("error: phfbiLink or frame_buf is NULL, frame_size:%d!!!", phfbiLink ? phfbiLink->frame_size : 0);
        return -1;
    }
    // A leftover chain is freed here, so an uninitialised head would be followed as a real
    // pointer.
    if (phfbiLink->head || phfbiLink->count) {
        DBG_ERR("warning: phfbiLink head is not NULL or count is not 0!");
        h26x_free_link(phfbiLink);
    }
    phfbiLink->head = (h26x_nalu_node_t *)calloc(1, sizeof(h26x_nalu_node_t));
    if (!phfbiLink->head) {
        DBG_ERR("error: link head malloc failed!!!!!");
        return -1;
    }
    int64_t size = phfbiLink->frame_size;
    h26x_nalu_node_t *cur = phfbiLink->head;
    h26x_nalu_node_t *prev = nullptr;
    int64_t end = h26x_scan(phfbiLink->frame_buf, size, 0, all, any_is_slice, [&](int64_t pos, uint32_t header) {
        if (prev)
            prev->size = pos - prev->offset;
        cur->offset = pos;
        cur->header = header;
        // The successor is allocated before the unit is counted. If that fails, the nodes built so
        // far stay attached to head until exit or the next init frees them.
        cur->next = (h26x_nalu_node_t *)calloc(1, sizeof(h26x_nalu_node_t));
        if (!cur->next) {
            DBG_ERR("error: link next malloc failed!!!!!");
            return false;
        }
        phfbiLink->count++;
        prev = cur;
        cur = cur->next;
        return true;
    });
    if (end < 0 || h26x_scan_failed(end, size, phfbiLink->count, all))
        return -1;
    // At least one unit was counted, so prev is not null here.
    prev->size = size - prev->offset;
    // cur is the spare node appended after the last unit; calloc already left its next null.
    cur->offset = size;
    cur->size = 0;
    return 0;
}

static void Func_h26x_base_fw_save_stream_bySize(const uint8_t *data, int32_t len, h26x_stream_save_t *save)
{
    if (!save || len < 0)
        return;
    // The limit is tested before writing, so the last chunk may pass it: with limit 1000 and 900
    // written, 300 more bytes bring it to 1200, and the next call closes the file. It is not
    // reopened while written stays at or above the limit.
    if (save->written >= save->limit) {
        if (save->fp) {
            fclose(save->fp);
            save->fp = nullptr;
        }
        return;
    }
    if (!save->fp) {
        // Opened on the first chunk; this mode truncates an existing file.
        save->fp = save->path ? fopen(krv_cpath(save->path), "wb+") : nullptr;
        if (!save->fp) {
            DBG_ERR("error: fopen failed");
            return;
        }
    }
    if (data && len > 0)
        fwrite(data, 1, (size_t)len, save->fp);
    save->written += (uint64_t)len;
}

// Unlike the stdio variant this one appends to an existing file.
static void Func_h26x_base_w_save_stream_bySize(const uint8_t *data, int32_t len, h26x_stream_save_t *save)
{
    if (!save || len < 0)
        return;
    if (save->written >= save->limit) {
        // Descriptors 0 to 2 are the standard streams, so a zeroed record counts as not open and
        // they are never closed here.
        if (save->fd >= 3) {
            close(save->fd);
            save->fd = -1;
        }
        return;
    }
    if (save->fd < 3) {
        save->fd = save->path ? open(krv_cpath(save->path), O_RDWR | O_CREAT | O_APPEND, 0644) : -1;
        if (save->fd < 3) {
            DBG_ERR("error: open failed");
            return;
        }
    }
    if (data && len > 0 && write(save->fd, data, (size_t)len) < 0)
        DBG_ERR("error: write failed");
    save->written += (uint64_t)len;
}

static bool flag_exists(const char *path)
{
    // A null path counts as an absent flag.
    return path && access(krv_cpath(path), F_OK) == 0;
}

// Creating the start flag starts a capture of up to the limit; creating the stop flag ends it.
static void Func_h26x_base_flag_save_stream_bySize(const uint8_t *data, int32_t len, h26x_stream_save_t *save)
{
    if (!save)
        return;
    // Stop wins when both flags exist, and this call's data is not written.
    if (flag_exists(save->stop_flag)) {
        // Removing the flag makes one stop request act once; removing the start flag as well keeps
        // the next call from resuming the capture.
        unlink(krv_cpath(save->stop_flag));
        if (flag_exists(save->start_flag))
            unlink(krv_cpath(save->start_flag));
        if (save->fp) {
            fclose(save->fp);
            save->fp = nullptr;
        }
    } else if (flag_exists(save->start_flag)) {
        // The start flag stays in place, so each further call adds its chunk until the limit or a
        // stop.
        Func_h26x_base_fw_save_stream_bySize(data, len, save);
    }
}

// Matched by position; the three save functions share one signature, so a swap would compile
// unnoticed.
const util_h26x_base_ops_t util_h26x_base_ops = {
    Func_h26x_base_readBitsToU32,
    Func_V1_get_h26x_frame_buf_info_function,
    Func_V2_init_list_h26x_frame_buf_info_function,
    Func_V2_exit_list_h26x_frame_buf_info_function,
    Func_V3_init_link_h26x_frame_buf_info_function,
    Func_V3_exit_link_h26x_frame_buf_info_function,
    Func_h26x_base_fw_save_stream_bySize,
    Func_h26x_base_w_save_stream_bySize,
    Func_h26x_base_flag_save_stream_bySize,
};
