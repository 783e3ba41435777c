// Network reset and service-switch handlers: the network settings back to the factory
// address, the web interface's full-reset request, the telnet and SSH servers and the
// hardware watchdog, the NDI source search, and two notices taken without acting. The
// handlers that end in a reboot never return.
#include "control/net_command_reset.h"

#include "control/net_command_handlers.h"
#include "core/led.h"
#include "core/wdt.h"
#include "image/krv_osd.h"
#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "stream/ndi/ndi_ptz.h"

#include <ftw.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#define LOG_TAG "NETCMD"

#define NET_CONF "/data/net.conf"
#define PASSWD_CONF "/data/passwd.conf"
#define PASSWD_CONF_FACTORY "/home/conf_backup/passwd.conf"
#define SSH_OFF_FLAG "/home/raze_disable_ssh_port_flag"
#define WDT_OFF_FLAG "/home/raze_disable_wdt_flag"
#define SSH_START_SCRIPT "/etc/init.d/S50sshd"
#define SSH_EMPTY_DIR "/var/empty/sshd/"

// The pieces the start scripts' network file is read in (a line longer than this comes in
// several pieces).
#define NET_CONF_PIECE 31

namespace {

std::atomic<int32_t> g_web_full_reset_mode{0};

const char kFactoryNet[] = "dhcp=0\n"
                           "ipaddr=192.168.100.88\n"
                           "netmask=255.255.255.0\n"
                           "gateway=192.168.100.1\n";

// The macaddr line of the file's text (with its line break), or "" when it has none. Each
// piece read is logged; only a piece that starts a line can start the macaddr line.
std::string find_mac_line(const std::string &text)
{
    size_t pos = 0;
    bool line_start = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t piece_end = end == std::string::npos ? text.size() : end + 1;
        if (piece_end - pos > NET_CONF_PIECE)
            piece_end = pos + NET_CONF_PIECE;
        std::string piece = text.substr(pos, piece_end - pos);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "net.conf rebuild 3:%s\n", piece.c_str());
        if (line_start && isalpha((unsigned char)piece[0]) && piece.compare(0, 7, "macaddr") == 0) {
            // The whole line as read, however many pieces it took.
            std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            return line + "\n";
        }
        line_start = piece.back() == '\n';
        pos = piece_end;
    }
    return "";
}

// Gives a folder and everything in it to root (links themselves, never what they point to).
int chown_to_root(const char *path, const struct stat *, int, struct FTW *)
{
    if (lchown(path, 0, 0) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "chown %s: %s\n", path, strerror(errno));
    return 0;
}

// Logs at critical level after a second and reboots.
[[noreturn]] void reboot_with_log(const char *text)
{
    krv_delay_s(1);
    KRV_SYSLOG(LOG_CRIT, LOG_TAG, "%s\n", text);
    wdt_reboot_func(1);
}

} // namespace

int get_web_full_reset_mode(void) { return g_web_full_reset_mode.load(); }
void set_web_full_reset_mode(int32_t mode)
{
    g_web_full_reset_mode = mode;
    restore_main_wake(); // the reset-button watcher serves the request
}

int net_conf_reset_to_factory(void)
{
    bool found = false;
    int r = krv_file_rewrite_locked(NET_CONF, [&found](const std::string &old, std::string &updated) {
        std::string mac = find_mac_line(old);
        if (mac.empty())
            return false;
        found = true;
        updated = kFactoryNet + mac;
        return true;
    });
    if (r == KRV_REWRITE_OPEN_FAILED || r == KRV_REWRITE_READ_FAILED) {
        fprintf(stderr, "open version_file fail: %s\n", strerror(errno));
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open version_file fail: %s\n", strerror(errno));
        return -1;
    }
    if (found) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "net.conf rebuild 6\n");
        return 0;
    }
    if (unlink(krv_cpath(NET_CONF)) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "unlink error net.conf:%d\n", errno);
    return 1;
}

