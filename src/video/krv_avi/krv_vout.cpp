// Video output options and their requests: output modes, output parameters and windows,
// and the switch, halt and framebuffer requests.
#include "video/krv_avi/krv_vout.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Gathers the settings of each video output and turns them into driver requests.
// krv_vout_handle_options picks the output and records its mode text and window; set_vout_mode
// later sends the modes, and set_vout_params the windows, flags and the switch, halt and
// framebuffer requests. setup_vout_with_color runs these two in that order. The stages share
// vout_options, whose option_mask marks the values that were really given. cur_vout_id must name
// an output before a window is parsed, or the process ends.
vout_options_t vout_options[IAV_VOUT_NUM];
int cur_vout_id = -1;
int vout_flag = 0;
int vout_fb_id = 0;
char hdmi_color_format[8];

namespace {

// default_fps is in thousandths; 0 means the row has no rate of its own and parse_vout_mode picks
// one by scan type.
struct vout_mode_row {
    const char *name, *alias;
    int code, default_fps;
};

const vout_mode_row vout_mode_table[] = {
    {"auto", "native", 0, 0},       {"720x480", "480", 13, 0},   {"720x576", "576", 14, 50000},
    {"800x480", "wvga", 16, 60000}, {"1280x720", "720", 27, 0},  {"1280x768", "", 111, 0},
    {"2560x768", "", 112, 0},       {"1280x320", "", 26, 0},     {"960x240", "", 20, 60000},
    {"1920x1080", "1080", 40, 0},   {"2560x1440", "4m", 55, 0},  {"3840x2160", "2160", 65, 0},
    {"1920x2160", "", 71, 0},       {"1920x480", "", 76, 0},     {"320x480", "", 4, 0},
    {"1152x576", "", 24, 60000},    {"320x240", "", 2, 30000},   {"1200x1920", "", 87, 60000},
    {"1920x720", "", 78, 60000},    {"1280x3840", "", 100, 0},   {"1280x800", "", 28, 0},
    {"2560x800", "", 54, 0},        {"640x480", "", 10, 0},      {"720x1280", "", 15, 0},
    {"800x1280", "", 17, 0},        {"480x800", "", 9, 0},       {"2560x720", "", 115, 0},
    {"3840x1080", "", 116, 0},      {"1920x2162", "", 124, 60000},
};
static_assert(sizeof vout_mode_table / sizeof vout_mode_table[0] == 29);

template <typename T> int request(int fd, const char *name, unsigned long code, T *arg)
{
    if (iav_ioctl(fd, code, arg) < 0) {
        perror(name);
        return -1;
    }
    return 0;
}

bool has(const vout_options_t &o, int bit)
{
    return (o.option_mask & (1u << bit)) != 0;
}

void set_bit(vout_options_t &o, int bit)
{
    o.option_mask |= 1u << bit;
}

// A decimal rate in thousandths, truncated: "59.94" gives 59940.
int parse_rate_milli(const char *s)
{
    long whole = 0, frac = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9')
        whole = whole * 10 + (*s++ - '0');
    // Only three decimals count and later digits are read but dropped, so "23.9765" gives 23976.
    if (*s == '.')
        for (s++; *s >= '0' && *s <= '9'; s++)
            if (digits < 3)
                frac = frac * 10 + (*s - '0'), digits++;
    // Pads a short fraction to three digits: "7.5" leaves 5 after one digit, becomes 500 and gives
    // 7500.
    while (digits++ < 3)
        frac *= 10;
    return (int)(whole * 1000 + frac);
}

// A window may touch the far edges: in an area 1920 wide starting at 0, a width of 1280 fits at x
// 640 but not at 641.
bool inside(const iav_rect &area, const iav_point &off, const iav_size &size)
{
    return off.x >= area.x && off.x + size.width <= area.x + area.width && off.y >= area.y &&
           off.y + size.height <= area.y + area.height;
}

// Every text other than these two gives 0, so "rgb" needs no case of its own.
uint32_t color_code(const char *text)
{
    if (!strcmp(text, "yuv422"))
        return 1;
    if (!strcmp(text, "yuv444"))
        return 2;
    return 0;
}

iav_point point(const vout_window_t &w)
{
    return iav_point{(uint32_t)w.x, (uint32_t)w.y};
}
iav_size size(const vout_window_t &w)
{
    return iav_size{(uint32_t)w.width, (uint32_t)w.height};
}

// Steps 2 to 6 of one output: -1 on a refused window or a failed request; 1 when the
// output needs no parameters.
int output_params(int fd, int id, vout_options_t &o)
{
    // The driver's present parameters are read first and only the given options laid over them, so
    // whatever was not chosen keeps its value.
    iav_vout_params p{};
    p.id = (uint32_t)id;
    if (iav_ioctl(fd, IAV_IOC_VOUT_GET_PARAMS, &p) < 0) {
        // An output that is not there is no failure: the result 1 lets set_vout_params carry on,
        // as it stops only on negative values.
        if (errno == ENODEV) {
            printf("Not Detect Vout[%d]\n", id);
            return 1;
        }
        perror("IAV_IOC_VOUT_GET_PARAMS");
        return -1;
    }
    // When a mode was given and the driver's video flag is on, the option is switched on here, so
    // the stored video_flag replaces the driver's bit further down.
    if ((p.flags & IAV_VOUT_FLAG_VIDEO) && o.has_mode && !has(o, VOUT_OPT_VIDEO_FLAG))
        set_bit(o, VOUT_OPT_VIDEO_FLAG);
    if (o.option_mask == 0)
        return 1;
    // The sense is inverted: a stored value of 0 sets the bit and any other value clears it.
    if (o.bit8_flag)
        p.flags = o.bit8_value == 0 ? p.flags | IAV_VOUT_FLAG_BIT8 : p.flags & ~IAV_VOUT_FLAG_BIT8;
    if (has(o, VOUT_OPT_VIDEO_SIZE))
        p.video_size = size(o.video);
    if (has(o, VOUT_OPT_VIDEO_OFFSET))
        p.video_offset = point(o.video);
    // Tests the merged values, so a new size alone is checked against the offset the driver
    // already had.
    if (!inside(p.area, p.video_offset, p.video_size)) {
        printf("Invalid VOUT video window!\n");
        return -1;
    }
    if (has(o, VOUT_OPT_OSD_SIZE))
        p.osd_size = size(o.osd);
    if (has(o, VOUT_OPT_OSD_OFFSET))
        p.osd_offset = point(o.osd);
    if (has(o, VOUT_OPT_OSD_RESCALE)) {
        p.flags |= IAV_VOUT_FLAG_OSD_RESCALE;
        p.osd_rescaler_offset = iav_point{0, 0};
        p.osd_rescaler_size = size(o.osd_rescale);
    }
    // With rescaling on, the OSD's own window may exceed the output area; the rescaler window is
    // checked below instead.
    if (!(p.flags & IAV_VOUT_FLAG_OSD_RESCALE) && !inside(p.area, p.osd_offset, p.osd_size)) {
        printf("Invalid VOUT OSD window!\n");
        return -1;
    }
    if (!inside(p.area, p.osd_rescaler_offset, p.osd_rescaler_size)) {
        printf("Invalid VOUT OSD rescaler window!\n");
        return -1;
    }
    // Flip and rotation each fill a two-bit field, so their values run from 0 to 3;
    // parse_vout_flip stays within that.
    if (has(o, VOUT_OPT_FLIP))
        krv_bits_put(p.flags, IAV_VOUT_FLIP_SHIFT, 2, (uint32_t)o.flip);
    if (has(o, VOUT_OPT_VIDEO_FLAG))
        krv_bits_put(p.flags, 0, 1, (uint32_t)o.video_flag);
    if (has(o, VOUT_OPT_ROTATE))
        krv_bits_put(p.flags, IAV_VOUT_ROTATE_SHIFT, 2, (uint32_t)o.rotate);
    return request(fd, "IAV_IOC_VOUT_SET_PARAMS", IAV_IOC_VOUT_SET_PARAMS, &p);
}

} // namespace

