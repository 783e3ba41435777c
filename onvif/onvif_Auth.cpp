// WS-Security UsernameToken check against the one account of /data/passwd.conf.
#include "dbgout.h"
#include "krv_account.h"
#include "krv_clock.h"
#include "krv_delay.h"
#include "krv_file.h"
#include "krv_login_backoff.h"
#include "krv_path.h"
#include "onvif_event.h"
#include "onvif_server.h"
#include "soapH.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <climits>
#include <openssl/sha.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {
const char kDigestType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

// Strict RFC 4648 decoding (standard alphabet, padding required); false on any other text.
bool b64_decode(const char *in, std::string &out)
{
    static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t n = strlen(in);
    if (n % 4 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < n; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            char c = in[i + k];
            if (c == '=') {
                if (i + 4 != n || k < 2)
                    return false;
                v[k] = 0;
                pad++;
                continue;
            }
            if (pad)
                return false;
            const char *p = c ? strchr(tbl, c) : nullptr;
            if (!p)
                return false;
            v[k] = int(p - tbl);
        }
        unsigned w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(char((w >> 16) & 0xff));
        if (pad < 2)
            out.push_back(char((w >> 8) & 0xff));
        if (pad < 1)
            out.push_back(char(w & 0xff));
    }
    return true;
}

struct _wsse__UsernameToken *token_of(struct soap *soap)
{
    if (!soap->header || !soap->header->wsse__Security)
        return nullptr;
    return soap->header->wsse__Security->UsernameToken;
}

// Created must lie within this many seconds of the camera's clock: of its wall clock as it is
// (clients that trust their own clock), or of the UTC time GetSystemDateAndTime reports
// (clients that correct for the camera's clock, which may be off by its zone or more).
constexpr long kCreatedWindow = 300;
// The nonces of accepted tokens: a token is accepted once, never again. A nonce is kept as
// long as a token with it could still be accepted, the windows and the memory on one clock
// (the camera's wall clock, the reported UTC being that clock less the zone): until its
// Created lies before both windows. Under a zone the two windows lie hours apart, and a token
// the wall clock's window took comes into the reported UTC's window that much later, so such
// a nonce is kept that much longer; one the reported UTC's window took (the window clients
// that set their tokens by the camera's time use) goes 11 minutes after its Created. When the
// memory is full a new valid token is still taken: the nonce accepted earliest goes, and from
// then on a token created no later than it is refused (the floor). The nonces and the floor are
// kept in a file of the run-time folder too, so a restarted onvifd refuses them as well; when it
// finds no such file (the device started afresh, or the file was lost), or one it cannot read
// whole (emptied, cut, junk, not a plain file, changed after its last line was written), it
// refuses tokens created before it started. Every write ends the file with an "end" line that
// carries the time of the write, so a file cut at a line's end later on is told by its
// modification time. A write of the file that fails is tried again with the next accepted
// token (the whole memory then), and logged once until it succeeds. The file is written 0600,
// never through a symbolic link in its place.
// Tokens created ahead of the clock (a window reaches 300 s ahead) hold at most half the
// memory: the floor rises only over nonces of the present or the past, so a flood of tokens
// made ahead never locks out the tokens made now.
constexpr long kNonceMarginSeconds = 60;
constexpr long kNonceAheadSlack = 2; // seconds a Created may lie ahead and still count as now
constexpr size_t kNonceMemory = 65536;
const char kNonceFile[] = "/run/onvif_nonces";
size_t g_nonce_capacity = kNonceMemory;
std::mutex g_nonce_lock;
struct nonce_entry {
    long long created;   // the token's Created, seconds since the epoch
    long long accepted;  // its Created on the wall clock (the reported UTC's less the zone)
};
std::unordered_map<std::string, nonce_entry> g_nonces;       // nonce bytes -> entry
std::set<std::pair<long long, std::string>> g_nonce_by_created;  // the same nonces by Created
std::set<std::pair<long long, std::string>> g_nonce_by_accepted; // and by their wall-clock time
long long g_nonce_floor = LLONG_MIN; // wall-clock times up to this one are refused
bool g_nonce_file_on = false;  // accepted nonces are written to the file
bool g_nonce_file_behind = false; // a write failed: the next one writes the whole memory
size_t g_nonce_file_lines = 0; // lines the file holds
bool g_refuse_before_start = false;
long long g_start_ms = 0;      // monotonic ms when the memory was opened

