// The timecode SEI NAL unit of a stream and its insertion into an access unit.
#include "video/sei_h264.h"

#include "krv_log.h"
#include "util_h26x_base_function.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Builds a timecode SEI NAL unit from a stream's record and puts it into an access unit beside or
// instead of the encoder's own SEI. Both insertion paths go through replacement, which locates the
// first SEI unit, has the record serialised and escaped, and assembles the substitute bytes;
// fill_buffer then returns a copy of the whole access unit, fill_sei just the substitute and its
// place. The time fields in sei_timing must be set before the call, because nothing here reads a
// clock. Building also writes to that shared record, so two insertions on one stream must not
// overlap.
#define LOG_TAG "SOC"

namespace {

const size_t kSeiMax = sizeof(sei_timing_record_t::sei);
const uint8_t kH264Header[] = {0, 0, 0, 1, 0x06, 0x01};       // then the size byte
const uint8_t kH265Header[] = {0, 0, 0, 1, 0x4E, 0x01, 0x88}; // prefix SEI, type 136
const uint8_t kRecoveryPoint[] = {0, 0, 0, 1, 0x06, 0x06, 0x01, 0x84, 0x80};

// MSB-first bit writer into the record's 64 bytes.
struct bit_writer {
    uint8_t *d;
    size_t byte;
    int bits = 0; // written since the payload started
    // Stays set once a write has run past the end, so the caller needs to check it just once,
    // after the last field.
    bool failed = false;
    void put(uint32_t value, int count)
    {
        for (int k = count - 1; k >= 0 && !failed; k--) {
            // With byte at 7 and 27 bits written, the next bit goes to d[10] under the mask 0x10.
            size_t at = byte + (size_t)(bits / 8);
            if (at >= kSeiMax) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: outrange data array, index=%d, len=%d\n", (int)at, (int)kSeiMax);
                failed = true;
                return;
            }
            // A byte is cleared on its first bit because the record still holds the previous unit
            // and the code below only sets ones.
            if (bits % 8 == 0)
                d[at] = 0;
            if ((value >> k) & 1)
                d[at] |= (uint8_t)(0x80 >> (bits % 8));
            bits++;
        }
    }
};

// Field order and widths are the wire format, and h26x_sei_analyze_tim_buf_data counts on the same
// ones. With the timestamp the sum is 27 + 61 = 88 bits, exactly 11 bytes; without it the message
// ends after 27 bits.
void write_h264(bit_writer &w, const h264_sei_timing_t &t)
{
    w.put(t.cpb_removal_delay, 16);
    w.put(t.dpb_output_delay, 6);
    w.put(t.pic_struct, 4);
    w.put(t.clock_timestamp_flag, 1);
    if (!t.clock_timestamp_flag)
        return;
    w.put(t.ct_type, 2);
    w.put(t.nuit_field_based_flag, 1);
    w.put(t.counting_type, 5);
    w.put(t.full_timestamp_flag, 1);
    w.put(t.discontinuity_flag, 1);
    w.put(t.cnt_dropped_flag, 1);
    w.put(t.n_frames, 8);
    w.put(t.seconds, 6);
    w.put(t.minutes, 6);
    w.put(t.hours, 5);
    w.put(t.time_offset, 25);
}

void write_h265(bit_writer &w, const h265_sei_timing_t &t)
{
    w.put(t.num_clock_ts, 2);
    w.put(t.clock_timestamp_flag, 1);
    if (!t.clock_timestamp_flag)
        return;
    w.put(t.units_field_based_flag, 1);
    w.put(t.counting_type, 5);
    w.put(t.full_timestamp_flag, 1);
    w.put(t.discontinuity_flag, 1);
    w.put(t.cnt_dropped_flag, 1);
    w.put(t.n_frames, 9);
    w.put(t.seconds, 6);
    w.put(t.minutes, 6);
    w.put(t.hours, 5);
    // The offset is written when counting_type is not 0. Its 21 bits bring the message to 43 + 21
    // = 64 bits; without it the 43 bits take up 6 bytes.
    int length = t.counting_type ? 21 : 0;
    w.put((uint32_t)length, 5);
    w.put(t.time_offset_value, length);
}

