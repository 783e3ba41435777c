// Stream encoder set-up and the driver helpers against the simulated driver: the rate-control
// contents of the four modes with the QP tables, the per-stream requests, the QP limits, the
// canvases and the stream formats.
#include "encode_config.h"
#include "iav_device.h"
#include "iav_helpers.h"
#include "krv_path.h"
#include "krv_test_root.h"
#include "zindrel_iav.h"
#include "zindrel_options.h"
#include "zindrel_params.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The inspection calls of the simulated driver (iavsim.h) used here.
void iavsim_reset(void);
std::vector<std::string> iavsim_journal_texts(void);

namespace {

class EncoderSetup : public testing::Test {
protected:
    void SetUp() override
    {
        krv_write_file(root_.path("/dev/iav"), "");
        iavsim_reset();
    }
    void TearDown() override
    {
        if (iav_fd >= 0)
            iav_close(iav_fd);
        iav_fd = -1;
    }

    // Parses the options, puts the driver into preview with the stream formats set as the
    // main sequence does for a clip of the given size, and configures the encoders.
    int configure(std::vector<std::string> args, uint32_t clip_w, uint32_t clip_h, std::string *out)
    {
        args.insert(args.begin(), "zindrel");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        zindrel_reset_state();
        testing::internal::CaptureStdout();
        int r = parse_options((int)args.size(), argv.data());
        g_params.clip_width = clip_w;
        g_params.clip_height = clip_h;
        g_params.clip_pitch = (clip_w + 63) / 64 * 64;
        g_params.frame_count = 10;
        iav_fd = iav_open(krv_cpath("/dev/iav"), O_RDWR);
        if (r == 0) {
            enter_idle();
            iav_vin_mode vin{}; // preview needs an input mode, as init_vin sets it
            r = iav_ioctl(iav_fd, IAV_IOC_VIN_SET_MODE, &vin);
        }
        if (r == 0)
            r = iav_ioctl(iav_fd, IAV_IOC_ENABLE_PREVIEW, 0ul);
        if (r == 0)
            r = setup_stream_formats();
        if (r == 0)
            r = configure_stream_encoders();
        for (int s = 0; r == 0 && s < ZINDREL_MAX_STREAMS; s++)
            if (qp_mask & (1u << s))
                r = apply_qp_limits(s);
        fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        return r;
    }

    std::vector<uint8_t> config(int s, uint32_t id)
    {
        std::vector<uint8_t> cfg(sizeof(iav_stream_cfg));
        put_u32(cfg.data(), 0, (uint32_t)s);
        put_u32(cfg.data(), 4, id);
        EXPECT_EQ(iav_ioctl(iav_fd, IAV_IOC_GET_STREAM_CONFIG, cfg.data()), 0);
        return std::vector<uint8_t>(cfg.begin() + 8, cfg.end());
    }

