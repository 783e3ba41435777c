// Settings sync: the control messages (lens hall parameters, autofocus restart, device type
// of the web page, values handed to other programs through files under /dev).
#include "config/send_web_sync_by_udp.h"

#include "krv_cmd.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#define LOG_TAG "syncParam"

namespace {

const char *const kAfDataFile = "/data/af_data.dat";
const char *const kIrisDataFile = "/data/iris_data.dat";
const char *const kHallWord = "SET_HALL_PARAM";
const size_t kHallDataStart = 15; // after the 14-character word and one separator
const int kAfDataLines = 4;       // the autofocus data ends with the fourth line end

// Appends at most 511 bytes of a calibration file; a missing file adds nothing.
void append_hall_file(std::string &out, const char *path)
{
    FILE *f = fopen(krv_cpath(path), "r");
    if (!f) {
        DBG_ERR("fopen %s failed\n", path);
        return;
    }
    char buf[SYNC_PARAM_BUFF_SIZE] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    out.append(buf, strnlen(buf, n));
}

// The calibration file is replaced whole (new file, flushed, renamed over the old one): a kill
// while writing leaves the old calibration, never an empty or half-written file.
void write_hall_file(const char *path, const std::string &part)
{
    if (krv_file_write_whole(path, part) != 0)
        DBG_INFO("fopen %s failed\n", path);
}

// Rewrites a file read by another program with the whole text (from empty).
void write_control_file(const char *path, const char *text)
{
    FILE *f = fopen(krv_cpath(path), "w");
    if (!f)
        return;
    fputs(text, f);
    fclose(f);
}

void copy_web_file(const char *from, const char *to)
{
    std::error_code ec;
    std::filesystem::copy_file(krv_path(from), krv_path(to), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "cp %s %s failed: %s\n", from, to, ec.message().c_str());
}

} // namespace

void read_hall_param(void)
{
    DBG_INFO("enter\n");
    std::string data;
    append_hall_file(data, kAfDataFile);
    append_hall_file(data, kIrisDataFile);
    send_hall_param_reply(data.data(), (int)data.size());
    DBG_INFO("send hall param finish\n");
}

void write_hall_param(const char *text)
{
    DBG_INFO("enter\n");
    if (!text || !strstr(text, kHallWord))
        return;
    std::string t(text);
    size_t fourth = std::string::npos;
    for (int i = 0; i < kAfDataLines; ++i) {
        fourth = t.find('\n', fourth == std::string::npos ? 0 : fourth + 1);
        if (fourth == std::string::npos)
            break;
    }
    // Without four line ends after the header the split would cut the calibration data
    // wrongly: keep both files as they are.
    if (fourth == std::string::npos || fourth < kHallDataStart) {
        DBG_ERR("hall param text malformed, files kept\n");
        return;
    }
    std::string af = t.substr(kHallDataStart, fourth + 1 - kHallDataStart);
    std::string iris = t.substr(fourth + 1);
    DBG_INFO("af_data.dat: %s\n", af.c_str());
    write_hall_file(kAfDataFile, af);
    DBG_INFO("iris_data.dat: %s\n", iris.c_str());
    write_hall_file(kIrisDataFile, iris);
    DBG_INFO("write hall param finish\n");
}

void reset_af(void)
{
    DBG_INFO("reset_af\n");
    krv_cmd_run({"killall", "autofocus"});
    usleep(500 * 1000);
    krv_cmd_opt opt;
    opt.background = true;
    krv_cmd_run({"/home/autofocus"}, opt);
}

void sync_devtype_web(void)
{
    copy_web_file("/home/www/media_video_y46.html", "/home/www/media_video.html");
    copy_web_file("/home/www/js/media_video_y46.js", "/home/www/js/media_video.js");
    update_conf_2("/data/video.conf", "size_1", "size_1 = \"PIC_HD720\"");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "sync_devtype_web: Y46\n");
}

void sync_pan_tilt_speed(const char *text)
{
    if (strstr(text, "max_pan_speed"))
        write_control_file("/dev/pan.txt", text);
    else if (strstr(text, "max_tilt_speed"))
        write_control_file("/dev/tilt.txt", text);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "sync_pan_tilt_speed success\n");
}

void sync_vi_framerate(const char *text)
{
    if (strstr(text, "vi_framerate"))
        write_control_file("/dev/vi_framerate", text);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "sync_vi_framerate success\n");
}
