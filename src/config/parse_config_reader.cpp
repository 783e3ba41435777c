#include "config/parse_config_reader.h"

#include "krv_conf_line.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "krv_setting_ranges.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

const char CONF_TEXT_CLEAR[] = "";

namespace
{

// Whether this value of the key was logged as outside its form already: each is told once.
bool form_fault_told(const char *config_path, const char *key, const std::string &value)
{
    static std::mutex lock;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> hold(lock);
    if (told.size() >= 1024) // a file changed over and over is not remembered without end
        told.clear();
    return !told.insert(std::string(config_path) + '\n' + key + '\n' + value).second;
}

std::vector<conf_file_kind *> &kind_registry()
{
    static std::vector<conf_file_kind *> kinds;
    return kinds;
}

// libconfuse's scanner keeps global state: two files are never parsed at the same moment,
// whatever their kinds.
std::mutex g_confuse_mutex;

// Every text copy ever stored, so that a pointer handed out stays valid for the life of the
// process; equal texts share one copy, which bounds the pool by the distinct values. Never
// destroyed: threads that still run while the process exits read their texts from it.
std::mutex g_text_pool_mutex;
std::set<std::string> &g_text_pool = *new std::set<std::string>;

} // namespace

conf_file_kind::conf_file_kind(cfg_opt_t *table) : opts(table)
{
    kind_registry().push_back(this);
}

void conf_kinds_reset(void)
{
    for (conf_file_kind *k : kind_registry()) {
        std::lock_guard<std::mutex> lk(k->lock);
        k->slots.clear();
    }
}

conf_reader::conf_reader(conf_file_kind &kind, const conf_log_style &style, const char *file, int line,
                         const char *func)
    : kind_(kind), style_(style), hold_(kind.lock), file_(file), line_(line), func_(func)
{
}

void conf_reader::vlog(int prio, const char *fmt, va_list ap) const
{
    char msg[1400];
    vsnprintf(msg, sizeof msg, fmt, ap);
    krv_syslog(prio, "%-7.6s%s +%d %s: %s\n", CONF_LOG_TAG, file_, line_, func_, msg);
}

void conf_reader::logv(int prio, const char *fmt, ...) const
{
    va_list ap;
    va_start(ap, fmt);
    vlog(prio, fmt, ap);
    va_end(ap);
}

void conf_reader::log(int prio, const char *fmt, ...) const
{
    va_list ap;
    va_start(ap, fmt);
    vlog(prio, fmt, ap);
    va_end(ap);
}

void conf_reader::note_damage(const char *config_path, const std::string &what)
{
    damage_ = what;
    log(LOG_WARNING, "%s is damaged: %s", config_path, what.c_str());
}

std::string conf_reader::readable_lines(const std::string &text, const char *config_path)
{
    // A file of random bytes would log a line for each of its lines: the first few are told,
    // the damage as a whole once.
    const int kToldLines = 5;
    std::string kept;
    std::map<std::string, std::string, std::less<>> values;
    int number = 0, bad = 0, unknown = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        number++;
        krv_conf_line l;
        krv_conf_line_kind kind = krv_conf_parse_line(line, &l);
        if (kind == KRV_CONF_BLANK)
            continue;
        if (kind == KRV_CONF_BAD) {
            if (++bad <= kToldLines)
                log(LOG_ERR, "%s line %d cannot be read: dropped", config_path, number);
            continue;
        }
        if (!declared(l.key)) {
            if (++unknown <= kToldLines)
                log(LOG_WARNING, "%s line %d: unknown key %.*s dropped", config_path, number, (int)l.key.size(),
                    l.key.data());
            continue;
        }
        std::string key(l.key);
        auto seen = values.find(key);
        if (seen != values.end() && seen->second != l.value)
            repeated_.insert(key);
        values[key] = std::string(l.value);
        found_.insert(key);
        // A bare word reads as the same text in double quotes; a quoted text keeps its quotes.
        char q = l.quote ? l.quote : '"';
        kept.append(l.key);
        kept += " = ";
        kept += q;
        kept.append(l.value);
        kept += q;
        kept += '\n';
    }
    std::string what;
    if (text.empty())
        what = "it is empty";
    else if (bad > 0)
        what = std::to_string(bad) + " of its " + std::to_string(number) + " lines cannot be read";
    for (const std::string &k : repeated_)
        what += (what.empty() ? "" : ", ") + k + " is set twice to different values";
    if (!what.empty())
        note_damage(config_path, what);
    return kept;
}

