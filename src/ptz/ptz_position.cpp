// Stored PTZ positions, the microcontroller's maximum speeds and the zoom scale conversion.
// Everything here runs on the processing thread (and the start-up before it).
#include "ptz/ptz_position.h"

#include "control/communication.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/lens_control.h"
#include "ptz/visca.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// Keeps a table of positions in memory and mirrors it to one file through a descriptor that stays
// open. load_ptz_file must run first, since it opens that descriptor and fills the table; each set
// or reset then changes one record and rewrites the whole file. The speed limits are separate
// state, held in memory only. The zoom conversions store nothing and ask the lens code for its
// maximum point on each call.
#define LOG_TAG "PTZ"
#define PTZ_POSITION_BYTES ((int)sizeof(ptz_position_t) * PTZ_POSITION_COUNT)

namespace {

ptz_position_t g_positions[PTZ_POSITION_COUNT];
int g_position_fd = -1;
std::atomic<int> g_max_pan_speed{24};
std::atomic<int> g_max_tilt_speed{20};

bool valid_number(int n)
{
    if (n < 0 || n >= PTZ_POSITION_COUNT) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "invalid position number!\n");
        return false;
    }
    return true;
}

// Passes a negative maximum on after logging it; both conversions turn it into 0.
int max_zoom_point(void)
{
    int m = lensPara_get_max_zoom_point();
    if (m < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
    return m;
}

} // namespace

int load_ptz_file(void)
{
    const char *path = krv_cpath(PTZ_POSITION_PATH);
    if (g_position_fd < 0)
        g_position_fd = open(path, O_RDWR | O_CREAT | O_SYNC | O_CLOEXEC, 0644);
    if (g_position_fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error:%s\n", strerror(errno));
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s fail!\n", PTZ_POSITION_PATH);
        return -1;
    }
    // Zeroing first gives records beyond the end of a short file enable 0.
    memset(g_positions, 0, sizeof g_positions);
    // pread leaves the file offset alone and, with the descriptor kept, a repeated call reloads
    // the table without reopening.
    ssize_t n = pread(g_position_fd, g_positions, PTZ_POSITION_BYTES, 0);
    if (n < PTZ_POSITION_BYTES) // the records not read stay empty
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "read %s size %d less than %d\n", PTZ_POSITION_PATH, (int)n,
                   PTZ_POSITION_BYTES);
    return 0;
}

int ptz_position_save(void)
{
    // Each write leaves the offset at the end of the image, so without this rewind the next save
    // would append a second copy.
    if (lseek(g_position_fd, 0, SEEK_SET) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error:%s\n", strerror(errno));
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "lseek fail!\n");
        return -1;
    }
    if (write(g_position_fd, g_positions, PTZ_POSITION_BYTES) != PTZ_POSITION_BYTES) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error:%s\n", strerror(errno));
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write fail!\n");
        return -1;
    }
    return 0;
}

int ptz_position_set(int n, int h_target, int v_target, int zoom_value, int focus)
{
    if (!valid_number(n))
        return -1;
    g_positions[n] = ptz_position_t{1, h_target, v_target, zoom_value, focus};
    ptz_position_save();
    return 0;
}

int ptz_position_reset(int n)
{
    if (!valid_number(n))
        return -1;
    // Only the flag is cleared; the old targets stay in the record and in the file.
    g_positions[n].enable = 0;
    ptz_position_save();
    return 0;
}

void ptz_position_test_reset(void)
{
    if (g_position_fd >= 0)
        close(g_position_fd);
    g_position_fd = -1;
    memset(g_positions, 0, sizeof g_positions);
}

// Does not wait for an answer: the getters keep their values until set_pan_tilt_speed is called.
void send_pt_max_speed_query(void)
{
    static const uint8_t kQuery[] = {0x81, 0x09, 0x06, 0x21, 0xFF};
    PRODUCT_write(PRODUCT_TARGET_STM32, kQuery, sizeof kQuery);
}

void set_pan_tilt_speed(int pan, int tilt)
{
    g_max_pan_speed = pan;
    g_max_tilt_speed = tilt;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pt:max_pan_speed:%d\n", pan);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pt:max_tilt_speed:%d\n", tilt);
}

int get_max_pan_speed(void)
{
    return g_max_pan_speed;
}

int get_max_tilt_speed(void)
{
    return g_max_tilt_speed;
}

uint16_t Transfer_Zoom_V2U(uint16_t v)
{
    int m = max_zoom_point();
    if (m < 0)
        return 0;
    if (v > 0x3FFF)
        return (uint16_t)m;
    // Lens points per VISCA step, times 10000 and truncated. With m = 1000 it is 610, so v = 8192
    // gives 499.712, rounded to 500.
    long long scale = (long long)m * 10000 / 16384;
    return (uint16_t)(long long)((double)v * (double)scale / 10000.0 + 0.5);
}

uint16_t Transfer_Zoom_U2V(uint16_t u)
{
    int m = max_zoom_point();
    if (m < 0)
        return 0;
    // Also catches m = 0, which keeps the division below from dividing by zero.
    if (u >= m)
        return 0x4000;
    // The inverse factor: m = 1000 gives 163840, so u = 500 returns 8192.
    long long s = 163840000LL / m;
    return (uint16_t)(long long)((double)u * (double)s / 10000.0 + 0.5);
}
