// The preset table: the microcontroller's preset reports kept in /data/preset_info.dat, the
// serial rows that store and clear them, and their resend to a new microcontroller. All on
// the processing thread (and the start-up before it).
#include "ptz/ptz_preset.h"

#include "krv_delay.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/lens_control.h"
#include "ptz/ptz_return.h"
#include "ptz/person_track/person_track.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "config/send_web_sync_by_udp.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_ptz.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#define LOG_TAG "PRESET"
#define PRESET_FILE_BYTES ((int)sizeof(preset_manager_t))

namespace {

preset_manager_t g_presets;
int g_active_preset = 0;
bool g_table_initialised = false;

void count_active_presets(void)
{
    g_active_preset = 0;
    for (int i = 186; i <= 189; ++i)
        g_active_preset += g_presets.preset[i].flag;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "active_preset = %d\n", g_active_preset);
}

void create_file(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

// A stored preset's values are the bytes of the microcontroller's report, which never holds
// FF (its frame end); the angle is a pan angle in whole degrees. A cleared preset keeps its
// values under flag 0, so they are checked the same way.
bool preset_record_fits(const preset_info_t &p)
{
    if (p.flag != 0 && p.flag != 1)
        return false;
    for (int32_t v : {p.zoom_h, p.zoom_l, p.focus_h, p.focus_l, p.horizontal_h, p.horizontal_l, p.vertical_h,
                      p.vertical_l})
        if (v < 0 || v > 0xFE)
            return false;
    return p.angle >= -360 && p.angle <= 360;
}

// Reads the table file into a zeroed image and drops what does not fit (a file of other
// content, damaged records, a count that disagrees with the stored flags), logged once per
// read. The bytes read (0 for an empty file); -1 when the file cannot be opened or read,
// with errno (ENOENT for a missing file).
int read_table_file(preset_manager_t &image)
{
    memset(&image, 0, sizeof image);
    std::string data;
    if (krv_file_read_whole(PRESET_INFO_PATH, data) != 0)
        return -1;
    if (data.empty())
        return 0;
    preset_table_check(data.data(), data.size(), &image);
    return (int)data.size();
}

void log_record(int i)
{
    const preset_info_t &p = g_presets.preset[i];
    KRV_SYSLOG(LOG_INFO, LOG_TAG,
               "num: %d, index: %d, flag: %d, zoom_h: 0x%x, zoom_l: 0x%x, focus_h: 0x%x, focus_l: 0x%x, "
               "horizontal_h: 0x%x, horizontal_l: 0x%x, vertical_h: 0x%x, vertical_l: 0x%x\n",
               g_presets.num, i, p.flag, p.zoom_h, p.zoom_l, p.focus_h, p.focus_l, p.horizontal_h, p.horizontal_l,
               p.vertical_h, p.vertical_l);
}

// The whole table as a new file renamed over the old one: a kill at any moment leaves the
// old table or the new one, never a truncated file. true once it is on disk.
bool write_table_file(void)
{
    std::string data(reinterpret_cast<const char *>(&g_presets), PRESET_FILE_BYTES);
    int ret = krv_file_write_whole(PRESET_INFO_PATH, data) == 0 ? PRESET_FILE_BYTES : -1;
    if (ret < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "writing %s failed: %s\n", PRESET_INFO_PATH, strerror(errno));
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ret: %d\n", ret);
    return ret > 0;
}

// The load at start-up and the resend: a file that cannot be opened is created empty; false
// when there is no table to take (missing or empty, logged).
bool read_table_to_use(preset_manager_t &image)
{
    int n = read_table_file(image);
    if (n < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fopen %s failed\n", PRESET_INFO_PATH);
        create_file(krv_cpath(PRESET_INFO_PATH));
        return false;
    }
    if (n == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s is empty!\n", PRESET_INFO_PATH);
        return false;
    }
    return true;
}

// Steps shared by store and clear: empty the table once after start or a clean-all, then
// take the file's content (a missing or empty file is an empty table). false when the file
// exists but cannot be read: a table written from memory then could lose presets.
bool load_for_change(void)
{
    if (!g_table_initialised) {
        memset(&g_presets, 0, sizeof g_presets);
        g_table_initialised = true;
    }
    preset_manager_t image;
    int n = read_table_file(image);
    if (n < 0 && errno != ENOENT) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "reading %s failed: %s\n", PRESET_INFO_PATH, strerror(errno));
        return false;
    }
    if (n > 0)
        g_presets = image;
    return true;
}

