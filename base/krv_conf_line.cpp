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
        if (c == '\\' && i + 1 < s.size() && (q == '"' || s[i + 1] == '\'' || s[i + 1] == '\\')) {
            if (is_control(s[i + 1]))
                return std::string_view::npos;
            i++;
        }
    }
    return std::string_view::npos;
}

} // namespace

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
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string_view s = line;
    skip_blanks(s);
    if (s.empty() || is_comment(s))
        return KRV_CONF_BLANK;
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
        l.value = s.substr(1, end - 1);
        l.quote = q;
        s.remove_prefix(end + 1);
    } else {
        size_t e = 0;
        while (e < s.size() && is_word_char(s[e]))
            e++;
        if (e == 0 || s.front() == '/')
            return KRV_CONF_BAD;
        l.value = s.substr(0, e);
        s.remove_prefix(e);
    }
    skip_blanks(s);
    if (!s.empty() && !is_comment(s))
        return KRV_CONF_BAD;
    if (out)
        *out = l;
    return KRV_CONF_SETTING;
}
