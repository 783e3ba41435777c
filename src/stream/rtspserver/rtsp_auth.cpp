// RTSP digest authentication (RFC 2617 without qop, MD5): a nonce per connection with an
// expiry, the expected responses of the user and the guest account of /data/passwd.conf,
// and the 401 challenge. Passwords and responses are never logged.
#include "stream/rtspserver/parse_rtsp.h"

#include "krv_account.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_video.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define LOG_TAG "SOC"

namespace {

const char kChallenge[] = "Server: " RTSP_AUTH_REALM "\r\nWWW-Authenticate: Digest realm=\"" RTSP_AUTH_REALM
                          "\", nonce=\"%s\"%s\r\n\r\n";

void to_hex(const unsigned char *md, unsigned n, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (unsigned i = 0; i < n; i++) {
        out[2 * i] = digits[md[i] >> 4];
        out[2 * i + 1] = digits[md[i] & 15];
    }
    out[2 * n] = '\0';
}

// An account's name and decoded password, read from the file at each check.
struct account_t {
    char name[RTSP_AUTH_FIELD_SIZE];
    char passwd[RTSP_AUTH_FIELD_SIZE];
    bool ok; // false when it cannot be read or has no name (an account without a name would
             // let anyone in with empty credentials)
    bool unread; // the account file could not be read
};

void read_account(bool guest, account_t *a)
{
    memset(a, 0, sizeof *a);
    int r = guest ? get_guestname_guestpasswd(a->name, a->passwd) : get_username_userpasswd(a->name, a->passwd);
    a->ok = r == 0 && a->name[0] != '\0';
    a->unread = r != 0;
    if (a->ok)
        str_url_decode(a->passwd);
}

void forget_account(account_t *a)
{
    OPENSSL_cleanse(a, sizeof *a);
}

// MD5(HA1 ":" nonce ":" HA2) with HA1 = MD5(name ":" realm ":" password or its hex MD5).
char *expected_response(const rtsp_request_t *req, const account_t &a, bool hashed, const char *ha2,
                        const char *nonce)
{
    if (!a.ok)
        return nullptr;
    char secret[RTSP_NONCE_SIZE], ha1[RTSP_NONCE_SIZE];
    const char *pw = a.passwd;
    if (hashed) {
        get_md5_of_string(a.passwd, secret);
        pw = secret;
    }
    std::string a1 = std::string(a.name) + ":" + req->realm + ":" + pw;
    get_md5_of_string(a1.c_str(), ha1);
    OPENSSL_cleanse(a1.data(), a1.size());
    OPENSSL_cleanse(secret, sizeof secret);
    std::string all = std::string(ha1) + ":" + nonce + ":" + ha2;
    return md5_string_hex(all.data(), all.size(), nullptr);
}

// HA2 = MD5("DESCRIBE:" uri), whatever the request's method.
void digest_ha2(const rtsp_request_t *req, char *ha2)
{
    std::string a2 = std::string("DESCRIBE:") + req->uri4authorization;
    get_md5_of_string(a2.c_str(), ha2);
}

// One account's expected response, read and computed on its own.
char *account_response(const rtsp_request_t *req, bool guest, bool hashed)
{
    if (!req)
        return nullptr;
    account_t a;
    read_account(guest, &a);
    char ha2[RTSP_NONCE_SIZE];
    digest_ha2(req, ha2);
    char *r = expected_response(req, a, hashed, ha2, req->nonce);
    forget_account(&a);
    return r;
}

bool nonce_expired(const rtsp_nonce_t *n, long long now_ms)
{
    return now_ms - n->issued_ms >= (long long)krv_delay_scaled_ms(RTSP_NONCE_LIFETIME_MS);
}

// True when the login cannot be checked: the account file is there (or whether it is cannot
// be told) but could not be read, for example for want of a descriptor. A missing file
// holds no account, and the login is refused as for a wrong password.
bool cannot_check(const account_t &user, const account_t &guest)
{
    if (!user.unread || !guest.unread)
        return false;
    return access(krv_cpath("/data/passwd.conf"), F_OK) == 0 || errno != ENOENT;
}

// Logged once, then at most once a minute with the count of the checks it happened to since.
void log_cannot_check()
{
    static rtsp_log_limit limit(60);
    unsigned since = 0;
    if (limit.due(&since))
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "account file /data/passwd.conf cannot be read: RTSP logins answered 503 (%u more)\n",
                   since);
}

