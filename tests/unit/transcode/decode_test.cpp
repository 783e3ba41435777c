// The decode step against the simulated driver: clip sizes, the GOP header and the ring,
// pictures as the driver decodes them compared with ffmpeg's, and the unit limit.
#include "clip_tools.h"
#include "decode.h"
#include "iav_device.h"
#include "iav_helpers.h"
#include "krv_path.h"
#include "krv_test_root.h"
#include "zindrel_iav.h"
#include "zindrel_params.h"

#include <fcntl.h>

#include <gtest/gtest.h>

// The inspection calls of the simulated driver (iavsim.h) used here.
void iavsim_reset(void);
std::vector<std::string> iavsim_journal_texts(void);
// A size of 0 makes map_bsb() return null, which is how the not-allocated case is reached.
void iavsim_set_decode_bsb_size(uint32_t bytes);
bool iavsim_phys_read(uint64_t addr, void *out, size_t len);
uint32_t iavsim_decoded_pictures(void);

namespace {

// Base address of the picture buffer that decode() hands to the driver. Picture 0 is written right
// at this address, so the picture test reads it back from here.
const uint64_t kHighMem = 0xE0000000ull;

// Pins the header byte for byte for both codec values, then checks that a new time stamp changes
// only the bytes holding it.
TEST(ZindrelDecode, GopHeaderBytes)
{
    uint8_t h[GOP_HEADER_SIZE_H265];
    build_gop_header(1, h, 300, 90000, 30, 1);
    const uint8_t expected[22] = {0x00, 0x00, 0x00, 0x01, 0x7A, 0x01, 0x01, 0x00, 0x00, 0x20, 0x25,
                                  0x90, 0x00, 0x1A, 0xFC, 0x84, 0x00, 0x02, 0x00, 0x01, 0x1E, 0x10};
    EXPECT_EQ(std::vector<uint8_t>(h, h + 22), std::vector<uint8_t>(expected, expected + 22));
    update_gop_header_pts(1, h, 300);
    // The value sits one bit to the left with a 1 below it: 300 * 2 + 1 = 601 = 0x0259, in bytes
    // 18 and 19. As built, the same two bytes hold 0x0001, which is the value 0.
    EXPECT_EQ(h[18], 0x02);
    EXPECT_EQ(h[19], 0x59);
    EXPECT_EQ(h[20], 0x1E); // the rest stays as built
    build_gop_header(0, h, 300, 90000, 30, 1);
    EXPECT_EQ(h[4], 0x34);
    EXPECT_EQ(h[5], 0x01);
    // With codec 0 the remaining 17 bytes are the same as with codec 1 but lie one place later,
    // from h[6] instead of h[5].
    EXPECT_EQ(std::vector<uint8_t>(h + 6, h + 23), std::vector<uint8_t>(expected + 5, expected + 22));
}

TEST(ZindrelDecode, RingCopyWraps)
{
    uint8_t ring[10] = {};
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    // Ends exactly at the end: the position is the end itself.
    EXPECT_EQ(ring_copy(ring + 4, src, 6, ring, ring + 10), ring + 10);
    // Crosses the end: split, the rest from the start.
    uint8_t *p = ring_copy(ring + 7, src, 6, ring, ring + 10);
    // Only 3 bytes fit from ring + 7 to the end, so 1, 2, 3 go to places 7 to 9 and 4, 5, 6 to
    // places 0 to 2. The returned position is the next place to write.
    EXPECT_EQ(p, ring + 3);
    EXPECT_EQ(ring[7], 1);
    EXPECT_EQ(ring[9], 3);
    EXPECT_EQ(ring[0], 4);
    EXPECT_EQ(ring[2], 6);
}

// The run record as the main sequence leaves it before the decode run.
class DecodeRun : public testing::Test {
protected:
    void SetUp() override
    {
        // Stands in the test root for the device node that decode() opens through krv_cpath().
        krv_write_file(root_.path("/dev/iav"), "");
        iavsim_reset();
        zindrel_reset_state();
    }
    // Tests also call this in mid-body, paired with SetUp(), to run several decodes. The
    // descriptor and both pointers are therefore cleared after release, so that the call gtest
    // makes at the end does not close or free them twice.
    void TearDown() override
    {
        if (iav_fd >= 0)
            iav_close(iav_fd);
        iav_fd = -1;
        // A failed decode run leaves its buffer and file to the end of the process, as the
        // tool ends then; the tests run many in one process.
        free(g_params.decoder.read_buffer);
        g_params.decoder.read_buffer = nullptr;
        if (g_params.decoder.input_file)
            fclose(g_params.decoder.input_file);
        g_params.decoder.input_file = nullptr;
    }

