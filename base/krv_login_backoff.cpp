/*
 * Counts failed logins per address and account and turns the count into a wait that doubles up to
 * a cap. A caller asks turn() before it checks a password, then reports the result with failed()
 * or passed(), which ends the hold that turn() may have set. The entries live in one map under
 * lock_; find() looks them up for most methods and drops stale ones on the way. Failures not yet
 * told travel out through the untold lists or windows_over(), so that the caller can report them.
 */
#include "krv_login_backoff.h"

#include <algorithm>

#include "krv_delay.h"

std::string krv_login_backoff_t::key(uint64_t addr)
{
    // The raw bytes of the address, zero bytes included: the string is a map key, not printable
    // text.
    return std::string((const char *)&addr, sizeof addr);
}

long long krv_login_backoff_t::wait_ms(unsigned failures) const
{
    // With first_wait_failure 3 and first_wait_ms 1000, failures 1 and 2 cost nothing, the third
    // 1000 ms, the fourth 2000 and the fifth 4000, until max_wait_ms caps it; the result is then
    // scaled.
    if (failures < rules_.first_wait_failure)
        return 0;
    const unsigned doublings = failures - rules_.first_wait_failure;
    // The shift stays at 30 or less, so a long run of failures cannot overflow it.
    long long nominal = doublings >= 31 ? rules_.max_wait_ms : (long long)rules_.first_wait_ms << doublings;
    nominal = std::min<long long>(nominal, rules_.max_wait_ms);
    return krv_delay_scaled_ms((unsigned)nominal);
}

// No failure for the forget time and nothing holds it.
bool krv_login_backoff_t::quiet(const entry_t &e, long long now_ms) const
{
    return now_ms - e.last_ms >= (long long)krv_delay_scaled_ms(rules_.forget_ms) &&
           now_ms >= std::max(e.wait_until_ms, e.turn_until_ms);
}

// Whether the account has an entry of its own. Names that is_account rejects share one entry per
// address, so trying many made-up names neither escapes the count nor fills the map. The callers
// ask this before they take lock_, so is_account runs outside it.
bool krv_login_backoff_t::apart(const std::string &account) const
{
    return account.empty() || !rules_.is_account || rules_.is_account(account);
}

// The address's length first, so that no address and account pair reads as another.
std::string krv_login_backoff_t::slot(const std::string &addr, const std::string &account, bool other_names)
{
    // Address "ab" with account "x" gives "2:ab=x", and its shared entry is "2:ab*".
    const std::string base = std::to_string(addr.size()) + ":" + addr;
    return other_names ? base + "*" : base + "=" + account;
}

// Under the lock: the entry of the address and account (made when asked and missing), or
// null. A quiet entry is forgotten; one with untold failures only loses its count.
krv_login_backoff_t::entry_t *krv_login_backoff_t::find(const std::string &addr, const std::string &account,
                                                        bool other_names, long long now_ms, bool make,
                                                        std::vector<untold_t> *untold)
{
    const std::string k = slot(addr, account, other_names);
    auto it = entries_.find(k);
    if (it != entries_.end() && quiet(it->second, now_ms)) {
        if (it->second.untold) {
            it->second.failures = 0;
        } else {
            entries_.erase(it);
            it = entries_.end();
        }
    }
    if (it != entries_.end())
        return &it->second;
    if (!make)
        return nullptr;
    // At capacity the entry with the oldest last failure makes room; its untold count goes to the
    // caller first, as the erase would lose it.
    if (!entries_.empty() && entries_.size() >= rules_.capacity) {
        auto oldest = entries_.begin();
        for (auto i = entries_.begin(); i != entries_.end(); ++i)
            if (i->second.last_ms < oldest->second.last_ms)
                oldest = i;
        if (untold && oldest->second.untold)
            untold->push_back({oldest->second.addr, oldest->second.untold, oldest->second.account,
                               oldest->second.other_names});
        entries_.erase(oldest);
    }
    entry_t &e = entries_[k];
    e.addr = addr;
    e.other_names = other_names;
    e.account = other_names ? "" : account;
    return &e;
}

// Returns 0 when the try may be checked now, else the milliseconds left. From first_wait_failure
// on, a 0 also reserves the turn, so parallel tries cannot all pass before the first result is in.
long long krv_login_backoff_t::turn(const std::string &key, const std::string &account, long long now_ms)
{
    const bool other = !apart(account);
    std::lock_guard<std::mutex> lk(lock_);
    entry_t *e = find(key, account, other, now_ms, false, nullptr);
    if (!e)
        return 0;
    const long long until = std::max(e->wait_until_ms, e->turn_until_ms);
    if (now_ms < until)
        return until - now_ms;
    if (e->failures < rules_.first_wait_failure)
        return 0;
    // This try is checked now; the next one of the address and account waits until it is told.
    e->turn_until_ms = now_ms + (rules_.turn_hold_ms ? rules_.turn_hold_ms : wait_ms(e->failures));
    return 0;
}

// Unlike turn(), this reserves nothing and leaves a running hold out of the answer.
long long krv_login_backoff_t::wait(const std::string &key, const std::string &account, long long now_ms)
{
    const bool other = !apart(account);
    std::lock_guard<std::mutex> lk(lock_);
    entry_t *e = find(key, account, other, now_ms, false, nullptr);
    return e && now_ms < e->wait_until_ms ? e->wait_until_ms - now_ms : 0;
}

void krv_login_backoff_t::failed(const std::string &key, const std::string &account, long long now_ms,
                                 std::vector<untold_t> *untold)
{
    const bool other = !apart(account);
    std::lock_guard<std::mutex> lk(lock_);
    entry_t *e = find(key, account, other, now_ms, true, untold);
    e->failures++;
    e->last_ms = now_ms;
    // A later failure can lengthen a wait that is still running but not shorten it.
    e->wait_until_ms = std::max(e->wait_until_ms, now_ms + wait_ms(e->failures));
    e->turn_until_ms = 0;
    if (rules_.tells_failures) {
        // Zero means that no window is open; the first untold failure opens one.
        if (!e->window_ms)
            e->window_ms = now_ms;
        e->untold++;
    }
}

void krv_login_backoff_t::passed(const std::string &key, const std::string &account, std::vector<untold_t> *untold)
{
    // The other names' count is never cleared: no right login is one of them.
    if (!apart(account))
        return;
    std::lock_guard<std::mutex> lk(lock_);
    auto it = entries_.find(slot(key, account, false));
    if (it == entries_.end())
        return;
    if (untold && it->second.untold)
        untold->push_back({it->second.addr, it->second.untold, it->second.account, false});
    entries_.erase(it);
}

unsigned krv_login_backoff_t::failures(const std::string &key, const std::string &account, long long now_ms)
{
    const bool other = !apart(account);
    std::lock_guard<std::mutex> lk(lock_);
    entry_t *e = find(key, account, other, now_ms, false, nullptr);
    return e ? e->failures : 0;
}

std::vector<krv_login_backoff_t::untold_t> krv_login_backoff_t::windows_over(long long now_ms, long long window_ms)
{
    std::vector<untold_t> told;
    std::lock_guard<std::mutex> lk(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        entry_t &e = it->second;
        // Telling clears only the untold count: the failures and the wait go on until the entry is
        // quiet.
        if (e.window_ms && now_ms - e.window_ms >= window_ms) {
            told.push_back({e.addr, e.untold, e.account, e.other_names});
            e.untold = 0;
            e.window_ms = 0;
        }
        if (!e.untold && quiet(e, now_ms))
            it = entries_.erase(it);
        else
            ++it;
    }
    return told;
}
