// OSD area layout of the two encoded streams and the framebuffer OSD start that ends every
// video start or restart.
#include "video/krv_video_osd.h"

#include "extern_libdotmatrixUtil_interface.h"
#include "gpio_sysfs.h"
#include "krv_log.h"
#include "video/krv_video.h"
#include "config/parse_config.h"
#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_path.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "ptz/person_track/person_track.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define LOG_TAG "SOC"

namespace {

std::atomic<int> g_osd_main_width{704};
std::atomic<int> g_osd_main_height{480};
std::atomic<int> g_osd_sub_width{384};
std::atomic<int> g_osd_sub_height{336};
std::atomic<int> g_osd_area_enable[2] = {1, 1};

// Dot-matrix items of the text renderer whose area this layout sizes.
enum { ITEM_NTP_TIME = 2, ITEM_MAIN_TEXT = 3, ITEM_MAIN_DATE = 4, ITEM_SUB_TEXT = 5, ITEM_SUB_DATE = 6 };

osd_area_t menu_area(int width, int height, int x, int y)
{
    return osd_area_t{1, (uint16_t)width, (uint16_t)height, (uint16_t)x, (uint16_t)y};
}

// Sizes the area, and switches it on at its place (percent of the free space) when it fits
// the stream's width; an area too wide keeps its size and stays off. Positions come from
// overlay.conf, which the web interface writes too: they are kept within 0 to 100, since an
// area placed outside the stream would fail the whole overlay start-up, menu included.
void place_area(osd_area_t *a, uint32_t w, uint32_t h, const int size[2], int coord_x, int coord_y)
{
    a->width = (uint16_t)w;
    a->height = (uint16_t)h;
    if ((uint32_t)size[0] < w)
        return;
    coord_x = coord_x < 0 ? 0 : coord_x > 100 ? 100 : coord_x;
    coord_y = coord_y < 0 ? 0 : coord_y > 100 ? 100 : coord_y;
    a->enable = 1;
    a->x = (uint16_t)(((uint32_t)size[0] - w) * (uint32_t)coord_x / 100);
    a->y = (uint16_t)(((uint32_t)size[1] - h) * (uint32_t)coord_y / 100);
}

void log_area(const char *what, const osd_area_t &a)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s: en=%d,w=%d,h=%d,x=%d,y=%d\n", what, (int)a.enable, a.width, a.height, a.x, a.y);
}

// The overlay text of a stream (0 main, 1 sub) on its dot-matrix item.
void text_area(osd_area_t *a, int stream, int item, const int size[2])
{
    const media_config_t &C = g_media_config;
    const char *utf8 = C.gConfig_overlay_text_osd_str[stream];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "overlay str:%s\n", utf8);
    char gb[64] = {0};
    sample_iconv_utf8_to_gb2312(utf8, (uint32_t)strnlen(utf8, sizeof C.gConfig_overlay_text_osd_str[stream]), gb,
                                sizeof gb);
    gb[sizeof gb - 1] = 0;
    uint32_t w = raze_dotmatrix_calc_buffer_width_by_str(item, gb);
    uint32_t h = raze_dotmatrix_calc_buffer_width_by_font_height(item);
    sample_dotmatrix_attr_set_area_size(item, (int32_t)w, (int32_t)h);
    place_area(a, w, h, size, C.gConfig_overlay_text_coord_x[stream], C.gConfig_overlay_text_coord_y[stream]);
    log_area(stream == 0 ? "main text" : "sub text", *a);
}

// The overlay date of a stream, `pixels` wide before rounding.
void date_area(osd_area_t *a, int stream, int item, uint32_t pixels, const int size[2])
{
    const media_config_t &C = g_media_config;
    uint32_t w = raze_dotmatrix_calc_buffer_width_by_width(pixels);
    uint32_t h = raze_dotmatrix_calc_buffer_width_by_font_height(item);
    sample_dotmatrix_attr_set_area_size(item, (int32_t)w, (int32_t)h);
    place_area(a, w, h, size, C.gConfig_overlay_date_coord_x[stream], C.gConfig_overlay_date_coord_y[stream]);
    log_area(stream == 0 ? "main date" : "sub date", *a);
}

} // namespace

int get_osd_main_width(void) { return g_osd_main_width; }
void set_osd_main_width(int width) { g_osd_main_width = width; }
int get_osd_main_height(void) { return g_osd_main_height; }
void set_osd_main_height(int height) { g_osd_main_height = height; }
int get_osd_sub_width(void) { return g_osd_sub_width; }
void set_osd_sub_width(int width) { g_osd_sub_width = width; }
int get_osd_sub_height(void) { return g_osd_sub_height; }
void set_osd_sub_height(int height) { g_osd_sub_height = height; }

int get_osd_area_enable(int stream)
{
    return stream == 0 || stream == 1 ? g_osd_area_enable[stream].load() : 0;
}

