/*
 * Prepares the sound input of a test root and reads back what the tests need to compare. Samples,
 * either synthesised or spoken by host tools, are written as WAV files, and an ALSA configuration
 * makes the default capture device play such a file. The speech path runs espeak-ng once per
 * directory, then sox for each format, and the four-channel variant goes through the WAV reader
 * and writer again to mark its samples. Failures in the speech chain come out as an empty path, so
 * callers can test for that.
 */
#include "audio_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Writes the bytes lowest first, as WAV requires, whatever the byte order of the host.
void put32(std::ofstream &o, uint32_t v)
{
    char b[4] = {(char)(v & 0xff), (char)((v >> 8) & 0xff), (char)((v >> 16) & 0xff), (char)(v >> 24)};
    o.write(b, 4);
}
void put16(std::ofstream &o, uint16_t v)
{
    char b[2] = {(char)(v & 0xff), (char)(v >> 8)};
    o.write(b, 2);
}
} // namespace

void krv_write_wav(const std::string &path, const std::vector<int16_t> &samples, int rate, int channels)
{
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    // samples.size() counts the values of all channels, so two seconds of 48000 Hz stereo are
    // 192000 samples and 384000 data bytes.
    uint32_t data = (uint32_t)(samples.size() * 2);
    o.write("RIFF", 4);
    // The RIFF size leaves out its own eight bytes: 44 header bytes less 8 give 36, so 384000 data
    // bytes give 384036.
    put32(o, 36 + data);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);
    put16(o, (uint16_t)channels);
    put32(o, (uint32_t)rate);
    put32(o, (uint32_t)(rate * channels * 2));
    put16(o, (uint16_t)(channels * 2));
    put16(o, 16);
    o.write("data", 4);
    put32(o, data);
    for (int16_t s : samples)
        put16(o, (uint16_t)s);
}

std::vector<int16_t> krv_test_signal(int rate, int channels, double seconds)
{
    size_t n = (size_t)(rate * seconds);
    std::vector<int16_t> s(n * (size_t)channels);
    for (size_t i = 0; i < n; i++) {
        double t = (double)i / rate;
        // The level swings between 0.05 and 0.45 over two seconds and the two tones weigh at most
        // 1.0 together, so the peak stays below 14746 and cannot overflow 16 bits.
        double level = 0.25 + 0.2 * sin(2 * M_PI * 0.5 * t);
        double v = level * (0.6 * sin(2 * M_PI * 440 * t) + 0.4 * sin(2 * M_PI * 1000 * t));
        // Odd channels get 0.8 of the level, which lets a test tell left from right.
        for (int c = 0; c < channels; c++)
            s[i * (size_t)channels + (size_t)c] = (int16_t)lrint(v * 32767 * (c % 2 ? 0.8 : 1.0));
    }
    return s;
}

void krv_write_sound_card(const std::string &root_dir, const std::string &wav, bool plug)
{
    // An already existing directory just makes mkdir fail, which is ignored; root_dir itself must
    // exist.
    mkdir((root_dir + "/etc").c_str(), 0755);
    mkdir((root_dir + "/sim").c_str(), 0755);
    mkdir((root_dir + "/sim/audio").c_str(), 0755);
    std::ofstream o(root_dir + "/etc/asound.conf", std::ios::trunc);
    o << "pcm_type.krvwav { lib \"" << KRV_ALSA_WAV_PLUGIN << "\" }\n"
      << "pcm.krvmic { type krvwav file \"" << wav << "\" }\n";
    if (plug)
        o << "pcm.!default { type plug slave.pcm \"krvmic\" }\n";
    else
        o << "pcm.!default { type krvwav file \"" << wav << "\" }\n";
    // The exclamation mark replaces ALSA's own hw definition, so opening any hw:N,M reaches the
    // file plugin, which copies the frames to echo.raw and passes them on to the null device.
    o << "pcm.!hw {\n"
         "  @args [ CARD DEV SUBDEV ]\n"
         "  @args.CARD { type string default 0 }\n"
         "  @args.DEV { type integer default 0 }\n"
         "  @args.SUBDEV { type integer default -1 }\n"
         "  type file\n"
         "  slave.pcm \"null\"\n"
         "  file \""
      << root_dir << "/sim/audio/echo.raw\"\n"
      << "  format \"raw\"\n"
         "}\n";
}

void krv_write_test_sound_card(const std::string &root_dir)
{
    // The directories must exist before the WAV is written, because an ofstream does not create
    // them.
    mkdir((root_dir + "/sim").c_str(), 0755);
    mkdir((root_dir + "/sim/audio").c_str(), 0755);
    std::string wav = root_dir + "/sim/audio/mic.wav";
    krv_write_wav(wav, krv_test_signal(48000, 2, 2.0), 48000, 2);
    krv_write_sound_card(root_dir, wav, true);
}

