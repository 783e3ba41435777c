/*
 * Gives each recorder test a simulated device under a temporary root and the means to look at it
 * from outside. Disks are plain files in /dev and mounts are lines in a table file, so plugging
 * and mounting only write files. State is read back the same way, from the files the code under
 * test leaves there. The recorders' settings, jobs and clock are process-wide, so they are reset
 * around each test. Two free functions find and run external programs.
 */
#include "record_fixture.h"

#include "config/parse_config.h"
#include "record/mp4_write.h"
#include "record/record_control.h"
#include "record/ts_write.h"
#include "stream/myrtp.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

void RecordTest::SetUp()
{
    media_sink_lists_init();
    g_media_config = media_config_t{};
    // The storage commands go to one simulator script, under the names the code calls them by.
    for (const char *tool : {"fdisk", "umount", "mkfs.vfat", "df"})
        root.allow(KRV_SOURCE_DIR "/tools/sim/storage_sim.py", tool);
    root.allow(KRV_SOURCE_DIR "/tools/sim/storage_mount.sh", "mount");
    mkdir(root.path("/mnt/usb").c_str(), 0755);
    sdk_record_control_reset();
    mp4_record_set_clock(nullptr);
}

void RecordTest::TearDown()
{
    // A test may end early with a job still running. Without a job the stop only returns an error,
    // which is ignored here.
    mp4_record_stop();
    ts_record_stop();
    mp4_record_set_clock(nullptr);
    g_media_config = media_config_t{};
}

namespace
{
// The whole disk of a device name: sda1 -> sda, mmcblk0p1 -> mmcblk0.
std::string disk_of(const std::string &name)
{
    // No letter of "mmcblk" is a p, so the first p found is the partition mark.
    if (name.rfind("mmcblk", 0) == 0)
        return name.substr(0, name.find('p') == std::string::npos ? name.size() : name.find('p'));
    size_t end = name.size();
    while (end > 0 && isdigit((unsigned char)name[end - 1]))
        end--;
    return name.substr(0, end);
}
} // namespace

void RecordTest::plug(const std::string &name, const std::string &fs, int mib)
{
    std::string disk = disk_of(name);
    // An existing disk file is kept, so a second partition can be added to the same disk.
    if (disk != name && !krv_file_exists(root.path("/dev/" + disk)))
        krv_write_file(root.path("/dev/" + disk), "\n");
    krv_write_file(root.path("/dev/" + name), fs.empty() ? "\n" : fs + " " + std::to_string(mib) + "\n");
}

void RecordTest::pull(const std::string &name)
{
    std::string disk = disk_of(name);
    DIR *d = opendir(root.path("/dev").c_str());
    std::vector<std::string> gone;
    while (d) {
        struct dirent *e = readdir(d);
        if (!e)
            break;
        // Matching by the disk's name takes its partitions too: pulling sda1 removes sda, sda1 and
        // sda2. Names are collected first and unlinked after the directory is closed, so it does
        // not change while being read.
        if (std::string(e->d_name).rfind(disk, 0) == 0)
            gone.push_back(e->d_name);
    }
    if (d)
        closedir(d);
    for (const std::string &g : gone)
        unlink(root.path("/dev/" + g).c_str());
}

void RecordTest::mount_now(const std::string &dev, const std::string &fs)
{
    std::ofstream(root.path("/sim/mounts"), std::ios::app) << dev << " /mnt/usb " << fs << "\n";
}

std::string RecordTest::mounts() const
{
    return krv_file_exists(root.path("/sim/mounts")) ? krv_read_file(root.path("/sim/mounts")) : "";
}

void RecordTest::put_file(const std::string &name, size_t size)
{
    krv_write_file(root.path("/mnt/usb/" + name), std::string(size, 'x'));
}

std::vector<std::string> RecordTest::files() const
{
    std::vector<std::string> names;
    DIR *d = opendir(root.path("/mnt/usb").c_str());
    while (d) {
        struct dirent *e = readdir(d);
        if (!e)
            break;
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    }
    if (d)
        closedir(d);
    // readdir gives no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::string RecordTest::status() const
{
    return krv_file_exists(root.path("/dev/record_status")) ? krv_read_file(root.path("/dev/record_status")) : "";
}

std::string RecordTest::syslog() const
{
    return krv_file_exists(root.path("/sim/syslog.log")) ? krv_read_file(root.path("/sim/syslog.log")) : "";
}

bool RecordTest::wait_for(const std::function<bool()> &cond, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, in case the condition came true during the final sleep.
    return cond();
}

std::string find_program(const char *name)
{
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

std::string run_program(const std::vector<std::string> &argv, int *status, bool with_stderr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        if (with_stderr)
            dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only if execv fails. _exit keeps the child from running the test program's exit
        // handlers.
        _exit(127);
    }
    // While the parent holds this end open, the read loop would never see the end of the output.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fds[0]);
    int st = 0;
    // Waiting comes after reading, since a child blocked on a full pipe would never exit. Death by
    // a signal is reported as -1.
    waitpid(pid, &st, 0);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}
