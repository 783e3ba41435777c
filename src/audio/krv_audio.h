// Audio capture and encoding: the capture thread `Audio_get_thread` reads PCM periods from
// the ALSA capture device into a ring of eight frames; the encoder frame pump takes one
// frame per loop with krv_acc_read() as AAC (ADTS) or G.711. The thread can echo every
// period to the playback device and hands every period to a registered PCM callback (the
// USB audio side).
#pragma once
#include <cstdint>
#include <ctime>

struct audio_frame_t;

// Audio types in force.
enum { KRV_AUDIO_AAC = 0, KRV_AUDIO_G711A = 1, KRV_AUDIO_G711U = 2 };

// The encoder parameters of a start.
struct krv_aenc_param {
    int channels;          // encoder channels
    unsigned long bitrate; // bit/s
};

// Opens the capture device (and the echo device where wanted), the AAC encoder for type 0,
// and starts the capture thread: 0, or -1.
int krv_aac_init(uint64_t format_channels, unsigned rate, const krv_aenc_param *param, int type);
// The capture time of period `seq` of the running capture on a 90 kHz clock that starts with
// the capture (the period's samples times 90000 over the rate, low 32 bits); 0 before a start.
uint32_t krv_audio_capture_ticks(uint32_t seq);
// 0 a frame was encoded into `frame`; 1 nothing to take (or the encoder kept the input
// without output); -1 null argument or encoding error.
int krv_acc_read(audio_frame_t *frame);
// Takes the next captured frame as krv_acc_read does (the audio-tracking analysis included)
// without encoding it, for a pass whose audio nobody takes: 1 (taken or nothing to take), or
// -1 as krv_acc_read. The encoder goes on from the skipped samples at the next krv_acc_read.
int krv_acc_skip(void);
// True when krv_acc_read has a captured frame to take now.
bool krv_audio_frame_waiting(void);
// Stops the capture thread, closes the encoder and the devices; 0.
int krv_acc_uninit(void);

typedef void (*krv_audio_callback_t)(const uint8_t *pcm, int frames, int format);
int krv_set_audio_callback(krv_audio_callback_t callback);
void set_es7210_input_select(int select);
void set_audio_track_flag(int32_t flag);
int32_t get_audio_track_flag(void);

// Copies two of the four channels of a period into `slot`: channels 3 and 4 when the
// selection is line in (1) and the marker bit (bit 0 of the byte at B - 2) is clear, or the
// selection is not line in and the marker is set; channels 1 and 2 otherwise. Returns the
// bytes written (bytes / 2).
int es7210_pick_channel_pair(uint8_t *slot, const uint8_t *period, int bytes, int select);

// Interleaves n samples of `left` and `right` into `out` (2n samples); a null `right` repeats
// `left` on both channels. No caller in the audio path.
void interleave_stereo_frame(int16_t *out, const int16_t *left, const int16_t *right, int n);
// Milliseconds from `start` to `end`: whole seconds x 1000 plus nanoseconds / 1000000,
// truncated. No caller in the audio path.
long timespec_diff_ms(const struct timespec *start, const struct timespec *end);

// What the encoded frames of the running path carry: the audio type (KRV_AUDIO_*), the sample
// rate and the channels of the encoded stream; false (nothing written) while stopped.
bool krv_audio_running_form(int *type, unsigned *rate, int *channels);
// A count that changes whenever a start encodes in another type, rate or channel count than
// the start before: a consumer that described the audio under one value is out of date under
// another.
uint32_t krv_audio_form_generation(void);

// Whether the capture thread runs (tests and the start).
bool krv_audio_running(void);
// Test hooks: ring counters; the next `count` reads return `result`.
uint32_t krv_audio_ring_read(void);
uint32_t krv_audio_ring_write(void);
void krv_acc_inject_result(int count, int result);
// Test hook: the capture thread waits before each commit until released (to stop it while
// it commits); 0 switches the hold off.
void krv_audio_hold_commit(int hold);
bool krv_audio_commit_waiting(void);