long long g_skew_ms = 0;        // tests: the start's time runs this much ahead

long long monotonic_ms() { return onvif_monotonic_ms() + __atomic_load_n(&g_skew_ms, __ATOMIC_RELAXED); }

// The earliest Created either window can still reach, less a margin: an older nonce can go.
long long nonce_horizon()
{
    return std::min<long long>(krv_wall_clock(), onvif_reported_utc()) - kCreatedWindow - kNonceMarginSeconds;
}

void nonce_forget(std::unordered_map<std::string, nonce_entry>::iterator it)
{
    g_nonce_by_created.erase({it->second.created, it->first});
    g_nonce_by_accepted.erase({it->second.accepted, it->first});
    g_nonces.erase(it);
}

// Forgets the nonces no window can reach any more (under g_nonce_lock).
void nonce_prune()
{
    const long long horizon = nonce_horizon();
    while (!g_nonce_by_created.empty() && g_nonce_by_created.begin()->first < horizon)
        nonce_forget(g_nonces.find(g_nonce_by_created.begin()->second));
}

std::string hex_of(const std::string &bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : bytes) {
        out.push_back(kHex[ch >> 4]);
        out.push_back(kHex[ch & 15]);
    }
    return out;
}

int nibble(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f')
        return (ch | 0x20) - 'a' + 10;
    return -1;
}

bool bytes_of(const std::string &hex, std::string &out)
{
    if (hex.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(char(hi * 16 + lo));
    }
    return true;
}

std::string nonce_line(long long created, long long accepted, const std::string &nonce)
{
    return std::to_string(created) + " " + hex_of(nonce) + " " + std::to_string(accepted) + "\n";
}

// A write of the file failed: said once, until one succeeds again.
void nonce_file_failed()
{
    if (!g_nonce_file_behind)
        TRACE_T("nonce file %s not written: %s (tried again with the next token)\n\n", kNonceFile, strerror(errno));
    g_nonce_file_behind = true;
}

// The line that ends every write of the file: the time it was written.
std::string nonce_end_line() { return "end " + std::to_string((long long)time(nullptr)) + "\n"; }

// The file replaced whole by a new one written beside it and renamed over it: the rename
// replaces whatever is in its place (a symbolic link too) and never writes through it.
bool nonce_file_replace(const std::string &text)
{
    const std::string path = krv_path(kNonceFile);
    const size_t slash = path.rfind('/');
    std::string tmp = path.substr(0, slash + 1) + ".onvif_nonces.XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC); // 0600, a new file of its own
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    ok = ok && fchmod(fd, 0600) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        errno = err;
    }
    return ok;
}

// The whole memory into the file (under g_nonce_lock): the floor, then one
// "created hex-nonce accepted" line each, then the end line.
void nonce_file_rewrite()
{
    std::string text;
    if (g_nonce_floor != LLONG_MIN)
        text += "floor " + std::to_string(g_nonce_floor) + "\n";
    for (const auto &e : g_nonce_by_created)
        text += nonce_line(e.first, g_nonces[e.second].accepted, e.second);
    text += nonce_end_line();
    if (!nonce_file_replace(text)) {
        nonce_file_failed();
        return;
    }
    if (g_nonce_file_behind)
        TRACE_T("nonce file %s written again\n\n", kNonceFile);
    g_nonce_file_behind = false;
    g_nonce_file_lines = g_nonce_by_created.size();
}