int osd_area_layout_build(osd_area_layout_t *layout)
{
    const media_config_t &C = g_media_config;
    *layout = osd_area_layout_t{};
    int main_size[2], sub_size[2];
    getPicSize(C.gConfig_encodeMode, C.gConfig_size[0], main_size);
    getPicSize(C.gConfig_encodeMode, C.gConfig_size[1], sub_size);

    // The main menu area goes by the main picture's height (1080 lines: the large area, 720:
    // the small one, 480 or less: none), the sub one by the sub picture's width.
    osd_area_t *m = layout->area[0], *s = layout->area[1];
    if (main_size[1] > 720)
        m[OSD_AREA_MENU] = menu_area(get_osd_main_width(), get_osd_main_height(), 80, 50);
    else if (main_size[1] > 480)
        m[OSD_AREA_MENU] = menu_area(get_osd_sub_width(), get_osd_sub_height(), 40, 20);
    if (sub_size[0] > 480) {
        s[OSD_AREA_MENU] = menu_area(get_osd_sub_width(), get_osd_sub_height(), 40, 20);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_sub_osd\n");
    }
    g_osd_area_enable[0] = (int)m[OSD_AREA_MENU].enable;
    g_osd_area_enable[1] = (int)s[OSD_AREA_MENU].enable;

    sample_dotmatrix_attr_set_area_size(ITEM_NTP_TIME, 512, 48);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "##tovrek##osd_overlay, mainSize:(%d,%d), subSize(%d,%d)\n", main_size[0],
               main_size[1], sub_size[0], sub_size[1]);
    if (C.gConfig_overlay_text_show_en[0] == 1)
        text_area(&m[OSD_AREA_TEXT], 0, ITEM_MAIN_TEXT, main_size);
    if (C.gConfig_overlay_date_show_en[0] == 1)
        date_area(&m[OSD_AREA_DATE], 0, ITEM_MAIN_DATE, 480, main_size);
    if (C.gConfig_overlay_text_show_en[1] == 1)
        text_area(&s[OSD_AREA_TEXT], 1, ITEM_SUB_TEXT, sub_size);
    if (C.gConfig_overlay_date_show_en[1] == 1)
        date_area(&s[OSD_AREA_DATE], 1, ITEM_SUB_DATE, 240, sub_size);
    return 0;
}

int set_osd_area(void)
{
    osd_area_layout_t layout;
    osd_area_layout_build(&layout);
    return krv_osd_init(&layout);
}

int krv_fb_osd_init(void)
{
    int main_w = get_osd_main_width(), main_h = get_osd_main_height();
    int sub_w = get_osd_sub_width(), sub_h = get_osd_sub_height();
    krv_fb_area_t main_fb = {60, 40, (uint16_t)main_w, (uint16_t)main_h};
    krv_fb_area_t small_fb = {30, 20, (uint16_t)sub_w, (uint16_t)sub_h};
    set_osd_area();
    set_osd_main_width(main_w);
    set_osd_main_height(main_h);
    InitOSD(main_w, main_h, 1);
    set_osd_sub_width(sub_w);
    set_osd_sub_height(sub_h);
    if (!(get_encode_type(0) == 265 && get_encode_type(1) == 265))
        InitOSD_bak(sub_w, sub_h, 1);
    int code = get_video_format_for_stm32();
    int show = g_media_config.gConfig_show_flag;
    krv_fb_init(code == 24 || code == 25 ? &small_fb : &main_fb, 1, show);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "show_flag:%d InitOSD finished!\n", show);
    return 0;
}

// ---- offered, called by no part of the system ----

int krv_fb_osd_init_test(void)
{
    set_osd_area();
    InitOSD(640, 480, 1);
    krv_fb_area_t fb = {60, 40, 640, 480};
    int show = g_media_config.gConfig_show_flag;
    krv_fb_init(&fb, 1, show);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "show_flag:%d InitOSD finished!\n", show);
    return 0;
}

// Through the command runner, which takes an argument vector: the command line itself is
// only ever parsed by the shell it names.
int run_shell_command(const char *command)
{
    if (!command)
        return -1;
    return krv_cmd_run({"/bin/sh", "-c", command}) < 0 ? -1 : 0;
}

namespace {

// -1 only when the file cannot be opened: a write refused by the kernel (a GPIO exported
// already) is not an error here.
int write_sys_file(const char *path, const char *text)
{
    int rc = gpio_sysfs_write(krv_cpath(path), text);
    if (rc == -2)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "write %s: %s\n", path, strerror(errno));
    return rc == -1 ? -1 : 0;
}

} // namespace

int get_gpio26_in_value(void)
{
    const int gpio = 26;
    char path[64];
    if (write_sys_file("/sys/class/gpio/export", "26") < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open /sys/class/gpio/export failed\n");
        return -1;
    }
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/direction", gpio);
    if (write_sys_file(path, "in") < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s failed\n", path);
        return -1;
    }
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/value", gpio);
    int fd = open(krv_cpath(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s failed\n", path);
        return -1;
    }
    char text[3] = {0};
    ssize_t n = read(fd, text, 2);
    close(fd);
    int value = n > 0 ? atoi(text) : 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "what is the value : %d\n", value);
    return value;
}

void *vuk_test_func(void *)
{
    track_box_mask_init();
    krv_delay_s(20);
    for (;;) {
        get_track_conf();
        int ret = return_preset_position();
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "GET_AFSTATIC1:%d\n", ret);
        krv_delay_s(1);
    }
    return nullptr;
}

void vuk_test(void)
{
    pthread_t t;
    if (pthread_create(&t, nullptr, vuk_test_func, nullptr) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create VencProc thread failed!\n");
        return;
    }
    pthread_detach(t);
}
