// File upload of the web interface: a multipart/form-data body streamed from a file, kept in
// the upload folder, then moved to a listed destination, or checked against its MD5 digest
// and put in /dev/ to start a firmware upgrade.
#pragma once
#include <cstdio>
#include <string>

// The largest firmware package an upgrade takes, and the largest upload body (the package
// with its form around it). A longer announced body is refused before a byte of it is read;
// the web server's own request size limit is the same.
constexpr long long WEB_PACKAGE_MAX = 128LL * 1024 * 1024;
constexpr long long WEB_UPLOAD_MAX = WEB_PACKAGE_MAX + 64 * 1024;

// Receives the body from `in` under the CGI variables CONTENT_TYPE and CONTENT_LENGTH and
// returns the whole JSON reply; `status` (when given) becomes the HTTP status: 200, or 413
// for a body above WEB_UPLOAD_MAX.
std::string upload_receive(FILE *in, int *status = nullptr);
// 1 when the file's MD5 digest matches the first 32 hexadecimal digits of `md5` (any case);
// otherwise deletes the file and returns 0. `filename` is a device path.
int check_content_m5d(const char *md5, const char *filename);