// One accepted nonce more in the file (under g_nonce_lock), after the floor when it rose; the
// file is written anew once it holds mostly forgotten ones, when a write had failed, or when
// what is in its place is not the plain 0600 file of this memory.
void nonce_file_add(long long created, long long accepted, const std::string &nonce, bool floor_rose)
{
    if (!g_nonce_file_on)
        return;
    if (g_nonce_file_behind || g_nonce_file_lines > 2 * g_nonces.size() + 1024) {
        nonce_file_rewrite();
        return;
    }
    std::string line = nonce_line(created, accepted, nonce) + nonce_end_line();
    if (floor_rose)
        line = "floor " + std::to_string(g_nonce_floor) + "\n" + line;
    const int fd = open(krv_cpath(kNonceFile), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 || st.st_nlink != 1) {
        if (fd >= 0)
            close(fd);
        nonce_file_rewrite();
        return;
    }
    const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    const int err = errno;
    close(fd);
    if (!ok) {
        errno = err;
        nonce_file_failed();
        return;
    }
    ++g_nonce_file_lines;
}

enum nonce_use { NONCE_FIRST, NONCE_USED, NONCE_BEFORE_FLOOR, NONCE_AHEAD_FULL };

// `accepted`: the token's Created on the wall clock.
nonce_use nonce_first_use(const std::string &nonce, long long created, long long accepted)
{
    std::lock_guard<std::mutex> lock(g_nonce_lock);
    nonce_prune();
    if (g_nonces.count(nonce))
        return NONCE_USED;
    if (accepted <= g_nonce_floor)
        return NONCE_BEFORE_FLOOR;
    const long long present = krv_wall_clock() + kNonceAheadSlack;
    if (accepted > present && g_nonces.size() >= g_nonce_capacity / 2) {
        // Made ahead of the clock: taken only while such tokens hold less than half the memory.
        const auto first_ahead = g_nonce_by_accepted.lower_bound({present + 1, std::string()});
        if (size_t(std::distance(first_ahead, g_nonce_by_accepted.end())) >= g_nonce_capacity / 2)
            return NONCE_AHEAD_FULL;
    }
    bool floor_rose = false;
    while (!g_nonce_by_accepted.empty() && g_nonces.size() >= g_nonce_capacity) {
        // Full: the earliest goes, and nothing created up to it is taken from now on.
        const long long oldest = g_nonce_by_accepted.begin()->first;
        if (accepted <= oldest)
            return NONCE_BEFORE_FLOOR;
        g_nonce_floor = std::max(g_nonce_floor, oldest);
        nonce_forget(g_nonces.find(g_nonce_by_accepted.begin()->second));
        floor_rose = true;
    }
    g_nonces.emplace(nonce, nonce_entry{created, accepted});
    g_nonce_by_created.emplace(created, nonce);
    g_nonce_by_accepted.emplace(accepted, nonce);
    nonce_file_add(created, accepted, nonce, floor_rose);
    return NONCE_FIRST;
}

// Whether the window around `clock` takes the Created; a token made before this onvifd started
// is not taken while the nonces of the earlier run are unknown.
bool in_window(long long c, long long clock)
{
    if (c < clock - kCreatedWindow || c > clock + kCreatedWindow)
        return false;
    std::lock_guard<std::mutex> lock(g_nonce_lock);
    if (!g_refuse_before_start)
        return true;
    const long long up_s = (monotonic_ms() - g_start_ms) / 1000;
    return clock - c <= up_s + 2; // Created counts whole seconds
}

// Whether a window takes the Created; `accepted` is then the Created on the wall clock (moved
// by the zone when the reported UTC's window took it).
bool created_in_window(time_t created, long long *accepted)
{
    const long long c = created, wall = krv_wall_clock(), utc = onvif_reported_utc();
    if (in_window(c, wall)) {
        *accepted = c;
        return true;
    }
    *accepted = c + (wall - utc);
    return in_window(c, utc);
}

// The request whose token was accepted: its entry may ask again once the Security element
// is gone (the login of an operation is checked before its request is dispatched).
thread_local const struct soap *t_verified;
// The nonce the last accepted token of this thread carried, and the one a request served now
// may carry again: its upload's login was checked before the rest of it was received.
thread_local std::string t_accepted_nonce;
thread_local std::string t_carried_nonce;

