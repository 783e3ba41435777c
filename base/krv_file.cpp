#include "krv_file.h"

#include "krv_path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <cerrno>
#include <string_view>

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

namespace {

// Opens the file and takes an exclusive flock on it. A writer that replaced the file while
// this one waited leaves the lock on a name that no longer leads to it: then the file now
// under the name is opened and locked again, so every writer locks the file it replaces.
int open_locked(const std::string &path, int flags)
{
    for (;;) {
        int fd = open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            return -1;
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat held{}, named{};
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        flock(fd, LOCK_UN);
        close(fd);
    }
}

bool write_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// Puts `data` under `path` whole or not at all: a new file in the same folder is written and
// flushed, then renamed over the old one, and the folder is flushed. A kill at any step leaves
// the old file or the new one, never a mix; a temporary file may be left behind. The new file
// is created 0600 (mkostemp) and gets another mode before its first byte only when that mode
// differs, so a secret file is never wider than 0600 at any moment.
bool replace_file(const std::string &path, const std::string &data, mode_t mode)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + "/." + base + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ((mode & 07777) == 0600 || fchmod(fd, mode & 07777) == 0) && write_all(fd, data) && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// The file a device path names, through symbolic links, so that the replacement takes the
// linked file's place and the link stays.
std::string target_path(const char *device_path)
{
    std::string mapped = krv_path(device_path);
    char buf[PATH_MAX];
    if (realpath(mapped.c_str(), buf))
        return buf;
    return mapped;
}

// The mode the new file gets: a secret file's always, else the one asked for, else `old`.
mode_t new_mode(const char *device_path, int asked, mode_t old)
{
    if (krv_file_is_secret(device_path))
        return KRV_FILE_SECRET;
    return asked >= 0 ? (mode_t)asked : old;
}

} // namespace

bool krv_file_is_secret(const char *device_path)
{
    if (device_path == nullptr)
        return false;
    std::string_view p(device_path);
    size_t slash = p.rfind('/');
    std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
    return base == "passwd.conf" || base == "web_login.htdigest" || base == "server.pem" ||
           base == "rsa_private_key.pem";
}

int krv_file_rewrite_locked(const char *device_path,
                            const std::function<bool(const std::string &old, std::string &updated)> &edit, int mode)
{
    std::string path = target_path(device_path);
    int fd = open_locked(path, O_RDWR);
    if (fd < 0)
        return KRV_REWRITE_OPEN_FAILED;
    std::string old, updated;
    int result = KRV_REWRITE_UNCHANGED;
    struct stat st{};
    if (!krv_fd_read_all(fd, old) || fstat(fd, &st) != 0) {
        result = KRV_REWRITE_READ_FAILED; // an image of a partly read file would lose lines
    } else if (edit(old, updated)) {
        result = replace_file(path, updated, new_mode(device_path, mode, st.st_mode & 07777)) ? KRV_REWRITE_WRITTEN : KRV_REWRITE_WRITE_FAILED;
    }
    int saved = errno;
    flock(fd, LOCK_UN);
    close(fd);
    errno = saved;
    return result;
}

int krv_file_write_whole(const char *device_path, const std::string &data, int mode)
{
    std::string path = target_path(device_path);
    // The lock of the file being replaced, as the rewrite above takes it; a new file has none.
    int fd = open_locked(path, O_RDONLY);
    mode_t old = 0644;
    struct stat st{};
    if (fd >= 0 && fstat(fd, &st) == 0)
        old = st.st_mode & 07777;
    bool ok = replace_file(path, data, new_mode(device_path, mode, old));
    int saved = errno;
    if (fd >= 0) {
        flock(fd, LOCK_UN);
        close(fd);
    }
    errno = saved;
    return ok ? 0 : -1;
}

int krv_file_read_whole(const char *device_path, std::string &out)
{
    int fd = open(krv_cpath(device_path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    bool ok = krv_fd_read_all(fd, out);
    int saved = errno;
    close(fd);
    if (!ok) {
        errno = saved;
        return -1;
    }
    return 0;
}

int krv_file_copy(const char *from_device_path, const char *to_device_path)
{
    std::string data;
    if (krv_file_read_whole(from_device_path, data) != 0)
        return -1;
    return krv_file_write_whole(to_device_path, data);
}
