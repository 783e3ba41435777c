// Elementary-stream parsing (see es_parse.h).
#include "es_parse.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// ---- file reader ----

int file_reader_init(file_reader_t *reader, FILE *file, uint64_t size, uint8_t *buffer)
{
    // The reader's fields must be zeroed or come from an earlier init, since owns_buffer and the
    // old pointer are consulted below.
    if (!reader || !file) {
        printf("NULL p_reader(%p) or NULL file_fd(%p)\n", (void *)reader, (void *)file);
        return -1;
    }
    reader->file = file;
    // A caller's buffer is used but not freed by the reader; owns_buffer records who frees it. A
    // buffer the reader allocated earlier is released before the switch.
    if (buffer) {
        if (reader->owns_buffer)
            free(reader->p_read_buffer_base);
        reader->owns_buffer = 0;
        reader->p_read_buffer_base = buffer;
        reader->buffer_size = size;
    } else {
        if (size == 0)
            size = FILE_READER_DEFAULT_SIZE;
        // An owned buffer that is large enough is kept at its full size, even if the request is
        // smaller.
        if (reader->owns_buffer && reader->p_read_buffer_base && reader->buffer_size >= size) {
            printf("[file_reader_init]: re-use read buffer %lu, addr %p, request size %lu\n",
                   (unsigned long)reader->buffer_size, (void *)reader->p_read_buffer_base, (unsigned long)size);
        } else {
            bool realloc = reader->owns_buffer && reader->p_read_buffer_base;
            if (realloc)
                free(reader->p_read_buffer_base);
            // Cleared before the allocation, so that after a failure the pointer is null,
            // ownership is off and file_reader_deinit has nothing to free.
            reader->owns_buffer = 0;
            reader->p_read_buffer_base = static_cast<uint8_t *>(malloc(size));
            if (!reader->p_read_buffer_base) {
                printf("no memory!\n");
                return -2;
            }
            reader->owns_buffer = 1;
            reader->buffer_size = size;
            if (realloc)
                printf("[file_reader_init]: re-alloc memory size %lu, addr %p\n", (unsigned long)size,
                       (void *)reader->p_read_buffer_base);
            else
                printf("[file_reader_init]: alloc memory size %lu, addr %p\n", (unsigned long)size,
                       (void *)reader->p_read_buffer_base);
        }
    }
    // The unread bytes lie from data_start to data_end, and buffer_end marks the end of the
    // storage. Code that consumes data must advance data_start and lower bytes_held by the same
    // amount, since file_reader_fill moves exactly bytes_held bytes.
    reader->buffer_end = reader->p_read_buffer_base + reader->buffer_size;
    reader->bytes_held = 0;
    reader->data_start = reader->data_end = reader->p_read_buffer_base;
    // The length is found by seeking to the end, so the file must be seekable; if ftell fails, the
    // size counts as 0.
    fseek(file, 0, SEEK_END);
    long len = ftell(file);
    fseek(file, 0, SEEK_SET);
    reader->file_size = reader->bytes_left = len > 0 ? (uint64_t)len : 0;
    return 0;
}

// Frees only a buffer the reader owns. The FILE is not closed here and remains the caller's to
// close.
void file_reader_deinit(file_reader_t *reader)
{
    if (!reader) {
        printf("NULL p_reader(%p)\n", (void *)reader);
        return;
    }
    if (reader->owns_buffer) {
        if (reader->p_read_buffer_base)
            free(reader->p_read_buffer_base);
        else
            printf("NULL p_reader->p_read_buffer_base\n");
        reader->p_read_buffer_base = nullptr;
        reader->owns_buffer = 0;
    }
}

// Drops the buffered bytes and starts again from the file's beginning, with the buffer and the
// size measured at init.
void file_reader_rewind(file_reader_t *reader)
{
    reader->bytes_left = reader->file_size;
    reader->bytes_held = 0;
    reader->data_start = reader->data_end = reader->p_read_buffer_base;
    fseek(reader->file, 0, SEEK_SET);
}

