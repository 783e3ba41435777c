// Menu keys, face-detection relays, the tracking-mode answer for a network client, the
// key-frame command, DHCP, the manual-focus lock and the settings save and reset, as the
// microcontroller sends them for its keypad, menu and front panel.
#include "ptz/mcu_link.h"
#include "ptz/visca_system.h"

#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "core/wdt.h"
#include "image/image_service.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/lens_control.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "sample_parameter_base_accessor.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#define LOG_TAG "VISCA"

namespace {

// Guards the stored requester and its flag together. Take it for any access to either, or a reader
// could pair a raised flag with a half-copied requester.
std::mutex g_requester_mutex;
net_reply_content_t g_track_mode_requester;
bool g_track_mode_requester_set = false;

void write_mcu(const uint8_t *bytes, int length) { PRODUCT_write(PRODUCT_TARGET_STM32, bytes, length); }

// Sends the key to the microcontroller as 81 01 06 06 key FF and acknowledges the command. The
// four menu handlers differ only in the key byte and the log text.
int menu_key(const char *log, uint8_t key)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", log);
    const uint8_t frame[6] = {0x81, 0x01, 0x06, 0x06, key, 0xFF};
    write_mcu(frame, sizeof frame);
    return VISCA_REPLY_ACK_COMPLETION;
}

// Sends one datagram from a socket opened just for it. The address must already be in network byte
// order, while the port is given in host order and converted here. If no socket can be opened the
// frame is dropped without a log line.
void relay_udp(const uint8_t *frame, int length, in_addr_t address, int port)
{
    // SOCK_CLOEXEC keeps the descriptor from leaking into a program started by another thread
    // while the socket is open.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = address;
    sendto(fd, frame, (size_t)length, 0, (const sockaddr *)&to, sizeof to);
    close(fd);
}

bool copy_file(const char *from, const char *to)
{
    // The source is opened first because opening the target with "wb" empties it; a missing source
    // therefore leaves the existing target untouched.
    FILE *in = fopen(krv_cpath(from), "rb");
    if (!in)
        return false;
    FILE *out = fopen(krv_cpath(to), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    char buf[4096];
    size_t n;
    // Writes exactly the bytes read, so a short last block is not padded: 5000 bytes go as 4096
    // and then 904.
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        fwrite(buf, 1, n, out);
    fclose(out);
    fclose(in);
    return true;
}

} // namespace

// Sets the client that visca_track_mode_return_func() falls back to when no inquiry is matched. A
// null pointer withdraws it; the old contents stay in memory but the cleared flag keeps them from
// being used.
void set_track_mode_requester(const net_reply_content_t *content)
{
    std::lock_guard<std::mutex> hold(g_requester_mutex);
    if (content) {
        // Stored by value, so the structure passed in need not outlive the call as far as its own
        // fields go.
        g_track_mode_requester = *content;
        g_track_mode_requester_set = true;
    } else {
        g_track_mode_requester_set = false;
    }
}

namespace {
// The arrow keys are only logged: unlike menu_key(), nothing goes to the microcontroller and no
// reply is returned.
int osd_key(const char *log)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", log);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_NONE;
}
} // namespace

int visca_osd_up_func(uint8_t *, uint32_t, int) { return osd_key("get cmd: osd func up"); }
int visca_osd_down_func(uint8_t *, uint32_t, int) { return osd_key("get cmd: osd func down"); }
int visca_osd_left_func(uint8_t *, uint32_t, int) { return osd_key("get cmd: osd func left"); }
int visca_osd_right_func(uint8_t *, uint32_t, int) { return osd_key("get cmd: osd func right"); }

int visca_call_osd_menu_func(uint8_t *, uint32_t, int) { return menu_key("get cmd: call osd menu", 0x10); }
int visca_exit_osd_menu_func(uint8_t *, uint32_t, int) { return menu_key("get cmd: exit osd menu", 0x06); }
int visca_back_osd_menu_func(uint8_t *, uint32_t, int) { return menu_key("get cmd: exit osd menu", 0x04); }
int visca_confirm_osd_menu_func(uint8_t *, uint32_t, int) { return menu_key("get cmd: confirm osd menu", 0x05); }

int visca_get_key_frame_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: get key frame\n");
    return frame[5] == 0x00 || frame[5] == 0x01 ? VISCA_REPLY_ACK_COMPLETION : VISCA_REPLY_SYNTAX_ERROR;
}

int visca_query_face_num_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_query_face_num\n");
    relay_udp(frame, 5, htonl(INADDR_ANY), 9888);
    return VISCA_REPLY_NONE;
}

int visca_start_facedetect_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_start_facedetect\n");
    relay_udp(frame, 5, htonl(INADDR_LOOPBACK), 10666);
    return VISCA_REPLY_NONE;
}

