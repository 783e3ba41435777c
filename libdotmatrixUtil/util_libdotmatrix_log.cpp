// The renderer's log target and the 13 configuration operations that act on it; lines are
// written by the utility library's formatter.
#include "util_libdotmatrix_internal.h"

#include "krv_path.h"

#include <unistd.h>

#include <cstring>

// Starts in file mode with writing enabled, no stream open and a size limit of 1048576 (1024 *
// 1024). The initialisers are positional, so a change to these nested structs must be matched
// here.
util_dbgout_t util_dbgout_dotmatrix = {
    UTIL_DBGOUT_MODE_FILE, {UTIL_DBGLOG_WRITE, nullptr, "/dev/util_dotmatrix.log", 1048576}, {0, 0}, {0, 0, 0}};

bool dotmatrix_log_flag(void)
{
    // The marker file is looked up on each call, so creating or deleting it switches the
    // DM_FLAG_LOG lines while the program runs, at the cost of one access() for each.
    return access(krv_cpath("/dev/util_dotmatrix_log"), F_OK) == 0;
}

static util_dbglog_attr_t &dbglog() { return util_dbgout_dotmatrix.dbglog; }

// Takes over only path, size and enable; attr's mode, stream, syslog and time settings are
// ignored.
static void Func_dbgout_set_attr(const util_dbgout_t *attr)
{
    if (!attr)
        return;
    memcpy(dbglog().path, attr->dbglog.path, sizeof dbglog().path);
    dbglog().size = attr->dbglog.size;
    dbglog().enable = attr->dbglog.enable;
}
// Returns the live target, not a copy. Writing through this pointer is how mode is changed, as no
// setter here touches it.
static util_dbgout_t *Func_dbgout_get_attr(void) { return &util_dbgout_dotmatrix; }
static void Func_dbgout_set_enable(uint32_t enable) { dbglog().enable = enable; }
static uint32_t Func_dbgout_get_enable(void) { return dbglog().enable; }
static void Func_dbgout_set_log_max_size(uint64_t size) { dbglog().size = size; }
static uint64_t Func_dbgout_get_log_max_size(void) { return dbglog().size; }

static void Func_dbgout_set_log_path(const char *path)
{
    // The path must fit with its NUL. A null or longer one leaves the old path in place, and the
    // caller is not told.
    if (!path || strlen(path) > sizeof dbglog().path - 1)
        return;
    memset(dbglog().path, 0, sizeof dbglog().path);
    strcpy(dbglog().path, path);
}
static char *Func_dbgout_get_log_path(void) { return dbglog().path; }

static void Func_dbgout_fclose_dbglog_fp(void)
{
    if (dbglog().fp) {
        fclose(dbglog().fp);
        // Clearing the pointer keeps a second call from closing the same stream twice.
        dbglog().fp = nullptr;
    }
}

static void Func_dbgout_set_dbglog_attr(uint32_t enable, const char *path, uint64_t size)
{
    // If the path is refused, size and enable are still applied, to the old path.
    Func_dbgout_set_log_path(path);
    Func_dbgout_set_log_max_size(size);
    Func_dbgout_set_enable(enable);
}

static void Func_dbgout_set_syslog_attr(int32_t level, int32_t tEnable)
{
    util_dbgout_dotmatrix.syslog.level = level;
    util_dbgout_dotmatrix.syslog.tEnable = tEnable;
}

static void Func_dbgout_set_time_attr(int64_t tZone, int32_t tDaylight, int32_t tStamp)
{
    util_dbgout_dotmatrix.time = {tZone, tDaylight, tStamp};
}

static void Func_dbgout_get_time_attr(int64_t *tZone, int32_t *tDaylight, int32_t *tStamp)
{
    if (tZone)
        *tZone = util_dbgout_dotmatrix.time.tZone;
    if (tDaylight)
        *tDaylight = util_dbgout_dotmatrix.time.tDaylight;
    if (tStamp)
        *tStamp = util_dbgout_dotmatrix.time.tStamp;
}

const util_dbgout_cfg_ops_t util_dotmatrix_dbgout_cfg_ops = {
    Func_dbgout_set_attr,         Func_dbgout_get_attr,        Func_dbgout_set_enable,
    Func_dbgout_get_enable,       Func_dbgout_set_log_max_size, Func_dbgout_get_log_max_size,
    Func_dbgout_set_log_path,     Func_dbgout_get_log_path,    Func_dbgout_fclose_dbglog_fp,
    Func_dbgout_set_dbglog_attr,  Func_dbgout_set_syslog_attr, Func_dbgout_set_time_attr,
    Func_dbgout_get_time_attr,
};
