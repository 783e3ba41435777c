// Interface layer of the utility library: how camcored sets up the library's log target,
// starts and stops the library and formats date texts through it.
#pragma once
#include <cstdint>
#include <ctime>

int32_t sample_util_function_syslog_init(int32_t level, int32_t tEnable, int64_t tZone, int32_t tStamp);
int32_t sample_util_function_dbglog_init(int32_t enable, const char *path, int32_t size, int64_t tZone,
                                         int32_t tStamp);
int32_t sample_util_function_nolog_init(void);
int32_t sample_util_function_exit(void);

int32_t sample_dbgout_dbglogAttr_fclose_dbglog_fp(void);

int32_t sample_get_local_time(struct tm *ptm, int32_t *usec);
int32_t sample_get_local_time_r(struct tm *ptm);
// "%d-%02d-%02d %02d:%02d:%02d" of the local time into a 32-byte buffer.
int32_t sample_get_time_buf_format_ymd_hms(char *buf);
