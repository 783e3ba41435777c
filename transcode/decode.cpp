// zindrel's decode step (see decode.h).
#include "decode.h"

#include "es_parse.h"
#include "iav_helpers.h"
#include "iav_device.h"
#include "zindrel_iav.h"
#include "zindrel_params.h"
#include "zindrel_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Also the limit for one access unit, because a unit has to lie whole in this buffer before it is
// fed.
const uint32_t kReadBufferSize = 16777216;
// The parameter sets are looked for in this many bytes at the start of the file; one that comes
// later is not found.
const size_t kHeadSize = 8192;
const uint32_t kTimeScale = 90000;
// A start code and one NAL unit that ends the stream: type 11 in H.264 and, with its two-byte
// header, type 37 in H.265.
const uint8_t kEosH264[5] = {0, 0, 0, 1, 0x0B};
const uint8_t kEosH265[6] = {0, 0, 0, 1, 0x4A, 0x00};

// What the run learnt beyond the Part's state: the pictures the decoder reported, whether the
// file ended inside an access unit, and whether the SPS names pictures the decoder takes.
uint32_t g_decoded = 0;
bool g_last_at_eof = false; // the last unit was what the file held after the one before it
// Set when a few leftover bytes are discarded at the end of the file, or when the decoder turns
// out to lack just the last picture.
bool g_truncated = false;
bool g_sps_420_8bit = true;

// Chroma format and depth of the SPS found at the file's start; a format that cannot be read
// counts as one the decoder takes, so only a clip that says otherwise is named unsupported.
void note_sps_format(int r, uint32_t chroma, uint32_t depth)
{
    // Chroma format 1 is 4:2:0. With r != 0 the values were not read, and the flag stays true.
    g_sps_420_8bit = r != 0 || (chroma == 1 && depth == 8);
}

// The Part's result of a failed step, with the exit status of its kind.
int failed(int status, int result = -1)
{
    zindrel_set_status(status);
    return result;
}

// Writes `bits` of `value` MSB first into the payload at bit position *pos.
void put_bits(uint8_t *payload, int *pos, uint32_t value, int bits)
{
    // Bits are cleared as well as set, so a field can be overwritten in place, which
    // update_gop_header_pts relies on. For example, 5 in 4 bits at position 6 is 0101: bit 7 of
    // the first byte and bit 1 of the next (0x01 and 0x40) are set, the other two are cleared, and
    // *pos becomes 10.
    for (int i = bits - 1; i >= 0; i--) {
        int b = *pos;
        if ((value >> i) & 1)
            payload[b / 8] |= (uint8_t)(0x80 >> (b % 8));
        else
            payload[b / 8] &= (uint8_t)~(0x80 >> (b % 8));
        (*pos)++;
    }
}

// A 32-bit value as upper 16 bits, a marker 1, lower 16 bits, a marker 1.
void put_marked(uint8_t *payload, int *pos, uint32_t v)
{
    // 34 bits in all. The markers keep runs of zeros within the field to 16 bits even for the
    // value 0, too few for the 00 00 01 of a start code.
    put_bits(payload, pos, v >> 16, 16);
    put_bits(payload, pos, 1, 1);
    put_bits(payload, pos, v & 0xFFFF, 16);
    put_bits(payload, pos, 1, 1);
}

uint8_t *payload_of(int is_h264, uint8_t *header)
{
    // Before the payload come the 4-byte start code, one or two header bytes, and two bytes of
    // 0x01. build_gop_header writes the same lengths, so the two must change together.
    return header + (is_h264 ? 7 : 8);
}

int fail_in_loop(file_reader_t *reader, uint32_t frame_index, bool last, int result)
{
    file_reader_deinit(reader);
    // A failure on the file's last unit does not end the run: the caller leaves the loop and the
    // pictures fed before it are still waited for and counted.
    if (last)
        return 0;
    // The count of units so far is kept for whoever reads g_params after the failure.
    g_params.frame_count = frame_index;
    return failed(ZINDREL_EXIT_FAILED, result);
}

