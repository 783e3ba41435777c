#include "video/krv_avi/krv_g711.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(G711, BufferRules)
{
    int16_t pcm[160] = {};
    uint8_t out[160];
    EXPECT_EQ(krv_g711_encode(pcm, out, 320, KRV_G711_ALAW), 160);
    EXPECT_EQ(out[0], 0xD5);
    EXPECT_EQ(krv_g711_encode(pcm, out, 320, 3), 0);
    EXPECT_EQ(krv_g711_encode(pcm, out, 0, KRV_G711_ALAW), -1);
    EXPECT_EQ(krv_g711_encode(nullptr, out, 320, KRV_G711_ALAW), -1);
    int16_t back[160];
    EXPECT_EQ(krv_g711_decode(out, back, 160, KRV_G711_ULAW), 320);
    EXPECT_EQ(krv_g711_decode(out, back, 160, 0), 0);
    EXPECT_EQ(krv_g711_decode(out, nullptr, 160, KRV_G711_ALAW), -1);
    EXPECT_EQ(linear_to_alaw(0), 0xD5);
    EXPECT_EQ(linear_to_ulaw(0), 0xFF);
}

TEST(G711, CodeConversionsKeepTheLevel)
{
    for (int c = 0; c < 256; c++) {
        // A code taken across and back lands on a level at most one step away.
        int16_t a = alaw_to_linear((uint8_t)c);
        int16_t u = ulaw_to_linear(alaw_to_ulaw((uint8_t)c));
        EXPECT_LE(std::abs(a - u), std::max(64, std::abs(a) / 8)) << c;
        EXPECT_EQ(linear_to_ulaw(ulaw_to_linear((uint8_t)c)), c == 0x7F ? 0xFF : c) << c;
        EXPECT_EQ(linear_to_alaw(alaw_to_linear((uint8_t)c)), c) << c;
    }
}

// Runs ffmpeg with the arguments; its exit status, or -1 when it cannot run.
int run_ffmpeg(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Every 16-bit sample through our encoder and through ffmpeg's. ffmpeg decodes every code
// exactly as we do. Its encoder picks the nearest level, while G.711's decision levels
// truncate within a segment: the two differ only where a sample lies between two adjacent
// levels, and there ours is the standard's code.
TEST(G711, AgainstFfmpeg)
{
    if (run_ffmpeg({"-version"}) != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    KrvTestRoot root;
    std::vector<int16_t> pcm;
    for (int s = -32768; s < 32768; s++)
        pcm.push_back((int16_t)s);
    std::string raw((const char *)pcm.data(), pcm.size() * 2);
    krv_write_file(root.path("/in.raw"), raw);
    struct law {
        const char *format;
        int type;
        int max_differences;
    } laws[] = {{"alaw", KRV_G711_ALAW, 964}, {"mulaw", KRV_G711_ULAW, 512}};
    for (const law &l : laws) {
        std::string enc = root.path(std::string("/ff.") + l.format);
        ASSERT_EQ(run_ffmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", root.path("/in.raw"), "-f", l.format, enc}),
                  0);
        std::string theirs = krv_read_file(enc);
        ASSERT_EQ(theirs.size(), pcm.size());
        std::vector<uint8_t> ours(pcm.size());
        ASSERT_EQ(krv_g711_encode(pcm.data(), ours.data(), (int)raw.size(), l.type), (int)pcm.size());
        int differences = 0;
        for (size_t i = 0; i < pcm.size(); i++) {
            uint8_t t = (uint8_t)theirs[i];
            if (t == ours[i])
                continue;
            differences++;
            int16_t dec[2];
            uint8_t codes[2] = {ours[i], t};
            krv_g711_decode(codes, dec, 2, l.type);
            int lo = std::min(dec[0], dec[1]), hi = std::max(dec[0], dec[1]);
            EXPECT_TRUE(pcm[i] >= lo && pcm[i] <= hi) << l.format << " sample " << pcm[i];
        }
        EXPECT_LE(differences, l.max_differences) << l.format;

        // Decoding: byte-identical for all 256 codes.
        std::string codes;
        for (int c = 0; c < 256; c++)
            codes += (char)c;
        krv_write_file(root.path("/codes"), codes);
        std::string dec = root.path("/dec.raw");
        ASSERT_EQ(run_ffmpeg({"-f", l.format, "-ar", "8000", "-ac", "1", "-i", root.path("/codes"), "-f", "s16le", dec}),
                  0);
        std::string ff = krv_read_file(dec);
        std::vector<int16_t> mine(256);
        krv_g711_decode((const uint8_t *)codes.data(), mine.data(), 256, l.type);
        ASSERT_EQ(ff.size(), 512u);
        EXPECT_EQ(ff, std::string((const char *)mine.data(), 512)) << l.format;
    }
}

} // namespace
