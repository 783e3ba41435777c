// The front-panel OLED: the bus transaction, the panel set-up and the text frame drawn in the
// 16x32 font.
#include "core/oled/oled_font.h"
#include "core/oled/oled_internal.h"

#include "i2c_dev.h"
#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#define LOG_TAG "SOC"

// The text and display calls hold this over their whole bus sequence, so two threads cannot mix
// their page addresses and data bytes.
std::mutex g_oled_mutex;
// Starts at 1, so drawing does nothing until a panel set-up has cleared it.
std::atomic<uint8_t> g_oled_absent{1};
std::atomic<int32_t> g_oled_dis_off_flag{0};
std::atomic<int32_t> g_oled_dis_refresh_flag{0};
std::atomic<int32_t> g_oled_window_index{0};

namespace {

// Four pages of 8 pixel rows give the 32 rows of a glyph, and 128 columns hold 8 cells of 16.
const int kPages = 4, kColumns = 128, kCellWidth = 16, kCells = 8;

int32_t g_oled_inited = 0;
// The bus device of a whole draw: opened and bound once, each byte still one transaction of
// its own (a draw is some 530 of them; opening the device for each cost more than the byte).
thread_local int t_draw_fd = -1;

// Lives for one draw. The descriptor is thread-local, so Write_I2C_Data finds it without a
// parameter and writes from other threads are unaffected. If opening or binding fails it stays -1,
// and each byte opens the device for itself.
struct draw_session {
    draw_session()
    {
        int fd = i2c_dev_open(krv_cpath(OLED_I2C_DEVICE), O_RDWR);
        if (fd >= 0 && i2c_dev_ioctl(fd, I2C_SLAVE_FORCE, OLED_I2C_ADDRESS) < 0) {
            i2c_dev_close(fd);
            fd = -1; // each transaction opens the device and reports what fails
        }
        t_draw_fd = fd;
    }
    ~draw_session()
    {
        if (t_draw_fd >= 0)
            i2c_dev_close(t_draw_fd);
        t_draw_fd = -1;
    }
};
oled_text_frame_t g_frame;
int32_t g_pending[2] = {0, 0}; // a line stored before the set-up

// The panel's set-up commands, in the order the controller takes them.
const uint8_t kPanelSetup[] = {0x00, 0x10, 0x40, 0xB0, 0x81, 0xFF, 0xA1, 0xC8, 0xA6, 0xA8, 0x1F, 0xAD, 0x8A,
                               0x30, 0xC8, 0xD3, 0x00, 0xD5, 0x80, 0xD9, 0x22, 0xDA, 0x02, 0xDB, 0x40};
const uint8_t kPanelSetupAlt[] = {0xAE, 0x00, 0x10, 0x40, 0x2E, 0xB0, 0x81, 0x7F, 0xA0, 0xA4,
                                  0xA6, 0xA8, 0x1F, 0xD3, 0x00, 0xAD, 0x8E, 0xC0, 0xD5, 0xF0,
                                  0xD8, 0x05, 0xD9, 0xC2, 0xDA, 0x12, 0xDB, 0x08};

// Each panel set-up passes its own low column byte: 0x04 for the default panel, 0x00 for the
// other.
void clear_pages(uint8_t col_low)
{
    static const uint8_t kZero[kColumns] = {};
    for (int p = 0; p < kPages; p++)
        oled_send_page(p, col_low, 0x10, kZero);
}

// Stores a line: at most 16 characters, and none past the text's end.
void store_line(char (&line)[16], uint8_t &len, const char *text, int32_t length)
{
    // Null text or a length of zero or less empties the line. A text of 16 characters fills the
    // array with no terminator, so readers must go by len.
    size_t n = text && length > 0 ? strnlen(text, (size_t)std::min<int32_t>(length, sizeof line)) : 0;
    memset(line, 0, sizeof line);
    if (n)
        memcpy(line, text, n);
    len = (uint8_t)n;
}

// Draws the first line; the caller holds the lock.
void show_frame_locked(void)
{
    if (g_oled_absent)
        return;
    // The picture is complete in memory before the bus is touched. Cells without a character stay
    // zero and so wipe what a longer text left there.
    uint8_t image[kPages][kColumns] = {};
    int cells = std::min<int>(g_frame.first_len, kCells);
    for (int j = 0; j < cells; j++) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative
        // instead of failing the range test.
        uint8_t code = (uint8_t)g_frame.first[j];
        if (code >= oled_font16x32.size())
            continue; // outside the font: a blank cell
        const oled_glyph16x32_t &glyph = oled_font16x32[code];
        // The font stores four bytes per column, one for each page. In cell 1, column 3 on page 2
        // is glyph[3 * 4 + 2] = glyph[14] and goes to image[2][16 + 3] = image[2][19].
        for (int p = 0; p < kPages; p++)
            for (int k = 0; k < kCellWidth; k++)
                image[p][kCellWidth * j + k] = glyph[k * 4 + p];
    }
    draw_session bus;
    for (int p = 0; p < kPages; p++)
        oled_send_page(p, 0x00, 0x10, image[p]);
    // Switching on comes after the last page, so a display that was off does not show a
    // half-written frame.
    oled_cmd(0xAF);
}

