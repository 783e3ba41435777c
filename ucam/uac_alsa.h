// ALSA PCM helpers of the audio function: open a PCM of the gadget card, set its parameters,
// and move interleaved frames with the library's recovery rules. Time-outs in milliseconds
// from the start of the call: 0 none (return on the first underrun), negative unlimited.
#pragma once
#include <alsa/asoundlib.h>

int alsa_playback_init(snd_pcm_t **handle, const char *name, unsigned rate, unsigned channels,
                       snd_pcm_format_t format, snd_pcm_uframes_t period, int mode);
int alsa_capture_init(snd_pcm_t **handle, const char *name, unsigned rate, unsigned channels,
                      snd_pcm_format_t format, snd_pcm_uframes_t period, int mode);
int set_playback_params(snd_pcm_t *handle, unsigned rate, unsigned channels,
                        snd_pcm_format_t format, snd_pcm_uframes_t period);
int set_capture_params(snd_pcm_t *handle, unsigned rate, unsigned channels,
                       snd_pcm_format_t format, snd_pcm_uframes_t period);
int alsa_init(snd_pcm_t **handle, int card, int mode, snd_pcm_stream_t stream, unsigned rate,
              unsigned channels, snd_pcm_format_t format, snd_pcm_uframes_t period,
              snd_pcm_uframes_t buffer, snd_pcm_uframes_t start_threshold,
              snd_pcm_uframes_t stop_threshold);
int set_alsa_params(snd_pcm_t *handle, unsigned rate, unsigned channels, snd_pcm_format_t format,
                    snd_pcm_uframes_t period, snd_pcm_uframes_t buffer,
                    snd_pcm_uframes_t start_threshold, snd_pcm_uframes_t stop_threshold);
int alsa_playback_close(snd_pcm_t *handle);
int alsa_capture_close(snd_pcm_t *handle);
long alsa_pcm_write(snd_pcm_t *handle, const void *frames, snd_pcm_uframes_t count, int timeout_ms);
long alsa_pcm_read(snd_pcm_t *handle, void *frames, snd_pcm_uframes_t count, int timeout_ms);
int pcm_write(snd_pcm_t *handle, const void *frames, snd_pcm_uframes_t count, int timeout_ms);
int pcm_read(snd_pcm_t *handle, void *frames, snd_pcm_uframes_t count, int timeout_ms);
