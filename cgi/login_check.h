// The digest login of a request as the web server checked it: its nonce and count read the
// way the server reads them, nonces of the camera's own making, and the table of counts
// already used for a change.
#pragma once
#include <ctime>
#include <string>

#include "http.h"

// The fields of a Digest Authorization header (the text after "Digest ") that the replay
// check needs.
struct digest_login {
    std::string username;
    std::string nonce;
    std::string nc; // empty when the login has no count (no qop)
    bool has_nc = false;
};

// Reads the header in the one form that every reading gives the same fields: comma-separated
// key=value pairs, every key one of the digest keys in lower case and given once, a value
// quoted (no quote or backslash inside) or a bare token (no blank, quote, comma or "=")
// followed directly by the comma or the end. False for anything else: a key the server's scan
// could find inside another key or value ("xnonce=", "NONCE=", a key twice) would let the
// server check one nonce or count while the CGI counts another.
bool digest_login_parse(const char *header, digest_login *out);

// A fresh nonce of the camera's own: "<issue time, 8 hex>:<16 random hex>:<HMAC-SHA256 of the
// two with the device's secret (krv_web_secret.h), 64 hex>". The web server takes it as one of its own (hex time, then
// a colon) for ten minutes. False when there is no secret or no randomness.
bool web_nonce_make(std::string *nonce, time_t now);
// True when the nonce is one the camera made (its HMAC holds); `issued` gets its time.
bool web_nonce_valid(const std::string &nonce, time_t *issued);

// True when the request asks for a change with a digest login that must not make it: its
// nonce and count were already used for a change (a captured request sent again), its nonce
// is not one the camera made, or is older than every nonce its account's table still keeps
// (so one it may have dropped), or its header can be read in two ways. Each account keeps
// the counts of the nonces of its changes (the highest and the 63 below it) in its own part
// of a small table under /dev shared by all runs, so no account's changes push another's
// out. Reads are not counted. A run without a digest login (outside the web server) is
// never refused here.
bool cgi_login_replayed(const request *req);

// Prints the 401 answer to such a request: a fresh challenge with a nonce of the camera's own
// and stale=true, so that a digest client logs in again by itself, and the JSON body.
void cgi_print_login_again(const char *body);
