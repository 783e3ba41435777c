#include "krv_file.h"

#include "krv_path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

bool krv_fd_read_all(int fd, std::string &out)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, (size_t)n);
    }
}

bool krv_fd_pwrite_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = pwrite(fd, data.data() + done, data.size() - done, (off_t)done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

int krv_file_rewrite_locked(const char *device_path,
                            const std::function<bool(const std::string &old, std::string &updated)> &edit)
{
    int fd = open(krv_cpath(device_path), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return KRV_REWRITE_OPEN_FAILED;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string old, updated;
    int result = KRV_REWRITE_UNCHANGED;
    if (!krv_fd_read_all(fd, old)) {
        result = KRV_REWRITE_READ_FAILED; // an image of a partly read file would lose lines
    } else if (edit(old, updated)) {
        if (krv_fd_pwrite_all(fd, updated) && ftruncate(fd, (off_t)updated.size()) == 0 && fsync(fd) == 0)
            result = KRV_REWRITE_WRITTEN;
        else
            result = KRV_REWRITE_WRITE_FAILED;
    }
    int saved = errno;
    flock(fd, LOCK_UN);
    close(fd);
    errno = saved;
    return result;
}