// The two delays of the encoder's picture-timing SEI (payload type 1) in the unit at
// data[from..to), when it has one.
void encoder_delays(const uint8_t *data, int from, int to, h264_sei_timing_t &t)
{
    // Skips the 4-byte start code and the one-byte H.264 NAL header.
    int p = from + 5;
    while (p + 1 < to) {
        uint32_t type = 0, size = 0;
        // Type and size are each a run of 0xFF bytes worth 255 plus one final byte, so FF 05 means
        // 260.
        while (p < to && data[p] == 0xFF)
            type += 255, p++;
        if (p >= to)
            return;
        type += data[p++];
        while (p < to && data[p] == 0xFF)
            size += 255, p++;
        if (p >= to)
            return;
        size += data[p++];
        if (type == 1) {
            uint32_t cpb, dpb;
            // Bit 7 is the top bit of a byte. Both delays are stored together or not at all;
            // otherwise the record keeps its earlier ones.
            if (readBitsToU32(data, p, 7, to, 16, &cpb) == 0 && readBitsToU32(data, p + 2, 7, to, 6, &dpb) == 0) {
                t.cpb_removal_delay = cpb;
                t.dpb_output_delay = dpb;
            }
            return;
        }
        p += (int)size;
    }
}

// The first unit of a type and where the next unit starts; false without both.
bool find_unit(const uint8_t *data, int len, bool h265, int type, int &at, int &next)
{
    at = -1;
    // The bound keeps the byte after a start code readable, which replacement also needs for
    // data[next + 4].
    for (int i = 0; i + 4 < len; i++) {
        if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1))
            continue;
        // The end is taken from the following start code, so an SEI unit that is last in the
        // buffer counts as not found.
        if (at >= 0) {
            next = i;
            return true;
        }
        int t = h265 ? (data[i + 4] >> 1) & 0x3F : data[i + 4] & 0x1F;
        if (t == type)
            at = i;
        i += 3;
    }
    return false;
}

uint8_t *copy_out(const std::vector<uint8_t> &v)
{
    // Allocated with malloc because h26x_sei_free_buffer uses free. Asking for at least one byte
    // makes a null result mean failure.
    uint8_t *p = static_cast<uint8_t *>(malloc(v.empty() ? 1 : v.size()));
    if (!p)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: malloc handle fail!\n");
    else if (!v.empty())
        memcpy(p, v.data(), v.size());
    return p;
}

// The bytes that take the place of the access unit's first SEI unit, or an empty vector
// (return value 0: no SEI; -1: failure).
int replacement(int stream, const uint8_t *data, int len, bool h265, std::vector<uint8_t> &out, int &at, int &next)
{
    if (!find_unit(data, len, h265, h265 ? 39 : 6, at, next)) {
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning: NO SEI!!!!\n");
        return 0;
    }
    sei_timing_record_t &rec = sei_timing[stream];
    int n = h26x_sei_get_tim_buf_data(data, at, next, &rec);
    if (n <= 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error, sei_01buf_size(data_len):%d\n", n);
        return -1;
    }
    if (h265) { // the time-code message goes into the encoder's SEI unit before its last byte
        // rec.sei + 6 skips the start code and the two header bytes, and n - 1 leaves off the
        // closing 0x80, since the encoder's own last byte is put back to end the joined unit. For
        // n = 17 that inserts 10 bytes: type, size and 8 of payload.
        out.assign(data + at, data + next - 1);
        out.insert(out.end(), rec.sei + 6, rec.sei + n - 1);
        out.push_back(data[next - 1]);
    } else if ((data[next + 4] & 0x1F) == 5) {
        // Before an IDR slice the encoder's SEI is kept, and the timecode and recovery point
        // follow as units with their own start codes.
        out.assign(data + at, data + next);
        out.insert(out.end(), rec.sei, rec.sei + n);
        out.insert(out.end(), kRecoveryPoint, kRecoveryPoint + sizeof kRecoveryPoint);
    } else {
        // Here the encoder's SEI is dropped whole; any picture-timing delays it had were already
        // copied into the record and live on in the new unit.
        out.assign(rec.sei, rec.sei + n);
    }
    return 1;
}

