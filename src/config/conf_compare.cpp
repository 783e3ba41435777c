#include "config/conf_compare.h"

#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

#define LOG_TAG "SOC"

namespace
{

const char kBackupDir[] = "/home/conf_backup";
const char kDataDir[] = "/data";
const char kArmVersionFile[] = "/home/arm_version_file";
const char kCopyFlagFile[] = "/home/conf_copy_file";

// The working files the restore looks after once the full copy has been made. A null log text
// means no line for that case.
struct conf_restore_file {
    const char *name;
    bool copy_when_missing; // cannot be opened for reading and writing
    const char *missing_log;
    bool copy_when_empty; // 5 bytes or fewer before the first zero byte
    const char *empty_log;
    const char *ok_log;
    const char *fail_log; // cannot be opened for reading
};

const conf_restore_file kRestoreFiles[] = {
    {"audio.conf", true, "Don't exist AUDIO_FILE, need to copy!!!", true, "len: %d fail empty audio file!",
     "ok audio file!", "fail audio file!"},
    {"video.conf", true, "Don't exist VIDEO_FILE, need to copy!!!", true, "len: %d fail empty video file!",
     "ok video file!", "fail video file!"},
    {"netport.conf", true, "Don't exist NETPORT_FILE, need to copy!!!", true, "len: %d fail empty netport file!",
     "ok netport file!", "fail netport file!"},
    {"image.conf", true, "Don't exist IMAGE_FILE, need to copy!!!", true, "len: %d fail empty image file!",
     "ok image file!", "fail image file!"},
    {"passwd.conf", true, "Don't exist PASSWD_FILE, need to copy!!!", false, nullptr, nullptr, nullptr},
    {"param.conf", true, nullptr, true, "len: %d fail empty param file!", "ok param file!", "fail param file!"},
    {"track.conf", false, nullptr, true, nullptr, nullptr, "fail track file!"},
};

// The two tests visit the files in different orders.
const char *const kMissingTestOrder[] = {"audio.conf", "video.conf",  "netport.conf",
                                         "image.conf", "passwd.conf", "param.conf"};
const char *const kEmptyTestOrder[] = {"audio.conf",   "video.conf", "image.conf",
                                       "netport.conf", "param.conf", "track.conf"};

const conf_restore_file &restore_row(const char *name)
{
    for (const conf_restore_file &f : kRestoreFiles)
        if (strcmp(f.name, name) == 0)
            return f;
    return kRestoreFiles[0]; // not reached: every name of the orders has a row
}

std::string data_path(const char *name)
{
    return std::string(kDataDir) + "/" + name;
}

// Copies one factory copy over its working file, as "cp -f" would: the new file replaces the old
// one whole (a destination that cannot be opened is replaced all the same), and the account
// file is private (0600) from its first byte.
bool copy_factory_file(const std::string &name)
{
    std::string from = std::string(kBackupDir) + "/" + name;
    std::string to = std::string(kDataDir) + "/" + name;
    if (krv_file_copy(from.c_str(), to.c_str()) == 0)
        return true;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "copy %s/%s to %s/ fail: %s\n", kBackupDir, name.c_str(), kDataDir, strerror(errno));
    return false;
}

// A working file that was emptied leaves no trace of the owner's security choice: the
// factory copy put in its place keeps authentication on (RTSP and ONVIF) instead of the
// factory's open RTSP.
void restore_damaged(const conf_restore_file &f, const char *how)
{
    if (!copy_factory_file(f.name))
        return;
    // Told once, as a warning: the owner's values of the file are gone.
    if (strcmp(f.name, "netport.conf") != 0) {
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "%s was %s: replaced by its factory copy %s/%s, whose values are taken\n",
                   data_path(f.name).c_str(), how, kBackupDir, f.name);
        return;
    }
    std::string path = data_path(f.name);
    bool ok = replace_conf_line("rtsp_auth_en", "rtsp_auth_en = \"1\"\n", path.c_str()) == 0 &&
              replace_conf_line("onvif_auth_en", "onvif_auth_en = \"1\"\n", path.c_str()) == 0;
    KRV_SYSLOG(LOG_WARNING, LOG_TAG, "%s was %s: factory copy restored with %s\n", path.c_str(), how,
               ok ? "RTSP and ONVIF authentication on" : "its security switches not set (rewrite failed)");
}

void touch(const char *device_path)
{
    int fd = open(krv_cpath(device_path), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "touch %s fail: %s\n", device_path, strerror(errno));
        return;
    }
    close(fd);
}

