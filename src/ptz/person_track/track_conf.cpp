// The tracking configuration: /data/track.conf read into the tracking record, its reload
// with the reports to the pan-tilt microcontroller, the settings message to the outside
// tracker and the power-on check.
#include "ptz/person_track/person_track.h"

#include "config/kvstore/kv_store.h"
#include "config/send_web_sync_by_udp.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/visca.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Turns the key and value text of track.conf into the shared record behind get_track_area() and
// into frames and notices. get_track_conf just loads the record, while parse_track_conf also
// rewrites some speed lines, sends reports and calls enable_track or switch_track_mode_dynamic
// when the switch or the mode differs from what it last applied. Those two write the file and load
// the record again, so a reload works on the snapshot it took at its start while they see the
// newer text. The lock is held through all of this, including the waits for the pan-tilt head.
#define LOG_TAG "TRACK"

namespace {

// get_track_conf, parse_track_conf and Is_open_track never run at the same time; the
// reload calls the switch, which reads the file again on the same thread.
std::recursive_mutex g_conf_lock;
// Position of the algorithm word in the four-word lists below: 0 is no_stream, 3 is
// full_algorithm.
std::atomic<int> g_algorithm_mode{0};
// Preset the current mode starts from, taken from the file by get_track_conf. Atomic because its
// getter and setter do not take g_conf_lock.
std::atomic<uint8_t> g_def_preset{0};
// Preset that return_preset_position acts on; the helpers in track_control.cpp copy the default
// preset here before they call it.
std::atomic<uint8_t> g_cur_preset{0};
// Switch value the last reload applied, used under g_conf_lock. 0xFF equals neither 0 nor 1, so
// the first reload calls enable_track for an off switch as well as for an on switch.
uint8_t g_last_track = 0xFF;
// Mode the last reload acted on. It matters just while tracking stays on, where a different value
// restarts the tracker.
int g_last_mode = -1;

void to_mcu(const uint8_t *frame, int length)
{
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, length);
}

// One frame carries two kinds of value in its sixth byte: the switch codes 0x82 and 0x83, and the
// mode numbers such as 3 or 6.
void send_mode_report(uint8_t code)
{
    const uint8_t frame[7] = {0x81, 0x0A, 0x01, 0x04, 0x1C, code, 0xFF};
    to_mcu(frame, sizeof frame);
}

// The store of /data/track.conf, freed by its owner; an empty store when the file is too
// long or does not parse. Null (after "track.conf is lost") when the file is missing.
struct conf_reader {
    kv_store_t *store = nullptr;
    // One byte longer than the 4095 that read_file accepts, and zeroed, so the text is terminated
    // without read_file writing a terminator.
    char text[4096] = {0};

    // True means that the file was there, not that it gave values: the result of read_file is not
    // looked at, and after a failed read the lookups below give empty text and zeros.
    bool open()
    {
        if (!krv_exists(TRACK_CONF_PATH)) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "track.conf is lost\n");
            return false;
        }
        int size = 0;
        read_file(TRACK_CONF_PATH, text, &size);
        store = kv_store_new();
        // A fresh store drops whatever the failed parse had put in, so each key then reads as
        // absent instead of some old and some missing.
        if (store && kv_store_parse_text(store, nullptr, text) != 0) {
            kv_store_free(store);
            store = kv_store_new();
        }
        return true;
    }
    ~conf_reader()
    {
        if (store)
            kv_store_free(store);
    }
    // Never null, so the callers can hand it straight to atoi and strcmp. An absent key and an
    // empty value look the same.
    const char *text_of(const char *key) const
    {
        const char *v = store ? kv_store_get(store, key) : nullptr;
        return v ? v : "";
    }
    // An absent or non-numeric value gives 0, so a file without common.track reads as tracking
    // off.
    int num(const char *key) const { return atoi(text_of(key)); }
    float real(const char *key) const { return (float)atof(text_of(key)); }
    // Exact, case-sensitive match; "Stage" is not "stage".
    bool is(const char *key, const char *word) const { return strcmp(text_of(key), word) == 0; }
};

