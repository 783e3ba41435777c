// The bring-up steps: source-buffer entries with the crop rule, stop and idle, outputs,
// input and resources while idle, preview, and the outputs' video layers.
#include "video/krv_avi/krv_avi_plan.h"

#include "video/krv_avi/buffer_cfg.h"
#include "krv_cmd.h"
#include "video/krv_avi/krv_debug_cfg.h"
#include "video/krv_avi/krv_encode_start.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_log.h"
#include "video/krv_avi/krv_vin.h"
#include "video/krv_avi/krv_vout.h"

#include <cstdio>
#include <numeric>

namespace {

// Turns the option globals filled from a plan into driver requests, in the order the driver states
// need. krv_int_source_para fills one src_buf_cfg entry per buffer, optionally cropped against
// buffer X. krv_set_up_vedio then stops the streams, enters idle with the boot parameters, sets
// outputs, input and resources, and starts preview with the outputs' video layers off. The
// remaining functions run single steps again later, such as leaving and re-entering preview or
// switching layers. State is shared through plain globals without locking, so callers must not
// overlap.
int g_source_crop_enable = 0;

// The result is both the position in src_buf_cfg and the bit number in cfg_changed_src_buf_map, so
// the two must keep the same order.
int buffer_index(char id)
{
    switch (id) {
    case 'X':
        return 0;
    case 'Y':
        return 1;
    case 'J':
        return 2;
    case 'K':
        return 3;
    case 'L':
        return 4;
    default:
        return -1;
    }
}

// With the crop switch on, a buffer takes the largest window of the main buffer with its
// own aspect ratio (x a multiple of 4, y even).
void crop_input(src_buf_cfg_t &b)
{
    uint32_t rect[4];
    // Entry 0 is buffer X, so its size must already be filled in when another buffer is cropped.
    // For X itself the two ratios are equal and the whole input is kept.
    calcCropInputRectAttr(src_buf_cfg[0].size[0], src_buf_cfg[0].size[1], b.size[0], b.size[1], rect);
    // Masking only rounds down, so the window cannot grow past the computed one. For a 960x544
    // buffer in 3840x2160 the rectangle is 3810 wide at x 14, which becomes 3808 wide at x 12.
    b.input_size[0] = rect[2] & ~3u;
    b.input_size[1] = rect[3] & ~1u;
    b.input_offset[0] = rect[0] & ~3u;
    b.input_offset[1] = rect[1] & ~1u;
    b.input_offset_flag = 1;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "##tovrek##x:%d, y:%d, input_x:%d, input_y:%d\n", b.input_offset[0],
               b.input_offset[1], b.input_size[0], b.input_size[1]);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "##tovrek##x:%d, y:%d, w:%d, h:%d\n", rect[0], rect[1], rect[2], rect[3]);
}

// One boot parameter into the idle request when its option is set.
void boot_value(iav_enter_idle &r, int param, const krv_opt &o)
{
    if (!o.set)
        return;
    // The bit marks the value as given; an option that is not set leaves both its bit and its
    // value at 0 from the request's initialisation.
    r.present |= 1u << param;
    r.value[param] = (uint32_t)o.value;
}