namespace {

// Appends n bytes at data_end, where the caller has made sure there is room. On a short read the
// pointers and counts stay as they were, so the partial bytes do not count as data.
void reader_read(file_reader_t *r, uint64_t n)
{
    size_t got = fread(r->data_end, 1, (size_t)n, r->file);
    if (got != n) {
        printf("fread error.\n");
        return;
    }
    r->data_end += n;
    r->bytes_held += n;
    r->bytes_left -= n;
}

} // namespace

// Returns 1 when the rest of the file fits in the buffer and 0 when more is left to read. With a
// 100-byte buffer, 30 unread bytes at its end and 50 left in the file, there is no room at first;
// moving the 30 to the front makes room for 70, so the 50 are read and the result is 1. With 90
// left, 70 are read and the result is 0.
int file_reader_fill(file_reader_t *reader)
{
    uint64_t room = (uint64_t)(reader->buffer_end - reader->data_end);
    if (reader->bytes_left <= room) {
        reader_read(reader, reader->bytes_left);
        return 1;
    }
    // The unread bytes move to the front, possibly over themselves, hence memmove. Pointers into
    // the buffer taken before this call no longer point at the same data.
    memmove(reader->p_read_buffer_base, reader->data_start, (size_t)reader->bytes_held);
    reader->data_start = reader->p_read_buffer_base;
    reader->data_end = reader->p_read_buffer_base + reader->bytes_held;
    room = (uint64_t)(reader->buffer_end - reader->data_end);
    if (reader->bytes_left <= room) {
        reader_read(reader, reader->bytes_left);
        return 1;
    }
    reader_read(reader, room);
    return 0;
}

// ---- bit reading ----

namespace {

// ue(v) codes of up to 9 bits, indexed by the next 9 bits: length (0 = longer code) and value.
struct ue_tables {
    uint8_t len[512];
    uint8_t val[512];
    ue_tables()
    {
        // Each 9-bit index is decoded by its leading bits, so all indexes that begin with the same
        // code get the same entry. For 001010000 there are 2 leading zeros, the code is 5 bits
        // long, 80 >> 4 is 5 and the value is 4.
        for (int i = 0; i < 512; i++) {
            int zeros = 0;
            while (zeros < 9 && !(i & (0x100 >> zeros)))
                zeros++;
            // A code has as many bits after its first 1 as zeros before it, so 5 or more zeros
            // need at least 11 bits and do not fit the table.
            int l = 2 * zeros + 1;
            if (l > 9) {
                len[i] = 0;
                val[i] = 0;
                continue;
            }
            int code = i >> (9 - l); // 0...01xxxx
            len[i] = (uint8_t)l;
            val[i] = (uint8_t)(code - 1);
        }
    }
};
const ue_tables kUe;

// Returns the next n bits, first bit highest, without moving the position; n may be up to 32. Bits
// past the end read as 0, so parsers can run over the end of short data without leaving the
// buffer.
uint32_t peek_bits(const bit_reader_t *br, int n)
{
    uint32_t v = 0;
    size_t pos = br->pos;
    for (int i = 0; i < n; i++, pos++) {
        size_t byte = pos >> 3;
        uint32_t bit = byte < br->size ? (br->data[byte] >> (7 - (pos & 7))) & 1 : 0;
        v = (v << 1) | bit;
    }
    return v;
}

} // namespace

void bit_reader_init(bit_reader_t *br, const uint8_t *data, size_t size)
{
    br->data = data;
    br->size = size;
    br->pos = 0;
}

// The position advances even past the end of the data, and no error is reported.
uint32_t read_bits(bit_reader_t *br, int n)
{
    uint32_t v = peek_bits(br, n);
    br->pos += (size_t)n;
    return v;
}

