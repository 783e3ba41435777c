// The MPEG-TS muxer: NAL units of H.264 or H.265 and AAC frames of encoder stream 0 or 1
// into 188-byte transport packets, seven to a 1316-byte block. Three instances:
//  - RTP-TS (multicast): state per encoder stream, each full block one RTP datagram on the
//    stream's most recent multicast video sink;
//  - TS/UDP (SRT): packing state per SRT connection (ts_mux_context_t), each full block sent
//    on the socket of the sink the call is for;
//  - record (H.264 only): each full block to the TS recording file; its state is its own.
// One call makes at most one PES packet. Every entry returns 0.
#pragma once
#include "stream/myrtp.h"

#include <sys/uio.h>

#include <cstdint>

#define TS_PACKET_SIZE 188
#define TS_BLOCK_PACKETS 7

// The parameter sets (and an SEI right behind them) that precede the first slice of every
// IDR picture, Annex B with 4-byte start codes.
struct ts_param_set_block {
    uint8_t data[512];
    uint32_t len;
    uint32_t capacity;
};

int iovec_send_h264_aac_pack_rtptsudp(int stream, int is_audio, int type, uint32_t ts, uint32_t len,
                                      const iovec *unit, rtpts_usink_t *sink);
int iovec_send_h265_aac_pack_rtptsudp(int stream, int is_audio, int type, uint32_t ts, uint32_t len,
                                      const iovec *unit, rtpts_usink_t *sink);
int iovec_send_h264_aac_pack_tsudp(int stream, int is_audio, int type, uint32_t ts, uint32_t len,
                                   const iovec *unit, srt_sink_t *sink);
int iovec_send_h265_aac_pack_tsudp(int stream, int is_audio, int type, uint32_t ts, uint32_t len,
                                   const iovec *unit, srt_sink_t *sink);
int krv_h264_aac_to_ts(int stream, int is_audio, int type, uint32_t ts, uint32_t len, const iovec *unit);

// PES time stamp fields (5 bytes): prefix nibble 3 video PTS, 1 video DTS, 2 audio PTS.
void ts_pes_write_pts(uint8_t *p, uint64_t ts, int prefix);
void ts_pes_write_dts(uint8_t *p, uint64_t ts);
// The MPEG-2 section CRC (polynomial 0x04C11DB7, all ones at start, no reflection).
uint32_t ts_crc32(const uint8_t *data, int len);
// The fixed PAT / PMT packet of a stream, audio switch and codec (265 H.265, else H.264),
// continuity counter 0.
void ts_pat_packet(uint8_t out[TS_PACKET_SIZE], int stream, int audio_on);
void ts_pmt_packet(uint8_t out[TS_PACKET_SIZE], int stream, int audio_on, int codec);

// Where blocks go; test hooks (null restores the real output). The SRT hook gets the socket
// of the sink the call was for.
typedef int (*ts_srt_send_fn)(int sock, const uint8_t *block, int len);
void ts_set_srt_send(ts_srt_send_fn fn);
// How an SRT connection whose stream changed codec is ended (test hook; null: srt_close).
typedef int (*ts_srt_close_fn)(int sock);
void ts_set_srt_close(ts_srt_close_fn fn);
typedef int (*ts_file_write_fn)(const uint8_t *block, int len);
void ts_set_record_write(ts_file_write_fn fn);
// The record instance's parameter sets (the TS recorder's copies).
void ts_record_set_params(const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len);
// The end of a recording file: the packets still in the block are written (a last, shorter
// block), and the next file begins with PAT and PMT and waits for an SPS.
void ts_record_end_file(void);
// Test hook: every muxer state as at process start.
void ts_mux_reset(void);
