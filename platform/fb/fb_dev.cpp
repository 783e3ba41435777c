/*
 * Offers open, ioctl, mmap and close for a framebuffer, going to the real device or, in
 * simulation, to two 8-bit palette framebuffers in memory. A simulated open enters paths named fb0
 * or fb1 in a descriptor table, by which requests and mappings find their framebuffer. The
 * framebuffer is made on first use as a memory file that callers' mappings share with the module's
 * own. What a caller draws therefore shows in the PNG written at each pan and in the fbsim
 * snapshots. One mutex guards this state.
 */
#include "fb_dev.h"

#include "krv_path.h"
#include "png_write.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Belongs to the framebuffer, not to a descriptor: it survives closing and is dropped only by
// fbsim_reset.
struct sim_fb {
    bool made = false;
    int memfd = -1;
    uint8_t *mem = nullptr; // the stand-in's own mapping
    size_t size = 0;
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    // Kept 16 bits wide as given; values above 255 count as 255 when a picture is written.
    uint16_t cmap[4][256]{}; // red, green, blue, transparency
    unsigned pans = 0, blanks = 0, cmaps = 0;
    int last_blank = -1;
};

// An fd of -1 marks a free slot.
struct sim_fd {
    int fd = -1;
    int index = -1;
};

std::mutex g_mutex;
sim_fb g_fb[2];
sim_fd g_fds[8];
unsigned g_knob_w = 0, g_knob_h = 0;

// The size set by fbsim_set_resolution comes first, then the fb_mode file, then 1280x720. Both set
// values must be nonzero, so setting 0 and 0 returns to the file.
void read_resolution(unsigned *w, unsigned *h)
{
    *w = 1280;
    *h = 720;
    if (g_knob_w && g_knob_h) {
        *w = g_knob_w;
        *h = g_knob_h;
        return;
    }
    FILE *f = fopen(krv_sim_file("fb_mode").c_str(), "r");
    if (!f)
        return;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        unsigned a = 0, b = 0;
        const char *p = strstr(line, "resolution=");
        // The last valid line wins; a size with a side of 0 or above 4096 is passed over.
        if (p && sscanf(p, "resolution=%ux%u", &a, &b) == 2 && a > 0 && b > 0 && a <= 4096 && b <= 4096) {
            *w = a;
            *h = b;
        }
    }
    fclose(f);
}

// With the lock held: the framebuffer in place.
bool make(sim_fb &fb)
{
    if (fb.made)
        return true;
    unsigned w, h;
    read_resolution(&w, &h);
    // One byte per pixel, so 1280x720 takes 921600 bytes.
    size_t size = (size_t)w * h;
    int fd = memfd_create("sim_fb", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void *p = MAP_FAILED;
    if (ftruncate(fd, (off_t)size) == 0)
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return false;
    }
    // Filled in only after the mapping succeeded, so a failed attempt leaves the framebuffer
    // unmade and the next request tries again.
    fb = sim_fb{};
    fb.made = true;
    fb.memfd = fd;
    fb.mem = static_cast<uint8_t *>(p);
    fb.size = size;
    fb.var.xres = fb.var.xres_virtual = w;
    fb.var.yres = fb.var.yres_virtual = h;
    fb.var.bits_per_pixel = 8;
    snprintf(fb.fix.id, sizeof fb.fix.id, "sim fb");
    fb.fix.smem_len = (uint32_t)size;
    fb.fix.line_length = w;
    fb.fix.visual = FB_VISUAL_PSEUDOCOLOR;
    return true;
}

void drop(sim_fb &fb)
{
    if (fb.mem)
        munmap(fb.mem, fb.size);
    if (fb.memfd >= 0)
        close(fb.memfd);
    fb = sim_fb{};
}

int index_of_fd(int fd)
{
    // The test for fd >= 0 keeps an invalid -1 from matching a free slot.
    for (const sim_fd &s : g_fds)
        if (s.fd == fd && fd >= 0)
            return s.index;
    return -1;
}