// Short codes come from the table in one step. Since peeking moved nothing, the slow path counts
// again from the code's first bit: 5 zeros, a 1 and 00000 give 32 - 1 + 0 = 31.
uint32_t read_ue(bit_reader_t *br)
{
    uint32_t nine = peek_bits(br, 9);
    if (kUe.len[nine]) {
        br->pos += kUe.len[nine];
        return kUe.val[nine];
    }
    // A longer code: count its leading zeros (at most 31; past the data every bit is 0).
    int zeros = 0;
    while (zeros < 32 && read_bits(br, 1) == 0)
        zeros++;
    // With 31 zeros the largest value is 0xFFFFFFFE, so 0xFFFFFFFF can stand for no valid code.
    // Running off the end of the data leads here too.
    if (zeros >= 32)
        return 0xFFFFFFFFu;
    uint64_t v = ((uint64_t)1 << zeros) - 1 + read_bits(br, zeros);
    return v > 0xFFFFFFFEu ? 0xFFFFFFFEu : (uint32_t)v;
}

// Values over 31, including the mark for a bad code, all become 32. Callers can then use one small
// range check on a field whose legal values are low.
uint32_t read_ue_short(bit_reader_t *br)
{
    uint32_t v = read_ue(br);
    return v > 31 ? 32 : v;
}

// Odd codes are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2.
int32_t read_se(bit_reader_t *br)
{
    uint32_t k = read_ue(br);
    int64_t v = (int64_t)(((uint64_t)k + 1) / 2);
    return (int32_t)((k & 1) ? v : -v);
}

void parse_scaling_list(bit_reader_t *br, uint8_t *list, int size, const uint8_t *default_list,
                        const uint8_t *fallback_list)
{
    // A clear first bit means the list is not sent and the fallback is copied; both source lists
    // must have size entries.
    if (!read_bits(br, 1)) {
        memcpy(list, fallback_list, (size_t)size);
        return;
    }
    // Entries are coded as differences from the previous one, starting from 8, modulo 256: a first
    // delta of -10 gives 254.
    int last = 8, next = 8;
    for (int j = 0; j < size; j++) {
        if (next != 0) {
            int delta = read_se(br);
            next = (int)(((int64_t)last + delta) & 0xFF);
            // A zero in first place asks for the default list. A later zero ends the coded part:
            // nothing more is read, and the last value fills the rest.
            if (j == 0 && next == 0) {
                memcpy(list, default_list, (size_t)size);
                return;
            }
        }
        list[j] = (uint8_t)(next == 0 ? last : next);
        last = list[j];
    }
}

// ---- access-unit finders ----

namespace {

// The next start code at or after p: q is its 01 byte. False when the data ends first.
bool next_start_code(const uint8_t *p, const uint8_t *end, const uint8_t **q)
{
    while (p + 2 < end) {
        if (p[0] != 0 || p[1] != 0) {
            p++;
            continue;
        }
        const uint8_t *z = p + 2;
        // Running over the whole row of zeros lets three-byte and four-byte start codes, and
        // longer zero runs, all end at the same 01 byte.
        while (z < end && *z == 0)
            z++;
        // Zeros up to the end may be a start code cut in half, so none is reported.
        if (z >= end)
            return false;
        if (*z == 1) {
            *q = z;
            return true;
        }
        p = z + 1;
    }
    return false;
}

// The length of a unit that ends at the start code whose 01 byte is q; `four` tells the size.
uint32_t length_before(const uint8_t *start, const uint8_t *q, bool *four)
{
    *four = q - start > 3 && q[-3] == 0;
    // The extra zero of a four-byte code is left to the next unit. With the 01 byte at offset 10,
    // the length is 7 for a four-byte code and 8 for a three-byte one.
    return (uint32_t)((*four ? q - 3 : q - 2) - start);
}

} // namespace

