#include "krv_account.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "krv_conf_line.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"

namespace {

bool read_text(const char *device_path, std::string &text)
{
    int fd = open(krv_cpath(device_path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = krv_fd_read_all(fd, text);
    close(fd);
    return ok;
}

// Each line of a settings text taken apart with the shared line parser: fn(kind, line).
template <typename Fn> void each_line(const std::string &text, Fn fn)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        krv_conf_line l;
        krv_conf_line_kind kind = krv_conf_parse_line(line, &l);
        fn(kind, l);
    }
}

// The value of `key` in a settings text, each line read with the shared line parser (the
// last line of the key counts), or false.
bool setting(const std::string &text, const char *key, std::string &value)
{
    bool found = false;
    each_line(text, [&](krv_conf_line_kind kind, const krv_conf_line &l) {
        if (kind != KRV_CONF_SETTING || l.key != key)
            return;
        value.assign(l.value.data(), l.value.size());
        found = true;
    });
    return found;
}

// What is wrong with an account file for its owner to see ("" when nothing): an empty file, no
// line that can be read, no account, lines that cannot be read, or one of the account keys set
// twice to different values (the last one counts, as for every reader of the settings files).
// The lines are read as the value reader reads them.
std::string account_file_damage(const std::string &text)
{
    if (text.empty())
        return "it is empty";
    static const char *const keys[] = {"username", "userpasswd", "guestname", "guestpasswd"};
    std::string first[4];
    bool seen[4] = {false, false, false, false};
    int settings = 0, bad = 0;
    std::string repeated;
    each_line(text, [&](krv_conf_line_kind kind, const krv_conf_line &l) {
        if (kind == KRV_CONF_BAD)
            bad++;
        if (kind != KRV_CONF_SETTING)
            return;
        settings++;
        for (int k = 0; k < 4; k++) {
            if (l.key != keys[k])
                continue;
            if (seen[k] && first[k] != l.value && repeated.find(keys[k]) == std::string::npos)
                repeated += std::string(repeated.empty() ? "" : ", ") + keys[k];
            if (!seen[k])
                first[k].assign(l.value.data(), l.value.size());
            seen[k] = true;
        }
    });
    for (std::string &v : first)
        OPENSSL_cleanse(&v[0], v.size());
    if (!repeated.empty())
        return repeated + " set twice to different values";
    if (settings == 0)
        return "no line of it can be read";
    if (!seen[0] && !seen[2])
        return "it names no account";
    if (bad > 0)
        return std::to_string(bad) + " of its lines cannot be read";
    return "";
}

// A damage is told once per start of the program (the readers run at every login), and again
// only when it changes.
struct damage_report {
    std::mutex lock;
    std::string told;
};

void report_once(damage_report &r, const char *fmt, const char *what, const std::string &why)
{
    {
        std::lock_guard<std::mutex> hold(r.lock);
        std::string key = std::string(what) + "\n" + why;
        if (r.told == key)
            return;
        r.told = key;
    }
    krv_syslog(LOG_ERR, fmt, what, why.c_str());
}

damage_report g_passwd_damage_told;
damage_report g_key_damage_told;

void put(char *out, size_t size, const std::string &v)
{
    if (out == nullptr || size == 0)
        return;
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    memcpy(out, v.data(), n);
    out[n] = '\0';
}

} // namespace

const char *krv_account_key_path()
{
    thread_local std::string path;
    std::string text, v;
    path = read_text("/data/webcfg.conf", text) && setting(text, "rsa_private_key", v) && !v.empty() && v[0] == '/'
               ? v
               : "/data/rsa_private_key.pem";
    return path.c_str();
}

