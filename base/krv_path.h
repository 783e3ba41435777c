// Device-root mapping: every absolute device path of the programs goes through krv_path().
// With KRV_ROOT set the programs run in simulation inside that folder; without it (the
// product) paths are returned unchanged.
#pragma once
#include <string>

// The path under the device root; unchanged when KRV_ROOT is not set or for kernel files
// under /proc that exist on every Linux (only the SoC driver's /proc entries are mapped).
std::string krv_path(const std::string &path);

// Same as krv_path(), for C-style call sites: the text lives until the thread's next call
// of krv_cpath() (a ring of 8 buffers per thread, so a few can be used in one expression).
const char *krv_cpath(const char *path);

// True when something (a file, a folder) stands at the device path.
bool krv_exists(const char *device_path);
// Creates the empty file at the device path when it is missing, as `touch` does (a flag file);
// 0, or -1 when it cannot be created.
int krv_touch(const char *device_path);

// True when KRV_ROOT is set: the process runs in simulation.
bool krv_simulation();

// The device root ("" on the product).
const std::string &krv_root();

// True for paths krv_path() would move under the root.
bool krv_is_device_path(const std::string &path);

// $KRV_ROOT/sim/<name>, where the stand-ins keep their logs and state ("" on the product).
std::string krv_sim_file(const std::string &name);

// True when this process runs in a network namespace of its own (not the host's).
// Code that changes interfaces, routes or the host name refuses to run in simulation
// unless this holds, so the host's own eth0 is never touched.
bool krv_in_private_netns();

// Re-reads KRV_ROOT (tests change it between cases).
void krv_path_reset();
