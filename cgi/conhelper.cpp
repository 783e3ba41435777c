#include "conhelper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "krv_conf_line.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "krv_setting_ranges.h"
#include "utils.h"

unsigned g_conf_write_pause_ms = 500;
bool g_conf_write_sync = true;

static const char DEFAULT_SEPS[] = "\t\n\v\f\r \"";

void rtrim(char *s, const char *seps)
{
    if (s == nullptr)
        return;
    if (seps == nullptr)
        seps = DEFAULT_SEPS;
    size_t n = strlen(s);
    while (n > 0 && strchr(seps, s[n - 1]) != nullptr)
        s[--n] = '\0';
}

void ltrim(char *s, const char *seps)
{
    if (s == nullptr)
        return;
    if (seps == nullptr)
        seps = DEFAULT_SEPS;
    size_t skip = strspn(s, seps);
    if (skip > 0)
        memmove(s, s + skip, strlen(s + skip) + 1);
}

void trim(char *s, const char *seps)
{
    rtrim(s, seps);
    ltrim(s, seps);
}

int Cstrpos(const char *haystack, const char *needle)
{
    const char *p = strstr(haystack, needle);
    return p ? static_cast<int>(p - haystack) : -1;
}

static std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(DEFAULT_SEPS);
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(DEFAULT_SEPS);
    return s.substr(b, e - b + 1);
}

static entry_t **entries(configure *c) { return static_cast<entry_t **>(c->list.ptr); }

static entry_t *conf_getparameter(configure *c, const char *key)
{
    size_t klen = strlen(key);
    for (uint32_t i = 0; i < c->list.used; i++)
        if (strlen(entries(c)[i]->key) == klen && memcmp(entries(c)[i]->key, key, klen) == 0)
            return entries(c)[i];
    return nullptr;
}

static entry_t *conf_next(configure *c)
{
    if (c->list.curIdx >= c->list.used)
        return nullptr;
    return entries(c)[c->list.curIdx++];
}

static bool conf_hasNext(configure *c) { return c->list.used > 0; }
static void conf_seek(configure *c) { c->list.curIdx = 0; }

static void conf_put(configure *c, const char *key_in, const char *value)
{
    char key[128];
    snprintf(key, sizeof key, "%s", key_in ? key_in : "");
    trim(key, nullptr);
    entry_t *e = conf_getparameter(c, key);
    if (e == nullptr) {
        if (c->list.used == c->list.sized) {
            uint32_t n = c->list.sized + 8;
            void *p = realloc(c->list.ptr, n * sizeof(entry_t *));
            assert(p != nullptr);
            c->list.ptr = p;
            c->list.sized = n;
        }
        e = static_cast<entry_t *>(calloc(1, sizeof(entry_t)));
        assert(e != nullptr);
        snprintf(e->key, sizeof e->key, "%s", key);
        entries(c)[c->list.used++] = e;
    }
    memset(e->value, 0, sizeof e->value);
    const char *v = value ? value : "";
    size_t vlen = strlen(v);
    if (vlen >= sizeof e->value)
        vlen = sizeof e->value - 1;
    memcpy(e->value, v, vlen);
}

static buffer_entry_t *conf_join(configure *c, const char *separator)
{
    if (c->list.used == 0)
        return nullptr;
    std::string text;
    for (uint32_t i = c->list.curIdx; i < c->list.used; i++) {
        if (i > c->list.curIdx)
            text += separator ? separator : "";
        text += entries(c)[i]->key;
        text += "=";
        text += entries(c)[i]->value;
    }
    auto *b = static_cast<buffer_entry_t *>(calloc(1, sizeof(buffer_entry_t)));
    assert(b != nullptr);
    char *p = static_cast<char *>(malloc(text.size() + 1));
    assert(p != nullptr);
    memcpy(p, text.c_str(), text.size() + 1);
    b->ptr = p;
    b->used = static_cast<uint32_t>(text.size());
    b->sized = b->used + 1;
    return b;
}