void display_off_locked(void)
{
    if (!g_oled_absent)
        oled_cmd(0xAE);
}

} // namespace

// bytes must hold 128 values. A page costs 3 commands and 128 data bytes; four pages and the final
// switch-on make 4 * 131 + 1 = 525 transactions. Page 2 is addressed with 0xB2.
void oled_send_page(int page, uint8_t col_low, uint8_t col_high, const uint8_t *bytes)
{
    oled_cmd((uint8_t)(0xB0 + page));
    oled_cmd(col_low);
    oled_cmd(col_high);
    for (int c = 0; c < kColumns; c++)
        oled_data(bytes[c]);
}

// Sends both bytes in one write and returns 2, or -1 on any failure; a short write counts as one.
// Inside a draw_session the open descriptor is used, otherwise the device is opened, bound and
// closed for this one pair.
int32_t Write_I2C_Data(uint8_t control, uint8_t value)
{
    const uint8_t buf[2] = {control, value};
    if (t_draw_fd >= 0) {
        if (i2c_dev_write(t_draw_fd, buf, sizeof buf) == (ssize_t)sizeof buf)
            return (int32_t)sizeof buf;
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "i2c_write  i2c dev  error!\n");
        return -1;
    }
    int fd = i2c_dev_open(krv_cpath(OLED_I2C_DEVICE), O_RDWR);
    if (fd < 0) {
        printf("open  i2c dev error!\n");
        fflush(stdout);
        return -1;
    }
    int32_t rc = -1;
    // The FORCE form binds the address even when a kernel driver already holds it.
    if (i2c_dev_ioctl(fd, I2C_SLAVE_FORCE, OLED_I2C_ADDRESS) < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "CMD_SET_SLAVE_FORCE error!\n");
    else if ((rc = (int32_t)i2c_dev_write(fd, buf, sizeof buf)) != (int32_t)sizeof buf) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "i2c_write  i2c dev  error!\n");
        rc = -1;
    }
    i2c_dev_close(fd);
    return rc;
}

int32_t oled_panel_init(void)
{
    // This first command doubles as the test for a panel: if it fails, g_oled_absent makes later
    // draws return before they touch the bus.
    if (Write_I2C_Data(0x00, 0xAE) < 0) {
        g_oled_absent = 1;
        return -1;
    }
    g_oled_absent = 0;
    for (uint8_t c : kPanelSetup)
        oled_cmd(c);
    clear_pages(0x04);
    return 0; // the display stays off until the first draw
}

// Unlike oled_panel_init it does not probe for the panel first, and it switches the display on
// itself once the pages are cleared.
int32_t oled_panel_init_alt(void)
{
    for (uint8_t c : kPanelSetupAlt)
        oled_cmd(c);
    clear_pages(0x00);
    oled_cmd(0xAF);
    g_oled_absent = 0;
    return 0;
}

int32_t oled_panel_select_init(int32_t variant)
{
    return variant == OLED_PANEL_ALT ? oled_panel_init_alt() : oled_panel_init();
}