// Names why the decoder made fewer pictures than it was fed. Returns 0 when only the last
// picture is missing because the file ends inside its access unit (the run goes on with the
// pictures before it), or the failure result.
int explain_lost_frames()
{
    transcode_params_t &p = g_params;
    // Bytes of one 8-bit 4:2:0 picture: a full luma plane and half as much chroma. 1920x1080 gives
    // 1920 * 1080 * 3 / 2 = 3110400. The sum is done in 64 bits because it soon exceeds 32 when
    // multiplied by the frame count. A picture size of 0, from an SPS that could not be read,
    // skips this test.
    uint64_t picture = (uint64_t)p.clip_pitch * p.clip_height * 3 / 2;
    if (picture && picture * p.frame_count > p.buffer_size) {
        // The feed reads two slots past the decoded pictures, so the buffer must hold those too.
        printf("[ERROR]: Buffer size 0x%x is too small for %u pictures of %ux%u (%llu bytes each): the buffer "
               "must hold %u pictures, use --buffer-size 0x%llx or more!\n",
               p.buffer_size, p.frame_count, p.clip_width, p.clip_height, (unsigned long long)picture,
               p.frame_count + 2, (unsigned long long)(picture * (p.frame_count + 2)));
        return failed(ZINDREL_EXIT_BUFFER);
    }
    // Comes before the test for a cut file, so a format the decoder does not take is not reported
    // as a missing last picture.
    if (!g_sps_420_8bit) {
        printf("[ERROR]: The decoder could not decode %s: the input must be an H.264 or H.265 elementary stream "
               "of 8-bit 4:2:0 pictures (yuv420p).\n",
               p.input_file);
        return failed(ZINDREL_EXIT_UNDECODABLE, ZINDREL_DECODE_REFUSED);
    }
    // Exactly one picture may be missing, and at least one must exist: 49 of 50 passes, 48 of 50
    // does not, nor does 0 of 1.
    if (g_last_at_eof && g_decoded > 0 && g_decoded + 1 == p.frame_count) {
        g_truncated = true;
        printf("[WARNING]: %s ends inside an access unit: %u of %u frames decoded, the output lacks the last "
               "one!\n",
               p.input_file, g_decoded, p.frame_count);
        // Later steps go by this count, so it must drop to the pictures that exist.
        p.frame_count = g_decoded;
        return 0;
    }
    printf("[ERROR]: The decoder decoded %u of the %u frames of %s!\n", g_decoded, p.frame_count, p.input_file);
    return failed(ZINDREL_EXIT_UNDECODABLE, ZINDREL_DECODE_REFUSED);
}

} // namespace

// Copies into the ring and returns the next write position, splitting the data where the ring
// ends. In a ring of 100 bytes, 15 bytes written at 90 put 10 at the end and 5 at the start, and
// the result is start + 5. Data that ends exactly at the end returns bsb_end, not bsb_start, so
// run_decode has to wrap that position itself. `len` must not exceed the ring, since the copy
// wraps once.
uint8_t *ring_copy(uint8_t *wp, const uint8_t *src, uint32_t len, uint8_t *bsb_start, uint8_t *bsb_end)
{
    if (wp + len <= bsb_end) {
        memcpy(wp, src, len);
        return wp + len;
    }
    uint32_t first = (uint32_t)(bsb_end - wp);
    memcpy(wp, src, first);
    memcpy(bsb_start, src + first, len - first);
    return bsb_start + (len - first);
}

// Writes the header that goes in front of each IDR unit: 7 or 8 leading bytes and a payload of 15,
// so `header` needs room for 22 bytes in H.264 and 23 in H.265. The payload is filled exactly: 2 +
// 3 * 34 + 8 + 4 + 4 = 120 bits.
void build_gop_header(int is_h264, uint8_t *header, uint32_t frame_rate_den, uint32_t time_scale, uint8_t gop_n,
                      uint8_t gop_m)
{
    size_t n = 0;
    header[n++] = 0;
    header[n++] = 0;
    header[n++] = 0;
    header[n++] = 1;
    if (is_h264) {
        // Both codecs use NAL type 26: the low five bits of 0x7A here, and 0x34 shifted right by
        // one in H.265.
        header[n++] = 0x7A;
    } else {
        header[n++] = 0x34;
        header[n++] = 0x01;
    }
    header[n++] = 0x01;
    header[n++] = 0x01;
    uint8_t *payload = header + n;
    memset(payload, 0, 15);
    int pos = 0;
    put_bits(payload, &pos, 0, 2);
    put_marked(payload, &pos, frame_rate_den);
    put_marked(payload, &pos, time_scale);
    // Holds the place of the pts, which update_gop_header_pts fills in for each IDR unit.
    put_marked(payload, &pos, 0);
    put_bits(payload, &pos, gop_n, 8);
    // The field has 4 bits, so of gop_m just the values 0 to 15 come through whole.
    put_bits(payload, &pos, gop_m, 4);
    put_bits(payload, &pos, 0, 4);
}