// Failed logins from one address of one user name slow that name's logins from that address:
// after kFreeFailures in a row, each further failure makes them wait twice as long as the one
// before (1 s, 2 s, ... up to a minute) before one is checked again. The connection loop holds
// such a login request until the wait is over and then lets one through at a time
// (onvif_login_wait_ms), so a client that logs in rightly after failures is answered, only
// later; a login that reaches the check during the wait all the same is refused unchecked. A
// right login clears its name's count at the address; other names' logins from that address
// (a misconfigured client with a wrong user name behind an office's NAT) and other addresses
// are never slowed, and names that are no account count together, apart from the accounts
// (krv_login_backoff.h). The failures of an address are logged once per window, with their
// count.
constexpr unsigned kFreeFailures = 3;
constexpr unsigned kFirstWaitMs = 1000, kMaxWaitMs = 60000;
constexpr unsigned kForgetMs = 15 * 60 * 1000; // failures this long ago are forgotten
constexpr unsigned kFailureLogMs = 10000; // the window of the count lines (not scaled)
constexpr size_t kThrottledAddresses = 4096;
constexpr long long kClaimMs = 2000; // one login let through after the wait is being checked
// The table of the addresses: its first wait follows the failure after the free ones, and a
// login let through after a wait holds the next one of its address for kClaimMs (or until it
// fails); failures are counted for the count lines.
krv_login_backoff_t &throttle()
{
    // Used by the serving threads for the life of the process: never destroyed.
    static krv_login_backoff_t &table = *new krv_login_backoff_t(
        {kFreeFailures + 1, kFirstWaitMs, kMaxWaitMs, kForgetMs, kThrottledAddresses, kClaimMs, true,
         krv_account_is_name});
    return table;
}

void failures_log(const std::vector<krv_login_backoff_t::untold_t> &told)
{
    for (const krv_login_backoff_t::untold_t &t : told)
        TRACE_T("%lu failed logins from %s in %u s (user name %s)\n\n", t.failures, t.key.c_str(),
                kFailureLogMs / 1000, t.other_names ? "no account's" : t.account.c_str());
}

// Whether logins of the user name from the address wait now.
bool login_waits(const std::string &host, const std::string &user)
{
    if (host.empty())
        return false; // served in process, without a client address
    return throttle().wait(host, user, onvif_monotonic_ms()) > 0;
}

void login_failed(const std::string &host, const std::string &user)
{
    if (host.empty())
        return;
    std::vector<krv_login_backoff_t::untold_t> told;
    throttle().failed(host, user, onvif_monotonic_ms(), &told);
    failures_log(told);
}

void login_succeeded(const std::string &host, const std::string &user)
{
    if (host.empty())
        return;
    std::vector<krv_login_backoff_t::untold_t> told;
    throttle().passed(host, user, &told);
    failures_log(told);
}

int wsse_security_fault(struct soap *soap, const char *detail)
{
    wsse_delete_security_header(soap);
    return soap_sender_fault_subcode(soap, "wsse:FailedAuthentication",
                                     "The security token could not be authenticated or authorized",
                                     detail && *detail ? detail : nullptr);
}
} // namespace

bool onvif_digest_matches(const char *nonce_b64, const char *created, const char *password_b64,
                          const char *stored_password)
{
    if (!nonce_b64 || !created || !password_b64 || !stored_password || strlen(password_b64) != 28)
        return false;
    std::string nonce, given;
    if (!b64_decode(nonce_b64, nonce) || !b64_decode(password_b64, given) || given.size() < 20)
        return false;
    // The digest input is held to 256 bytes for the nonce and for the whole hashed text.
    std::string text = nonce + created + stored_password;
    if (nonce.size() > 256 || text.size() > 256)
        return false;
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), md);
    return memcmp(md, given.data(), SHA_DIGEST_LENGTH) == 0;
}