// Changes the file, not a conf_reader that is already open; the new line is seen by the next one
// that opens.
void write_line(const char *key_text, const std::string &line)
{
    update_conf_2(TRACK_CONF_PATH, key_text, line.c_str());
}

} // namespace

// Fills buf without a terminator, so the caller passes a zeroed buffer of 4096 bytes. A result of
// 0 also covers a missing file and one that is too long; in both cases buf is left untouched.
int read_file(const char *path, char *buf, int *size)
{
    std::string real = krv_path(path);
    if (access(real.c_str(), F_OK) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s does not exist\n", path);
        // The factory copy takes its place, read by the next reader.
        std::string image;
        int in = ::open(krv_cpath(TRACK_CONF_FACTORY), O_RDONLY | O_CLOEXEC);
        if (in >= 0) {
            // The copy is installed only when the factory file was read in full, so a broken read
            // does not leave a partial configuration behind.
            if (krv_fd_read_all(in, image))
                krv_file_write_whole(path, image);
            close(in);
        }
        return 0;
    }
    struct stat st;
    if (stat(real.c_str(), &st) != 0) {
        // The file vanished between the two looks: nothing read, the caller's buffer stays
        // empty (the process goes on; one missing read is no reason to end it).
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s does not exist\n", path);
        return -1;
    }
    *size = (int)st.st_size;
    // 4095 bytes still leave one zero at the end of a 4096-byte buffer; a file of 4096 bytes is
    // not read.
    if (st.st_size > 4095)
        return 0;
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t got = 0;
    // read may return less than was asked for, so the loop goes on from got. A result of 0 ends it
    // when the file has shrunk since stat, which would otherwise loop forever.
    while (got < st.st_size) {
        ssize_t n = read(fd, buf + got, (size_t)(st.st_size - got));
        if (n <= 0)
            break;
        got += n;
    }
    close(fd);
    return 0;
}

// Loads the record without sending anything to the microcontroller. Returns -1 with the record
// unchanged when the file is missing. Numeric keys that are absent become 0 in the record.
int get_track_conf(void)
{
    std::lock_guard<std::recursive_mutex> hold(g_conf_lock);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    conf_reader conf;
    if (!conf.open())
        return -1;
    track_area_t *area = get_track_area();
    int32_t mode;
    // The mode word picks both the mode number and the preset to start from. With "region" and
    // region.preset 188 the mode is 4 and the default preset 188. An unknown or absent word falls
    // through to mode 3, and "audio" keeps the default preset that was set before.
    if (conf.is("common.track_mode", "region")) {
        mode = 4;
        g_def_preset = (uint8_t)conf.num("region.preset");
    } else if (conf.is("common.track_mode", "stage")) {
        mode = 6;
        g_def_preset = 190;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "def_preset = %d\n", g_def_preset.load());
    } else if (conf.is("common.track_mode", "hybrid")) {
        mode = 7;
        g_def_preset = (uint8_t)conf.num("hybrid.preset");
    } else if (conf.is("common.track_mode", "autoframe")) {
        mode = 5;
        // In mode 5 return_preset_position sends a fixed frame before it looks at the current
        // preset, so 255 is not used there as a preset number.
        g_def_preset = 255;
    } else if (conf.is("common.track_mode", "audio")) {
        mode = 9;
    } else {
        mode = 3;
        g_def_preset = (uint8_t)conf.num("tracking.preset");
    }
    track_area_set(area->track_mode, mode);
    track_area_set(area->track, conf.num("common.track"));
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "track %d\n", track_area_get(area->track));
    track_area_set(area->area_left, conf.real("tracking.area.left"));
    track_area_set(area->area_right, conf.real("tracking.area.right"));
    area->area_up = conf.real("tracking.area.up");
    area->area_down = conf.real("tracking.area.down");
    int32_t debug_mode = conf.num("common.debug_mode");
    track_area_set(area->debug_mode, debug_mode);
    area->osd_mode = conf.num("common.osd_mode");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "debug_mode %d\n", debug_mode);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "debug_mode %d\n", area->osd_mode);
    // The flag file overrides the configured value, so this has to come after osd_mode is read
    // from the file.
    if (krv_exists(TRACK_DISABLE_FLAG))
        area->osd_mode = 0;
    track_area_set(area->stage_left, conf.real("stage.area.left"));
    track_area_set(area->stage_right, conf.real("stage.area.right"));
    track_area_set(area->area_enable, conf.num("tracking.area.enable"));
    area->auto_zoom = (int32_t)conf.real("tracking.auto_zoom");
    area->auto_tilt = conf.num("tracking.auto_tilt");
    area->return_preset_time = conf.num("tracking.return_preset_time");
    area->body_mode = conf.num("tracking.body_mode");
    area->body_thresh = conf.num("tracking.body_thresh");
    area->preset = conf.num("tracking.preset");
    // A word other than these three leaves the direction that is already in the record.
    if (conf.is("tracking.stop_direction", "right"))
        area->stop_direction = 2;
    else if (conf.is("tracking.stop_direction", "median"))
        area->stop_direction = 1;
    else if (conf.is("tracking.stop_direction", "left"))
        area->stop_direction = 0;
    area->top_control_thresh = conf.num("tracking.top_control_thresh");
    area->region_preset = conf.num("region.preset");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