int krv_account_decrypt(const char *b64, size_t len, unsigned char *out, size_t out_size)
{
    if (b64 == nullptr || out == nullptr || len == 0 || len > 1364 || len % 4 != 0)
        return -1;
    std::vector<unsigned char> cipher(len / 4 * 3 + 1);
    int clen = EVP_DecodeBlock(cipher.data(), reinterpret_cast<const unsigned char *>(b64), static_cast<int>(len));
    if (clen <= 0)
        return -1;
    // EVP_DecodeBlock counts the padding bytes as data.
    for (size_t i = len; i > 0 && b64[i - 1] == '='; i--)
        clen--;
    const char *key_path = krv_account_key_path();
    FILE *f = fopen(krv_cpath(key_path), "r");
    if (f == nullptr) {
        // A text as long as a ciphertext of a 512-bit key or more was stored by the web pages:
        // without the key no such password can be checked.
        if (clen >= 64)
            report_once(g_key_damage_told, "private key %s cannot be opened (%s): the passwords stored encrypted "
                                           "cannot be checked, those logins are refused\n",
                        key_path, std::string(strerror(errno)));
        return -1;
    }
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (key == nullptr) {
        report_once(g_key_damage_told, "private key %s is damaged (%s): the passwords stored encrypted cannot be "
                                       "checked, those logins are refused\n",
                    key_path, std::string("no PEM private key can be read from it"));
        return -1;
    }
    int result = -1;
    std::vector<unsigned char> plain(static_cast<size_t>(EVP_PKEY_get_size(key)) + 1);
    size_t plen = plain.size();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (ctx != nullptr && EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_decrypt(ctx, plain.data(), &plen, cipher.data(), static_cast<size_t>(clen)) > 0 &&
        plen <= out_size) {
        memcpy(out, plain.data(), plen);
        result = static_cast<int>(plen);
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return result;
}

int krv_account_read(bool guest, char *name, size_t name_size, char *passwd, size_t passwd_size)
{
    put(name, name_size, "");
    put(passwd, passwd_size, "");
    std::string text;
    if (!read_text("/data/passwd.conf", text)) {
        krv_syslog(LOG_WARNING, "account file /data/passwd.conf unreadable\n");
        return -1;
    }
    std::string damage = account_file_damage(text);
    if (!damage.empty())
        report_once(g_passwd_damage_told, "account file %s is damaged (%s): restore it from the factory copy or set "
                                          "the accounts again\n",
                    "/data/passwd.conf", damage);
    std::string n, p;
    setting(text, guest ? "guestname" : "username", n);
    setting(text, guest ? "guestpasswd" : "userpasswd", p);
    put(name, name_size, n);
    unsigned char plain[512];
    int len = krv_account_decrypt(p.c_str(), p.size(), plain, sizeof plain);
    if (len >= 0 && memchr(plain, '\0', static_cast<size_t>(len)) == nullptr)
        put(passwd, passwd_size, std::string(reinterpret_cast<char *>(plain), static_cast<size_t>(len)));
    else
        put(passwd, passwd_size, p);
    OPENSSL_cleanse(plain, sizeof plain);
    OPENSSL_cleanse(&p[0], p.size());
    OPENSSL_cleanse(&text[0], text.size());
    return 0;
}

bool krv_account_is_name(const std::string &name)
{
    std::string text;
    if (name.empty() || !read_text("/data/passwd.conf", text))
        return false;
    std::string main_name, guest_name;
    setting(text, "username", main_name);
    setting(text, "guestname", guest_name);
    OPENSSL_cleanse(&text[0], text.size());
    return name == main_name || name == guest_name;
}

int krv_account_write_login()
{
    std::string lines;
    for (bool guest : {false, true}) {
        char name[128], passwd[512];
        if (krv_account_read(guest, name, sizeof name, passwd, sizeof passwd) != 0)
            return -1;
        const char *fault = krv_account_name_fault(name);
        bool usable = fault == nullptr && passwd[0] != '\0';
        if (fault != nullptr && (name[0] != '\0' || passwd[0] != '\0'))
            krv_syslog(LOG_ERR, "%s account of /data/passwd.conf left out of the web login: its user name: %s\n",
                       guest ? "guest" : "main", fault);
        if (usable) {
            std::string a1 = std::string(name) + ":" KRV_WEB_REALM ":" + passwd;
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            if (EVP_Digest(a1.data(), a1.size(), md, &n, EVP_md5(), nullptr) != 1 || n != 16) {
                OPENSSL_cleanse(&a1[0], a1.size());
                OPENSSL_cleanse(passwd, sizeof passwd);
                return -1;
            }
            static const char HEX[] = "0123456789abcdef";
            lines += std::string(name) + ":" KRV_WEB_REALM ":";
            for (unsigned int i = 0; i < n; i++) {
                lines += HEX[md[i] >> 4];
                lines += HEX[md[i] & 15];
            }
            lines += "\n";
            OPENSSL_cleanse(&a1[0], a1.size());
        }
        OPENSSL_cleanse(passwd, sizeof passwd);
    }
    // Only the web server reads it: the hashes open the accounts as well as the passwords do,
    // so the file is private from its first byte.
    if (krv_file_write_whole(KRV_WEB_LOGIN_FILE, lines, KRV_FILE_SECRET) != 0) {
        krv_syslog(LOG_ERR, "web login file %s not written: %s\n", KRV_WEB_LOGIN_FILE, strerror(errno));
        return -1;
    }
    return 0;
}
