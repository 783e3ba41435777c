// Tracking switched on and off, restarted after a mode change, the return to the mode's start
// position, and the tracker's own pan-tilt frames. Notices go to the tracker on UDP 8791 of
// the local host, frames to the pan-tilt microcontroller's line.
#include "ptz/person_track/person_track.h"

#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "control/communication_internal.h"
#include "control/net_command.h"
#include "control/net_command_ptz.h"
#include "image/krv_osd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/af_link.h"
#include "ptz/lens_control.h"
#include "ptz/ptz_preset.h"
#include "ptz/ptz_return.h"
#include "ptz/visca.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

// Starts, restarts and stops the tracker, and moves the head to the mode's preset in between.
// Starting and restarting follow one pattern: return to the default preset, send the
// configuration, then send a start notice whose details depend on the mode and the number of
// persons seen. g_track_on_flag decides whether the tracker's pan-tilt frames are let through, and
// g_track_status sets the speed of the return, so both have to be set before the head moves.
// visca_trackmode_select_func mainly edits the file and leaves the rest to parse_track_conf, which
// calls back into enable_track or switch_track_mode_dynamic.
#define LOG_TAG "TRACK"
// The longest the tracking paths wait for the pan-tilt busy line to drop: a head that
// travels its whole range takes well under this; a line stuck high must not hold a thread.
#define PT_IDLE_LIMIT_MS 30000

namespace {

// 0 before the first start, 1 while tracking, 2 after one target was locked, 3 after a stop.
// rx_from_person_track_udp lets the tracker move the head in states 1 and 2.
std::atomic<int> g_track_on_flag{0};
// 2 after switching on, 3 after switching off. return_preset_position turns it into speed 60 or
// 15.
std::atomic<int> g_track_status{3};
std::atomic<int> g_target_select_flag{0};
std::atomic<int> g_negative_direction{0};
// Set to 1 at the end of return_preset_position on each of its paths, even when the head did not
// have to move.
std::atomic<int> g_return_armed{0};

void to_mcu(const uint8_t *frame, int length) { PRODUCT_write(PRODUCT_TARGET_STM32, frame, length); }

void notice(const uint8_t *frame, int length) { send_udp_to_local_port(frame, length, TRACK_NOTICE_PORT); }

// 0x02 starts the usual modes. 0x03 goes out when tracking stops and also as the start value for
// mode 9, so the value alone does not tell a stop from an audio start.
void start_notice(uint8_t vv)
{
    const uint8_t frame[6] = {0x81, 0x0A, 0x11, 0x54, vv, 0xFF};
    notice(frame, sizeof frame);
}

// Follows a start notice at each place it is used; it is not sent alone.
void lock_notice()
{
    static const uint8_t kLock[6] = {0x81, 0x0A, 0x11, 0xA3, 0x04, 0xFF};
    notice(kLock, sizeof kLock);
}

void reports_on()
{
    static const uint8_t kOn[7] = {0x81, 0x0A, 0x11, 0x78, 0x01, 0x14, 0xFF};
    to_mcu(kOn, sizeof kOn);
}

// Same frame as reports_on except for the byte before the end mark.
void reports_off()
{
    static const uint8_t kOff[7] = {0x81, 0x0A, 0x11, 0x78, 0x01, 0x00, 0xFF};
    to_mcu(kOff, sizeof kOff);
}

void pt_stop()
{
    static const uint8_t kStop[10] = {0x81, 0x01, 0x06, 0x01, 0x00, 0x03, 0x03, 0x03, 0x03, 0xFF};
    to_mcu(kStop, sizeof kStop);
}

void write_track_line(const char *line)
{
    update_conf_2(TRACK_CONF_PATH, "common.track =", line);
}

// Compares the pan angles stored for presets 187 and 186. With 30 for 187 and -20 for 186 the
// difference is 50 and the flag 1; equal angles give 0. It is worked out again at each start and
// restart, so presets stored anew since then count.
void update_direction_flag()
{
    int flag = get_preset_pan_angle(187) - get_preset_pan_angle(186) > 0 ? 1 : 0;
    g_negative_direction = flag;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "left_angle_biger_right=%d is_negative_direction=%d\n", 0, flag);
}

