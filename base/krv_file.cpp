#include "krv_file.h"

#include "krv_path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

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
// A file holding a secret is opened without following a link and without blocking (a FIFO
// planted in its place opens at once), and only a regular file is taken (errno ELOOP for a
// link, EINVAL for anything else).
int open_locked(const std::string &path, int flags, bool secret = false)
{
    for (;;) {
        int fd = open(path.c_str(), flags | O_CLOEXEC | (secret ? O_NOFOLLOW | O_NONBLOCK : 0));
        if (fd < 0)
            return -1;
        struct stat held{}, named{};
        if (secret && (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))) {
            close(fd);
            errno = EINVAL;
            return -1;
        }
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        int named_ok = secret ? lstat(path.c_str(), &named) : stat(path.c_str(), &named);
        if (fstat(fd, &held) == 0 && named_ok == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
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
std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

void sync_dir(const std::string &dir)
{
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

// Writes `data` to a new file ".NAME.XXXXXX" beside `path`, flushed; its name goes to `tmp`.
// On failure nothing is left behind (errno set).
bool write_aside(const std::string &path, const std::string &data, mode_t mode, std::string &tmp)
{
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    tmp = dir_of(path) + "/." + base + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ((mode & 07777) == 0600 || fchmod(fd, mode & 07777) == 0) && write_all(fd, data) && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        errno = saved;
    }
    return ok;
}

// A flock on the folder itself. A writer holds it shared from its new file's creation to the
// rename; a set rewrite and the start-up completion hold it exclusive, so the completion never
// removes a new file that a running writer is about to rename, nor finishes a set's renames
// under it. It is always taken after the file locks and never held while waiting for one.
// -1 (no lock) when the folder cannot be opened.
int lock_dir(const std::string &dir, int how)
{
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0)
        while (flock(dfd, how) != 0 && errno == EINTR) {
        }
    return dfd;
}

void unlock_dir(int dfd)
{
    if (dfd >= 0) {
        int saved = errno;
        flock(dfd, LOCK_UN);
        close(dfd);
        errno = saved;
    }
}

// The replacement with the folder's lock already held.
bool replace_file_locked_dir(const std::string &path, const std::string &data, mode_t mode)
{
    std::string tmp;
    if (!write_aside(path, data, mode, tmp))
        return false;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    sync_dir(dir_of(path));
    return true;
}

bool replace_file(const std::string &path, const std::string &data, mode_t mode)
{
    int dfd = lock_dir(dir_of(path), LOCK_SH);
    bool ok = replace_file_locked_dir(path, data, mode);
    unlock_dir(dfd);
    return ok;
}

// The commit file of a folder: the renames of a set rewrite still to do, "NEW OLD" per line
// (names inside the folder).
const char COMMIT_FILE[] = ".krv_commit";

std::string base_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// True for a name a writer gives its new file before the rename: "." NAME "." and six letters
// or digits (mkostemp's).
bool aside_name(const char *name)
{
    size_t n = strlen(name);
    if (n < 9 || name[0] != '.' || name[n - 7] != '.')
        return false;
    for (size_t i = n - 6; i < n; i++)
        if (!isalnum((unsigned char)name[i]))
            return false;
    return true;
}

// The file a device path names, through symbolic links, so that the replacement takes the
// linked file's place and the link stays. A file holding a secret is never written through a
// link: the link itself is replaced.
std::string target_path(const char *device_path)
{
    std::string mapped = krv_path(device_path);
    if (krv_file_is_secret(device_path))
        return mapped;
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
    return base == "passwd.conf" || base == "passwd.json" || base == "web_login.htdigest" || base == "server.pem" ||
           base == "rsa_private_key.pem" || base == "netport.conf" || base == "web_nonce.key" ||
           base == "web_digest_nonces";
}

int krv_file_rewrite_locked(const char *device_path,
                            const std::function<bool(const std::string &old, std::string &updated)> &edit, int mode)
{
    std::string path = target_path(device_path);
    int fd = open_locked(path, O_RDWR, krv_file_is_secret(device_path));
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
    // A secret file's link or FIFO is not opened: it is replaced below like a missing file.
    int fd = open_locked(path, O_RDONLY, krv_file_is_secret(device_path));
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

int krv_file_create_whole(const char *device_path, const std::string &data)
{
    std::string path = target_path(device_path), tmp;
    int dfd = lock_dir(dir_of(path), LOCK_SH);
    if (!write_aside(path, data, new_mode(device_path, -1, 0644), tmp)) {
        unlock_dir(dfd);
        return -1;
    }
    int r = link(tmp.c_str(), path.c_str());
    int saved = errno;
    unlink(tmp.c_str());
    unlock_dir(dfd);
    if (r == 0)
        sync_dir(dir_of(path));
    errno = saved;
    return r == 0 ? 0 : -1;
}

int krv_file_open_read(const char *device_path)
{
    const bool secret = krv_file_is_secret(device_path);
    int fd = open(krv_cpath(device_path), O_RDONLY | O_CLOEXEC | (secret ? O_NOFOLLOW | O_NONBLOCK : 0));
    if (fd < 0)
        return -1;
    struct stat st{};
    if (secret && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        errno = EINVAL; // a FIFO, device or folder in a secret file's place holds no secret
        return -1;
    }
    return fd;
}

int krv_file_make_private(const char *device_path)
{
    int fd = open(krv_cpath(device_path), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat st{};
    int r = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        r = -1;
    } else if ((st.st_mode & 077) != 0) {
        r = fchmod(fd, KRV_FILE_SECRET) == 0 ? 1 : -1;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return r;
}

int krv_file_read_whole(const char *device_path, std::string &out)
{
    int fd = krv_file_open_read(device_path);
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

int krv_file_rewrite_set(std::vector<krv_file_edit> &edits, std::string *failed)
{
    struct held {
        const krv_file_edit *edit;
        std::string path, tmp;
        int fd = -1;
    };
    std::vector<held> files;
    for (const krv_file_edit &e : edits)
        files.push_back({&e, target_path(e.device_path.c_str()), "", -1});
    std::sort(files.begin(), files.end(), [](const held &a, const held &b) { return a.path < b.path; });
    int result = 0, saved = 0;
    auto fail = [&](const held &h) {
        saved = errno;
        result = -1;
        if (failed != nullptr)
            *failed = h.edit->device_path;
    };
    std::vector<std::string> olds(files.size());
    std::vector<mode_t> modes(files.size());
    for (size_t i = 0; i < files.size(); i++) {
        held &h = files[i];
        if (dir_of(h.path) != dir_of(files.front().path)) {
            errno = EXDEV;
            fail(h);
            break;
        }
        h.fd = open_locked(h.path, O_RDWR, krv_file_is_secret(h.edit->device_path.c_str()));
        struct stat st{};
        if (h.fd < 0 || !krv_fd_read_all(h.fd, olds[i]) || fstat(h.fd, &st) != 0) {
            fail(h);
            break;
        }
        modes[i] = new_mode(h.edit->device_path.c_str(), -1, st.st_mode & 07777);
    }
    std::string dir = files.empty() ? "" : dir_of(files.front().path);
    // Every file is locked: the folder's lock for the new files, the commit file and the renames.
    int dfd = result == 0 && !files.empty() ? lock_dir(dir, LOCK_EX) : -1;
    for (size_t i = 0; i < files.size() && result == 0; i++) {
        held &h = files[i];
        std::string updated;
        if (h.edit->edit(olds[i], updated) && !write_aside(h.path, updated, modes[i], h.tmp))
            fail(h);
    }
    std::string journal;
    for (const held &h : files)
        if (!h.tmp.empty())
            journal += base_of(h.tmp) + " " + base_of(h.path) + "\n";
    if (result == 0 && !journal.empty()) {
        const std::string commit = dir + "/" + COMMIT_FILE;
        if (!replace_file_locked_dir(commit, journal, 0644)) {
            saved = errno;
            result = -1;
            if (failed != nullptr)
                *failed = dir_of(files.front().edit->device_path); // the device folder, as callers name files
        } else {
            for (held &h : files)
                if (!h.tmp.empty() && rename(h.tmp.c_str(), h.path.c_str()) == 0)
                    h.tmp.clear();
            sync_dir(dir);
            unlink(commit.c_str());
            sync_dir(dir);
        }
    }
    for (held &h : files)
        if (result != 0 && !h.tmp.empty())
            unlink(h.tmp.c_str());
    unlock_dir(dfd);
    for (held &h : files) {
        if (h.fd >= 0) {
            flock(h.fd, LOCK_UN);
            close(h.fd);
        }
    }
    errno = saved;
    return result;
}

int krv_file_finish_commit(const char *device_dir)
{
    const std::string dir = krv_path(device_dir);
    int dfd = lock_dir(dir, LOCK_EX);
    if (dfd < 0)
        return -1;
    int done = 0;
    const std::string commit = dir + "/" + COMMIT_FILE;
    int cfd = open(commit.c_str(), O_RDONLY | O_CLOEXEC);
    if (cfd >= 0) {
        std::string text;
        krv_fd_read_all(cfd, text);
        close(cfd);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            size_t sp = line.find(' ');
            if (sp == std::string::npos)
                continue;
            std::string from = line.substr(0, sp), to = line.substr(sp + 1);
            // Only names of this folder, and only a new file of the old one's name.
            if (from.find('/') != std::string::npos || to.find('/') != std::string::npos || to.empty() ||
                from.compare(0, to.size() + 2, "." + to + ".") != 0 || !aside_name(from.c_str()))
                continue;
            if (rename((dir + "/" + from).c_str(), (dir + "/" + to).c_str()) == 0)
                done++;
        }
        sync_dir(dir);
        unlink(commit.c_str());
    }
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        unlock_dir(dfd);
        return -1;
    }
    std::vector<std::string> leftovers;
    while (struct dirent *e = readdir(d))
        if (aside_name(e->d_name) && strcmp(e->d_name, COMMIT_FILE) != 0)
            leftovers.push_back(e->d_name);
    closedir(d);
    for (const std::string &name : leftovers) {
        struct stat st;
        std::string p = dir + "/" + name;
        if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(p.c_str()) == 0)
            done++;
    }
    sync_dir(dir);
    unlock_dir(dfd);
    return done;
}
