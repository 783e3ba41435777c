// The camera's side of the firmware-update extension unit: handing a received package to the
// separate upgrade program (/dev/upgrade.pkg and the marker /dev/pkg_upgrade) through the
// flash-upgrade worker, unpacking a configuration archive into /data, the serial number,
// the device read-outs and the watchdog reboot.
#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ucam_log.h"
#include "upgrade/krv_upgrade.h"
#include "upgrade/mtd_upgrade.h"
#include "usb/ucam_app.h"
#include "usb/ucam_tar.h"
#include "usb/uvc_upgrade_app.h"
#include "uvc_event.h"
#include "uvc_xu_upgrade.h"
#include "wdt_dev.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

// The pasted format puts the line number and function name before the caller's text, so fmt must
// be a string literal, and __LINE__ and __func__ name the place of the call.
#define TAG "ucam"
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// check_device_model looks for this text in package names, and uvc_xu_upgrade_get_sof_info_process
// reports it to the host, copying exactly three bytes, so a longer or shorter name needs that copy
// changed too.
const char *const kModel = "M27";

// The single request handed to the upgrade worker by address, so it has to outlive the call that
// starts it. uvc_xu_upgrade_init_process sets its callbacks once and start_upgrade fills in the
// rest for each run.
krv_upgrade_param_t g_request;
// The worker's callbacks take no context argument, so they reach the host-visible upgrade state
// through this pointer. It is null until the init call or a start, hence the check in each
// callback.
uvc_xu_upgrade_t *g_ctx = nullptr;
// Stays 0 until a write completes, then holds the file length of that upgrade.
std::atomic<uint32_t> g_flash_write_status{0};
// Owns the text that g_request.file_path points to, so the request does not depend on the caller's
// path buffer after start_upgrade returns.
std::string g_request_path;

void upgrade_progress_callback(void)
{
    if (g_ctx)
        g_ctx->upgrade_state = UPGRADE_SYNC;
}

// Frees the receive buffer and staged file, then publishes the result. The buffer must not be
// released earlier, because in memory mode the request points at the caller's data instead of a
// copy.
void upgrade_write_complete_callback(int32_t)
{
    if (g_ctx) {
        if (g_ctx->release && g_ctx->buf) {
            g_ctx->release(g_ctx->buf);
            // Clearing the pointer keeps a second completion from releasing the same buffer again;
            // the file handle below follows the same rule.
            g_ctx->buf = nullptr;
        }
        if (g_ctx->fp) {
            fclose(g_ctx->fp);
            g_ctx->fp = nullptr;
        }
        g_ctx->sent = 0;
        g_ctx->buf_len = 0;
        g_flash_write_status = g_ctx->file_len;
        g_ctx->error_status = ERROR_STATUS_OK;
        g_ctx->upgrade_state = UPGRADE_WAIT_RST;
        g_ctx->timeout_ms = 0;
    }
    KRV_SYSLOG(LOG_INFO, TAG, "uvc upgrade write complete\n\n");
    // UPGRADE_WAIT_RST is already set when this wait begins, so the state can be read by the host
    // while the callback is held here for 30 seconds.
    krv_delay_s(30);
}

void upgrade_result_callback(int32_t result)
{
    if (!g_ctx)
        return;
    if (result == 0) {
        g_ctx->error_status = ERROR_STATUS_OK;
        g_ctx->upgrade_state = UPGRADE_DONE;
    } else {
        g_ctx->error_status = ERROR_STATUS_NOTDONE;
        g_ctx->upgrade_state = UPGRADE_ERROR;
    }
}