// The current output, or the end of the process when none was chosen.
vout_options_t &vout_current_output(const char *message)
{
    // Ends the process instead of returning an error, so callers use the reference without a
    // check.
    if (cur_vout_id < 0) {
        printf("%s\n", message);
        exit(-1);
    }
    return vout_options[cur_vout_id];
}

void vout_store_mode(vout_options_t &o, const char *text)
{
    memset(o.mode_buf, 0, sizeof o.mode_buf);
    strncpy(o.mode_buf, text ? text : "", sizeof o.mode_buf - 1);
    o.has_mode = 1;
}

void vout_options_reset(void)
{
    // Only the per-output options, the current output and vout_flag go back to their defaults;
    // vout_fb_id and hdmi_color_format keep their values.
    for (vout_options_t &o : vout_options)
        o = vout_options_t{};
    cur_vout_id = -1;
    vout_flag = 0;
}

// Splits a text such as "1920x1080p29.97" at the scan letter: the front part is looked up as name
// or alias and gives code 40, the rest gives the rate 29970. When no row matches the result is -1,
// with *mode and *fps_1000 left unwritten.
int parse_vout_mode(const char *text, int *mode, int *interlaced, int *fps_1000)
{
    char cut[32];
    memset(cut, 0, sizeof cut);
    strncpy(cut, text ? text : "", sizeof cut - 1);
    char *split = strchr(cut, 'i');
    *interlaced = split != nullptr;
    if (!split)
        split = strchr(cut, 'p');
    int rate = 0;
    if (split) {
        rate = parse_rate_milli(split + 1);
        *split = '\0';
    }
    // A rate in the text wins, then the row's default, then 59940 for interlaced or 60000 for
    // progressive. So "1080i" gives 59940 and "720x576" 50000.
    for (const vout_mode_row &r : vout_mode_table) {
        if (strcmp(cut, r.name) != 0 && strcmp(cut, r.alias) != 0)
            continue;
        *mode = r.code;
        *fps_1000 = rate ? rate : r.default_fps ? r.default_fps : *interlaced ? 59940 : 60000;
        printf("mode = %d, fps = %d, interlaced = %d\n", *mode, *fps_1000, *interlaced);
        return 0;
    }
    return -1;
}