// Applies the file in steps: body level, speed lines, switch, mode, then the algorithm number.
// With report 1 the switch and mode reports go to the microcontroller; the body frame goes out
// either way. Returns -1 when the file is missing, otherwise 0, even if single values were refused
// with a log line.
int parse_track_conf(int report)
{
    std::lock_guard<std::recursive_mutex> hold(g_conf_lock);
    usleep(50 * 1000);
    conf_reader conf;
    if (!conf.open())
        return -1;
    track_area_t *area = get_track_area();
    uint8_t track = (uint8_t)conf.num("common.track");
    int body_mode = conf.num("tracking.body_mode");
    int body_thresh = conf.num("tracking.body_thresh");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "the body_thresh is %d\n", body_thresh);

    // body_mode is looked at first: with body_mode 1 and body_thresh 80 the level is 3, not 0.
    // Without body_mode 1 just the exact values 80, 141 and 290 have a level, and others send
    // 0xFF.
    uint8_t level = 0xFF;
    if (body_mode == 1)
        level = 3;
    else if (body_thresh == 80)
        level = 0;
    else if (body_thresh == 141)
        level = 1;
    else if (body_thresh == 290)
        level = 2;
    const uint8_t body[7] = {0x81, 0x0A, 0x0F, 0x01, 0x00, level, 0xFF};
    to_mcu(body, sizeof body);

    // Coarser than the level above: 80 is class 0, 270 to 290 is class 2 and the rest, including 0
    // for an absent key, is class 1. A body_thresh of 280 is therefore class 2 although its level
    // is 0xFF.
    int thresh_class = body_thresh == 80 ? 0 : (body_thresh >= 270 && body_thresh <= 290) ? 2 : 1;
    bool left_right = conf.is("tracking.stop_direction", "left") || conf.is("tracking.stop_direction", "right");
    bool median = conf.is("tracking.stop_direction", "median");
    // Class 2 forces the stop direction to median in the file. If body_thresh later becomes 80,
    // the direction is still median, so the branch below then writes speed 1.0 and not 1.5.
    if (thresh_class == 2) {
        write_line("tracking.speed =", "tracking.speed = \"1.1\"");
        usleep(20 * 1000);
        write_line("tracking.stop_direction_thresh =", "tracking.stop_direction_thresh = \"158\"");
        usleep(20 * 1000);
        write_line("tracking.stop_direction =", "tracking.stop_direction = \"median\"");
    } else {
        if (left_right)
            write_line("tracking.speed =", "tracking.speed = \"1.5\"");
        else if (median)
            write_line("tracking.speed =", "tracking.speed = \"1.0\"");
        else
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "stop_direction error!\n");
        usleep(20 * 1000);
        write_line("tracking.stop_direction_thresh =", thresh_class == 1 ? "tracking.stop_direction_thresh = \"200\""
                                                                         : "tracking.stop_direction_thresh = \"158\"");
    }

    track_area_set(area->track, conf.num("common.track"));
    track_area_set(area->debug_mode, conf.num("common.debug_mode"));
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "common.track = %d\n", track_area_get(area->track));

    // Stays 0 for a switch that is neither 0 nor 1; enable_track just logs such a code.
    uint8_t code = 0;
    if (track == 1) {
        // Sent after the speed lines are written, because it reads the file again and so passes
        // the new values on.
        send_conf_to_AI();
        code = 0x82;
    } else if (track == 0) {
        code = 0x83;
    } else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "common.track is error\n");
    }
    if (report == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "trackmode to arm %#x\n", code);
        send_mode_report(code);
    }
    usleep(100 * 1000);

    static const struct {
        const char *word;
        int code;
    } kModes[] = {{"tracking", 3}, {"region", 4}, {"autoframe", 5}, {"stage", 6}, {"hybrid", 7}, {"audio", 9}};
    int mode = code;
    bool known = false;
    for (const auto &m : kModes) {
        if (conf.is("common.track_mode", m.word)) {
            mode = m.code;
            known = true;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "common.track_mode is %s\n", m.word);
            break;
        }
    }
    if (!known)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "common.track_mode is error\n");

    // The new values are remembered before enable_track runs. On the first reload with
    // common.track 0, 0xFF differs from 0, so the whole switch-off path runs once.
    if (track != g_last_track) {
        g_last_track = track;
        g_last_mode = mode;
        enable_track(code);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "mode status change to on or off!\n");
        if (report == 1)
            send_mode_report((uint8_t)mode);
    } else if (code == 0x82 && mode != g_last_mode) {
        g_last_track = track;
        g_last_mode = mode;
        if (report == 1)
            send_mode_report((uint8_t)mode);
        // Tracking stays on but in another mode, for example from 3 to 6 when the word becomes
        // "stage": the tracker is restarted without going through the switch-off path.
        switch_track_mode_dynamic();
    }
    // While tracking is off a changed mode enters neither branch above, so this is what tells the
    // microcontroller about it.
    if (track == 0 && report == 1)
        send_mode_report((uint8_t)mode);

    usleep(100 * 1000);
    // Stored after the calls above because enable_track with 0x83 reads the mode from the record
    // before reloading it. If audio was running, it still finds 9 there and turns audio tracking
    // off, even when the file already names another mode.
    track_area_set(area->track_mode, mode);
    track_area_set(area->area_enable, conf.num("tracking.area.enable"));
    if (conf.is("common.track_mode", "stage")) {
        track_area_set(area->stage_left, conf.real("stage.area.left"));
        track_area_set(area->stage_right, conf.real("stage.area.right"));
    }
    // The position in the list is the number get_track_algorithm_mode returns. An unknown word
    // keeps the number held so far.
    static const char *const kAlgorithms[] = {"no_stream", "stream_detect", "stream_detect_faceID", "full_algorithm"};
    bool algorithm_known = false;
    for (int i = 0; i < 4; ++i) {
        if (conf.is("common.algorithm_mode", kAlgorithms[i])) {
            g_algorithm_mode = i;
            algorithm_known = true;
        }
    }
    if (!algorithm_known)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "common.algorithm_mode is error\n");
    return 0;
}

