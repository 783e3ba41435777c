#include "krv_web_secret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "krv_file.h"
#include "krv_path.h"

namespace {

constexpr size_t SECRET_HEX = 64;

bool read_secret(const char *device_path, std::string *secret)
{
    int fd = open(krv_cpath(device_path), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::string text;
    bool read = krv_fd_read_all(fd, text);
    close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (!read || text.size() != SECRET_HEX || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    *secret = text;
    return true;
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
    return read_secret(KRV_WEB_SECRET_FILE, secret) || read_secret(KRV_WEB_SECRET_FALLBACK, secret);
}

int krv_web_secret_ensure()
{
    std::string secret;
    if (krv_web_secret(&secret))
        return 0;
    unsigned char raw[SECRET_HEX / 2];
    if (!krv_random_bytes(raw, sizeof raw))
        return -1;
    std::string text = krv_hex(raw, sizeof raw) + "\n";
    if (krv_file_write_whole(KRV_WEB_SECRET_FILE, text, KRV_FILE_SECRET) == 0)
        return 0;
    return krv_file_write_whole(KRV_WEB_SECRET_FALLBACK, text, KRV_FILE_SECRET) == 0 ? 0 : -1;
}