// The separator decides both the format and the target: 'x' reads a size such as "1280x720", any
// other character an offset. Text that does not hold two numbers ends the process.
void parse_vout_window(vout_window_t *window, char separator, const char *text)
{
    vout_current_output("Please specifiy VOUT first!");
    int a, b;
    char fmt[8] = {'%', 'd', separator, '%', 'd', 0};
    if (!text || sscanf(text, fmt, &a, &b) != 2) {
        printf("Invalid window size/offset!\n");
        exit(-1);
    }
    if (separator == 'x') {
        window->width = a;
        window->height = b;
    } else {
        window->x = a;
        window->y = b;
    }
}

int krv_vout_handle_options(int option, const char *mode, int width, int height, int x, int y)
{
    printf("==============%d\n", option);
    int id;
    // Options 0 and 1 address output 1, options 2 and 3 output 0. Only 0 and 2 store a mode and
    // window below.
    switch (option) {
    case 0:
    case 1:
        id = 1;
        vout_flag = option == 0 ? 1 : 2;
        break;
    case 2:
    case 3:
        id = 0;
        vout_flag = option == 2 ? 2 : 1;
        break;
    default:
        printf("krv_vout_handle_options error!\n");
        return -1;
    }
    vout_options_t &o = vout_options[id];
    // The type equals the output number, so output 1 has type 1, the one that set_vout_mode gives
    // a colour format.
    o.type = id;
    // Must be set before the window is parsed below, because parse_vout_window insists on a
    // current output.
    cur_vout_id = id;
    if (option == 0 || option == 2)
        vout_store_mode(o, mode);
    if (option == 2)
        o.halted = 0;
    if (option == 3)
        o.canvas_flag = 1;
    printf("vout_id : %d\n", id);
    printf("vout_format : %s\n", o.has_mode ? o.mode_buf : "");
    printf("vout_flag: %d\n", vout_flag);
    // Without a positive width and height no option bit is set, and output_params then keeps the
    // driver's window.
    if ((option == 0 || option == 2) && width > 0 && height > 0) {
        char text[32];
        snprintf(text, sizeof text, "%d,%d", x, y);
        parse_vout_window(&o.video, ',', text);
        set_bit(o, VOUT_OPT_VIDEO_OFFSET);
        snprintf(text, sizeof text, "%dx%d", width, height);
        parse_vout_window(&o.video, 'x', text);
        set_bit(o, VOUT_OPT_VIDEO_SIZE);
        printf("video_win_w : %d,video_win_h : %d\n", width, height);
    }
    printf("==============%d\n", option);
    return 0;
}

