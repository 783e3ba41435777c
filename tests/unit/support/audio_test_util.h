// The simulated sound card of a test root: /etc/asound.conf whose capture "default" plays a
// WAV file in a loop at its own rate (through a plug, so any rate and channel count can be
// captured) and whose playback "hw:N,M" writes raw frames to $ROOT/sim/audio/echo.raw.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes a 16-bit PCM WAV file of interleaved samples.
void krv_write_wav(const std::string &path, const std::vector<int16_t> &samples, int rate, int channels);
// A test signal: a 440 Hz + 1 kHz mix with a slow level swell, `seconds` long.
std::vector<int16_t> krv_test_signal(int rate, int channels, double seconds);
// Writes the card configuration into the root at `root_dir`, capturing from `wav` (a host
// path); `plug` false hands the WAV's own format to the reader (no conversion).
void krv_write_sound_card(const std::string &root_dir, const std::string &wav, bool plug = true);
// Gives the root at `root_dir` a card capturing a 2 s 48 kHz stereo test signal, for tests
// whose media start needs audio to come up.
void krv_write_test_sound_card(const std::string &root_dir);
