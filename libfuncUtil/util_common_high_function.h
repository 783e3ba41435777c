// Module util_common_high_function: helpers around the operating system (commands, file
// sizes and small reads, line searches, configuration-line rewrites under flock, command
// files, file-list removal, processes by name, thread affinity, local time).
#pragma once
#include "util_common_base_function.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

// Table of function pointers, filled by position in util_common_high_function.cpp. Insert or move
// a field only together with its entry there, since two neighbours of the same signature could be
// swapped without a compile error.
struct util_common_high_ops_t {
    int32_t (*Func_pox_system)(const char *cmd);
    // The caller frees each non-null string and then strList.
    int32_t (*Func_readFileShellCmds_malloc)(const char *path, util_strList_t *list, int32_t count);
    int64_t (*Func_file_statSize)(const char *path);
    int64_t (*Func_file_size)(const char *path);
    int32_t (*Func_dir_isEmpty)(const char *path);
    // Scans from the stream's current position and neither rewinds nor closes it; max_num -1
    // counts to the end.
    int32_t (*Func_isTextExistStr)(FILE *fp, const char *str, int32_t size, int32_t max_num);
    int32_t (*Func_isTextExistStr_file)(const char *path, const char *str, int32_t size);
    int32_t (*Func_readFileInt)(const char *path, int32_t *value);
    // `len` includes the terminator, so at most len - 1 characters are returned.
    int32_t (*Func_readFileLine)(const char *path, char *buf, uint32_t len);
    int32_t (*Func_deleteFileList)(char entries[][256], int32_t count);
    int32_t (*Func_update_line_conf_str)(const char *path, const char *key, const char *value, const char *form);
    int32_t (*Func_update_line_conf_int)(const char *path, const char *key, int32_t value, const char *form);
    int32_t (*Func_update_line_conf)(const char *path, const char *pattern, const char *line);
    int32_t (*Func_find_pid)(const char *name);
    void (*Func_kill_pid)(const char *name, const char *signal);
    int32_t (*Func_popen_cmd)(const char *cmd);
    // `len` is all data: allow one byte more in the buffer when text is expected.
    int32_t (*Func_popen_cmd_result)(const char *cmd, char *buf, uint32_t len);
    int32_t (*Func_setThreadCPU)(pthread_t thread, int32_t cpu);
    int32_t (*Func_get_local_time)(struct tm *tm, int32_t *usec);
    int32_t (*Func_get_local_time_r)(struct tm *tm);
};

extern const util_common_high_ops_t util_common_high_ops;
