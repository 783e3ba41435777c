// The one table of what the settings files may store: for each numeric key of a settings file,
// the range its reader (camcored's configuration readers, the web server's port file) accepts,
// and for each other key its form (one of the words its reader knows, an address, a host name,
// a list of them, a URL, a free text of a length and character set). Every writer checks a
// value against it before anything is written: the web CGI's saves, the profile import, the
// SDK's settings commands and camcored's settings-sync receiver (through which onvifd's
// updates, the serial handlers and camcored's own handlers persist); camcored's readers check
// what they find against it too.
#pragma once
#include <cstdint>
#include <string>

struct setting_range {
    static constexpr int64_t NO_OTHER = INT64_MIN;
    const char *file; // device path of the settings file
    const char *key;
    int64_t lo, hi;
    int64_t also = NO_OTHER; // one more value taken outside lo-hi (554 for the RTSP port), or none
};

// The range row of `key` in `file`, or nullptr when the key is no number there.
const setting_range *setting_range_find(const char *file, const char *key);

// "" when `value` may be stored under `key` in `file` (a decimal number, '-' allowed, inside the
// range of a numeric key; a value of its form for a key with a form; anything for another key);
// otherwise why not ("not a number", "not in 0-100", "not 554 or 1025-65535", "not one of CBR,
// VBR").
std::string setting_range_fault(const char *file, const char *key, const char *value);

// The form of a key that holds no number.
enum setting_form_kind {
    FORM_CHOICE,     // exactly one of the listed words
    FORM_IPV4,       // a dotted quad
    FORM_MULTICAST,  // a dotted quad of 224.0.0.0-239.255.255.255
    FORM_MASK,       // a dotted quad network mask (ones, then zeros)
    FORM_HOST,       // a host name or a dotted quad
    FORM_HOST_LIST,  // host names or dotted quads (each with an optional :port), by commas
    FORM_TEXT,       // printable characters (UTF-8 beyond ASCII)
    FORM_WORD,       // printable ASCII characters without blanks, not beginning with '-'
    FORM_FILE_NAME,  // a FORM_WORD without '/' (a file name's beginning)
    FORM_URL,        // a URL of one of the listed schemes, printable ASCII without blanks
    FORM_PASSPHRASE, // printable ASCII of 10-79 characters (the SRT library's pass phrase)
    FORM_PORT,       // 1-65535
    FORM_DIGITS,     // decimal digits
};

struct setting_form {
    const char *file; // device path of the settings file
    const char *key;
    setting_form_kind kind;
    size_t max_len;              // most characters the reader keeps (0: no limit of its own)
    const char *words = nullptr; // FORM_CHOICE: the words by '|'; FORM_URL: the schemes by '|'
    bool empty_ok = true;        // an empty value (nothing set) is taken
};

// The form row of `key` in `file`, or nullptr when the key has no form there.
const setting_form *setting_form_find(const char *file, const char *key);

// The one form a door stores a value of a word key in: the readers of the video and audio files
// recognise a word by the value's beginning ("8k" is samplerate "8", "44.1kHz" is "44.1"), so a
// value that begins with one of the key's words, followed by nothing but letters, digits, '.',
// '_' or '-', is that word. "" when `value` is no such longer form (the word itself, another
// key's value, a value no word begins).
std::string setting_form_word(const char *file, const char *key, const char *value);

// "" when `value` has the form of `key` in `file` (or the key has none); otherwise why not.
// With `reading` set the check is the reader's: a value the reader gives a meaning to of its
// own (a text longer than its field, which it cuts; a word it recognises by its beginning, "8k"
// for "8"; a near miss such as "h264", which its rules read as another value) is the reader's
// to interpret; only a value holding characters that no value of the form holds ("$(reboot)"
// for a size, "<b>" for an address, a control character in a text) is outside.
std::string setting_form_fault(const char *file, const char *key, const char *value, bool reading = false);
