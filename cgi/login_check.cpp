#include "login_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "access.h"
#include "krv_account.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "krv_web_secret.h"

namespace {

// The keys of a Digest Authorization header that the web server reads (RFC 7616 without
// "opaque", which it never sends, and "username*"), as it spells them: it scans the bytes of
// any other key and its value for these.
const char *const DIGEST_KEYS[] = {"username", "realm", "nonce", "uri", "algorithm",
                                   "qop",      "cnonce", "nc",  "response", "userhash"};

bool digest_key(const std::string &key)
{
    for (const char *k : DIGEST_KEYS)
        if (key == k)
            return true;
    return false;
}

} // namespace

bool digest_login_parse(const char *header, digest_login *out)
{
    *out = digest_login{};
    if (header == nullptr)
        return false;
    const std::string h = header;
    std::map<std::string, std::string> fields;
    size_t at = 0;
    auto blanks = [&] {
        while (at < h.size() && (h[at] == ' ' || h[at] == '\t'))
            at++;
    };
    blanks();
    while (at < h.size()) {
        size_t eq = at;
        while (eq < h.size() && h[eq] >= 'a' && h[eq] <= 'z')
            eq++;
        std::string key = h.substr(at, eq - at);
        if (eq >= h.size() || h[eq] != '=' || !digest_key(key) || fields.count(key) != 0)
            return false;
        at = eq + 1;
        std::string value;
        if (at < h.size() && h[at] == '"') {
            size_t close = h.find('"', at + 1);
            if (close == std::string::npos)
                return false;
            value = h.substr(at + 1, close - at - 1);
            for (char c : value)
                if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    return false;
            at = close + 1;
            blanks();
        } else {
            size_t end = at;
            while (end < h.size() && h[end] != ',')
                end++;
            value = h.substr(at, end - at);
            if (value.empty())
                return false;
            for (char c : value)
                if (c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
                    return false;
            at = end;
        }
        fields[key] = value;
        if (at >= h.size())
            break;
        if (h[at] != ',')
            return false;
        at++;
        blanks();
        if (at >= h.size())
            return false; // a trailing comma
    }
    if (fields.count("nonce") == 0)
        return false;
    out->username = fields["username"];
    out->nonce = fields["nonce"];
    out->has_nc = fields.count("nc") != 0;
    out->nc = out->has_nc ? fields["nc"] : "";
    return true;
}

namespace {

std::string nonce_mac(const std::string &secret, const std::string &stem)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char *>(stem.data()), stem.size(), mac, &len) == nullptr)
        return "";
    return krv_hex(mac, len);
}

} // namespace

bool web_nonce_make(std::string *nonce, time_t now)
{
    std::string secret;
    unsigned char raw[8];
    if (!krv_web_secret(&secret) || !krv_random_bytes(raw, sizeof raw))
        return false;
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%08llx", static_cast<unsigned long long>(now));
    std::string stem = std::string(stamp) + ":" + krv_hex(raw, sizeof raw);
    std::string mac = nonce_mac(secret, stem);
    if (mac.empty())
        return false;
    *nonce = stem + ":" + mac;
    return true;
}

bool web_nonce_valid(const std::string &nonce, time_t *issued)
{
    size_t first = nonce.find(':');
    size_t second = first == std::string::npos ? first : nonce.find(':', first + 1);
    if (first == std::string::npos || first == 0 || first > 16 || second != first + 17)
        return false;
    std::string stamp = nonce.substr(0, first), stem = nonce.substr(0, second), mac = nonce.substr(second + 1);
    if (stamp.find_first_not_of("0123456789abcdef") != std::string::npos ||
        stem.find_first_not_of("0123456789abcdef:") != std::string::npos || mac.size() != 64)
        return false;
    std::string secret;
    if (!krv_web_secret(&secret))
        return false;
    std::string expected = nonce_mac(secret, stem);
    if (expected.size() != mac.size() || CRYPTO_memcmp(expected.data(), mac.data(), mac.size()) != 0)
        return false;
    *issued = static_cast<time_t>(strtoull(stamp.c_str(), nullptr, 16));
    return true;
}