void update_gop_header_pts(int is_h264, uint8_t *header, uint32_t pts)
{
    // Skips the 2 leading bits and the two marked fields for frame rate and time scale, 34 bits
    // each. The pts therefore starts at bit 70, and a change to the layout in build_gop_header has
    // to be made here too.
    int pos = 2 + 34 + 34;
    put_marked(payload_of(is_h264, header), &pos, pts);
}

// Asks the driver for decoded pictures until one carries the pts of the last frame fed. Frames are
// 300 apart, so for 50 frames the target is 49 * 300 = 14700. It makes at most one query per
// frame. Whether it succeeds or not, g_decoded holds the highest frame number seen plus one, and
// explain_lost_frames works from that. With a frame count of 0 no query is made and the result is
// -1.
int check_decoded_frames()
{
    g_decoded = 0;
    uint32_t target = (g_params.frame_count - 1) * 300;
    for (uint32_t i = 0; i < g_params.frame_count; i++) {
        uint8_t q[sizeof(iav_query_desc)] = {};
        put_u32(q, 0, 8);
        put_u32(q, 8, 0x40000);
        if (iav_ioctl(iav_fd, IAV_IOC_QUERY_DESC, q) < 0) {
            perror("IAV_IOC_QUERY_DESC");
            return -1;
        }
        uint32_t pts = get_u32(q, 36);
        // A pts of 600 belongs to the third picture: 600 / 300 + 1 = 3. Keeping the maximum means
        // that pictures reported out of order do not lower the count.
        if (pts / 300 + 1 > g_decoded)
            g_decoded = pts / 300 + 1;
        if (pts >= target)
            return 0;
    }
    printf("Lost some frames!\n");
    return -1;
}

