#include "krv_log_throttle.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

thread_local uint64_t t_peer = 0;

// Peer keys: an IPv4 address in the low 32 bits with bit 32 set; an IPv6 address folded.
// MANY stands for "several peers" once a kind has had its first lines of the second.
const uint64_t kIpv4Tag = 1ull << 32;
const uint64_t kMany = ~0ull;

// The causes named by scopes: tag 4 and the index into this list.
std::mutex g_cause_lock;
std::vector<const char *> g_causes;

uint64_t cause_key(const char *name)
{
    std::lock_guard<std::mutex> hold(g_cause_lock);
    size_t i = 0;
    while (i < g_causes.size() && strcmp(g_causes[i], name) != 0)
        ++i;
    if (i == g_causes.size())
        g_causes.push_back(name);
    return (4ull << 32) | i;
}

std::string peer_text(uint64_t peer)
{
    if (peer == kMany)
        return "several peers";
    if ((peer >> 32) == 4) {
        std::lock_guard<std::mutex> hold(g_cause_lock);
        size_t i = (uint32_t)peer;
        return i < g_causes.size() ? g_causes[i] : "a remote cause";
    }
    if ((peer >> 32) == 1) {
        in_addr a{};
        a.s_addr = (uint32_t)peer;
        char buf[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a, buf, sizeof buf);
        return buf;
    }
    return (peer >> 32) == 3 ? "the remote peer" : "an IPv6 peer";
}

} // namespace

namespace {

// The camera's own programs (the web programs, onvifd) reach it over the loopback: they are
// no remote peer.
uint64_t ipv4_key(uint32_t network_order)
{
    if (network_order == 0 || (ntohl(network_order) >> 24) == 127)
        return 0;
    return kIpv4Tag | network_order;
}

uint64_t address_key(const struct sockaddr *addr)
{
    uint64_t peer = 0;
    if (addr && addr->sa_family == AF_INET) {
        peer = ipv4_key(((const sockaddr_in *)addr)->sin_addr.s_addr);
    } else if (addr && addr->sa_family == AF_INET6) {
        const in6_addr *a6 = &((const sockaddr_in6 *)addr)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(a6))
            return 0;
        if (IN6_IS_ADDR_V4MAPPED(a6)) {
            uint32_t v4;
            memcpy(&v4, a6->s6_addr + 12, 4);
            return ipv4_key(v4);
        }
        const uint8_t *b = a6->s6_addr;
        uint64_t h = 1469598103934665603ull;
        for (int i = 0; i < 16; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
        peer = (2ull << 32) | (h & 0xFFFFFFFFull);
    }
    return peer;
}

const uint64_t kUnknownPeer = 3ull << 32;

} // namespace

krv_log_peer_scope::krv_log_peer_scope(const struct sockaddr *addr) : saved_(t_peer)
{
    t_peer = address_key(addr);
}

krv_log_peer_scope::krv_log_peer_scope(krv_log_socket socket) : saved_(t_peer)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (socket.fd >= 0 && getpeername(socket.fd, (sockaddr *)&a, &len) == 0)
        t_peer = address_key((const sockaddr *)&a);
    else
        t_peer = socket.fd >= 0 ? kUnknownPeer : 0;
}

krv_log_peer_scope::krv_log_peer_scope(uint32_t ipv4_network_order) : saved_(t_peer)
{
    t_peer = ipv4_key(ipv4_network_order);
}

krv_log_peer_scope::krv_log_peer_scope(krv_log_cause cause) : saved_(t_peer)
{
    t_peer = cause.name ? cause_key(cause.name) : 0;
}

krv_log_peer_scope::~krv_log_peer_scope()
{
    t_peer = saved_;
}

uint64_t krv_log_peer(void)
{
    return t_peer;
}

krv_log_throttle_t::krv_log_throttle_t(int window_ms, int kind_lines_per_s, size_t capacity, int texts_per_peer)
    : window_ms_(window_ms), kind_lines_per_s_(kind_lines_per_s), capacity_(capacity), texts_per_peer_(texts_per_peer)
{
}