// One exchange with the local query service on UDP 6800: the reply text, or false when
// nothing came within 2 s.
static bool query_6800(const char *query, std::string &reply)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(6800);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (sendto(fd, query, strlen(query), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >= 0) {
        char buf[1025] = {0};
        ssize_t n = recv(fd, buf, 1024, 0);
        if (n > 0) {
            reply.assign(buf, static_cast<size_t>(n));
            ok = true;
        }
    }
    close(fd);
    return ok;
}

static void conf_parser(configure *c, const char *query)
{
    std::string reply;
    if (query == nullptr || !query_6800(query, reply))
        return;
    size_t pos = 0;
    for (;;) {
        size_t amp = reply.find('&', pos);
        std::string piece = reply.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = piece.find('=');
        std::string k = piece.substr(0, eq);
        std::string v = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
        if (k.size() < 128)
            c->put(c, k.c_str(), v.c_str());
        if (amp == std::string::npos)
            break;
        pos = amp + 1;
    }
}

static void recvfromSOC(void *buf, const char *query)
{
    std::string reply;
    if (buf != nullptr && query != nullptr && query_6800(query, reply))
        buffer_append_string(static_cast<buffer *>(buf), reply.c_str());
}

configure *configure_init()
{
    auto *c = static_cast<configure *>(calloc(1, sizeof(configure)));
    assert(c != nullptr);
    c->getparameter = conf_getparameter;
    c->next = conf_next;
    c->hasNext = conf_hasNext;
    c->join = conf_join;
    c->seek = conf_seek;
    c->put = conf_put;
    c->parser = conf_parser;
    c->recvfrom = recvfromSOC;
    return c;
}

void configure_free(configure *c)
{
    if (c == nullptr)
        return;
    for (uint32_t i = 0; i < c->list.used; i++)
        free(entries(c)[i]);
    free(c->list.ptr);
    free(c);
}

// ---- the file format ----

struct setting_line {
    std::string key, value;
};

// A line (without its LF) that is a setting: first character a letter, an "=" in it, and
// the line, key and value within their limits.
static bool parse_setting(const std::string &line, setting_line &out)
{
    if (line.empty() || line.size() > 511)
        return false;
    unsigned char c0 = static_cast<unsigned char>(line[0]);
    if (!((c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z')))
        return false;
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    out.key = trimmed(line.substr(0, eq));
    out.value = trimmed(line.substr(eq + 1));
    return out.key.size() <= 127 && out.value.size() <= 383;
}

static std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, nl - pos + 1));
        pos = nl + 1;
    }
    return lines;
}

static std::string strip_lf(const std::string &l)
{
    return !l.empty() && l.back() == '\n' ? l.substr(0, l.size() - 1) : l;
}

static bool read_file(const char *path, std::string &text) { return krv_file_read_whole(path, text) == 0; }

static bool is_net_conf(const char *path) { return strcmp(path, "/data/net.conf") == 0; }

static std::string written_form(const char *path, const std::string &key, const std::string &value)
{
    if (is_net_conf(path))
        return key + "=" + value + "\n";
    return key + " = \"" + value + "\"\n";
}

// nullptr when the key and value can be written to `path` and read back as they are, else why
// not: the start scripts' network file takes only the values of each field, the account file
// only user names the web login file can hold.
static const char *setting_fault(const char *path, const char *key, const char *value)
{
    if (krv_conf_text_fault(key) || strchr(key, '=') != nullptr || strchr(key, ' ') != nullptr)
        return "not a key the file can hold";
    if (is_net_conf(path))
        return krv_conf_key_ok(key) ? krv_net_conf_value_fault(key, value) : "not a key the file can hold";
    if (const char *fault = krv_conf_value_fault(value))
        return fault;
    size_t n = strlen(path);
    if (n >= 12 && strcmp(path + n - 12, "/passwd.conf") == 0 &&
        (strcmp(key, "username") == 0 || strcmp(key, "guestname") == 0))
        return krv_account_name_fault(value);
    return nullptr;
}

