/*
 * Puts a thin layer over the pUtilFunc table: calls go on to its dbgout, common_base and
 * common_high operations, in places with an argument check, a fixed format or a log line added. A
 * caller starts with one of the three init functions, which set up the library's log target before
 * calling init(), and ends with sample_util_function_exit. The log wrappers used in between change
 * settings of that same shared target. The tftp functions take another way and run an external
 * client through krv_cmd_run.
 */
#include "extern_libfuncUtil_interface.h"

#include "util_function.h"

#include "krv_cmd.h"
#include "krv_log.h"
#include "krv_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#define UTIL_MODULE "extern_libfuncUtil_interface"

int32_t sample_util_function_syslog_init(int32_t level, int32_t tEnable, int64_t tZone, int32_t tStamp)
{
    const util_dbgout_cfg_ops_t *cfg = pUtilFunc->dbgout->cfg;
    // Mode is written straight through the pointer to the target. It and the syslog and time
    // settings are in place before init(), so whatever is logged from there on already uses them.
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
    // A null path is replaced for this line only, because %s must not be given a null pointer.
    UTIL_SAMPLE_LOG("path:%s, size:%d, enable:%d\n", path ? path : "(null)", size, enable);
    return 0;
}

int32_t sample_util_function_nolog_init(void)
{
    // Only mode changes here; the file, syslog and time settings keep their values for a later
    // switch back.
    pUtilFunc->dbgout->cfg->Func_dbgout_get_attr()->mode = 0;
    pUtilFunc->init();
    UTIL_SAMPLE_LOG("no log\n");
    return 0;
}

int32_t sample_util_function_exit(void)
{
    UTIL_SAMPLE_LOG("util exit\n");
    pUtilFunc->exit();
    // Closing comes last, because the steps before it may still write to the log; the wrapper
    // itself also logs a line before it closes the stream.
    sample_dbgout_dbglogAttr_fclose_dbglog_fp();
    return 0;
}

int32_t sample_dbgout_dbglogAttr_set_enble(uint32_t enable)
{
    pUtilFunc->dbgout->cfg->Func_dbgout_set_enable(enable);
    UTIL_SAMPLE_LOG("enable:%d\n", (int)enable);
    return 0;
}

int32_t sample_dbgout_dbglogAttr_set_log_max_size(int32_t size)
{
    pUtilFunc->dbgout->cfg->Func_dbgout_set_log_max_size((uint64_t)size);
    UTIL_SAMPLE_LOG("size:%d\n", size);
    return 0;
}

int32_t sample_dbgout_dbglogAttr_set_log_path(const char *path)
{
    // A null path is refused and the target keeps its current one. Any other path is left to the
    // target's setter, which returns nothing, so 0 means only that the path was passed on.
    if (!path) {
        DBG_ERR("error: logPath is NULL!");
        return -1;
    }
    pUtilFunc->dbgout->cfg->Func_dbgout_set_log_path(path);
    UTIL_SAMPLE_LOG("path:%s\n", path);
    return 0;
}

int32_t sample_dbgout_dbglogAttr_fclose_dbglog_fp(void)
{
    UTIL_SAMPLE_LOG("fclose dbglog fp\n");
    pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp();
    return 0;
}

int32_t sample_dbgout_cmdPrint(const uint8_t *cmd, uint8_t len)
{
    return pUtilFunc->dbgout->Func_dbgout_cmdPrint(cmd, len);
}

int32_t sample_cmd_dbgout_info_print(const char *tag, const uint8_t *cmd, uint8_t len)
{
    if (!tag)
        tag = "";
    if (!cmd || len < 3 || len > 128) {
        DBG_ERR("%s###size:%d is too short or too long!!!", tag, (int)len);
        return -1;
    }
    // Sets aside six characters for each byte at the upper length limit, plus the NUL: 6 * 128 + 1
    // = 769. Raising the limit of 128 above means enlarging this array too.
    char text[6 * 128 + 1] = {0};
    pUtilFunc->dbgout->Func_dbgout_cmdToStr(cmd, len, text);
    // The dump has a target of its own, sample_info_cmd_dbgout, so the enable, size and path
    // wrappers above do not act on it.
    pUtilFunc->dbgout->Func_dbgout_printf(&sample_info_cmd_dbgout, "[%s] %s###%s\n", "sample_cmd_dbgout_info_print",
                                          tag, text);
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
    // struct tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 2 print as
    // 2024-03.
    snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    // buf must really hold 32 bytes, as all of them are cleared before at most 31 characters and
    // the NUL are written. When the time lookup fails, this point is not reached and buf keeps its
    // old content.
    memset(buf, 0, 32);
    snprintf(buf, 32, "%.31s", text);
    return 0;
}

// Like the other plain pass-throughs below, this adds no check and no log line: arguments go on as
// given, and the library operation decides the result for bad input.
int32_t sample_gcd(int32_t a, int32_t b)
{
    return pUtilFunc->common_base->Func_gcd(a, b);
}

int32_t sample_hexStrToInt(const char *text, int32_t *value, int32_t len)
{
    return pUtilFunc->common_base->Func_hexStrToInt(text, value, len);
}

