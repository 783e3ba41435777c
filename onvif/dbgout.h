// Logging of onvifd: traceout writes to standard output and to the size-capped log file
// /dev/krv_onvif.log; the debug-line form goes to standard error or to traceout by
// g_debug_flag; Onvif_DbgPrint prints nothing.
#pragma once
#include <cstdint>
#include <string>

extern int32_t g_debug_flag;

void traceout(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *dbgout_timestamp();
void Onvif_DbgPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *bool_text(int v);
// Milliseconds of the monotonic clock.
long long onvif_monotonic_ms();
// Resets the log state (tests).
void dbgout_reset();

#define ONVIF_SRC_FILE (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
// Time-stamped trace line: "[time file +line func] " then the message.
#define TRACE_T(fmt, ...) traceout("[%s %s +%-4d %s] " fmt, dbgout_timestamp(), ONVIF_SRC_FILE, __LINE__, __func__, ##__VA_ARGS__)
// Plain trace line: "[ file +line func] " then the message.
#define TRACE_P(fmt, ...) traceout("[ %s +%-4d %s] " fmt, ONVIF_SRC_FILE, __LINE__, __func__, ##__VA_ARGS__)
// The empty entry line every function writes.
#define TRACE_ENTRY() TRACE_T("\n\n")
// Debug line: standard error (flag 0), traceout (1..9), nothing (above 9).
void onvif_debug_line(const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define DBG_LINE(fmt, ...) onvif_debug_line(ONVIF_SRC_FILE, __func__, __LINE__, fmt, ##__VA_ARGS__)
// Text with every control byte but its closing line ends, and every byte outside ASCII,
// written as \xNN (a line end inside as \n).
std::string onvif_log_escape(const std::string &text);
// A line of a kind that requests from outside cause, escaped, to standard error or through
// traceout: a few of each kind per window, then one line with the count of those left out.
void onvif_log_limited(bool to_stderr, const char *kind, const std::string &line);
// Writes the count lines of the windows that are over.
void onvif_log_counts_flush();
// The debug-line form, limited as above (one kind per source line).
void onvif_debug_line_limited(const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define DBG_LINE_LIMITED(fmt, ...) onvif_debug_line_limited(ONVIF_SRC_FILE, __func__, __LINE__, fmt, ##__VA_ARGS__)
