// The one rule for the lines of the `key = "value"` configuration files: which values a writer
// may store, and how a reader takes one line apart. Every writer (web CGI, settings sync, SDK,
// onvifd) and every reader (camcored, onvifd) goes through these two functions, so what is
// written is exactly what can be read back.
#pragma once
#include <cstddef>
#include <string_view>

// The longest value a line may carry: the web CGI reads no longer value back.
constexpr size_t KRV_CONF_VALUE_MAX = 383;

// nullptr when `value` can be stored between double quotes and read back unchanged; otherwise
// what stands in the way, for the writer's error ("a backslash", "a double quote", ...): a
// backslash starts an escape and a double quote ends the text early (the reader then loses
// the line), a control character is cut or breaks the line, and "${" is replaced by the
// environment by the camcored reader.
const char *krv_conf_value_fault(std::string_view value);
// The same without the length limit: what keeps a quoted text of any length from reading back
// as it is. Readers use it; writers use krv_conf_value_fault.
const char *krv_conf_text_fault(std::string_view value);

// True for a key the files may hold: a letter or '_', then letters, digits, '_', '.' or '-'.
bool krv_conf_key_ok(std::string_view key);

enum krv_conf_line_kind {
    KRV_CONF_BLANK,   // empty, blanks only, or a comment ('#' or "//")
    KRV_CONF_SETTING, // key = "value", key = 'value' or key = word, an end comment allowed
    KRV_CONF_BAD,     // anything else: the reader drops the line
};

struct krv_conf_line {
    std::string_view key;
    std::string_view value; // between its quotes, escapes as written
    char quote = 0;         // '"', '\'' or 0 for a bare word
};

// Takes one line (without its LF; a CR before it is allowed) apart, as the camcored reader's
// library reads it. A quoted value of any length is taken when it is closed on the line and
// holds no control character and no "${"; between double quotes a backslash escapes the next
// character (the library's escapes, as camcored's own writers use them), between single quotes
// only a quote or a backslash. A bare word is made of letters, digits and "_.:/-" and does not
// begin with '/'. Writers check the value with krv_conf_value_fault on top, which refuses any
// backslash.
krv_conf_line_kind krv_conf_parse_line(std::string_view line, krv_conf_line *out);
