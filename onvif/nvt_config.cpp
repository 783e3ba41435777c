// Configuration-file access of onvifd: one-key readers of camcored's key = "value" files,
// the line search, the line-replacing rewrite and the eth0 address.
#include "dbgout.h"
#include "krv_account.h"
#include "krv_conf_line.h"
#include "krv_file.h"
#include "krv_path.h"
#include "onvif_server.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
bool read_file(const char *device_path, std::string &out)
{
    // The account and network files hold secrets: never read through a link, never waited on.
    if (krv_file_read_whole(device_path, out) != 0) {
        fprintf(stderr, "open sc_file fail:%s\n", strerror(errno));
        return false;
    }
    return true;
}

int leading_number(const std::string &v) { return atoi(std::string(v, 0, v.find_first_not_of("0123456789")).c_str()); }
} // namespace

bool onvif_conf_value(const std::string &text, const char *key, bool last, std::string &value)
{
    const std::string prefix = std::string(key) + " = \"";
    bool found = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        // Lines longer than 1023 characters are read as several.
        for (size_t p = pos; p < end; p += 1023) {
            std::string line = text.substr(p, std::min<size_t>(1023, end - p));
            if (line.empty() || !isalpha((unsigned char)line[0]) || line.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string rest = line.substr(prefix.size());
            size_t close = rest.find('"');
            // A value without its closing quote, or with what no writer stores, is not this
            // key's value: the line is left out, the others still count.
            if (close == std::string::npos || krv_conf_text_fault(std::string_view(rest).substr(0, close))) {
                DBG_LINE("a line of %s cannot be read: dropped", key);
                continue;
            }
            value = rest.substr(0, close);
            found = true;
            if (!last)
                return true;
        }
        pos = end + 1;
    }
    return found;
}

int get_web_port()
{
    std::string t, v;
    if (!read_file("/data/netport.conf", t))
        return -1;
    int r = 0;
    if (onvif_conf_value(t, "httpport", true, v)) {
        TRACE_T("%s\n\n", v.c_str());
        r = leading_number(v);
    }
    TRACE_T("httpport:%d\n\n", r);
    return r;
}

int get_rtsp_port()
{
    std::string t, v;
    if (!read_file("/data/netport.conf", t))
        return -1;
    int r = 0;
    if (onvif_conf_value(t, "rtspport", true, v)) {
        TRACE_T("%s\n\n", v.c_str());
        r = leading_number(v);
    }
    TRACE_T("rtspport:%d\n\n", r);
    return r;
}

// Authentication stays on unless the file says "0" explicitly: a missing file or line, or an
// unreadable value, must not open the device to everyone.
int get_authenticate_on_off()
{
    TRACE_ENTRY();
    std::string t, v;
    if (krv_file_read_whole("/data/netport.conf", t) != 0) {
        DBG_LINE("/config_path/netport.conf  %s", strerror(errno));
        return 1;
    }
    DBG_LINE("Enter");
    int r = 1;
    std::string last;
    if (onvif_conf_value(t, "onvif_auth_en", false, v) && onvif_conf_value(t, "onvif_auth_en", true, last)) {
        // A switch set twice to different values is a damaged file: authentication stays on.
        if (v != last)
            DBG_LINE("/data/netport.conf is damaged: onvif_auth_en set twice to different values, kept on");
        else if (v == "0")
            r = 0;
        DBG_LINE("ret:%d", r);
    }
    DBG_LINE("Leave");
    return r;
}

int get_audio_switch()
{
    std::string t, v;
    if (!read_file("/data/audio.conf", t))
        return -1;
    int r = 0;
    if (onvif_conf_value(t, "audio_switch", true, v)) {
        TRACE_T("%s\n\n", v.c_str());
        r = leading_number(v);
    }
    TRACE_T("get_audio_switch:%d\n\n", r);
    return r;
}

int get_audio_encode_type()
{
    std::string t, v;
    if (!read_file("/data/audio.conf", t))
        return -1;
    if (!onvif_conf_value(t, "aeformat", true, v))
        return 0;
    TRACE_T("%s\n\n", v.c_str());
    if (v.rfind("G711A", 0) == 0)
        return 1;
    if (v.rfind("G711U", 0) == 0)
        return 2;
    return 0;
}

// The main web account through the shared account reader: the plain password, also when the
// web pages stored it encrypted. The buffer keeps what it held when the file is unreadable.
static int account_value(bool want_passwd, char *buf, size_t size)
{
    char name[128] = {0}, pass[128] = {0};
    if (krv_account_read(false, name, sizeof name, pass, sizeof pass) != 0)
        return -1;
    if (size > 0) {
        const char *v = want_passwd ? pass : name;
        size_t n = std::min(strlen(v), size - 1);
        memcpy(buf, v, n);
    }
    OPENSSL_cleanse(pass, sizeof pass);
    return 0;
}

int get_username(char *buf, size_t size) { return account_value(false, buf, size); }
int get_userpasswd(char *buf, size_t size) { return account_value(true, buf, size); }

int Check_exist_filestring(const char *path, const char *text)
{
    TRACE_T("Check_exist_filestring\n\n");
    std::string t;
    int ret = 0;
    if (!read_file(path, t)) {
        ret = -1;
    } else {
        std::istringstream in(t);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line.find(text) != std::string::npos) {
                ret = 1;
                break;
            }
    }
    TRACE_T("ret : %d\n\n", ret);
    return ret;
}

// Rewrites the file with every line that contains `text` replaced by `newline`, under the
// exclusive lock and crash-safe replacement shared with camcored's writers; -1 without a
// write when `newline` is not a line the readers read back as it is (for /data/net.conf: a
// value outside its field).
int update_conf(const char *path, const char *text, const char *newline)
{
    if (const char *fault = krv_conf_line_write_fault(path, newline)) {
        TRACE_T("###update %s refused: the line cannot be read back (%s)\n\n", path, fault);
        return -1;
    }
    int r = krv_file_rewrite_locked(path, [&](const std::string &old, std::string &out) {
        std::istringstream in(old);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(text) != std::string::npos)
                out += std::string(newline) + "\n";
            else
                out += line + "\n";
        }
        return true;
    });
    if (r < 0)
        return -1;
    TRACE_T("###update %s success\n\n", path);
    return 0;
}

int get_eth0_ip(char *buf)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, "eth0", IFNAMSIZ - 1);
    int r = ioctl(fd, SIOCGIFADDR, &ifr);
    close(fd);
    if (r < 0)
        return r;
    const struct sockaddr_in *sin = reinterpret_cast<const struct sockaddr_in *>(&ifr.ifr_addr);
    inet_ntop(AF_INET, &sin->sin_addr, buf, 16);
    return 0;
}
