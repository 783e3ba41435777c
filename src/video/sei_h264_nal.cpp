// NAL scanning of one access unit and the stream dumps.
#include "video/sei_h264.h"

#include "krv_log.h"
#include "krv_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

// Splits an access unit into a table of NAL units and, separately, writes raw stream data to dump
// files. scan finds the start codes and stops at the first slice; h26x_split_nalu works on a scan
// result of its own and, depending on the mode, copies it, collapses it to one entry or runs it
// through filter. A filled list is closed by an entry whose offset is the buffer length. The dump
// functions keep files and counters in static state, stop once their end condition is met and
// start again after sei_dumps_reset.
#define LOG_TAG "SOC"

namespace {

const int kMaxUnits = NALU_LIST_MAX - 1; // the last entry is the terminator

// Reads four bytes, so the caller must keep i + 4 within the length.
bool start_code_at(const uint8_t *d, int i)
{
    return d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1;
}

int h264_type(int header)
{
    return header & 0x1F;
}

// The type sits above the lowest bit of the header byte: 0x4E >> 1 is 39, a prefix SEI.
int h265_type(int header)
{
    return (header >> 1) & 0x3F;
}

// Lists the units up to and including the first slice; the slice runs to the end.
int scan(const uint8_t *data, int len, nalu_list_t *list, bool h265)
{
    // This clears ctrl.mode as well, so a caller must read the mode before passing its list in.
    memset(list, 0, sizeof *list);
    int count = 0;
    for (int i = 0; data && i + 4 <= len; i++) {
        if (!start_code_at(data, i))
            continue;
        // With nine units stored, the tenth entry is needed for the terminator, so one more unit
        // fails the whole scan.
        if (count == kMaxUnits) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: max is out of range!!! max=%d\n", NALU_LIST_MAX);
            memset(list, 0, sizeof *list);
            return -1;
        }
        // A size is known once the next start code turns up: offsets 0 and 30 give the first unit
        // 30 bytes.
        if (count > 0)
            list->nalu[count - 1].size = i - list->nalu[count - 1].offset;
        // A start code that ends the buffer has no header byte and is listed as type 0.
        int header = i + 4 < len ? data[i + 4] : 0;
        list->nalu[count] = nalu_entry_t{i, header, 0};
        count++;
        int t = h265 ? h265_type(header) : h264_type(header);
        bool slice = h265 ? t == 1 || t == 19 : t == 1 || t == 5;
        if (slice) {
            // Scanning ends here, so further slices of the picture are covered by this entry's
            // size.
            list->nalu[count - 1].size = len - i;
            list->nalu[count] = nalu_entry_t{len, 0, 0};
            list->ctrl.count = count;
            return 0;
        }
        i += 3;
    }
    if (h265)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: no IDR or P frame nalu type!!!\n");
    memset(list, 0, sizeof *list);
    return -1;
}

// Keeps the units `keep` accepts; a dropped unit whose type `merge` accepts is merged into
// the next kept unit (its offset moves back, its size grows).
template <typename Keep, typename Merge>
void filter(const nalu_list_t &in, int len, nalu_list_t *out, Keep keep, Merge merge)
{
    int n = 0, merged_from = -1, merged_size = 0;
    for (int k = 0; k < in.ctrl.count; k++) {
        const nalu_entry_t &u = in.nalu[k];
        if (!keep(u.header)) {
            if (merge(u.header)) {
                if (merged_from < 0)
                    merged_from = u.offset;
                merged_size += u.size;
            }
            continue;
        }
        out->nalu[n] = u;
        if (merged_from >= 0) {
            // An SEI at 30 with 20 bytes and a slice at 50 with 100 become offset 30, size 120.
            // The header stays the slice's although the bytes now begin with the SEI. The sum
            // equals the span as long as the merged units lie directly before the kept one.
            out->nalu[n].offset = merged_from;
            out->nalu[n].size += merged_size;
            merged_from = -1, merged_size = 0;
        }
        n++;
    }
    out->nalu[n] = nalu_entry_t{len, 0, 0};
    out->ctrl.count = n;
}

// Dump slots: 20 MiB each.
struct dump_slot {
    const char *path;
    FILE *file;
    long limit;
    long written;
};

const long kDumpLimit = 20971520;

// The slot argument indexes this table, so reordering entries changes which file a caller writes.
dump_slot g_slots[FW_DUMP_SLOTS] = {
    {"/dev/fw_rtpudp.h264", nullptr, kDumpLimit, 0},     {"/dev/fw_sdktcp.h264", nullptr, kDumpLimit, 0},
    {"/dev/fw_rtptcp.h264", nullptr, kDumpLimit, 0},     {"/dev/fw_rtmpclient.h264", nullptr, kDumpLimit, 0},
    {"/dev/fw_rtptsudp.h264", nullptr, kDumpLimit, 0},   {"/dev/fw_srttsudp.h264", nullptr, kDumpLimit, 0},
    {"/dev/fw_websocket.h264", nullptr, kDumpLimit, 0},  {"/dev/fw_ndiclient.h264", nullptr, kDumpLimit, 0},
    {"/dev/fw_rtpudp.h265", nullptr, kDumpLimit, 0},     {"/dev/fw_rtptcp.h265", nullptr, kDumpLimit, 0},
    {"/dev/fw_srttsudp.h265", nullptr, kDumpLimit, 0},   {"/dev/fw_sample0.h26x", nullptr, kDumpLimit, 0},
    {"/dev/fw_sample1.h26x", nullptr, kDumpLimit, 0},
};