// The picture through the colour map; transparency blends over a checkerboard of two greys.
std::vector<uint8_t> to_rgb(const sim_fb &fb)
{
    unsigned w = fb.var.xres, h = fb.var.yres;
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (unsigned y = 0; y < h; y++) {
        for (unsigned x = 0; x < w; x++) {
            uint8_t i = fb.mem[(size_t)y * fb.fix.line_length + x];
            unsigned a = fb.cmap[3][i] > 255 ? 255 : fb.cmap[3][i];
            // Squares of 16 pixels.
            unsigned back = ((x / 16 + y / 16) & 1) ? 96 : 160;
            uint8_t *o = &rgb[((size_t)y * w + x) * 3];
            for (int c = 0; c < 3; c++) {
                unsigned v = fb.cmap[c][i] > 255 ? 255 : fb.cmap[c][i];
                // Weighted mean of colour and background: colour 200 with transparency value 128
                // over grey 96 gives (25600 + 12192) / 255 = 148. A value of 255 shows the colour
                // alone, 0 the grey alone.
                o[c] = (uint8_t)((v * a + back * (255 - a)) / 255);
            }
        }
    }
    return rgb;
}

// The visible picture as indices with the colour map as palette (cheap enough for every pan).
void write_indexed(const sim_fb &fb, const std::string &path)
{
    unsigned w = fb.var.xres, h = fb.var.yres;
    std::vector<uint8_t> px((size_t)w * h);
    // Copied row by row, because the visible width can be smaller than the line length once a
    // caller has reduced it.
    for (unsigned y = 0; y < h; y++)
        memcpy(&px[(size_t)y * w], fb.mem + (size_t)y * fb.fix.line_length, w);
    uint8_t rgb[256 * 3], alpha[256];
    for (int i = 0; i < 256; i++) {
        for (int c = 0; c < 3; c++)
            rgb[i * 3 + c] = (uint8_t)(fb.cmap[c][i] > 255 ? 255 : fb.cmap[c][i]);
        alpha[i] = (uint8_t)(fb.cmap[3][i] > 255 ? 255 : fb.cmap[3][i]);
    }
    png_write_indexed(path, w, h, px, rgb, alpha);
}

// The caller holds g_mutex. Gives 0 or a positive errno value, which request() turns into -1 and
// errno.
int sim_request(int index, unsigned long request, uintptr_t arg)
{
    sim_fb &fb = g_fb[index];
    if (!make(fb))
        return ENOMEM;
    switch (request) {
    case FBIOGET_VSCREENINFO:
        memcpy(reinterpret_cast<void *>(arg), &fb.var, sizeof fb.var);
        return 0;
    case FBIOPUT_VSCREENINFO: {
        fb_var_screeninfo v;
        memcpy(&v, reinterpret_cast<void *>(arg), sizeof v);
        // One resolution, fixed when the driver was loaded: only what fits is taken.
        if (v.xres > fb.var.xres_virtual || v.yres > fb.var.yres_virtual || v.bits_per_pixel != 8)
            return EINVAL;
        // Only the visible size changes. The virtual size stays, so a picture reduced to 640x480
        // can go back to the full size.
        fb.var.xres = v.xres;
        fb.var.yres = v.yres;
        return 0;
    }
    case FBIOGET_FSCREENINFO:
        memcpy(reinterpret_cast<void *>(arg), &fb.fix, sizeof fb.fix);
        return 0;
    case FBIOPUTCMAP: {
        const fb_cmap *c = reinterpret_cast<const fb_cmap *>(arg);
        // Comparing with 256 - start avoids a sum that could wrap around; a start of 250 allows at
        // most 6 entries.
        if (!c || c->start >= 256 || c->len > 256 - c->start || !c->red || !c->green || !c->blue)
            return EINVAL;
        for (uint32_t i = 0; i < c->len; i++) {
            fb.cmap[0][c->start + i] = c->red[i];
            fb.cmap[1][c->start + i] = c->green[i];
            fb.cmap[2][c->start + i] = c->blue[i];
            // Without a transparency array the entries become opaque.
            fb.cmap[3][c->start + i] = c->transp ? c->transp[i] : 255;
        }
        fb.cmaps++;
        return 0;
    }
    // The offsets in the argument are not used: the picture written begins at the first row of the
    // memory.
    case FBIOPAN_DISPLAY: {
        fb.pans++;
        std::string png = krv_sim_file(index == 0 ? "fb0.png" : "fb1.png");
        if (!png.empty())
            write_indexed(fb, png);
        return 0;
    }
    case FBIOBLANK:
        fb.blanks++;
        fb.last_blank = (int)arg;
        return 0;
    default:
        return ENOTTY;
    }
}

int request(int fd, unsigned long req, uintptr_t arg)
{
    if (!krv_simulation())
        return ioctl(fd, req, arg);
    std::lock_guard<std::mutex> lk(g_mutex);
    int index = index_of_fd(fd);
    if (index < 0) {
        // EBADF when the descriptor is not open at all, ENOTTY when it is open but is no simulated
        // framebuffer.
        errno = fcntl(fd, F_GETFD) < 0 ? EBADF : ENOTTY;
        return -1;
    }
    // FBIOBLANK carries its value in the argument itself, and 0 is a valid one (unblank); the
    // other requests carry a pointer.
    if (req != FBIOBLANK && !arg) {
        errno = EFAULT;
        return -1;
    }
    int err = sim_request(index, req, arg);
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

} // namespace