void missing_file_test(const conf_restore_file &f)
{
    int fd = open(krv_cpath(data_path(f.name).c_str()), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return;
    }
    if (f.missing_log)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", f.missing_log);
    if (copy_factory_file(f.name))
        KRV_SYSLOG(LOG_WARNING, LOG_TAG, "%s was missing: replaced by its factory copy %s/%s, whose values are taken\n",
                   data_path(f.name).c_str(), kBackupDir, f.name);
}

void empty_file_test(const conf_restore_file &f)
{
    int fd = open(krv_cpath(data_path(f.name).c_str()), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (f.fail_log)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", f.fail_log);
        return;
    }
    char buf[128] = {0};
    ssize_t n = read(fd, buf, sizeof buf);
    (void)n; // what could not be read stays zero and counts as empty
    close(fd);
    int len = (int)strnlen(buf, sizeof buf);
    if (len > 5) {
        if (f.ok_log)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", f.ok_log);
        return;
    }
    if (f.empty_log) {
        char msg[80];
        snprintf(msg, sizeof msg, f.empty_log, len);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", msg);
    }
    restore_damaged(f, "empty");
}

// The *.conf names of a folder in the order ls gives them; false when it cannot be listed.
bool list_conf_names(const char *device_dir, std::vector<std::string> &names)
{
    std::error_code ec;
    fs::directory_iterator it(krv_path(device_dir), ec);
    if (ec)
        return false;
    for (const fs::directory_entry &e : it) {
        std::string n = e.path().filename().string();
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".conf") == 0 && n[0] != '.')
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return true;
}

std::vector<std::string> g_comm_files;

} // namespace

int copy_conf_file(void)
{
    std::vector<std::string> names;
    if (!list_conf_names(kBackupDir, names)) {
        printf("copy_conf_file error\n");
        fflush(stdout);
        return 1;
    }
    bool ok = !names.empty();
    for (const std::string &n : names)
        ok = copy_factory_file(n) && ok;
    return ok ? 0 : 1;
}

// The configuration files that hold passwords and secrets, in the working folder and the
// factory copies: made 0600 at start when an older firmware (or a copy by hand) left them
// readable by others.
static void make_secret_files_private(void)
{
    for (const char *dir : {kDataDir, kBackupDir})
        for (const char *name : {"passwd.conf", "netport.conf"}) {
            const std::string path = std::string(dir) + "/" + name;
            if (krv_file_make_private(path.c_str()) == 1)
                KRV_SYSLOG(LOG_WARNING, LOG_TAG, "made %s 0600: others could read it\n", path.c_str());
        }
}

int conf_file_copy_process(void)
{
    make_secret_files_private();
    if (!krv_exists(kArmVersionFile)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Don't exist arm_version_file,  return!!!\n");
        return 0;
    }
    if (!krv_exists(kCopyFlagFile)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Don't exist conf_file_copy, need to copy!!!\n");
        copy_conf_file();
        touch(kCopyFlagFile);
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "exist conf_file_copy, No copy!!!\n");
    for (const char *name : kMissingTestOrder)
        missing_file_test(restore_row(name));
    for (const char *name : kEmptyTestOrder)
        empty_file_test(restore_row(name));
    return 0;
}

int get_comm_file_list(void)
{
    g_comm_files.clear();
    std::vector<std::string> backup, data;
    if (!list_conf_names(kBackupDir, backup)) {
        printf("ls /conf_backup error\n");
        fflush(stdout);
        return 1;
    }
    if (!list_conf_names(kDataDir, data)) {
        printf("ls /data error\n");
        fflush(stdout);
        return 1;
    }
    for (const std::string &n : data)
        if (std::binary_search(backup.begin(), backup.end(), n))
            g_comm_files.push_back(n);
    if (g_comm_files.empty())
        return 2;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "comm file num %d\n", (int)g_comm_files.size());
    return 0;
}

int merge_conf_values(void)
{
    for (const std::string &name : g_comm_files) {
        std::ifstream in(krv_path(data_path(name.c_str())));
        if (!in)
            return 1;
        std::string backup = std::string(kBackupDir) + "/" + name;
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = line.substr(0, eq);
            key.erase(key.find_last_not_of(" \t") + 1);
            replace_conf_line(key.c_str(), (line + "\n").c_str(), backup.c_str());
        }
    }
    return 0;
}

int replace_conf_line(const char *key, const char *line, const char *path)
{
    std::string file = krv_path(path);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return -1;
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();
    std::string text = ss.str();
    size_t at = text.find(key);
    if (at == std::string::npos)
        return 0;
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string repl = line;
    if (end > at && text[end - 1] == '\n' && (repl.empty() || repl.back() != '\n'))
        repl += '\n'; // keep the lines after it apart
    text.replace(at, end - at, repl);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out ? 0 : -1;
}
