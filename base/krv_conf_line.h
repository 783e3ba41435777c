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

// The network file /data/net.conf holds `key=value` lines without blanks or quotes, read by the
// system's start scripts. nullptr when `value` may stand as the value of `key` there; otherwise
// what is wrong, naming the rule ("not six hex pairs such as 00:11:22:33:44:55", ...):
// `macaddr` six hex pairs joined by ':', `dhcp` 0 or 1, the addresses (`ipaddr`, `netmask`,
// `gateway`, `fdns`, `sdns`) dotted quads, any other key a word of letters, digits and "._:-"
// (not empty).
const char *krv_net_conf_value_fault(std::string_view key, std::string_view value);

// True for the device path of the network file above.
bool krv_is_net_conf(const char *device_path);

// nullptr when a user name can stand in the web server's login file ("name:realm:digest", one
// line per account) and in the account file: 1 to 63 characters, no ':' and no control
// character, nothing the settings lines cannot hold. Otherwise why not.
const char *krv_account_name_fault(std::string_view name);

// nullptr when `line` (without its line end) is a line its file's reader reads back as written:
// for the network file `key=value` with the value of its field (above); for the `key = "value"`
// files one setting (krv_conf_parse_line) whose value passes krv_conf_value_fault (so no
// backslash is ever written: the readers of the web pages take no escapes) and, for the
// account names of /data/passwd.conf, krv_account_name_fault. Otherwise why not. Every shared
// line writer refuses such a line.
const char *krv_conf_line_write_fault(const char *device_path, std::string_view line);

// The switches of the settings files that make the camera reach out over the network on its
// own (register with a platform, push a stream, call a listener, send to a group): for a key
// that decides one, the switch it decides (the key itself, or for the SRT mode the SRT switch,
// a caller calls out); nullptr for any other key. Every reader of a file takes such a switch
// as off when the file sets the key twice to different values.
const char *krv_conf_network_switch_of(std::string_view key);
