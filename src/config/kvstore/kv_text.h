// Text helpers of the key-value store, the same as the web CGI program's.
#pragma once

// Removes in place every leading and trailing character of `s` that belongs to `set`
// (NULL: tab, newline, vertical tab, form feed, carriage return, blank and double quote)
// and returns `s`.
char *trim(char *s, const char *set);

// Decodes in place each '%' followed by two hexadecimal digits into that byte; every other
// character, '+' included, stays. The decoded text holds at most 2047 characters.
char *urldecode(char *s);
