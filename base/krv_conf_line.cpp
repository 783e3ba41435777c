/*
 * Takes one line of a settings text apart into key, value and quote, and judges lines and values
 * before they are written. The parser works left to right on a shrinking view, and what remains
 * after the value must be blank or a comment. The write check sends ordinary lines through that
 * same parser and then applies stricter value rules, while the network file has its own unquoted
 * form. The fault functions return nullptr for acceptable text, else a short phrase naming the
 * first problem found. Nothing is kept between calls.
 */
#include "krv_conf_line.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c)
{
    return is_alpha(c) || is_digit(c) || c == '_' || c == '.' || c == ':' || c == '/' || c == '-';
}

void skip_blanks(std::string_view &s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
}

bool is_comment(std::string_view s) { return s.substr(0, 1) == "#" || s.substr(0, 2) == "//"; }

// The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative and passing for
// control characters. A tab does count as one, so it is refused inside quotes although it is a
// blank outside them.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The position of the quote that closes the text opened by s[0] (== q), or npos when the line
// ends first or the text holds a control character or "${". Between double quotes a backslash
// escapes the character after it; between single quotes only a quote or a backslash.
size_t quoted_end(std::string_view s, char q)
{
    for (size_t i = 1; i < s.size(); i++) {
        char c = s[i];
        if (is_control(c) || (c == '$' && i + 1 < s.size() && s[i + 1] == '{'))
            return std::string_view::npos;
        if (c == q)
            return i;
        // Stepping over the escaped character keeps it from closing the text: in "a\"b" the
        // backslash at index 2 skips the quote at 3, and the closing quote is found at 5.
        if (c == '\\' && i + 1 < s.size() && (q == '"' || s[i + 1] == '\'' || s[i + 1] == '\\')) {
            if (is_control(s[i + 1]))
                return std::string_view::npos;
            i++;
        }
    }
    return std::string_view::npos;
}

} // namespace

// Stricter than the parser, which accepts escapes: text that passes can be put between double
// quotes unchanged, and quoted_end will stop at the closing quote. A '$' without a following '{'
// is allowed.
const char *krv_conf_text_fault(std::string_view value)
{
    for (size_t i = 0; i < value.size(); i++) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '\\')
            return "a backslash";
        if (c == '"')
            return "a double quote";
        if (is_control(static_cast<char>(c)))
            return "a control character";
        if (c == '$' && i + 1 < value.size() && value[i + 1] == '{')
            return "\"${\"";
    }
    return nullptr;
}

const char *krv_conf_value_fault(std::string_view value)
{
    if (value.size() > KRV_CONF_VALUE_MAX)
        return "longer than 383 characters";
    return krv_conf_text_fault(value);
}

bool krv_conf_key_ok(std::string_view key)
{
    if (key.empty() || !(is_alpha(key.front()) || key.front() == '_'))
        return false;
    for (char c : key)
        if (!(is_alpha(c) || is_digit(c) || c == '_' || c == '.' || c == '-'))
            return false;
    return true;
}

krv_conf_line_kind krv_conf_parse_line(std::string_view line, krv_conf_line *out)
{
    // Drops the carriage return of a CRLF ending, which would otherwise be left after the value
    // and make the line bad.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string_view s = line;
    skip_blanks(s);
    if (s.empty() || is_comment(s))
        return KRV_CONF_BLANK;
    // The key ends at the first blank or '=', so "a b = 1" yields the key "a" and then fails
    // because 'b' stands where '=' is needed.
    size_t k = 0;
    while (k < s.size() && !is_blank(s[k]) && s[k] != '=')
        k++;
    krv_conf_line l;
    l.key = s.substr(0, k);
    if (!krv_conf_key_ok(l.key))
        return KRV_CONF_BAD;
    s.remove_prefix(k);
    skip_blanks(s);
    if (s.empty() || s.front() != '=')
        return KRV_CONF_BAD;
    s.remove_prefix(1);
    skip_blanks(s);
    if (s.empty())
        return KRV_CONF_BAD;
    char q = s.front();
    if (q == '"' || q == '\'') {
        size_t end = quoted_end(s, q);
        if (end == std::string_view::npos)
            return KRV_CONF_BAD;
        // Only the quotes are removed; escapes stay in the value as written. An empty pair of
        // quotes gives an empty value and still counts as a setting, unlike a bare "key=".
        l.value = s.substr(1, end - 1);
        l.quote = q;
        s.remove_prefix(end + 1);
    } else {
        size_t e = 0;
        while (e < s.size() && is_word_char(s[e]))
            e++;
        // A slash may occur within a bare value but not begin it, so an absolute path has to be
        // quoted.
        if (e == 0 || s.front() == '/')
            return KRV_CONF_BAD;
        l.value = s.substr(0, e);
        s.remove_prefix(e);
    }
    // A comment may follow without a blank, but '/' belongs to bare words: "a=10#x" has the value
    // 10, while "a=10//x" has the value "10//x".
    skip_blanks(s);
    if (!s.empty() && !is_comment(s))
        return KRV_CONF_BAD;
    // The output is written only for a complete setting; for blank and bad lines the caller's
    // struct stays as it was.
    if (out)
        *out = l;
    return KRV_CONF_SETTING;
}