namespace {
void *parse_track_conf_main(void *)
{
    pthread_setname_np(pthread_self(), "parse_track_conf");
    parse_track_conf(1);
    return nullptr;
}
} // namespace

// Runs the reload on its own thread, since it sleeps for more than a quarter of a second and may
// wait for the head. 0 means the thread was started; the result of the reload itself is dropped.
int parse_track_conf_thread(void)
{
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // No one joins the thread, so it must be detached for its resources to be released when it
    // ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int r = pthread_create(&thread, &attr, parse_track_conf_main, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create parse_track_conf thread failed!\n");
        return -1;
    }
    return 0;
}

// Keeps the number and writes the matching word to the file; enable_track uses 3 when switching on
// and 0 when switching off. It starts no reload and sends nothing to the tracker, so
// send_conf_to_AI has to follow.
int set_track_algorithm_mode(int mode)
{
    g_algorithm_mode = mode;
    static const char *const kLines[] = {
        "common.algorithm_mode = \"no_stream\"", "common.algorithm_mode = \"stream_detect\"",
        "common.algorithm_mode = \"stream_detect_faceID\"", "common.algorithm_mode = \"full_algorithm\""};
    if (mode < 0 || mode > 3) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "!!!ALERT!!!Wrong Algorithm Mode\n");
        return 0;
    }
    write_line("common.algorithm_mode", kLines[mode]);
    return 0;
}

