#include "audio_test_util.h"

#include <cmath>
#include <fstream>
#include <sys/stat.h>

namespace
{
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
    uint32_t data = (uint32_t)(samples.size() * 2);
    o.write("RIFF", 4);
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
        double level = 0.25 + 0.2 * sin(2 * M_PI * 0.5 * t);
        double v = level * (0.6 * sin(2 * M_PI * 440 * t) + 0.4 * sin(2 * M_PI * 1000 * t));
        for (int c = 0; c < channels; c++)
            s[i * (size_t)channels + (size_t)c] = (int16_t)lrint(v * 32767 * (c % 2 ? 0.8 : 1.0));
    }
    return s;
}

void krv_write_sound_card(const std::string &root_dir, const std::string &wav, bool plug)
{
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
    mkdir((root_dir + "/sim").c_str(), 0755);
    mkdir((root_dir + "/sim/audio").c_str(), 0755);
    std::string wav = root_dir + "/sim/audio/mic.wav";
    krv_write_wav(wav, krv_test_signal(48000, 2, 2.0), 48000, 2);
    krv_write_sound_card(root_dir, wav, true);
}
