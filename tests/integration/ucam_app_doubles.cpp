/*
 * Plays the camera application towards the UVC gadget library. When a stream goes from off to on,
 * the status hook raises that stream's generation under g_mutex; feed_loop, run in a thread of its
 * own, sees the new number and has feed cut a media file into frames and push them through the
 * library's senders. The device list, media directory, camera size and frame count are read
 * without the lock, so they must be set before feed_loop starts. The mtd, pkg and config upgrade
 * functions install nothing and print the path they are given.
 */
#include "ucam_app_doubles.h"

#include <linux/videodev2.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "krv_path.h"
#include "uvc_api.h"
#include "uvc_dev.h"
#include "uvc_event.h"
#include "uvc_video.h"
#include "uvc_xu_upgrade.h"

std::vector<uvc_dev_t *> g_devs;
std::string g_media;
uint16_t g_cam_w = 1280, g_cam_h = 720;
int g_frames = 3;

namespace {

std::mutex g_mutex;
int g_on[2];             // the application's stream flag per stream number
unsigned g_generation[2]; // stream starts per stream number

// The flush puts a line out at once even when standard output is a pipe, so a waiting test sees
// it.
void say(const char *fmt, const char *a = "", const char *b = "")
{
    printf(fmt, a, b);
    fflush(stdout);
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Sends one frame, again while the library reports a busy buffer, for up to two seconds.
template <typename Send> int send_retry(Send send)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int r;
    while ((r = send()) == -1 && std::chrono::steady_clock::now() < until && !g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return r;
}

// Runs through the frames once, or until the stream goes off. The FED count covers frames whose
// send returned 0, so it can be lower than the number in the file.
void feed(uvc_dev_t *dev)
{
    const uint32_t fcc = dev->uvc_fcc;
    int sent = 0;
    if (fcc == V4L2_PIX_FMT_H264 || fcc == V4L2_PIX_FMT_MJPEG) {
        const bool h264 = fcc == V4L2_PIX_FMT_H264;
        auto es = read_file(g_media + (h264 ? "/video.h264" : "/video.mjpeg"));
        auto frames = h264 ? h264_access_units(es) : jpeg_pictures(es);
        for (size_t i = 0; i < frames.size() && dev->uvc_stream_on; i++) {
            uvc_encoded_frame_t f{(uint32_t)frames[i].size(), frames[i].data(), 1000000 + i * 33333};
            if (send_retry([&] { return uvc_call_send_encode(dev, dev->venc_chn, fcc, &f); }) == 0)
                sent++;
        }
    } else if (fcc == V4L2_PIX_FMT_NV12 || fcc == V4L2_PIX_FMT_YUYV) {
        auto nv12 = read_file(g_media + "/frame.nv12");
        // NV12 takes one and a half bytes per pixel, so 1280x720 needs 1382400. A short or missing
        // file ends the feed without a FED line.
        if (nv12.size() < (size_t)g_cam_w * g_cam_h * 3 / 2)
            return;
        uvc_raw_frame_t f{UVC_RAW_NV12, g_cam_w, g_cam_h, nv12.data()};
        for (int i = 0; i < g_frames && dev->uvc_stream_on; i++) {
            int r = send_retry([&] {
                return fcc == V4L2_PIX_FMT_NV12 ? uvc_call_send_nv12(dev, &f) : uvc_call_send_yuy2(dev, &f);
            });
            if (r == 0)
                sent++;
        }
    }
    printf("FED %s %d\n", uvc_fcc_name(fcc), sent);
    fflush(stdout);
}

} // namespace

// Starts at argv[2], after the socket path. Requiring '=' right after the key keeps "cam" from
// matching "camw=1280"; the first match wins.
std::string opt_text(const char *key, int argc, char **argv)
{
    const size_t n = strlen(key);
    for (int i = 2; i < argc; i++)
        if (strncmp(argv[i], key, n) == 0 && argv[i][n] == '=')
            return argv[i] + n + 1;
    return "";
}

void feed_loop()
{
    unsigned fed[2] = {0, 0};
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (g_media.empty())
            continue;
        for (uvc_dev_t *dev : g_devs) {
            const uint32_t s = dev->stream_num & 1;
            unsigned gen;
            int on;
            {
                // The lock covers just the copying, since a feed can last seconds and the status
                // hooks need the same mutex.
                std::lock_guard<std::mutex> l(g_mutex);
                gen = g_generation[s];
                on = g_on[s];
            }
            if (on && dev->uvc_stream_on && fed[s] != gen) {
                // Marked before feeding, so a restart during the feed raises the generation again
                // and gets a feed of its own.
                fed[s] = gen;
                feed(dev);
            }
        }
    }
}

