// The common frame of the configuration readers: a libconfuse parse in which every key is a
// plain string option, key texts kept from one read of a file to the next, and rules that turn
// a key's text into a field of media_config_t.
#pragma once
#include "krv_log.h"
#include "config/parse_config.h"

#include <confuse.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#define CONF_LOG_TAG "SOC"

// One kind of configuration file: its option table (shared by every reader of the file), the
// texts that reads since start-up found for its keys, and the lock that keeps two readers of
// the file from running at once.
struct conf_file_kind {
    cfg_opt_t *opts;
    std::mutex lock;
    std::map<std::string, std::string> slots;

    explicit conf_file_kind(cfg_opt_t *table);
};

// The file kinds; netport's is shared with the section readers that re-read that file.
extern conf_file_kind g_video_conf_kind;
extern conf_file_kind g_audio_conf_kind;
extern conf_file_kind g_image_conf_kind;
extern conf_file_kind g_netport_conf_kind;
extern conf_file_kind g_record_conf_kind;
extern conf_file_kind g_overlay_conf_kind;
extern conf_file_kind g_passwd_conf_kind;
extern conf_file_kind g_ndi_conf_kind;
extern conf_file_kind g_devinfo_conf_kind;
extern conf_file_kind g_gbdevice_conf_kind;

// How a file's reader words its log lines (the files differ in punctuation). Each format gets
// the log word or field name and then the value.
struct conf_log_style {
    const char *null_set;    // key missing, the field takes a value: "%s is NULL! set default %d"
    const char *null_keep;   // key missing, the field stays (its value follows): "%s is NULL!"
    const char *null_text;   // key missing, the field takes a text: "%s is NULL,set default %s"
    const char *invalid;     // value not accepted: "%s is invalid!"
    const char *stored_int;  // "%s:%d"
    const char *stored_text; // "%s:%s"
};

// How a key's text becomes a field.
enum conf_conv {
    CONV_NUM,    // decimal number, accepted within [lo, hi]
    CONV_WORD,   // one of the listed words, recognised as a prefix of the text
    CONV_SWITCH, // 0 when the text begins with "0", else 1 (an empty text too)
    CONV_TEXT,   // a copy of at most `limit` characters (field: const char *)
    CONV_ARRAY,  // cleared, then the text cut to `limit` characters (field: char[limit + 1])
};

struct conf_word {
    const char *word;
    int32_t value;
};

// A text rule's value for a missing key: nullptr keeps the field, CONF_TEXT_CLEAR clears it.
extern const char CONF_TEXT_CLEAR[];

struct conf_rule {
    const char *key;
    conf_conv conv;
    void *field;
    int32_t lo = INT32_MIN, hi = INT32_MAX;
    const conf_word *words = nullptr; // ends with {nullptr, 0}
    std::optional<int32_t> missing;   // missing key (nullopt: field unchanged)
    std::optional<int32_t> invalid;   // value not accepted (nullopt: field unchanged)
    const char *log_word = nullptr;   // for the missing and invalid lines; nullptr: none
    const char *field_name = nullptr; // for the stored line; nullptr: not logged (secrets)
    size_t limit = 0;                 // CONV_TEXT, CONV_ARRAY
    const char *missing_text = nullptr;
    const char *null_msg = nullptr; // a missing-key line of its own, instead of the style's
    bool quiet_invalid = false;     // a value outside the accepted ones has a meaning of its own
    bool mask_url = false;          // the stored line shows the text with its URL secrets masked
};

constexpr std::nullopt_t CONF_KEEP = std::nullopt;

constexpr conf_rule CONF_NUM(const char *key, int32_t *field, int32_t lo, int32_t hi, std::optional<int32_t> missing,
                             std::optional<int32_t> invalid, const char *log_word, const char *field_name)
{
    return {key, CONV_NUM, field, lo, hi, nullptr, missing, invalid, log_word, field_name};
}

constexpr conf_rule CONF_WORD(const char *key, int32_t *field, const conf_word *words, std::optional<int32_t> missing,
                              std::optional<int32_t> invalid, const char *log_word, const char *field_name)
{
    return {key, CONV_WORD, field, INT32_MIN, INT32_MAX, words, missing, invalid, log_word, field_name};
}

constexpr conf_rule CONF_SWITCH(const char *key, int32_t *field, std::optional<int32_t> missing, const char *log_word,
                                const char *field_name)
{
    return {key, CONV_SWITCH, field, INT32_MIN, INT32_MAX, nullptr, missing, CONF_KEEP, log_word, field_name};
}

constexpr conf_rule CONF_TEXT(const char *key, const char **field, size_t limit, const char *missing_text,
                              const char *log_word, const char *field_name)
{
    return {key,       CONV_TEXT, field,    INT32_MIN,  INT32_MAX, nullptr,
            CONF_KEEP, CONF_KEEP, log_word, field_name, limit,     missing_text};
}

