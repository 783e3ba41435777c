// Logging unit of the USB camera library: a level threshold, and either the application's
// callback or syslog with a local timestamp.
#pragma once
#include <cstdarg>

typedef void (*ucam_log_callback_t)(int level, const char *format, va_list args);

void ucam_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ucam_log_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ucam_log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ucam_log_notice(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ucam_log_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ucam_log_err(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ucam_vlog(int level, const char *format, va_list args);

// Messages above the threshold are dropped; default 8 (everything passes).
void ucam_log_set_level(int threshold);
// Null switches back to syslog.
void ucam_log_set_callback(ucam_log_callback_t callback);