bool conf_reader::declared(std::string_view key) const
{
    for (cfg_opt_t *o = kind_.opts; o->name; o++)
        if (key == o->name)
            return true;
    return false;
}

int conf_reader::parse(const char *config_path, const char *path_line)
{
    if (path_line)
        logv(LOG_INFO, path_line, config_path);
    std::string text;
    int fd = krv_file_open_read(config_path);
    bool read_ok = fd >= 0 && krv_fd_read_all(fd, text);
    if (fd >= 0)
        close(fd);
    if (!read_ok) {
        log(LOG_ERR, "cfg_parse error!");
        // Not damaged as such (a file may be missing on purpose), but nothing of it is known.
        damage_ = std::string("it cannot be read: ") + strerror(errno ? errno : EIO);
        return -1;
    }
    // Only lines the library is sure to read reach it: a line it cannot parse would stop it
    // there (and leave its scanner stuck for the next file), so such a line costs itself only.
    std::string kept = readable_lines(text, config_path);
    std::lock_guard<std::mutex> parse_lock(g_confuse_mutex);
    cfg_t *cfg = cfg_init(kind_.opts, CFGF_NONE);
    if (!cfg) {
        log(LOG_ERR, "cfg_init error!");
        return -1;
    }
    if (cfg_parse_buf(cfg, kept.c_str()) != CFG_SUCCESS)
        log(LOG_ERR, "%s: parse error", config_path);
    for (cfg_opt_t *o = kind_.opts; o->name; o++) {
        const char *s = cfg_getstr(cfg, o->name);
        if (s)
            kind_.slots[o->name] = s;
    }
    cfg_free(cfg);
    drop_outside_forms(config_path);
    keep_network_switches_off(config_path);
    return 0;
}

void conf_reader::drop_outside_forms(const char *config_path)
{
    // A value that no writer stores (an older or damaged file) counts as missing: the key takes
    // its default, and the file and key are logged once (not the value, which may be a secret).
    for (auto it = kind_.slots.begin(); it != kind_.slots.end();) {
        std::string fault = setting_form_fault(config_path, it->first.c_str(), it->second.c_str(), true);
        if (fault.empty()) {
            ++it;
            continue;
        }
        if (!form_fault_told(config_path, it->first.c_str(), it->second))
            log(LOG_WARNING, "%s: %s holds a value outside its form (%s): its default is taken", config_path, it->first.c_str(), fault.c_str());
        it = kind_.slots.erase(it);
    }
}

void conf_reader::keep_network_switches_off(const char *config_path)
{
    // A damaged file does not start anything that talks to the network: a switch set twice to
    // different values, or one a damaged file does not show, is off (the security switches,
    // read elsewhere, stay on instead).
    for (cfg_opt_t *o = kind_.opts; o->name; o++) {
        const char *switch_key = krv_conf_network_switch_of(o->name);
        if (!switch_key || !declared(switch_key))
            continue;
        bool twice = repeated(o->name);
        bool unseen = !damage_.empty() && !found(o->name);
        if (!twice && !unseen)
            continue;
        auto slot = kind_.slots.find(switch_key);
        if (slot != kind_.slots.end() && slot->second == "0")
            continue;
        kind_.slots[switch_key] = "0";
        log(LOG_WARNING, "%s: %s %s, %s kept off", config_path, o->name, twice ? "set twice" : "not readable",
            switch_key);
    }
}

const char *conf_reader::text(const char *key) const
{
    auto it = kind_.slots.find(key);
    return it == kind_.slots.end() ? nullptr : it->second.c_str();
}

void conf_reader::apply(const conf_rule &rule)
{
    const char *t = text(rule.key);
    if (rule.conv == CONV_TEXT || rule.conv == CONV_ARRAY)
        apply_text(rule, t);
    else
        apply_int(rule, t);
}

