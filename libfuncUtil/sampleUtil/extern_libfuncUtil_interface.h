// Interface layer of the utility library: how camcored and other users set up the
// library's log target, start and stop the library, and reach its operations with argument
// checks and log lines.
#pragma once
#include "util_function.h"

#include <cstdint>
#include <ctime>

// Set-up and shutdown.
int32_t sample_util_function_syslog_init(int32_t level, int32_t tEnable, int64_t tZone, int32_t tStamp);
int32_t sample_util_function_dbglog_init(int32_t enable, const char *path, int32_t size, int64_t tZone,
                                         int32_t tStamp);
int32_t sample_util_function_nolog_init(void);
int32_t sample_util_function_exit(void);

// Log-target wrappers (on the library's own target).
int32_t sample_dbgout_dbglogAttr_set_enble(uint32_t enable);
int32_t sample_dbgout_dbglogAttr_set_log_max_size(int32_t size);
int32_t sample_dbgout_dbglogAttr_set_log_path(const char *path);
int32_t sample_dbgout_dbglogAttr_fclose_dbglog_fp(void);
int32_t sample_dbgout_cmdPrint(const uint8_t *cmd, uint8_t len);
// Dumps 3 to 128 command bytes, tagged, to "/dev/sample_info_cmd.log".
int32_t sample_cmd_dbgout_info_print(const char *tag, const uint8_t *cmd, uint8_t len);

// Time.
int32_t sample_get_local_time(struct tm *ptm, int32_t *usec);
int32_t sample_get_local_time_r(struct tm *ptm);
// "%d-%02d-%02d %02d:%02d:%02d" of the local time into a 32-byte buffer.
int32_t sample_get_time_buf_format_ymd_hms(char *buf);

// Pass-throughs to one library operation each.
int32_t sample_gcd(int32_t a, int32_t b);
int32_t sample_hexStrToInt(const char *text, int32_t *value, int32_t len);
int32_t sample_intToHexStr(int32_t v, char *buf);
int32_t sample_intToDecStr(int32_t v, char *buf);
int32_t sample_utf8_count(const char *text, util_utf8_count_t *out);
int32_t sample_pox_system(const char *cmd);
int64_t sample_file_statSize(const char *path);
int32_t sample_deleteFileList(char entries[][256], int32_t count);
int32_t sample_find_pid(const char *name);
void sample_kill_pid(const char *name, const char *signal);
int32_t sample_isTextExistStr(FILE *fp, const char *str, int32_t size, int32_t max_num);
int32_t sample_update_line_conf(const char *path, const char *pattern, const char *line);
// The same rewrite with the line forms key = "value", key = "123" and key=123.
int32_t sample_update_line_conf_str(const char *path, const char *key, const char *value);
int32_t sample_update_line_conf_int(const char *path, const char *key, int32_t value);
int32_t sample_update_line_conf_int_nospace(const char *path, const char *key, int32_t value);

// 1 when the file holds, for every text, a line that begins with it; 0 for no texts;
// -1 when a text is missing or the file cannot be read.
int32_t sample_checkTextExistStrArr(const char *path, const char **texts, int32_t count);

// Tftp transfers through the system's tftp client; the client's exit status, -1 when it
// cannot be run.
int32_t sample_tftp_put(const char *local, const char *remote, const char *server);
int32_t sample_tftp_get(const char *local, const char *remote, const char *server);
// Fetch, then make the file executable by all and sync; stops at the first failure.
int32_t sample_tftp_get_chmod(const char *local, const char *remote, const char *server);

// Container pass-throughs: one per operation up to getNodeData of each container table.
queue_high_linkedList_t *sample_queue_high_linkedList_create(const queue_high_linkedList_t *tmpl);
bool sample_queue_high_linkedList_isEmpty(queue_high_linkedList_t *q);
int32_t sample_queue_high_linkedList_insert(queue_high_linkedList_t *q, void *data);
int32_t sample_queue_high_linkedList_remove(queue_high_linkedList_t *q);
int32_t sample_queue_high_linkedList_search(queue_high_linkedList_t *q, void *key);
int32_t sample_queue_high_linkedList_modify(queue_high_linkedList_t *q, int32_t position, void *data);
int32_t sample_queue_high_linkedList_clear(queue_high_linkedList_t *q);
int32_t sample_queue_high_linkedList_display(queue_high_linkedList_t *q);
int32_t sample_queue_high_linkedList_destroy(queue_high_linkedList_t **pq);
int32_t sample_queue_high_linkedList_getSize(queue_high_linkedList_t *q);
int32_t sample_queue_high_linkedList_getCount(queue_high_linkedList_t *q);
void *sample_queue_high_linkedList_getNodeData(queue_high_linkedList_t *q, int32_t position);

