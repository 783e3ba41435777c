// OSD framebuffers: the SoC's display driver blends two 8-bit colour-mapped framebuffers,
// /dev/fb0 (SDI) and /dev/fb1 (HDMI), over the output pictures. The text pages are copied
// into them at a fixed place, that place is cleared to hide a page, and both are closed
// before a video restart. One lock keeps copies, clears, set-up and closing apart.
#include "image/krv_osd.h"

#include "fb_dev.h"
#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

// Copies 8-bit pages into the mapped memory of up to two framebuffers and pans them so that the
// driver takes up the change. krv_fb_init() must run first: it stores the places, opens and maps
// the selected devices and loads their colour maps. After that, showing and clearing work on the
// stored places, clipped to the screen on each call, and krv_fb_exit() blanks, unmaps and closes.
// Calls that find nothing mapped return 0, so pages may still arrive around a restart.
#define LOG_TAG "SOC"

namespace {

// A place in screen pixels. A width or height of 0 or less is a request to reach the edge of the
// screen, resolved by clip_placements().
struct placement {
    int x, y, width, height;
};

// fd, map, map_len and place are indexed by framebuffer number. var and fix exist once and hold
// the values of the framebuffer set up last; clipping, panning and the row length use them for
// both. The lock is recursive because krv_fb_init() calls krv_fb_put_cmap(), which takes it again.
struct fb_module {
    std::recursive_mutex lock;
    int fd[2] = {-1, -1};
    uint8_t *map[2] = {nullptr, nullptr};
    size_t map_len[2] = {0, 0};
    placement place[2]{};
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
};

fb_module &F()
{
    static fb_module *m = new fb_module;
    return *m;
}

const char *kNames[2] = {"/dev/fb0", "/dev/fb1"};

// The colour map: transparent, red, blue, green, yellow, black, half-transparent black, and
// opaque white at 255.
void build_cmap(uint16_t r[256], uint16_t g[256], uint16_t b[256], uint16_t t[256])
{
    // 512 bytes are 256 entries of two bytes. The arrays arrive as pointers, so sizeof would not
    // give their size.
    memset(r, 0, 512);
    memset(g, 0, 512);
    memset(b, 0, 512);
    memset(t, 0, 512);
    static const uint16_t kEntries[][5] = {{0, 0, 0, 0, 0},       {1, 255, 0, 0, 255},   {2, 0, 0, 255, 255},
                                          {3, 0, 255, 0, 255},   {4, 255, 255, 0, 255}, {5, 0, 0, 0, 255},
                                          {6, 0, 0, 0, 128},     {255, 255, 255, 255, 255}};
    // The columns are index, red, green, blue and opacity. Indexes not in the table stay 0 and are
    // therefore transparent.
    for (const auto &e : kEntries) {
        r[e[0]] = e[1];
        g[e[0]] = e[2];
        b[e[0]] = e[3];
        t[e[0]] = e[4];
    }
}

// The tables live on the stack and are handed over by pointer, for the length of this call. All
// 256 entries are replaced, so nothing of an earlier colour map remains.
int put_cmap_one(int n)
{
    uint16_t r[256], g[256], b[256], t[256];
    build_cmap(r, g, b, t);
    fb_cmap cmap{};
    cmap.start = 0;
    cmap.len = 256;
    cmap.red = r;
    cmap.green = g;
    cmap.blue = b;
    cmap.transp = t;
    if (fb_dev_ioctl(F().fd[n], FBIOPUTCMAP, &cmap) < 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Unable to put cmap!\n");
        return -1;
    }
    return 0;
}

bool selected(int selector, int n)
{
    return selector == 2 || selector == n;
}

// Widths and heights are clipped to the screen; a place outside the screen keeps nothing.
void clip_placements()
{
    int sw = (int)F().var.xres, sh = (int)F().var.yres;
    for (placement &p : F().place) {
        if (p.x < 0 || p.x >= sw || p.y < 0 || p.y >= sh) {
            p.width = 0;
            p.height = 0;
            continue;
        }
        if (p.width <= 0 || p.width > sw - p.x)
            p.width = sw - p.x;
        if (p.height <= 0 || p.height > sh - p.y)
            p.height = sh - p.y;
    }
}

// The result is dropped, so a refused pan does not turn a finished copy into a failure.
void pan(int n)
{
    fb_dev_ioctl(F().fd[n], FBIOPAN_DISPLAY, &F().var);
}

// The page place of a framebuffer within its mapping.
void clear_place(int n)
{
    const placement &p = F().place[n];
    size_t line = F().fix.line_length;
    for (int r = 0; r < p.height; r++) {
        size_t at = (size_t)(p.y + r) * line + (size_t)p.x;
        if (at + (size_t)p.width > F().map_len[n])
            break;
        memset(F().map[n] + at, 0, (size_t)p.width);
    }
}

// Opens the device if needed, sets the mode, maps the memory and clears it. An open descriptor is
// used again, so a repeated set-up only replaces the mapping.
int setup_one(int n, int selector)
{
    fb_module &m = F();
    if (m.fd[n] < 0) {
        int flags = O_RDWR | (n == 0 && selector == 2 ? O_CLOEXEC : 0);
        m.fd[n] = fb_dev_open(krv_cpath(kNames[n]), flags);
        if (m.fd[n] < 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "open %s fail\n", kNames[n]);
            perror(n == 0 ? "Open fb0 error" : "Open fb1 error");
            return -1;
        }
        if (n == 1)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "fb1 %d\n", m.fd[n]);
    }
    if (fb_dev_ioctl(m.fd[n], FBIOGET_VSCREENINFO, &m.var) < 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "\tUnable to get var and fix info!\n");
        return -1;
    }
    // Makes the visible size equal to the virtual one, so that the whole buffer is on screen and
    // places are clipped against all of it.
    m.var.xres = m.var.xres_virtual;
    m.var.yres = m.var.yres_virtual;
    fb_dev_ioctl(m.fd[n], FBIOPUT_VSCREENINFO, &m.var);
    if (selector == 2)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "fb%d xres %u, yres %u\n", n, m.var.xres, m.var.yres);
    // Read after the mode has been set, because the row length and memory size it returns can
    // depend on the mode.
    if (fb_dev_ioctl(m.fd[n], FBIOGET_FSCREENINFO, &m.fix) < 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Unable to get screen_fix_info\n");
        return -1;
    }
    // The old mapping goes before a new one is made, with the length it was mapped with; map_len
    // is overwritten only afterwards.
    if (m.map[n]) {
        munmap(m.map[n], m.map_len[n]);
        m.map[n] = nullptr;
    }
    void *p = fb_dev_mmap(m.fd[n], m.fix.smem_len);
    if (p == MAP_FAILED) {
        perror("mmap framebuffer");
        return -1;
    }
    m.map[n] = static_cast<uint8_t *>(p);
    m.map_len[n] = m.fix.smem_len;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "fix.smem_len =%d ,xres = %d, yres = %d, line = %d\n", (int)m.fix.smem_len,
               (int)m.var.xres, (int)m.var.yres, (int)m.fix.line_length);
    // Index 0 is transparent, so the framebuffer starts out showing nothing.
    memset(m.map[n], 0, m.map_len[n]);
    return 0;
}

} // namespace