void fill_boot_params(iav_enter_idle &r)
{
    const dsp_boot_param_t &b = dsp_boot_param;
    // Only flag value 1, given to the first plan, sends the profile; later plans carry 2 and leave
    // it out.
    if (b.vout_profile_flag == 1)
        boot_value(r, IAV_BOOT_VOUT_PROFILE, b.vout_profile);
    boot_value(r, IAV_BOOT_VOUT_UNDERFLOW_PREVENTION, b.vout_underflow_prevention);
    for (int i = 0; i < IAV_VOUT_NUM; i++)
        if (test_option_bit(vout_options[i].option_mask, VOUT_OPT_VIDEO_FLAG))
            boot_value(r, IAV_BOOT_VOUT0_ROTATE + i, krv_opt{1, 1});
    int chips = 0, chip = -1;
    // The value sent is the index of the chosen entry, not the entry's own value. With several
    // entries set none is sent, and the idle request still goes out.
    for (int i = 0; i < KRV_DEBUG_CHIP_IDS; i++)
        if (b.debug_chip_id[i].set)
            chips++, chip = i;
    if (chips > 1)
        printf("Error! Cannot set cv2, cv22, cv25, cv28 and s6lm debug chip id at the same time!\n");
    else if (chips == 1)
        boot_value(r, IAV_BOOT_DEBUG_CHIP_ID, krv_opt{chip, 1});
    boot_value(r, IAV_BOOT_DSP_PRIVATE_DRAM, b.dsp_private_dram);
    boot_value(r, IAV_BOOT_DSP_MAX_FB_NUM, b.dsp_max_fb_num);
    boot_value(r, IAV_BOOT_OSD_PROFILE, b.osd_profile);
    boot_value(r, IAV_BOOT_VOUT_BACK_PRESSURE_MARGIN, b.vout_back_pressure_margin);
    boot_value(r, IAV_BOOT_SYNC_FIRST_VOUT_FRAME_MODE, b.sync_first_vout_frame_mode);
    boot_value(r, IAV_BOOT_BSH_NO_RESET, b.bsh_no_reset);
}

int setup_vin(void)
{
    return set_vin_mode(0, vin_options.mode, 0, 0, nullptr);
}

} // namespace

void set_source_crop_enable(int enable)
{
    g_source_crop_enable = enable;
}

int get_source_crop_enable(void)
{
    return g_source_crop_enable;
}

int calcCropInputRectAttr(uint32_t in_width, uint32_t in_height, uint32_t win_width, uint32_t win_height,
                          uint32_t rect[4])
{
    // Reducing both ratios lets equal shapes be recognised by a plain comparison: 3840x2160
    // becomes 16:9 and 720x480 becomes 3:2. std::gcd(0, 0) is 0, hence the guards on the divisions
    // below.
    uint32_t g1 = std::gcd(in_width, in_height), g2 = std::gcd(win_width, win_height);
    uint32_t iw = g1 ? in_width / g1 : 0, ih = g1 ? in_height / g1 : 0;
    uint32_t rw = g2 ? win_width / g2 : 0, rh = g2 ? win_height / g2 : 0;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "##tovrek, input ratio %u:%u, window ratio %u:%u\n", iw, ih, rw, rh);
    // Equal ratios, and a window without a size (whose ratio would divide by zero), keep the
    // whole input.
    if ((iw == rw && ih == rh) || rw == 0 || rh == 0) {
        rect[0] = 0, rect[1] = 0, rect[2] = in_width, rect[3] = in_height;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "##tovrek, no change width, height\n");
    } else if (rw * ih < rh * iw) {
        // The window is narrower than the input, compared by cross-multiplying to stay in
        // integers. For 3:2 in 16:9, 27 < 32, so the height stays 2160, the width becomes 2160 * 3
        // / 2 = 3240 and x is (3840 - 3240) / 2 = 300.
        rect[3] = in_height & ~1u;
        rect[2] = (in_height * rw / rh) & ~1u;
        rect[0] = ((in_width - rect[2]) / 2) & ~1u;
        rect[1] = 0;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "##tovrek, keep height, change width\n");
    } else {
        // The window is wider than the input. A 2:1 window in 3840x2160 keeps the width, gets a
        // height of 1920 and starts at y = 120.
        rect[2] = in_width & ~1u;
        rect[3] = (in_width * rh / rw) & ~1u;
        rect[0] = 0;
        rect[1] = ((in_height - rect[3]) / 2) & ~1u;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "##tovrek, keep width, change height\n");
    }
    return 0;
}