// slice points just past the NAL header byte. Types 5 to 9 mean the same as 0 to 4, so 7 comes
// back as 2; a bad type is printed and returned as 0.
int get_h264_slice_type(const uint8_t *slice, size_t size, uint32_t *first_mb_in_slice)
{
    bit_reader_t br;
    bit_reader_init(&br, slice, size);
    *first_mb_in_slice = read_ue(&br);
    uint32_t t = read_ue_short(&br);
    if (t > 9) {
        printf("BAD slice_type %d, first_mb_in_slice %d\n", (int)t, (int)*first_mb_in_slice);
        return 0;
    }
    return (int)(t > 4 ? t - 5 : t);
}

uint32_t find_h264_frame(const uint8_t *start, const uint8_t *end, uint8_t *nal_type, uint8_t *slice_type,
                         uint8_t *need_more_data)
{
    *nal_type = 0;
    *slice_type = 0;
    *need_more_data = 0;
    // Nothing to search is answered like an unfinished unit: length 0 with need_more_data set. A
    // found unit always leaves need_more_data at 0.
    if (start >= end) {
        *need_more_data = 1;
        return 0;
    }
    // Until a slice is seen, parameter sets and the like belong to the coming picture. After it,
    // the search is for the first NAL unit that starts another one; nal_type and slice_type
    // describe the first slice only.
    bool seen_slice = false;
    const uint8_t *p = start;
    const uint8_t *q = nullptr;
    while (next_start_code(p, end, &q)) {
        if (q + 1 >= end)
            break;
        uint8_t h = q[1];
        int t = h & 0x1F;
        bool four = false;
        if (h == 0) {
            p = q + 1; // one more zero of a zero run
            continue;
        }
        // An end-of-stream unit with no slice before it is returned on its own, header byte
        // included. After a slice the picture ends in front of it, and the next call, starting
        // there, returns it.
        if (t == 11) {
            if (!seen_slice) {
                uint32_t len = (uint32_t)((q + 2) - start);
                *nal_type = 11;
                printf("eos comes, pcur + 1 - pstart is %ld\n", (long)len);
                return len;
            }
            uint32_t len = length_before(start, q, &four);
            printf(four ? "before eos in bit-stream, pcur - 4 - pstart is %ld\n"
                        : "before eos in bit-stream, pcur - 3 - pstart is %ld\n",
                   (long)len);
            return len;
        }
        if (t >= 1 && t <= 5) {
            // The slice header is read only with at least 17 bytes after the 01 byte: with that
            // byte at offset 100, end must be 118 or more. Otherwise the search ends and asks for
            // more data.
            if (!(q + 17 < end)) {
                if (!seen_slice)
                    printf("[error]: must not comes here!\n");
                break;
            }
            uint32_t first_mb = 0;
            int st = get_h264_slice_type(q + 2, (size_t)(end - (q + 2)), &first_mb);
            if (!seen_slice) {
                seen_slice = true;
                *nal_type = (uint8_t)t;
                *slice_type = (uint8_t)st;
            } else if (first_mb == 0) {
                // A slice starting at macroblock 0 opens a new picture; slices with other start
                // positions belong to the present one.
                return length_before(start, q, &four);
            }
        } else if (t >= 6 && t <= 10) {
            // These types come ahead of a picture's slices, so after a slice they mark the start
            // of the next access unit.
            if (seen_slice)
                return length_before(start, q, &four);
        } else {
            printf("[error]: why comes here? nal_type %d\n", t);
        }
        p = q + 2;
    }
    *need_more_data = 1;
    return 0;
}

