#include "dbgout.h"

#include "krv_path.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>
#include <mutex>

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

void traceout(const char *fmt, ...)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (!g_log_open)
        open_log();
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    vfprintf(stdout, fmt, ap);
    fflush(stdout);
    if (g_log) {
        vfprintf(g_log, fmt, ap2);
        fflush(g_log);
    }
    va_end(ap2);
    va_end(ap);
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

void Onvif_DbgPrint(const char *, ...) {}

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
        fprintf(stderr, "g_debug_flag:%s %s[%04d] %s\n", file, func, line, msg);
        fflush(stderr);
    } else {
        traceout("[ %s +%-4d %s] %s\n\n", file, line, func, msg);
    }
}
