#include "krv_log.h"

#include "krv_log_throttle.h"
#include "krv_path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace {
// The copy is capped: past this size it moves to syslog.log.1 (replacing the one before) and
// a new one starts, so that a long run cannot fill the disk. The new one begins with the
// first lines of the old one (the programs' start-up record, up to kStartRecord bytes) and
// a line that marks the rotation: however many lines a flood adds, the start-up record stays.
off_t g_sim_log_cap = 16 << 20;
const off_t kStartRecord = 256 << 10;
const char kRotationMark[] = "log rotated: the lines above are the start-up record, the lines before this one are in ";
std::mutex g_sim_mutex;
std::string g_ident = "camcored";

// The old file's start-up record: its first lines up to the first rotation mark, at most
// kStartRecord bytes (and a quarter of the cap), cut after a whole line.
std::string start_record(const std::string &file)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string head((size_t)std::min(kStartRecord, g_sim_log_cap / 4), '\0');
    ssize_t n = pread(fd, head.data(), head.size(), 0);
    close(fd);
    head.resize(n > 0 ? (size_t)n : 0);
    size_t mark = head.find(kRotationMark);
    if (mark != std::string::npos)
        head.resize(head.rfind('\n', mark) == std::string::npos ? 0 : head.rfind('\n', mark) + 1);
    else
        head.resize(head.rfind('\n') == std::string::npos ? 0 : head.rfind('\n') + 1);
    return head;
}

// Rotates the file that fd has open for appending, unless another program did so meanwhile
// (the rotation is done under an exclusive lock on the file, by one program).
void rotate(const std::string &file, int fd, const std::string &mark_line, off_t incoming)
{
    flock(fd, LOCK_EX);
    struct stat mine, now;
    if (fstat(fd, &mine) == 0 && stat(file.c_str(), &now) == 0 && mine.st_ino == now.st_ino &&
        mine.st_size + incoming > g_sim_log_cap) {
        std::string fresh = file + ".new";
        int out = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            std::string text = start_record(file) + mark_line;
            ssize_t w = write(out, text.data(), text.size());
            close(out);
            if (w == (ssize_t)text.size() && rename(file.c_str(), (file + ".1").c_str()) == 0)
                rename(fresh.c_str(), file.c_str());
            else
                unlink(fresh.c_str());
        }
    }
    flock(fd, LOCK_UN);
}
} // namespace

void krv_log_set_sim_cap(long long bytes)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    g_sim_log_cap = bytes > 0 ? (off_t)bytes : (off_t)(16 << 20);
}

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
    const size_t head_length = line.size();
    line += text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    // O_APPEND keeps lines of several processes whole.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size + (off_t)line.size() > g_sim_log_cap) {
        rotate(file, fd, line.substr(0, head_length) + kRotationMark + "syslog.log.1\n", (off_t)line.size());
        close(fd);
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

static thread_local bool t_escape = false;
static thread_local std::atomic<unsigned> *t_quiet = nullptr;

krv_log_quiet_scope::krv_log_quiet_scope(std::atomic<unsigned> *held) : saved_(t_quiet)
{
    t_quiet = held;
}

krv_log_quiet_scope::~krv_log_quiet_scope()
{
    t_quiet = saved_;
}

krv_log_escape_scope::krv_log_escape_scope() : saved_(t_escape)
{
    t_escape = true;
}

krv_log_escape_scope::~krv_log_escape_scope()
{
    t_escape = saved_;
}

std::string krv_log_escape(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

void krv_vsyslog(int prio, const char *fmt, va_list ap)
{
    if (t_quiet && LOG_PRI(prio) >= LOG_INFO) {
        t_quiet->fetch_add(1, std::memory_order_relaxed);
        return;
    }
    char buf[2048];
    va_list copy;
    va_copy(copy, ap);
    vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    if (t_escape) {
        size_t n = strlen(buf);
        bool newline = n > 0 && buf[n - 1] == '\n';
        std::string e = krv_log_escape(std::string_view(buf, newline ? n - 1 : n));
        if (newline)
            e += '\n';
        snprintf(buf, sizeof buf, "%s", e.c_str());
    }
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