// Loads the file first, so that the default preset and the mode are current, and moves only if the
// switch there is 1. enable_track must therefore write common.track = "1" before calling this.
void return_def_preset_if_tracking()
{
    get_track_conf();
    if (track_area_get(get_track_area()->track) == 1) {
        set_cur_preset(get_def_preset());
        return_preset_position();
    }
}

// For switching off: moves without asking for the switch, which enable_track has already cleared
// in the record.
void return_def_preset_position()
{
    set_cur_preset(get_def_preset());
    return_preset_position();
}

} // namespace

// Polls the busy flag and returns 0 once it drops or -1 after the limit. The flag is read before
// the first sleep, so an idle head costs no time, and the wait can overrun the limit by about one
// poll interval. The callers here go on after a timeout too, so a return does not prove that the
// head stands still.
int track_wait_pt_idle(int poll_ms, int limit_ms, const char *who)
{
    // The steady clock keeps the limit right when the system time is set during the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(krv_delay_scaled_ms(limit_ms));
    while (pt_move_flag() == 1) {
        if (std::chrono::steady_clock::now() >= deadline) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s: pan-tilt still busy after %d ms, not waiting longer\n", who, limit_ms);
            return -1;
        }
        usleep((useconds_t)poll_ms * 1000);
    }
    return 0;
}

// Carries out the two switch codes and logs others without acting; the result is 0 in each case.
// It blocks for as long as the head needs to return, and parse_track_conf calls it with the
// configuration lock held.
int enable_track(uint8_t code)
{
    track_area_t *area = get_track_area();
    if (code == 0x82) {
        set_track_algorithm_mode(3);
        // Set ahead of the return below, which then uses speed 60.
        g_track_status = 2;
        write_track_line("common.track = \"1\"");
        return_def_preset_if_tracking();
        usleep(50 * 1000);
        // Read after the return helper, which has just loaded the file; an earlier read could give
        // the mode from before the change.
        int mode = track_area_get(area->track_mode);
        send_conf_to_AI();
        if (mode == 9) {
            usleep(500 * 1000);
            set_audio_track_en(1);
        }
        update_direction_flag();
        uint8_t vv = 0x02;
        if (mode == 9) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Notify the arm to return to the position continuously\n");
            reports_on();
            vv = 0x03;
        }
        int persons = get_person_num();
        // With exactly one person the target is locked at once and the choice of boxes is left
        // off. With none, or with two or more, the tracker starts without a lock and the boxes are
        // drawn.
        if (persons == 1) {
            start_notice(vv);
            lock_notice();
            set_target_select_flag(1);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Only %d target to track\n", persons);
            set_person_track_flag(0);
            set_single_target_flag(1);
        } else {
            set_person_track_flag(1);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enable draw box,multi target,en %d\n", 1);
            start_notice(vv);
        }
        // Set after the return to the preset, so that on a start from the off state the tracker's
        // own frames do not pull the head away while it is still travelling.
        set_track_on_flag(1);
        if (mode == 6 || mode == 7) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Notify the arm to return to the position continuously\n");
            reports_on();
        } else if (mode == 3) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Notify the arm to return to the position continuously\n");
        }
        return 0;
    }
    if (code == 0x83) {
        // Makes the return below use the slower speed 15.
        g_track_status = 3;
        track_area_set(area->track, 0);
        usleep(50 * 1000);
        if (track_area_get(area->track_mode) == 9)
            set_audio_track_en(0);
        set_person_track_flag(0);
        // The tracker is told to stop and the flag goes to 3 before the head moves, so late
        // pan-tilt frames from it are refused during the return.
        start_notice(0x03);
        set_track_on_flag(3);
        osd_reset_track_show_flag(0);
        usleep(10 * 1000);
        return_def_preset_position();
        set_track_algorithm_mode(0);
        pt_stop();
        zoom_speed(0, 0);
        write_track_line("common.track = \"0\"");
        // Both the algorithm word and the switch line have been written by now, so the tracker
        // gets the file in its off state.
        send_conf_to_AI();
        usleep(50 * 1000);
        int mode = track_area_get(area->track_mode);
        // Modes 6, 7 and 9 had the reports turned on when they started. Mode 3 is sent the off
        // frame only while area_enable is 1.
        if (mode == 6 || mode == 7 || mode == 9 || (mode == 3 && track_area_get(area->area_enable) == 1)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Notify the arm to stop the position continuously\n");
            reports_off();
        }
        // Brings the record in line with the lines just written to the file.
        get_track_conf();
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: enable_track val:%#x\n", code);
    return 0;
}

