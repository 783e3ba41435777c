#include "extern_libfuncUtil_interface_visca_function_cfg.h"

#include "extern_libfuncUtil_interface.h"
#include "extern_libfuncUtil_interface_tftp_verify.h"
#include "util_function.h"

#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "core/wdt.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#define UTIL_MODULE "extern_libfuncUtil_interface_visca_function_cfg"

namespace {

const char kTraceLog[] = "/dev/krv.log";
const char kArmVersionFile[] = "/home/arm_version_file";
const char kArmFirmwarePattern[] = "/home/V*_ARM_*.bin";
const char kResetNotice[] = "tftp request reset camera!";
const int kFinishPolls = 30;      // for the boot script's finish flag,
const int kFinishPollMs = 500;    // 15 s at most

// A component the download command can fetch, by the frame's flag.
struct tftp_down_item_t {
    uint8_t flag;
    const char *remote;
    const char *local;
    const char *what;   // its name in the log line of the transfer
    const char *target; // where it is installed; null: nothing installed (script, package),
                        // or for the MCU firmware the one file matching kArmFirmwarePattern
    bool install;
};

const tftp_down_item_t kDownItems[] = {
    {0x00, "krv_ARM.bin", SAMPLE_TFTP_DOWN_FILE, "ARM.bin", nullptr, true},
    {0x01, "krv_autofocus", SAMPLE_TFTP_DOWN_FILE, "autofocus", "/home/autofocus", true},
    {0x02, "krv_upgrade", SAMPLE_TFTP_DOWN_FILE, "upgrade", "/home/upgrade", true},
    {0x03, "krv_app", SAMPLE_TFTP_DOWN_FILE, "camcored", "/home/camcored", true},
    {0xF0, "sample_cmd.sh", SAMPLE_TFTP_DOWN_CMD, "tovrek shell", nullptr, false},
    {0xF1, "sample_file.pkg", SAMPLE_TFTP_DOWN_PKG, "tovrek pkg", nullptr, false},
};

const tftp_down_item_t *find_down_item(uint8_t flag)
{
    for (const auto &item : kDownItems)
        if (item.flag == flag)
            return &item;
    return nullptr;
}

bool exists(const char *device_path)
{
    return access(krv_cpath(device_path), F_OK) == 0;
}

std::string sig_of(const std::string &path)
{
    return path + ".sig";
}

void server_text(const uint8_t *frame, char (&server)[32])
{
    snprintf(server, sizeof server, "%d.%d.%d.%d", frame[8], frame[9], frame[10], frame[11]);
}

// The remote log name as the boot script holds it: its shell fills in the date each run.
std::string log_name_template(int id)
{
    char name[128];
    snprintf(name, sizeof name, "krv_log%d_$(date +\"%%Y%%m%%d-%%H.%%M.%%S\").txt", id);
    return name;
}

// The same name with the date and time of this moment: the client runs without a shell.
std::string log_name_now(int id)
{
    char stamp[32] = "";
    time_t now = time(nullptr);
    struct tm tm{};
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H.%M.%S", &tm);
    char name[128];
    snprintf(name, sizeof name, "krv_log%d_%s.txt", id, stamp);
    return name;
}

int32_t run_shell_file(const char *path)
{
    return krv_cmd_run({"/bin/sh", path});
}

// The boot script names device paths itself, so they are mapped when it is written.
int32_t write_boot_script(const std::string &name, const char *server)
{
    std::string path = krv_path(SAMPLE_TFTP_BOOT_SCRIPT);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FILE *fp = fopen(path.c_str(), "w+");
    if (!fp) {
        UTIL_SAMPLE_LOG("error: open %s fail\n", SAMPLE_TFTP_BOOT_SCRIPT);
        return -1;
    }
    fprintf(fp, "src_logName=%s\n", krv_cpath(kTraceLog));
    fprintf(fp, "dst_logName=%s\n", name.c_str());
    fprintf(fp, "tftp -p -l ${src_logName} -r ${dst_logName} %s\n", server);
    fprintf(fp, "touch %s\n", krv_cpath(SAMPLE_TFTP_FINISH_FLAG));
    if (fclose(fp) != 0)
        return -1;
    if (chmod(path.c_str(), 0777) != 0) {
        UTIL_SAMPLE_LOG("error: chmod 777 %s fail\n", SAMPLE_TFTP_BOOT_SCRIPT);
        return -1;
    }
    return 0;
}

// The whole file (a device path); false when it cannot be read.
bool read_file(const char *device_path, std::string &out)
{
    std::ifstream in(krv_path(device_path), std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void remove_download(const char *local)
{
    unlink(krv_cpath(local));
    unlink(krv_path(sig_of(local)).c_str());
}

// A downloaded file is kept only when its signature verifies; otherwise it is deleted.
int32_t verify_or_delete(const char *local)
{
    if (sample_tftp_verify_file(local, sig_of(local).c_str()) == 0)
        return 0;
    UTIL_SAMPLE_LOG("error: %s failed its signature check, deleted\n", local);
    remove_download(local);
    return -1;
}

// Fetches the file and its signature; the client's status, or -1 for a bad signature.
int32_t fetch_verified(const tftp_down_item_t &item, const char *server)
{
    int32_t status = sample_tftp_get_chmod(item.local, item.remote, server);
    UTIL_SAMPLE_LOG("run tftp down %s: %s, ret=%d\n", item.what, server, status);
    if (status != 0)
        return status;
    std::string remote_sig = sig_of(item.remote), local_sig = sig_of(item.local);
    if (sample_tftp_get(local_sig.c_str(), remote_sig.c_str(), server) != 0)
        UTIL_SAMPLE_LOG("error: no signature %s on %s\n", remote_sig.c_str(), server);
    return verify_or_delete(item.local);
}

// The script is checked again right before it runs: it may have been fetched long ago. Its
// bytes are read once; those bytes are verified and handed to the shell on its standard
// input, so a file replaced after the check is never what runs. `ran` tells whether it
// passed the check and was run.
int32_t run_downloaded_script(bool &ran)
{
    ran = false;
    std::string script;
    bool read_ok = read_file(SAMPLE_TFTP_DOWN_CMD, script);
    if (!read_ok ||
        sample_tftp_verify_data(script.data(), script.size(), sig_of(SAMPLE_TFTP_DOWN_CMD).c_str()) != 0) {
        UTIL_SAMPLE_LOG("error: %s failed its signature check, deleted\n", SAMPLE_TFTP_DOWN_CMD);
        remove_download(SAMPLE_TFTP_DOWN_CMD);
        return -1;
    }
    ran = true;
    krv_cmd_opt opt;
    opt.input = &script;
    int32_t status = krv_cmd_run({"/bin/sh", "-s"}, opt);
    UTIL_SAMPLE_LOG("run tovrek shell cmds: %s, ret=%d\n", SAMPLE_TFTP_DOWN_CMD, status);
    return status;
}

// Moves the downloaded file over its target; across file systems it is copied beside the
// target first, so a running program file is replaced, never written in place.
int32_t move_file(const char *from, const std::string &to)
{
    std::string src = krv_path(from), dst = krv_path(to);
    if (rename(src.c_str(), dst.c_str()) == 0)
        return 0;
    if (errno != EXDEV)
        return 1;
    std::error_code ec;
    std::string tmp = dst + ".tftp_new";
    std::filesystem::copy_file(src, tmp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec || chmod(tmp.c_str(), 0777) != 0 || rename(tmp.c_str(), dst.c_str()) != 0) {
        unlink(tmp.c_str());
        return 1;
    }
    unlink(src.c_str());
    return 0;
}

// The installation step of a component: its text for the log and its status.
int32_t install_component(const tftp_down_item_t &item, std::string &step)
{
    std::string target = item.target ? item.target : kArmFirmwarePattern;
    step = std::string("mv ") + item.local + " " + target;
    if (!item.target) {
        // The MCU firmware replaces the one file of its name pattern; none or several: fail.
        glob_t g{};
        int r = glob(krv_cpath(kArmFirmwarePattern), 0, nullptr, &g);
        bool one = r == 0 && g.gl_pathc == 1;
        if (one)
            target = g.gl_pathv[0];
        globfree(&g);
        if (!one)
            return 1;
    }
    int32_t status = move_file(item.local, target);
    if (status == 0)
        unlink(krv_path(sig_of(item.local)).c_str());
    return status;
}

[[noreturn]] void finish_and_reboot(void)
{
    DBG_INFO("finsh tftp down shell cmds\n");
    krv_delay_s(1);
    sync();
    wdt_reboot_func(1);
}

} // namespace

int32_t sample_check_tftp_shell_file_func(void)
{
    if (!exists(SAMPLE_TFTP_BOOT_SCRIPT))
        return 0;
    UTIL_SAMPLE_LOG("run shell file:%s\n", SAMPLE_TFTP_BOOT_SCRIPT);
    run_shell_file(SAMPLE_TFTP_BOOT_SCRIPT);
    for (int i = 0; i < kFinishPolls; ++i) {
        if (exists(SAMPLE_TFTP_FINISH_FLAG)) {
            DBG_INFO("finsh tftp shell file:%s\n", SAMPLE_TFTP_BOOT_SCRIPT);
            break;
        }
        usleep(kFinishPollMs * 1000);
    }
    return 0;
}

int32_t sample_visca_raze_enable_tftp_up_IP_cmd_func(const uint8_t *frame)
{
    if (!frame)
        return -1;
    int mode = frame[5], flag = frame[6], id = frame[7];
    UTIL_SAMPLE_LOG("mode:%d, flag:%d, id:%d\n", mode, flag, id);
    char server[32];
    server_text(frame, server);
    if (mode == 2 && flag == 1) {
        std::string name = log_name_now(id);
        int32_t status = sample_tftp_put(kTraceLog, name.c_str(), server);
        UTIL_SAMPLE_LOG("run tftp up /dev/krv.log to %s: %s, ret=%d\n", name.c_str(), server, status);
        return status;
    }
    if (mode == 2 && flag == 0) {
        std::string name = log_name_template(id);
        if (write_boot_script(name, server) != 0)
            return -1;
        UTIL_SAMPLE_LOG("write tftp shell file: tftp -p -l /dev/krv.log -r %s %s\n", name.c_str(), server);
        int32_t status = run_shell_file(SAMPLE_TFTP_BOOT_SCRIPT);
        UTIL_SAMPLE_LOG("##run tftp up /dev/krv.log to %s: %s, ret=%d\n", name.c_str(), server, status);
        return status;
    }
    if (mode == 3 && flag == 0) {
        if (exists(SAMPLE_TFTP_BOOT_SCRIPT))
            unlink(krv_cpath(SAMPLE_TFTP_BOOT_SCRIPT));
        return 0;
    }
    return -1;
}

int32_t sample_visca_raze_enable_tftp_down_IP_cmd_func(const uint8_t *frame)
{
    if (!frame)
        return -1;
    int mode = frame[5], flag = frame[6], id = frame[7];
    UTIL_SAMPLE_LOG("mode:%d, flag:%d, id:%d\n", mode, flag, id);
    char server[32];
    server_text(frame, server);
    if (mode != 2)
        return -1;

    const tftp_down_item_t *item = find_down_item((uint8_t)flag);
    int32_t status = item ? fetch_verified(*item, server) : -1;
    bool install = item && item->install && status == 0;
    bool reset = false;
    if (install && item->flag == 0x00) {
        unlink(krv_cpath(kArmVersionFile));
        UTIL_SAMPLE_LOG("delete arm_version_file for upgrade arm\n");
    }
    if (status == 0 && !install && exists(SAMPLE_TFTP_DOWN_CMD)) {
        bool ran = false;
        status = run_downloaded_script(ran);
        if (ran && exists(SAMPLE_TFTP_RESET_FLAG)) {
            UTIL_SAMPLE_LOG("shell cmd to reset!\n");
            reset = true;
        }
    }
    if (!exists(SAMPLE_TFTP_BOOT_SCRIPT)) {
        UTIL_SAMPLE_LOG("tftp up current log\n");
        sample_tftp_put(kTraceLog, log_name_now(id).c_str(), server);
    }
    if (install || reset) {
        std::string step = std::string("echo ") + kResetNotice;
        int32_t st = 0;
        if (install)
            st = install_component(*item, step);
        else
            printf("%s\n", kResetNotice);
        UTIL_SAMPLE_LOG("run sysCmd: %s, ret=%d\n", step.c_str(), st);
        if (st == 0)
            finish_and_reboot();
        status = st;
    }
    return status;
}
