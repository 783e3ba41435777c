// Audio start and the audio codec's controls: mute, input selection, input volume and the
// line-out of the ES8388. Which codec is fitted is told by the flag files
// /dev/es7210_support (four-channel microphone ADC) and /dev/es8388_support; neither means
// the default codec behind /dev/tlv. Every control opens, uses and closes its device.
#pragma once
#include <cstdint>

// Builds the audio configuration from the settings and starts capture and encoding, then
// sets volume and input: 0, or -1 when the start fails.
int KRV_AUDIO_START(void);
// Pauses the encoder pump, stops and starts the audio, resumes the pump: 0 or -1.
int KRV_AUDIO_RESTART(void);

// What the encoded audio carries (type KRV_AUDIO_*, sample rate, channels): the running path's,
// or while it is stopped what a start would take from the settings. The outputs describe the
// audio by it, so a description always names the frames that follow it.
void krv_audio_carried_form(int *type, unsigned *rate, int *channels);

int krv_set_audio_mute(int32_t mute); // 1 mutes, anything else unmutes
void krv_set_audio_input(int32_t input); // 1 line in, 0 microphone
void krv_set_audio_volume(void);         // the volume rule on the configured volume text
int krv_set_volume_l(int32_t v);
int krv_set_volume_r(int32_t v);
int krv_set_es8388_lineout_sw(int32_t on);
void krv_set_es8388_lineout_volume(int32_t volume);

// The volume rule for a volume text (the part of krv_set_audio_volume after the settings).
void krv_apply_volume_text(const char *text);
// The ES8388 gains of a volume v: PGA gain g and digital volume d.
void krv_es8388_gains(int v, int *g, int *d);