std::string krv_log_throttle_t::count_line(const entry_t &e, uint64_t peer) const
{
    std::string text = e.text;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text + " (repeated " + std::to_string(e.suppressed) + " times from " + peer_text(peer) + " in " +
           std::to_string(window_ms_ / 1000) + " s)";
}

bool krv_log_throttle_t::admit(uint64_t kind, uint64_t text, uint64_t *peer, long long now_ms)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(key_t{kind, text, *peer});
    if (it == entries_.end()) {
        kind_rate_t &rate = kinds_[kind];
        if (rate.second != now_ms / 1000) {
            rate.second = now_ms / 1000;
            rate.lines = 0;
        }
        if (entries_.size() >= capacity_ || kind_peers_.size() >= capacity_)
            prune(now_ms);
        // Past the kind's first lines of this second, or with the table full, further peers
        // are counted together; past its few texts of the window, one peer's further texts
        // of the kind are counted together.
        if (rate.lines >= kind_lines_per_s_ || entries_.size() >= capacity_ || kind_peers_.size() >= capacity_) {
            *peer = kMany;
            text = 0;
            it = entries_.find(key_t{kind, 0, kMany});
        } else {
            kind_peer_t &mine = kind_peers_[key_t{kind, 0, *peer}];
            if (mine.texts == 0 || now_ms - mine.start_ms >= window_ms_) {
                mine.start_ms = now_ms;
                mine.texts = 0;
            }
            if (mine.texts >= texts_per_peer_) {
                text = 0;
                it = entries_.find(key_t{kind, 0, *peer});
            } else {
                ++mine.texts;
            }
        }
        if (it == entries_.end()) {
            ++rate.lines;
            entries_[key_t{kind, text, *peer}].start_ms = now_ms;
            return true;
        }
    }
    // Counted while the window runs. A window that counted repeats ends in its count line and
    // this line is the first of the next count; after a quiet one this line is logged.
    entry_t &e = it->second;
    if (now_ms - e.start_ms < window_ms_) {
        ++e.suppressed;
        return false;
    }
    e.start_ms = now_ms;
    if (e.suppressed == 0)
        return true;
    pending_.push_back(count_line(e, *peer));
    e.suppressed = 1;
    return false;
}

void krv_log_throttle_t::remember(uint64_t kind, uint64_t text, uint64_t peer, const char *line)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(key_t{kind, peer == kMany ? 0 : text, peer});
    if (it == entries_.end())
        it = entries_.find(key_t{kind, 0, peer}); // a peer's text past its few
    if (it != entries_.end())
        it->second.text.assign(line, strnlen(line, 300));
}

// Under the lock: forgets the entries whose window has passed without repeats.
void krv_log_throttle_t::prune(long long now_ms)
{
    for (auto it = entries_.begin(); it != entries_.end();)
        if (now_ms - it->second.start_ms >= window_ms_ && it->second.suppressed == 0)
            it = entries_.erase(it);
        else
            ++it;
    for (auto it = kind_peers_.begin(); it != kind_peers_.end();)
        if (now_ms - it->second.start_ms >= window_ms_)
            it = kind_peers_.erase(it);
        else
            ++it;
}

std::vector<std::string> krv_log_throttle_t::due(long long now_ms, bool force)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> out;
    out.swap(pending_);
    if (!force && now_ms - last_due_ms_ < 1000)
        return out;
    last_due_ms_ = now_ms;
    for (auto &[key, e] : entries_)
        if (e.suppressed > 0 && (force || now_ms - e.start_ms >= window_ms_)) {
            out.push_back(count_line(e, key.peer));
            e.suppressed = 0;
            e.start_ms = now_ms; // repeats from here on count towards the next line
        }
    prune(now_ms);
    return out;
}

krv_log_throttle_t &krv_log_throttle(void)
{
    static krv_log_throttle_t *throttle = new krv_log_throttle_t(); // used by threads up to exit
    return *throttle;
}

std::string krv_log_with_held_back(unsigned held_back, const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string line(buf);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line + " (" + std::to_string(held_back) + " like it held back)\n";
}