std::vector<std::vector<uint8_t>> h264_access_units(const std::vector<uint8_t> &es)
{
    // NAL unit starts: 3-byte start codes, with a zero byte before them kept as part of a
    // 4-byte one. `hdr` is the NAL header's position.
    std::vector<size_t> starts, hdr;
    // For 00 00 00 01 67 the match comes at i = 1, giving start 0 and header 4. The bound leaves
    // room for the header byte, and bytes ahead of the first start code end up in no unit.
    for (size_t i = 0; i + 3 < es.size(); i++)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
            hdr.push_back(i + 3);
            i += 2;
        }
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> cur;
    bool has_slice = false;
    for (size_t k = 0; k < starts.size(); k++) {
        const size_t a = starts[k], b = k + 1 < starts.size() ? starts[k + 1] : es.size();
        const uint8_t type = es[hdr[k]] & 0x1F;
        const bool slice = type == 1 || type == 5;
        // A new access unit begins with parameter sets or with a slice after a slice.
        if (!cur.empty() && (type == 7 || type == 9 || (slice && has_slice))) {
            // NAL types 7, 8, 5, 1, 1 come out as {7, 8, 5}, {1}, {1}. A second slice cuts here,
            // so the input must hold one slice per picture.
            out.push_back(cur);
            cur.clear();
            has_slice = false;
        }
        cur.insert(cur.end(), es.begin() + a, es.begin() + b);
        has_slice |= slice;
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Cuts where an end marker FF D9 is directly followed by a start marker FF D8, so a lone FF D9
// inside a picture does not split it. With the end marker at offset 100, the first picture is
// bytes 0 to 101 and the next starts at 102.
std::vector<std::vector<uint8_t>> jpeg_pictures(const std::vector<uint8_t> &data)
{
    std::vector<std::vector<uint8_t>> out;
    size_t start = 0;
    for (size_t i = 2; i + 3 < data.size(); i++) {
        if (data[i] == 0xFF && data[i + 1] == 0xD9 && data[i + 2] == 0xFF && data[i + 3] == 0xD8) {
            out.emplace_back(data.begin() + start, data.begin() + i + 2);
            start = i + 2;
        }
    }
    if (start < data.size())
        out.emplace_back(data.begin() + start, data.end());
    return out;
}

// Stream and encoder hooks.
int uvc_api_set_stream_status(uvc_dev_t *dev, uint32_t, int on)
{
    std::lock_guard<std::mutex> l(g_mutex);
    const uint32_t s = dev->stream_num & 1;
    // A repeated "on" is not a new start, so the file is not sent twice.
    if (on && !g_on[s])
        g_generation[s]++;
    g_on[s] = on ? 1 : 0;
    return 0;
}
int uvc_api_get_stream_status(uvc_dev_t *dev, uint32_t, int *on)
{
    std::lock_guard<std::mutex> l(g_mutex);
    *on = g_on[dev->stream_num & 1];
    return 0;
}
// These settings are accepted and dropped; feed goes by the device's uvc_fcc and the media files.
int uvc_api_set_resolution(uvc_dev_t *, uint32_t, uint16_t, uint16_t) { return 0; }
int uvc_api_set_frame_interval(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_format(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_h264_profile(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_h264_frame_requests(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_h264_bitrate(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_h264_rate_control_mode(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_get_h264_rate_control_mode(uvc_dev_t *, uint32_t, uint8_t *mode)
{
    *mode = 1;
    return 0;
}

// The upgrade unit's application side.
int KRV_COMM_WatchdogReboot()
{
    say("reboot\n");
    return -1; // a reboot through the watchdog never returns; the double reports the request
}
int check_device_model(const char *name) { return name && strstr(name, "M27") ? 0 : -1; }
int uvc_xu_upgrade_mtd_upgrade_process(uvc_xu_upgrade_t *state, const char *path)
{
    state->upgrade_state = UPGRADE_START;
    state->timeout_ms = 200;
    say("upgrade mtd %s\n", path);
    return 0;
}
int uvc_xu_upgrade_pkg_upgrade_process(uvc_xu_upgrade_t *state, const char *path)
{
    state->upgrade_state = UPGRADE_START;
    state->timeout_ms = 2000;
    say("upgrade pkg %s\n", path);
    return 0;
}
int uvc_xu_upgrade_config_upgrade_process(uvc_xu_upgrade_t *, const char *path)
{
    say("upgrade config %s\n", path);
    return 0;
}
int uvc_xu_upgrade_write_sn_to_file_process(uvc_xu_upgrade_t *, const char *sn)
{
    if (!sn || !*sn)
        return -1;
    FILE *f = fopen(krv_path("/data/serial_number.ini").c_str(), "w");
    if (!f)
        return -1;
    fprintf(f, "[SN]\nserial_number=%s\n\n", sn);
    fclose(f);
    // Printed after the file is closed, so whoever reads this line finds the number already
    // stored.
    say("sn %s\n", sn);
    return 0;
}
int uvc_xu_upgrade_get_hw_info_process(uvc_xu_upgrade_t *, uint8_t *out)
{
    // The eleven words fill bytes 0 to 43, so out needs at least 45 bytes.
    const uint32_t words[11] = {0x3518E300, 2, 0, 0x80000000, 1, 0, 0, 0, 0, 0, 0};
    memcpy(out, words, sizeof words);
    out[44] = 2;
    return 0;
}
int uvc_xu_upgrade_get_sof_info_process(uvc_xu_upgrade_t *, uint8_t *out)
{
    // Clearing first leaves a zero byte after each text, such as byte 19 after the date. The
    // caller must provide 111 bytes.
    memset(out, 0, 111);
    memcpy(out, "2024-12-10 14:00:33", 19);
    memcpy(out + 32, "M27", 3);
    memcpy(out + 64, "V  ", 3);
    out[96] = 1;
    out[97] = 2;
    out[98] = 3;
    return 0;
}
int uvc_xu_upgrade_get_app_config_process(uvc_xu_upgrade_t *, uint8_t *) { return 0; }
int ucam_chmod_file(const char *path) { return path && chmod(path, 0755) == 0 ? 0 : -1; }
int uvc_xu_upgrade_stream_off_process()
{
    return g_devs.empty() ? -1 : uvc_stream_off_all(g_devs[0]);
}