namespace {

// The nonce counts of the changes made with each digest nonce, per account (device path,
// tmpfs: gone at a restart, with the nonces the server took before it).
const char NONCE_TABLE[] = "/dev/web_digest_nonces";
// Nonces kept per account; beyond it the one issued first goes, and no nonce issued at or
// before it is taken for a change any more (the account's floor). A nonce lives ten minutes:
// a page's client uses one nonce for many changes, so 256 of them are far more than an
// account's clients hold at once.
constexpr size_t NONCES_KEPT = 256;
// How long the web server takes a nonce (seconds).
constexpr long NONCE_LIFETIME = 600;

struct nonce_counts {
    std::string user;
    std::string nonce; // "-": the account's floor row
    uint64_t highest = 0; // the highest count used for a change (the floor row: its issue time)
    uint64_t seen = 0;    // bit i: count highest - i used
    long issued = 0;      // the nonce's issue time
};

std::vector<nonce_counts> parse_table(const std::string &text)
{
    std::vector<nonce_counts> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        nonce_counts r;
        if (fields >> r.user >> r.nonce >> r.highest >> std::hex >> r.seen >> std::dec >> r.issued)
            rows.push_back(r);
    }
    return rows;
}

// Records `count` for the nonce; false when it was used before (or is older than the window).
bool record_count(nonce_counts *r, uint64_t count)
{
    if (count > r->highest) {
        uint64_t shift = count - r->highest;
        r->seen = shift >= 64 ? 0 : r->seen << shift;
        r->seen |= 1;
        r->highest = count;
        return true;
    }
    uint64_t back = r->highest - count;
    if (back >= 64 || (r->seen >> back & 1) != 0)
        return false;
    r->seen |= uint64_t(1) << back;
    return true;
}

// Takes the use of (nonce, count) by `user` into the table; false when it must not make a
// change.
bool take_use(std::vector<nonce_counts> &rows, const std::string &user, const std::string &nonce, time_t issued,
              uint64_t count, time_t now)
{
    nonce_counts *floor = nullptr, *row = nullptr;
    size_t kept = 0;
    for (auto &x : rows) {
        if (x.user != user)
            continue;
        if (x.nonce == "-")
            floor = &x;
        else if (x.nonce == nonce)
            row = &x;
        else
            kept++;
    }
    if (row != nullptr)
        return record_count(row, count);
    if (floor != nullptr && static_cast<uint64_t>(issued) <= floor->highest)
        return false;
    // Rows of the account that go: those the web server no longer takes, and the first issued
    // while the account keeps too many. Each raises the floor to its issue time.
    long raise = -1;
    std::vector<nonce_counts> left;
    std::vector<size_t> mine;
    for (auto &x : rows) {
        if (x.user == user && x.nonce != "-" && x.issued + NONCE_LIFETIME < now) {
            raise = std::max(raise, x.issued);
            kept--;
            continue;
        }
        left.push_back(x);
    }
    rows.swap(left);
    while (kept >= NONCES_KEPT) {
        size_t first = rows.size();
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].user == user && rows[i].nonce != "-" && (first == rows.size() || rows[i].issued < rows[first].issued))
                first = i;
        if (first == rows.size())
            break;
        raise = std::max(raise, rows[first].issued);
        rows.erase(rows.begin() + static_cast<long>(first));
        kept--;
    }
    if (raise >= 0) {
        floor = nullptr;
        for (auto &x : rows)
            if (x.user == user && x.nonce == "-")
                floor = &x;
        if (floor == nullptr) {
            rows.push_back(nonce_counts{user, "-", 0, 0, 0});
            floor = &rows.back();
        }
        floor->highest = std::max<uint64_t>(floor->highest, static_cast<uint64_t>(raise));
        if (static_cast<uint64_t>(issued) <= floor->highest)
            return false;
    }
    rows.push_back(nonce_counts{user, nonce, count, 1, static_cast<long>(issued)});
    return true;
}

} // namespace

