// Shared pieces of the device stand-ins under platform/ in simulation.
#pragma once
#include <mutex>
#include <set>
#include <string>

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