bool onvif_created_time(const char *text, time_t *out)
{
    // xsd:dateTime: YYYY-MM-DDThh:mm:ss[.fraction][Z|(+|-)hh:mm]; no zone counts as UTC.
    if (!text)
        return false;
    int y, mo, d, h, mi, sec, n = 0;
    if (sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) != 6 || n != 19)
        return false;
    const char *p = text + n;
    if (*p == '.') {
        ++p;
        if (*p < '0' || *p > '9')
            return false;
        while (*p >= '0' && *p <= '9')
            ++p;
    }
    long zone = 0;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        int zh, zm, zn = 0;
        if (sscanf(p + 1, "%2d:%2d%n", &zh, &zm, &zn) != 2 || zn != 5 || zh > 14 || zm > 59)
            return false;
        zone = (zh * 60L + zm) * 60 * (*p == '-' ? -1 : 1);
        p += 6;
    }
    if (*p || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60)
        return false;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap))
        return false;
    const time_t t = time_t(calendar_to_epoch(y, mo, d, h, mi, sec));
    *out = t - zone;
    return true;
}

void onvif_auth_request_begin()
{
    t_verified = nullptr;
    t_accepted_nonce.clear();
}

const std::string &onvif_auth_accepted_nonce() { return t_accepted_nonce; }

void onvif_auth_carry_nonce(const std::string &nonce) { t_carried_nonce = nonce; }

size_t onvif_nonce_capacity(size_t entries)
{
    std::lock_guard<std::mutex> lock(g_nonce_lock);
    const size_t before = g_nonce_capacity;
    g_nonce_capacity = entries ? entries : kNonceMemory;
    return before;
}

size_t onvif_nonces_remembered()
{
    std::lock_guard<std::mutex> lock(g_nonce_lock);
    return g_nonces.size();
}

void onvif_nonce_clock_skew(long long ms) { __atomic_store_n(&g_skew_ms, ms, __ATOMIC_RELAXED); }

int onvif_nonce_store_open()
{
    std::lock_guard<std::mutex> lock(g_nonce_lock);
    g_nonces.clear();
    g_nonce_by_created.clear();
    g_nonce_by_accepted.clear();
    g_nonce_floor = LLONG_MIN;
    g_nonce_file_behind = false;
    g_start_ms = monotonic_ms();
    const std::string path = krv_path(kNonceFile);
    // Only a plain file, never through a link in its place.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    std::string text;
    struct stat st {};
    bool found = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && krv_fd_read_all(fd, text);
    if (fd >= 0)
        close(fd);
    struct stat named {};
    const bool exists = lstat(path.c_str(), &named) == 0;
    const long long horizon = nonce_horizon();
    // Read whole or not at all: every line one this memory writes, the last one an end line
    // written no earlier than the file was last changed.
    long long floor = LLONG_MIN, written = LLONG_MIN;
    std::vector<std::pair<std::string, nonce_entry>> read;
    size_t at = 0;
    while (found && at < text.size()) {
        const size_t eol = text.find('\n', at);
        if (eol == std::string::npos) {
            found = false; // a line cut short
            break;
        }
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        written = LLONG_MIN;
        char *end = nullptr;
        if (!line.compare(0, 6, "floor ") || !line.compare(0, 4, "end ")) {
            const size_t from = line[0] == 'f' ? 6 : 4;
            errno = 0;
            const long long v = strtoll(line.c_str() + from, &end, 10);
            if (end == line.c_str() + from || *end || errno) {
                found = false;
                break;
            }
            if (line[0] == 'f')
                floor = std::max(floor, v);
            else
                written = v;
            continue;
        }
        // "created hex accepted"
        const size_t sp = line.find(' ');
        const size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
        std::string nonce;
        if (sp == std::string::npos || sp2 == std::string::npos || sp2 == sp + 1 ||
            !bytes_of(line.substr(sp + 1, sp2 - sp - 1), nonce)) {
            found = false;
            break;
        }
        errno = 0;
        const long long created = strtoll(line.c_str(), &end, 10);
        bool ok = end == line.c_str() + sp && !errno;
        const long long accepted = strtoll(line.c_str() + sp2 + 1, &end, 10);
        ok = ok && end != line.c_str() + sp2 + 1 && !*end && !errno;
        if (!ok) {
            found = false;
            break;
        }
        read.push_back({nonce, nonce_entry{created, accepted}});
    }
    // Empty, or changed after its last write (cut at a line's end, written by another hand).
    if (found && (written == LLONG_MIN || (long long)st.st_mtime > written + 1))
        found = false;
    // A file not read whole counts as none: its nonces are unknown, its tokens are refused.
    g_refuse_before_start = !found;
    if (found) {
        g_nonce_floor = floor;
        for (const auto &e : read) {
            if (e.second.created < horizon || g_nonces.count(e.first))
                continue;
            g_nonces.emplace(e.first, e.second);
            g_nonce_by_created.emplace(e.second.created, e.first);
            g_nonce_by_accepted.emplace(e.second.accepted, e.first);
        }
    }
    // More than the memory holds: the earliest go, under the floor.
    while (g_nonces.size() > g_nonce_capacity) {
        g_nonce_floor = std::max(g_nonce_floor, g_nonce_by_accepted.begin()->first);
        nonce_forget(g_nonces.find(g_nonce_by_accepted.begin()->second));
    }
    std::string dir = path.substr(0, path.rfind('/'));
    mkdir(dir.c_str(), 0755);
    g_nonce_file_on = true;
    nonce_file_rewrite();
    TRACE_T("nonce memory: %zu from the earlier run%s\n\n", g_nonces.size(),
            found    ? ""
            : exists ? " (the file could not be read whole: tokens created before the start are refused)"
                     : " (none found: tokens created before the start are refused)");
    return g_nonce_file_behind ? -1 : 0;
}

