/*
 * Formats log lines and sends them to a file, to syslog or to both, as the mode of the
 * util_dbgout_t record says. Func_dbgout_printf passes its arguments to Func_dbgout_vprintf, which
 * builds the text once and hands it to the file writer, the syslog writer or both. The file writer
 * opens its stream on the first line, keeps it in the record and applies the size limit after each
 * write, under one mutex shared by all records. The configuration operations change only the
 * library's own record, and most changes take effect with the next line.
 */
#include "util_dbgout_function.h"

#include "util_function.h"

#include "krv_log.h"
#include "krv_path.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define UTIL_MODULE "util_dbgout_function"

// The library's own log target.
static util_dbgout_t util_dbgout_default = {
    UTIL_DBGOUT_MODE_FILE, {UTIL_DBGLOG_WRITE, nullptr, "/dev/util_dbgout.log", 1048576}, {0, 0}, {0, 0, 0}};

util_dbgout_t sample_info_cmd_dbgout = {
    UTIL_DBGOUT_MODE_FILE, {UTIL_DBGLOG_WRITE, nullptr, "/dev/sample_info_cmd.log", 524288}, {0, 0}, {0, 0, 0}};

// Open, rotate and close of one record must not interleave between threads.
static std::mutex g_dbglog_mutex;

static void real_clock(struct timeval *tv)
{
    gettimeofday(tv, nullptr);
}
static util_dbgout_clock_fn g_clock = real_clock;

void util_dbgout_set_clock(util_dbgout_clock_fn fn)
{
    g_clock = fn ? fn : real_clock;
}