    KrvTestRoot root_;
};

struct rc_case {
    std::vector<std::string> args;
    uint32_t clip_w, clip_h;
    uint32_t item;
    uint32_t target;
    uint8_t i_min, p_min, b_min, q_min, max, byte18;
    const char *printed; // a line that must be printed, or ""
};

TEST_F(EncoderSetup, RateControlModesAndQpTables)
{
    const rc_case cases[] = {
        {{"-S", "0", "-h", "1080p", "--bc", "vbr", "--vbr-bitrate", "1000000~4000000"}, 1920, 1080, 0x1001, 4000000,
         26, 26, 26, 26, 51, 0, ""},
        {{"-S", "0", "-h", "1080p", "--bc", "cbr-quality", "--bitrate", "1000000"}, 1920, 1080, 0x1001, 1000000, 1, 1,
         1, 1, 31, 6, ""},
        {{"-S", "0", "-H", "qvga", "--bc", "vbr-quality", "--vbr-bitrate", "100000~200000"}, 320, 240, 0x3001, 200000,
         19, 19, 19, 19, 19, 6, ""},
        {{"-S", "0", "-h", "qqvga", "--bc", "vbr", "--vbr-bitrate", "1~2"}, 320, 240, 0x1001, 2, 16, 16, 16, 16, 51, 0,
         "Invalid resolution: 19200\n"},
        {{"-S", "0", "-h", "qvga", "--bc", "cbr-quality", "--bitrate", "25000000"}, 320, 240, 0x1001, 25000000, 1, 1,
         1, 1, 3, 6, "Invalid bitrate: 25000000\n"},
        {{"-S", "0", "-H", "720p", "--bc", "cbr", "--bitrate", "2000000", "--cbr-stable-br-adjust", "7"}, 1280, 720,
         0x3001, 2000000, 14, 17, 21, 15, 51, 0, ""},
    };
    for (const rc_case &c : cases) {
        SetUp();
        std::string out;
        ASSERT_EQ(configure(c.args, c.clip_w, c.clip_h, &out), 0) << out;
        std::vector<uint8_t> rc = config(0, c.item);
        EXPECT_EQ(get_u32(rc.data(), 4), c.target) << c.args[4];
        EXPECT_EQ(rc[8], 4);
        EXPECT_EQ(rc[9], c.i_min) << c.args[4];
        EXPECT_EQ(rc[11], c.p_min);
        EXPECT_EQ(rc[13], c.b_min);
        EXPECT_EQ(rc[21], c.q_min);
        EXPECT_EQ(rc[10], c.max) << c.args[4];
        EXPECT_EQ(rc[12], c.max);
        EXPECT_EQ(rc[14], c.max);
        EXPECT_EQ(rc[20], c.max);
        EXPECT_EQ(rc[18], c.byte18);
        if (c.args[4] == "cbr") {
            EXPECT_EQ((get_u32(rc.data(), 32) >> 26) & 15, 7u);
        }
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        TearDown();
    }
}

struct refused_case {
    std::vector<std::string> args;
    const char *message;
};

TEST_F(EncoderSetup, RefusedSettings)
{
    const refused_case cases[] = {
        {{"-S", "0", "-h", "qvga", "--aqp-type", "1"}, "The aqp type can only be set for HEVC!\n"},
        {{"-S", "0", "-h", "qvga", "-S", "1", "--idr", "2"},
         "Please specify stream type (H.264, H.265 or mjpeg) first for stream B!\n"},
        // The mode is evaluated for every stream with a knob, even when only the bitrate changes.
        {{"-S", "0", "-h", "qvga", "--bc", "abr", "--bitrate", "1000"}, "Unknown rate control mode [-1] !\n"},
    };
    for (const refused_case &c : cases) {
        SetUp();
        std::string out;
        EXPECT_EQ(configure(c.args, 320, 240, &out), -1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        TearDown();
    }
}

TEST_F(EncoderSetup, CodecRecordSlicesAndWarnings)
{
    std::string out;
    ASSERT_EQ(configure({"-S", "0", "-h", "qvga", "--slice-num", "4", "--skip-strength", "2", "-N", "60", "--idr", "3",
                         "--deblocking-alpha", "-2", "--profile", "2", "--chroma-qp-offset", "-3"},
                        320, 240, &out),
              0);
    EXPECT_NE(out.find("Skip strength only works for HEVC.\n"), std::string::npos) << out;
    std::vector<uint8_t> sl = config(0, 0x100A);
    EXPECT_EQ(sl[0], 4);
    EXPECT_EQ(sl[1], 0);
    std::vector<uint8_t> gop = config(0, 0x1000);
    EXPECT_EQ(get_u32(gop.data(), 4), 60u);
    EXPECT_EQ(get_u32(gop.data(), 8), 3u);
    uint8_t c[sizeof(iav_h26x_cfg)] = {};
    ASSERT_EQ(iav_ioctl(iav_fd, IAV_IOC_GET_H264_CONFIG, c), 0);
    EXPECT_EQ(get_u16(c, 6), 60);
    EXPECT_EQ(c[8], 3);
    EXPECT_EQ(c[9], 2);
    EXPECT_EQ((get_u32(c, 12) >> 11) & 31, 29u);   // -3 in 5 bits
    EXPECT_EQ(get_u32(c, 32) & 15, 14u);           // -2 in 4 bits
    EXPECT_EQ((get_u32(c, 20) >> 10) & 1, 1u);     // set by any deblocking option
    // Nothing for skip strength was sent, and the rate control was not written (no mode given).
    for (const std::string &t : iavsim_journal_texts()) {
        EXPECT_EQ(t.find("item=0x3010"), std::string::npos) << t;
        EXPECT_EQ(t.find("SET_STREAM_CONFIG stream=0 item=0x1001"), std::string::npos) << t;
    }
}

TEST_F(EncoderSetup, QpLimitsWinOverTheModeContent)
{
    std::string out;
    ASSERT_EQ(configure({"-S", "0", "-h", "1080p", "--bc", "vbr", "--vbr-bitrate", "1000000~4000000", "--qp-limit-i",
                         "20~40", "--qp-limit-q", "22~44", "--log-q-num-minus-1", "3", "--max-i-size-KB", "900"},
                        1920, 1080, &out),
              0)
        << out;
    std::vector<uint8_t> rc = config(0, 0x1001);
    EXPECT_EQ(rc[9], 20);
    EXPECT_EQ(rc[10], 40);
    EXPECT_EQ(rc[11], 26); // P as the mode set it
    EXPECT_EQ(rc[21], 22);
    EXPECT_EQ(rc[20], 44);
    EXPECT_EQ(get_u32(rc.data(), 24), 900u);
    // Bits 16 to 18 of the word at 20 share bytes 22 and 23 with nothing else written.
    EXPECT_EQ((get_u32(rc.data(), 20) >> 16) & 7, 3u);
}

TEST_F(EncoderSetup, StreamFormatsAndCanvases)
{
    std::string out;
    ASSERT_EQ(configure({"-S", "0", "-h", "qvga", "-S", "1", "-m", "qvga", "-S", "2", "-H", "qqvga"}, 320, 240, &out),
              0);
    std::vector<uint8_t> f0 = config(0, 0), f1 = config(1, 0), f2 = config(2, 0);
    EXPECT_EQ(get_u32(f0.data(), 0), 1u);
    EXPECT_EQ(get_u32(f0.data(), 12), 320u);
    EXPECT_EQ(get_u16(f0.data(), 20), 10);
    EXPECT_EQ(f0[22], 0); // clip size: source 0
    EXPECT_EQ(f1[22], 0);
    EXPECT_EQ(f2[22], 1); // the smaller stream takes the next source
    EXPECT_EQ(get_u32(f2.data(), 0), 3u);
    // The canvas layout in the system resource.
    ASSERT_EQ(setup_canvases(), -1) << "the driver refuses a resource change outside idle";
    enter_idle();
    ASSERT_EQ(setup_system_resource(), 0);
    ASSERT_EQ(setup_canvases(), 0);
    uint8_t res[sizeof(iav_system_resource)];
    get_system_resource(res);
    EXPECT_EQ(res[2], 2);               // one entry beside the clip's
    EXPECT_EQ(res[2732], 1);            // two clip-size streams
    EXPECT_EQ(get_u32(res, 2720), 320u);
    EXPECT_EQ(get_u32(res, 2768), 192u); // 160 rounded up to 64
    EXPECT_EQ(get_u32(res, 2772), 120u);
    EXPECT_EQ(get_u32(res, 492 + 16), 192u); // canvas 2
    uint8_t vp[sizeof(iav_video_proc)] = {};
    vp[10] = 2;
    ASSERT_EQ(iav_ioctl(iav_fd, IAV_IOC_GET_VIDEO_PROC, vp), 0);
    EXPECT_EQ(get_u32(vp, 20), 320u);  // source window: the whole clip
    EXPECT_EQ(get_u32(vp, 36), 160u);  // output window
    EXPECT_EQ(vp[44], 1);              // mark: entry 1
    vp[10] = 1;
    ASSERT_EQ(iav_ioctl(iav_fd, IAV_IOC_GET_VIDEO_PROC, vp), 0);
    EXPECT_EQ(vp[44], 0xFF);
}

TEST(ZindrelTimer, ReportsMicrosecondsZeroPadded)
{
    timer_start();
    testing::internal::CaptureStdout();
    timer_report();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.size(), std::string("cost [000000 us].\n").size()) << out;
    EXPECT_EQ(out.compare(0, 6, "cost ["), 0);
}

} // namespace
