#include "krv_web_secret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "krv_file.h"
#include "krv_path.h"

namespace {

constexpr size_t SECRET_HEX = 64;

enum secret_state { SECRET_GOOD, SECRET_MISSING, SECRET_DAMAGED };

// The one reading of a key file, the login script's too: a regular file (a symbolic link is not
// followed) holding exactly 64 lower-case hex digits, optionally ended by one newline, and
// nothing else. With `fix_mode`, a good key that others may read is made 0600.
secret_state read_secret(const char *device_path, std::string *secret, bool fix_mode)
{
    int fd = open(krv_cpath(device_path), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // ELOOP: a symbolic link in its place.
        return errno == ENOENT ? SECRET_MISSING : SECRET_DAMAGED;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return SECRET_DAMAGED; // a folder, a device, a pipe
    }
    std::string text;
    bool read = st.st_size <= static_cast<off_t>(SECRET_HEX + 1) && krv_fd_read_all(fd, text);
    if (text.size() == SECRET_HEX + 1 && text.back() == '\n')
        text.pop_back();
    bool good = read && text.size() == SECRET_HEX && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (good && fix_mode && (st.st_mode & 077) != 0)
        (void)fchmod(fd, KRV_FILE_SECRET);
    close(fd);
    if (!good)
        return SECRET_DAMAGED;
    *secret = text;
    return SECRET_GOOD;
}

// A new secret in place of whatever the path holds (a symbolic link goes, its target is
// never written; an empty folder goes too): 0, or -1.
int write_secret(const char *device_path)
{
    unsigned char raw[SECRET_HEX / 2];
    if (!krv_random_bytes(raw, sizeof raw))
        return -1;
    const char *path = krv_cpath(device_path);
    struct stat st{};
    if (lstat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (rmdir(path) != 0)
                return -1;
        } else if (!S_ISREG(st.st_mode)) {
            if (unlink(path) != 0)
                return -1;
        }
    }
    return krv_file_write_whole(device_path, krv_hex(raw, sizeof raw) + "\n", KRV_FILE_SECRET);
}

} // namespace

std::string krv_hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool krv_random_bytes(unsigned char *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(p + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool krv_web_secret(std::string *secret)
{
    return read_secret(KRV_WEB_SECRET_FILE, secret, false) == SECRET_GOOD ||
           read_secret(KRV_WEB_SECRET_FALLBACK, secret, false) == SECRET_GOOD;
}

int krv_web_secret_ensure()
{
    std::string secret;
    if (read_secret(KRV_WEB_SECRET_FILE, &secret, true) == SECRET_GOOD || write_secret(KRV_WEB_SECRET_FILE) == 0)
        return 0;
    // /data cannot keep it (or holds a folder of other files there): the device's /dev, which
    // is read while the key of /data is not a good one.
    if (read_secret(KRV_WEB_SECRET_FALLBACK, &secret, true) == SECRET_GOOD)
        return 0;
    return write_secret(KRV_WEB_SECRET_FALLBACK);
}