int krv_int_source_para(source_para_t para)
{
    if (para.type > 2) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "krv_int_source_para wrong source buffer type!\n");
        return -1;
    }
    int i = buffer_index(para.id);
    if (i < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "no this source buf.\n");
        return -1;
    }
    cur_src_buf = i;
    src_buf_cfg_t &b = src_buf_cfg[i];
    b.buffer_type = (int)para.type;
    b.buffer_type_changed_flag = 1;
    src_buf_changed_flag = 1;
    // An off buffer records its type and the change flags only; its sizes and its bit in
    // cfg_changed_src_buf_map are left alone.
    if (para.type == 0) {
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "%c is off!!!\n", para.id);
        return 0;
    }
    b.input_size[0] = para.input_width, b.input_size[1] = para.input_height;
    b.size[0] = para.width, b.size[1] = para.height;
    // K and Y get fixed maxima whatever size the plan asks for, so a 1920x1080 K still has a
    // 3840x2160 maximum. The other buffers are limited to their configured size.
    if (para.id == 'K')
        b.max_size[0] = 3840, b.max_size[1] = 2160;
    else if (para.id == 'Y')
        b.max_size[0] = 720, b.max_size[1] = 480;
    else
        b.max_size[0] = para.width, b.max_size[1] = para.height;
    // This runs after the sizes are stored because the crop reads b.size and replaces the input
    // size taken from the plan. Preview buffers (type 2) keep the plan's input size.
    if (get_source_crop_enable() == 1 && para.type != 2)
        crop_input(b);
    b.size_flag = b.input_size_flag = b.max_size_flag = 1;
    cfg_changed_src_buf_map |= 1u << i;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "src_buf_cfg[cur_buf].buffer_type_changed_flag = %d\n", b.buffer_type_changed_flag);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "[buffer %c]\n", para.id);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "[%d]-type  : %d\n", i, b.buffer_type);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "[%d]-width  :%d\n", i, b.size[0]);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "[%d]-height :%d\n", i, b.size[1]);
    return 0;
}

int do_stop_encoding(void)
{
    return stop_encode_streams(stop_stream_mask);
}

int start_configured_streams(void)
{
    return start_encode_streams(start_stream_mask);
}

int goto_idle(int flag)
{
    int state;
    if (IAV_REQUEST(IAV_IOC_GET_IAV_STATE, &state) < 0)
        return -1;
    // This check only prints; the idle request is made in either case.
    if (dsp_boot_param.vout_profile_flag && state != IAV_STATE_INIT)
        printf("Error! vout profile should be set when first entering preview.\n");
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "dsp_boot_param.vout_profile_flag %d\n", dsp_boot_param.vout_profile_flag);
    iav_enter_idle r{};
    r.flags = (uint32_t)flag & 1;
    fill_boot_params(r);
    if (IAV_REQUEST(IAV_IOC_ENTER_IDLE, &r) < 0)
        return -1;
    printf("enter IDLE done\n");
    return 0;
}

int enable_preview(void)
{
    if (IAV_REQUEST_VALUE(IAV_IOC_ENABLE_PREVIEW, 0) < 0)
        return -1;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "enable preview done\n");
    return 0;
}

int do_krv_change_parameter_during_idle(void)
{
    // The resource limits are sent only if a source buffer changed, and before the buffer setup
    // that follows them.
    if (src_buf_changed_flag && setup_resource_limit() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "setup_resource_limit error\n");
        return -1;
    }
    if (get_resource_channel_num() == 1) {
        if (get_dual_vo_flag() == 1 && krv_setup_pyramid_cfg() < 0)
            return -1;
        if (vin_flag && reset_chan_input_window(0) < 0)
            return -1;
        // Mode 1 is the variant for an idle driver, so this function must run between entering
        // idle and enabling preview.
        if (krv_set_buf_cfg_for_single_chan(1) < 0)
            return -1;
    }
    if (vcap_cfg_pending) {
        if (set_vcap_cfg() < 0)
            return -1;
        // Cleared only after success, so a failed request stays pending for the next pass through
        // idle.
        vcap_cfg_pending = 0;
    }
    return 0;
}