// Presets 191 and 192 also mark the left and right edge of the stage area.
void stage_edge(int i, float angle)
{
    if (i != 191 && i != 192)
        return;
    float fov = get_zoom_fov(lensPara_get_now_zoom_point());
    const char *key = i == 191 ? "stage.area.left =" : "stage.area.right =";
    char line[64];
    snprintf(line, sizeof line, "%s \"%f\"", key, i == 191 ? angle - fov / 2 : angle + fov / 2);
    update_conf_2("/data/track.conf", key, line);
}

void remove_matching(const char *device_pattern)
{
    glob_t g{};
    if (glob(krv_cpath(device_pattern), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i)
            unlink(g.gl_pathv[i]);
    globfree(&g);
}

// 81 0A 11 17 ii zh zl fh fl hh hl vh vl FF: the table's values of preset i, angle left out.
void send_sync_message(int i)
{
    const preset_info_t &p = g_presets.preset[i];
    const uint8_t frame[14] = {0x81, 0x0A, 0x11, 0x17, (uint8_t)i, (uint8_t)p.zoom_h, (uint8_t)p.zoom_l,
                               (uint8_t)p.focus_h, (uint8_t)p.focus_l, (uint8_t)p.horizontal_h,
                               (uint8_t)p.horizontal_l, (uint8_t)p.vertical_h, (uint8_t)p.vertical_l, 0xFF};
    usleep(200 * 1000);
    int ret = PRODUCT_write(PRODUCT_TARGET_STM32, frame, sizeof frame);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "num: %d write finish, ret: %d\n", i, ret);
    usleep(200 * 1000);
}

} // namespace

int preset_table_check(const void *data, size_t size, preset_manager_t *image)
{
    memset(image, 0, sizeof *image);
    memcpy(image, data, size < sizeof *image ? size : sizeof *image);
    int dropped = 0, stored = 0;
    for (preset_info_t &p : image->preset) {
        if (!preset_record_fits(p)) {
            p = preset_info_t{};
            ++dropped;
        }
        stored += p.flag;
    }
    bool longer = size > sizeof *image;
    // A count that is no count of this table; one within it is kept as it stands (the resend
    // then walks the whole table).
    bool count_wrong = image->num < 0 || image->num > PRESET_COUNT || (dropped && image->num > stored);
    if (longer || dropped || count_wrong)
        KRV_SYSLOG(LOG_WARNING, LOG_TAG,
                   "%s is damaged (%zu bytes, %d preset records that do not fit, count %d for %d stored): "
                   "what does not fit is ignored\n",
                   PRESET_INFO_PATH, size, dropped, image->num, stored);
    if (count_wrong)
        image->num = stored;
    return dropped + (longer ? 1 : 0) + (count_wrong ? 1 : 0);
}

void get_preset_info(void)
{
    // A table written aside by a process killed before its rename: the old table stands.
    remove_matching("/data/.preset_info.dat.*");
    preset_manager_t image;
    if (!read_table_to_use(image))
        return;
    g_presets = image;
    if (g_presets.num >= 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cur_preset_manager.num: %d\n", g_presets.num);
        count_active_presets();
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cur_preset_manager.num <= 0\n");
    }
}

int visca_preset_sync_cmd_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_preset_sync_cmd_func\n");
    int i = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "preset_index:%d\n", i);
    float angle = get_cur_horizontal_angle();
    if (i >= 186 && i <= 194) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "preset_index:%d angle is %f\n", i, angle);
        stage_edge(i, angle);
    }
    bool stored = false;
    if (load_for_change()) {
        preset_info_t &p = g_presets.preset[i];
        preset_info_t before = p;
        int num_before = g_presets.num;
        if (!p.flag)
            ++g_presets.num;
        p = preset_info_t{1, frame[5], frame[6], frame[7], frame[8], frame[9], frame[10], (int32_t)angle,
                          frame[11], frame[12]};
        log_record(i);
        stored = write_table_file();
        if (!stored) {
            // The table in memory stays what the file holds.
            p = before;
            g_presets.num = num_before;
        }
    }
    count_active_presets();
    // A network preset set waits for this: its completion only once the preset is on disk.
    ptz_return_preset_stored(i, stored);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_preset_clean_cmd_func(uint8_t *frame, uint32_t, int)
{
    int i = frame[4];
    if (load_for_change()) {
        preset_info_t &p = g_presets.preset[i];
        if (p.flag) {
            p.flag = 0;
            --g_presets.num;
            log_record(i);
            if (!write_table_file()) {
                p.flag = 1;
                ++g_presets.num;
            }
        }
    }
    count_active_presets();
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_preset_clean_all_cmd_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_preset_clean_all_cmd_func\n");
    set_image_reset_flag(0);
    delete_preset_files();
    g_active_preset = 0;
    g_table_initialised = false;
    return VISCA_REPLY_ACK_COMPLETION;
}

