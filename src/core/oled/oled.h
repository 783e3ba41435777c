// The front-panel OLED: a 128 x 32 monochrome panel on I2C address 0x3C. Texts are drawn in
// a 16x32 font (8 characters fill the panel); a display thread shows the output format and
// the eth0 address scrolling by one character a second, and an address-watch thread asks
// for a new text when the address changes.
#pragma once
#include <cstdint>

#define OLED_I2C_DEVICE "/dev/i2c-0"
#define OLED_I2C_ADDRESS 0x3C

// Panel variants of oled_panel_select_init; start-up names the default one.
enum { OLED_PANEL_DEFAULT = 0, OLED_PANEL_ALT = 1 };

// The two text lines of the panel; only the first is drawn by the 16x32 layout.
typedef struct {
    char first[16];
    char second[16];
    uint8_t first_len;
    uint8_t second_len;
} oled_text_frame_t;

// The display thread's scrolling text.
typedef struct {
    char buf[64];
    uint8_t num;        // text length
    uint8_t fresh_flag; // 1: text rebuilt, the window restarts at 0
} oled_attr_t;

// One I2C transaction of two bytes (control 0x00 command, 0x40 display data): 2, or -1.
int32_t Write_I2C_Data(uint8_t control, uint8_t value);

// Panel set-up and first draw; logs "oled_init ok!" or "oled_init failed!". Returns 0.
int32_t oled_init(void);
int32_t oled_panel_select_init(int32_t variant); // 0, or -1 when the panel does not answer
int32_t oled_panel_init(void);
int32_t oled_panel_init_alt(void);

// Draws the first line of the frame (at most 8 characters) and switches the display on.
void oled_show_frame(void);
// Stores the first line (at most 16 characters, ending at a NUL) and draws it; before
// oled_init only stores it as pending.
void oled_display_text(const char *text, int32_t length);
// Stores the second line: pending before oled_init, else display off and a draw.
void oled_display_text2(const char *text, int32_t length);
// Display off, then both lines stored and drawn (the first one visible).
void oled_display_two_texts(const char *first, int32_t first_len, const char *second, int32_t second_len);
// Display off (command 0xAE) unless the panel is absent.
void oled_display_off(void);
// The name of a format as one text ("HDMI " or "SDI " for a format without a name).
void oled_display_format(int32_t format, int32_t output);
// A fixed start-up text.
void oled_show_boot_text(void);
// Counts its calls; the 1000th dims the panel (oled_set_dim_contrast) once.
void oled_dim_after_count(void);
void oled_set_dim_contrast(void);

// The panel's name of a video_format_code, "" for a code without one.
const char *oled_format_name(int32_t video_format_code);

// Starts the display thread and the address-watch thread: 0, or -1.
int32_t oled_dis_main_start(void);
void set_oled_dis_refresh_flag(int32_t value); // 1 asks the display thread for a new text
void set_oled_dis_off_flag(void);              // the display thread keeps the panel off
void clear_oled_dis_off_flag(void);

// Thread bodies and their steps.
void *oled_dis_process(void *arg);
void oled_dis_loop(oled_attr_t *attr);       // shows the next 8-character window
void oled_dis_buf_strcat(oled_attr_t *attr); // rebuilds the text: format name, blank, eth0 address
void *oled_checkip_process(void *arg);

// The two-line layout in the 8x16 font: format name above, eth0 address below.
void oled_dis_double_process(int32_t format);
void Oled_Display_Double(const char *first, const char *second);

// Test hooks: the state of process start again; the frame and the flags as they are now.
void oled_test_reset(void);
oled_text_frame_t oled_test_frame(void);
int32_t oled_test_window_index(void);
int32_t oled_test_refresh_flag(void);
