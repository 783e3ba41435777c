// Test support of the recorders: a fresh device root with the storage tools' stand-in
// (tools/sim/storage_sim.py) in its bin folder, the disk model, settings as built in.
#pragma once
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a block device: /dev/<name> holding "<fs> <MiB>" ("" for no file system), with its
    // whole disk (sda for sda1) when that is not there yet. pull() takes the whole disk out.
    void plug(const std::string &name, const std::string &fs, int mib = 1024);
    void pull(const std::string &name);
    // Mounts a device on /mnt/usb as the system's hot-plug would (the model's mount table).
    void mount_now(const std::string &dev, const std::string &fs = "vfat");
    std::string mounts() const;
    // A file under /mnt/usb of `size` bytes.
    void put_file(const std::string &name, size_t size = 10);
    std::vector<std::string> files() const; // names under /mnt/usb, sorted
    std::string status() const;             // /dev/record_status
    std::string syslog() const;
    // Waits up to `seconds` for the condition.
    static bool wait_for(const std::function<bool()> &cond, double seconds = 10);

    KrvTestRoot root;
};

// A program on PATH (ffmpeg, ffprobe), "" when missing.
std::string find_program(const char *name);
// Runs a program with arguments, returns its standard output (standard error appended when
// `with_stderr`), and its exit status.
std::string run_program(const std::vector<std::string> &argv, int *status = nullptr, bool with_stderr = false);