// The account (RTSP_LOGIN_*) of the first candidate the response matches, in order: user
// plain, user hashed, guest hashed, guest plain; 0 when none does; -1 when the accounts
// cannot be read. Each account is read once.
int response_matches(const rtsp_request_t *req, const char *nonce)
{
    account_t user, guest;
    read_account(false, &user);
    read_account(true, &guest);
    if (cannot_check(user, guest))
        return -1;
    char ha2[RTSP_NONCE_SIZE];
    digest_ha2(req, ha2);
    const struct {
        const account_t *account;
        bool hashed;
        int login;
    } candidates[4] = {{&user, false, RTSP_LOGIN_MAIN},
                       {&user, true, RTSP_LOGIN_MAIN},
                       {&guest, true, RTSP_LOGIN_GUEST},
                       {&guest, false, RTSP_LOGIN_GUEST}};
    int pass = 0;
    bool well_formed = strnlen(req->response, 33) == 32;
    for (const auto &c : candidates) {
        char *expected = expected_response(req, *c.account, c.hashed, ha2, nonce);
        if (!expected)
            continue;
        bool match = well_formed && CRYPTO_memcmp(req->response, expected, 32) == 0;
        free(expected);
        if (match) {
            pass = c.login;
            break;
        }
    }
    forget_account(&user);
    forget_account(&guest);
    return pass;
}

// The path of a URI as the uri= of a digest names it: an absolute path as it is, else the
// path of the URI (null when it has none).
const char *resource_of(const char *uri)
{
    return uri[0] == '/' ? uri : rtsp_uri_path(uri);
}

} // namespace

char *md5_string_hex(const void *buf, size_t len, char *out33)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (!EVP_Digest(buf, len, md, &n, EVP_md5(), nullptr) || n != 16)
        return nullptr;
    char *out = out33 ? out33 : (char *)malloc(RTSP_NONCE_SIZE);
    if (out)
        to_hex(md, n, out);
    return out;
}

char *md5_file_hex(const char *path, char *out33)
{
    FILE *f = path ? fopen(krv_cpath(path), "rb") : nullptr;
    if (!f)
        return nullptr;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    char block[8192];
    size_t got;
    while (ok && (got = fread(block, 1, sizeof block, f)) > 0)
        ok = EVP_DigestUpdate(ctx, block, got);
    ok = ok && !ferror(f);
    fclose(f);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, md, &n) && n == 16;
    EVP_MD_CTX_free(ctx);
    char *out = ok ? (out33 ? out33 : (char *)malloc(RTSP_NONCE_SIZE)) : nullptr;
    if (out)
        to_hex(md, n, out);
    return out;
}

void get_md5_of_string(const char *text, char *out33)
{
    if (!md5_string_hex(text, strlen(text), out33))
        out33[0] = '\0';
}

int make_nonce(char *nonce33)
{
    unsigned char raw[16];
    size_t got = 0;
    nonce33[0] = '\0';
    while (got < sizeof raw) {
        ssize_t r = getrandom(raw + got, sizeof raw - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            // No kernel randomness: no nonce, rather than a guessable one.
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "getrandom: %s\n", strerror(errno));
            return -1;
        }
        got += (size_t)r;
    }
    to_hex(raw, sizeof raw, nonce33);
    return 0;
}

char *compute_response(const rtsp_request_t *req)
{
    return account_response(req, false, false);
}

char *compute_response_md5(const rtsp_request_t *req)
{
    return account_response(req, false, true);
}

