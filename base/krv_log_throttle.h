// Repeated log lines caused by a remote peer are logged once with a count. A thread that
// handles a peer's input names the peer with a krv_log_peer_scope; while the scope lives,
// every line the thread logs is keyed by its kind (its call site), its text and that peer: the
// first is logged, the repeats within the window are only counted, and when the window has passed
// one line tells how many there were. One peer has a few texts of a kind per window (a line
// whose numbers change with every request is counted after those), and each kind has ten
// first lines a second across all peers, so that many addresses cannot fill the log either.
// Lines logged outside a scope, or in the scope of a loopback address (the camera's own
// programs), are not affected; a thread that handles events which any client can cause at any
// rate (the autofocus program's answers to lens commands) names that cause in its scope
// instead, and its lines are bounded the same way.
#pragma once
#include <sys/socket.h>

#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// A connected socket whose far end is the peer (one that has none, as an unconnected UDP
// socket, stands for "a remote peer" as such).
struct krv_log_socket {
    int fd;
};

// A source of events that outside clients can cause, named in the count lines ("the autofocus
// program"); the name must live as long as the process (a string literal).
struct krv_log_cause {
    const char *name;
};

class krv_log_peer_scope
{
public:
    explicit krv_log_peer_scope(krv_log_socket socket);
    explicit krv_log_peer_scope(const struct sockaddr *addr); // IPv4 or IPv6; other: no peer
    explicit krv_log_peer_scope(uint32_t ipv4_network_order);  // 0: no peer
    explicit krv_log_peer_scope(krv_log_cause cause);
    ~krv_log_peer_scope();
    krv_log_peer_scope(const krv_log_peer_scope &) = delete;
    krv_log_peer_scope &operator=(const krv_log_peer_scope &) = delete;

private:
    uint64_t saved_;
};

// The peer of the calling thread's scope, 0 when none.
uint64_t krv_log_peer(void);

// The bookkeeping, with the clock given (milliseconds), so tests can drive it.
class krv_log_throttle_t
{
public:
    krv_log_throttle_t(int window_ms = 10000, int kind_lines_per_s = 10, size_t capacity = 512,
                       int texts_per_peer = 10);
    // True when a line of this kind (a hash of its call site) and text (a hash of it) from *peer is to be
    // logged; false when it is counted. *peer becomes the key the line was taken under (past
    // the kind's first lines of the second, other texts and peers are counted together).
    bool admit(uint64_t kind, uint64_t text, uint64_t *peer, long long now_ms);
    // The text of a line admit() let through: the count line later repeats it.
    void remember(uint64_t kind, uint64_t text, uint64_t peer, const char *line);
    // Count lines of the windows that have ended (at most once a second unless forced).
    std::vector<std::string> due(long long now_ms, bool force = false);

private:
    struct key_t {
        uint64_t kind;
        uint64_t text;
        uint64_t peer;
        bool operator==(const key_t &o) const { return kind == o.kind && text == o.text && peer == o.peer; }
    };
    struct key_hash {
        size_t operator()(const key_t &k) const
        {
            return k.kind ^ (k.text * 31) ^ (k.peer * 0x9E3779B97F4A7C15ull);
        }
    };
    struct entry_t {
        long long start_ms = 0;
        unsigned suppressed = 0;
        std::string text;
    };
    struct kind_rate_t {
        long long second = -1;
        int lines = 0;
    };
    struct kind_peer_t {
        long long start_ms = 0;
        int texts = 0;
    };
    std::string count_line(const entry_t &e, uint64_t peer) const;
    void prune(long long now_ms);

    std::mutex lock_;
    const int window_ms_;
    const int kind_lines_per_s_;
    const size_t capacity_;
    const int texts_per_peer_;
    std::unordered_map<key_t, entry_t, key_hash> entries_;
    std::unordered_map<uint64_t, kind_rate_t> kinds_;
    std::unordered_map<key_t, kind_peer_t, key_hash> kind_peers_; // text 0: (kind, peer)
    std::vector<std::string> pending_;
    long long last_due_ms_ = 0;
};

// The process's throttle, used by the logging facade for lines logged inside a scope.
krv_log_throttle_t &krv_log_throttle(void);

// A line that a busy loop may hit on every pass: due at most once per interval; *skipped then
// tells how many were held back since the last line (for the line to say). Not thread-safe:
// one per call site of one thread.
struct krv_log_every {
    explicit krv_log_every(int interval_s) : interval_s_(interval_s) {}
    bool due(unsigned *skipped)
    {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        if (last_s_ >= 0 && t.tv_sec - last_s_ < interval_s_) {
            suppressed_++;
            return false;
        }
        last_s_ = t.tv_sec;
        *skipped = suppressed_;
        suppressed_ = 0;
        return true;
    }

private:
    int interval_s_;
    long long last_s_ = -1;
    unsigned suppressed_ = 0;
};

// The same for a line that many threads may hit (every client's start and end): due at most
// once per interval across all of them; *skipped tells how many were held back meanwhile.
struct krv_log_every_shared {
    explicit krv_log_every_shared(int interval_s) : interval_s_(interval_s) {}
    bool due(unsigned *skipped)
    {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        long long last = last_s_.load(std::memory_order_relaxed);
        if ((last < 0 || t.tv_sec - last >= interval_s_) &&
            last_s_.compare_exchange_strong(last, (long long)t.tv_sec)) {
            *skipped = suppressed_.exchange(0);
            return true;
        }
        suppressed_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

private:
    int interval_s_;
    std::atomic<long long> last_s_{-1};
    std::atomic<unsigned> suppressed_{0};
};

// A line of a call site that many threads may pass at any rate: one per interval; when lines
// like it were held back since the last one, the line it lets through ends in their count, so
// each event is one line.
#define KRV_SYSLOG_EVERY(interval_s, prio, tag, fmt, ...)                                     \
    do {                                                                                      \
        static krv_log_every_shared krv_every_(interval_s);                                   \
        unsigned krv_every_skipped_ = 0;                                                      \
        if (krv_every_.due(&krv_every_skipped_)) {                                            \
            if (krv_every_skipped_)                                                           \
                KRV_SYSLOG(prio, tag, "%s",                                                   \
                           krv_log_with_held_back(krv_every_skipped_, fmt, ##__VA_ARGS__).c_str()); \
            else                                                                              \
                KRV_SYSLOG(prio, tag, fmt, ##__VA_ARGS__);                                    \
        }                                                                                     \
    } while (0)

// A trace line of a call site that every connection passes (its sinks made and removed): one
// per 10 s.
#define KRV_SYSLOG_TRACE(prio, tag, fmt, ...) KRV_SYSLOG_EVERY(10, prio, tag, fmt, ##__VA_ARGS__)

// The formatted line with " (N like it held back)" before its line end.
std::string krv_log_with_held_back(unsigned held_back, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
