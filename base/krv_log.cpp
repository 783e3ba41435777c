#include "krv_log.h"

#include "krv_log_throttle.h"
#include "krv_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace {
// The copy is capped: past this size it moves to syslog.log.1 (replacing the one before) and
// a new one starts, so that a long run cannot fill the disk.
const off_t kSimLogCap = 16 << 20;
std::mutex g_sim_mutex;
std::string g_ident = "camcored";
} // namespace

void krv_openlog(const char *ident, int option, int facility)
{
    {
        std::lock_guard<std::mutex> lk(g_sim_mutex);
        g_ident = ident ? ident : "";
    }
    openlog(ident, option, facility);
}

// One line of the simulation's syslog copy: "<time> <ident>[<pid>] <prio>: <text>".
static void sim_append(int prio, const char *text)
{
    std::string file = krv_sim_file("syslog.log");
    if (file.empty())
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char stamp[40];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    char head[128];
    int n = snprintf(head, sizeof head, "%s.%03ld %s[%d] <%d>: ", stamp, (long)(tv.tv_usec / 1000),
                     g_ident.c_str(), (int)getpid(), LOG_PRI(prio));
    std::string line(head, n > 0 ? (size_t)n : 0);
    line += text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    // O_APPEND keeps lines of several processes whole.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size + (off_t)line.size() > kSimLogCap) {
        close(fd);
        rename(file.c_str(), (file + ".1").c_str());
        fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
    }
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    close(fd);
}

static void log_line(int prio, const char *text)
{
    syslog(prio, "%s", text);
    if (krv_simulation())
        sim_append(prio, text);
}

static long long monotonic_ms(void)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void krv_vsyslog(int prio, const char *fmt, va_list ap)
{
    char buf[2048];
    va_list copy;
    va_copy(copy, ap);
    vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    // Lines caused by a remote peer: each text once per window, the repeats counted.
    if (uint64_t peer = krv_log_peer()) {
        long long now = monotonic_ms();
        for (const std::string &line : krv_log_throttle().due(now))
            log_line(LOG_NOTICE, line.c_str());
        // The kind is the call site: the format, and the "tag file +line function: " head
        // of the module-tagged form (sites that share a format text share its address).
        std::string_view line(buf);
        size_t head = line.find(": ");
        uint64_t kind = std::hash<std::string_view>()(line.substr(0, head == line.npos ? 0 : head)) ^
                        (uint64_t)(uintptr_t)fmt;
        uint64_t text = std::hash<std::string_view>()(line);
        if (!krv_log_throttle().admit(kind, text, &peer, now))
            return;
        krv_log_throttle().remember(kind, text, peer, buf);
    }
    log_line(prio, buf);
}

void krv_syslog(int prio, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    krv_vsyslog(prio, fmt, ap);
    va_end(ap);
}

void krv_dbg_stream(int fd, const char *fmt, ...)
{
    FILE *f = fd == 2 ? stderr : stdout;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fflush(f);
}

namespace {

bool ends_url(char c)
{
    return c == '"' || c == '\'' || c == '<' || c == '>' || isspace((unsigned char)c) || iscntrl((unsigned char)c);
}

// One URL from its authority on (after "://"): the masked form.
std::string mask_url_rest(const std::string &rest)
{
    size_t auth_end = rest.find_first_of("/?#");
    std::string auth = rest.substr(0, auth_end);
    std::string out;
    size_t at = auth.rfind('@');
    out = at == std::string::npos ? auth : "***@" + auth.substr(at + 1);
    if (auth_end == std::string::npos)
        return out;
    std::string tail = rest.substr(auth_end);
    if (tail[0] == '/') {
        size_t seg_end = tail.find_first_of("/?#", 1);
        // The first path part (the application) stays when more follows it.
        if (seg_end != std::string::npos && tail[seg_end] == '/' && seg_end > 1) {
            out += tail.substr(0, seg_end);
            tail = tail.substr(seg_end);
        }
    }
    if (tail == "/")
        return out + tail;
    return out + (tail[0] == '/' ? "/***" : std::string(1, tail[0]) + "***");
}

} // namespace

std::string krv_log_mask_urls(const char *text)
{
    if (!text)
        return "";
    std::string in(text), out;
    size_t pos = 0;
    for (;;) {
        size_t sep = in.find("://", pos);
        if (sep == std::string::npos)
            break;
        size_t end = sep + 3;
        while (end < in.size() && !ends_url(in[end]))
            ++end;
        out.append(in, pos, sep + 3 - pos);
        out += mask_url_rest(in.substr(sep + 3, end - sep - 3));
        pos = end;
    }
    out.append(in, pos, std::string::npos);
    return out;
}
