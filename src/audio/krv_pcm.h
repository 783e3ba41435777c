// The ALSA device layer of the audio path: the capture device "default" every audio frame
// comes from and the playback device that echoes the capture ("hw:0,0", "hw:0,1" with the
// four-channel microphone ADC), transfers with retry, and overrun/underrun recovery.
// Messages go to the system log. Only the capture thread reads, writes and recovers; open,
// set-up and close run while that thread is not running.
#pragma once
#include <cstdint>
#include <sys/types.h>

// The format-and-channels word of the set-up calls: sample format code (ALSA's, 2 = S16_LE)
// in the low half, channel count in the high half.
inline uint64_t krv_pcm_format_channels(int format, int channels)
{
    return (uint64_t)(uint32_t)format | ((uint64_t)(uint32_t)channels << 32);
}

int krv_pcm_open(void);
// Points ALSA at the device root's sound card in simulation (sets ALSA_CONFIG_PATH when it
// differs): called once before any thread starts, so that the later opens set nothing.
void krv_pcm_use_root_card(void);
// Hardware and software parameters of the capture: the granted period in frames (> 0), or -1.
int krv_pcm_set(uint64_t format_channels, unsigned rate);
void krv_pcm_close(void);

int krv_aplay_pcm_open(void);
// The playback buffer size in frames (> 0), or -1.
int krv_aplay_pcm_set_param(uint64_t format_channels, unsigned rate);
void krv_aplay_pcm_close(void);

// Moves `count` frames; frames moved, or a negative ALSA error. Reads are frames of the
// capture's channel count; writes (the echo) are two-channel frames.
long krv_pcm_read(size_t count, uint8_t *buffer);
long krv_pcm_write(size_t count, const uint8_t *data);

// Recovery after an overrun (direction 1, capture) or underrun (0, playback).
void xrun(int direction);
void xrun_aplay(int direction);

// B (bytes per capture read) and F (frames per capture read) of the last set-up.
int krv_pcm_frame_bytes(void);
int krv_pcm_frame_frames(void);

// Whether the devices are open (for the start and the tests).
bool krv_pcm_capture_open(void);
bool krv_pcm_playback_open(void);

// The audio type in force (0 AAC, 1 G.711 A-law, 2 G.711 mu-law): recorded by the audio
// start after the playback set-up, which reads the previous one for its period size.
void krv_pcm_set_audio_type(int type);
int krv_pcm_audio_type(void);

// Frames per read and bytes per read from the frame length S, the granted period and the
// bits per frame: F = floor(S / chunk) * chunk, B = F * bits per frame / 8.
long krv_pcm_frames_for(int samples, long chunk);

// Test hook: the next `count` capture reads meet `error` (for example -EPIPE) before the
// device is asked.
void krv_pcm_inject_read_error(int count, int error);