int fill_sei(int stream, const uint8_t *data, int len, uint8_t **out, int *sei_offset, int *replaced_len, bool h265)
{
    if (stream < 0 || stream >= SEI_TIMING_STREAMS || !data || !out)
        return -1;
    std::vector<uint8_t> r;
    int at = 0, next = 0;
    int ret = replacement(stream, data, len, h265, r, at, next);
    if (ret <= 0)
        return ret;
    // When the result is 0, *out has not been touched, so callers must check the return value
    // before using or freeing it.
    if (!(*out = copy_out(r)))
        return -1;
    if (sei_offset)
        *sei_offset = at;
    if (replaced_len)
        *replaced_len = next - at;
    return (int)r.size();
}

int fill_buffer(int stream, const uint8_t *data, int len, uint8_t **out, bool h265)
{
    if (stream < 0 || stream >= SEI_TIMING_STREAMS || !data || !out)
        return -1;
    std::vector<uint8_t> r;
    int at = 0, next = 0;
    int ret = replacement(stream, data, len, h265, r, at, next);
    if (ret <= 0)
        return ret;
    // The new length is len - (next - at) + r.size(): putting 19 bytes in place of 20 turns 1000
    // into 999.
    std::vector<uint8_t> whole(data, data + at);
    whole.insert(whole.end(), r.begin(), r.end());
    whole.insert(whole.end(), data + next, data + len);
    if (!(*out = copy_out(whole)))
        return -1;
    return (int)whole.size();
}

} // namespace

int readBitsToU32(const uint8_t *data, int byte, int bit, int end, int count, uint32_t *out)
{
    // Checked before the cast to uint8_t, which would turn a count of 256 into 0.
    if (count < 0 || count > 32)
        return -1;
    return util_h26x_base_ops.Func_h26x_base_readBitsToU32(data, byte, (int8_t)bit, end, (uint8_t)count, out);
}

int h26x_sei_getDataFromSeiTiming(sei_timing_record_t *rec)
{
    bool h265 = rec->codec == 3;
    const uint8_t *header = h265 ? kH265Header : kH264Header;
    size_t hlen = h265 ? sizeof kH265Header : sizeof kH264Header;
    memcpy(rec->sei, header, hlen);
    size_t size_at = hlen;
    // The payload starts one byte after the size byte, which is filled in once the bits have been
    // counted.
    bit_writer w{rec->sei, size_at + 1};
    if (h265)
        write_h265(w, rec->h265);
    else
        write_h264(w, rec->h264);
    if (w.failed)
        return -1;
    int size = (w.bits + 7) / 8;
    rec->sei[size_at] = (uint8_t)size;
    if (w.bits % 8 && h265)
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning, not alin of 8, pstSei->data[7]=%d\n", size);
    else if (w.bits % 8)
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "warning, not alin of 8, pstSei->data[6]=%d\n", size);
    if (size * 8 < w.bits) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error, bits=%d\n", w.bits);
        return -1;
    }
    // For H.264 with a timestamp this is 6 + 1 + 11 = 18, which makes a unit of 19 bytes.
    size_t stop = size_at + 1 + (size_t)size;
    if (stop >= kSeiMax) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: outrange data array, index=%d, len=%d\n", (int)stop, (int)kSeiMax);
        return -1;
    }
    rec->sei[stop] = 0x80; // RBSP stop bit
    rec->sei_len = (int)stop + 1;
    return rec->sei_len;
}