// Restarts a running tracker for a new mode. Unlike enable_track it leaves the switch line and the
// algorithm word alone. The stop notice and state 3 come first, so the old mode cannot steer the
// head during the return to the new mode's preset.
int switch_track_mode_dynamic(void)
{
    start_notice(0x03);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "AI shut down\n");
    set_track_on_flag(3);
    return_def_preset_if_tracking();
    update_direction_flag();
    send_conf_to_AI();
    usleep(50 * 1000);
    // The return helper has loaded the new mode by now, so this is the mode to start, not the one
    // just stopped.
    int mode = track_area_get(get_track_area()->track_mode);
    uint8_t vv = 0x02;
    if (mode == 9) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Notify the arm to return to the position continuously\n");
        reports_on();
        vv = 0x03;
        set_audio_track_en(1);
    }
    int persons = get_person_num();
    if (persons == 1) {
        start_notice(vv);
        usleep(1000);
        lock_notice();
        set_target_select_flag(1);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Only %d target to track\n", persons);
        set_person_track_flag(1);
        set_single_target_flag(1);
    } else {
        set_person_track_flag(1);
        start_notice(vv);
    }
    if (mode != 9)
        set_track_on_flag(1);
    if (mode == 6 || mode == 7) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Notify the arm to return to the position continuously\n");
        reports_on();
    } else if (mode == 3) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Notify the arm to return to the position continuously\n");
    }
    return 0;
}

// Takes the choice from the sixth byte: 0x82, 0x83 or a mode number. The length is not looked at
// here, so the caller has to pass at least six bytes.
int visca_trackmode_select_func(uint8_t *frame, uint32_t, int)
{
    uint8_t pp = frame[5];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_trackmode_select_func val:%#x\n", pp);
    // While the flag file exists no choice is carried out: the microcontroller is sent the off
    // code, and neither the configuration file nor the tracking state changes.
    if (access(krv_cpath(TRACK_DISABLE_FLAG), F_OK) == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "disable track function\n");
        static const uint8_t kOff[7] = {0x81, 0x0A, 0x01, 0x04, 0x1C, 0x83, 0xFF};
        to_mcu(kOff, sizeof kOff);
        get_track_area()->osd_mode = 0;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "osd_mode %d\n", 0);
        return 0;
    }
    // The index is the mode number, so 6 writes "stage". The null entries 0, 1, 2 and 8 have no
    // mode and are ignored like unknown values.
    static const char *const kModeLines[10] = {
        nullptr, nullptr, nullptr, "common.track_mode = \"tracking\"", "common.track_mode = \"region\"",
        "common.track_mode = \"autoframe\"", "common.track_mode = \"stage\"", "common.track_mode = \"hybrid\"",
        nullptr, "common.track_mode = \"audio\""};
    // The state is set here at once; the stop notice and the return follow when parse_track_conf
    // below finds that the switch went from 1 to 0 and calls enable_track.
    if (pp == 0x83) {
        g_track_status = 3;
        set_person_track_flag(0);
        set_track_on_flag(3);
        osd_reset_track_show_flag(0);
        usleep(10 * 1000);
        write_track_line("common.track = \"0\"");
        sync();
        get_track_conf();
    } else if (pp == 0x82) {
        g_track_status = 2;
        write_track_line("common.track = \"1\"");
        set_track_on_flag(1);
        usleep(50 * 1000);
        set_person_track_flag(1);
    } else if (pp < 10 && kModeLines[pp]) {
        update_conf_2(TRACK_CONF_PATH, "common.track_mode", kModeLines[pp]);
        usleep(50 * 1000);
    } else {
        return 0;
    }
    // 0 keeps back the switch and mode reports; starting, stopping or restarting still happens.
    parse_track_conf(0);
    return 0;
}