bool configure_refused(configure *conf, const char *path, std::string *why)
{
    for (uint32_t i = 0; i < conf->list.used; i++) {
        entry_t *e = entries(conf)[i];
        // A word its reader takes by its beginning ("8k" for the sample rate 8) is stored as
        // that word, the one form the pages and the readers know.
        std::string word = setting_form_word(path, e->key, e->value);
        if (!word.empty())
            conf->put(conf, e->key, word.c_str());
        // A numeric setting also has to lie inside the range its reader takes.
        std::string fault;
        if (const char *f = setting_fault(path, e->key, e->value))
            fault = f;
        else
            fault = setting_range_fault(path, e->key, e->value);
        if (!fault.empty()) {
            krv_syslog(LOG_WARNING, "cgi: nothing written to %s: setting %.64s refused: %s\n", path,
                       krv_conf_text_fault(e->key) ? "(bad key)" : e->key, fault.c_str());
            if (why != nullptr)
                *why = std::string(e->key) + ": " + fault;
            return true;
        }
    }
    return false;
}

static void after_write()
{
    if (g_conf_write_pause_ms)
        usleep(g_conf_write_pause_ms * 1000);
    if (g_conf_write_sync)
        sync();
}

void configure_parse2web(configure *conf, const config_keys *keys, const char *path)
{
    std::string text;
    if (conf == nullptr || path == nullptr || !read_file(path, text))
        return;
    // A key set twice counts with its last line, as the camera application reads it; a switch
    // that makes the camera reach out, set twice to different values, reads as off there, and
    // so it does here.
    std::map<std::string, std::string> seen;
    std::set<std::string> switched_off;
    for (const std::string &l : split_lines(text)) {
        setting_line s;
        if (!parse_setting(strip_lf(l), s))
            continue;
        auto before = seen.find(s.key);
        if (before != seen.end() && before->second != s.value)
            if (const char *sw = krv_conf_network_switch_of(s.key))
                switched_off.insert(sw);
        seen[s.key] = s.value;
    }
    for (const std::string &l : split_lines(text)) {
        setting_line s;
        if (!parse_setting(strip_lf(l), s))
            continue;
        if (switched_off.count(s.key) != 0)
            s.value = "0";
        if (keys != nullptr) {
            bool match = false;
            for (const config_keys *k = keys; k->ktype != 1 && k->k != nullptr; k++) {
                if (strncmp(s.key.c_str(), k->k, k->klen) == 0) {
                    match = true;
                    break;
                }
            }
            if (!match)
                continue;
        }
        conf->put(conf, s.key.c_str(), s.value.c_str());
    }
}

void configure_parse2web_single(configure *conf, const char *key, int klen, const char *path)
{
    std::string text;
    if (conf == nullptr || key == nullptr || path == nullptr || !read_file(path, text))
        return;
    for (const std::string &l : split_lines(text)) {
        setting_line s;
        if (!parse_setting(strip_lf(l), s))
            continue;
        // A key set twice counts with its last line, as the whole-file reader and the camera
        // application take it.
        if (static_cast<int>(s.key.size()) == klen && strncmp(s.key.c_str(), key, static_cast<size_t>(klen)) == 0)
            conf->put(conf, key, s.value.c_str());
    }
}