int set_vout_mode(int fd)
{
    for (int id = 0; id < IAV_VOUT_NUM; id++) {
        const vout_options_t &o = vout_options[id];
        // Outputs with no mode or marked halted are passed over. Those handled before a failure
        // keep their new mode.
        if (!o.has_mode || o.halted)
            continue;
        int mode, interlaced, fps;
        if (parse_vout_mode(o.mode_buf, &mode, &interlaced, &fps) < 0) {
            printf("Unknown vout mode\n");
            return -1;
        }
        iav_vout_mode m{(uint32_t)id, (uint32_t)o.type, (uint32_t)mode, (uint32_t)interlaced, (uint32_t)fps, 0};
        // The third flag counts only when its option bit is set as well.
        m.flags = (o.mode_flag[0] ? 1u : 0) | (o.mode_flag[1] ? 2u : 0) |
                  (o.mode_flag[2] && has(o, VOUT_OPT_MODE_FLAG2) ? 4u : 0);
        if (o.type == 1)
            m.flags |= color_code(hdmi_color_format) << IAV_VOUT_COLOR_SHIFT;
        if (request(fd, "IAV_IOC_VOUT_SET_MODE", IAV_IOC_VOUT_SET_MODE, &m) < 0)
            return -1;
    }
    return 0;
}

int set_vout_params(int fd)
{
    for (int id = 0; id < IAV_VOUT_NUM; id++) {
        vout_options_t &o = vout_options[id];
        // The halted mark holds back only the parameters; the switch, halt and framebuffer
        // requests below depend on their own option bits.
        if (!o.halted && output_params(fd, id, o) < 0)
            return -1;
        if (has(o, VOUT_OPT_SWITCH_VIDEO)) {
            iav_vout_switch s{(uint32_t)id, (uint32_t)o.switch_source};
            if (request(fd, "IAV_IOC_VOUT_SWITCH_VIDEO", IAV_IOC_VOUT_SWITCH_VIDEO, &s) < 0)
                return -1;
        }
        if (has(o, VOUT_OPT_HALT)) {
            uint32_t vid = (uint32_t)id;
            if (request(fd, "IAV_IOC_VOUT_HALT", IAV_IOC_VOUT_HALT, &vid) < 0)
                return -1;
        }
        if (has(o, VOUT_OPT_SELECT_FB)) {
            iav_vout_fb f{(uint32_t)id, (uint32_t)vout_fb_id};
            if (request(fd, "IAV_IOC_VOUT_SELECT_FB", IAV_IOC_VOUT_SELECT_FB, &f) < 0)
                return -1;
        }
    }
    return 0;
}

int setup_vout_with_color(int fd, int yuv)
{
    // Written before set_vout_mode, which reads it for outputs of type 1. Any yuv value other than
    // 1 selects "rgb".
    snprintf(hdmi_color_format, sizeof hdmi_color_format, "%s", yuv == 1 ? "yuv422" : "rgb");
    printf("set to %s\n", hdmi_color_format);
    if (set_vout_mode(fd) < 0 || set_vout_params(fd) < 0) {
        printf(">>>>>vout setup  ");
        return -1;
    }
    return 0;
}

int parse_vout_flip(const char *text)
{
    if (!text)
        return 0;
    // Compared first because "hv" also begins with 'h' and would otherwise come out as 2. The
    // later tests look at the first letter only.
    if (!strcmp(text, "hv"))
        return 1;
    if (text[0] == 'h')
        return 2;
    if (text[0] == 'v')
        return 3;
    return 0;
}