// 81 0A 01 AA FF: factory network settings and accounts, a notice on the picture, reboot.
int net_visca_hi351x_net_reset_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_hi351x_net_reset\n");
    if (net_conf_reset_to_factory() >= 0) {
        if (krv_file_copy(PASSWD_CONF_FACTORY, PASSWD_CONF) != 0) // 0600 from its first byte
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "copy %s: %s\n", PASSWD_CONF_FACTORY, strerror(errno));
        sync();
    }
    std::string page = "  Reset IP Parameter\n    Waiting...\n";
    page.append(12, '\n');
    page.push_back((char)0xFF);
    osd_show_text_page(page.c_str(), 0);
    krv_delay_s(4);
    sync();
    KRV_SYSLOG(LOG_CRIT, LOG_TAG, "reboot by net visca for reset ip\n");
    wdt_reboot_func(1);
}

// 81 01 04 A0 pp FF: only records the request; the reset-button watcher carries it out.
int net_visca_web_full_setting_reset_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    if (frame[4] == 0x20) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "full reset with net\n");
        set_web_full_reset_mode(1);
    } else if (frame[4] == 0x1F) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "full reset without net\n");
        set_web_full_reset_mode(2);
    }
    return VISCA_REPLY_NONE;
}

// 81 11 12 13 pp FF: 02 starts the telnet server, 03 stops it.
int net_visca_telnet_switch_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "###net_visca_telnet_switch_func\n");
    if (frame[4] == 0x02) {
        krv_cmd_opt opt;
        opt.background = true;
        krv_cmd_run({"telnetd"}, opt);
    } else if (frame[4] == 0x03) {
        krv_cmd_run({"killall", "telnetd"});
    } else {
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 AB 01 01 01 03 pp FF: 02 SSH on, 03 SSH off; a switch already in force does nothing.
int net_visca_raze_enable_ssh_port_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    int pp = frame[6];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "val:%d\n", pp);
    krv_cmd_opt opt;
    opt.background = true;
    opt.stdout_path = "/dev/null";
    if (pp == 0x02 && krv_exists(SSH_OFF_FLAG)) {
        unlink(krv_cpath(SSH_OFF_FLAG));
        nftw(krv_cpath(SSH_EMPTY_DIR), chown_to_root, 16, FTW_PHYS);
        krv_cmd_run({SSH_START_SCRIPT, "start"}, opt);
        return VISCA_REPLY_ACK_COMPLETION;
    }
    if (pp == 0x03 && !krv_exists(SSH_OFF_FLAG)) {
        krv_touch(SSH_OFF_FLAG);
        krv_cmd_run({SSH_START_SCRIPT, "stop"}, opt);
        return VISCA_REPLY_ACK_COMPLETION;
    }
    return VISCA_REPLY_NONE;
}

// 81 AB 01 01 01 04 pp FF: 02 watchdog on, 03 off, each through a reboot; a switch already
// in force does nothing.
int visca_raze_enable_wdt_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    int pp = frame[6];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "val:%d\n", pp);
    if (pp == 0x02 && krv_exists(WDT_OFF_FLAG)) {
        unlink(krv_cpath(WDT_OFF_FLAG));
        reboot_with_log("reboot for enable wdt  by net_visca");
    }
    if (pp == 0x03 && !krv_exists(WDT_OFF_FLAG)) {
        krv_touch(WDT_OFF_FLAG);
        reboot_with_log("reboot for disable wdt by net_visca");
    }
    return VISCA_REPLY_NONE;
}

// 81 0A 11 A8 05 01 FF: the NDI finder searches again.
int net_visca_ndi_NDI_Update_Source_List_refresh_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter ndi find trigger\n");
    ndi_find_sources_trigger();
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_ntp_client_trigger_func(uint8_t *, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_NONE;
}

int net_visca_wifi_update_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_wifi_update_cmd, cmd: 0x%x\n", frame[5]);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_NONE;
}