int get_track_algorithm_mode(void) { return g_algorithm_mode; }

// Passes on the text of the file, not the record. A changed setting must therefore be written to
// the file before this call, as enable_track does with common.track.
void send_conf_to_AI(void)
{
    if (!krv_exists(TRACK_CONF_PATH)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "track.conf is lost\n");
        return;
    }
    char text[4096] = {0};
    int size = 0;
    read_file(TRACK_CONF_PATH, text, &size);
    soc_track_setup_fun(text, size);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "send conf to AI success!!\n");
}

// Builds one datagram: the number 2 and the text length as 32-bit integers in native byte order,
// then the text without a terminator. A text of 1200 bytes makes a message of 1208. A result of 0
// means it was handed over for sending, not that it arrived.
int soc_track_setup_fun(const char *text, int length)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, " read\n");
    // Must come before the copy: the limit is also the room msg has for text, and a negative
    // length would turn into a huge size_t.
    if (length < 0 || length > TRACK_CONF_SEND_MAX)
        return -1;
    uint8_t msg[8 + TRACK_CONF_SEND_MAX];
    int32_t head[2] = {2, length};
    memcpy(msg, head, sizeof head);
    memcpy(msg + 8, text, (size_t)length);
    soc_track_msg_send(msg, 8 + length, TRACK_NOTICE_PORT);
    return 0;
}

void soc_track_msg_send(const void *bytes, int length, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    // On Linux a datagram sent to this address goes to the local host.
    to.sin_addr.s_addr = htonl(INADDR_ANY);
    sendto(fd, bytes, (size_t)length, 0, (const sockaddr *)&to, sizeof to);
    close(fd);
}

// Returns 1 when the switch or common.poweron_auto_track is set, otherwise 0. With track 0 and
// power-on 1 it goes on, though the record holds 0. It sends a mode report but does not call
// enable_track.
int Is_open_track(void)
{
    std::lock_guard<std::recursive_mutex> hold(g_conf_lock);
    conf_reader conf;
    if (!conf.open())
        return 0;
    uint8_t track = (uint8_t)conf.num("common.track");
    uint8_t power_on = (uint8_t)conf.num("common.poweron_auto_track");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "track = %d\n", track);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "poweron_auto_track = %d\n", power_on);
    track_area_t *area = get_track_area();
    track_area_set(area->track, track);
    // Keeps the switch as found by this check, while area->track follows later reloads.
    area->track_power_on = track;
    if (track == 0 && power_on == 0)
        return 0;
    uint8_t mode = 0;
    if (conf.is("common.track_mode", "tracking")) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "common.track_mode is tracking\n");
        mode = 3;
        static const uint8_t kHome[] = {0x81, 0x01, 0x06, 0x04, 0xFF};
        to_mcu(kHome, sizeof kHome);
        // The mode report waits until the head is home, for up to 60 seconds; after a timeout it
        // is sent all the same.
        track_wait_pt_idle(100, 60000, "Is_open_track");
    } else if (conf.is("common.track_mode", "region")) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "common.track_mode is region\n");
        mode = 4;
    } else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "common.track_mode is error\n");
    }
    send_mode_report(mode);
    return 1;
}

uint8_t get_def_preset(void) { return g_def_preset; }
void set_def_preset(uint8_t preset) { g_def_preset = preset; }
uint8_t get_cur_preset(void) { return g_cur_preset; }
void set_cur_preset(uint8_t preset) { g_cur_preset = preset; }

// Puts the statics of this file back to their starting values, so the next reload acts like the
// first. The shared record and the file stay as they are.
void track_conf_test_reset(void)
{
    std::lock_guard<std::recursive_mutex> hold(g_conf_lock);
    g_last_track = 0xFF;
    g_last_mode = -1;
    g_algorithm_mode = 0;
    g_def_preset = 0;
    g_cur_preset = 0;
}