char *compute_response_guest(const rtsp_request_t *req)
{
    return account_response(req, true, false);
}

char *compute_response_guest_md5(const rtsp_request_t *req)
{
    return account_response(req, true, true);
}

int rtsp_auth_uri_matches(const char *uri, const char *request_uri)
{
    if (!uri || !request_uri || !uri[0])
        return 0;
    if (strcmp(uri, request_uri) == 0)
        return 1;
    const char *a = resource_of(uri), *b = resource_of(request_uri);
    return a && b && strcmp(a, b) == 0;
}

rtsp_response_t *rtsp_unauthorized_res(rtsp_nonce_t *nonce, const rtsp_request_t *req, long long now_ms, bool stale)
{
    if (!nonce->value[0] || nonce_expired(nonce, now_ms)) {
        if (make_nonce(nonce->value) < 0)
            return nullptr; // no reply rather than a challenge nobody can answer safely
        nonce->issued_ms = now_ms;
    }
    char body[sizeof kChallenge + RTSP_NONCE_SIZE + 16];
    int n = snprintf(body, sizeof body, kChallenge, nonce->value, stale ? ", stale=true" : "");
    rtsp_response_t *res = new_rtsp_res(401, 0, 0, 0, 0, n, body, 0, req);
    if (res)
        res->session = -1;
    return res;
}

rtsp_login_backoff_t::rtsp_login_backoff_t(size_t capacity)
    : krv_login_backoff_t({RTSP_LOGIN_FREE_FAILURES, RTSP_LOGIN_FIRST_WAIT_MS, RTSP_LOGIN_MAX_WAIT_MS,
                           RTSP_LOGIN_FORGET_MS, capacity, 0, false, krv_account_is_name})
{
}

rtsp_login_backoff_t &rtsp_login_backoff(void)
{
    // Used by worker threads for the life of the process: never destroyed.
    static rtsp_login_backoff_t &table = *new rtsp_login_backoff_t;
    return table;
}

int rtsp_auth_check(rtsp_nonce_t *nonce, const rtsp_request_t *req, long long now_ms, rtsp_response_t **reply,
                    int *outcome)
{
    int ignored;
    if (!outcome)
        outcome = &ignored;
    *outcome = RTSP_TRY_NONE;
    *reply = nullptr;
    if (!req->realm[0] || !req->nonce[0] || !req->response[0]) {
        nonce->value[0] = '\0'; // a new challenge: a new nonce
        *reply = rtsp_unauthorized_res(nonce, req, now_ms, false);
        return 0;
    }
    // Credentials for another nonce (another connection's, or one of this connection that
    // was replaced): a challenge with this connection's nonce.
    if (!nonce->value[0] || strcmp(req->nonce, nonce->value) != 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "digest for an unknown nonce\n");
        *reply = rtsp_unauthorized_res(nonce, req, now_ms, false);
        return 0;
    }
    bool scope_ok = strcmp(req->realm, RTSP_AUTH_REALM) == 0 && rtsp_auth_uri_matches(req->uri4authorization, req->uri);
    int pass = scope_ok ? response_matches(req, nonce->value) : 0;
    if (pass < 0) {
        // A server fault, not a wrong password: the client is not told to ask the user again.
        log_cannot_check();
        *reply = rtsp_res_status(503, req);
        return 0;
    }
    *outcome = pass ? RTSP_TRY_RIGHT : RTSP_TRY_WRONG;
    if (nonce_expired(nonce, now_ms)) {
        // Right credentials on an old nonce: the player retries with the new one silently.
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "digest nonce expired\n");
        nonce->value[0] = '\0';
        *reply = rtsp_unauthorized_res(nonce, req, now_ms, pass != 0);
        return 0;
    }
    if (!pass) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", scope_ok ? "digest check failed" : "digest for another realm or uri");
        *reply = rtsp_unauthorized_res(nonce, req, now_ms, false);
    }
    return pass;
}
