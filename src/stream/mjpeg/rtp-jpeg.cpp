/*
 * Turns one JPEG image into a run of RTP packets. new_rtp_media_jpeg_stream has jpeg_process_frame
 * walk the header segments and record the size, type, table pointers and scan data in the slot's
 * state, then cuts the scan into chunks and passes each to send_rtp_mjpeg_packet. The state points
 * into the caller's buffers instead of copying them, so the image must stay in place until the
 * last packet is written.
 */
#include "stream/mjpeg/rtp-jpeg.h"

#include "krv_log.h"
#include "stream/myrtp_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

const int kMaxPayload = 1400;               // RTP payload bytes per packet, main header included
const int kMainHeader = 8;                  // RFC 2435 main header
// The 132 bytes are a 4-byte table header and two 64-byte tables, which leaves 1260 bytes of scan
// data in the first packet and 1392 in later ones.
const int kFirstHeader = kMainHeader + 132; // + quantisation table header and two tables
const uint8_t kPayloadType = 26;

jpeg_frame_state g_state[JPEG_STREAMS];

int be16(const uint8_t *p)
{
    return p[0] << 8 | p[1];
}

// Prints a frame-header refusal to standard output, as the encoder's diagnostics do.
void sof_refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void sof_refuse(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

// The frame header (SOF0) of `n` bytes after its length field: 0, or -1 when refused.
int parse_sof0(const uint8_t *s, int n, jpeg_frame_state *st)
{
    if (n < 6)
        return -1;
    if (s[0] != 8) {
        sof_refuse("Invalid precision %d in SOF0\n", s[0]);
        return -1;
    }
    int components = s[5];
    if (components != 3) {
        sof_refuse("Number of components is %d, not 3!\n", components);
        return -1;
    }
    // Each component takes three bytes (id, sampling, table), so three of them need n to be at
    // least 15.
    if (n < 6 + 3 * components)
        return -1;
    // RFC 2435 carries sizes in units of 8 pixels: 1920x1080 is stored as 240 and 135.
    st->height8 = be16(s + 1) / 8;
    st->width8 = be16(s + 3) / 8;
    st->luma_table = st->chroma_table = -1;
    for (int i = 0; i < components; i++) {
        const uint8_t *c = s + 6 + 3 * i;
        int id = c[0], sampling = c[1], table = c[2];
        // The limit guards the 16-entry array, and the null test means a table must be defined
        // before the frame header that uses it.
        if (table > 15 || !st->quant[table]) {
            sof_refuse("Component %d specified undefined quant table %d!\n", id, table);
            return -1;
        }
        if (id == 1) {
            if (sampling != 0x21 && sampling != 0x22) {
                sof_refuse("Invalid sampling factor 0x%02X in Y component!\n", sampling);
                return -1;
            }
            st->type = sampling == 0x21 ? 0 : 1;
            st->luma_table = table;
        } else if (id == 2 || id == 3) {
            if (sampling != 0x11) {
                sof_refuse("Invalid sampling factor 0x%02X in %s component!\n", sampling, id == 2 ? "Cb" : "Cr");
                return -1;
            }
            // The first packet has room for one chroma table, so the first chroma component
            // decides which one is sent.
            if (st->chroma_table < 0)
                st->chroma_table = table;
        } else {
            sof_refuse("Invalid component %d in SOF!\n", id);
            return -1;
        }
    }
    // Three components can still repeat an id; three Y entries would leave the chroma table at -1,
    // and the frame is refused.
    return st->luma_table >= 0 && st->chroma_table >= 0 ? 0 : -1;
}

} // namespace

// Steps from marker to marker and stops at the scan header. It does not reset huffman_seen, so the
// caller clears that before each image.
int jpeg_process_frame(const jpeg_image_parts *parts, jpeg_frame_state *st)
{
    const uint8_t *d = parts->image;
    int hlen = parts->header_len;
    // Clears the pointers of the previous image, which may no longer be valid, so that a frame
    // header cannot match an old table.
    memset(st->quant, 0, sizeof st->quant);
    st->scan_data = nullptr;
    st->scan_len = 0;
    bool frame_header = false;
    for (int pos = 0;;) {
        if (pos >= hlen) {
            KRV_SYSLOG(LOG_ERR, SOC_TAG, "Found no scan data!\n");
            return 0;
        }
        if (d[pos] != 0xFF || pos + 1 >= hlen)
            return 0;
        // The length stays 0 for SOI, so the step at the end of the loop moves past its two marker
        // bytes only.
        int marker = d[pos + 1], len = 0;
        if (marker != 0xD8) { // every segment but SOI has a length, which must lie in the header
            if (pos + 4 > hlen)
                return 0;
            len = be16(d + pos + 2);
            if (len < 2 || pos + 2 + len > hlen)
                return 0;
        }
        const uint8_t *seg = d + pos + 4;
        int seg_len = len - 2;
        switch (marker) {
        case 0xDB: // 8-bit tables, 65 bytes each
            // A segment may hold several tables: 130 bytes give two. The low four bits of the
            // first byte are the id, and the pointer is set to the 64 values after it.
            for (int i = 0; i + 65 <= seg_len; i += 65)
                st->quant[seg[i] & 0x0f] = seg + i + 1;
            break;
        case 0xC0:
            if (parse_sof0(seg, seg_len, st) < 0)
                return 0;
            frame_header = true;
            break;
        case 0xC4:
            st->huffman_seen = 1;
            break;
        case 0xDA:
            if (!frame_header) // no size, type or tables to describe the scan with
                return 0;
            // The scan may come in a buffer of its own; otherwise it is whatever follows the scan
            // header inside the image.
            if (parts->scan_len > 0) {
                st->scan_data = parts->scan;
                st->scan_len = parts->scan_len;
            } else {
                st->scan_data = d + pos + 2 + len;
                st->scan_len = hlen - (pos + 2 + len);
            }
            return st->huffman_seen;
        default:
            break;
        }
        pos += len + 2;
    }
}

