// Small text helpers shared by the request object and the settings-file store.
#pragma once
#include <cstddef>

// Value of a hexadecimal digit, -1 for any other character.
int hex2dec(char c);
// "0"-"9", "A"-"F" for 0-15.
char dec2hex(int v);
// Decodes "%hh" escapes in place ("+" stays). A decoded NUL cannot live in the text: it
// becomes CR, which no settings writer accepts, so such a value is never written.
void urldecode(char *s);
// True when the text cannot be stored in a `key = "value"` line and read back as it is
// (krv_conf_value_fault: CR, LF, a double quote, a backslash, over 383 characters...).
bool cgi_unsafe_setting_text(const char *s);
// True when the text is only decimal digits (the empty text counts).
bool cgi_all_digits(const char *s);
// True when the text is only hexadecimal digits (the empty text counts).
bool cgi_all_hex(const char *s);