void setDns(const char *server)
{
    if (server == nullptr || cgi_unsafe_setting_text(server)) {
        krv_syslog(LOG_WARNING, "cgi: name server refused: CR, LF or double quote in it\n");
        return;
    }
    std::string line = std::string("nameserver ") + server + "\n";
    int fd = open(krv_cpath("/etc/resolv.conf"), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    krv_fd_pwrite_all(fd, line);
    close(fd);
}

bool configure_parse2text(configure *conf, const char *path, const std::string &old, std::string &updated)
{
    bool found = false;
    for (const std::string &l : split_lines(old)) {
        setting_line s;
        if (!parse_setting(strip_lf(l), s)) {
            updated += l;
            continue;
        }
        std::string value = s.value;
        entry_t *e = conf->getparameter(conf, s.key.c_str());
        if (e != nullptr) {
            found = true;
            value = e->value;
        }
        updated += written_form(path, s.key, value);
    }
    return found;
}

// Logs a write that did not reach the file and fills `why` with what could not be saved.
static int write_failed(const char *path, int result, int err, std::string *why)
{
    krv_syslog(LOG_ERR, "cgi: rewriting %s failed (%d): %s\n", path, result, strerror(err));
    if (why != nullptr)
        *why = std::string(path) + " could not be written: " + strerror(err);
    return -1;
}

int configure_parse2file(configure *conf, const char *path, std::string *why)
{
    if (conf == nullptr || path == nullptr)
        return 0;
    // The values first: a refused value answers so whether or not the file is there.
    if (configure_refused(conf, path, why))
        return -1;
    // A missing file is not created (nothing of it to change).
    struct stat st;
    if (stat(krv_cpath(path), &st) != 0)
        return 0;
    if (is_net_conf(path)) {
        entry_t *dns = conf->getparameter(conf, "fdns");
        if (dns != nullptr)
            setDns(dns->value);
    }
    int r = krv_file_rewrite_locked(path, [&](const std::string &old, std::string &updated) {
        return configure_parse2text(conf, path, old, updated);
    });
    if (r < 0)
        return write_failed(path, r, errno, why);
    if (r == KRV_REWRITE_WRITTEN)
        after_write();
    return 0;
}

// The written lines of every entry from the cursor onward.
static std::string entries_text(configure *conf, const char *path, bool values_only)
{
    std::string text;
    for (uint32_t i = conf->list.curIdx; i < conf->list.used; i++) {
        entry_t *e = entries(conf)[i];
        text += values_only ? std::string(e->value) + "\n" : written_form(path, e->key, e->value);
    }
    return text;
}

// Appends under the file lock, whole or not at all: the old lines and the new ones go to a new
// file renamed over the old, so a full disk leaves the old file as it was (never half a line
// appended), and a missing file is created only with its whole text. 0 or the rewrite's error.
static int append_locked(const char *path, const std::string &text)
{
    struct stat st;
    if (stat(krv_cpath(path), &st) != 0) {
        if (krv_file_create_whole(path, text) == 0)
            return 0;
        if (errno != EEXIST)
            return KRV_REWRITE_WRITE_FAILED;
        // Another writer created it meanwhile: append to that one.
    }
    int r = krv_file_rewrite_locked(path, [&](const std::string &old, std::string &updated) {
        updated = old;
        if (!updated.empty() && updated.back() != '\n')
            updated += '\n';
        updated += text;
        return true;
    });
    return r < 0 ? r : 0;
}

// Replaces the whole file under the lock, creating it. 0 or the rewrite's error.
static int replace_locked(const char *path, const std::string &text)
{
    return krv_file_write_whole(path, text) == 0 ? 0 : KRV_REWRITE_WRITE_FAILED;
}

int configure_update2file(configure *conf, const char *path, MODIFY_TYPE type, std::string *why)
{
    if (conf == nullptr || path == nullptr)
        return 0;
    if (type != MODIFY_RM && configure_refused(conf, path, why))
        return -1;
    struct stat st;
    bool exists = stat(krv_cpath(path), &st) == 0;
    int r = 0;
    if (exists && type == MODIFY_RM) {
        r = krv_file_rewrite_locked(path, [&](const std::string &old, std::string &updated) {
            for (const std::string &l : split_lines(old)) {
                setting_line s;
                if (parse_setting(strip_lf(l), s) && conf->getparameter(conf, s.key.c_str()) != nullptr) {
                    conf->put(conf, s.key.c_str(), s.value.c_str());
                    continue;
                }
                updated += l;
            }
            return true;
        });
    } else if (exists && type == MODIFY_UPDATE) {
        r = replace_locked(path, entries_text(conf, path, false));
    } else {
        r = append_locked(path, entries_text(conf, path, false));
    }
    if (r < 0)
        return write_failed(path, r, errno, why);
    after_write();
    return 0;
}

int configure_update2file_value(configure *conf, const char *path, MODIFY_TYPE type)
{
    if (conf == nullptr || path == nullptr || type == MODIFY_UPDATE)
        return 0;
    if (configure_refused(conf, path, nullptr))
        return -1;
    std::string text = entries_text(conf, path, true);
    int r = type == MODIFY_RM ? replace_locked(path, text) : append_locked(path, text);
    if (r < 0)
        return write_failed(path, r, errno, nullptr);
    after_write();
    return 0;
}
