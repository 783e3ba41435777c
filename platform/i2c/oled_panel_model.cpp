#include "oled_panel_model.h"

#include "krv_path.h"
#include "png_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

const int kPages = 8, kColumns = 132;
const int kPanelPages = 4, kPanelColumns = 128;
const int kPngScale = 4, kPngMargin = 8;

struct oled_model {
    std::string root; // the device root this state belongs to
    uint8_t ram[kPages][kColumns] = {};
    bool on = false;
    uint8_t contrast = 0x80;
    int page = 0;
    int column = 0;
    uint8_t param_of = 0;   // a command waiting for its parameter byte, or 0
    bool pbm_dirty = false; // display data changed since the picture was written
    bool png_dirty = true;  // anything changed since the viewer's picture was written
    unsigned pictures = 0;  // pictures written so far (names the ring entry of the next)
};

// The last pictures are kept besides oled.pbm as oled.pbm.0 ... oled.pbm.15, in turn: a text
// the panel thread draws over again within a pass ("Error") stays there for a test that looks
// at the panel less often than it changes.
const unsigned kPictureRing = 16;

std::mutex g_mutex;
oled_model g_model;

// Commands followed by one parameter byte.
bool takes_parameter(uint8_t c)
{
    switch (c) {
    case 0x81: case 0x8D: case 0xA8: case 0xAD: case 0xD3: case 0xD5: case 0xD8: case 0xD9: case 0xDA: case 0xDB:
        return true;
    default:
        return false;
    }
}

void model_event(const std::string &what)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    char line[96];
    int n = snprintf(line, sizeof line, "%ld.%06ld %s\n", (long)ts.tv_sec, ts.tv_nsec / 1000, what.c_str());
    int fd = open(krv_sim_file("oled.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line, n > 0 ? (size_t)n : 0);
    (void)w;
    close(fd);
}

bool lit(const oled_model &m, int x, int y)
{
    return (m.ram[y / 8][x] >> (y % 8)) & 1;
}

void write_pbm(oled_model &m)
{
    char head[96];
    snprintf(head, sizeof head, "P4\n# display %s contrast %u\n%d %d\n", m.on ? "on" : "off", m.contrast,
             kPanelColumns, kPanelPages * 8);
    std::string out = head;
    for (int y = 0; y < kPanelPages * 8; y++)
        for (int xb = 0; xb < kPanelColumns / 8; xb++) {
            uint8_t b = 0;
            for (int i = 0; i < 8; i++)
                b |= lit(m, xb * 8 + i, y) ? 0x80 >> i : 0;
            out += (char)b;
        }
    std::string file = krv_sim_file("oled.pbm");
    std::string tmp = file + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f)
        return;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = fclose(f) == 0 && ok;
    if (!ok)
        return;
    std::string ring = file + "." + std::to_string(m.pictures++ % kPictureRing);
    unlink(ring.c_str());
    if (link(tmp.c_str(), ring.c_str()) != 0) {
        // The ring is an aid to tests; the panel's picture is written all the same.
    }
    rename(tmp.c_str(), file.c_str());
}

void write_png(const oled_model &m)
{
    const unsigned w = kPanelColumns * kPngScale + 2 * kPngMargin;
    const unsigned h = kPanelPages * 8 * kPngScale + 2 * kPngMargin;
    std::vector<uint8_t> px((size_t)w * h, 48); // the panel's frame
    for (int y = 0; y < kPanelPages * 8 * kPngScale; y++)
        for (int x = 0; x < kPanelColumns * kPngScale; x++)
            px[(size_t)(y + kPngMargin) * w + x + kPngMargin] =
                m.on && lit(m, x / kPngScale, y / kPngScale) ? 255 : 0;
    png_write_grey(krv_sim_file("oled.png"), w, h, px);
}

void flush_pbm(oled_model &m)
{
    if (!m.pbm_dirty)
        return;
    write_pbm(m);
    m.pbm_dirty = false;
}

void set_on(oled_model &m, bool on)
{
    if (m.on != on) {
        m.on = on;
        m.pbm_dirty = m.png_dirty = true;
        model_event(on ? "on" : "off");
    }
    flush_pbm(m);
    if (m.png_dirty) {
        write_png(m);
        m.png_dirty = false;
    }
}

void command(oled_model &m, uint8_t c)
{
    if (m.param_of) {
        if (m.param_of == 0x81 && m.contrast != c) {
            m.contrast = c;
            m.pbm_dirty = m.png_dirty = true;
            model_event("contrast " + std::to_string(c));
        }
        m.param_of = 0;
        flush_pbm(m);
        return;
    }
    flush_pbm(m); // display data written so far is complete
    if (c == 0xAE || c == 0xAF)
        set_on(m, c == 0xAF);
    else if (c <= 0x0F)
        m.column = (m.column & 0xF0) | c;
    else if (c <= 0x1F)
        m.column = (m.column & 0x0F) | (c & 0x0F) << 4;
    else if (c >= 0xB0 && c <= 0xB7)
        m.page = c - 0xB0;
    else if (takes_parameter(c))
        m.param_of = c;
    // Start line, segment remap, scan direction, normal/inverse, pump and scroll commands are
    // taken without changing the picture.
}

void data(oled_model &m, uint8_t d)
{
    if (m.column >= kColumns)
        m.column = 0;
    uint8_t &cell = m.ram[m.page][m.column];
    if (cell != d) {
        cell = d;
        if (m.page < kPanelPages && m.column < kPanelColumns)
            m.pbm_dirty = m.png_dirty = true;
    }
    m.column++;
}

// The model belongs to one device root; a new root (a new test) finds a panel fresh from
// power-up.
oled_model &current_model()
{
    if (g_model.root != krv_root()) {
        g_model = oled_model{};
        g_model.root = krv_root();
    }
    return g_model;
}

} // namespace

void oled_model_write(const uint8_t *bytes, size_t len)
{
    if (!bytes || len < 2)
        return;
    std::lock_guard<std::mutex> lk(g_mutex);
    oled_model &m = current_model();
    bool is_data = bytes[0] & 0x40;
    for (size_t i = 1; i < len; i++) {
        if (is_data)
            data(m, bytes[i]);
        else
            command(m, bytes[i]);
    }
}

void oled_model_snapshot(uint8_t picture[4][128], bool *on, uint8_t *contrast)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    oled_model &m = current_model();
    for (int p = 0; p < kPanelPages; p++)
        memcpy(picture[p], m.ram[p], kPanelColumns);
    if (on)
        *on = m.on;
    if (contrast)
        *contrast = m.contrast;
}
