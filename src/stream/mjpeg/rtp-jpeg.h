// RTP/JPEG packetiser (payload type 26): parses the JPEG header part (quantisation tables and
// frame header) and sends the scan data as RTP packets of at most 1400 payload bytes, on a
// connected UDP socket or "$"-framed in an RTSP connection. Runs only on the frame pump thread:
// the per-stream frame states are not guarded.
#pragma once
#include <sys/uio.h>

#include <cstdint>

#define JPEG_STREAMS 4

// The JPEG of one frame: the header part (from SOI to the end of the scan header) and the
// entropy-coded scan data.
struct jpeg_image_parts {
    const uint8_t *image;
    int header_len;
    const uint8_t *scan;
    int scan_len;
};

// What the header parse found in one frame.
struct jpeg_frame_state {
    int type;         // RFC 2435 type: 0 (4:2:2) or 1 (4:2:0)
    int width8;       // width / 8
    int height8;      // height / 8
    int luma_table;   // quantisation table id of Y
    int chroma_table; // of the first chroma component, -1 until found
    const uint8_t *quant[16];
    const uint8_t *scan_data;
    int scan_len; // 0: nothing to send
    int huffman_seen;
    uint32_t timestamp;
};

// Sends one image: 0 (also when the image did not parse and nothing went out), or -1 when a
// packet write failed (the rest of the frame is not sent). `seq` is the sink's counter,
// advanced by one per packet; `channel` -1 sends over UDP.
int new_rtp_media_jpeg_stream(int slot, const jpeg_image_parts *parts, uint32_t ts, uint32_t ssrc, uint16_t *seq,
                              int sock, int channel);

// Fills the state from the header part; returns the Huffman-seen flag once the scan header
// was reached, else 0 with scan length 0.
int jpeg_process_frame(const jpeg_image_parts *parts, jpeg_frame_state *state);

// Fills iov[0] (whose buffer holds at least 16 bytes) with the RTP header, preceded by the "$"
// framing when channel is not -1, and writes all entries with one gather write: 0 or -1.
int send_rtp_mjpeg_packet(iovec *iov, int count, uint32_t ts, int marker, uint32_t ssrc, uint16_t *seq, int sock,
                          int channel);