queue_high_arrayList_t *sample_queue_high_arrayList_create(const queue_high_arrayList_t *tmpl);
bool sample_queue_high_arrayList_isEmpty(queue_high_arrayList_t *q);
bool sample_queue_high_arrayList_isFull(queue_high_arrayList_t *q);
int32_t sample_queue_high_arrayList_insert(queue_high_arrayList_t *q, void *data);
int32_t sample_queue_high_arrayList_remove(queue_high_arrayList_t *q);
int32_t sample_queue_high_arrayList_search(queue_high_arrayList_t *q, void *key);
int32_t sample_queue_high_arrayList_modify(queue_high_arrayList_t *q, int32_t slot, void *data);
int32_t sample_queue_high_arrayList_clear(queue_high_arrayList_t *q);
int32_t sample_queue_high_arrayList_display(queue_high_arrayList_t *q);
int32_t sample_queue_high_arrayList_destroy(queue_high_arrayList_t **pq);
int32_t sample_queue_high_arrayList_getSize(queue_high_arrayList_t *q);
int32_t sample_queue_high_arrayList_getCount(queue_high_arrayList_t *q);
void *sample_queue_high_arrayList_getNodeData(queue_high_arrayList_t *q, int32_t slot);

stack_high_linkedList_t *sample_stack_high_linkedList_create(const stack_high_linkedList_t *tmpl);
bool sample_stack_high_linkedList_isEmpty(stack_high_linkedList_t *s);
int32_t sample_stack_high_linkedList_insert(stack_high_linkedList_t *s, void *data);
int32_t sample_stack_high_linkedList_remove(stack_high_linkedList_t *s);
int32_t sample_stack_high_linkedList_search(stack_high_linkedList_t *s, void *key);
int32_t sample_stack_high_linkedList_modify(stack_high_linkedList_t *s, int32_t position, void *data);
int32_t sample_stack_high_linkedList_clear(stack_high_linkedList_t *s);
int32_t sample_stack_high_linkedList_display(stack_high_linkedList_t *s);
int32_t sample_stack_high_linkedList_destroy(stack_high_linkedList_t **ps);
int32_t sample_stack_high_linkedList_getSize(stack_high_linkedList_t *s);
int32_t sample_stack_high_linkedList_getCount(stack_high_linkedList_t *s);
void *sample_stack_high_linkedList_getNodeData(stack_high_linkedList_t *s, int32_t position);

stack_high_arrayList_t *sample_stack_high_arrayList_create(const stack_high_arrayList_t *tmpl);
bool sample_stack_high_arrayList_isEmpty(stack_high_arrayList_t *s);
bool sample_stack_high_arrayList_isFull(stack_high_arrayList_t *s);
int32_t sample_stack_high_arrayList_insert(stack_high_arrayList_t *s, void *data);
int32_t sample_stack_high_arrayList_remove(stack_high_arrayList_t *s);
int32_t sample_stack_high_arrayList_search(stack_high_arrayList_t *s, void *key);
int32_t sample_stack_high_arrayList_modify(stack_high_arrayList_t *s, int32_t position, void *data);
int32_t sample_stack_high_arrayList_clear(stack_high_arrayList_t *s);
int32_t sample_stack_high_arrayList_display(stack_high_arrayList_t *s);
int32_t sample_stack_high_arrayList_destroy(stack_high_arrayList_t **ps);
int32_t sample_stack_high_arrayList_getSize(stack_high_arrayList_t *s);
int32_t sample_stack_high_arrayList_getCount(stack_high_arrayList_t *s);
void *sample_stack_high_arrayList_getNodeData(stack_high_arrayList_t *s, int32_t position);