long long onvif_login_wait_ms(const std::string &host, const std::string &user)
{
    if (host.empty())
        return 0;
    return throttle().turn(host, user, onvif_monotonic_ms());
}

std::string onvif_token_user(const std::string &body, size_t from, size_t to)
{
    // "<prefix:Username ...>name</prefix:Username>": the element's text, as the parser reads
    // it when it holds no markup (a name written otherwise is counted under "").
    to = std::min(to, body.size());
    for (size_t at = body.find("Username", from); at != std::string::npos && at < to;
         at = body.find("Username", at + 8)) {
        if (at == 0 || (body[at - 1] != '<' && body[at - 1] != ':'))
            continue;
        const char next = at + 8 < to ? body[at + 8] : '\0';
        if (next != '>' && next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != '/')
            continue; // UsernameToken
        const size_t open_end = body.find('>', at);
        if (open_end == std::string::npos || open_end >= to || body[open_end - 1] == '/')
            return "";
        const size_t close = body.find('<', open_end + 1);
        if (close == std::string::npos || close > to)
            return "";
        std::string name = body.substr(open_end + 1, close - open_end - 1);
        const size_t first = name.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
            return "";
        return name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
    }
    return "";
}

void onvif_login_failures_flush()
{
    failures_log(throttle().windows_over(onvif_monotonic_ms(), kFailureLogMs));
}

void wsse_delete_security_header(struct soap *soap)
{
    if (soap->header)
        soap->header->wsse__Security = nullptr;
}

int auth_check(struct soap *soap)
{
    struct _wsse__UsernameToken *t = token_of(soap);
    if (t && t->Username && t->Password && t->Password->__item && t->Nonce && t->Nonce->__item &&
        t->Password->Type && t->wsu__Created)
        return 0;
    DBG_LINE_LIMITED("auth failed");
    wsse_delete_security_header(soap);
    soap->error = 400;
    DBG_LINE_LIMITED("%s %d : Auth not pass", __func__, __LINE__);
    return 400;
}

int wsse_verify_password(struct soap *soap, const char *password)
{
    struct _wsse__UsernameToken *t = token_of(soap);
    if (!t || !t->Password || !t->Password->__item)
        return wsse_security_fault(soap, nullptr);
    bool ok;
    if (t->Password->Type && strcmp(t->Password->Type, kDigestType) == 0)
        ok = t->Nonce && t->Nonce->__item && t->wsu__Created &&
             onvif_digest_matches(t->Nonce->__item, t->wsu__Created, t->Password->__item, password);
    else
        ok = strcmp(t->Password->__item, password) == 0;
    return ok ? 0 : wsse_security_fault(soap, nullptr);
}

