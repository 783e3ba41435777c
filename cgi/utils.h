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
// True when the text holds a character that would break a `key = "value"` line or add
// another one: CR, LF or a double quote.
bool cgi_unsafe_setting_text(const char *s);
// True when the text is only decimal digits (the empty text counts).
bool cgi_all_digits(const char *s);
// True when the text is only hexadecimal digits (the empty text counts).
bool cgi_all_hex(const char *s);
