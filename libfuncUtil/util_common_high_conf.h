// The configuration-line rewrite behind util_common_high_function's update_line_conf
// slots: the whole rewrite of a file happens under one exclusive flock on that file, so
// writers that lock the same file never lose each other's lines.
#pragma once
#include <cstdint>
#include <string>

// Replaces every line that contains `pattern` anywhere by `line`. 0, or -1 when the file
// cannot be opened or written or `line` is not one its reader reads back as written
// (krv_conf_line_write_fault: a line break, an escape, a net.conf value outside its field...).
int32_t util_update_conf_pattern(const char *path, const char *pattern, const std::string &line);

// Replaces every line that sets `key` ("key = ..." or "key=...", leading blanks allowed) by
// `line`; lines of other keys that merely contain `key` stay. Results as above.
int32_t util_update_conf_key(const char *path, const char *key, const std::string &line);