void conf_reader::apply_int(const conf_rule &rule, const char *t)
{
    // The media threads read the numbers while a file is read in: each is stored whole.
    int32_t *field = static_cast<int32_t *>(rule.field);
    auto store = [field](int32_t v) { __atomic_store_n(field, v, __ATOMIC_RELAXED); };
    if (!t) {
        if (rule.null_msg)
            log(LOG_INFO, "%s", rule.null_msg);
        if (rule.missing) {
            store(*rule.missing);
            if (rule.log_word && !rule.null_msg)
                logv(LOG_INFO, style_.null_set, rule.log_word, *field);
        } else if (rule.log_word && !rule.null_msg) {
            logv(LOG_INFO, style_.null_keep, rule.log_word, *field);
        }
    } else {
        bool ok = true;
        int32_t v = 0;
        if (rule.conv == CONV_SWITCH) {
            v = t[0] == '0' ? 0 : 1;
        } else if (rule.conv == CONV_WORD) {
            const conf_word *w = conf_match_word(t, rule.words);
            ok = w != nullptr;
            v = ok ? w->value : 0;
        } else {
            v = conf_atoi(t);
            ok = v >= rule.lo && v <= rule.hi;
        }
        if (ok) {
            store(v);
        } else {
            if (rule.log_word && !rule.quiet_invalid)
                logv(LOG_ERR, style_.invalid, rule.log_word, *field);
            if (rule.invalid)
                store(*rule.invalid);
        }
    }
    if (rule.field_name)
        logv(LOG_INFO, style_.stored_int, rule.field_name, *field);
}

void conf_reader::apply_text(const conf_rule &rule, const char *t)
{
    if (!t) {
        if (rule.null_msg)
            log(LOG_INFO, "%s", rule.null_msg);
        else if (rule.log_word && rule.missing_text && rule.missing_text != CONF_TEXT_CLEAR)
            logv(LOG_INFO, style_.null_text, rule.log_word, rule.missing_text);
        else if (rule.log_word)
            logv(LOG_INFO, style_.null_keep, rule.log_word, 0);
        if (!rule.missing_text)
            return; // the field keeps its text
        t = rule.missing_text;
    }
    const char *shown;
    if (rule.conv == CONV_ARRAY) {
        char *arr = static_cast<char *>(rule.field);
        memset(arr, 0, rule.limit + 1);
        strncpy(arr, t, rule.limit);
        shown = arr;
    } else {
        const char **field = static_cast<const char **>(rule.field);
        if (t == CONF_TEXT_CLEAR)
            *field = nullptr;
        else
            conf_text_set(field, t, rule.limit);
        shown = conf_text_or_empty(*field);
    }
    if (rule.field_name)
        logv(LOG_INFO, style_.stored_text, rule.field_name,
             rule.mask_url ? krv_log_mask_urls(shown).c_str() : shown);
}

int32_t conf_atoi(const char *text)
{
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

const conf_word *conf_match_word(const char *text, const conf_word *words)
{
    for (const conf_word *w = words; w && w->word; w++)
        if (strncmp(text, w->word, strlen(w->word)) == 0)
            return w;
    return nullptr;
}

void conf_text_set(const char **field, const char *text, size_t limit)
{
    std::string s(text, strnlen(text, limit));
    std::lock_guard<std::mutex> lk(g_text_pool_mutex);
    *field = g_text_pool.insert(std::move(s)).first->c_str();
}

int conf_rewrite_lines(const char *device_path, const char *needle, const char *line)
{
    int replaced = 0;
    // The same lock as every other rewrite of configuration files, held from read to write.
    int r = krv_file_rewrite_locked(device_path, [&](const std::string &old, std::string &out) {
        for (size_t pos = 0; pos < old.size();) {
            size_t end = old.find('\n', pos);
            bool has_nl = end != std::string::npos;
            std::string cur = old.substr(pos, has_nl ? end - pos : std::string::npos);
            if (cur.find(needle) != std::string::npos) {
                out += line;
                replaced++;
            } else {
                out += cur;
            }
            if (has_nl)
                out += '\n';
            pos = has_nl ? end + 1 : old.size();
        }
        return replaced > 0;
    });
    if (r == KRV_REWRITE_OPEN_FAILED) {
        KRV_SYSLOG(LOG_ERR, CONF_LOG_TAG, "open %s fail: %s\n", device_path, strerror(errno));
        return -1;
    }
    if (r < 0) {
        KRV_SYSLOG(LOG_ERR, CONF_LOG_TAG, "rewrite %s fail: %s\n", device_path, strerror(errno));
        return -1;
    }
    return replaced;
}