// An answer belongs first to a pending inquiry, which supplies its own requester. Only when none
// is matched does the requester kept by set_track_mode_requester() get it. Either way the mode is
// byte 4 and the microcontroller gets no reply.
int visca_track_mode_return_func(uint8_t *frame, uint32_t, int)
{
    int kind = -1;
    net_reply_content_t requester{};
    if (mcu_inquiry_answered(MCU_INQUIRY_TRACK_MODE, &kind, &requester)) {
        // An answer that came after its requester had the error is nobody's.
        if (kind != MCU_INQUIRY_OWN)
            net_track_mode_reply(&requester, frame[4]);
        return VISCA_REPLY_NONE;
    }
    // Held until the reply has been handed over, so another thread cannot replace or withdraw the
    // requester halfway. net_track_mode_reply() must therefore not call
    // set_track_mode_requester(), as this mutex is not recursive.
    std::lock_guard<std::mutex> hold(g_requester_mutex);
    if (!g_track_mode_requester_set) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning: not init.\n");
        return VISCA_REPLY_NONE;
    }
    net_track_mode_reply(&g_track_mode_requester, frame[4]);
    return VISCA_REPLY_NONE;
}

int visca_net_open_dhcp_cmd_func(uint8_t *frame, uint32_t, int)
{
    // 02 turns DHCP on and 03 turns it off, and both restart the device. Any other byte changes
    // nothing and just reaches the log lines below.
    if (frame[4] == 0x02 || frame[4] == 0x03) {
        bool on = frame[4] == 0x02;
        // Written before the delay and the reboot request, so the new setting is already in place
        // when the restart is asked for.
        update_conf_2("/data/net.conf", "dhcp", on ? "dhcp=1" : "dhcp=0");
        krv_delay_s(3);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", on ? "reboot for open dhcp" : "reboot for close dhcp");
        wdt_reboot_func(1);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "cmd: %s\n", "dhcp");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_NONE;
}

// The lock flag, the live focus mode and the stored setting change together: 02 locks and selects
// mode 0, manual, while 03 unlocks and selects mode 1, auto.
int visca_lock_mfocus_func(uint8_t *frame, uint32_t, int)
{
    const char *line;
    if (frame[4] == 0x02) {
        set_lock_mfocus_flag(1);
        focus_mode(0);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "##lock mfocus\n");
        line = "focus_mode_status = \"lock\"";
    } else if (frame[4] == 0x03) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "++unlock mfocus\n");
        set_lock_mfocus_flag(0);
        focus_mode(1);
        line = "focus_mode_status = \"unlock\"";
    } else {
        // Leaves before the configuration is touched, so the update below never runs without a
        // line to write.
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    update_conf_2("/data/param.conf", "focus_mode_status", line);
    // Asks the system to write cached file data out, so that the setting does not wait in memory
    // where a power cut would lose it.
    sync();
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_setting_save_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: setting save\n");
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_setting_reset_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: setting reset\n");
    // Raised at the start of the reset and lowered by visca_setting_reset_done_func() when the
    // microcontroller reports the end. Code that reads the flag in between sees a reset in
    // progress.
    set_image_reset_flag(1);
    int mode = krv_get_exposure_mode();
    if (mode == 10 || mode == 3) {
        // The frame carries gain 2 in its last nibble, byte 7. The stored gain and the sensor call
        // below use the same 2, so a new default has to be changed in all three places.
        static const uint8_t kGain[] = {0x81, 0x01, 0x04, 0x4C, 0x00, 0x00, 0x00, 0x02, 0xFF};
        PRODUCT_write(PRODUCT_TARGET_STM32, kGain, sizeof kGain);
        PRODUCT_write(PRODUCT_TARGET_USB, kGain, sizeof kGain);
        set_krv_exposure_manual_gain(2);
        // A sensor failure ends the command here, after both controllers and the record have been
        // given the new gain.
        if (krv_set_sensor_gain(get_iav_fd(), 2) != 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_sensor_gain error\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
    }
    copy_file("/home/conf_backup/track.conf", "/data/track.conf");
    // Flushes the restored tracking configuration before the command is acknowledged.
    sync();
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_setting_reset_done_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: setting reset done %d\n", frame[4]);
    // Lowers the flag whatever byte 4 says; that byte is only logged.
    set_image_reset_flag(0);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_IF_Clear_cmd_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_IF_Clear_cmd_func\n");
    clear_queue();
    // Direction 0 with speed 0 is the pair the lens commands use for drive byte 00, so these two
    // calls stop zoom and focus. The focus stop is sent without a check of the focus mode.
    zoom_speed(0, 0);
    focus_speed(0, 0);
    return VISCA_REPLY_ACK_COMPLETION;
}
