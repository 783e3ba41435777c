// Overlay table: OSD text placement, OSD and reset keys, menu switches and section saves.
#include <cstring>

#include "utils.h"
#include "web_tables.h"

namespace {

// 88 0A 0B 05 t d FF: moves the title or the time overlay one step.
int nudge(const char *v, int d)
{
    if (v == nullptr)
        return 0;
    int t = strcmp(v, "title") == 0 ? 0x03 : strcmp(v, "time") == 0 ? 0x02 : -1;
    if (t < 0)
        return 0;
    return web_send({0x88, 0x0A, 0x0B, 0x05, t, d, 0xFF});
}

// 88 0A 0B 05 g a 0p 0q FF: places an overlay directly.
int direct(const char *v, int g, int a)
{
    if (v == nullptr || !cgi_all_digits(v))
        return 0;
    unsigned long long n = 0;
    for (const char *p = v; *p; p++)
        n = n * 10 + static_cast<unsigned>(*p - '0');
    return web_send({0x88, 0x0A, 0x0B, 0x05, g, a, static_cast<int>((n >> 4) & 0xF), static_cast<int>(n & 0xF), 0xFF});
}

int on_x(const char *v) { return v != nullptr && strcmp(v, "on") == 0 ? 0x02 : 0x03; }

int section(int s, int a) { return web_send({0x81, 0x0A, 0x01, 0x04, 0x1D, 0x03, s, a, 0xFF}); }

} // namespace

const overlay_function overlay_static_functions[] = {
    {"right", [](const char *v) { return nudge(v, 0x04); }},
    {"down", [](const char *v) { return nudge(v, 0x02); }},
    {"left", [](const char *v) { return nudge(v, 0x03); }},
    {"up", [](const char *v) { return nudge(v, 0x01); }},
    {"ntp", [](const char *) { return web_send({0x88, 0x0A, 0x01, 0x02, 0x03, 0x00, 0x02, 0xFF}); }},
    {"watermark", [](const char *) { return web_send({0x88, 0x0A, 0x0B, 0x05, 0x01, 0x01, 0xFF}); }},
    {"htitledirect", [](const char *v) { return direct(v, 0x02, 0x01); }},
    {"vtitledirect", [](const char *v) { return direct(v, 0x02, 0x02); }},
    {"htimedirect", [](const char *v) { return direct(v, 0x01, 0x01); }},
    {"vtimedirect", [](const char *v) { return direct(v, 0x01, 0x02); }},
    {"hdnamedirect", [](const char *v) { return direct(v, 0x03, 0x01); }},
    {"vdnamedirect", [](const char *v) { return direct(v, 0x03, 0x02); }},
    {"imgsave",
     [](const char *) {
         web_send({0x81, 0x0A, 0x01, 0x04, 0x1D, 0x03, 0xFF});
         return web_send({0x81, 0x01, 0x04, 0xA5, 0x10, 0xFF});
     }},
    {"imgrestore", [](const char *) { return web_send({0x81, 0x0A, 0x01, 0x04, 0x1D, 0x05, 0xFF}); }},
    {"lensreset", [](const char *) { return web_send({0x81, 0x0A, 0x01, 0x04, 0x10, 0x10, 0xFF}); }},
    {"osdreset", [](const char *) { return web_send({0x81, 0x01, 0x04, 0xA0, 0x10, 0xFF}); }},
    {"networkreset", [](const char *) { return web_send({0x81, 0x0A, 0x01, 0xAA, 0xFF}); }},
    {"fullreset", [](const char *) { return web_send({0x81, 0x01, 0x04, 0xA0, 0x20, 0xFF}); }},
    {"presetfreeze", [](const char *v) { return web_send({0x81, 0x0A, 0x11, 0x59, on_x(v), 0xFF}); }},
    {"presetinspection", [](const char *v) { return web_send({0x81, 0x0A, 0x11, 0x34, on_x(v), 0xFF}); }},
    {"presetautoscan", [](const char *v) { return web_send({0x81, 0x0A, 0x11, 0x34, 0x01, on_x(v), 0xFF}); }},
    {"autotracking", [](const char *v) { return web_send({0x81, 0x0A, 0x11, 0x54, on_x(v), 0xFF}); }},
    {"tallmode", [](const char *v) { return web_send({0x81, 0x0A, 0x11, 0x47, on_x(v), 0xFF}); }},
    {"focussave", [](const char *) { return section(0x00, 0x01); }},
    {"focusdefault", [](const char *) { return section(0x00, 0x02); }},
    {"exposuresave", [](const char *) { return section(0x01, 0x01); }},
    {"exposuredefault", [](const char *) { return section(0x01, 0x02); }},
    {"colorsave", [](const char *) { return section(0x02, 0x01); }},
    {"colordefault", [](const char *) { return section(0x02, 0x02); }},
    {"imagesave", [](const char *) { return section(0x03, 0x01); }},
    {"imagedefault", [](const char *) { return section(0x03, 0x02); }},
    {"noisesave", [](const char *) { return section(0x04, 0x01); }},
    {"noisedefault", [](const char *) { return section(0x04, 0x02); }},
    {"stylesave", [](const char *) { return section(0x05, 0x01); }},
    {"styledefault", [](const char *) { return section(0x05, 0x02); }},
    {"othersave", [](const char *) { return section(0x06, 0x01); }},
    {"otherdefault", [](const char *) { return section(0x06, 0x02); }},
    {"ptzsave", [](const char *) { return section(0x07, 0x01); }},
    {"ptzdefault", [](const char *) { return section(0x07, 0x02); }},
    {"setsave", [](const char *) { return section(0x08, 0x01); }},
    {"setdefault", [](const char *) { return section(0x08, 0x02); }},
    {"commsetsave", [](const char *) { return section(0x09, 0x01); }},
    {"commsetdefault", [](const char *) { return section(0x09, 0x02); }},
    {"setdefaultsave", [](const char *) { return section(0x0A, 0x01); }},
    {"setdefaultdefault", [](const char *) { return section(0x0A, 0x02); }},
    {nullptr, nullptr},
};