// Works like find_h264_frame, but without a slice type. The returned length runs from start to the
// next unit's start code, so the caller can continue at start plus that length.
uint32_t find_h265_frame(const uint8_t *start, const uint8_t *end, uint8_t *nal_type, uint8_t *need_more_data)
{
    *nal_type = 0;
    *need_more_data = 0;
    if (start >= end) {
        *need_more_data = 1;
        return 0;
    }
    bool seen_vcl = false;
    const uint8_t *p = start;
    const uint8_t *q = nullptr;
    while (next_start_code(p, end, &q)) {
        if (q + 1 >= end)
            break;
        // The type is in the six bits after the top one: 0x40 gives 32, a parameter set, and 0x26
        // gives 19, a picture slice.
        int t = (q[1] >> 1) & 0x3F;
        bool four = false;
        if (t == 37) {
            if (!seen_vcl) {
                uint32_t len = (uint32_t)((q + 2) - start);
                *nal_type = 37;
                printf("eos comes, pcur + 1 - pstart is %ld\n", (long)len);
                return len;
            }
            uint32_t len = length_before(start, q, &four);
            printf(four ? "before eos in bit-stream, pcur - 4 - pstart is %ld\n"
                        : "before eos in bit-stream, pcur - 3 - pstart is %ld\n",
                   (long)len);
            return len;
        }
        // Types from 32 up carry no picture data. Once a slice has been seen, any of them closes
        // the unit.
        if (t >= 32) {
            if (seen_vcl)
                return length_before(start, q, &four);
        } else if (!seen_vcl) {
            seen_vcl = true;
            *nal_type = (uint8_t)t;
        } else {
            if (!(q + 5 < end))
                break;
            // q[3] is the first byte after the two-byte NAL header, and its top bit says that this
            // slice is the first of its picture. Further slices of the same picture have it clear
            // and are stepped over.
            if (q[3] & 0x80)
                return length_before(start, q, &four);
        }
        p = q + 2;
    }
    *need_more_data = 1;
    return 0;
}

// ---- parameter sets ----

const uint8_t *find_h264_sps(const uint8_t *buffer, size_t length)
{
    if (!buffer)
        return nullptr;
    // Returns the first SPS found, pointing past its start code and one-byte header. That is where
    // parse_h264_sps begins reading, so the caller needs only the number of bytes left from there.
    for (size_t i = 0; i + 3 < length; i++) {
        if (buffer[i] != 0 || buffer[i + 1] != 0)
            continue;
        if (buffer[i + 2] == 1 && (buffer[i + 3] & 0x1F) == 7)
            return buffer + i + 4;
        if (i + 4 < length && buffer[i + 2] == 0 && buffer[i + 3] == 1 && (buffer[i + 4] & 0x1F) == 7)
            return buffer + i + 5;
    }
    return nullptr;
}

int find_h265_param_sets(const uint8_t *buffer, size_t length, const uint8_t **vps, uint32_t *vps_len,
                         const uint8_t **sps, uint32_t *sps_len, const uint8_t **pps, uint32_t *pps_len)
{
    if (!buffer || length == 0) {
        printf("[ERROR]: NULL pointer(%p) or zero size(%d)!\n", (const void *)buffer, (int)length);
        return -1;
    }
    const uint8_t *v = nullptr, *s = nullptr, *p = nullptr, *stop = nullptr;
    // The search goes on until some other unit follows after all three sets were found; if a set
    // is repeated before that, the later one counts. The pointers include the start codes: sets at
    // 0, 28 and 70 with the next unit at 80 give lengths 28, 42 and 10.
    size_t i = 0;
    while (i + 3 < length) {
        size_t sc = 0;
        if (buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1)
            sc = 3;
        else if (i + 4 < length && buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 0 && buffer[i + 3] == 1)
            sc = 4;
        if (!sc) {
            i++;
            continue;
        }
        int t = (buffer[i + sc] >> 1) & 0x3F;
        if (t == 32)
            v = buffer + i;
        else if (t == 33)
            s = buffer + i;
        else if (t == 34)
            p = buffer + i;
        else if (v && s && p) {
            stop = buffer + i;
            break;
        }
        // Only the start code is skipped, and the search continues from the header byte.
        i += sc;
    }
    // With nothing after the last set, the PPS runs to the end of the buffer.
    if (!stop && v && s && p)
        stop = buffer + length;
    // The three are taken to follow each other; any other order is refused, not measured.
    if (!v || !s || !p || !(v < s && s < p && p < stop))
        return -2;
    *vps = v;
    *sps = s;
    *pps = p;
    *vps_len = (uint32_t)(s - v);
    *sps_len = (uint32_t)(p - s);
    *pps_len = (uint32_t)(stop - p);
    return 0;
}

