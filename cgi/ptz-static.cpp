// PTZ table: pan-tilt moves, OSD keys, presets and positions, then the zoom/focus rows.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "krv_path.h"
#include "web_tables.h"
#include "zoomfocus_static.h"

// The pan or tilt maximum speed camcored publishes in /dev/pan.txt or /dev/tilt.txt: the
// number after the first "=" of the first line, double quotes dropped.
static int max_speed(const char *path, int fallback)
{
    // The fallback covers only a file that cannot be opened; a file without an "=" in its first
    // line gives 0.
    FILE *f = fopen(krv_cpath(path), "r");
    if (f == nullptr)
        return fallback;
    char line[100] = {0};
    if (fgets(line, sizeof line, f) == nullptr)
        line[0] = '\0';
    fclose(f);
    const char *eq = strchr(line, '=');
    if (eq == nullptr)
        return 0;
    // At most 9 characters are kept, so the largest number atoi can meet still fits an int. A line
    // such as pan="18" gives 18.
    char num[10] = {0};
    size_t n = 0;
    for (const char *p = eq + 1; *p && n < sizeof num - 1; p++)
        if (*p != '"')
            num[n++] = *p;
    return atoi(num);
}

// d is the horizontal byte (1 left, 2 right) and e the vertical one (1 up, 2 down); 3 means no
// movement on that axis, which is why ptzstop sends 3 for both.
static int move(configure *p, int d, int e)
{
    // Scales the requested speed to the published maximum, multiplying first because dividing
    // first would lose the fraction: maximum 18 and panspeed 12 give 18 * 12 / 24 = 9. With the
    // fallback of 24 the request passes unchanged.
    int vv = max_speed("/dev/pan.txt", 24) * web_param_speed(p, "panspeed") / 24;
    int ww = max_speed("/dev/tilt.txt", 20) * web_param_speed(p, "tiltspeed") / 20;
    return web_send({0x88, 0x01, 0x06, 0x01, vv, ww, d, e, 0xFF});
}

// m is 0 to clear, 1 to set and 2 to call. The byte after it, where send_preset_settings puts the
// preset number, comes from the panspeed parameter here.
static int preset(configure *p, int m) { return web_send({0x88, 0x01, 0x04, 0x3F, m, web_param_speed(p, "panspeed"), 0xFF}); }

static int position(configure *p, int kind)
{
    unsigned vv = web_param_hex(p, "panspeed"), ww = web_param_hex(p, "tiltspeed");
    unsigned pan = web_param_hex(p, "panpositon"), tilt = web_param_hex(p, "tiltposition");
    if (pan > 0x7FFFFFFF || tilt > 0x7FFFFFFF) // negative as a 32-bit number: no frame for it
        return 0;
    // Only the low 16 bits travel, one hex digit per byte with the highest first: 0x1234 goes out
    // as 01 02 03 04. A negative position must therefore come as four digits, such as FF00, since
    // FFFFFF00 is refused above.
    int pv = static_cast<int>(pan & 0xFFFF), tv = static_cast<int>(tilt & 0xFFFF);
    return web_send({0x88, 0x01, 0x06, kind, static_cast<int>(vv), static_cast<int>(ww), (pv >> 12) & 0xF,
                     (pv >> 8) & 0xF, (pv >> 4) & 0xF, pv & 0xF, (tv >> 12) & 0xF, (tv >> 8) & 0xF, (tv >> 4) & 0xF,
                     tv & 0xF, 0xFF});
}

// Unlike preset(), this takes the number from position, and its three speeds are read as hex and
// sent unscaled.
static int poscall_withspeed(configure *p)
{
    return web_send({0x81, 0x01, 0x04, 0x3F, 0x02, static_cast<int>(web_param_hex(p, "position")),
                     static_cast<int>(web_param_hex(p, "panspeed")), static_cast<int>(web_param_hex(p, "tiltspeed")),
                     static_cast<int>(web_param_hex(p, "zoomspeed")), 0xFF});
}

const ptz_function ptz_static_functions[] = {
    {"up", [](configure *p) { return move(p, 0x03, 0x01); }},
    {"down", [](configure *p) { return move(p, 0x03, 0x02); }},
    {"left", [](configure *p) { return move(p, 0x01, 0x03); }},
    {"right", [](configure *p) { return move(p, 0x02, 0x03); }},
    {"leftup", [](configure *p) { return move(p, 0x01, 0x01); }},
    {"rightup", [](configure *p) { return move(p, 0x02, 0x01); }},
    {"leftdown", [](configure *p) { return move(p, 0x01, 0x02); }},
    {"rightdown", [](configure *p) { return move(p, 0x02, 0x02); }},
    {"home",
     [](configure *) {
         // Two frames go out, and only the result of the second is returned.
         web_send({0x88, 0x01, 0x06, 0x04, 0xFF});
         return web_send({0x81, 0x02, 0x08, 0x05, 0xFF});
     }},
    {"menu", [](configure *) { return web_send({0x81, 0x02, 0x08, 0x06, 0xFF}); }},
    {"ptzstop", [](configure *) { return web_send({0x88, 0x01, 0x06, 0x01, 0x03, 0x03, 0x03, 0x03, 0xFF}); }},
    {"PTZ", [](configure *) { return web_send({0x88, 0x01, 0x06, 0x06, 0x06, 0xFF}); }},
    {"OSD_BACK", [](configure *) { return web_send({0x88, 0x01, 0x06, 0x06, 0x04, 0xFF}); }},
    {"OSD", [](configure *) { return web_send({0x88, 0x01, 0x06, 0x06, 0x10, 0xFF}); }},
    {"CONFIRM", [](configure *) { return web_send({0x81, 0x01, 0x06, 0x06, 0x05, 0xFF}); }},
    {"posset", [](configure *p) { return preset(p, 0x01); }},
    {"poscall", [](configure *p) { return preset(p, 0x02); }},
    {"posclear", [](configure *p) { return preset(p, 0x00); }},
    {"abs", [](configure *p) { return position(p, 0x02); }},
    {"rel", [](configure *p) { return position(p, 0x03); }},
    {"poscall_withspeed", poscall_withspeed},
    ZOOMFOCUS_ROWS,
    {nullptr, nullptr},
};