// Shared start of the three upgrade modes: it checks the input, points the callbacks at ctx, fills
// g_request and starts the worker. A return of 0 means only that the worker started; the outcome
// arrives later through the callbacks.
int start_upgrade(uvc_xu_upgrade_t *ctx, uint8_t mode, const char *path, const uint8_t *buf, uint32_t size,
                  uint32_t timeout_ms)
{
    if (!ctx)
        return -1;
    // Memory mode has no file name, so it needs only a buffer and skips the model check. The other
    // modes need a path that contains the model text.
    if (mode == KRV_UPGRADE_MODE_MEM ? !buf : (!path || check_device_model(path) != 0))
        return -1;
    g_ctx = ctx;
    ctx->timeout_ms = timeout_ms;
    ctx->upgrade_state = UPGRADE_START;
    g_request_path = path ? path : "";
    g_request.mode = mode;
    g_request.file_path = path ? g_request_path.data() : nullptr;
    g_request.buf = buf;
    // In memory mode the size is the caller's; in the file modes the size argument is unused (0)
    // and the length received so far in ctx counts.
    g_request.size = (int32_t)(mode == KRV_UPGRADE_MODE_MEM ? size : ctx->file_len);
    g_request.offset = 0;
    g_request.start_mtd_num = 0;
    g_request.end_mtd_num = krv_get_mtd_num();
    g_request.start_mtd_addr_offset = 0;
    g_request.cur_offset = 0;
    return krv_upgrade_pthread_start(&g_request) == 0 ? 0 : -1;
}

// Version text "<prefix>[:][Vv]M.m.p", each number one or two digits: index after the patch
// number, or -1.
int digits(const char *s, int *i, uint8_t *out)
{
    // Reads at most two digits, so the value stays within 99 and fits a byte. A third digit is
    // left in place: "123." gives 12, and the caller then fails on '3' where it expects a dot.
    if (!isdigit((unsigned char)s[*i]))
        return -1;
    int v = s[(*i)++] - '0';
    if (isdigit((unsigned char)s[*i]))
        v = v * 10 + (s[(*i)++] - '0');
    *out = (uint8_t)v;
    return 0;
}

} // namespace

// The prefix is skipped if present but is not required. With prefix "SOC ", the text "SOC V1.2.13"
// starts parsing at index 4, skips the V, yields 1, 2, 13 and returns 11.
int VersionString2Number(const char *text, const char *prefix, uint8_t out[3])
{
    if (!text || !out)
        return -1;
    int i = 0;
    const size_t pl = prefix ? strlen(prefix) : 0;
    if (pl && strncmp(text, prefix, pl) == 0)
        i = (int)pl;
    if (text[i] == ':')
        i++;
    if (text[i] == 'V' || text[i] == 'v')
        i++;
    // Parsed into a local array first, so out stays untouched when the text is malformed.
    uint8_t v[3];
    // The order matters, as each test moves i on. A NUL fails both the digit and the dot test,
    // which stops the chain before it reads past the end of the text.
    if (digits(text, &i, &v[0]) != 0 || text[i++] != '.' || digits(text, &i, &v[1]) != 0 || text[i++] != '.' ||
        digits(text, &i, &v[2]) != 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "Version error!\n\n");
        return -1;
    }
    memcpy(out, v, 3);
    return i;
}