// Stores both places whatever the selector, then sets up the selected devices and loads their
// colour maps. A selector outside 0 to 2 returns 0 after storing the places. If fb1 fails, fb0
// stays open and mapped.
int krv_fb_init(const fb_param_t *params, int mode, int selector)
{
    std::lock_guard<std::recursive_mutex> lk(F().lock);
    if (!params)
        return -1;
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "krv_fb_init {%u,%u,%u,%u} %d mode %d\n", params[0].x, params[0].y, params[0].width,
               params[0].height, mode, selector);
    // fb0 takes the second entry in mode 2 (only then is a second entry given), fb1 the first.
    const fb_param_t &p0 = mode == 2 ? params[1] : params[0];
    const fb_param_t &p1 = params[0];
    F().place[0] = placement{p0.x, p0.y, p0.width, p0.height};
    F().place[1] = placement{p1.x, p1.y, p1.width, p1.height};
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "fb_param[0].x %d, fb_param[0].y %d\n", params[0].x, params[0].y);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "fb_param[0].buf_w %d, fb_param[0].buf_h %d\n", params[0].width, params[0].height);
    if (mode == 2) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "fb_param[1].x %d, fb_param[1].y %d\n", params[1].x, params[1].y);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "fb_param[1].buf_w %d, fb_param[1].buf_h %d\n", params[1].width,
                   params[1].height);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enter with flag[%d]\n", selector);
    if (selector < 0 || selector > 2)
        return 0;
    for (int n = 0; n < 2; n++)
        if (selected(selector, n) && setup_one(n, selector) < 0)
            return -1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "************************************************************\n");
    int rc = krv_fb_put_cmap(selector);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "************************************************************\n");
    return rc < 0 ? -1 : 0;
}

int krv_fb_put_cmap(int selector)
{
    std::lock_guard<std::recursive_mutex> lk(F().lock);
    if (selector < 0 || selector > 2)
        return 0;
    for (int n = 0; n < 2; n++)
        if (selected(selector, n) && put_cmap_one(n) < 0)
            return -1;
    return 0;
}

int krv_fb_show_buffer(const uint8_t *page, int selector)
{
    return krv_fb_show_page(page, OSD_MAIN_PAGE_BYTES, selector);
}