int h26x_sei_get_tim_buf_data(const uint8_t *data, int sei_offset, int next_offset, sei_timing_record_t *rec)
{
    if (!rec)
        return -1;
    // Must come before the serialising below, which writes these delays out.
    if (rec->codec != 3 && data && sei_offset >= 0 && next_offset > sei_offset)
        encoder_delays(data, sei_offset, next_offset, rec->h264);
    int raw = h26x_sei_getDataFromSeiTiming(rec);
    if (raw < 0)
        return -1;
    uint8_t out[2 * kSeiMax];
    int n = 4, zeros = 0;
    memcpy(out, rec->sei, 4);
    // Starts behind the start code, whose zeros must stay as they are. From there 00 00 01 becomes
    // 00 00 03 01, so no start code can appear inside the unit. The size byte keeps counting the
    // payload without the added bytes.
    for (int i = 4; i < raw; i++) {
        uint8_t b = rec->sei[i];
        if (zeros >= 2 && b <= 3) {
            out[n++] = 3; // emulation prevention
            zeros = 0;
        }
        out[n++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    if (n > (int)kSeiMax) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: outrange data array, index=%d, len=%d\n", n, (int)kSeiMax);
        return -1;
    }
    memcpy(rec->sei, out, (size_t)n);
    rec->sei_len = n;
    if (n - raw > 1)
        h26x_sei_analyze_tim_buf_data(rec, rec->codec == 3 ? 8 : 7);
    return n;
}

void h26x_sei_analyze_tim_buf_data(const sei_timing_record_t *rec, int pos)
{
    const uint8_t *d = rec->sei;
    int end = rec->sei_len;
    bool h265 = rec->codec == 3;
    // Bits ahead of the clock timestamp flag: 16 + 6 + 4 in H.264, the 2 of num_clock_ts in H.265.
    int skip = h265 ? 2 : 26;
    uint32_t flag = 0, ff = 0, ss = 0, mm = 0, hh = 0;
    int bit = skip;
    auto get = [&](int count, uint32_t *v) {
        // The reader numbers a byte's top bit 7, hence the reversal: bit 26 is byte pos + 3, bit
        // 5.
        int r = readBitsToU32(d, pos + bit / 8, 7 - bit % 8, end, count, v);
        bit += count;
        return r;
    };
    if (get(1, &flag) < 0 || !flag)
        return;
    // Passes the fields between the flag and n_frames, 2+1+5+1+1+1 bits in H.264 and 1+5+1+1+1 in
    // H.265.
    bit += h265 ? 9 : 11;
    if (get(h265 ? 9 : 8, &ff) < 0 || get(6, &ss) < 0 || get(6, &mm) < 0 || get(5, &hh) < 0)
        return;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "hh=%d, mm=%d, ss=%d, ff=%d\n", hh, mm, ss, ff);
}

int h264_sei_video_fill_buffer(int stream, const uint8_t *data, int len, uint8_t **out)
{
    return fill_buffer(stream, data, len, out, false);
}

int h265_sei_video_fill_buffer(int stream, const uint8_t *data, int len, uint8_t **out)
{
    return fill_buffer(stream, data, len, out, true);
}

int h26x_sei_video_fill_buffer(int stream, const uint8_t *data, int len, uint8_t **out)
{
    if (stream < 0 || stream >= SEI_TIMING_STREAMS)
        return -1;
    // A codec other than 1 or 3 gives 0, the same result as an access unit without SEI.
    int codec = sei_timing[stream].codec;
    return codec == 1 ? fill_buffer(stream, data, len, out, false)
                      : codec == 3 ? fill_buffer(stream, data, len, out, true) : 0;
}

int h264_sei_video_fill_sei_buffer(int stream, const uint8_t *data, int len, uint8_t **out, int *sei_offset,
                                   int *replaced_len)
{
    return fill_sei(stream, data, len, out, sei_offset, replaced_len, false);
}

int h265_sei_video_fill_sei_buffer(int stream, const uint8_t *data, int len, uint8_t **out, int *sei_offset,
                                   int *replaced_len)
{
    return fill_sei(stream, data, len, out, sei_offset, replaced_len, true);
}

int h26x_sei_video_fill_sei_buffer(int stream, const uint8_t *data, int len, uint8_t **out, int *sei_offset,
                                   int *replaced_len)
{
    if (stream < 0 || stream >= SEI_TIMING_STREAMS)
        return -1;
    int codec = sei_timing[stream].codec;
    return codec == 1 ? fill_sei(stream, data, len, out, sei_offset, replaced_len, false)
                      : codec == 3 ? fill_sei(stream, data, len, out, sei_offset, replaced_len, true) : 0;
}

int h26x_sei_free_buffer(uint8_t *buffer)
{
    free(buffer);
    return 0;
}