// Walks the RIFF chunks and returns the samples of the first data chunk. rate and channels are
// filled only from a fmt chunk that comes before it, and stay untouched otherwise.
std::vector<int16_t> krv_read_wav(const std::string &path, int *rate, int *channels)
{
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto le32 = [&](size_t at) {
        return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
               (uint32_t)(uint8_t)b[at + 3] << 24;
    };
    auto le16 = [&](size_t at) { return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8); };
    std::vector<int16_t> out;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return out;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint32_t len = le32(at + 4);
        // Eight bytes of chunk header and 16 of format must be present; the channel count sits at
        // 8 + 2 and the rate at 8 + 4.
        if (b.compare(at, 4, "fmt ") == 0 && at + 24 <= b.size()) {
            if (channels)
                *channels = le16(at + 10);
            if (rate)
                *rate = (int)le32(at + 12);
        } else if (b.compare(at, 4, "data") == 0) {
            // The length is cut to the bytes really in the file, so a truncated recording yields
            // the samples it has, and a trailing odd byte is dropped.
            size_t n = std::min<size_t>(len, b.size() - at - 8) / 2;
            out.resize(n);
            for (size_t i = 0; i < n; i++)
                out[i] = (int16_t)le16(at + 8 + 2 * i);
            return out;
        }
        // Chunks are padded to an even size: a length of 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + len + (len & 1);
    }
    return out;
}

bool krv_run_host(const std::string &command)
{
    return std::system(command.c_str()) == 0;
}

std::string krv_sim_tool(const std::string &name)
{
    return std::string(KRV_SOURCE_DIR) + "/tools/sim/" + name;
}

namespace
{
const char *kSpeechText = "Testing the camera microphone. One, two, three, four, five. "
                          "The quick brown fox jumps over the lazy dog.";

bool have_speech_tools()
{
    return access("/usr/bin/espeak-ng", X_OK) == 0 && access("/usr/bin/sox", X_OK) == 0;
}

// Quotes a word for the shell, so spaces in it are kept; the text itself must hold no single
// quote.
std::string q(const std::string &s)
{
    return "'" + s + "'";
}

// Reuses a recording already in the directory, so every format made there comes from the same
// speech.
std::string spoken(const std::string &dir)
{
    std::string raw = dir + "/speech_espeak.wav";
    if (access(raw.c_str(), R_OK) != 0 &&
        !krv_run_host("/usr/bin/espeak-ng -s 150 -w " + q(raw) + " " + q(kSpeechText) + " >/dev/null 2>&1"))
        return "";
    return raw;
}
} // namespace

std::string krv_speech_wav(const std::string &dir, int rate, int channels)
{
    if (!have_speech_tools())
        return "";
    std::string raw = spoken(dir);
    if (raw.empty())
        return "";
    std::string out = dir + "/speech_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav";
    std::string cmd;
    // Mono passes through an A-law file first; -D turns off dithering, which would move the
    // samples off the A-law levels.
    if (channels == 1) {
        std::string al = dir + "/speech_alaw.wav";
        cmd = "/usr/bin/sox -D " + q(raw) + " -r " + std::to_string(rate) + " -c 1 -e a-law " + q(al) +
              " && /usr/bin/sox -D " + q(al) + " -b 16 -e signed-integer " + q(out);
    } else {
        cmd = "/usr/bin/sox -D " + q(raw) + " -r " + std::to_string(rate) + " -b 16 -e signed-integer " + q(out) +
              " remix 1 1v0.8";
    }
    return krv_run_host(cmd + " 2>/dev/null") ? out : "";
}

std::string krv_speech_wav4(const std::string &dir, int period, int (*marker)(int))
{
    std::string stereo = krv_speech_wav(dir, 48000, 2);
    if (stereo.empty())
        return "";
    // The ten seconds of noise are cut to the speech's length by the trim, whose duration soxi
    // reads from the stereo file.
    std::string noise = dir + "/noise.wav", merged = dir + "/speech_4ch_sox.wav";
    if (!krv_run_host("/usr/bin/sox -D -n -r 48000 -c 2 -b 16 " + q(noise) + " synth 10 whitenoise vol 0.2 2>/dev/null") ||
        !krv_run_host("/usr/bin/sox -D -M " + q(stereo) + " " + q(noise) + " " + q(merged) + " trim 0 " +
                      "$(/usr/bin/soxi -D " + q(stereo) + ") 2>/dev/null"))
        return "";
    int ch = 0;
    std::vector<int16_t> s = krv_read_wav(merged, nullptr, &ch);
    // period * 8 values are two whole periods of four channels, the least that is accepted.
    if (ch != 4 || s.size() < (size_t)period * 8)
        return "";
    // Integer division drops the partial last period: with a period of 480, 100100 frames become
    // 208 * 480 = 99840.
    size_t frames = s.size() / 4 / (size_t)period * (size_t)period;
    s.resize(frames * 4);
    for (size_t i = 0; i < frames; i++) {
        int16_t &v = s[i * 4 + 3];
        // Only bit 0 changes, so the noise stays practically the same; with a period of 480,
        // frames 960 to 1439 carry marker(2).
        v = (int16_t)((v & ~1) | (marker((int)(i / (size_t)period)) & 1));
    }
    std::string out = dir + "/speech_4ch.wav";
    krv_write_wav(out, s, 48000, 4);
    return out;
}

// Counts matching log lines from the start of the file, so a test compares the count before and
// after a round; a missing log counts as 0.
int krv_capture_overruns(const std::string &root_dir)
{
    std::ifstream in(root_dir + "/sim/syslog.log");
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (line.find("pcm--xrun") != std::string::npos)
            n++;
    return n;
}
