/*
 * Stands in for the OSD: most calls log their arguments and answer success, and nothing is drawn.
 * The text page is the one thing kept: showing a page writes it to a file through keep_osd_page,
 * and hiding the menu area empties that file. The buffer-size functions return usable values, two
 * of them taken from the text renderer.
 */
#include "seams/image.h"

#include "extern_libdotmatrixUtil_interface.h"
#include "krv_log.h"
#include "krv_path.h"

#include <cstdio>
#include <string>

#define SEAM "seam"

int osd_dotmatrix_init(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "osd_dotmatrix_init\n");
    return 0;
}
void osd_dotmatrix_exit(void) { KRV_SYSLOG(LOG_INFO, SEAM, "osd_dotmatrix_exit\n"); }
void krv_fb_clear(int which) { KRV_SYSLOG(LOG_INFO, SEAM, "krv_fb_clear %d\n", which); }
namespace {
// In simulation the page on the picture is kept in $KRV_ROOT/sim/osd_page.txt (its text up to
// the end mark); hiding the menu area empties it.
void keep_osd_page(const char *page, int n)
{
    std::string path = krv_sim_file("osd_page.txt");
    if (path.empty())
        return;
    // Mode "w" truncates the previous page first, which is why a length of 0 is enough to empty
    // the file. If the open fails, the page is dropped without a log line.
    if (FILE *f = fopen(path.c_str(), "w")) {
        fwrite(page, 1, (size_t)n, f);
        fclose(f);
    }
}
} // namespace

int krv_osd_hide_menu_area(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "krv_osd_hide_menu_area\n");
    keep_osd_page("", 0);
    return 0;
}
void krv_fb_exit(int which) { KRV_SYSLOG(LOG_INFO, SEAM, "krv_fb_exit %d\n", which); }
void krv_osd_deinit(void) { KRV_SYSLOG(LOG_INFO, SEAM, "krv_osd_deinit\n"); }
int get_osd_init_flag(void) { return 0; }
void sdk_overlay_area_update_reinit(void) { KRV_SYSLOG(LOG_INFO, SEAM, "sdk_overlay_area_update_reinit\n"); }

int osd_show_text_page(const char *page, int option)
{
    int n = 0;
    // Measures the first line for the log, at most 512 bytes; a null page gives 0. The cast
    // matters where char is signed, since a 0xFF byte would then read as -1 and miss the end mark.
    while (page && n < 512 && page[n] != '\n' && (unsigned char)page[n] != 0xFF && page[n])
        ++n;
    KRV_SYSLOG(LOG_INFO, SEAM, "osd_show_text_page %d: %.*s\n", option, n, page ? page : "");
    int whole = 0;
    // The same scan without the newline stop gives the length of the whole page. For "AB", 0x0A,
    // "CD", 0xFF, n is 2 and whole is 5, so the end mark itself is not written.
    while (page && whole < 512 && page[whole] && (unsigned char)page[whole] != 0xFF)
        ++whole;
    keep_osd_page(page ? page : "", whole);
    return 0;
}

void osd_set_init_flag(int flag) { KRV_SYSLOG(LOG_INFO, SEAM, "osd_set_init_flag %d\n", flag); }
void krv_osd_disable_all(void) { KRV_SYSLOG(LOG_INFO, SEAM, "krv_osd_disable_all\n"); }

int krv_osd_init(const osd_area_layout_t *layout)
{
    // A null layout skips both loops and still answers 0.
    for (int s = 0; layout && s < 2; s++)
        for (int a = 0; a < OSD_AREAS_PER_STREAM; a++) {
            const osd_area_t &r = layout->area[s][a];
            KRV_SYSLOG(LOG_INFO, SEAM, "krv_osd_init stream %d area %d: en=%u %ux%u at (%u,%u)\n", s, a, r.enable,
                       r.width, r.height, r.x, r.y);
        }
    return 0;
}

int InitOSD(int width, int height, int flag)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "InitOSD %d %d %d\n", width, height, flag);
    return 0;
}

int InitOSD_bak(int width, int height, int flag)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "InitOSD_bak %d %d %d\n", width, height, flag);
    return 0;
}

int krv_fb_init(const krv_fb_area_t *area, int flag, int mode)
{
    // Unlike the other start calls here, a null argument is a failure, returned before the log
    // line reads the fields.
    if (!area)
        return -1;
    KRV_SYSLOG(LOG_INFO, SEAM, "krv_fb_init {%u,%u,%u,%u} %d mode %d\n", area->x, area->y, area->width, area->height,
               flag, mode);
    return 0;
}

// Until the OSD service is built the sizes come straight from the text renderer.
uint32_t raze_dotmatrix_calc_buffer_width_by_str(int32_t item, const char *str)
{
    // Rounds up to a multiple of 32 by adding 31 and clearing the low five bits: 33 becomes 64 and
    // 32 stays 32. A text width of 0 stays 0, unlike in the by_width variant.
    return (sample_dotmatrix_attr_get_text_width(item, str) + 31) & ~31u;
}

uint32_t raze_dotmatrix_calc_buffer_width_by_font_height(int32_t item)
{
    return sample_dotmatrix_attr_get_font_height_align8(item);
}

uint32_t raze_dotmatrix_calc_buffer_width_by_width(uint32_t pixels)
{
    // The rounding alone would turn 0 into 0, so that case is given the smallest width, 32; 100
    // becomes 128.
    return pixels == 0 ? 32 : (pixels + 31) & ~31u;
}

void track_box_mask_init(void) { KRV_SYSLOG(LOG_INFO, SEAM, "track_box_mask_init\n"); }
