/*
 * Filters log messages by level and passes them to the application's callback or, without one, to
 * krv_syslog as a timestamped line. The variadic functions all end in ucam_vlog, which reads the
 * threshold and callback shared by the whole process.
 */
#include "ucam_log.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "krv_log.h"

namespace {
int g_threshold = 8;
ucam_log_callback_t g_callback = nullptr;
}

void ucam_log_set_level(int threshold) { g_threshold = threshold; }

void ucam_log_set_callback(ucam_log_callback_t callback) { g_callback = callback; }

void ucam_vlog(int level, const char *format, va_list args)
{
    // Smaller numbers are more urgent: a threshold of 4 lets warnings (4) and errors (3) through
    // and drops info (6).
    if (level > g_threshold)
        return;
    // The callback gets the raw format and arguments, without timestamp or length limit.
    if (g_callback) {
        g_callback(level, format, args);
        return;
    }
    // The timestamp takes 24 characters, leaving 231 for the text; anything longer is cut.
    char line[256];
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    int n = snprintf(line, sizeof line, "%d-%02d-%02d %02d:%02d:%02d.%03d ", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     (int)(tv.tv_usec / 1000));
    if (n < 0)
        n = 0;
    if ((size_t)n < sizeof line)
        vsnprintf(line + n, sizeof line - n, format, args);
    // The formatted text is data: a percent sign in it is written as it is.
    krv_syslog(level, "%s", line);
}

#define UCAM_LOG_AT(name, level)                  \
    void name(const char *format, ...)            \
    {                                             \
        va_list ap;                               \
        va_start(ap, format);                     \
        ucam_vlog(level, format, ap);             \
        va_end(ap);                               \
    }

UCAM_LOG_AT(ucam_log_debug, 7)
UCAM_LOG_AT(ucam_log_info, 6)
UCAM_LOG_AT(ucam_log_notice, 5)
UCAM_LOG_AT(ucam_log_warn, 4)
UCAM_LOG_AT(ucam_log_err, 3)

void ucam_log(int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    ucam_vlog(level, format, ap);
    va_end(ap);
}
