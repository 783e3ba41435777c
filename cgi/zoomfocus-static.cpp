// Zoom and focus table (its handlers also fill the last fifteen rows of the PTZ table).
#include <sys/stat.h>

#include <algorithm>

#include "krv_path.h"
#include "web_tables.h"
#include "zoomfocus_static.h"

// Unless the device supports manual focus moves directly, a focus move first switches the
// lens to manual focus.
static void manual_focus_prelude()
{
    struct stat st;
    // Only the presence of the file counts; its content is never read. The frame is the one
    // zf_mfocus sends.
    if (stat(krv_cpath("/home/www/cgi-bin/support_manual_focus"), &st) != 0)
        web_send({0x88, 0x01, 0x04, 0x38, 0x03, 0xFF});
}

// The direction sits in the high half of the byte and the speed is merged into the low bits:
// without a zoomspeed, zooming in sends 0x25 and zooming out 0x35.
int zf_zoomin(configure *p) { return web_send({0x88, 0x01, 0x04, 0x07, 0x20 | web_param_speed(p, "zoomspeed"), 0xFF}); }
int zf_zoomout(configure *p) { return web_send({0x88, 0x01, 0x04, 0x07, 0x30 | web_param_speed(p, "zoomspeed"), 0xFF}); }

int zf_zoomto(configure *p)
{
    int s = std::min(web_param_speed(p, "zoomspeed"), 7);
    long long z;
    // A refused position returns 0 and sends nothing; otherwise the result is the 1 from web_send.
    if (!web_param_position(p, "zoomposition", &z))
        return 0;
    // The position is capped at 0x4000, then sent as four bytes holding one hexadecimal digit
    // each, highest first: "1A2B" goes out as 01 0A 02 0B.
    z = std::min(z, 0x4000LL);
    return web_send({0x81, 0x0A, 0x04, 0x47, s, static_cast<int>((z >> 12) & 0xF), static_cast<int>((z >> 8) & 0xF),
                     static_cast<int>((z >> 4) & 0xF), static_cast<int>(z & 0xF), 0xFF});
}

int zf_zoomstop(configure *) { return web_send({0x88, 0x01, 0x04, 0x07, 0x00, 0xFF}); }

int zf_focusin(configure *p)
{
    // This has to come before the move, so that the lens is already told to leave automatic focus
    // when the move arrives.
    manual_focus_prelude();
    return web_send({0x88, 0x01, 0x04, 0x08, 0x30 | web_param_speed(p, "focusspeed"), 0xFF});
}

int zf_focusout(configure *p)
{
    manual_focus_prelude();
    return web_send({0x88, 0x01, 0x04, 0x08, 0x20 | web_param_speed(p, "focusspeed"), 0xFF});
}

int zf_focusstop(configure *) { return web_send({0x88, 0x01, 0x04, 0x08, 0x00, 0xFF}); }
int zf_lock_mfocus(configure *) { return web_send({0x81, 0x0A, 0x04, 0x68, 0x02, 0xFF}); }
int zf_unlock_mfocus(configure *) { return web_send({0x81, 0x0A, 0x04, 0x68, 0x03, 0xFF}); }
int zf_afocus(configure *) { return web_send({0x88, 0x01, 0x04, 0x38, 0x02, 0xFF}); }
int zf_mfocus(configure *) { return web_send({0x88, 0x01, 0x04, 0x38, 0x03, 0xFF}); }
int zf_one_shot_focus(configure *) { return web_send({0x88, 0x01, 0x04, 0x38, 0x04, 0xFF}); }

int zf_focusrange(configure *p)
{
    // Only the value 1 enables the range; an absent parameter reads as 5 and therefore sends 0.
    int e = web_param_speed(p, "enable") == 1 ? 0x01 : 0x00;
    // Both limits stop at 20, and an absent one becomes 5.
    int f = std::min(web_param_speed(p, "far"), 20);
    int n = std::min(web_param_speed(p, "near"), 20);
    return web_send({0x81, 0x0A, 0x11, 0x42, e, f, n, 0xFF});
}

// The names auto_focus and manual_focus share the handlers of afocus and mfocus. The null row ends
// the search in web_table_find, so it must stay last.
const zoomfocus_function zoomfocus_static_functions[] = {
    ZOOMFOCUS_ROWS,
    {nullptr, nullptr},
};
