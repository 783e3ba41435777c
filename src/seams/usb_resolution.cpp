/*
 * Holds one requested stream and size and turns it into a picture-size code in the shared media
 * configuration. set_width_height stores the request and update_all_resolution applies it, so the
 * store has to come first. Both take the same lock, so a stream is never paired with the size of
 * another request.
 */
#include "seams/usb_resolution.h"

#include "config/parse_config.h"
#include "krv_log.h"
#include "video/krv_video.h"

#include <mutex>

#define SEAM "seam"

namespace
{
std::mutex g_lock;
int g_stream = 0, g_width = 0, g_height = 0;

struct size_code {
    int w, h, code;
};
const size_code kMain[] = {{1920, 1080, 17}, {1280, 720, 16}, {3840, 2160, 22}, {1024, 576, 27},
                           {960, 540, 30},   {640, 360, 33},  {640, 480, 7},    {720, 408, 32},
                           {720, 480, 4},    {480, 320, 36},  {320, 240, 6},    {2560, 1440, 20}};
const size_code kSub[] = {{640, 360, 33}, {640, 480, 7}, {720, 408, 32}, {720, 480, 4},
                          {960, 540, 30}, {480, 320, 36}, {320, 240, 6}};

template <size_t N> int code_of(const size_code (&table)[N], int w, int h, int fallback)
{
    for (const size_code &s : table)
        if (s.w == w && s.h == h)
            return s.code;
    return fallback;
}
} // namespace

void set_width_height(int stream, int width, int height)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_stream = stream, g_width = width, g_height = height;
    KRV_SYSLOG(LOG_INFO, SEAM, "g_stream: %d ,g_width: %d, g_height: %d\n", stream, width, height);
}

int update_all_resolution(void)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // Other stream numbers have no size table, so the configuration stays untouched.
    if (g_stream != 0 && g_stream != 1)
        return 0;
    int size[2];
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[g_stream], size);
    if (size[0] == g_width && size[1] == g_height)
        return 1;
    // Stream 0 with 1280x720 gets 16; stream 1 with 1920x1080 is not in kSub and gets 7, the
    // 640x480 code.
    g_media_config.gConfig_size[g_stream] =
        g_stream == 0 ? code_of(kMain, g_width, g_height, 17) : code_of(kSub, g_width, g_height, 7);
    return 0;
}