// Moves from state 1 to 2 and does nothing in other states, so a second call has no effect. The
// tracker's frames are let through in both states.
int track_lock_single_target(void)
{
    if (get_track_on_flag() != 1)
        return 0;
    start_notice(0x02);
    lock_notice();
    set_person_track_flag(0);
    set_target_select_flag(1);
    set_track_on_flag(2);
    return 0;
}

// Moves the head to the current preset in the way the mode asks for, then tells the tracker and
// arms the return flag. The caller sets the preset first. It can block for long: the preset path
// waits twice, each time for up to PT_IDLE_LIMIT_MS.
int return_preset_position(void)
{
    track_area_t *area = get_track_area();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "area.track_mode %d\n", track_area_get(area->track_mode));
    int cur = get_cur_preset();
    if (track_area_get(area->track_mode) == 4) {
        int active = get_active_preset();
        // Region presets run from 186 to 185 plus the active count: with 3 active ones they are
        // 186 to 188.
        if (cur >= 186 && cur <= 185 + active) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "cur_preset: %d ,active_preset %d\n", cur, active);
            const uint8_t call[8] = {0x81, 0x01, 0x04, 0x3F, 0x02, 0x00, (uint8_t)cur, 0xFF};
            to_mcu(call, sizeof call);
            // Gives the head time to start. If polling began before the busy flag rose, the wait
            // would end at once.
            krv_delay_s(1);
            track_wait_pt_idle(100, PT_IDLE_LIMIT_MS, "region return");
        } else {
            // Outside the range the head does not move; the number goes one step towards it for a
            // later call. With 3 active presets, 189 becomes 188 and 185 becomes 186.
            if (cur > 185 + active) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "preset > 185 + active_preset\n");
                set_cur_preset((uint8_t)(cur - 1));
            } else {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "preset < 186\n");
                set_cur_preset((uint8_t)(cur + 1));
            }
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "cur_preset: %d \n", get_cur_preset());
            usleep(50 * 1000);
        }
    } else if (track_area_get(area->track_mode) == 5) {
        static const uint8_t kHomeFrame[7] = {0x81, 0x01, 0x04, 0x3F, 0x02, 0x5A, 0xFF};
        // This path does not wait, so the tracker is notified while the head may still be moving.
        to_mcu(kHomeFrame, sizeof kHomeFrame);
    } else if (cur != 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cur_preset: %d \n", cur);
        // A preset is called only when its flag is 1. Without that, mode 9 goes to the home
        // position and the other modes reaching this branch just stop the head and the zoom.
        if (get_preset_flag(cur) == 1) {
            uint8_t speed = 0xFF;
            if (g_track_status == 2) {
                speed = 60;
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "speed is 60\n");
            } else if (g_track_status == 3) {
                speed = 15;
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "speed is 15\n");
            }
            // Ends a movement the tracker had begun and waits for it to settle, so the busy flag
            // seen later belongs to the preset call.
            send_track_pt_stop();
            track_wait_pt_idle(50, PT_IDLE_LIMIT_MS, "preset return");
            const uint8_t call[10] = {0x81, 0x01, 0x04, 0x3F, 0x02, (uint8_t)cur, speed, speed, 0x06, 0xFF};
            to_mcu(call, sizeof call);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "start to move!\n");
            // Lets the busy flag rise before the second wait looks at it.
            usleep(400 * 1000);
            track_wait_pt_idle(50, PT_IDLE_LIMIT_MS, "preset return");
            pt_stop();
            zoom_speed(0, 0);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "pre set position move finish!\n");
        } else if (track_area_get(area->track_mode) == 9) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "go to home\n");
            static const uint8_t kHomeFrame[7] = {0x81, 0x01, 0x04, 0x3F, 0x02, 0x5A, 0xFF};
            to_mcu(kHomeFrame, sizeof kHomeFrame);
            usleep(400 * 1000);
            track_wait_pt_idle(50, PT_IDLE_LIMIT_MS, "home return");
        } else {
            pt_stop();
            zoom_speed(0, 0);
        }
    } else {
        pt_stop();
        zoom_speed(0, 0);
    }
    // Reached from each branch, so the tracker gets this notice even when no movement was needed
    // or a wait timed out.
    static const uint8_t kBack[7] = {0x81, 0x01, 0x0F, 0x00, 0x00, 0x03, 0xFF};
    notice(kBack, sizeof kBack);
    g_return_armed = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "out \n");
    return 0;
}