int32_t sample_intToHexStr(int32_t v, char *buf)
{
    return pUtilFunc->common_base->Func_intToHexStr(v, buf);
}

int32_t sample_intToDecStr(int32_t v, char *buf)
{
    return pUtilFunc->common_base->Func_intToDecStr(v, buf);
}

int32_t sample_utf8_count(const char *text, util_utf8_count_t *out)
{
    return pUtilFunc->common_base->Func_utf8_count(text, out);
}

int32_t sample_pox_system(const char *cmd)
{
    return pUtilFunc->common_high->Func_pox_system(cmd);
}

int64_t sample_file_statSize(const char *path)
{
    return pUtilFunc->common_high->Func_file_statSize(path);
}

int32_t sample_deleteFileList(char entries[][256], int32_t count)
{
    return pUtilFunc->common_high->Func_deleteFileList(entries, count);
}

int32_t sample_find_pid(const char *name)
{
    return pUtilFunc->common_high->Func_find_pid(name);
}

void sample_kill_pid(const char *name, const char *signal)
{
    pUtilFunc->common_high->Func_kill_pid(name, signal);
}

// The stream is handed over at its present position. A caller that runs several searches on one
// stream has to rewind it in between, as sample_checkTextExistStrArr does.
int32_t sample_isTextExistStr(FILE *fp, const char *str, int32_t size, int32_t max_num)
{
    return pUtilFunc->common_high->Func_isTextExistStr(fp, str, size, max_num);
}

int32_t sample_update_line_conf(const char *path, const char *pattern, const char *line)
{
    return pUtilFunc->common_high->Func_update_line_conf(path, pattern, line);
}

int32_t sample_update_line_conf_str(const char *path, const char *key, const char *value)
{
    return pUtilFunc->common_high->Func_update_line_conf_str(path, key, value, "%s = \"%s\"");
}

int32_t sample_update_line_conf_int(const char *path, const char *key, int32_t value)
{
    return pUtilFunc->common_high->Func_update_line_conf_int(path, key, value, "%s = \"%d\"");
}

int32_t sample_update_line_conf_int_nospace(const char *path, const char *key, int32_t value)
{
    return pUtilFunc->common_high->Func_update_line_conf_int(path, key, value, "%s=%d");
}

int32_t sample_checkTextExistStrArr(const char *path, const char **texts, int32_t count)
{
    // A null texts is accepted only when count is 0 or less, since the loop then never reads it.
    // The file must open even so: with no texts, a missing file still gives -1, not 0.
    FILE *fp = (path && (texts || count <= 0)) ? fopen(krv_cpath(path), "r") : nullptr;
    if (!fp) {
        DBG_ERR("fopen failed");
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        // A null entry is searched for as an empty string, so strlen never receives a null
        // pointer.
        const char *str = texts[i] ? texts[i] : "";
        int32_t size = (int32_t)strlen(str);
        int32_t ret = pUtilFunc->common_high->Func_isTextExistStr(fp, str, size, 1);
        // The first text without a match ends the check, and the stream is closed on this path
        // too.
        if (ret != 1) {
            UTIL_SAMPLE_LOG("error: path=%s, str=%s, str_size=%d, ret=%d\n\n", path, str, size, ret);
            fclose(fp);
            return -1;
        }
        // Each search has to start at the top of the file; without this, a text standing above the
        // previous match could be missed, and the result would depend on the order of texts.
        rewind(fp);
    }
    fclose(fp);
    return count > 0 ? 1 : 0;
}

// The tftp client runs from an argument vector: names and addresses are never read by a
// shell. Sending is "-p -l LOCAL -r REMOTE SERVER", fetching "-g -r REMOTE -l LOCAL SERVER".
static int32_t run_tftp(bool put, const char *local, const char *remote, const char *server)
{
    // Checked once here for both directions, before the pointers enter the argument vector.
    if (!local || !remote || !server) {
        UTIL_SAMPLE_LOG("error: tftp local, remote or server is NULL!\n");
        return -1;
    }
    if (put)
        return krv_cmd_run({"tftp", "-p", "-l", local, "-r", remote, server});
    return krv_cmd_run({"tftp", "-g", "-r", remote, "-l", local, server});
}

int32_t sample_tftp_put(const char *local, const char *remote, const char *server)
{
    return run_tftp(true, local, remote, server);
}

int32_t sample_tftp_get(const char *local, const char *remote, const char *server)
{
    return run_tftp(false, local, remote, server);
}

int32_t sample_tftp_get_chmod(const char *local, const char *remote, const char *server)
{
    int32_t status = sample_tftp_get(local, remote, server);
    // Covers the client's own non-zero exit status as well as -1, and passes either on unchanged.
    // It also ensures that local is not null below, because run_tftp refuses a null name.
    if (status != 0)
        return status;
    if (chmod(krv_cpath(local), 0777) != 0) {
        UTIL_SAMPLE_LOG("error: chmod 777 %s failed\n", local);
        return -1;
    }
    // Comes after chmod, so that the new mode is written out to storage together with the fetched
    // data.
    sync();
    return 0;
}