FILE *g_main_dump = nullptr;
int g_main_dump_calls = 0;
bool g_main_dump_done = false;
FILE *g_w_dump = nullptr;
long g_w_written = 0;
bool g_w_done = false;

} // namespace

int get_h264_frame_buf_info_quick_function(const uint8_t *data, int len, nalu_list_t *list)
{
    return scan(data, len, list, false);
}

int get_h265_frame_buf_info_quick_function(const uint8_t *data, int len, nalu_list_t *list)
{
    return scan(data, len, list, true);
}

int h26x_split_nalu(const uint8_t *data, int len, nalu_list_t *list)
{
    int mode = list->ctrl.mode;
    bool h264 = mode >= 0 && mode <= 3, h265 = mode >= 16 && mode <= 19;
    if (!h264 && !h265)
        return 0;
    nalu_list_t scanned;
    if (scan(data, len, &scanned, h265) < 0) {
        // A failed scan also returns 0; the caller recognises it by the zero count.
        list->ctrl.count = 0;
        return 0;
    }
    // A successful scan ends with a slice, so this entry exists. The filters below never drop a
    // slice type, so their count is at least 1.
    int last = scanned.nalu[scanned.ctrl.count - 1].header;
    auto none = [](int) { return false; };
    auto sei = [](int h) { return h264_type(h) == 6; };
    auto aud = [](int h) { return h265_type(h) == 35; };
    auto prefix_sei = [](int h) { return h265_type(h) == 39; };
    switch (mode) {
    case 0:
    case 16:
        *list = scanned; // the scan's control entry comes along: the mode reads 0 afterwards
        break;
    case 1:
        if (h264_type(last) == 5) {
            *list = scanned;
        } else {
            // Without an IDR slice the whole buffer becomes one entry under the slice's header,
            // even if other units come before it.
            list->nalu[0] = nalu_entry_t{0, last, len};
            list->nalu[1] = nalu_entry_t{len, 0, 0};
            list->ctrl.count = 1;
        }
        break;
    case 2:
        filter(scanned, len, list, [&](int h) { return !sei(h); }, none);
        break;
    case 3:
        filter(scanned, len, list, [&](int h) { return !sei(h); }, sei);
        break;
    case 17:
        filter(scanned, len, list, [&](int h) { return !aud(h); }, none);
        break;
    case 18:
        filter(scanned, len, list, [&](int h) { return !aud(h) && !prefix_sei(h); }, none);
        break;
    case 19:
        filter(scanned, len, list, [&](int h) { return !aud(h) && !prefix_sei(h); }, prefix_sei);
        break;
    default:
        break;
    }
    return 0;
}

void save_fw_h264_stream_bySize_func(const uint8_t *data, int len, int slot)
{
    if (slot < 0 || slot >= FW_DUMP_SLOTS) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: index:%d not exist!!!\n", slot);
        return;
    }
    dump_slot &s = g_slots[slot];
    // Tested before the write, so the last chunk may carry the file past the limit. The count
    // survives the close, which keeps the slot from being reopened.
    if (s.written >= s.limit) {
        if (s.file) {
            fclose(s.file);
            s.file = nullptr;
        }
        return;
    }
    if (!s.file) {
        // The mode empties a file left by an earlier run. After a failed open the next call tries
        // again.
        s.file = fopen(krv_cpath(s.path), "wb+");
        if (!s.file) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: fopen failed\n");
            return;
        }
    }
    s.written += (long)fwrite(data, 1, (size_t)len, s.file);
    fflush(s.file);
}

void save_fw_sample1_stream(const uint8_t *data, int len, int limit)
{
    if (limit > 0)
        g_slots[0].limit = limit;
    save_fw_h264_stream_bySize_func(data, len, 12);
}

void dump_main_stream_until_endflag(const uint8_t *data, int len)
{
    if (g_main_dump_done)
        return;
    if (!g_main_dump && !(g_main_dump = fopen(krv_cpath("/dev/fw_mainFlag.h264"), "wb")))
        return;
    // The call that meets either condition closes the file without writing its own data, so at
    // most 3000 chunks are stored.
    if (++g_main_dump_calls > 3000 || access(krv_cpath("/dev/endflag"), F_OK) == 0) {
        fclose(g_main_dump);
        g_main_dump = nullptr;
        g_main_dump_done = true;
        return;
    }
    fwrite(data, 1, (size_t)len, g_main_dump);
}

void save_w_h264_stream_bySize(const uint8_t *data, int len, int limit)
{
    if (g_w_done)
        return;
    // The limit is taken from the current call, and 20 MiB applies on top of it.
    if (g_w_written >= limit || g_w_written > 20971519) {
        if (g_w_dump)
            fclose(g_w_dump);
        g_w_dump = nullptr;
        g_w_done = true;
        return;
    }
    // Appends to an existing file, whose earlier bytes are not counted in g_w_written.
    if (!g_w_dump && !(g_w_dump = fopen(krv_cpath("/dev/w_manSize.h264"), "ab"))) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: open failed\n");
        return;
    }
    g_w_written += (long)fwrite(data, 1, (size_t)len, g_w_dump);
}

void sei_dumps_reset(void)
{
    // After the reset a slot's next write empties its file, while the append dump continues behind
    // its old data.
    for (dump_slot &s : g_slots) {
        if (s.file)
            fclose(s.file);
        s.file = nullptr;
        s.written = 0;
        s.limit = kDumpLimit;
    }
    if (g_main_dump)
        fclose(g_main_dump);
    if (g_w_dump)
        fclose(g_w_dump);
    g_main_dump = g_w_dump = nullptr;
    g_main_dump_calls = 0;
    g_main_dump_done = g_w_done = false;
    g_w_written = 0;
}