// The century rule makes 1900 a common year and 2000 a leap year.
int Func_dbgout_isLeapYear(int year)
{
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

void Func_dbgout_localtime(int64_t epoch, int64_t tZone, int32_t tDaylight, struct tm *out)
{
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The zone is subtracted, so zones east of Greenwich are negative: with tZone -28800, epoch 0
    // becomes 28800, which is 08:00.
    int64_t s = epoch + (int64_t)tDaylight * 3600 - tZone;
    int64_t days = s / 86400;
    int64_t rest = s % 86400;
    if (rest < 0) { // before 1970 after the zone shift: keep fields in range
        rest += 86400;
        days -= 1;
    }
    memset(out, 0, sizeof *out);
    out->tm_hour = (int)(rest / 3600);
    out->tm_min = (int)(rest % 3600 / 60);
    out->tm_sec = (int)(rest % 60);
    // Day 0, 1 January 1970, was a Thursday, hence the 4. Adding 7 before the second remainder
    // keeps the result in 0 to 6 for negative day counts.
    out->tm_wday = (int)(((days + 4) % 7 + 7) % 7);
    int year = 1970;
    // Whole years are taken off until the rest lies within one year: day 400 becomes 1971 with 35
    // days left, and the month loop below turns that into 5 February.
    while (days >= (Func_dbgout_isLeapYear(year) ? 366 : 365)) {
        days -= Func_dbgout_isLeapYear(year) ? 366 : 365;
        year++;
    }
    out->tm_year = year - 1900;
    out->tm_yday = (int)days;
    int mon = 0;
    for (; mon < 12; ++mon) {
        int len = kMonthDays[mon] + (mon == 1 && Func_dbgout_isLeapYear(year) ? 1 : 0);
        if (days < len)
            break;
        days -= len;
    }
    out->tm_mon = mon;
    out->tm_mday = (int)days + 1;
    out->tm_isdst = tDaylight;
}

// Writes the text as it is, with or without a stamp; no line feed is added, so the caller's format
// must contain it.
static void write_file_line(FILE *fp, const util_dbglog_attr_t *a, const char *text, const util_time_attr_t *t)
{
    if (!(a->enable & UTIL_DBGLOG_STAMP)) {
        fputs(text, fp);
        return;
    }
    struct timeval tv;
    g_clock(&tv);
    struct tm tm;
    Func_dbgout_localtime(tv.tv_sec, t->tZone, t->tDaylight, &tm);
    // Splits the microseconds into two three-digit groups: 123456 gives 123 and 456.
    int ms = (int)(tv.tv_usec / 1000), us = (int)(tv.tv_usec % 1000);
    // The code selects how many leading date fields are printed; an unlisted code gives the time
    // of day with milliseconds.
    switch (t->tStamp) {
    case 255:
        fprintf(fp, "%d-%02d-%02d %02d:%02d:%02d.%03d.%03d %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms, us, text);
        break;
    case 254:
        fprintf(fp, "%d-%02d-%02d %02d:%02d:%02d.%03d %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms, text);
        break;
    case 126:
        fprintf(fp, "%02d-%02d %02d:%02d:%02d.%03d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                ms, text);
        break;
    case 63:
        fprintf(fp, "%02d %02d:%02d:%02d.%03d %s", tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, text);
        break;
    default:
        fprintf(fp, "%02d:%02d:%02d.%03d %s", tm.tm_hour, tm.tm_min, tm.tm_sec, ms, text);
        break;
    }
}

// Works on one record under the lock. It returns 0 even when the line is dropped, so callers
// cannot learn from the result whether it was written.
static int32_t Func_dbgout_dbglog(util_dbglog_attr_t *a, const char *text, const util_time_attr_t *t)
{
    std::lock_guard<std::mutex> lk(g_dbglog_mutex);
    // Clearing the write bit does not close the file by itself; the next line sent to the record
    // does so here.
    if (!(a->enable & UTIL_DBGLOG_WRITE)) {
        if (a->fp) {
            fclose(a->fp);
            a->fp = nullptr;
        }
        return 0;
    }
    const std::string path = krv_path(a->path);
    struct stat st{};
    if (!a->fp) {
        // An existing file within the limit, or exactly at it, is continued at its end; a missing
        // one is created.
        const char *mode = "a";
        if (stat(path.c_str(), &st) != 0)
            mode = "w+";
        else if ((uint64_t)st.st_size > a->size)
            mode = "r+"; // start over the old contents from the beginning
        a->fp = fopen(path.c_str(), mode);
        if (!a->fp)
            return 0; // dropped; the next line tries again
    }
    write_file_line(a->fp, a, text, t);
    fflush(stdout);
    fflush(a->fp);
    // The write position is tested, not the file size. After a restart from the beginning of an
    // oversized file the size is still over the limit, while the position is small and lets
    // logging go on.
    long pos = ftell(a->fp);

    // On Linux an open stream outlives the removal of its name, so without this check later lines
    // would go to a file nobody can open any more. The line just written is lost with the old
    // file.
    if (stat(path.c_str(), &st) != 0) {
        // Removed while open: start a new file.
        fclose(a->fp);
        a->fp = fopen(path.c_str(), "w+");
        DBG_ERR("stat ERR\n");
    } else if (pos > 0 && (uint64_t)pos > a->size) {
        fclose(a->fp);
        // A null stream makes the next line open the path again; after a successful rename that
        // creates a fresh file.
        a->fp = nullptr;
        if (a->enable & UTIL_DBGLOG_ROTATE) {
            std::string bak = path + "_bak";
            std::string bak_name = std::string(a->path) + "_bak";
            // rename replaces an earlier "_bak", so one older log is kept at a time.
            if (rename(path.c_str(), bak.c_str()) == 0)
                DBG_ERR("update %s success\n", bak_name.c_str());
            else
                DBG_ERR("update %s error\n", bak_name.c_str());
        } else {
            // Without rotation the line that passes the limit is the last one: the record stays
            // silent until its write bit is set again, and then starts over from the beginning of
            // the file.
            a->enable &= ~(uint32_t)UTIL_DBGLOG_WRITE;
        }
    }
    return 0;
}

static int32_t Func_dbgout_syslog(const util_syslog_attr_t *s, const char *text, const util_time_attr_t *t)
{
    if (s->tEnable == 0) {
        krv_syslog(s->level, "%s", text);
        return 0;
    }
    struct timeval tv;
    g_clock(&tv);
    // Only the second within the day is needed here. With epoch 0 and tZone 3600 the remainder is
    // -3600, and adding a day gives 82800, which is 23:00.
    int64_t day = ((int64_t)tv.tv_sec + (int64_t)t->tDaylight * 3600 - t->tZone) % 86400;
    if (day < 0)
        day += 86400;
    int ms = (int)(tv.tv_usec / 1000), us = (int)(tv.tv_usec % 1000);
    // These stamp codes are separate from those of the file writer, so a record that feeds both
    // targets uses one code with two meanings.
    switch (t->tStamp) {
    case 31:
        krv_syslog(s->level, "%02d:%02d:%02d.%03d.%03d %s", (int)(day / 3600), (int)(day % 3600 / 60), (int)(day % 60),
                   ms, us, text);
        break;
    case 3:
        krv_syslog(s->level, "%03d.%03d %s", ms, us, text);
        break;
    default:
        krv_syslog(s->level, "%03d %s", ms, text);
        break;
    }
    return 0;
}

// The only failure result is -1 for a null record. Mode 0 returns before any formatting is done.
int32_t Func_dbgout_vprintf(util_dbgout_t *rec, const char *fmt, va_list ap)
{
    if (!rec)
        return -1;
    if (rec->mode == 0)
        return 0;
    // A line holds at most 223 characters; longer text is cut at the end, and its line feed goes
    // with it.
    char text[224];
    vsnprintf(text, sizeof text, fmt, ap);
    int32_t ret = 0;
    if (rec->mode & UTIL_DBGOUT_MODE_FILE)
        ret = Func_dbgout_dbglog(&rec->dbglog, text, &rec->time);
    if (rec->mode & UTIL_DBGOUT_MODE_SYSLOG)
        ret = Func_dbgout_syslog(&rec->syslog, text, &rec->time);
    return ret;
}

static int32_t Func_dbgout_printf(util_dbgout_t *rec, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int32_t r = Func_dbgout_vprintf(rec, fmt, ap);
    va_end(ap);
    return r;
}

// `buf` must hold 6 * len + 1 bytes: three bytes 1, 2, 3 give {0x01, 0x02, 0x03}, which is 18
// characters and the terminator.
static int32_t Func_dbgout_cmdToStr(const uint8_t *cmd, uint8_t len, char *buf)
{
    if (len < 3) {
        perror("the cmd length is less than 3");
        UTIL_LOG("error: the cmd length:%d is less than 3\n", len);
        return -1;
    }
    if (!cmd || !buf)
        return -1;
    char *p = buf;
    p += sprintf(p, "{0x%02X", cmd[0]);
    for (int i = 1; i < len; ++i)
        p += sprintf(p, ", 0x%02X", cmd[i]);
    strcpy(p, "}");
    return 0;
}

static int32_t Func_dbgout_cmdPrint(const uint8_t *cmd, uint8_t len)
{
    // Sized for the text of Func_dbgout_cmdToStr: 4 characters for each byte, a comma and blank
    // between bytes, two braces and the terminator.
    char *buf = (char *)calloc(6 * (size_t)len + 1, 1);
    if (!buf)
        return 0;
    if (Func_dbgout_cmdToStr(cmd, len, buf) == 0)
        UTIL_LOG("cmd[%d]:%s\n\n", len, buf);
    free(buf);
    return 0;
}

// Configuration operations: all act on the library's own record.
static void Func_dbgout_set_attr(const util_dbgout_t *attr)
{
    if (!attr)
        return;
    // Only path, size and enable are taken over; mode, syslog, time and the open stream of the
    // library's record stay as they are.
    memcpy(util_dbgout_default.dbglog.path, attr->dbglog.path, sizeof util_dbgout_default.dbglog.path);
    util_dbgout_default.dbglog.size = attr->dbglog.size;
    util_dbgout_default.dbglog.enable = attr->dbglog.enable;
}
// Hands out the live record, not a copy, so writing through the pointer changes the library's
// target directly.
static util_dbgout_t *Func_dbgout_get_attr(void) { return &util_dbgout_default; }
// Replaces the whole bit mask: 5 means write with a stamp and switches rotation off.
static void Func_dbgout_set_enable(uint32_t enable) { util_dbgout_default.dbglog.enable = enable; }
static uint32_t Func_dbgout_get_enable(void) { return util_dbgout_default.dbglog.enable; }
static void Func_dbgout_set_log_max_size(uint64_t size) { util_dbgout_default.dbglog.size = size; }
static uint64_t Func_dbgout_get_log_max_size(void) { return util_dbgout_default.dbglog.size; }

static void Func_dbgout_set_log_path(const char *path)
{
    // The field holds 63 characters and a terminator. A null or longer path is ignored without a
    // message and the old one stays.
    if (!path || strlen(path) > sizeof util_dbgout_default.dbglog.path - 1)
        return;
    memset(util_dbgout_default.dbglog.path, 0, sizeof util_dbgout_default.dbglog.path);
    // An open stream is not moved by this; after Func_dbgout_fclose_dbglog_fp the next line opens
    // the new path.
    strcpy(util_dbgout_default.dbglog.path, path);
}
static char *Func_dbgout_get_log_path(void) { return util_dbgout_default.dbglog.path; }

// Takes the writer's lock, so the stream is never closed in the middle of a line. The enable bits
// stay, and the next line reopens the file.
static void Func_dbgout_fclose_dbglog_fp(void)
{
    std::lock_guard<std::mutex> lk(g_dbglog_mutex);
    if (util_dbgout_default.dbglog.fp) {
        fclose(util_dbgout_default.dbglog.fp);
        util_dbgout_default.dbglog.fp = nullptr;
    }
}

static void Func_dbgout_set_dbglog_attr(uint32_t enable, const char *path, uint64_t size)
{
    // A path refused here does not stop the other two settings from being applied.
    Func_dbgout_set_log_path(path);
    Func_dbgout_set_log_max_size(size);
    Func_dbgout_set_enable(enable);
}

static void Func_dbgout_set_syslog_attr(int32_t level, int32_t tEnable)
{
    util_dbgout_default.syslog.level = level;
    util_dbgout_default.syslog.tEnable = tEnable;
}

static void Func_dbgout_set_time_attr(int64_t tZone, int32_t tDaylight, int32_t tStamp)
{
    util_dbgout_default.time.tZone = tZone;
    util_dbgout_default.time.tDaylight = tDaylight;
    util_dbgout_default.time.tStamp = tStamp;
}

// A null pointer skips that value, so a caller can ask for just one of them.
static void Func_dbgout_get_time_attr(int64_t *tZone, int32_t *tDaylight, int32_t *tStamp)
{
    if (tZone)
        *tZone = util_dbgout_default.time.tZone;
    if (tDaylight)
        *tDaylight = util_dbgout_default.time.tDaylight;
    if (tStamp)
        *tStamp = util_dbgout_default.time.tStamp;
}

// Filled by position: keep the order of util_dbgout_cfg_ops_t.
const util_dbgout_cfg_ops_t util_dbgout_cfg_ops = {
    Func_dbgout_set_attr,         Func_dbgout_get_attr,        Func_dbgout_set_enable,
    Func_dbgout_get_enable,       Func_dbgout_set_log_max_size, Func_dbgout_get_log_max_size,
    Func_dbgout_set_log_path,     Func_dbgout_get_log_path,    Func_dbgout_fclose_dbglog_fp,
    Func_dbgout_set_dbglog_attr,  Func_dbgout_set_syslog_attr, Func_dbgout_set_time_attr,
    Func_dbgout_get_time_attr,
};

const util_dbgout_ops_t util_dbgout_ops = {
    &util_dbgout_cfg_ops,
    Func_dbgout_printf,
    Func_dbgout_cmdToStr,
    Func_dbgout_cmdPrint,
};
