// What camcored does around the web server it supervises: the login file follows the account
// file, and a TLS block the server cannot load is switched off before a start, so the pages
// stay reachable over plain HTTP.
#include "core/main_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "krv_account.h"
#include "krv_cmd.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "krv_web_secret.h"

#define LOG_TAG "main"

namespace {

const char kAccounts[] = "/data/passwd.conf";
const char kTlsBlock[] = "/data/https.conf";
const char kTlsOff[] = "/data/https_switch";
// The web server's port: the file the pages write, else the one it is installed with.
const char kPortFile[] = "/data/port.conf";
const char kPortDefault[] = "/home/lighttpd/config/conf.d/port.conf";
// Connections one address may hold open to the web server at once: far more than a browser
// opens (some six per page), far fewer than the server's own count (4000) divided among a few
// such addresses.
constexpr int kWebConnsPerAddress = 64;

struct file_id {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};

    bool operator==(const file_id &o) const
    {
        return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

file_id identify(const char *device_path)
{
    file_id id;
    struct stat st;
    if (stat(krv_cpath(device_path), &st) == 0) {
        id.present = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
        id.ctime = st.st_ctim;
    }
    return id;
}

// Only the supervision thread calls these.
file_id g_accounts_seen;
bool g_login_done = false;

} // namespace

void web_login_refresh(void)
{
    file_id now = identify(kAccounts);
    struct stat st;
    if (g_login_done && now == g_accounts_seen && stat(krv_cpath(KRV_WEB_LOGIN_FILE), &st) == 0)
        return;
    g_login_done = true;
    g_accounts_seen = now;
    if (krv_account_write_login() == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "web login file written from %s\n", kAccounts);
    } else {
        // No readable account file: nobody logs in, rather than with an old password; tried
        // again when the account file changes.
        krv_file_write_whole(KRV_WEB_LOGIN_FILE, "", KRV_FILE_SECRET);
    }
}

void web_nonce_secret_check(void)
{
    // The web server's login script signs its nonces with the device's secret; without one
    // it would take none, so it is made before the server starts, and a key removed or
    // damaged while the server runs is replaced on the next pass.
    static bool failure_logged = false;
    std::string before;
    bool had = krv_web_secret(&before);
    if (krv_web_secret_ensure() == 0) {
        if (!had)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "web nonce secret %s made (none, or a damaged one, was there)\n",
                       KRV_WEB_SECRET_FILE);
        failure_logged = false;
    } else if (!failure_logged) {
        failure_logged = true;
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "web nonce secret %s cannot be made\n", KRV_WEB_SECRET_FILE);
    }
}

void web_tls_check(void)
{
    std::string block;
    int fd = open(krv_cpath(kTlsBlock), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    bool read = krv_fd_read_all(fd, block);
    close(fd);
    if (!read || block.find_first_not_of(" \t\r\n") == std::string::npos)
        return;
    // The server's own check of its configuration with every module set up (certificates
    // loaded), without listening.
    // Its reason goes to standard error, next to camcored's own output.
    krv_cmd_opt opt;
    opt.cwd = "/home/lighttpd/sbin";
    int r = krv_cmd_run({"./lighttpd", "-tt", "-f", "../config/lighttpd.conf"}, opt);
    if (r == 0)
        return;
    KRV_SYSLOG(LOG_ERR, LOG_TAG,
               "web server TLS configuration %s does not load (check exit %d): TLS switched off, "
               "starting on plain HTTP\n",
               kTlsBlock, r);
    if (krv_file_write_whole(kTlsBlock, "") != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "emptying %s failed\n", kTlsBlock);
    fd = open(krv_cpath(kTlsOff), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

namespace {

// The port of the first "server.port = N" line of a port file, 0 when none.
int port_of(const char *device_path)
{
    std::string text;
    int fd = open(krv_cpath(device_path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    bool read = krv_fd_read_all(fd, text);
    close(fd);
    size_t at = read ? text.find("server.port") : std::string::npos;
    if (at == std::string::npos || (at = text.find('=', at)) == std::string::npos)
        return 0;
    char *end = nullptr;
    long port = strtol(text.c_str() + at + 1, &end, 10);
    return port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
}

} // namespace

void web_conn_limit_apply(void)
{
    // The firewall is the machine's: a simulation sets it only in a network namespace of its
    // own, never in the host's.
    if (krv_simulation() && !krv_in_private_netns())
        return;
    // The plain and TLS ports the server may listen on.
    std::set<int> ports = {80, 443};
    int port = port_of(kPortFile);
    ports.insert(port != 0 ? port : port_of(kPortDefault) != 0 ? port_of(kPortDefault) : 80);
    std::string list;
    for (int p : ports)
        list += (list.empty() ? "" : ", ") + std::to_string(p);
    // One table of its own, replaced whole in one step (the "add" makes the "delete" work
    // on a first start).
    std::string rules = "add table inet krv_web\ndelete table inet krv_web\ntable inet krv_web {\n"
                        "  chain input {\n    type filter hook input priority 0; policy accept;\n";
    // An IPv6 client holds a whole /64: its addresses count as one.
    for (const char *source : {"ip saddr", "ip6 saddr and ffff:ffff:ffff:ffff::"})
        rules += std::string("    tcp dport { ") + list + " } ct state new meter krv_web_" +
                 (source[2] == '6' ? "ip6" : "ip") + " { " + source + " ct count over " +
                 std::to_string(kWebConnsPerAddress) + " } reject with tcp reset\n";
    rules += "  }\n}\n";
    krv_cmd_opt opt;
    opt.input = &rules;
    int r = krv_cmd_run({"nft", "-f", "-"}, opt);
    static bool failure_logged = false;
    if (r == 0) {
        failure_logged = false;
    } else if (!failure_logged) {
        failure_logged = true;
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "web server connection limit per address not set (nft exit %d)\n", r);
    }
}

void web_upgrade_lock_clear(void)
{
    // An upgrade ends with a restart of the device: a lock found at start is left over, and
    // so is the flag of the web upgrade that took it.
    if (unlink(krv_cpath("/dev/mtd_upgrade")) == 0)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "upgrade lock /dev/mtd_upgrade of an ended upgrade removed\n");
    unlink(krv_cpath("/dev/onvif_upgrade_flag"));
}
