// OSD area layout and the framebuffer OSD start that ends every video start or restart:
// where the encoder's text overlays go in the two encoded streams, and the text OSD and
// framebuffer OSD brought up again. The drawing itself is the OSD service's.
#pragma once
#include <cstdint>

// One overlay area of an encoded stream, in pixels of the encoded picture.
struct osd_area_t {
    uint32_t enable; // 1 on
    uint16_t width;
    uint16_t height;
    uint16_t x;
    uint16_t y;
};

// The areas of one stream, in this order.
enum osd_area_index_e {
    OSD_AREA_MENU = 0,    // menu text
    OSD_AREA_TIME = 1,    // time (left zero by the layout)
    OSD_AREA_TEXT = 2,    // overlay text
    OSD_AREA_DATE = 3,    // overlay date
    OSD_AREAS_PER_STREAM = 4,
};

// The argument of krv_osd_init: the main stream's four areas, then the sub stream's.
struct osd_area_layout_t {
    osd_area_t area[2][OSD_AREAS_PER_STREAM];
};

// A framebuffer OSD window for krv_fb_init: {x, y, width, height}.
struct krv_fb_area_t {
    uint16_t x;
    uint16_t y;
    uint16_t width;
    uint16_t height;
};

static_assert(sizeof(osd_area_t) == 12 && sizeof(osd_area_layout_t) == 96 && sizeof(krv_fb_area_t) == 8);

// OSD sizes: main 704 x 480, sub 384 x 336.
int get_osd_main_width(void);
void set_osd_main_width(int width);
int get_osd_main_height(void);
void set_osd_main_height(int height);
int get_osd_sub_width(void);
void set_osd_sub_width(int width);
int get_osd_sub_height(void);
void set_osd_sub_height(int height);
// 1 while the menu area of the stream (0 main, 1 sub) is in use; 0 for other streams.
int get_osd_area_enable(int stream);

// Fills the layout from the stream sizes and the overlay settings: menu, overlay-text and
// overlay-date areas of both streams, the text renderer's area sizes of items 2 to 6 and
// the two menu "in use" values. Returns 0.
int osd_area_layout_build(osd_area_layout_t *layout);
// Lays the areas out and sets up the text overlays with them: krv_osd_init's result.
int set_osd_area(void);
// The layout, the text OSD and its backup, the framebuffer OSD on the configured output.
// Returns 0.
int krv_fb_osd_init(void);

// Offered, called by no part of the system.
int krv_fb_osd_init_test(void);
// Runs the command with /bin/sh -c in a child and waits: -1 for a null command or when the
// child cannot be run, else 0 (the command's exit status is not reported).
int run_shell_command(const char *command);
// Exports GPIO 26 as an input and returns the decimal value of its first two characters,
// or -1 when a file cannot be opened.
int get_gpio26_in_value(void);
// Starts vuk_test_func: after 20 s, once a second, the tracking configuration is read and
// the camera moved back to its tracking start position.
void vuk_test(void);
void *vuk_test_func(void *arg);