int fb_dev_open(const char *path, int flags)
{
    int fd = open(path, flags);
    if (fd < 0 || !krv_simulation())
        return fd;
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    int index = strcmp(base, "fb0") == 0 ? 0 : strcmp(base, "fb1") == 0 ? 1 : -1;
    std::lock_guard<std::mutex> lk(g_mutex);
    // The kernel reuses descriptor numbers, so an entry with this number is left from one closed
    // without fb_dev_close and would direct requests to the wrong framebuffer.
    for (sim_fd &s : g_fds) {
        if (s.fd == fd)
            s = sim_fd{};
    }
    // Other paths stay open but outside the table, so simulated requests on them fail.
    if (index < 0)
        return fd;
    for (sim_fd &s : g_fds) {
        if (s.fd < 0) {
            s.fd = fd;
            s.index = index;
            return fd;
        }
    }
    // The table holds 8 descriptors; a ninth is closed again so that it does not leak. errno is
    // set afterwards because close() may change it.
    close(fd);
    errno = EMFILE;
    return -1;
}

int fb_dev_close(int fd)
{
    if (krv_simulation()) {
        // The entry goes before the descriptor is closed. In the other order, another thread could
        // open the same number in between and lose its new entry.
        std::lock_guard<std::mutex> lk(g_mutex);
        for (sim_fd &s : g_fds)
            if (s.fd == fd)
                s = sim_fd{};
    }
    return close(fd);
}

int fb_dev_ioctl(int fd, unsigned long request_code, void *arg)
{
    return request(fd, request_code, reinterpret_cast<uintptr_t>(arg));
}

int fb_dev_ioctl(int fd, unsigned long request_code, unsigned long value)
{
    return request(fd, request_code, (uintptr_t)value);
}

void *fb_dev_mmap(int fd, size_t length)
{
    if (!krv_simulation())
        return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    std::lock_guard<std::mutex> lk(g_mutex);
    int index = index_of_fd(fd);
    if (index < 0) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    sim_fb &fb = g_fb[index];
    if (!make(fb)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    // A shorter mapping is fine, but pages beyond the end of the memory file would raise SIGBUS
    // when touched.
    if (length == 0 || length > fb.size) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fb.memfd, 0);
}

// Copies the state under the lock. An index other than 0 or 1 gives the initial state, and a
// framebuffer not yet made fills in only the open flag.
fbsim_state fbsim_get(int index)
{
    fbsim_state s;
    std::lock_guard<std::mutex> lk(g_mutex);
    if (index < 0 || index > 1)
        return s;
    const sim_fb &fb = g_fb[index];
    for (const sim_fd &f : g_fds)
        s.open = s.open || (f.fd >= 0 && f.index == index);
    if (!fb.made)
        return s;
    s.width = fb.var.xres;
    s.height = fb.var.yres;
    s.line_length = fb.fix.line_length;
    s.pans = fb.pans;
    s.blanks = fb.blanks;
    s.cmaps = fb.cmaps;
    s.last_blank = fb.last_blank;
    s.pixels.assign(fb.mem, fb.mem + fb.size);
    memcpy(s.red, fb.cmap[0], sizeof s.red);
    memcpy(s.green, fb.cmap[1], sizeof s.green);
    memcpy(s.blue, fb.cmap[2], sizeof s.blue);
    memcpy(s.transp, fb.cmap[3], sizeof s.transp);
    return s;
}

// Applies when a framebuffer is next made; an existing one keeps its size until fbsim_reset.
void fbsim_set_resolution(unsigned width, unsigned height)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_knob_w = width;
    g_knob_h = height;
}

// Descriptors stay in the table, so the next request on one makes a new framebuffer. Mappings made
// earlier still show the old memory and have to be made again.
void fbsim_reset(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    drop(g_fb[0]);
    drop(g_fb[1]);
}

// Unlike the PNG written at a pan, this one has the transparency already blended into plain RGB.
int fbsim_write_png(int index, const std::string &path)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (index < 0 || index > 1 || !g_fb[index].made)
        return -1;
    return png_write_rgb(path, g_fb[index].var.xres, g_fb[index].var.yres, to_rgb(g_fb[index]));
}