void delete_preset_files(void)
{
    unlink(krv_cpath(PRESET_INFO_PATH));
    remove_matching("/home/www/img/snapshot_preset*.jpg");
    remove_matching("/data/img/snapshot_preset*.jpg");
}

namespace {

// Sends every stored preset to the microcontroller; false when there is none to send.
bool send_preset_table(void)
{
    preset_manager_t image;
    if (!read_table_to_use(image))
        return false;
    g_presets = image;
    if (g_presets.num < 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cur_preset_manager.num <= 0\n");
        return false;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "cur_preset_manager.num: %d\n", g_presets.num);
    int sent = 0;
    for (int i = 0; i < PRESET_COUNT; ++i) {
        if (g_presets.preset[i].flag) {
            send_sync_message(i);
            ++sent;
        }
        if (sent == g_presets.num) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "preset info sync finish!\n");
            break;
        }
    }
    count_active_presets();
    return true;
}

} // namespace

std::vector<std::array<uint8_t, 14>> preset_sync_frames(void)
{
    std::vector<std::array<uint8_t, 14>> frames;
    preset_manager_t image;
    if (read_table_file(image) <= 0)
        return frames;
    for (int i = 0; i < PRESET_COUNT; ++i) {
        const preset_info_t &p = image.preset[i];
        if (p.flag)
            frames.push_back({0x81, 0x0A, 0x11, 0x17, (uint8_t)i, (uint8_t)p.zoom_h, (uint8_t)p.zoom_l,
                              (uint8_t)p.focus_h, (uint8_t)p.focus_l, (uint8_t)p.horizontal_h,
                              (uint8_t)p.horizontal_l, (uint8_t)p.vertical_h, (uint8_t)p.vertical_l, 0xFF});
    }
    return frames;
}

void sync_preset_info_dat(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    struct stat st;
    if (stat(krv_cpath(PRESET_SYNC_FLAG_PATH), &st) != 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "no need sync preset info\n");
        return;
    }
    if (!send_preset_table())
        return;
    if (g_presets.preset[0].flag) {
        krv_delay_s(1);
        static const uint8_t kCallPreset0[] = {0x81, 0x01, 0x04, 0x3F, 0x02, 0x00, 0xFF};
        PRODUCT_write(PRODUCT_TARGET_STM32, kCallPreset0, sizeof kCallPreset0);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "call preset 0\n");
    }
    unlink(krv_cpath(PRESET_SYNC_FLAG_PATH));
}

int get_active_preset(void)
{
    return g_active_preset;
}

int get_preset_flag(int n)
{
    return n >= 0 && n < PRESET_COUNT ? g_presets.preset[n].flag : 0;
}

int get_preset_pan_angle(int n)
{
    return n >= 0 && n < PRESET_COUNT ? g_presets.preset[n].angle : 0;
}

int get_preset_zoom(int n)
{
    return n >= 0 && n < PRESET_COUNT ? g_presets.preset[n].zoom_h * 256 + g_presets.preset[n].zoom_l : 0;
}

void preset_table_test_set(int n, int flag, int angle, int zoom)
{
    if (n < 0 || n >= PRESET_COUNT)
        return;
    g_presets.preset[n].flag = flag;
    g_presets.preset[n].angle = angle;
    g_presets.preset[n].zoom_h = zoom >> 8 & 0xFF;
    g_presets.preset[n].zoom_l = zoom & 0xFF;
    count_active_presets();
}

void preset_table_test_reset(void)
{
    memset(&g_presets, 0, sizeof g_presets);
    g_active_preset = 0;
    g_table_initialised = false;
}