namespace {

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool mac_ok(std::string_view v)
{
    if (v.size() != 17)
        return false;
    // Colons belong at indexes 2, 5, 8, 11 and 14, and hex digits of either case at the other
    // twelve.
    for (size_t i = 0; i < v.size(); i++)
        if (i % 3 == 2 ? v[i] != ':' : !is_hex(v[i]))
            return false;
    return true;
}

// Four decimal numbers 0-255 of one to three digits, joined by dots.
bool dotted_quad_ok(std::string_view v)
{
    int parts = 0;
    while (parts < 4) {
        size_t n = 0;
        unsigned value = 0;
        // Reading up to four digits lets "1234" be refused by its length, and the bound keeps the
        // sum at 9999 or less, so it cannot overflow. Leading zeros are read as decimal: "010" is
        // 10.
        while (n < v.size() && n < 4 && is_digit(v[n]))
            value = value * 10 + static_cast<unsigned>(v[n++] - '0');
        if (n == 0 || n > 3 || value > 255)
            return false;
        v.remove_prefix(n);
        parts++;
        if (parts < 4) {
            if (v.empty() || v.front() != '.')
                return false;
            v.remove_prefix(1);
        }
    }
    // No dot is consumed after the fourth number, so "1.2.3.4." leaves a remainder and fails.
    return v.empty();
}

bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

} // namespace

bool krv_is_net_conf(const char *device_path)
{
    return device_path != nullptr && std::string_view(device_path) == "/data/net.conf";
}

const char *krv_net_conf_value_fault(std::string_view key, std::string_view value)
{
    if (key == "macaddr")
        return mac_ok(value) ? nullptr : "not six hex pairs such as 00:11:22:33:44:55";
    if (key == "dhcp")
        return value == "0" || value == "1" ? nullptr : "not 0 or 1";
    if (key == "ipaddr" || key == "netmask" || key == "gateway" || key == "fdns" || key == "sdns")
        return dotted_quad_ok(value) ? nullptr : "not a dotted address such as 192.168.1.10";
    if (value.size() > KRV_CONF_VALUE_MAX)
        return "longer than 383 characters";
    if (value.empty())
        return "empty"; // "key=" is no line the settings reader takes
    for (char c : value)
        if (!(is_alpha(c) || is_digit(c) || c == '.' || c == '_' || c == ':' || c == '-'))
            return "not a word of letters, digits and ._:-";
    return nullptr;
}

const char *krv_account_name_fault(std::string_view name)
{
    if (name.empty())
        return "empty";
    // The limit counts bytes, so a name in two-byte UTF-8 letters reaches it after 31 letters.
    if (name.size() > 63)
        return "longer than 63 characters";
    if (name.find(':') != std::string_view::npos)
        return "a ':' (the login file separates its fields with it)";
    return krv_conf_text_fault(name);
}

// The break check comes first because the parser drops a trailing carriage return and would let it
// through. Blank and comment lines are refused too, since only a complete setting passes.
const char *krv_conf_line_write_fault(const char *device_path, std::string_view line)
{
    for (char c : line)
        if (c == '\n' || c == '\r')
            return "a line break";
    if (krv_is_net_conf(device_path)) {
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || !krv_conf_key_ok(line.substr(0, eq)))
            return "not a key=value line";
        return krv_net_conf_value_fault(line.substr(0, eq), line.substr(eq + 1));
    }
    krv_conf_line l;
    if (krv_conf_parse_line(line, &l) != KRV_CONF_SETTING)
        return "not a key = \"value\" line its reader takes";
    if (const char *fault = krv_conf_value_fault(l.value))
        return fault;
    if (device_path != nullptr && ends_with(device_path, "/passwd.conf") && (l.key == "username" || l.key == "guestname"))
        return krv_account_name_fault(l.value);
    return nullptr;
}

// Maps a key to the switch that governs it, by exact match: "srt_mode" leads to "srt_en", the
// other listed keys to themselves, and an unlisted key gives nullptr.
const char *krv_conf_network_switch_of(std::string_view key)
{
    static const struct {
        const char *key;
        const char *switch_key;
    } kSwitches[] = {
        {"sipserver_en", "sipserver_en"}, {"rtmp1_en", "rtmp1_en"}, {"rtmp2_en", "rtmp2_en"}, {"srt_en", "srt_en"},
        {"srt_mode", "srt_en"},           {"mcast_en", "mcast_en"}, {"ndi_en", "ndi_en"},
    };
    for (const auto &s : kSwitches)
        if (key == s.key)
            return s.switch_key;
    return nullptr;
}
