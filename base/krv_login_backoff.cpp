#include "krv_login_backoff.h"

#include <algorithm>

#include "krv_delay.h"

std::string krv_login_backoff_t::key(uint64_t addr)
{
    return std::string((const char *)&addr, sizeof addr);
}

long long krv_login_backoff_t::wait_ms(unsigned failures) const
{
    if (failures < rules_.first_wait_failure)
        return 0;
    const unsigned doublings = failures - rules_.first_wait_failure;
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

// The address's length first, so that no address and account pair reads as another.
std::string krv_login_backoff_t::slot(const std::string &addr, const std::string &account, bool *other_names) const
{
    const std::string base = std::to_string(addr.size()) + ":" + addr;
    std::string own = base + "=" + account;
    *other_names = false;
    if (entries_.count(own) != 0)
        return own;
    auto n = named_.find(addr);
    if (n != named_.end() && n->second >= ACCOUNTS_PER_ADDRESS) {
        *other_names = true;
        return base + "*";
    }
    return own;
}

krv_login_backoff_t::entries_t::iterator krv_login_backoff_t::erase(entries_t::iterator it)
{
    if (!it->second.other_names) {
        auto n = named_.find(it->second.addr);
        if (n != named_.end() && --n->second == 0)
            named_.erase(n);
    }
    return entries_.erase(it);
}

// Under the lock: the entry of the address and account (made when asked and missing), or
// null. A quiet entry is forgotten; one with untold failures only loses its count.
krv_login_backoff_t::entry_t *krv_login_backoff_t::find(const std::string &addr, const std::string &account,
                                                        long long now_ms, bool make, std::vector<untold_t> *untold)
{
    bool other = false;
    const std::string k = slot(addr, account, &other);
    auto it = entries_.find(k);
    if (it != entries_.end() && quiet(it->second, now_ms)) {
        if (it->second.untold) {
            it->second.failures = 0;
        } else {
            erase(it);
            it = entries_.end();
        }
    }
    if (it != entries_.end())
        return &it->second;
    if (!make)
        return nullptr;
    if (!entries_.empty() && entries_.size() >= rules_.capacity) {
        auto oldest = entries_.begin();
        for (auto i = entries_.begin(); i != entries_.end(); ++i)
            if (i->second.last_ms < oldest->second.last_ms)
                oldest = i;
        if (untold && oldest->second.untold)
            untold->push_back({oldest->second.addr, oldest->second.untold, oldest->second.account,
                               oldest->second.other_names});
        erase(oldest);
    }
    // The slot again: the eviction may have freed a name of the address.
    const std::string made = slot(addr, account, &other);
    entry_t &e = entries_[made];
    e.addr = addr;
    e.other_names = other;
    e.account = other ? "" : account;
    if (!other)
        named_[addr]++;
    return &e;
}

long long krv_login_backoff_t::turn(const std::string &key, const std::string &account, long long now_ms)
{
    std::lock_guard<std::mutex> lk(lock_);
    entry_t *e = find(key, account, now_ms, false, nullptr);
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

long long krv_login_backoff_t::wait(const std::string &key, const std::string &account, long long now_ms)
{
    std::lock_guard<std::mutex> lk(lock_);
    entry_t *e = find(key, account, now_ms, false, nullptr);
    return e && now_ms < e->wait_until_ms ? e->wait_until_ms - now_ms : 0;
}

void krv_login_backoff_t::failed(const std::string &key, const std::string &account, long long now_ms,
                                 std::vector<untold_t> *untold)
{
    std::lock_guard<std::mutex> lk(lock_);
    entry_t *e = find(key, account, now_ms, true, untold);
    e->failures++;
    e->last_ms = now_ms;
    e->wait_until_ms = std::max(e->wait_until_ms, now_ms + wait_ms(e->failures));
    e->turn_until_ms = 0;
    if (rules_.tells_failures) {
        if (!e->window_ms)
            e->window_ms = now_ms;
        e->untold++;
    }
}

void krv_login_backoff_t::passed(const std::string &key, const std::string &account, std::vector<untold_t> *untold)
{
    std::lock_guard<std::mutex> lk(lock_);
    bool other = false;
    auto it = entries_.find(slot(key, account, &other));
    // The further names' count is never cleared by one of them: a guesser knows some account.
    if (it == entries_.end() || other)
        return;
    if (untold && it->second.untold)
        untold->push_back({it->second.addr, it->second.untold, it->second.account, false});
    erase(it);
}

unsigned krv_login_backoff_t::failures(const std::string &key, const std::string &account, long long now_ms)
{
    std::lock_guard<std::mutex> lk(lock_);
    entry_t *e = find(key, account, now_ms, false, nullptr);
    return e ? e->failures : 0;
}

std::vector<krv_login_backoff_t::untold_t> krv_login_backoff_t::windows_over(long long now_ms, long long window_ms)
{
    std::vector<untold_t> told;
    std::lock_guard<std::mutex> lk(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        entry_t &e = it->second;
        if (e.window_ms && now_ms - e.window_ms >= window_ms) {
            told.push_back({e.addr, e.untold, e.account, e.other_names});
            e.untold = 0;
            e.window_ms = 0;
        }
        if (!e.untold && quiet(e, now_ms))
            it = erase(it);
        else
            ++it;
    }
    return told;
}