// The page carries no row length of its own: the width of the place is used for it, so a 704 x 480
// page needs a place 704 wide. `bytes` limits how much of the page is read.
int krv_fb_show_page(const uint8_t *page, size_t bytes, int selector)
{
    std::lock_guard<std::recursive_mutex> lk(F().lock);
    fb_module &m = F();
    clip_placements();
    if ((!m.map[0] && !m.map[1]) || !page || selector < 0 || selector > 2)
        return 0;
    for (int n = 0; n < 2; n++) {
        if (!selected(selector, n) || !m.map[n])
            continue;
        const placement &p = m.place[n];
        // A placement larger than the page (a width of 0 reaches the screen's edge) shows the
        // page's rows only.
        for (int r = 0; r < p.height; r++) {
            size_t at = (size_t)(p.y + r) * m.fix.line_length + (size_t)p.x;
            // Both ends are guarded, the mapping and the page. With a place 704 wide and 1080
            // high, a main page stops after 480 rows, since 481 * 704 = 338624 is more than
            // 337920.
            if (at + (size_t)p.width > m.map_len[n] || (size_t)(r + 1) * (size_t)p.width > bytes)
                break;
            memcpy(m.map[n] + at, page + (size_t)r * p.width, (size_t)p.width);
        }
    }
    // A loop of its own, so that both copies are done before the first display is panned.
    for (int n = 0; n < 2; n++)
        if (selected(selector, n) && m.fd[n] >= 0)
            pan(n);
    return 0;
}

// Hides the page by writing index 0 over its place; the rest of the framebuffer is untouched. With
// selector 2 a framebuffer that is not mapped is passed over and the other is still cleared.
int krv_fb_clear(int selector)
{
    std::lock_guard<std::recursive_mutex> lk(F().lock);
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "krv_fb_clear %d\n", selector);
    fb_module &m = F();
    clip_placements();
    if (selector == 0 || selector == 1) {
        if (m.fd[selector] <= 0 || !m.map[selector])
            return 0;
        clear_place(selector);
        pan(selector);
    } else if (selector == 2) {
        for (int n = 0; n < 2; n++)
            if (m.map[n])
                clear_place(n);
        for (int n = 0; n < 2; n++)
            if (m.fd[n] > 0)
                pan(n);
    }
    return 0;
}

// Clears the same places as krv_fb_clear() but does not pan.
int krv_fb_clear_rows(int selector)
{
    std::lock_guard<std::recursive_mutex> lk(F().lock);
    clip_placements();
    for (int n = 0; n < 2; n++)
        if (selected(selector, n) && F().map[n])
            clear_place(n);
    return 0;
}

// Blanks and pans while the descriptor is still open, then unmaps and closes. The places are kept,
// but krv_fb_init() has to run again before a page can be shown.
int krv_fb_exit(int selector)
{
    std::lock_guard<std::recursive_mutex> lk(F().lock);
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "krv_fb_exit %d\n", selector);
    fb_module &m = F();
    if (!m.map[0] && !m.map[1])
        return 0;
    if (selector < 0 || selector > 2)
        return 0;
    for (int n = 0; n < 2; n++) {
        if (!selected(selector, n) || m.fd[n] < 0)
            continue;
        if (selector == 1 && m.map[1]) {
            size_t whole = (size_t)m.var.yres * m.fix.line_length;
            // When fb1 is closed alone, its whole visible area is zeroed, not just the page's
            // place. The smaller of the two sizes is used, to stay within the mapping.
            memset(m.map[1], 0, whole < m.map_len[1] ? whole : m.map_len[1]);
        }
        fb_dev_ioctl(m.fd[n], FBIOBLANK, (unsigned long)1);
        pan(n);
        if (m.map[n])
            munmap(m.map[n], m.map_len[n]);
        int fd = m.fd[n];
        int rval = fb_dev_close(fd);
        // With the fields reset, later shows and clears skip this framebuffer and setup_one()
        // opens it afresh.
        m.fd[n] = -1;
        m.map[n] = nullptr;
        m.map_len[n] = 0;
        if (selector == 1)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "exit fb rval:%d,fb1:%d\n", rval, m.fd[1]);
    }
    return 0;
}

// Gives the place as it stands: as handed to krv_fb_init() until a show or clear has clipped it.
// Numbers other than 0 and 1 give zeros.
fb_param_t krv_fb_placement(int fb)
{
    std::lock_guard<std::recursive_mutex> lk(F().lock);
    if (fb < 0 || fb > 1)
        return fb_param_t{};
    const placement &p = F().place[fb];
    return fb_param_t{(uint16_t)p.x, (uint16_t)p.y, (uint16_t)p.width, (uint16_t)p.height};
}

// -1 stands both for a framebuffer that is not open and for a number other than 0 or 1. The module
// keeps ownership, so callers must not close the descriptor.
int krv_fb_handle(int fb)
{
    std::lock_guard<std::recursive_mutex> lk(F().lock);
    return fb == 0 || fb == 1 ? F().fd[fb] : -1;
}
