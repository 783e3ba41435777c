// MPEG-2 program-stream headers for the GB/T 28181 media: pack header, system header, program
// stream map and PES header, written into a caller buffer in front of each piece of a frame.
#pragma once
#include <cstdint>

#define PS_PACK_HEADER_LEN 14
#define PS_SYSTEM_HEADER_LEN 18
#define PS_STREAM_MAP_LEN 24
#define PS_PES_HEADER_LEN 14
#define PS_KEY_FRAME_HEAD_LEN 70 // pack + system + map + PES
#define PS_FRAME_HEAD_LEN 28     // pack + PES

// The 90 kHz tick of one frame at `fps` frames per second (0 when the rate is 0).
uint32_t PS_FrameTick(int fps);
// The MPEG-2 CRC-32 (polynomial 0x04C11DB7, all-ones start, no reflection, no final inversion).
uint32_t PS_Crc32(const uint8_t *data, int len);

// Each builder writes into `buf` (room for 70 bytes) and returns the bytes written. `n` is the
// media's frame count; `media` (0 first, 1 second) chooses the frame rate and, for the map,
// the video stream type.
int PS_PackKeyFrameHead(uint8_t *buf, uint32_t n, int payload_len, int media);
int PS_PackFrameHead(uint8_t *buf, uint32_t n, int payload_len, int media = 0);
// kind 0 video, 1 audio; any other kind writes nothing and gives -1.
int PS_PackPesHead(uint8_t *buf, uint32_t n, int kind, int payload_len, int media = 0);

int PS_MakePackHeader(uint8_t *buf, uint32_t n, int fps);
int PS_MakeSystemHeader(uint8_t *buf);
int PS_MakeStreamMap(uint8_t *buf, int media);
int PS_MakePesHeader(uint8_t *buf, uint32_t n, int kind, int fps, int payload_len);
// The PES header with a PTS given on the 90 kHz clock (its low 33 bits): an audio frame's.
int PS_MakePesHeaderPts(uint8_t *buf, uint64_t pts, int kind, int payload_len);