    // Decodes the file; the result of run_decode and what it printed.
    int decode(const std::string &file, uint8_t type, uint32_t buffer_size, std::string *out = nullptr)
    {
        transcode_params_t &p = g_params;
        snprintf(p.input_file, sizeof p.input_file, "%s", file.c_str());
        p.input_file_given = 1;
        p.decoder_type = type;
        // The run record and the driver's request block both carry the type, and further down the
        // buffer address and size as well. The two must agree, so they are filled together here.
        p.decode_mode[28] = type;
        p.decode_mode[3] = 1;
        put_u32(p.decode_mode, 112, 0x00010000);
        put_u64(p.decode_mode, 120, kHighMem);
        put_u32(p.decode_mode, 128, buffer_size);
        p.buffer_addr = kHighMem;
        p.buffer_size = buffer_size;
        iav_fd = iav_open(krv_cpath("/dev/iav"), O_RDWR);
        EXPECT_GE(iav_fd, 0);
        // Capturing starts before map_bsb(), because its error message is part of the text a test
        // compares.
        testing::internal::CaptureStdout();
        p.bsb_map = map_bsb(&p.bsb_map_size);
        // -100 is this helper's own code for a failed mapping. It differs from the -1 and -3 the
        // tests expect from run_decode(), so a caller can tell which step failed.
        int r = p.bsb_map ? run_decode() : -100;
        fflush(stdout);
        std::string text = testing::internal::GetCapturedStdout();
        if (out)
            *out = text;
        return r;
    }

