// The one reader of the web accounts in /data/passwd.conf, shared by the RTSP digest check,
// the ONVIF UsernameToken check and the web pages. The web stores each password as the
// Base64 text of its RSA ciphertext (PKCS#1 v1.5, the device's key pair); the reader gives the
// plain password: the decrypted text, or the stored text as it stands when it is not such a
// ciphertext (the factory file holds plain passwords).
#pragma once
#include <cstddef>
#include <string>

// The device path of the RSA private key (PEM): the setting `rsa_private_key` of
// /data/webcfg.conf when it holds an absolute path, else /data/rsa_private_key.pem.
const char *krv_account_key_path();

// Decrypts the Base64 text of an RSA ciphertext with the device's private key into `out`
// (no terminator written). The number of plain bytes, or -1 (no key, bad Base64, bad
// ciphertext, or more than `out_size` bytes).
int krv_account_decrypt(const char *b64, size_t len, unsigned char *out, size_t out_size);

// Reads the main account (guest false: `username`, `userpasswd`) or the guest account
// (`guestname`, `guestpasswd`). Both outputs are NUL-terminated and cut to their sizes;
// a missing key gives "" (and a key set twice its last value). 0, or -1 when the file cannot
// be read. A damaged file (empty, lines that cannot be read, no account, an account key set
// twice to different values) is logged at error level with its name, once per start of the program and
// again when the damage changes; so is a private key that cannot be read when a password
// stored encrypted needs it. No factory password ever stands in for what cannot be read.
int krv_account_read(bool guest, char *name, size_t name_size, char *passwd, size_t passwd_size);

// Whether the name is one of the two accounts of /data/passwd.conf (exact, case-sensitive; no
// password read). False for an empty name and when the file cannot be read. The login
// counters keep the accounts' failures apart from those of names that are no account.
bool krv_account_is_name(const std::string &name);

// The web server's login: HTTP digest in this realm, the two accounts above, checked against
// the user file KRV_WEB_LOGIN_FILE (htdigest form "name:realm:MD5(name:realm:password)", one
// line per account). The file is derived from /data/passwd.conf and holds no plain password.
#define KRV_WEB_REALM "camera"
#define KRV_WEB_LOGIN_FILE "/dev/web_login.htdigest"

// Rewrites the web server's user file from /data/passwd.conf (an account without name or
// password, or whose name krv_account_name_fault refuses, gets no line, and a refused name is
// logged). The file is created 0600 and never wider. Readers find the
// old file or the new one, whole. 0, or -1 when the account file cannot be read or the user
// file not written.
int krv_account_write_login();
