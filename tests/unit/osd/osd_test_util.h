// Shared set-up of the OSD tests: a fresh device root with the video driver and framebuffer
// stand-ins, the driver previewing, the main stream 1920 x 1080 and the sub stream 720 x 480
// encoding, and the OSD torn down afterwards.
#pragma once
#include "config/parse_config.h"
#include "fb_dev.h"
#include "iav_ioctl.h"
#include "iavsim.h"
#include "image/krv_osd.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

class OsdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iavsim_reset();
        iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
        krv_write_file(root.path("/dev/iav"), "");
        krv_write_file(root.path("/dev/fb0"), "");
        krv_write_file(root.path("/dev/fb1"), "");
        fbsim_reset();
        fbsim_set_resolution(0, 0);
        iavsim_set_state(IAV_STATE_PREVIEW);
        saved_ = g_media_config;
        g_media_config.gConfig_encodeMode = 0;
        g_media_config.gConfig_size[0] = 17; // 1920 x 1080
        g_media_config.gConfig_size[1] = 4;  // 720 x 480
        set_stream(0, 1920, 1080, 0);
        set_stream(1, 720, 480, 0);
    }
    void TearDown() override
    {
        krv_osd_deinit();
        krv_fb_exit(2);
        g_media_config = saved_;
    }
    // The stream's format (flags: IAV_FORMAT_HFLIP, _VFLIP, _ROTATE) and an encoding state.
    static void set_stream(int s, uint32_t w, uint32_t h, uint8_t flags, int state = IAV_STREAM_STATE_ENCODING)
    {
        iav_stream_cfg cfg{};
        cfg.id = (uint32_t)s;
        cfg.item = IAV_ITEM_FORMAT;
        cfg.arg.format.type = IAV_STREAM_TYPE_H264;
        cfg.arg.format.width = w;
        cfg.arg.format.height = h;
        cfg.arg.format.flags = flags;
        iavsim_put_stream_item(s, IAV_ITEM_FORMAT, cfg);
        iavsim_set_stream_state(s, state);
    }
    static osd_area_t area(uint16_t w, uint16_t h, uint16_t x, uint16_t y)
    {
        return osd_area_t{1, w, h, x, y};
    }
    static std::vector<uint8_t> overlay(uint32_t offset, size_t len)
    {
        std::vector<uint8_t> out(len);
        EXPECT_TRUE(iavsim_overlay_read(offset, out.data(), len));
        return out;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    KrvTestRoot root;

private:
    media_config_t saved_;
};