constexpr conf_rule CONF_ARRAY(const char *key, char *field, size_t limit, const char *missing_text,
                               const char *log_word, const char *field_name)
{
    return {key,       CONV_ARRAY, field,    INT32_MIN,  INT32_MAX, nullptr,
            CONF_KEEP, CONF_KEEP,  log_word, field_name, limit,     missing_text};
}

// The rule for a key whose other values mean something ("any other number is off"): they take
// the rule's invalid value without an "is invalid!" line.
constexpr conf_rule CONF_QUIET(conf_rule rule)
{
    rule.quiet_invalid = true;
    return rule;
}

// A text rule whose value is a URL that carries a secret (an RTMP stream key): its stored
// line shows the URL masked.
constexpr conf_rule CONF_MASK_URL(conf_rule rule)
{
    rule.mask_url = true;
    return rule;
}

// The rule with a missing-key line of its own.
constexpr conf_rule CONF_NULL_MSG(conf_rule rule, const char *msg)
{
    rule.null_msg = msg;
    return rule;
}

// One read of one file: holds the file kind's lock from construction to destruction and logs
// with the reader's own source position.
class conf_reader
{
public:
    conf_reader(conf_file_kind &kind, const conf_log_style &style, const char *file, int line, const char *func);

    // Logs the path line (unless nullptr), parses the file and keeps the texts found. -1 (after "cfg_parse
    // error!") when the file cannot be read; 0 otherwise. A line that cannot be read, or that
    // holds an undeclared key, is logged and dropped; the lines after it count.
    int parse(const char *config_path, const char *path_line = "config_path:%s");

    // The text of a key as the last read that found it left it; nullptr when none did.
    const char *text(const char *key) const;

    // What this read found wrong with the file ("" when nothing): it could not be read, it was
    // empty, lines of it could not be read, or a key was set twice to different values. A file
    // that was read is logged as damaged once per read at warning level with its name (one
    // that could not be read has its "cfg_parse error!" line).
    const std::string &damage() const { return damage_; }
    // Whether this read found the key on a readable line, and whether it found it set twice to
    // different values (the last one is the key's text, as the library reads it).
    bool found(const char *key) const { return found_.count(key) != 0; }
    // After a parse: the switches of the file that start something talking to the network
    // are off when the file is unsure of them (logged, naming the file).
    void keep_network_switches_off(const char *config_path);
    bool repeated(const char *key) const { return repeated_.count(key) != 0; }

    void apply(const conf_rule &rule);
    template <size_t N> void apply(const conf_rule (&rules)[N])
    {
        for (const conf_rule &r : rules)
            apply(r);
    }

    // One log line with the reader's position (printf-style).
    void log(int prio, const char *fmt, ...) const __attribute__((format(printf, 3, 4)));
    // The same with a format chosen at run time (the style's formats).
    void logv(int prio, const char *fmt, ...) const;

    const conf_log_style &style() const { return style_; }

private:
    // The settings lines of `text` the library reads for sure, rebuilt one per line; every other
    // line is logged and left out.
    std::string readable_lines(const std::string &text, const char *config_path);
    void note_damage(const char *config_path, const std::string &what);
    void drop_outside_forms(const char *config_path);
    bool declared(std::string_view key) const;
    void vlog(int prio, const char *fmt, va_list ap) const;
    void apply_int(const conf_rule &rule, const char *text);
    void apply_text(const conf_rule &rule, const char *text);

    conf_file_kind &kind_;
    const conf_log_style &style_;
    std::unique_lock<std::mutex> hold_;
    const char *file_;
    int line_;
    const char *func_;
    std::string damage_;
    std::set<std::string> found_, repeated_;
};

#define CONF_READER(name, kind, style) conf_reader name((kind), (style), __FILE_NAME__, __LINE__, __func__)

// Decimal number as the readers take it: leading blanks and a sign allowed, reading stops at
// the first character that is not a digit (a text without leading digits is 0); values beyond
// the int32 range are clamped to it.
int32_t conf_atoi(const char *text);

// The first listed word that begins the text (compared over the word's length), or nullptr.
const conf_word *conf_match_word(const char *text, const conf_word *words);

// Points *field at a copy of at most `limit` characters of text. The copies live for the rest
// of the process, so threads that still hold the old pointer keep a valid text.
void conf_text_set(const char **field, const char *text, size_t limit);
// A text field as a C string: "" for no text.
inline const char *conf_text_or_empty(const char *text)
{
    return text ? text : "";
}

// Replaces every line of a file (device path) that contains `needle` by `line`, under an
// exclusive lock; the other lines stay as they are. Returns the number of lines replaced, or -1
// when the file cannot be opened, read or written.
int conf_rewrite_lines(const char *device_path, const char *needle, const char *line);

// Forgets the key texts of every file kind (test hook, part of parse_config_reset).
void conf_kinds_reset(void);
// Resets the reader state kept beside the record (test hook, part of parse_config_reset).
void parse_audio_state_reset(void);
void parse_rtmp_state_reset(void);
