/*
 * Formats printf-style text and writes it, under one mutex, to standard output and to a trace file
 * opened on first use. The stream stays open between calls, and its position decides when writing
 * wraps to the start. A separate helper builds the time stamp in per-thread storage and needs no
 * lock.
 */
#include "core/dbgout.h"

#include "krv_log.h"
#include "krv_path.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {
std::mutex g_trace_mutex;
FILE *g_trace_fp = nullptr;
bool g_trace_opened = false;
const char kTracePath[] = "/dev/krv.log";

FILE *open_trace(const std::string &path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return fopen(path.c_str(), "w+");
    FILE *fp = fopen(path.c_str(), "r+");
    if (fp && st.st_size <= KRV_TRACE_MAX_SIZE)
        fseek(fp, 0, SEEK_END);
    return fp; // larger than the limit: write from the start over the oldest lines
}
} // namespace

void traceout_reset(void)
{
    std::lock_guard<std::mutex> lk(g_trace_mutex);
    if (g_trace_fp)
        fclose(g_trace_fp);
    g_trace_fp = nullptr;
    g_trace_opened = false;
}

int traceout(const char *format, ...)
{
    char stackbuf[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(stackbuf, sizeof stackbuf, format, ap);
    va_end(ap);
    std::string text;
    // vsnprintf returns the full length without the terminator: 1023 fits, while 1024 needs a
    // second pass into 1025 bytes, trimmed back to 1024.
    if (n >= (int)sizeof stackbuf) {
        text.resize((size_t)n + 1);
        va_start(ap, format);
        vsnprintf(text.data(), text.size(), format, ap);
        va_end(ap);
        text.resize((size_t)n);
    } else {
        text.assign(stackbuf, n > 0 ? (size_t)n : 0);
    }

    std::lock_guard<std::mutex> lk(g_trace_mutex);
    const std::string path = krv_path(kTracePath);
    if (!g_trace_opened || !g_trace_fp) {
        g_trace_fp = open_trace(path);
        g_trace_opened = true;
    }
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    if (!g_trace_fp)
        return 0; // the file is out of reach; the next call tries to open it again
    fwrite(text.data(), 1, text.size(), g_trace_fp);
    fflush(g_trace_fp);
    long pos = ftell(g_trace_fp);

    struct stat st{};
    // Looks the path up again because an open stream keeps writing to a deleted file. If reopening
    // fails, the null pointer makes the next call retry.
    if (stat(path.c_str(), &st) != 0) {
        fclose(g_trace_fp);
        g_trace_fp = fopen(path.c_str(), "w+");
        DBG_ERR("stat ERR");
    } else if (pos > KRV_TRACE_MAX_SIZE) {
        // Rewinding does not truncate, so the newest lines are then followed by older ones.
        if (fseek(g_trace_fp, 0, SEEK_SET) != 0)
            DBG_ERR("fseek ERR");
    }
    return 0;
}

const char *dbgout_time_str(void)
{
    thread_local char buf[32];
    buf[0] = '\0';
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
        return buf;
    struct tm tm;
    time_t sec = tv.tv_sec;
    if (!localtime_r(&sec, &tm))
        return buf;
    char text[64];
    snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(tv.tv_usec / 1000));
    // A usual stamp has 23 characters; the precision caps odd values at 31 plus the terminator.
    snprintf(buf, sizeof buf, "%.31s", text);
    return buf;
}