int send_rtp_mjpeg_packet(iovec *iov, int count, uint32_t ts, int marker, uint32_t ssrc, uint16_t *seq, int sock,
                          int channel)
{
    auto *b = static_cast<uint8_t *>(iov[0].iov_base);
    // Interleaved sending puts 4 framing bytes before the 12-byte RTP header, which fills the 16
    // bytes the caller provides; UDP uses the first 12.
    size_t pre = channel == -1 ? 0 : 4;
    rtp_put_header(reinterpret_cast<rtp_hdr_t *>(b + pre), kPayloadType, marker != 0, seq, ts, ssrc);
    iov[0].iov_len = pre + sizeof(rtp_hdr_t);
    int r;
    if (pre) {
        b[0] = '$';
        b[1] = (uint8_t)channel;
        r = rtp_tcp_writev(sock, iov, count);
    } else {
        r = rtp_udp_write(sock, iov, count); // a link that is down loses the datagram only
    }
    if (r < 0) {
        KRV_SYSLOG(rtp_peer_left(errno) ? LOG_INFO : LOG_ERR, SOC_TAG, "fd:%d, error:%s\n", sock, strerror(errno));
        return -1;
    }
    return 0;
}

int new_rtp_media_jpeg_stream(int slot, const jpeg_image_parts *parts, uint32_t ts, uint32_t ssrc, uint16_t *seq,
                              int sock, int channel)
{
    if (slot < 0 || slot >= JPEG_STREAMS || !parts || !parts->image || parts->header_len <= 0)
        return 0;
    jpeg_frame_state &st = g_state[slot];
    st.huffman_seen = 0;
    st.timestamp = ts;
    jpeg_process_frame(parts, &st);
    // The parser's return value is not used, because it is also 0 for an image without Huffman
    // tables; the scan length tells whether there is something to send.
    if (st.scan_len <= 0)
        return 0;
    uint8_t rtp[16];
    // Q value 255 announces that the quantisation tables travel in the stream, in the first packet
    // of each frame. Bytes 1 to 3 take the fragment offset in the loop.
    uint8_t main_hdr[kMainHeader] = {0, 0, 0, 0, (uint8_t)st.type, 255, (uint8_t)st.width8, (uint8_t)st.height8};
    // The last two bytes are the table length, 128 for two tables of 64.
    uint8_t quant_hdr[4] = {0, 0, 0, 128};
    iovec iov[6] = {{rtp, 0},
                    {main_hdr, kMainHeader},
                    {quant_hdr, sizeof quant_hdr},
                    {const_cast<uint8_t *>(st.quant[st.luma_table]), 64},
                    {const_cast<uint8_t *>(st.quant[st.chroma_table]), 64},
                    {nullptr, 0}};
    int header = kFirstHeader, payload = 5;
    // A scan of 3000 bytes goes out as 1260, 1392 and 348 bytes at offsets 0, 1260 and 2652, and
    // only the last packet has the marker set.
    for (int off = 0; off < st.scan_len;) {
        int chunk = std::min(st.scan_len - off, kMaxPayload - header);
        main_hdr[1] = (uint8_t)(off >> 16);
        main_hdr[2] = (uint8_t)(off >> 8);
        main_hdr[3] = (uint8_t)off;
        iov[payload] = {const_cast<uint8_t *>(st.scan_data + off), (size_t)chunk};
        if (send_rtp_mjpeg_packet(iov, payload + 1, st.timestamp, off + chunk == st.scan_len, ssrc, seq, sock,
                                  channel) < 0) {
            KRV_SYSLOG(LOG_ERR, SOC_TAG, "jpeg_send ret == -1\n");
            return -1;
        }
        // From the second packet on, the scan data takes the place of the table header in entry 2,
        // so three entries are written instead of six.
        header = kMainHeader;
        payload = 2;
        off += chunk;
    }
    return 0;
}
