/*
 * Brings the simulated driver and the pipeline's global settings to a known empty state before
 * each test, and gives tests short ways to prepare a stream. The prepare helpers only fill the
 * settings and raise the stream's mask bit, leaving the driver alone. configure_and_start goes the
 * other way: it puts the format straight into the driver and starts encoding, bypassing those
 * settings.
 */
#include "avi_fixture.h"

#include <cstring>

void AviTest::SetUp()
{
    iavsim_reset();
    iavsim_set_encode_mode(IAVSIM_ENCODE_OFF); // the control plane only, unless a test asks
    krv_write_file(root.path("/dev/iav"), "");
    ASSERT_GE(krv_open_iav(), 0);
    encode_settings_reset();
    // These masks and tables are globals that survive from one test to the next, and a bit left
    // set would make a later test act on a stream it never prepared.
    encode_format_mask = encode_config_mask = manual_arm_pts_mask = 0;
    memset(manual_arm_pts, 0, sizeof manual_arm_pts);
    start_stream_mask = stop_stream_mask = 0;
    memset(framerate_factor, 0, sizeof framerate_factor);
    frame_factor_mask = fps_update_mask = abs_fps_enable_map = abs_fps_map = 0;
    memset(fps_update_next_gop, 0, sizeof fps_update_next_gop);
    memset(abs_fps_enable, 0, sizeof abs_fps_enable);
    memset(abs_fps, 0, sizeof abs_fps);
    force_idr_mask = frame_sync_mask = qp_update_mask = item_07_mask = item_0e_mask = frame_trigger_mask = 0;
    memset(qp_update_settings, 0, sizeof qp_update_settings);
    memset(item_0e_settings, 0, sizeof item_0e_settings);
    memset(frame_trigger_settings, 0, sizeof frame_trigger_settings);
    g_resource_encode_mode = krv_opt{0, 0};
}

void AviTest::TearDown()
{
    krv_close_iav();
}

void AviTest::prepare_format(int stream, int type, int width, int height, int canvas)
{
    encode_format_settings_t &f = encode_format_settings[stream];
    f.type = krv_opt{type, 1};
    f.size = krv_opt2{{width, height}, 1};
    f.source_canvas = krv_opt{canvas, 1};
    encode_format_mask |= 1u << stream;
}

void AviTest::prepare_h26x(int stream, int gop, int rc_mode, int cbr_bitrate)
{
    h26x_codec_settings_t &h = encode_codec_settings[stream].h26x;
    h.gop_N = krv_opt{gop, 1};
    h.rc_mode = krv_opt{rc_mode, 1};
    h.cbr_bitrate = krv_opt{cbr_bitrate, 1};
    h.profile = krv_opt{1, 1};
    h.au_type = krv_opt{0, 1};
    h.slice_num = krv_opt{1, 1};
    encode_config_mask |= 1u << stream;
}

void AviTest::configure_and_start(int stream, int type)
{
    preview();
    iav_stream_cfg c{};
    c.arg.format.type = (uint32_t)type;
    c.arg.format.width = 640;
    c.arg.format.height = 360;
    iavsim_put_stream_item(stream, IAV_ITEM_FORMAT, c);
    int fd = get_iav_fd();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, (unsigned long)(1u << stream)), 0);
}