int32_t oled_init(void)
{
    std::lock_guard<std::mutex> lk(g_oled_mutex);
    if (oled_panel_select_init(OLED_PANEL_DEFAULT) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "oled_init failed!\n");
        return 0;
    }
    // From here on the text calls draw at once instead of only storing their line.
    g_oled_inited = 1;
    // A line stored before the set-up stays empty; the others show the link-local defaults.
    bool pending_first = g_pending[0], pending_second = g_pending[1];
    g_frame = oled_text_frame_t{};
    if (!pending_first)
        store_line(g_frame.first, g_frame.first_len, "169.254.2.1", 11);
    if (!pending_second)
        store_line(g_frame.second, g_frame.second_len, "169.254.2.2", 11);
    show_frame_locked();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "oled_init ok!\n");
    return 0;
}

void oled_show_frame(void)
{
    std::lock_guard<std::mutex> lk(g_oled_mutex);
    show_frame_locked();
}

void oled_display_text(const char *text, int32_t length)
{
    std::lock_guard<std::mutex> lk(g_oled_mutex);
    store_line(g_frame.first, g_frame.first_len, text, length);
    if (g_oled_inited)
        show_frame_locked();
    else
        g_pending[0] = 1;
}

void oled_display_text2(const char *text, int32_t length)
{
    std::lock_guard<std::mutex> lk(g_oled_mutex);
    store_line(g_frame.second, g_frame.second_len, text, length);
    if (!g_oled_inited) {
        g_pending[1] = 1;
        return;
    }
    // The display goes dark for the rewrite; show_frame_locked switches it on again as its last
    // command.
    display_off_locked();
    show_frame_locked();
}

void oled_display_two_texts(const char *first, int32_t first_len, const char *second, int32_t second_len)
{
    // Both lines change under one lock, so no other call sees a new first line beside an old
    // second one.
    std::lock_guard<std::mutex> lk(g_oled_mutex);
    store_line(g_frame.first, g_frame.first_len, first, first_len);
    store_line(g_frame.second, g_frame.second_len, second, second_len);
    if (!g_oled_inited) {
        g_pending[0] = g_pending[1] = 1;
        return;
    }
    display_off_locked();
    show_frame_locked();
}

void oled_display_off(void)
{
    std::lock_guard<std::mutex> lk(g_oled_mutex);
    display_off_locked();
}

void oled_show_boot_text(void)
{
    oled_display_text("booting", 7);
}

void oled_set_dim_contrast(void)
{
    std::lock_guard<std::mutex> lk(g_oled_mutex);
    if (g_oled_absent)
        return;
    // The command and its value are two transactions and must follow each other directly, which
    // the lock ensures.
    oled_cmd(0x81);
    oled_cmd(0x10);
}

void oled_dim_after_count(void)
{
    static std::atomic<int32_t> calls{0};
    int32_t n = calls.load();
    // Counts up to 1000 and stops there, so the counter cannot wrap. n keeps the value before this
    // call's increment: the 1000th call leaves with 999 and alone sets the contrast, while later
    // ones read 1000 and skip the loop. A failed exchange reloads n and tries again.
    while (n < 1000 && !calls.compare_exchange_weak(n, n + 1)) {
    }
    if (n == 999)
        oled_set_dim_contrast();
}

// Puts the state back to that before oled_init without sending anything to the panel. The call
// counter of oled_dim_after_count is not reset.
void oled_test_reset(void)
{
    std::lock_guard<std::mutex> lk(g_oled_mutex);
    g_oled_absent = 1;
    g_oled_inited = 0;
    g_frame = oled_text_frame_t{};
    g_pending[0] = g_pending[1] = 0;
    g_oled_dis_off_flag = 0;
    g_oled_dis_refresh_flag = 0;
    g_oled_window_index = 0;
}

oled_text_frame_t oled_test_frame(void)
{
    std::lock_guard<std::mutex> lk(g_oled_mutex);
    // The copy is made while the lock is still held, so it cannot mix two texts.
    return g_frame;
}
