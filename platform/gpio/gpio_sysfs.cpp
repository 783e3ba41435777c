/*
 * Sends one text write to a sysfs attribute, either straight to the kernel or, in simulation, to
 * plain files that are made to react as the kernel would. A simulated write must lie under the
 * device root; it goes to the export step, which creates a pin or channel folder, or to the
 * attribute step, which checks and rewrites the text. Attribute files are opened without being
 * created, so a pin must be exported before its direction or value can be written. The outcome is
 * logged in both cases.
 */
#include "gpio_sysfs.h"

#include "krv_path.h"
#include "krv_sim_node.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const char kGpioDir[] = "/sys/class/gpio";
const char kPwmDir[] = "/sys/class/pwm/pwmchip0";

int write_text(int fd, const std::string &text)
{
    ssize_t n = write(fd, text.data(), text.size());
    return n == (ssize_t)text.size() ? 0 : -1;
}

bool put_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::trunc);
    f << text;
    return (bool)f;
}

// The number a sysfs file takes: decimal digits with an optional line end.
bool parse_number(const std::string &text, long &out)
{
    char *end = nullptr;
    out = strtol(text.c_str(), &end, 10);
    return end != text.c_str() && (*end == 0 || *end == '\n') && out >= 0;
}

// The kernel's export: a folder for the pin or channel with its attribute files.
int sim_export(const std::string &dir, const char *prefix, const std::string &text,
               std::initializer_list<const char *> files)
{
    long n = 0;
    if (!parse_number(text, n)) {
        errno = EINVAL;
        return -2;
    }
    std::string node = dir + "/" + prefix + std::to_string(n);
    std::error_code ec;
    if (fs::exists(node, ec)) {
        errno = EBUSY;
        return -2;
    }
    if (!fs::create_directory(node, ec)) {
        errno = EIO;
        return -2;
    }
    for (const char *f : files)
        put_file(node + "/" + f, std::string(strcmp(f, "direction") == 0 ? "in" : "0") + "\n");
    return 0;
}

// The text an attribute file keeps for a write, or false when the kernel would refuse it.
bool sim_attribute_text(const std::string &dev, const std::string &text, std::string &stored)
{
    std::string name = fs::path(dev).filename();
    // The array size counts the terminating zero, which makes room here for the slash after the
    // folder name.
    bool is_gpio = dev.compare(0, sizeof kGpioDir, std::string(kGpioDir) + "/") == 0;
    stored = text.substr(0, text.find('\n'));
    long n = 0;
    if (is_gpio && name == "value") {
        if (!parse_number(text, n))
            return false;
        stored = n ? "1" : "0";
    } else if (is_gpio && name == "direction") {
        if (stored != "in" && stored != "out" && stored != "high" && stored != "low")
            return false;
    }
    return true;
}

int sim_attribute(const std::string &host, const std::string &dev, const std::string &text)
{
    int fd = open(host.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string stored;
    if (!sim_attribute_text(dev, text, stored)) {
        close(fd);
        errno = EINVAL;
        return -2;
    }
    // A direction of "out", "high" or "low" also sets the level, as the kernel does.
    if (fs::path(dev).filename() == "direction" && stored != "in") {
        put_file(fs::path(host).parent_path() / "value", stored == "high" ? "1\n" : "0\n");
        stored = "out";
    }
    int rc = ftruncate(fd, 0) == 0 && write_text(fd, stored + "\n") == 0 ? 0 : -2;
    close(fd);
    return rc;
}

int sim_write(const char *path, const char *text)
{
    const std::string &root = krv_root();
    std::string host = path ? path : "";
    if (host.compare(0, root.size() + 1, root + "/") != 0) {
        errno = EPERM;
        return -1;
    }
    std::string dev = host.substr(root.size());
    std::string t = text ? text : "";
    int rc;
    // Opening the export file only proves that it exists and can be written; the number goes to
    // sim_export() and is not stored in it.
    if (dev == std::string(kGpioDir) + "/export" || dev == std::string(kPwmDir) + "/export") {
        int fd = sim_node_open(host.c_str(), O_WRONLY);
        if (fd < 0)
            return -1;
        close(fd);
        bool gpio = dev.compare(0, sizeof kGpioDir - 1, kGpioDir) == 0;
        rc = gpio ? sim_export(root + kGpioDir, "gpio", t, {"direction", "value"})
                  : sim_export(root + kPwmDir, "pwm", t, {"period", "enable", "duty_cycle"});
    } else {
        rc = sim_attribute(host, dev, t);
    }
    // Logging may change errno, so the write's own error is kept for the message and restored for
    // the caller.
    int err = errno;
    std::string shown = t.substr(0, t.find('\n'));
    sim_node_event("sysfs.log", dev + " " + shown + (rc == 0 ? "" : std::string(" failed: ") + strerror(err)));
    errno = err;
    return rc;
}

} // namespace

int gpio_sysfs_write(const char *path, const char *text)
{
    if (krv_simulation())
        return sim_write(path, text);
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t len = strlen(text);
    // A short write counts as failed, since an attribute takes its text in one call.
    ssize_t n = write(fd, text, len);
    int err = errno;
    close(fd);
    errno = err;
    return n == (ssize_t)len ? 0 : -2;
}
