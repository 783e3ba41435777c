// The shared steps of the exposure and colour handlers: values of step and direct frames,
// the copies to the controllers' lines, the settings-sync line and the setting runner.
#include "control/net_command_image.h"

#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "control/net_command_lens.h"
#include "krv_log.h"
#include "sample_parameter_base_accessor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#define LOG_TAG "net_visca"
#define FLUSH_DRAIN_LIMIT_MS 200

int net_image_direct_value(const uint8_t *frame)
{
    return (frame[6] & 0x0F) << 4 | (frame[7] & 0x0F);
}

int net_image_step(int current, uint8_t code, int reset, int min, int max)
{
    int v;
    if (code == 0x00 && reset >= 0)
        v = reset;
    else if (code == 0x02)
        v = current + 1;
    else if (code == 0x03)
        v = current - 1;
    else
        return -1;
    return v < min ? min : v > max ? max : v;
}

void net_image_write_lines(const uint8_t *frame, int length)
{
    net_lens_write_mcu(frame, length);
    net_lens_write_usb(frame, length);
}

// The frame just forwarded must reach the microcontroller before the line is flushed:
// discarding pending output at once would drop it unsent. So the output is waited for (the
// wait is bounded: a controller that stops reading cannot hold the processing thread) and
// only the input is discarded; once the output has drained that is the same as discarding
// both directions, and on a pseudo-terminal, which reports no output queue, nothing written
// is lost.
void net_image_flush_mcu(void)
{
    int fd = get_stm32_fd();
    if (fd > 0) {
        for (int waited = 0; waited < FLUSH_DRAIN_LIMIT_MS; ++waited) {
            int pending = 0;
            if (ioctl(fd, TIOCOUTQ, &pending) != 0 || pending == 0)
                break;
            usleep(1000);
        }
        tcflush(fd, TCIFLUSH);
    }
    usleep(10 * 1000);
}

void net_image_sync(const char *key, int value)
{
    char line[32] = {};
    snprintf(line, sizeof line, "%s = \"%d\"", key, value);
    send_web_sync_by_udp(line, sizeof line);
}

void net_image_direct_frame(uint8_t out[9], uint8_t code, int value)
{
    const uint8_t f[9] = {0x81, 0x01, 0x04, code, 0x00, 0x00, (uint8_t)(value >> 4 & 0x0F), (uint8_t)(value & 0x0F),
                          0xFF};
    memcpy(out, f, sizeof f);
}

namespace {

void forward(const uint8_t *frame, int length, const net_image_setting_t &row, int v)
{
    uint8_t built[9];
    switch (row.forward) {
    case NET_FORWARD_RECEIVED:
        net_image_write_lines(frame, length);
        break;
    case NET_FORWARD_RECEIVED_MCU:
        net_lens_write_mcu(frame, length);
        break;
    case NET_FORWARD_BUILT:
        net_image_direct_frame(built, row.direct_code, v);
        net_image_write_lines(built, sizeof built);
        break;
    case NET_FORWARD_BUILT_WHOLE:
        net_image_direct_frame(built, row.direct_code, 0);
        built[7] = (uint8_t)v;
        net_image_write_lines(built, sizeof built);
        break;
    case NET_FORWARD_RECEIVED_USB:
        net_lens_write_usb(frame, length);
        break;
    case NET_FORWARD_BUILT_MCU:
        net_image_direct_frame(built, row.direct_code, v);
        net_lens_write_mcu(built, sizeof built);
        break;
    }
    if (row.flush)
        net_image_flush_mcu();
}

bool mode_allows(const net_image_setting_t &row)
{
    if (!row.mode_ok || row.mode_ok())
        return true;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", row.mode_log ? row.mode_log : "Mode error");
    return false;
}

} // namespace

