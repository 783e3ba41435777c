#include "extern_libfuncUtil_interface.h"

#include "util_function.h"

#include <cstdio>
#include <cstring>

#define UTIL_MODULE "extern_libfuncUtil_interface"

int32_t sample_util_function_syslog_init(int32_t level, int32_t tEnable, int64_t tZone, int32_t tStamp)
{
    const util_dbgout_cfg_ops_t *cfg = pUtilFunc->dbgout->cfg;
    cfg->Func_dbgout_get_attr()->mode = UTIL_DBGOUT_MODE_SYSLOG;
    cfg->Func_dbgout_set_syslog_attr(level, tEnable);
    cfg->Func_dbgout_set_time_attr(tZone, 0, tStamp);
    pUtilFunc->init();
    UTIL_SAMPLE_LOG("level:%d, tEnable:%d, tZone:%d, tStamp\n", level, tEnable, (int)tZone);
    return 0;
}

int32_t sample_util_function_dbglog_init(int32_t enable, const char *path, int32_t size, int64_t tZone, int32_t tStamp)
{
    const util_dbgout_cfg_ops_t *cfg = pUtilFunc->dbgout->cfg;
    cfg->Func_dbgout_get_attr()->mode = UTIL_DBGOUT_MODE_FILE;
    cfg->Func_dbgout_set_dbglog_attr((uint32_t)enable, path, (uint64_t)size);
    cfg->Func_dbgout_set_time_attr(tZone, 0, tStamp);
    pUtilFunc->init();
    UTIL_SAMPLE_LOG("path:%s, size:%d, enable:%d\n", path ? path : "(null)", size, enable);
    return 0;
}

int32_t sample_util_function_nolog_init(void)
{
    pUtilFunc->dbgout->cfg->Func_dbgout_get_attr()->mode = 0;
    pUtilFunc->init();
    UTIL_SAMPLE_LOG("no log\n");
    return 0;
}

int32_t sample_util_function_exit(void)
{
    UTIL_SAMPLE_LOG("util exit\n");
    pUtilFunc->exit();
    sample_dbgout_dbglogAttr_fclose_dbglog_fp();
    return 0;
}

int32_t sample_dbgout_dbglogAttr_fclose_dbglog_fp(void)
{
    UTIL_SAMPLE_LOG("fclose dbglog fp\n");
    pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp();
    return 0;
}

int32_t sample_get_local_time(struct tm *ptm, int32_t *usec)
{
    if (!ptm || !usec) {
        UTIL_SAMPLE_LOG("error: ptm or ptvUsec is NULL!\n");
        return -1;
    }
    return pUtilFunc->common_high->Func_get_local_time(ptm, usec);
}

int32_t sample_get_local_time_r(struct tm *ptm)
{
    if (!ptm) {
        UTIL_SAMPLE_LOG("error: ptm or ptvUsec is NULL!\n");
        return -1;
    }
    return pUtilFunc->common_high->Func_get_local_time_r(ptm);
}

int32_t sample_get_time_buf_format_ymd_hms(char *buf)
{
    struct tm tm{};
    if (!buf || sample_get_local_time_r(&tm) != 0) {
        UTIL_SAMPLE_LOG("error: sample get local time failed!\n");
        return -1;
    }
    char text[64];
    snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    memset(buf, 0, 32);
    snprintf(buf, 32, "%.31s", text);
    return 0;
}
