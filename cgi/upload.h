// File upload of the web interface: a multipart/form-data body streamed from a file, kept in
// the upload folder, then moved to a listed destination or checked against its MD5 digest
// to start a firmware upgrade.
#pragma once
#include <cstdio>
#include <string>

// Receives the body from `in` under the CGI variables CONTENT_TYPE and CONTENT_LENGTH and
// returns the whole JSON reply.
std::string upload_receive(FILE *in);
// 1 when the file's MD5 digest matches the first 32 hexadecimal digits of `md5` (any case);
// otherwise deletes the file and returns 0. `filename` is a device path.
int check_content_m5d(const char *md5, const char *filename);
