/*
 * Keeps the folder of profile files in step with the catalogue, under an flock on one lock file.
 * The prune collects identifiers from the catalogue, then lists the folder, and unlinks last. It
 * takes no lock itself: the caller brackets it with krv_profile_lock and krv_profile_unlock.
 */
#include "krv_profile_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "krv_conf_line.h"
#include "krv_file.h"
#include "krv_path.h"

namespace {

constexpr size_t ID_LEN = 15;

// The identifier of a profile file's name, "" when the name is not one.
std::string profile_id(std::string_view name)
{
    constexpr std::string_view head = "profile_", tail = ".conf";
    // The whole length, 8 + 15 + 5 = 28, is compared first, so the substr calls stay in range and
    // exactly ID_LEN characters remain between head and tail.
    if (name.size() != head.size() + ID_LEN + tail.size() || name.substr(0, head.size()) != head ||
        name.substr(name.size() - tail.size()) != tail)
        return "";
    std::string_view id = name.substr(head.size(), ID_LEN);
    for (char c : id)
        if (!(islower(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c))))
            return "";
    return std::string(id);
}

} // namespace

int krv_profile_lock()
{
    int fd = open(krv_cpath(KRV_PROFILE_LOCK), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // A signal can interrupt the wait, so EINTR tries again; another error closes the descriptor
    // before giving up.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

void krv_profile_unlock(int fd)
{
    // Closing the descriptor is what releases the flock; the -1 of a failed krv_profile_lock is
    // accepted.
    if (fd >= 0)
        close(fd);
}

int krv_profile_prune(const char *device_dir, const char *catalogue)
{
    // The identifiers the catalogue names by its path keys and their values.
    std::set<std::string> named;
    std::string text;
    // With no catalogue at all (ENOENT) the set stays empty, and every profile file in the folder
    // is removed.
    if (krv_file_read_whole(catalogue, text) == 0) {
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            std::string_view line(text.data() + at, (nl == std::string::npos ? text.size() : nl) - at);
            at = nl == std::string::npos ? text.size() : nl + 1;
            krv_conf_line l;
            if (krv_conf_parse_line(line, &l) != KRV_CONF_SETTING || l.key.substr(0, 5) != "path.")
                continue;
            // The entry's identifier, and that of the file its path names.
            named.insert(std::string(l.key.substr(5)));
            size_t slash = l.value.rfind('/');
            std::string id = profile_id(l.value.substr(slash == std::string_view::npos ? 0 : slash + 1));
            if (!id.empty())
                named.insert(id);
        }
    } else if (errno != ENOENT) {
        return 0; // a catalogue that cannot be read names what it names: nothing is removed
    }
    const std::string dir = krv_path(device_dir);
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    // Names are gathered first, so nothing is unlinked while readdir still walks the folder.
    std::set<std::string> gone;
    while (struct dirent *e = readdir(d)) {
        std::string id = profile_id(e->d_name);
        if (!id.empty() && named.count(id) == 0)
            gone.insert(e->d_name);
    }
    closedir(d);
    int removed = 0;
    for (const std::string &name : gone)
        if (unlink((dir + "/" + name).c_str()) == 0)
            removed++;
    return removed;
}
