// The trace log of camcored: printf-style lines to standard output and to /dev/krv.log,
// which is kept near 10 MiB by writing over its oldest content.
#pragma once

#define KRV_TRACE_MAX_SIZE 10485760L

int traceout(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Local time with milliseconds, "%d-%02d-%02d %02d:%02d:%02d.%03d"; "" when the time cannot
// be read. The text belongs to the calling thread.
const char *dbgout_time_str(void);

// The line form of the trace log's callers: "[<time> <file> +<line> <function>] <message>".
#define TRACE(fmt, ...) traceout("[%s %s +%-4d %s] " fmt, dbgout_time_str(), __FILE_NAME__, __LINE__, __func__, ##__VA_ARGS__)

// Test hook: forget the open stream so the next call starts as the first one did.
void traceout_reset(void);