namespace {

// The default lists are kept in the order the stream sends entries, because parse_scaling_list
// copies them over a list it would otherwise fill in that order.
const uint8_t kDefault4x4Intra[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
const uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
const uint8_t kDefault8x8Intra[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                                      23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                                      27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                                      31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const uint8_t kDefault8x8Inter[64] = {9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21,
                                      21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 24, 24, 24, 24,
                                      24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27,
                                      27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// Steps over the scaling matrix of an SPS (the lists are not kept).
void skip_scaling_matrix(bit_reader_t *br, uint32_t chroma_format_idc)
{
    // The matrix has no length field, and how many deltas a list holds depends on its values, so
    // the lists must be decoded to find where the next SPS field starts. They are stored because a
    // list not sent repeats an earlier one.
    uint8_t l4[6][16];
    uint8_t l8[6][64];
    for (int i = 0; i < 6; i++) {
        const uint8_t *def = i < 3 ? kDefault4x4Intra : kDefault4x4Inter;
        // Lists 0 and 3 start the intra and inter groups and fall back to the defaults; the others
        // fall back to the list before them.
        const uint8_t *fallback = (i == 0 || i == 3) ? def : l4[i - 1];
        parse_scaling_list(br, l4[i], 16, def, fallback);
    }
    int n8 = chroma_format_idc == 3 ? 6 : 2;
    for (int i = 0; i < n8; i++) {
        const uint8_t *def = (i % 2 == 0) ? kDefault8x8Intra : kDefault8x8Inter;
        // Intra and inter alternate here, so the earlier list of the same kind is two back.
        const uint8_t *fallback = i < 2 ? def : l8[i - 2];
        parse_scaling_list(br, l8[i], 64, def, fallback);
    }
}

// Profiles whose SPS carries the chroma format, bit depths and scaling matrix. A wrong answer
// would shift every field read after them.
bool high_profile(uint32_t p)
{
    return p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 || p == 118 || p == 128 ||
           p == 144;
}

} // namespace

namespace {

// The SPS fields zindrel looks at: coded size, chroma format and luma bit depth.
struct sps_info_t {
    // The coded size, before any cropping: an H.264 clip shown with 1080 lines can have 1088 here.
    uint32_t width, height;
    uint32_t chroma_format_idc;
    uint32_t bit_depth;
};

// Expects sps at profile_idc. Fields have no fixed positions, so even unused ones must be read, in
// order, to reach the picture size. Each failed check returns its own negative number.
int parse_h264_sps(const uint8_t *sps, size_t length, sps_info_t *info)
{
    info->chroma_format_idc = 1; // what profiles without the field carry
    info->bit_depth = 8;
    bit_reader_t br;
    bit_reader_init(&br, sps, length);
    uint32_t profile_idc = read_bits(&br, 8);
    read_bits(&br, 8); // constraint flags
    read_bits(&br, 8); // level_idc
    uint32_t sps_id = read_ue_short(&br);
    if (sps_id > 31) {
        printf("sps_id (%d) out of range\n", (int)sps_id);
        return -1;
    }
    if (high_profile(profile_idc)) {
        uint32_t chroma_format_idc = read_ue_short(&br);
        if (chroma_format_idc > 3) {
            printf("chroma_idc %d is illegal\n", (int)chroma_format_idc);
            return -2;
        }
        // The plane flag is present only for format 3, and the short circuit keeps it from being
        // read for the others.
        if (chroma_format_idc == 3 && read_bits(&br, 1)) {
            printf("separate color planes are not supported\n");
            return -3;
        }
        uint32_t luma = read_ue(&br), chroma = read_ue(&br);
        // Added in 64 bits, because the bad-code value 0xFFFFFFFF plus 8 would wrap to 7 in 32
        // bits and pass the check.
        uint64_t luma_depth = (uint64_t)luma + 8, chroma_depth = (uint64_t)chroma + 8;
        if (luma_depth != chroma_depth || luma_depth > 14) {
            printf("illegal bit depth value (%d, %d)\n", (int)luma_depth, (int)chroma_depth);
            return -4;
        }
        info->chroma_format_idc = chroma_format_idc;
        info->bit_depth = (uint32_t)luma_depth;
        read_bits(&br, 1); // qpprime_y_zero_transform_bypass_flag
        if (read_bits(&br, 1))
            skip_scaling_matrix(&br, chroma_format_idc);
    }
    uint32_t log2_max_frame_num_minus4 = read_ue(&br);
    if (log2_max_frame_num_minus4 > 12) {
        printf("log2_max_frame_num_minus4 out of range (0-12): %d\n", (int)log2_max_frame_num_minus4);
        return -5;
    }
    uint32_t poc_type = read_ue_short(&br);
    // Each type carries different fields: 0 has one, 1 has a flag, two offsets and a counted list,
    // and 2 has none. Reading the wrong set would misplace the size.
    if (poc_type == 0) {
        uint32_t v = read_ue(&br);
        if (v > 12) {
            printf("log2_max_poc_lsb (%d) is out of range\n", (int)v);
            return -6;
        }
    } else if (poc_type == 1) {
        read_bits(&br, 1);
        read_se(&br);
        read_se(&br);
        uint32_t cycle = read_ue(&br);
        // The limit also bounds the loop below, so a damaged count cannot keep it running for
        // billions of rounds.
        if (cycle > 255) {
            printf("poc_cycle_length overflow %u\n", cycle);
            return -7;
        }
        for (uint32_t i = 0; i < cycle; i++)
            read_se(&br);
    } else if (poc_type != 2) {
        printf("illegal POC type %d\n", (int)poc_type);
        return -8;
    }
    uint32_t refs = read_ue_short(&br);
    if (refs > 16) {
        printf("too many reference frames, %d\n", (int)refs);
        return -9;
    }
    read_bits(&br, 1); // gaps_in_frame_num_value_allowed_flag
    // Both sizes are coded as a number of 16-sample units less one: 119 gives 1920 and 67 gives
    // 1088.
    uint64_t w = ((uint64_t)read_ue(&br) + 1) * 16;
    uint64_t h = ((uint64_t)read_ue(&br) + 1) * 16;
    info->width = (uint32_t)w;
    info->height = (uint32_t)h;
    return 0;
}

// Reading starts right after the two-byte NAL header. The pointer find_h265_param_sets returns is
// still at the start code, so a caller has to step over both first.
int parse_h265_sps(const uint8_t *sps, size_t length, sps_info_t *info)
{
    if (!sps || length == 0) {
        printf("NULL params in get_h265_reso_from_sps()\n");
        return -1;
    }
    // A working copy without the emulation-prevention bytes.
    uint8_t *rbsp = static_cast<uint8_t *>(malloc(length));
    if (!rbsp)
        return -1;
    size_t n = 0;
    int zeros = 0;
    // A 3 after two zeros was inserted by the encoder and is dropped: 00 00 03 01 becomes 00 00
    // 01. Left in, it would shift all later bits. The copy can only shrink, so length bytes are
    // enough.
    for (size_t i = 0; i < length; i++) {
        if (zeros >= 2 && sps[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = sps[i] == 0 ? zeros + 1 : 0;
        rbsp[n++] = sps[i];
    }
    bit_reader_t br;
    bit_reader_init(&br, rbsp, n);
    read_bits(&br, 4); // sps_video_parameter_set_id
    uint32_t max_sub_layers_minus1 = read_bits(&br, 3);
    read_bits(&br, 1); // sps_temporal_id_nesting_flag
    // profile_tier_level: the general profile (88 bits) and level (8 bits).
    br.pos += 88;
    read_bits(&br, 8);
    if (max_sub_layers_minus1 > 0) {
        bool profile_present[8] = {}, level_present[8] = {};
        // With sub-layers present, the flags take room for eight: for 2 sub-layers, 2 pairs of
        // flags and 6 pairs of padding, 16 bits in all. The padding must be skipped too, or the
        // size is read from the wrong place.
        for (uint32_t i = 0; i < max_sub_layers_minus1; i++) {
            profile_present[i] = read_bits(&br, 1);
            level_present[i] = read_bits(&br, 1);
        }
        for (uint32_t i = max_sub_layers_minus1; i < 8; i++)
            read_bits(&br, 2);
        // The flags decide how much each sub-layer adds: 88 bits of profile, 8 bits of level, both
        // or neither.
        for (uint32_t i = 0; i < max_sub_layers_minus1; i++) {
            if (profile_present[i])
                br.pos += 88;
            if (level_present[i])
                br.pos += 8;
        }
    }
    read_ue(&br); // sps_seq_parameter_set_id
    info->chroma_format_idc = read_ue(&br);
    if (info->chroma_format_idc == 3)
        read_bits(&br, 1); // separate_colour_plane_flag
    // The size is coded directly in samples, not in blocks. The conformance window that follows is
    // read only to reach the bit depth, and does not reduce the size.
    info->width = read_ue(&br);
    info->height = read_ue(&br);
    if (read_bits(&br, 1)) { // conformance window offsets
        for (int i = 0; i < 4; i++)
            read_ue(&br);
    }
    // This is the luma depth; the chroma depth after it is not compared. The format and depth are
    // handed back without a range check, unlike in the H.264 parser, so callers must test them.
    info->bit_depth = read_ue(&br) + 8;
    // Nothing between the allocation and this point returns. An early return added above would
    // have to free the copy as well.
    free(rbsp);
    return 0;
}

} // namespace

namespace {

// One SPS parser's result as the pair of fields a caller asks for.
int sps_fields(int (*parse)(const uint8_t *, size_t, sps_info_t *), const uint8_t *sps, size_t length,
               uint32_t sps_info_t::*first, uint32_t sps_info_t::*second, uint32_t *a, uint32_t *b)
{
    // The outputs are written only when the parser returns 0; on failure the caller's variables
    // keep their old contents and the parser's code is passed on.
    sps_info_t info{};
    int r = parse(sps, length, &info);
    if (r == 0) {
        *a = info.*first;
        *b = info.*second;
    }
    return r;
}

} // namespace

// sps must point past the NAL header, as find_h264_sps returns it.
int get_h264_reso_from_sps(const uint8_t *sps, size_t length, uint32_t *width, uint32_t *height)
{
    return sps_fields(parse_h264_sps, sps, length, &sps_info_t::width, &sps_info_t::height, width, height);
}

int get_h265_reso_from_sps(const uint8_t *sps, size_t length, uint32_t *width, uint32_t *height)
{
    return sps_fields(parse_h265_sps, sps, length, &sps_info_t::width, &sps_info_t::height, width, height);
}

// An ordinary 4:2:0 clip with 8-bit samples gives 1 and 8, which is also what profiles without
// these fields report.
int get_h264_sps_format(const uint8_t *sps, size_t length, uint32_t *chroma_format_idc, uint32_t *bit_depth)
{
    return sps_fields(parse_h264_sps, sps, length, &sps_info_t::chroma_format_idc, &sps_info_t::bit_depth,
                      chroma_format_idc, bit_depth);
}

// The same starting point as for get_h265_reso_from_sps applies: past the start code and the two
// header bytes.
int get_h265_sps_format(const uint8_t *sps, size_t length, uint32_t *chroma_format_idc, uint32_t *bit_depth)
{
    return sps_fields(parse_h265_sps, sps, length, &sps_info_t::chroma_format_idc, &sps_info_t::bit_depth,
                      chroma_format_idc, bit_depth);
}
