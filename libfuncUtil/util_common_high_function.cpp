#include "util_common_high_function.h"

#include "util_function.h"

#include "krv_log.h"

#include <sys/time.h>

#define UTIL_MODULE "util_common_high_function"

// Slots of this module that are not built yet log their call and fail.
#define UNBUILT(slot) util_unbuilt_slot(UTIL_MODULE, slot)
static int32_t Func_pox_system(const char *) { return UNBUILT(0); }
static int32_t Func_readFileShellCmds_malloc(const char *, util_strList_t *, int32_t) { return UNBUILT(1); }
static int64_t Func_file_statSize(const char *) { return UNBUILT(2); }
static int64_t Func_file_size(const char *) { return UNBUILT(3); }
static int32_t Func_dir_isEmpty(const char *) { return UNBUILT(4); }
static int32_t Func_isTextExistStr(FILE *, const char *, int32_t, int32_t) { return UNBUILT(5); }
static int32_t Func_isTextExistStr_file(const char *, const char *, int32_t) { return UNBUILT(6); }
static int32_t Func_readFileInt(const char *, int32_t *) { return UNBUILT(7); }
static int32_t Func_readFileLine(const char *, char *, uint32_t) { return UNBUILT(8); }
static int32_t Func_deleteFileList(char[][256], int32_t) { return UNBUILT(9); }
static int32_t Func_update_line_conf_str(const char *, const char *, const char *, const char *) { return UNBUILT(10); }
static int32_t Func_update_line_conf_int(const char *, const char *, int32_t, const char *) { return UNBUILT(11); }
static int32_t Func_update_line_conf(const char *, const char *, const char *) { return UNBUILT(12); }
static int32_t Func_find_pid(const char *) { return UNBUILT(13); }
static void Func_kill_pid(const char *, const char *) { UNBUILT(14); }
static int32_t Func_popen_cmd(const char *) { return UNBUILT(15); }
static int32_t Func_popen_cmd_result(const char *, char *, uint32_t) { return UNBUILT(16); }
static int32_t Func_setThreadCPU(pthread_t, int32_t) { return UNBUILT(17); }

static int32_t Func_get_local_time(struct tm *ptm, int32_t *usec)
{
    if (!ptm || !usec) {
        DBG_ERR("error; ptm or ptvUsec is NULL!!!\n");
        return -1;
    }
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        DBG_ERR("error; gettimeofday failed\n");
        return -1;
    }
    tzset();
    time_t sec = tv.tv_sec;
    if (!localtime_r(&sec, ptm)) {
        DBG_ERR("error; localtime failed\n");
        return -1;
    }
    *usec = (int32_t)tv.tv_usec;
    return 0;
}

static int32_t Func_get_local_time_r(struct tm *ptm)
{
    if (!ptm) {
        DBG_ERR("error; ptm or ptvUsec is NULL!!!\n");
        return -1;
    }
    time_t now = time(nullptr);
    localtime_r(&now, ptm);
    return 0;
}

const util_common_high_ops_t util_common_high_ops = {
    Func_pox_system,           Func_readFileShellCmds_malloc, Func_file_statSize,       Func_file_size,
    Func_dir_isEmpty,          Func_isTextExistStr,           Func_isTextExistStr_file, Func_readFileInt,
    Func_readFileLine,         Func_deleteFileList,           Func_update_line_conf_str, Func_update_line_conf_int,
    Func_update_line_conf,     Func_find_pid,                 Func_kill_pid,            Func_popen_cmd,
    Func_popen_cmd_result,     Func_setThreadCPU,             Func_get_local_time,      Func_get_local_time_r,
};