int run_decode()
{
    transcode_params_t &p = g_params;
    decoder_ctx_t &dc = p.decoder;
    if (p.debug_log)
        timer_start();
    printf("run decode begin.\n");
    // These belong to one run, so what an earlier run found must not carry over.
    g_decoded = 0;
    g_last_at_eof = false;
    g_truncated = false;
    g_sps_420_8bit = true;
    // Cleared because the H.265 branch leaves the size alone when its SPS cannot be parsed.
    dc.clip_width = dc.clip_height = 0;
    dc.input_file = fopen(p.input_file, "rb");
    if (!dc.input_file) {
        printf("[ERROR]: Open file [%s] fail, please check if the filename is valid!\n", p.input_file);
        return failed(ZINDREL_EXIT_INPUT);
    }
    dc.read_buffer = static_cast<uint8_t *>(malloc(kReadBufferSize));
    if (!dc.read_buffer) {
        printf("[ERROR]: Buffer malloc fail, request size %d!\n", (int)kReadBufferSize);
        return failed(ZINDREL_EXIT_FAILED);
    }
    dc.read_buffer_size = kReadBufferSize;
    // A file shorter than this is not refused: the message is printed, and `head` limits the
    // search to the bytes that were read.
    size_t head = fread(dc.read_buffer, 1, kHeadSize, dc.input_file);
    if (head < kHeadSize)
        printf("fread error.\n");
    const uint8_t *head_end = dc.read_buffer + head;
    if (p.decoder_type == 3) {
        const uint8_t *sps = find_h264_sps(dc.read_buffer, head);
        if (!sps) {
            printf("[ERROR]: Failed to find sps in file %s!\n", p.input_file);
            return failed(ZINDREL_EXIT_NOT_STREAM);
        }
        // The SPS is read from at most 256 bytes, and never past the bytes read.
        size_t len = (size_t)(head_end - sps) < 256 ? (size_t)(head_end - sps) : 256;
        uint32_t w = 0, h = 0, chroma = 0, depth = 0;
        // Format and size are read separately, so an SPS whose size cannot be parsed may still
        // tell whether the decoder takes its pictures.
        int format = get_h264_sps_format(sps, len, &chroma, &depth);
        note_sps_format(format, chroma, depth);
        if (get_h264_reso_from_sps(sps, len, &w, &h) < 0) {
            printf("[ERROR]: Failed to parse sps, use 1920x1080 instead!\n");
            w = 1920;
            h = 1080;
        } else if (w == 1920 && h == 1088) {
            // H.264 codes whole macroblocks of 16 lines, so 1080 lines are stored as 68 * 16 =
            // 1088; the 8 extra lines are padding.
            h = 1080;
        }
        dc.clip_width = w;
        dc.clip_height = h;
        printf("Parsed h264 sps for file %s, clip width %d, height %d\n", p.input_file, (int)w, (int)h);
    } else if (p.decoder_type == 4) {
        const uint8_t *vps, *sps, *pps;
        uint32_t vps_len, sps_len, pps_len;
        if (find_h265_param_sets(dc.read_buffer, head, &vps, &vps_len, &sps, &sps_len, &pps, &pps_len) < 0) {
            printf("[ERROR]: Failed to parse h265 sps for file %s!\n", p.input_file);
            return failed(ZINDREL_EXIT_NOT_STREAM);
        }
        // The start code has 3 or 4 bytes, told apart by whether the third one is already the 1.
        // Two more bytes of NAL header follow before the SPS content.
        size_t sc = sps[2] == 1 ? 3 : 4;
        const uint8_t *payload = sps + sc + 2;
        // The SPS is taken to reach up to the PPS. If the PPS lies before it, the length is 0.
        size_t len = payload < pps ? (size_t)(pps - payload) : 0;
        uint32_t w = 0, h = 0, chroma = 0, depth = 0;
        int format = get_h265_sps_format(payload, len, &chroma, &depth);
        note_sps_format(format, chroma, depth);
        if (get_h265_reso_from_sps(payload, len, &w, &h) == 0) {
            dc.clip_width = w;
            dc.clip_height = h;
        }
        printf("Parsed h265 sps for file %s, clip width %d, height %d\n", p.input_file, (int)dc.clip_width,
               (int)dc.clip_height);
    } else {
        printf("[ERROR]: Unsupported decoder type %d!\n", p.decoder_type);
        return failed(ZINDREL_EXIT_USAGE, -3);
    }
    p.decoder_id = 0;
    // Rounds the width up to a multiple of 64: 1920 stays 1920, while 854 becomes 14 * 64 = 896.
    // The driver and the later size calculation must use the same value.
    uint32_t pitch = (dc.clip_width + 63) / 64 * 64;
    put_u32(p.decode_mode, 44, pitch);
    put_u32(p.decode_mode, 76, dc.clip_height);
    p.clip_width = dc.clip_width;
    p.clip_height = dc.clip_height;
    p.clip_pitch = pitch;

    dc.bsb_start = p.bsb_map;
    dc.bsb_end = p.bsb_map + p.bsb_map_size;
    printf("[Debug]: Decoder 0 BSB size 0x%x, start_addr %p, end_addr %p.\n", p.bsb_map_size, (void *)dc.bsb_start,
           (void *)dc.bsb_end);
    p.decode_mode[0] = 0;
    if (iav_ioctl(iav_fd, IAV_IOC_ENTER_DECODE_MODE, p.decode_mode) < 0) {
        perror("IAV_IOC_ENTER_DECODE_MODE");
        printf("[error]: Enter decode mode fail!!!\n");
        return failed(ZINDREL_EXIT_FAILED);
    }
    // Records for the driver are filled by byte offset in a zeroed array of the structure's size,
    // so a field not written here goes out as 0.
    uint8_t create[sizeof(iav_create_decoder)] = {};
    create[0] = p.decoder_id;
    create[1] = p.decoder_type;
    put_u32(create, 4, dc.clip_width);
    put_u32(create, 8, dc.clip_height);
    put_u32(create, 12, (uint32_t)(dc.bsb_end - dc.bsb_start));
    // The driver gets positions in the ring as offsets from the start of the mapping, not as
    // addresses of this process.
    put_u64(create, 16, (uint64_t)(dc.bsb_start - p.bsb_map));
    create[80] = 1;
    printf("[FLOW]: Before IAV_IOC_CREATE_DECODER\n");
    if (iav_ioctl(iav_fd, IAV_IOC_CREATE_DECODER, create) < 0) {
        perror("IAV_IOC_CREATE_DECODER");
        return failed(ZINDREL_EXIT_FAILED);
    }
    printf("[Debug]: Create_decoder done: p_bsb_start %p, p_bsb_end %p, bsb_size %d\n", (void *)dc.bsb_start,
           (void *)dc.bsb_end, (int)(dc.bsb_end - dc.bsb_start));
    if (iav_ioctl(iav_fd, IAV_IOC_DECODE_START, (unsigned long)p.decoder_id) < 0) {
        perror("IAV_IOC_DECODE_START");
        return failed(ZINDREL_EXIT_FAILED);
    }
    uint8_t speed[sizeof(iav_decode_speed)] = {};
    speed[0] = p.decoder_id;
    put_u32(speed, 4, 0x01000000);
    // Failing to set the speed is reported, but decoding goes on.
    if (iav_ioctl(iav_fd, IAV_IOC_DECODE_SPEED, speed) < 0)
        perror("IAV_IOC_DECODE_SPEED");

    file_reader_t reader{};
    int r = file_reader_init(&reader, dc.input_file, kReadBufferSize, dc.read_buffer);
    if (r < 0) {
        printf("[ERROR]: file_reader_init fail, ret %d!\n", r);
        return failed(ZINDREL_EXIT_INPUT, r);
    }
    // The head of the file has already been read, so reading must begin again at the first byte.
    // The reader now fills dc.read_buffer itself, and the parameter set pointers found in it above
    // must not be used any more.
    file_reader_rewind(&reader);
    file_reader_fill(&reader);

    const bool h264 = p.decoder_type == 3;
    const uint32_t header_len = h264 ? GOP_HEADER_SIZE_H264 : GOP_HEADER_SIZE_H265;
    const uint8_t *eos = h264 ? kEosH264 : kEosH265;
    const uint32_t eos_len = h264 ? sizeof kEosH264 : sizeof kEosH265;
    uint8_t header[GOP_HEADER_SIZE_H265];
    // Built once; for each IDR unit just the pts is replaced. The array has the size of the longer
    // H.265 form and serves both codecs.
    build_gop_header(h264, header, p.frame_rate_den, kTimeScale, p.gop_n, p.gop_m);
    printf("[FLOW]: decode_thread %d begin for %s, framerate den %d.\n", p.decoder_id, h264 ? "avc" : "hevc",
           (int)p.frame_rate_den);

    uint8_t *wp = dc.bsb_start;
    uint32_t frame_index = 0;
    bool last = false;
    const uint64_t ring_size = (uint64_t)(dc.bsb_end - dc.bsb_start);
    // Each pass takes one access unit from the reader, waits until the ring has room, copies the
    // unit and submits it. frame_index counts the units copied so far and gives the next one its
    // pts.
    for (;;) {
        uint8_t nal_type = 0, slice_type = 0, more = 0;
        uint32_t len = h264 ? find_h264_frame(reader.data_start, reader.data_end, &nal_type, &slice_type, &more)
                            : find_h265_frame(reader.data_start, reader.data_end, &nal_type, &more);
        if (len == 0 && more) {
            if (reader.bytes_left > 0) {
                // A unit larger than the whole read buffer can never be held: stop rather
                // than read the same bytes again and again.
                if (reader.data_start == reader.p_read_buffer_base && reader.bytes_held == reader.buffer_size) {
                    printf("[ERROR]: (decoder %d) access unit larger than the read buffer!\n", p.decoder_id);
                    file_reader_deinit(&reader);
                    g_params.frame_count = frame_index;
                    return failed(ZINDREL_EXIT_INPUT);
                }
                // The unit's end is not in the buffer yet, so more is read and the search is
                // repeated; nothing has been consumed.
                file_reader_fill(&reader);
                continue;
            }
            if (reader.bytes_held > 6) {
                printf("[FLOW]: feeding very last frame\n");
                // The file's last unit: complete unless the decoder finds it cut short.
                g_last_at_eof = true;
                last = true;
                // No next unit marks the end of this one, so everything still held counts as its
                // content.
                len = (uint32_t)reader.bytes_held;
            } else {
                printf("[WARNING]: (decoder %d) Discard last incomplete frame, size %d!\n", p.decoder_id,
                       (int)reader.bytes_held);
                // With no bytes left the file ended exactly on a unit, which is not a truncation;
                // 1 to 6 leftover bytes are.
                g_truncated = reader.bytes_held > 0;
                file_reader_deinit(&reader);
                break;
            }
        }
        if (p.debug_log) {
            if (h264) {
                printf("(decoder %d) Frame index %d, nal type %d, slice type %d\n", p.decoder_id, (int)frame_index,
                       nal_type, slice_type);
            } else {
                printf("Frame index %d, nal type %d.\n", (int)frame_index, nal_type);
                printf("Sendsize 0x%x, need_more_data %d.\n", len, more);
            }
        }
        // ring_copy can leave the write position at bsb_end. Moving it to the start keeps the
        // offset given to the driver inside the ring.
        uint8_t *frame_start = wp == dc.bsb_end ? dc.bsb_start : wp;
        // Type 5 is the IDR slice in H.264; H.265 has two IDR types, 19 and 20.
        bool idr = h264 ? nal_type == 5 : (nal_type == 19 || nal_type == 20);
        // Room for the unit, 32 bytes to spare and, for an IDR unit, the header. The sum is 64-bit
        // so that a huge length cannot wrap round to a small request. The end-of-stream unit, 6
        // bytes at most, fits within the spare bytes.
        uint64_t wanted = (uint64_t)len + 32 + (idr ? header_len : 0);
        // A unit the ring cannot hold whole would overwrite itself: refused like a refused room request.
        uint8_t wait[sizeof(iav_decode_bsb_wait)] = {};
        wait[0] = p.decoder_id;
        put_u64(wait, 8, (uint64_t)(frame_start - dc.bsb_start));
        put_u32(wait, 16, (uint32_t)(wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : wanted));
        // The size is compared first, so a unit larger than the ring never reaches the driver,
        // which could not make that much room. The driver's wait must succeed before the copy, or
        // data not yet decoded could be overwritten.
        if (wanted + (last ? eos_len : 0) > ring_size || iav_ioctl(iav_fd, IAV_IOC_WAIT_DECODE_BSB, wait) < 0) {
            perror("IAV_IOC_WAIT_DECODE_BSB");
            printf("[ERROR]: (decoder %d) request_bits_fifo() fail, ret %d!\n", p.decoder_id, -1);
            // The result is 0 for the last unit, and the loop then ends as if the file had stopped
            // before it.
            r = fail_in_loop(&reader, frame_index, last, -1);
            if (r < 0)
                return r;
            break;
        }
        wp = frame_start;
        if (idr) {
            // Uses the index before it is incremented, so the first unit has pts 0 and unit 30 has
            // 9000. check_decoded_frames divides by the same 300.
            update_gop_header_pts(h264, header, frame_index * 300);
            wp = ring_copy(wp, header, header_len, dc.bsb_start, dc.bsb_end);
        }
        frame_index++;
        wp = ring_copy(wp, reader.data_start, len, dc.bsb_start, dc.bsb_end);
        if (last) {
            printf("[DEBUG]: (decoder %d) fill end of stream.\n", p.decoder_id);
            // Goes out in the same submission as the last unit. It tells the decoder that nothing
            // follows, which the wait for the end below depends on.
            wp = ring_copy(wp, eos, eos_len, dc.bsb_start, dc.bsb_end);
        }
        // Start and count move together, so the reader's next search begins right behind the unit
        // just copied.
        reader.data_start += len;
        reader.bytes_held -= len;
        uint8_t video[sizeof(iav_decode_video)] = {};
        video[0] = p.decoder_id;
        video[1] = 1;
        // The range starts at frame_start, so it takes in the header of an IDR unit. After a wrap
        // the end is below the start: in a ring of 1000 bytes, 150 bytes from 900 end at 50.
        put_u64(video, 8, (uint64_t)(frame_start - dc.bsb_start));
        put_u64(video, 16, (uint64_t)(wp - dc.bsb_start));
        r = iav_ioctl(iav_fd, IAV_IOC_DECODE_VIDEO, video);
        if (r < 0) {
            printf("[ERROR]: (decoder %d) IAV_IOC_DECODE_VIDEO ret %d, exit loop.\n", p.decoder_id, r);
            r = fail_in_loop(&reader, frame_index, last, -11);
            if (r < 0)
                return r;
            break;
        }
        if (last) {
            printf("[feeding flow]: (decoder %d) exit feeding loop.\n", p.decoder_id);
            file_reader_deinit(&reader);
            break;
        }
        // Checked after the exit for the last unit, so a file whose last unit is number
        // ZINDREL_MAX_FRAMES still passes and a longer one is refused.
        if (frame_index == ZINDREL_MAX_FRAMES) {
            printf("Decoding frame %d exceed the max buffer!\n", 100);
            return failed(ZINDREL_EXIT_TOO_LONG);
        }
    }

    printf("[playback flow]: (decode_thread %d) Wait eos...\n", p.decoder_id);
    uint8_t eos_rec[sizeof(iav_decode_eos)] = {};
    eos_rec[0] = p.decoder_id;
    // The units have been submitted but not necessarily decoded. Counting pictures before this
    // wait returns could miss some that are still in work.
    r = iav_ioctl(iav_fd, IAV_IOC_WAIT_PLAYBACK_EOS, eos_rec);
    if (r < 0) {
        printf("[ERROR]: (decoder id %d) IAV_IOC_WAIT_PLAYBACK_EOS ret %d.\n", p.decoder_id, r);
        p.frame_count = frame_index;
        return failed(ZINDREL_EXIT_FAILED, r);
    }
    printf("[playback flow]: (decoder id %d) Wait eos done.\n", p.decoder_id);
    // The number of units fed is the number of pictures expected, which the check below compares
    // with what the decoder reports.
    p.frame_count = frame_index;
    if (check_decoded_frames() < 0) {
        // May return 0 after lowering p.frame_count by one, and the run then ends as a success
        // with decode_truncated() true.
        r = explain_lost_frames();
        if (r < 0)
            return r;
    }
    // Taken down in reverse order of set-up: stop, destroy the decoder, leave decode mode. Errors
    // are printed but do not change the result, since the pictures have been counted by now.
    uint8_t stop[sizeof(iav_decode_stop)] = {};
    stop[0] = p.decoder_id;
    stop[1] = 1;
    if (iav_ioctl(iav_fd, IAV_IOC_DECODE_STOP, stop) < 0)
        perror("IAV_IOC_DECODE_STOP");
    printf("[FLOW]: Before IAV_IOC_DESTROY_DECODER\n");
    if (iav_ioctl(iav_fd, IAV_IOC_DESTROY_DECODER, (unsigned long)p.decoder_id) < 0)
        perror("IAV_IOC_DESTROY_DECODER");
    // The reader worked in this buffer, so it is released only after the feeding loop. The
    // pointers are cleared because dc is part of the global g_params and outlives this call.
    free(dc.read_buffer);
    dc.read_buffer = nullptr;
    fclose(dc.input_file);
    dc.input_file = nullptr;
    printf("[FLOW]: Before IAV_IOC_LEAVE_DECODE_MODE.\n");
    if (iav_ioctl(iav_fd, IAV_IOC_LEAVE_DECODE_MODE, 0ul) < 0)
        perror("IAV_IOC_LEAVE_DECODE_MODE");
    printf("run decode end.\n");
    if (p.debug_log)
        timer_report();
    return 0;
}

// Tells about the latest run_decode, which clears the flag when it starts, so ask after that has
// returned.
bool decode_truncated()
{
    return g_truncated;
}
