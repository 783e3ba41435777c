#include "dbgout.h"

#include "krv_path.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

int32_t g_debug_flag = 0;

namespace {
constexpr long kLogCap = 10485760;
FILE *g_log;
bool g_log_open;
// Each thread formats its own stamp: reply threads and the cleanup thread log at once.
thread_local char g_stamp[64];
// The log file handle is opened, written, rotated and closed by every thread that logs.
std::mutex g_log_mutex;
const char *log_path() { return krv_cpath("/dev/krv_onvif.log"); }

void open_log()
{
    struct stat st;
    if (stat(log_path(), &st) != 0)
        g_log = fopen(log_path(), "w");
    else if (st.st_size <= kLogCap)
        g_log = fopen(log_path(), "a");
    else
        g_log = fopen(log_path(), "r+");
    g_log_open = true;
}
} // namespace

void dbgout_reset()
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_log)
        fclose(g_log);
    g_log = nullptr;
    g_log_open = false;
}

const char *dbgout_timestamp()
{
    struct timeval tv;
    struct tm tmv;
    if (gettimeofday(&tv, nullptr) != 0 || !localtime_r(&tv.tv_sec, &tmv)) {
        g_stamp[0] = 0;
        return g_stamp;
    }
    snprintf(g_stamp, sizeof g_stamp, "%d-%02d-%02d %02d:%02d:%02d.%03d", tmv.tm_year + 1900, tmv.tm_mon + 1,
             tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, (int)(tv.tv_usec / 1000));
    return g_stamp;
}

namespace {
std::string vformat(const char *fmt, va_list ap)
{
    char small[512];
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    if (n < 0) {
        va_end(ap2);
        return out;
    }
    if (size_t(n) < sizeof small) {
        out.assign(small, size_t(n));
    } else {
        out.resize(size_t(n) + 1);
        vsnprintf(&out[0], out.size(), fmt, ap2);
        out.resize(size_t(n));
    }
    va_end(ap2);
    return out;
}

void trace_write(const std::string &text)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (!g_log_open)
        open_log();
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    if (g_log) {
        fwrite(text.data(), 1, text.size(), g_log);
        fflush(g_log);
    }
    if (!g_log)
        return;
    long pos = ftell(g_log);
    struct stat st;
    if (stat(log_path(), &st) != 0) {
        fclose(g_log);
        g_log = fopen(log_path(), "w");
        fprintf(stderr, "DBG_ERR_:%s %s[%04d] stat ERR\n", ONVIF_SRC_FILE, "traceout", __LINE__);
    } else if (pos > kLogCap) {
        fclose(g_log);
        g_log = nullptr;
        g_log_open = false;
    }
}
} // namespace

std::string onvif_log_escape(const std::string &text)
{
    // Line ends at the end stay; any other control byte, and every byte outside ASCII, is
    // written as \xNN, so no bytes from outside can forge a line or a terminal sequence.
    size_t end = text.size();
    while (end && text[end - 1] == '\n')
        --end;
    std::string out;
    out.reserve(text.size());
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < end; i++) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if ((ch >= 0x20 && ch < 0x7f) || ch == '\t') {
            out.push_back(char(ch));
        } else if (ch == '\n') {
            out += "\\n";
        } else {
            out += "\\x";
            out.push_back(kHex[ch >> 4]);
            out.push_back(kHex[ch & 15]);
        }
    }
    out.append(text, end, std::string::npos);
    return out;
}

void traceout(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string text = vformat(fmt, ap);
    va_end(ap);
    trace_write(onvif_log_escape(text));
}

void Onvif_DbgPrint(const char *, ...) {}

long long onvif_monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

const char *bool_text(int v) { return v == 1 ? "true" : "false"; }

void onvif_debug_line(const char *file, const char *func, int line, const char *fmt, ...)
{
    if (g_debug_flag > 9)
        return;
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (g_debug_flag == 0) {
        fprintf(stderr, "g_debug_flag:%s %s[%04d] %s\n", file, func, line, onvif_log_escape(msg).c_str());
        fflush(stderr);
    } else {
        traceout("[ %s +%-4d %s] %s\n\n", file, line, func, msg);
    }
}

