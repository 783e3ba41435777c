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

// Reads a 16-bit PCM WAV file: its interleaved samples (empty when unreadable).
std::vector<int16_t> krv_read_wav(const std::string &path, int *rate = nullptr, int *channels = nullptr);
// Test speech: espeak-ng speaking a fixed text, converted by sox and written into `dir`.
// 48000 Hz stereo (the right channel at 0.8 of the left) or 8000 Hz mono; the mono file is
// made through A-law by sox, so its samples lie on A-law levels. The WAV's path, or "" when
// espeak-ng or sox is missing.
std::string krv_speech_wav(const std::string &dir, int rate, int channels);
// Four channels at 48000 Hz for the four-channel microphone ADC, a whole number of periods of
// `period` frames long: the stereo speech in channels 1 and 2 merged by sox with white noise
// in channels 3 and 4 (no two periods alike), and bit 0 of every channel-4 sample of period p set to
// marker(p). "" when the tools are missing.
std::string krv_speech_wav4(const std::string &dir, int period, int (*marker)(int));
// How many capture overruns the audio path logged in the root at `root_dir` so far. An overrun
// (the capture thread kept off the processor for a whole buffer, as on a loaded test machine)
// restarts the card's file from its start inside a read, so a test that compares frames with
// the file's periods repeats a round that met one.
int krv_capture_overruns(const std::string &root_dir);
// Runs a host tool line (the test's own, not the camera's); true when it exits with 0.
bool krv_run_host(const std::string &command);
// The host path of a stand-in program of tools/sim.
std::string krv_sim_tool(const std::string &name);
