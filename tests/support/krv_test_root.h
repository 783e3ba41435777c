// A fresh device root for one test: a temporary folder with the device's top folders,
// KRV_ROOT pointing at it for the test's duration, removed afterwards unless the test failed.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

class KrvTestRoot {
public:
    KrvTestRoot();
    ~KrvTestRoot();
    KrvTestRoot(const KrvTestRoot &) = delete;
    KrvTestRoot &operator=(const KrvTestRoot &) = delete;

    const std::string &dir() const { return dir_; }
    // The host path of a device path under this root.
    std::string path(const std::string &device_path) const { return dir_ + device_path; }
    // Puts a link to a host program into $KRV_ROOT/bin so the simulation may run it.
    void allow(const std::string &host_program, const std::string &name = "") const;

private:
    std::string dir_;
    std::string old_root_;
    bool had_root_ = false;
};

// Whole-file helpers for tests.
std::string krv_read_file(const std::string &path);
void krv_write_file(const std::string &path, const std::string &content);
bool krv_file_exists(const std::string &path);

// Polls `cond` every 5 ms until it holds or `seconds` have passed; whether it held.
bool krv_wait_until(const std::function<bool()> &cond, double seconds);
// How many times `what` occurs in `text` (overlapping occurrences count).
size_t krv_count_of(const std::string &text, const std::string &what);