    // Lives as long as the fixture object, so the same folder serves every TearDown() and SetUp()
    // pair within one test.
    KrvTestRoot root_;
};

// One clip to encode and decode: type 3 is H.264 and 4 is H.265, and args holds the ffmpeg encoder
// options.
struct picture_case {
    const char *name;
    uint8_t type;
    int width, height, frames;
    const char *args;
};

TEST_F(DecodeRun, PicturesEqualFfmpegsDecode)
{
    if (!clip_tools_present())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    clip_dir dir;
    const picture_case cases[] = {
        {"clip.h264", 3, 320, 240, 14, "-c:v libx264 -bf 2 -g 6 -x264-params slices=3"},
        {"clip.h265", 4, 384, 216, 11, "-c:v libx265 -x265-params bframes=2:keyint=5:slices=2:log-level=error"},
    };
    for (const picture_case &c : cases) {
        // gtest has already run SetUp() once, so each case first releases the previous state and
        // then starts afresh. The last case is released by gtest's own TearDown().
        TearDown();
        SetUp();
        std::string f = dir.path + "/" + c.name;
        ASSERT_TRUE(clip_make(f, c.width, c.height, c.frames, c.args, c.type == 3 ? "h264" : "hevc"));
        std::string out;
        ASSERT_EQ(decode(f, c.type, 64u << 20, &out), 0) << out;
        EXPECT_EQ(g_params.frame_count, (uint32_t)c.frames) << out;
        EXPECT_EQ(std::to_string(g_params.frame_count), clip_probe(f, "nb_read_frames", true));
        EXPECT_EQ(g_params.clip_width, (uint32_t)c.width);
        EXPECT_EQ(g_params.clip_height, (uint32_t)c.height);
        // The pitch is the width rounded up to a multiple of 64. Both widths are multiples
        // already: (320 + 63) / 64 * 64 = 320, and 384 stays 384.
        EXPECT_EQ(g_params.clip_pitch, (uint32_t)(c.width + 63) / 64 * 64);
        EXPECT_EQ(iavsim_decoded_pictures(), (uint32_t)c.frames);
        EXPECT_NE(out.find("run decode end.\n"), std::string::npos) << out;
        // Picture 0 as the driver wrote it, against ffmpeg's NV12 of the same picture.
        std::string raw = dir.path + "/pic0.nv12";
        bool ok = false;
        clip_run("ffmpeg -nostdin -loglevel error -y -i '" + f + "' -frames:v 1 -pix_fmt nv12 -f rawvideo '" + raw + "'",
                 &ok);
        ASSERT_TRUE(ok);
        std::vector<uint8_t> want = clip_read(raw);
        uint32_t pitch = g_params.clip_pitch, w = (uint32_t)c.width, h = (uint32_t)c.height;
        // NV12 has h rows of luma followed by h / 2 rows of interleaved chroma, each w bytes wide.
        // For 320 x 240 that is 360 rows, or 115200 bytes.
        ASSERT_EQ(want.size(), (size_t)w * h * 3 / 2);
        std::vector<uint8_t> pic((size_t)pitch * h * 3 / 2);
        ASSERT_TRUE(iavsim_phys_read(kHighMem, pic.data(), pic.size()));
        size_t diff = 0;
        // Compares row by row, because the driver's rows are pitch bytes apart and ffmpeg's w
        // bytes. Bytes beyond w in a row are not looked at.
        for (uint32_t y = 0; y < h * 3 / 2; y++)
            diff += memcmp(pic.data() + (size_t)y * pitch, want.data() + (size_t)y * w, w) != 0;
        EXPECT_EQ(diff, 0u) << c.name << ": rows that differ";
        // Without padding the two buffers have the same layout and can be compared whole.
        if (pitch == w) {
            EXPECT_EQ(pic, want) << c.name;
        }
    }
}

// Each picture of these clips is one access unit, so the two files lie on either side of the
// limit.
TEST_F(DecodeRun, NinetyEightUnitsAtMost)
{
    if (!clip_tools_present())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    clip_dir dir;
    std::string f98 = dir.path + "/u98.h264", f99 = dir.path + "/u99.h264";
    ASSERT_TRUE(clip_make(f98, 64, 64, 98, "-c:v libx264 -preset ultrafast", "h264"));
    ASSERT_TRUE(clip_make(f99, 64, 64, 99, "-c:v libx264 -preset ultrafast", "h264"));
    std::string out;
    EXPECT_EQ(decode(f98, 3, 16u << 20, &out), 0) << out;
    EXPECT_EQ(g_params.frame_count, 98u);
    // Starts the second run from a clean record and simulator, so the picture count checked at the
    // end belongs to that run alone.
    TearDown();
    SetUp();
    EXPECT_EQ(decode(f99, 3, 16u << 20, &out), -1);
    EXPECT_NE(out.find("Decoding frame 100 exceed the max buffer!\n"), std::string::npos) << out;
    // The first 98 pictures had reached the driver before the run gave up, and the one over the
    // limit did not.
    EXPECT_EQ(iavsim_decoded_pictures(), 98u);
}

TEST_F(DecodeRun, FilesWithoutParameterSetsAndBadTypes)
{
    clip_dir dir;
    std::string junk = dir.path + "/junk.bin";
    // A start code needs zero bytes and this file has none, so neither parser can find a parameter
    // set in it.
    krv_write_file(junk, std::string(10000, '\x55'));
    std::string out;
    EXPECT_EQ(decode(junk, 3, 16u << 20, &out), -1);
    EXPECT_NE(out.find("[ERROR]: Failed to find sps in file " + junk + "!\n"), std::string::npos) << out;
    TearDown();
    SetUp();
    EXPECT_EQ(decode(junk, 4, 16u << 20, &out), -1);
    EXPECT_NE(out.find("[ERROR]: Failed to parse h265 sps for file " + junk + "!\n"), std::string::npos) << out;
    TearDown();
    SetUp();
    // The type is refused with a result of its own, -3, whereas unusable input gives -1.
    EXPECT_EQ(decode(junk, 5, 16u << 20, &out), -3);
    EXPECT_NE(out.find("[ERROR]: Unsupported decoder type 5!\n"), std::string::npos) << out;
    TearDown();
    SetUp();
    EXPECT_EQ(decode(dir.path + "/missing.h264", 3, 16u << 20, &out), -1);
    EXPECT_NE(out.find("please check if the filename is valid!"), std::string::npos) << out;
    // Nothing was asked of the decoder.
    for (const std::string &t : iavsim_journal_texts())
        EXPECT_EQ(t.find("DECODE"), std::string::npos) << t;
}

TEST_F(DecodeRun, BitstreamBufferNotAllocated)
{
    iavsim_set_decode_bsb_size(0);
    std::string out;
    // The mapping fails first, so run_decode() is not called and the file name is not used.
    EXPECT_EQ(decode("/nonexistent", 3, 16u << 20, &out), -100);
    EXPECT_EQ(out, "[ERROR]: memory part 1 is not allocated!\n");
}

// Fills the record by hand instead of calling decode(), which would overwrite the bad address with
// kHighMem. The clip itself is valid, so the run gets as far as entering decode mode and fails
// there.
TEST_F(DecodeRun, FrameBufferOutsideMemoryIsRefused)
{
    if (!clip_tools_present())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    clip_dir dir;
    std::string f = dir.path + "/c.h264";
    ASSERT_TRUE(clip_make(f, 64, 64, 3, "-c:v libx264", "h264"));
    put_u64(g_params.decode_mode, 120, 0x1000);
    std::string out;
    transcode_params_t &p = g_params;
    snprintf(p.input_file, sizeof p.input_file, "%s", f.c_str());
    p.decoder_type = 3;
    p.decode_mode[28] = 3;
    p.decode_mode[3] = 1;
    put_u32(p.decode_mode, 128, 1u << 20);
    iav_fd = iav_open(krv_cpath("/dev/iav"), O_RDWR);
    testing::internal::CaptureStdout();
    p.bsb_map = map_bsb(&p.bsb_map_size);
    EXPECT_EQ(run_decode(), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[error]: Enter decode mode fail!!!\n"), std::string::npos) << out;
}

} // namespace
