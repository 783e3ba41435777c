// Shared pieces of the device stand-ins under platform/ in simulation.
#pragma once
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Appends "<seconds since the epoch, 6 decimals> <what>" to $KRV_ROOT/sim/<log>.
void sim_node_event(const char *log, const std::string &what);

// Opens a device node of the simulation: a regular file under the device root (a mapped
// path), so a test can never reach a real device. A descriptor, or -1 with errno.
int sim_node_open(const char *path, int flags);

// The first integer of $KRV_ROOT/sim/<name>, or `fallback` when the file is absent or holds none.
long sim_node_read_int(const std::string &name, long fallback);

// Replaces $KRV_ROOT/sim/<name> with text (creating its folder): 0, or -1.
int sim_node_write_text(const std::string &name, const std::string &text);

// The descriptors one stand-in handed out, so its requests can tell its own nodes from any
// other descriptor.
class sim_node_fds {
public:
    // sim_node_open, and the descriptor remembered.
    int open(const char *path, int flags);
    bool has(int fd);
    // Forgets and closes the descriptor.
    int close(int fd);

private:
    std::mutex mutex_;
    std::set<int> fds_;
};

// Tells a stand-in when some files of the device root may have been created, removed or
// renamed, so it can keep what it learned about them (a knob file there or not, a node
// opened) instead of asking the file system on every request. The kernel records such a
// change in a watched folder before the call that made it returns, so the next version()
// after it already differs. Where a folder cannot be watched every call gives a new version.
class sim_file_watch {
public:
    sim_file_watch() = default;
    sim_file_watch(const sim_file_watch &) = delete;
    sim_file_watch &operator=(const sim_file_watch &) = delete;
    ~sim_file_watch();

    // Watches these files (paths) from now on: another set, or the same under a new device root.
    void watch(const std::vector<std::string> &files);
    // A number that stays the same while none of the files was created, removed or renamed.
    unsigned long version();

private:
    struct folder {
        std::string path;
        std::set<std::string> names;
        int wd = -1; // -1 while not watched
    };
    void stop();

    std::mutex mutex_;
    int fd_ = -1;
    std::vector<folder> folders_;
    unsigned long version_ = 0;
};
