// The web server's nonce secret: 32 random bytes as 64 lower-case hex digits, made once per
// device and kept in /data (0600) across restarts; a device whose /data cannot keep a file
// gets one in /dev until its next start. The web server's login script and the web CGI sign
// and check the digest nonces they issue with it, so only nonces the camera made are taken.
// Both read it one way: a regular file (a symbolic link is not followed) of exactly the 64
// digits and at most one newline after them; the /dev key counts only while the /data one is
// not such a file. camcored makes it before the web server starts and looks at it on every
// supervision pass, replacing a damaged one and making one that others may read 0600.
#pragma once
#include <string>

#define KRV_WEB_SECRET_FILE "/data/web_nonce.key"
#define KRV_WEB_SECRET_FALLBACK "/dev/web_nonce.key"

// The secret into `secret`; false when the device has none (or only a damaged one).
bool krv_web_secret(std::string *secret);
// Makes the secret when the device has none or a damaged one (replaced whole; a symbolic link
// in its place goes, its target untouched), and makes a good one that others may read 0600:
// 0, or -1 when none could be stored.
int krv_web_secret_ensure();
// `n` bytes of the kernel's randomness; false when it gives none.
bool krv_random_bytes(unsigned char *p, size_t n);
// Lower-case hex text of `n` bytes.
std::string krv_hex(const unsigned char *p, size_t n);
