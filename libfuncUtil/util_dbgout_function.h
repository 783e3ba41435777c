// Log targets of the utility library: a size-limited log file with optional "_bak"
// rotation, syslog, or both, with time stamps computed from the record's own time zone.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct util_dbglog_attr_t {
    uint32_t enable; // bit 0 write, bit 1 rotate to "<path>_bak" past size, bit 2 time stamp
    FILE *fp;        // open log file, null until the first write and after a close
    char path[64];
    uint64_t size;   // size limit in bytes
};

struct util_syslog_attr_t {
    int32_t level;   // syslog priority of every line
    int32_t tEnable; // 0 plain lines, otherwise a time stamp before the text
};

struct util_time_attr_t {
    int64_t tZone;     // seconds subtracted from the epoch seconds
    int32_t tDaylight; // whole hours added
    int32_t tStamp;    // stamp code
};

struct util_dbgout_t {
    uint32_t mode; // bit 0 file, bit 1 syslog
    util_dbglog_attr_t dbglog;
    util_syslog_attr_t syslog;
    util_time_attr_t time;
};

enum { UTIL_DBGOUT_MODE_FILE = 1, UTIL_DBGOUT_MODE_SYSLOG = 2 };
enum { UTIL_DBGLOG_WRITE = 1, UTIL_DBGLOG_ROTATE = 2, UTIL_DBGLOG_STAMP = 4 };

struct util_dbgout_cfg_ops_t {
    void (*Func_dbgout_set_attr)(const util_dbgout_t *attr);
    util_dbgout_t *(*Func_dbgout_get_attr)(void);
    void (*Func_dbgout_set_enable)(uint32_t enable);
    uint32_t (*Func_dbgout_get_enable)(void);
    void (*Func_dbgout_set_log_max_size)(uint64_t size);
    uint64_t (*Func_dbgout_get_log_max_size)(void);
    void (*Func_dbgout_set_log_path)(const char *path);
    char *(*Func_dbgout_get_log_path)(void);
    void (*Func_dbgout_fclose_dbglog_fp)(void);
    void (*Func_dbgout_set_dbglog_attr)(uint32_t enable, const char *path, uint64_t size);
    void (*Func_dbgout_set_syslog_attr)(int32_t level, int32_t tEnable);
    void (*Func_dbgout_set_time_attr)(int64_t tZone, int32_t tDaylight, int32_t tStamp);
    void (*Func_dbgout_get_time_attr)(int64_t *tZone, int32_t *tDaylight, int32_t *tStamp);
};

struct util_dbgout_ops_t {
    const util_dbgout_cfg_ops_t *cfg;
    int32_t (*Func_dbgout_printf)(util_dbgout_t *rec, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    int32_t (*Func_dbgout_cmdToStr)(const uint8_t *cmd, uint8_t len, char *buf);
    int32_t (*Func_dbgout_cmdPrint)(const uint8_t *cmd, uint8_t len);
};

extern const util_dbgout_ops_t util_dbgout_ops;
extern const util_dbgout_cfg_ops_t util_dbgout_cfg_ops;

// The interface layer's command-dump target (file "/dev/sample_info_cmd.log", 512 KiB,
// no rotation, no stamp).
extern util_dbgout_t sample_info_cmd_dbgout;

// Formatter entry with a va_list, for writers that keep a target record of their own.
int32_t Func_dbgout_vprintf(util_dbgout_t *rec, const char *fmt, va_list ap);

// Calendar conversion from epoch seconds with the record's zone (seconds subtracted) and
// daylight hours (added); independent of the process's time-zone setting.
void Func_dbgout_localtime(int64_t epoch, int64_t tZone, int32_t tDaylight, struct tm *out);
int Func_dbgout_isLeapYear(int year);

// The clock the writers stamp lines with; tests replace it (null restores the real one).
typedef void (*util_dbgout_clock_fn)(struct timeval *tv);
void util_dbgout_set_clock(util_dbgout_clock_fn fn);