// Calls a given preset at a speed worked out from the zoom, not from g_track_status. Unlike
// return_preset_position it neither changes the current preset nor notifies the tracker nor arms
// the return flag. A preset whose flag is not 1 is skipped.
int call_preset_position(int preset)
{
    uint8_t speed = (uint8_t)calc_track_speed_by_zoom(96);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "preset_num: %d \n", preset);
    if (get_preset_flag(preset) == 1) {
        const uint8_t call[10] = {0x81, 0x01, 0x04, 0x3F, 0x02, (uint8_t)preset, speed, speed, 0x30, 0xFF};
        to_mcu(call, sizeof call);
        track_wait_pt_idle(100, PT_IDLE_LIMIT_MS, "hybrid preset");
    }
    usleep(100 * 1000);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "now zoom: %hu\n", (unsigned short)lensPara_get_now_zoom_point());
    return 0;
}

// Takes one datagram and queues it, refuses it or drops it; these all return 0. -1 means that
// recvfrom failed, which with MSG_DONTWAIT includes the case that nothing was waiting. Bytes
// beyond 256 are cut off.
int rx_from_person_track_udp(int fd)
{
    uint8_t frame[256];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(fd, frame, sizeof frame, MSG_DONTWAIT, (sockaddr *)&from, &flen);
    if (n < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Receive error\n");
        return -1;
    }
    if (n == 0 || receive_blocked_by_lens(true))
        return 0;
    int len = (int)n;
    int state = get_track_on_flag();
    // In states 1 and 2 each frame goes to the queue. In states 0 and 3 just those that
    // check_cmd_from_person_track does not pick out are queued, so other senders can still use
    // this port while tracking is off.
    if (state == 1 || state == 2 || !check_cmd_from_person_track(frame, len, 0)) {
        if (command_queue_write(communication_queue(CMD_QUEUE_UDP), frame, len, fd, &from, 0) == QUEUE_FULL) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "UDP Buff full\n");
            // 0x81 to 0x87 are the VISCA headers for device addresses 1 to 7; other data is
            // dropped without an answer.
            if (frame[0] >= 0x81 && frame[0] <= 0x87)
                receive_reply(VISCA_REPLY_BUFFER_FULL, NET_CHANNEL_UDP, fd, &from, frame, len, 0);
        }
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "person_track is off, ptz cmd from ai will not be executed\n");
    if (frame[0] == 0x81)
        receive_reply(VISCA_REPLY_NOT_EXECUTABLE, NET_CHANNEL_UDP, fd, &from, frame, len, 0);
    return 0;
}

int get_track_on_flag(void) { return g_track_on_flag; }
void set_track_on_flag(int state) { g_track_on_flag = state; }
int get_track_status(void) { return g_track_status; }
void set_track_status(int status) { g_track_status = status; }
void set_target_select_flag(int flag) { g_target_select_flag = flag; }
int get_target_select_flag(void) { return g_target_select_flag; }
int get_track_return_armed_flag(void) { return g_return_armed; }
void set_track_return_armed_flag(int flag) { g_return_armed = flag; }
int get_track_negative_direction(void) { return g_negative_direction; }