namespace {
// Lines that requests from outside cause (a refused login, a fault): each kind at most
// kLimitBurst lines per window; the rest are counted and told in one line when the window is
// over, so no client can make the logs grow faster than that.
constexpr long long kLimitWindowMs = 10000;
constexpr int kLimitBurst = 5;
constexpr size_t kLimitKinds = 256;
struct limit_state {
    long long window_start = 0;
    int used = 0;
    unsigned long left_out = 0;
    std::string sample; // the kind's first line, for the count line
    bool to_stderr = false;
};
std::mutex g_limit_mutex;
std::map<std::string, limit_state> g_limits;

void limited_write(bool to_stderr, const std::string &text)
{
    if (to_stderr) {
        fwrite(text.data(), 1, text.size(), stderr);
        fflush(stderr);
    } else {
        trace_write(text);
    }
}

// The count line of a window that left lines out (under g_limit_mutex); "" when none.
std::string count_line(limit_state &st)
{
    if (!st.left_out)
        return "";
    std::string sample = st.sample.substr(0, 80);
    while (!sample.empty() && sample.back() == '\n')
        sample.pop_back();
    char head[96];
    snprintf(head, sizeof head, "[%s] %lu more lines like this in %lld s: ", dbgout_timestamp(), st.left_out,
             kLimitWindowMs / 1000);
    st.left_out = 0;
    return head + sample + "\n";
}

// The count lines of the windows that are over.
std::vector<std::pair<bool, std::string>> counts_due(long long now)
{
    std::vector<std::pair<bool, std::string>> due;
    for (auto it = g_limits.begin(); it != g_limits.end();) {
        limit_state &st = it->second;
        if (now - st.window_start < kLimitWindowMs) {
            ++it;
            continue;
        }
        std::string line = count_line(st);
        if (!line.empty())
            due.emplace_back(st.to_stderr, line);
        it = g_limits.erase(it); // a new window starts with the kind's next line
    }
    return due;
}
} // namespace

void onvif_log_limited(bool to_stderr, const char *kind, const std::string &line)
{
    const std::string text = onvif_log_escape(line);
    std::vector<std::pair<bool, std::string>> out;
    {
        std::lock_guard<std::mutex> lock(g_limit_mutex);
        const long long now = onvif_monotonic_ms();
        out = counts_due(now);
        std::string key = kind;
        if (!g_limits.count(key) && g_limits.size() >= kLimitKinds)
            key = "(other kinds)";
        limit_state &st = g_limits[key];
        if (!st.window_start) {
            st.window_start = now;
            st.to_stderr = to_stderr;
            st.sample = text;
        }
        if (st.used < kLimitBurst) {
            ++st.used;
            out.emplace_back(to_stderr, text);
        } else {
            ++st.left_out;
        }
    }
    for (const auto &e : out)
        limited_write(e.first, e.second);
}

void onvif_log_counts_flush()
{
    std::vector<std::pair<bool, std::string>> out;
    {
        std::lock_guard<std::mutex> lock(g_limit_mutex);
        out = counts_due(onvif_monotonic_ms());
    }
    for (const auto &e : out)
        limited_write(e.first, e.second);
}

void onvif_debug_line_limited(const char *file, const char *func, int line, const char *fmt, ...)
{
    if (g_debug_flag > 9)
        return;
    va_list ap;
    va_start(ap, fmt);
    const std::string msg = vformat(fmt, ap);
    va_end(ap);
    char head[256];
    if (g_debug_flag == 0)
        snprintf(head, sizeof head, "g_debug_flag:%s %s[%04d] ", file, func, line);
    else
        snprintf(head, sizeof head, "[ %s +%-4d %s] ", file, line, func);
    char kind[160];
    snprintf(kind, sizeof kind, "%s:%d", file, line);
    onvif_log_limited(g_debug_flag == 0, kind, head + msg + (g_debug_flag == 0 ? "\n" : "\n\n"));
}
