// Logging facade of the programs: syslog, and in simulation every line is also appended to
// $KRV_ROOT/sim/syslog.log (a test machine may have no syslog daemon).
#pragma once
#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <string_view>

// Opens syslog with the program's identity (openlog); safe to call more than once.
void krv_openlog(const char *ident, int option, int facility);

// One syslog line with priority `prio` (LOG_ERR, LOG_INFO...).
void krv_syslog(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void krv_vsyslog(int prio, const char *fmt, va_list ap);

// The module-tagged line form of camcored: "%-7.6s%s +%d %s: " (module tag, source file,
// line, function) followed by the message.
#define KRV_SYSLOG(prio, tag, fmt, ...) \
    krv_syslog((prio), "%-7.6s%s +%d %s: " fmt, (tag), __FILE_NAME__, __LINE__, __func__, ##__VA_ARGS__)

// Argument and system errors that must be seen even without a log target go straight to
// standard error ("DBG_ERR:") and notices to standard output ("DBG_INFO:"), flushed at once.
#define DBG_ERR(fmt, ...) \
    krv_dbg_stream(2, "DBG_ERR:%s %s[%04d] " fmt, __FILE_NAME__, __func__, __LINE__, ##__VA_ARGS__)
#define DBG_INFO(fmt, ...) \
    krv_dbg_stream(1, "DBG_INFO:%s %s[%04d] " fmt, __FILE_NAME__, __func__, __LINE__, ##__VA_ARGS__)

void krv_dbg_stream(int fd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The size at which the simulation's copy is rotated (16 MB; 0 restores it), for tests.
void krv_log_set_sim_cap(long long bytes);

// The text with every URL in it ("scheme://...") shown without its secrets, for log lines:
// user and password, and every path part after the first (an RTMP URL's stream key) and the
// query become "***": "rtmp://u:p@host/live/KEY?x" -> "rtmp://***@host/live/***".
std::string krv_log_mask_urls(const char *text);

// The text with every byte that is no printable ASCII written as \xNN (\r, \n and \t as
// such), so that bytes from outside can neither write raw bytes into the log nor break it into
// lines of their making. Escaping an escaped text changes nothing.
std::string krv_log_escape(std::string_view text);

// While it lives, every line the calling thread logs is written escaped (its final newline
// kept): a thread that logs what outside peers send names them so.
class krv_log_escape_scope
{
public:
    krv_log_escape_scope();
    ~krv_log_escape_scope();
    krv_log_escape_scope(const krv_log_escape_scope &) = delete;
    krv_log_escape_scope &operator=(const krv_log_escape_scope &) = delete;

private:
    bool saved_;
};

// While it lives, the calling thread's notices of course (LOG_INFO and LOG_DEBUG) are only
// counted into *held, not written; warnings and errors are written as always. A recovery that
// repeats a long routine (the microcontroller's start-up exchange after its restart) tells of
// itself in one line that gives the count.
class krv_log_quiet_scope
{
public:
    explicit krv_log_quiet_scope(std::atomic<unsigned> *held);
    ~krv_log_quiet_scope();
    krv_log_quiet_scope(const krv_log_quiet_scope &) = delete;
    krv_log_quiet_scope &operator=(const krv_log_quiet_scope &) = delete;

private:
    std::atomic<unsigned> *saved_;
};