namespace {

using stored_getter_t = int32_t (*)(void);

// The parameter-base getter that reads back what a setter writes, or null.
stored_getter_t getter_of(int (*store)(int32_t))
{
#define KRV_IMAGE_ACCESSOR_PAIR(setter, getter, cls, type, key) {setter, getter},
    static const struct {
        int32_t (*set)(int32_t);
        stored_getter_t get;
    } kPairs[] = {KRV_PARAMETER_ACCESSORS(KRV_IMAGE_ACCESSOR_PAIR)};
#undef KRV_IMAGE_ACCESSOR_PAIR
    for (const auto &pair : kPairs)
        if (pair.set == store)
            return pair.get;
    return nullptr;
}

// The settings line of a setting, sent on a socket opened before the setting changed anything;
// true once it is written.
bool send_sync_line(int fd, const char *key, int value)
{
    char line[32] = {};
    snprintf(line, sizeof line, "%s = \"%d\"", key, value);
    // Waits until the settings receiver has written the line: a full or read-only /data refuses it.
    return settings_sync_send_on(fd, line, sizeof line) == 0;
}

// The value stored before a setting, to put back when a later step of it fails.
struct previous_value_t {
    int (*store)(int32_t) = nullptr;
    int32_t value = 0;
    bool known = false;

    void restore(const char *name) const
    {
        if (!store)
            return;
        if (!known || store(value) < 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s: the stored value could not be put back\n", name);
    }
};

} // namespace

// A setting is either applied, stored, synced and acknowledged, or refused with nothing
// changed. So what keeps it comes first: the socket of its settings line is opened and the
// value written into the parameter base before it is forwarded or applied. When either cannot
// be done (no descriptor left, the class file cannot be written) the command is refused with
// nothing changed; when a later step fails, the stored value is put back.
int net_image_run_setting(const uint8_t *frame, int length, const net_image_setting_t &row, int v)
{
    int sync_fd = -1;
    if (row.sync_key) {
        sync_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sync_fd < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s %d refused: no socket for the settings line: %s\n", row.name, v,
                       strerror(errno));
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
    }
    previous_value_t previous;
    // What is live may differ from what the parameter base holds (another door set it): a
    // refused setting puts back what was live, into the parameter base too, never an older
    // value.
    if (row.live) {
        previous.value = row.live();
        previous.known = true;
    }
    if (row.store) {
        previous.store = row.store;
        if (stored_getter_t get = row.live ? nullptr : getter_of(row.store)) {
            previous.value = get();
            previous.known = previous.value != KRV_PARAMETER_ERR_OPEN;
        }
        int r = row.store(v);
        if (r == KRV_PARAMETER_ERR_OPEN || r == KRV_PARAMETER_ERR_LOCK) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s %d refused: it cannot be stored (%d)\n", row.name, v, r);
            if (sync_fd >= 0)
                close(sync_fd);
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
    }
    bool applied = false;
    for (const char *step = row.order; *step; ++step) {
        if (*step == 'f') {
            forward(frame, length, row, v);
        } else if (*step == 'a' && row.apply) {
            int r = row.apply(v);
            if (r < 0 && row.apply_fail_log) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", row.apply_fail_log);
                previous.restore(row.name);
                if (sync_fd >= 0)
                    close(sync_fd);
                return VISCA_REPLY_NOT_EXECUTABLE;
            }
            if (r < 0)
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s: apply %d failed\n", row.name, v);
            applied = true;
        }
    }
    if (sync_fd >= 0) {
        bool sent = send_sync_line(sync_fd, row.sync_key, v);
        close(sync_fd);
        if (!sent) {
            previous.restore(row.name);
            if (applied && previous.known)
                row.apply(previous.value);
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_image_run_step(const uint8_t *frame, const net_image_step_t &step, const net_image_setting_t &row)
{
    int current = step.read();
    if (current == KRV_PARAMETER_ERR_OPEN) {
        // A stored value that cannot be read gives no base for a step.
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s: the current value cannot be read\n", row.name);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    if (!mode_allows(row))
        return VISCA_REPLY_NOT_EXECUTABLE;
    int v = net_image_step(current, frame[4], step.reset, step.min, step.max);
    if (v < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", step.invalid_log);
        return step.invalid_code;
    }
    return net_image_run_setting(frame, 6, row, v);
}

int net_image_run_direct(const uint8_t *frame, const net_image_setting_t &row)
{
    if (!mode_allows(row))
        return VISCA_REPLY_NOT_EXECUTABLE;
    int v = net_image_direct_value(frame);
    if (v > row.max_value)
        v = row.max_value;
    if (v < row.min_value) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return net_image_run_setting(frame, 9, row, v);
}