int32_t pkg_upgrade_process_callback(krv_upgrade_param_t *param)
{
    if (!param || !param->file_path)
        return -1;
    KRV_SYSLOG(LOG_INFO, TAG, "upgrade file name: %s\n", param->file_path);
    // rename replaces an existing package in one step but cannot cross file systems, so a staged
    // file on another mount ends in the error below.
    const std::string dst = krv_path("/dev/upgrade.pkg");
    // A rename, not a shell: the host chose the staged file's name.
    if (rename(param->file_path, dst.c_str()) != 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "rename %s fail\n", param->file_path);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, TAG, "%s -> %s\n", param->file_path, dst.c_str());
    // The marker comes last, so whoever sees it finds the package already in place. An existing
    // marker is accepted, since O_EXCL is not used.
    int fd = open(krv_path("/dev/pkg_upgrade").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

// Has to run before an upgrade is started, because start_upgrade does not set the callbacks. Both
// process hooks get the same function, so flash and package requests end in the same hand-over.
int uvc_xu_upgrade_init_process(uvc_xu_upgrade_t *state)
{
    g_ctx = state;
    g_request.mode = 0;
    g_request.file_path = nullptr;
    g_request.buf = nullptr;
    g_request.size = 0;
    g_request.start_callback = upgrade_progress_callback;
    g_request.complete_callback = upgrade_write_complete_callback;
    g_request.pkg_upgrade_process_callback = pkg_upgrade_process_callback;
    g_request.mtd_upgrade_process_callback = pkg_upgrade_process_callback;
    g_request.result_callback = upgrade_result_callback;
    if (state)
        state->mem_mode = 0;
    return 0;
}

// Returns only when the watchdog cannot be opened or set, after a forced reboot has been requested
// instead.
int KRV_COMM_WatchdogReboot()
{
    KRV_SYSLOG(LOG_INFO, TAG, "watchdog reboot device\n\n");
    int fd = wdt_dev_open(krv_path("/dev/watchdog").c_str());
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "fail to open watchdog device\n\n");
        krv_cmd_run({"reboot", "-f"});
        return -1;
    }
    // One second is the timeout asked for. The loop below neither feeds nor closes the device, so
    // the timer runs out and resets the board.
    int timeout = 1;
    int r = wdt_dev_ioctl(fd, WDIOC_SETTIMEOUT, &timeout);
    if (r != 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "WDIOC_SETTIMEOUT fail\n\n");
        krv_cmd_run({"reboot", "-f"});
        return r;
    }
    KRV_SYSLOG(LOG_INFO, TAG, "wait watchdog reboot device\n\n");
    if (krv_simulation())
        _exit(0); // the simulated watchdog resets nothing: the board ends here
    while (true)
        sleep(1);
}

// Follows strcmp in its sense: 0 is a match, -1 a mismatch or null. The model may stand anywhere,
// so "cam_M27_v2.pkg" gives 0.
int check_device_model(const char *name) { return name && strstr(name, kModel) ? 0 : -1; }

int uvc_xu_upgrade_mtd_upgrade_process(uvc_xu_upgrade_t *state, const char *path)
{
    return start_upgrade(state, KRV_UPGRADE_MODE_FILE, path, nullptr, 0, 200);
}

int uvc_xu_upgrade_pkg_upgrade_process(uvc_xu_upgrade_t *state, const char *path)
{
    return start_upgrade(state, KRV_UPGRADE_MODE_PKG, path, nullptr, 0, 2000);
}

// The buffer is passed on by pointer, so it has to stay valid until the worker has finished
// writing.
int uvc_xu_upgrade_mtd_mem_upgrade_process(uvc_xu_upgrade_t *state, uint8_t *buf, uint32_t len)
{
    return start_upgrade(state, KRV_UPGRADE_MODE_MEM, nullptr, buf, len, 200);
}

int ucam_chmod_file(const char *path)
{
    if (!path)
        return -1;
    return chmod(path, 0755) == 0 ? 0 : -1;
}

int uvc_xu_upgrade_config_upgrade_process(uvc_xu_upgrade_t *, const char *path)
{
    if (!path)
        return -1;
    return tarFile(path, krv_path("/data/").c_str());
}

// A failed stop is only logged; the caller gets 0 in every case.
int uvc_xu_upgrade_stop_upgrade_process()
{
    if (g_request.state.load() == -1 && krv_upgrade_pthread_stop(&g_request) != 0)
        KRV_SYSLOG(LOG_ERR, TAG, "krv_upgrade_pthread_stop error\n");
    return 0;
}

