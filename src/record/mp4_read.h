// Reading the recorder's MP4 files back through libavformat: track 1 H.264, track 2 AAC,
// samples numbered from 1 as in the file's index, each with its start time in the track's
// time scale and its bytes as stored (4-byte length prefixes for video, raw AAC for audio).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct mp4_reader;

// Opens a file (a file-system path): the reader, or null when it is no MP4 file.
mp4_reader *mp4_read_open(const char *path);
void mp4_read_close(mp4_reader *r);
// Samples of a track (1 video, 2 audio); 0 for a track the file does not have.
uint32_t mp4_read_samples(mp4_reader *r, int track);
// The track's time scale; 0 without the track.
uint32_t mp4_read_time_scale(mp4_reader *r, int track);
// Start time of sample `id` (from 1) in the track's time scale; -1 without it.
int64_t mp4_read_sample_time(mp4_reader *r, int track, uint32_t id);
// The sample's bytes: 0, or -1 when it cannot be read.
int mp4_read_sample(mp4_reader *r, int track, uint32_t id, std::vector<uint8_t> *out);
// The video track's picture size and frame rate (0 when unknown).
void mp4_read_video_format(mp4_reader *r, int *width, int *height, double *fps);
// The first SPS and PPS of the video track's avcC: 0, or -1 when it holds none.
int mp4_read_param_sets(mp4_reader *r, std::vector<uint8_t> *sps, std::vector<uint8_t> *pps);
// Every 4-byte length prefix of a video sample turned into a start code 00 00 00 01, appended
// to `out`: 0, or -1 when a length runs past the sample (what was whole is kept).
int mp4_sample_to_annexb(const uint8_t *sample, size_t len, std::vector<uint8_t> *out);
