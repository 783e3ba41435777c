// Failed logins by client address and account make that account's logins from that address
// wait: after a few free failures in a row the next login of the account from the address
// waits before it is checked, a first wait that doubles with every further failure up to a
// longest wait (nominal times, scaled in simulation). Once a wait is over its tries are
// checked one at a time: the try that takes the turn holds the next one of the address and
// account for a while, however many connections it has. Another account's logins from that
// address (an office behind one NAT address while one of its clients keeps failing) and other
// addresses are never slowed. The accounts (the names rules_t::is_account takes) count apart
// at each address; the failures of every other name at an address count together, so a
// guesser's made-up names neither buy it fresh tries nor ever slow an account's login (an
// account's right login from an address waits only for that account's own failures there),
// and an address holds at most one entry per account and one for all other names. A right
// login clears its account at that address (never the other names' count); an entry without
// a failure for a long time is forgotten, and the table keeps a bounded number of entries,
// forgetting the one whose last failure is the oldest. Times are in milliseconds of a
// monotonic clock the caller passes in (so tests can move it). Every method is thread safe.
// The methods without an account count the address under one account of no name.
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
        // Whether a user name is an account (called outside the table's lock); without it every
        // name counts apart. The empty name (the methods without an account) always does.
        bool (*is_account)(const std::string &name) = nullptr;
    };
    // Failures of an address and account not told yet (see windows_over).
    struct untold_t {
        std::string key;     // the address
        unsigned long failures;
        std::string account; // the account; empty with other_names
        bool other_names = false; // the address's names that are no account, counted together
    };

    explicit krv_login_backoff_t(const rules_t &rules) : rules_(rules) {}

    // The key of a 64-bit address.
    static std::string key(uint64_t addr);

    // Milliseconds the address's login of the account must still wait before it is checked;
    // 0 when it may be checked now, and the turn is then taken.
    long long turn(const std::string &key, const std::string &account, long long now_ms);
    long long turn(const std::string &key, long long now_ms) { return turn(key, "", now_ms); }
    long long turn(uint64_t addr, long long now_ms) { return turn(key(addr), now_ms); }
    // Milliseconds left of the wait its failures earned (a turn taken not counted).
    long long wait(const std::string &key, const std::string &account, long long now_ms);
    long long wait(const std::string &key, long long now_ms) { return wait(key, "", now_ms); }
    long long wait(uint64_t addr, long long now_ms) { return wait(key(addr), now_ms); }
    // A wrong login of the address. When an address is forgotten to make room, its untold
    // failures are added to *untold (when given).
    void failed(const std::string &key, const std::string &account, long long now_ms,
                std::vector<untold_t> *untold = nullptr);
    void failed(const std::string &key, long long now_ms, std::vector<untold_t> *untold = nullptr)
    {
        failed(key, "", now_ms, untold);
    }
    void failed(uint64_t addr, long long now_ms) { failed(key(addr), now_ms); }
    // A right login of the account: its count at the address is cleared (its untold failures
    // added to *untold).
    void passed(const std::string &key, const std::string &account, std::vector<untold_t> *untold = nullptr);
    void passed(const std::string &key, std::vector<untold_t> *untold = nullptr) { passed(key, "", untold); }
    void passed(uint64_t addr) { passed(key(addr)); }
    // Failures in a row of the account at the address.
    unsigned failures(const std::string &key, const std::string &account, long long now_ms);
    unsigned failures(const std::string &key, long long now_ms) { return failures(key, "", now_ms); }
    unsigned failures(uint64_t addr, long long now_ms) { return failures(key(addr), now_ms); }
    // The failures of every address whose first untold failure is window_ms old or more (told
    // now); addresses that neither wait nor failed for the forget time are forgotten.
    std::vector<untold_t> windows_over(long long now_ms, long long window_ms);

private:
    struct entry_t {
        std::string addr, account;
        bool other_names = false;
        unsigned failures = 0;
        long long last_ms = 0;       // the last failure
        long long wait_until_ms = 0; // the wait of its failures
        long long turn_until_ms = 0; // a turn taken holds the next try
        long long window_ms = 0;     // the first untold failure (0: none)
        unsigned long untold = 0;
    };
    long long wait_ms(unsigned failures) const;
    bool quiet(const entry_t &e, long long now_ms) const;
    using entries_t = std::unordered_map<std::string, entry_t>;
    // Whether the name counts apart (an account), asked before the lock is taken.
    bool apart(const std::string &account) const;
    // The entry's key: the account's own, or the address's other names'.
    static std::string slot(const std::string &addr, const std::string &account, bool other_names);
    entry_t *find(const std::string &addr, const std::string &account, bool other_names, long long now_ms,
                  bool make, std::vector<untold_t> *untold);
    const rules_t rules_;
    std::mutex lock_;
    entries_t entries_;
};