int wsse_verify(struct soap *soap)
{
    DBG_LINE_LIMITED("enter g_onvif_authentication:%d", g_onvif_authentication);
    if (g_onvif_authentication == 0) {
        wsse_delete_security_header(soap);
        return 0;
    }
    if (t_verified == soap && !token_of(soap))
        return 0; // this request's token was accepted before it was dispatched
    int r = auth_check(soap);
    if (r)
        return r;
    const std::string host = soap->host;
    struct _wsse__UsernameToken *t = token_of(soap);
    // Counted under the name the token gives, as the connection loop counted it.
    std::string name = t->Username;
    name.erase(0, name.find_first_not_of(" \t\r\n"));
    name.erase(name.find_last_not_of(" \t\r\n") + 1);
    if (login_waits(host, name)) {
        DBG_LINE_LIMITED("!!!!!!!!!!!!!!!!!!!!!!!!logins from this address wait");
        return wsse_security_fault(soap, nullptr);
    }
    DBG_LINE_LIMITED("username = %s", t->Username);
    char user[64] = {0}, pass[64] = {0};
    int have_user = get_username(user, sizeof user) == 0 && user[0];
    get_userpasswd(pass, sizeof pass);
    DBG_LINE_LIMITED("user_arr:%s", user);
    if (!have_user || strcmp(t->Username, user) != 0) {
        DBG_LINE_LIMITED("!!!!!!!!!!!!!!!!!!!!!!!!username auth failed");
        wsse_delete_security_header(soap);
        r = wsse_security_fault(soap, "Authentication required");
        memset(pass, 0, sizeof pass);
        login_failed(host, name);
        return r;
    }
    // Created must be a time near the camera's clock; the nonce must not have been used before.
    time_t created;
    if (!onvif_created_time(t->wsu__Created, &created)) {
        DBG_LINE_LIMITED("!!!!!!!!!!!!!!!!!!!!!!!!created not a time");
        memset(pass, 0, sizeof pass);
        login_failed(host, name);
        return wsse_security_fault(soap, nullptr);
    }
    long long accepted = 0;
    if (!created_in_window(created, &accepted)) {
        DBG_LINE_LIMITED("!!!!!!!!!!!!!!!!!!!!!!!!created %lld s from the camera's clock",
                 (long long)created - (long long)krv_wall_clock());
        memset(pass, 0, sizeof pass);
        login_failed(host, name);
        return wsse_security_fault(soap, nullptr);
    }
    r = wsse_verify_password(soap, pass);
    memset(pass, 0, sizeof pass);
    if (r) {
        DBG_LINE_LIMITED("!!!!!!!!!!!!!!!!!!!!!!!!password auth failed.error = %d", soap->error);
        wsse_delete_security_header(soap);
        login_failed(host, name);
        return soap->error;
    }
    // Keyed by the nonce's bytes: other spellings of the same Base64 give the same digest.
    std::string nonce;
    if (!b64_decode(t->Nonce->__item, nonce))
        nonce = t->Nonce->__item;
    nonce_use use = nonce_first_use(nonce, (long long)created, accepted);
    if (use == NONCE_USED && !t_carried_nonce.empty() && t_carried_nonce == nonce)
        use = NONCE_FIRST; // the same request, whose start was checked
    t_carried_nonce.clear();
    if (use != NONCE_FIRST) {
        if (use == NONCE_BEFORE_FLOOR)
            DBG_LINE_LIMITED("!!!!!!!!!!!!!!!!!!!!!!!!created before the oldest nonce kept");
        else if (use == NONCE_AHEAD_FULL)
            DBG_LINE_LIMITED("!!!!!!!!!!!!!!!!!!!!!!!!created ahead of the clock, and such tokens fill the memory");
        else
            DBG_LINE_LIMITED("!!!!!!!!!!!!!!!!!!!!!!!!nonce used before");
        return wsse_security_fault(soap, nullptr);
    }
    login_succeeded(host, name);
    t_verified = soap;
    t_accepted_nonce = nonce;
    wsse_delete_security_header(soap);
    DBG_LINE_LIMITED("SOAP_OK");
    return 0;
}