bool cgi_login_replayed(const request *req)
{
    if (cgi_request_kind(req) == CGI_READS)
        return false;
    const char *auth = getenv("HTTP_AUTHORIZATION");
    // The scheme and the blanks after it, as the web server reads them (a tab is a blank too).
    if (auth == nullptr || strncasecmp(auth, "Digest", 6) != 0 || (auth[6] != ' ' && auth[6] != '\t'))
        return false;
    digest_login login;
    if (!digest_login_parse(auth + 7, &login))
        return true; // the server took it, yet it reads in two ways: not trusted
    time_t issued = 0;
    if (!web_nonce_valid(login.nonce, &issued))
        return true;
    uint64_t count = 0; // a login without a count (no qop): its first change is count 0
    if (login.has_nc) {
        char *end = nullptr;
        count = strtoull(login.nc.c_str(), &end, 16);
        if (login.nc.size() > 16 || *end != '\0' || login.nc.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return true;
    }
    const char *remote = getenv("REMOTE_USER");
    std::string user = remote != nullptr && remote[0] != '\0' ? remote : login.username;
    // The table is split on blanks: an account name is kept in a form without them.
    for (char &c : user)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            c = '_';
    if (user.empty())
        user = "-";
    bool replayed = false;
    // The table is the CGI's own memory: a link, FIFO or anything but a plain file in its place
    // is removed (never written through, never waited on) and the table starts again.
    struct stat planted{};
    if (lstat(krv_cpath(NONCE_TABLE), &planted) == 0 && !S_ISREG(planted.st_mode))
        unlink(krv_cpath(NONCE_TABLE));
    int made = open(krv_cpath(NONCE_TABLE), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (made >= 0)
        close(made);
    const time_t now = time(nullptr);
    int r = krv_file_rewrite_locked(
        NONCE_TABLE,
        [&](const std::string &old, std::string &updated) {
            std::vector<nonce_counts> rows = parse_table(old);
            if (!take_use(rows, user, login.nonce, issued, count, now)) {
                replayed = true;
                return false;
            }
            std::ostringstream out;
            for (const auto &x : rows)
                out << x.user << ' ' << x.nonce << ' ' << x.highest << ' ' << std::hex << x.seen << std::dec << ' '
                    << x.issued << '\n';
            updated = out.str();
            return true;
        },
        0600);
    if (r < 0) {
        // Nothing to tell a first use from a replay: the change is not made.
        krv_syslog(LOG_ERR, "cgi: digest nonce table %s cannot be written: %s\n", NONCE_TABLE, strerror(errno));
        return true;
    }
    return replayed;
}

void cgi_print_login_again(const char *body)
{
    std::string nonce;
    // Issued a little before now: the web server's clock reads whole seconds, and a nonce
    // from its future would be stale to it.
    if (!web_nonce_make(&nonce, time(nullptr) - 2)) {
        // No good key this moment (camcored replaces a damaged one within its pass): the
        // client is still asked to log in again, on a nonce the login script takes for none,
        // so its next try gets the web server's challenge and then a signed one.
        krv_syslog(LOG_ERR, "cgi: no digest nonce can be made (no nonce secret)\n");
        unsigned char raw[8] = {0};
        krv_random_bytes(raw, sizeof raw);
        char stamp[32];
        snprintf(stamp, sizeof stamp, "%08llx", static_cast<unsigned long long>(time(nullptr)));
        nonce = std::string(stamp) + ":" + krv_hex(raw, sizeof raw);
    }
    std::string header = std::string("WWW-Authenticate: Digest realm=\"") + KRV_WEB_REALM +
                         "\", charset=\"UTF-8\", algorithm=MD5, nonce=\"" + nonce + "\", qop=\"auth\", stale=true";
    http_print_status("HTTP/1.1 401 Unauthorized", body, strlen(body), JSON, header.c_str());
}
