// The command-line handler of the output options (the option codes of a command-line
// parser that this system does not run).
#include "video/krv_avi/krv_vout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The output controller of a selector becomes the current output, with the text as its mode.
int select_output(int selector, const char *arg, int fd, bool with_color)
{
    // The struct carries the selector into the call and the output number back out, so v.value
    // means something else after the ioctl.
    iav_voutc_id v{(uint32_t)selector};
    if (iav_ioctl(fd, IAV_IOC_VOUT_GET_VOUTC_ID, &v) < 0) {
        perror("IAV_IOC_VOUT_GET_VOUTC_ID");
        return -1;
    }
    // The returned number indexes vout_options, so it is checked first. A refused selection leaves
    // cur_vout_id on the output chosen before.
    if (v.value >= IAV_VOUT_NUM)
        return -1;
    cur_vout_id = (int)v.value;
    vout_options_t &o = vout_options[v.value];
    o.type = (int)v.value;
    if (!with_color) {
        vout_store_mode(o, arg);
        return 0;
    }
    char mode[32] = {0}, color[8] = {0};
    // "1080p:yuv422" yields mode "1080p", colour "yuv422" and n 2. Without a colon part n is at
    // most 1 and hdmi_color_format keeps its value. The widths 31 and 7 leave room for the
    // terminating zero.
    int n = sscanf(arg ? arg : "", "%31[0-9a-z;.]:%7[0-9a-z]", mode, color);
    vout_store_mode(o, mode);
    if (n == 2)
        snprintf(hdmi_color_format, sizeof hdmi_color_format, "%s", color);
    return 0;
}

int number(const char *arg)
{
    return arg ? atoi(arg) : 0;
}

} // namespace

// An output has to be selected before the other options, because they write to the current one.
// Codes that are not handled here return 0, the same as success; -1 comes only from a failed
// selection.
int handle_vout_option(int code, const char *arg, int fd)
{
    switch (code) {
    case 769:
        return select_output(2, arg, fd, false);
    case 770:
        return select_output(1, arg, fd, true);
    case 771:
        return select_output(0, arg, fd, false);
    case 782:
        return select_output(5, arg, fd, false);
    case 783:
        return select_output(4, arg, fd, false);
    case 784:
        return select_output(3, arg, fd, false);
    case 788: {
        vout_options_t &o = vout_current_output("Please specifiy VOUT first 314!");
        // The buffer id is one global for both outputs, while the mask bit belongs to the current
        // output.
        vout_fb_id = number(arg);
        o.option_mask |= 1u << VOUT_OPT_SELECT_FB;
        return 0;
    }
    default:
        break;
    }
    if (code < 772 || code > 790)
        return 0;
    vout_options_t &o = vout_current_output("Please specifiy VOUT first!");
    // Stays -1 for the options that have no mask bit: 780, 785, 786 and 789.
    int bit = -1;
    switch (code) {
    case 772:
        parse_vout_window(&o.video, 'x', arg), bit = VOUT_OPT_VIDEO_SIZE;
        break;
    case 773:
        parse_vout_window(&o.video, ',', arg), bit = VOUT_OPT_VIDEO_OFFSET;
        break;
    case 774:
        parse_vout_window(&o.osd, 'x', arg), bit = VOUT_OPT_OSD_SIZE;
        break;
    case 775:
        parse_vout_window(&o.osd, ',', arg), bit = VOUT_OPT_OSD_OFFSET;
        break;
    case 776:
        o.flip = parse_vout_flip(arg), bit = VOUT_OPT_FLIP;
        break;
    case 777:
        o.video_flag = 1, bit = VOUT_OPT_VIDEO_FLAG;
        break;
    case 778:
        o.rotate = parse_vout_flip(arg), bit = VOUT_OPT_ROTATE;
        break;
    case 779:
        o.switch_source = number(arg), bit = VOUT_OPT_SWITCH_VIDEO;
        break;
    case 780:
        // The value is stored inverted: "0" or a missing argument gives 1, "5" gives 0.
        o.bit8_flag = 1, o.bit8_value = number(arg) == 0 ? 1 : 0;
        break;
    case 781:
        parse_vout_window(&o.osd_rescale, 'x', arg);
        o.osd_rescale.x = o.osd_rescale.y = 0, bit = VOUT_OPT_OSD_RESCALE;
        break;
    case 785:
        o.canvas_flag = 1;
        break;
    case 786:
        o.mode_flag[0] = 1;
        break;
    case 787:
        o.halted = 1, bit = VOUT_OPT_HALT;
        break;
    case 789:
        o.mode_flag[1] = 1;
        break;
    case 790:
        o.mode_flag[2] = 1, bit = VOUT_OPT_MODE_FLAG2;
        break;
    default:
        return 0;
    }
    // Bits accumulate over calls: 772 followed by 773 leaves mask 3, with size and position in the
    // same window.
    if (bit >= 0)
        o.option_mask |= 1u << bit;
    return 0;
}