// Each step returns at once on failure and nothing is rolled back, so after an error the driver
// stays in whatever state the last good step left. Outputs, input and resources are set between
// idle and preview because the buffer setup needs an idle driver.
int krv_set_up_vedio(video_para_t *plan)
{
    if (do_stop_encoding() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "do_stop_encoding error!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "goto idle\n");
    if (goto_idle(1) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "goto idle error!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "vout init\n");
    if (set_vout_mode(get_iav_fd()) < 0 || set_vout_params(get_iav_fd()) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "vout init error!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "vin setup\n");
    if (setup_vin() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "vin setup error!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "setup resource\n");
    if (do_krv_change_parameter_during_idle() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "setup resource error!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "start preview\n");
    if (enable_preview() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "start preview error!%d\n", 5135);
        return -1;
    }
    // Preview starts with both video layers off; krv_int_avi decides later, once the encoder is
    // set up, whether to switch them on.
    krv_vout_config(plan, 0);
    return 0;
}

int krv_vout_switch_video(int fd, int id, int on)
{
    iav_vout_switch s{(uint32_t)id, (uint32_t)on};
    if (iav_ioctl(fd, IAV_IOC_VOUT_SWITCH_VIDEO, &s) < 0) {
        perror("IAV_IOC_VOUT_SWITCH_VIDEO");
        return -1;
    }
    return 0;
}

int krv_vout_config(const video_para_t *plan, int enable)
{
    // HDMI is output 1 and shows video only for option 0, SDI is output 0 and shows it only for
    // option 2. An enable value other than 1 turns both off. Switch failures are printed by the
    // helper and do not change the result of 0.
    int hdmi = enable == 1 && plan->vo_para_hdmi.vo_option == 0 ? 1 : 0;
    krv_vout_switch_video(get_iav_fd(), 1, hdmi);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "HDMI config %d\n", hdmi);
    int sdi = enable == 1 && plan->vo_para_sdi.vo_option == 2 ? 1 : 0;
    krv_vout_switch_video(get_iav_fd(), 0, sdi);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "SDI config %d\n", sdi);
    if (enable == 0) {
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "enable is %d\n", enable);
        krv_cmd_run({"devmem", "0xed080010", "32", "0x21140770"});
    }
    return 0;
}

int krv_ctrl_vo(int mode)
{
    // Mode 1 goes idle and any other value goes the opposite way. Preview has to be running before
    // the configured streams are started, and a stream failure leaves preview on.
    if (mode == 1) {
        if (goto_idle(0) < 0) {
            KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "goto idle error!\n");
            return -1;
        }
        return 0;
    }
    if (enable_preview() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "start preview error!\n");
        return -1;
    }
    if (start_configured_streams() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "start encoding error!\n");
        return -1;
    }
    return 0;
}

int krv_start_preview(void)
{
    if (enable_preview() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "start preview error!%d\n", __LINE__);
        return -1;
    }
    return 0;
}

int krv_vout_switch_video_twice(int fd, int on)
{
    int ret = 0;
    for (int id = 0; id < IAV_VOUT_NUM; id++)
        if (krv_vout_switch_video(fd, id, on) < 0)
            ret = -1;
    return ret;
}

int set_hdmi_color_format(int yuv)
{
    return setup_vout_with_color(get_iav_fd(), yuv);
}

int set_vout_mode_and_setup(int index, const char *mode)
{
    if (index < 0 || index >= IAV_VOUT_NUM)
        return -1;
    // The mode is stored first because the two calls below take no index and work from the stored
    // options. It stays stored even if they fail.
    vout_store_mode(vout_options[index], mode);
    if (set_vout_mode(get_iav_fd()) < 0 || set_vout_params(get_iav_fd()) < 0)
        return -1;
    return 0;
}
