// MP4 files of the recorder, written through libavformat: track 1 H.264 (avcC from the SPS and
// PPS, samples with 4-byte lengths), track 2 AAC (raw frames, AudioSpecificConfig), each with
// a fixed sample duration in its own time scale. The file is fragmented (a fragment per key
// frame, at least one a second), so a file cut short plays up to its last whole fragment.
#pragma once
#include <cstdint>

struct mp4_file;

// Creates the file (truncating one that exists); null on failure.
mp4_file *mp4_file_create(const char *path, uint32_t movie_time_scale);
// Adds the H.264 track: time scale, fixed sample duration, picture size, parameter sets (NAL
// units without start codes). The track id (1), or -1.
int mp4_file_add_h264(mp4_file *f, uint32_t time_scale, uint32_t sample_duration, int width, int height,
                      const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len);
// Adds the AAC track: sample rate (its time scale), channels, fixed duration (1024) and the
// AudioSpecificConfig. The track id, or -1.
int mp4_file_add_aac(mp4_file *f, uint32_t sample_rate, int channels, uint32_t sample_duration,
                     const uint8_t *config, int config_len);
// Keeps `bytes` of room on the medium in a file of its own at `reserve_path`, given back when
// a write finds the medium full so that the file can still be finished (and at close). 0, or
// -1 (errno) when the room is not there.
int mp4_file_reserve(mp4_file *f, const char *reserve_path, uint64_t bytes);
// 0 while every write reached the file; ENOSPC once the medium was full (what was written,
// and the index at close, went into the kept room); another errno after a write that failed.
int mp4_file_error(const mp4_file *f);
// Appends one sample to a track; 0, or -1.
int mp4_file_write_sample(mp4_file *f, int track, const uint8_t *data, int len, bool sync);
// Samples written to a track so far.
uint64_t mp4_file_samples(mp4_file *f, int track);
// Writes the index and closes the file; frees f. 0, or -1 when the file could not be finished.
int mp4_file_close(mp4_file *f);

// The AudioSpecificConfig of AAC LC at a sample rate and channel count (2 bytes); 0 for a rate
// AAC has no index for.
int mp4_aac_config(uint32_t sample_rate, int channels, uint8_t out[2]);
