// Failed logins by client address make that address wait: after a few free failures in a row
// the address waits before its next login is checked, a first wait that doubles with every
// further failure up to a longest wait (nominal times, scaled in simulation). Once a wait is
// over its tries are checked one at a time: the try that takes the turn holds the next one of
// the address for a while, however many connections it has. A right login clears the address;
// an address without a failure for a long time is forgotten, and the table keeps a bounded
// number of addresses, forgetting the one whose last failure is the oldest. Other addresses
// are never slowed. Times are in milliseconds of a monotonic clock the caller passes in (so
// tests can move it). Every method is thread safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class krv_login_backoff_t
{
public:
    struct rules_t {
        unsigned first_wait_failure; // the failure (counted in a row) that brings the first wait
        unsigned first_wait_ms;      // nominal, scaled
        unsigned max_wait_ms;        // nominal, scaled
        unsigned forget_ms;          // nominal, scaled: quiet this long, an address is forgotten
        size_t capacity;             // addresses kept
        // How long a turn taken holds the next try of the address: 0 for as long as the wait of
        // its failures (scaled), else this many milliseconds (not scaled). A failure ends it.
        long long turn_hold_ms;
        // Whether failures are counted until windows_over or passed tells them.
        bool tells_failures;
    };
    // Failures of an address not told yet (see windows_over).
    struct untold_t {
        std::string key;
        unsigned long failures;
    };

    explicit krv_login_backoff_t(const rules_t &rules) : rules_(rules) {}

    // The key of a 64-bit address.
    static std::string key(uint64_t addr);

    // Milliseconds the address must still wait before a login of it is checked; 0 when it may
    // be checked now, and the turn is then taken.
    long long turn(const std::string &key, long long now_ms);
    long long turn(uint64_t addr, long long now_ms) { return turn(key(addr), now_ms); }
    // Milliseconds left of the wait its failures earned (a turn taken not counted).
    long long wait(const std::string &key, long long now_ms);
    long long wait(uint64_t addr, long long now_ms) { return wait(key(addr), now_ms); }
    // A wrong login of the address. When an address is forgotten to make room, its untold
    // failures are added to *untold (when given).
    void failed(const std::string &key, long long now_ms, std::vector<untold_t> *untold = nullptr);
    void failed(uint64_t addr, long long now_ms) { failed(key(addr), now_ms); }
    // A right login: the address is cleared (its untold failures added to *untold).
    void passed(const std::string &key, std::vector<untold_t> *untold = nullptr);
    void passed(uint64_t addr) { passed(key(addr)); }
    // Failures in a row of the address.
    unsigned failures(const std::string &key, long long now_ms);
    unsigned failures(uint64_t addr, long long now_ms) { return failures(key(addr), now_ms); }
    // The failures of every address whose first untold failure is window_ms old or more (told
    // now); addresses that neither wait nor failed for the forget time are forgotten.
    std::vector<untold_t> windows_over(long long now_ms, long long window_ms);

private:
    struct entry_t {
        unsigned failures = 0;
        long long last_ms = 0;       // the last failure
        long long wait_until_ms = 0; // the wait of its failures
        long long turn_until_ms = 0; // a turn taken holds the next try
        long long window_ms = 0;     // the first untold failure (0: none)
        unsigned long untold = 0;
    };
    long long wait_ms(unsigned failures) const;
    bool quiet(const entry_t &e, long long now_ms) const;
    entry_t *find(const std::string &key, long long now_ms, bool make, std::vector<untold_t> *untold);
    const rules_t rules_;
    std::mutex lock_;
    std::unordered_map<std::string, entry_t> entries_;
};