int uvc_xu_upgrade_write_sn_to_file_process(uvc_xu_upgrade_t *state, const char *sn)
{
    if (!sn || !*sn)
        return -1;
    // The host's 64 bytes: a NUL may only pad the end, and no line break may enter the file.
    if (state && state->buf) {
        // strnlen is bounded because a serial number that fills all 64 bytes has no NUL.
        const size_t n = strnlen((const char *)state->buf, 64);
        // The padding check applies only if sn begins with the text in the receive buffer. For the
        // bytes "AB", NUL, "C", n is 2 and the 'C' at index 3 causes the refusal.
        if (strncmp((const char *)state->buf, sn, n) == 0)
            for (size_t i = n; i < 64 && i < (state->buf_len ? state->buf_len : 64); i++)
                if (state->buf[i] != 0) {
                    LOGE("SN refused: NUL inside\n");
                    return -1;
                }
    }
    // A line break would end the serial_number entry early and let the remainder appear as further
    // lines of the ini file.
    if (strchr(sn, '\r') || strchr(sn, '\n')) {
        LOGE("SN refused: line break\n");
        return -1;
    }
    FILE *f = fopen(krv_path("/data/serial_number.ini").c_str(), "w");
    if (!f) {
        LOGE("open sn file fail\n");
        return -1;
    }
    fprintf(f, "[SN]\nserial_number=%s\n\n", sn);
    fflush(f);
    fclose(f);
    LOGI("SN %s\n\n", sn);
    return 0;
}

int uvc_xu_upgrade_get_hw_info_process(uvc_xu_upgrade_t *, uint8_t *out45)
{
    if (!out45)
        return -1;
    // Sent as little-endian words whatever the CPU's byte order: word 3, 0x80000000, fills bytes
    // 12 to 15 with 00 00 00 80. The extra byte at 44 completes the 45 the caller must provide.
    const uint32_t words[11] = {ucam_dev_config()->chip_id, 2, 0, 0x80000000u, 1, 0, 0, 0, 0, 0, 0};
    for (int w = 0; w < 11; w++)
        for (int b = 0; b < 4; b++)
            out45[4 * w + b] = (uint8_t)(words[w] >> (8 * b));
    out45[44] = 2;
    return 0;
}

int uvc_xu_upgrade_get_sof_info_process(uvc_xu_upgrade_t *, uint8_t *out)
{
    if (!out)
        return -1;
    // The caller must provide 111 bytes. Fields sit at fixed offsets: date at 0, model at 32, "V
    // " at 64 and the three version bytes at 96. Clearing first supplies the terminators that the
    // memcpy calls leave out.
    memset(out, 0, 111);
    FILE *f = fopen(krv_path("/home/version_file").c_str(), "r");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, TAG, "fopen error!\n\n");
        return -1;
    }
    char text[256] = {};
    // Reading at most 255 bytes keeps the last zero of the array, which strstr needs as a
    // terminator.
    size_t n = fread(text, 1, 255, f);
    fclose(f);
    if (n == 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "fread error!\n\n");
        return -1;
    }
    const char *soc = strstr(text, "SOC");
    if (!soc) {
        KRV_SYSLOG(LOG_ERR, TAG, "strstr error!\n\n");
        return -1;
    }
    if (VersionString2Number(soc, "SOC ", out + 96) < 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "VersionString2Number error!\n\n");
        return -1;
    }
    const char *date = strstr(text, "Date");
    if (date) {
        const char *from = date + 5 <= text + n ? date + 5 : text + n;
        size_t len = strcspn(from, "\r\n");
        if (len == 0 || len > 31)
            len = 31;
        memcpy(out, from, len); // the data is NUL-padded to 256 bytes
    } else {
        memcpy(out, "2024-12-10 14:00:33", 19);
    }
    memcpy(out + 32, kModel, 3);
    memcpy(out + 64, "V  ", 3);
    return 0;
}

int uvc_xu_upgrade_get_app_config_process(uvc_xu_upgrade_t *, uint8_t *) { return 0; }

uint32_t uvc_xu_upgrade_get_flash_write_status_process() { return g_flash_write_status.load(); }

int uvc_xu_upgrade_stream_off_process()
{
    uvc_dev_t *dev = get_ucam_uvc_dev(0);
    if (!dev)
        return -1;
    return uvc_stream_off_all(dev);
}

// Checks every 10 ms, so 25 allows three checks, at 0, 10 and 20. A timeout of 0 returns -1
// without looking at the state.
int uvc_upgrade_app_wait_idle(int timeout_ms)
{
    for (int t = 0; t < timeout_ms; t += 10) {
        if (g_request.state.load() == 0)
            return 0;
        usleep(10 * 1000);
    }
    return -1;
}
