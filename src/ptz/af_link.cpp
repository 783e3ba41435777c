// The sending side of the autofocus link and the mapped lens block.
#include "ptz/af_link.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

// Builds the datagrams for the autofocus program and gives access to the lens values it publishes.
// Settings pass through send_lens_main, which takes the payload length from a table, and requests
// through af_request; both end in af_send, which does not wait for an answer. The lens block is
// mapped on first use, and the pointer is shared by all readers under one mutex until it is
// unmapped.
#define LOG_TAG "AFLINK"

#define SM_AF_ZOOM_FOCUS_VALUE_PATH "/dev/sm_af_zoom_focus_value"

namespace {

// Payload length of every 'w' type the link sends.
struct w_type_t {
    int type;
    int length;
};
// The longest payload here is the 18-byte lens command, and send_lens_main sizes its buffer for
// exactly that plus the two header bytes. A new type with a longer payload needs a larger buffer
// there too.
const w_type_t kWTypes[] = {
    {AF_W_LENS_COMMAND, (int)sizeof(lens_command_t)},
    {AF_W_LENS_PARAMETER, (int)sizeof(lens_parameter_t)},
    {AF_W_IRIS, 2},
    {AF_W_CALIBRATION, 2},
    {AF_W_IR_CUT, 1},
    {AF_W_CLOSE_AF, 1},
    {AF_W_DZOOM_SWITCH, 2},
    {AF_W_LED, 1},
    {AF_W_FOCUS_RANGE, 3},
    {AF_W_AUTO_IRIS, 6},
    {AF_W_VIDEO_RESTART, 4},
};

// Atomic because the port can be changed while other threads are sending.
std::atomic<int> g_command_port{AF_COMMAND_PORT};

// Guards g_lens together with the mapping behind it, so that the file is mapped once and the
// pointer is not read halfway through an unmap.
std::mutex g_map_lock;
const lens_parameter_t *g_lens = nullptr;

} // namespace

// Each message goes out from a socket of its own, closed at once: callers on several threads
// need no lock to send.
static int af_send(const void *msg, int length)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "socket error\n");
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)g_command_port.load());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n = sendto(fd, msg, (size_t)length, 0, (const sockaddr *)&to, sizeof to);
    close(fd);
    // Success means only that the kernel took the whole datagram; UDP does not tell whether the
    // autofocus program received it.
    if (n != length) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Send UDP Error\n");
        return -1;
    }
    return 0;
}

// 'r' and the type, then `zeros` zero bytes.
static int af_request(int type, int zeros)
{
    // The initializer zeroes the rest of the buffer, so the padding needs no further work; zeros
    // may be at most 18. An iris request goes out as four bytes: 'r', 2, 0, 0.
    uint8_t msg[2 + sizeof(lens_command_t)] = {'r', (uint8_t)type};
    return af_send(msg, 2 + zeros);
}

// The caller gives no length, so the payload must hold at least as many bytes as the table lists
// for the type: 18 for a lens command, 1 for the LED. An unknown type or a null payload is refused
// and nothing is sent.
int send_lens_main(int type, const void *payload)
{
    int length = -1;
    for (const w_type_t &t : kWTypes)
        if (t.type == type)
            length = t.length;
    if (length < 0 || !payload) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Error mode\n");
        return -1;
    }
    uint8_t msg[2 + sizeof(lens_command_t)] = {'w', (uint8_t)type};
    memcpy(msg + 2, payload, (size_t)length);
    if (type == AF_W_LENS_PARAMETER)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Lens parameter\n");
    else if (type == AF_W_IRIS)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "autoiris enble: %d  autoiris FNo:%d\n", msg[2], msg[3]);
    return af_send(msg, 2 + length);
}

// These requests return as soon as the datagram is sent; the answers arrive later as events and
// are handled by rx_from_af.
int send_for_receive_af_stop_state(void) { return af_request(AF_R_STATUS, sizeof(lens_command_t)); }
int send_for_iris_number(void) { return af_request(AF_R_IRIS, 2); }
int send_for_receive_lens_calibration(void) { return af_request(AF_R_CALIBRATION, 2); }
int send_for_receive_af_version(void) { return af_request(AF_R_VERSION, 3); }
int send_for_receive_af_error_state(void) { return af_request(AF_R_ERROR_STATE, 1); }

int send_for_tally_led_control(uint8_t led)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "tally led:0x%02x\n", led);
    return send_lens_main(AF_W_LED, &led);
}

int send_for_focus_range_control(uint8_t enable, uint8_t far, uint8_t near)
{
    const uint8_t range[3] = {enable, far, near};
    return send_lens_main(AF_W_FOCUS_RANGE, range);
}

int send_for_video_restart(int32_t vi_fps)
{
    return send_lens_main(AF_W_VIDEO_RESTART, &vi_fps); // little-endian like the rest
}

int send_for_get_af_static(const void *record, int length)
{
    return af_send(record, length);
}

// param must point to at least 6 bytes, the table length for this type. The function returns
// nothing, so a failed send shows only in the log.
void set_auto_iris(const void *param)
{
    if (!param) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "param == NULL\n");
        return;
    }
    send_lens_main(AF_W_AUTO_IRIS, param);
}

const lens_parameter_t *get_lens_parameter(void)
{
    // Held from the test to the assignment, so two threads calling for the first time cannot both
    // map the file.
    std::lock_guard<std::mutex> hold(g_map_lock);
    if (g_lens)
        return g_lens;
    const char *path = krv_cpath(SM_AF_ZOOM_FOCUS_VALUE_PATH);
    if (access(path, F_OK) != 0) {
        // The autofocus program may still be creating it.
        krv_delay_s(1.5);
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open SM_AF_ZOOM_FOCUS_VALUE_PATH memory error,please check! try again\n");
    }
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open SM_AF_ZOOM_FOCUS_VALUE_PATH memory error,please check! %d\n", errno);
        return nullptr;
    }
    // A shorter file would fault on the first read of the mapping.
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < (off_t)sizeof(lens_parameter_t)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "lens file shorter than %d bytes\n", (int)sizeof(lens_parameter_t));
        close(fd);
        return nullptr;
    }
    // MAP_SHARED lets readers see what the autofocus program writes later without mapping again.
    // The mapping stays valid after the descriptor is closed.
    void *p = mmap(nullptr, sizeof(lens_parameter_t), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "mmap lens file failed: %d\n", errno);
        return nullptr;
    }
    g_lens = (const lens_parameter_t *)p;
    return g_lens;
}

// Pointers handed out earlier become invalid here, so no thread may still be reading through one.
void lens_parameter_unmap(void)
{
    std::lock_guard<std::mutex> hold(g_map_lock);
    if (g_lens)
        munmap((void *)g_lens, sizeof(lens_parameter_t));
    g_lens = nullptr;
}

// One field of the lens block, or -1 when it is not mapped.
static int lens_field(uint16_t lens_parameter_t::*field)
{
    const lens_parameter_t *lens = get_lens_parameter();
    if (!lens) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: lens_parameter point is NULL!!\n");
        return -1;
    }
    // The field is an unsigned 16-bit value, so a valid reading is 0 to 65535 and cannot be
    // confused with the -1 for a missing block.
    return lens->*field;
}

const lens_parameter_t *get_lens_parameter_if_mapped(void)
{
    std::lock_guard<std::mutex> hold(g_map_lock);
    return g_lens;
}

int lensPara_get_now_zoom_point(void) { return lens_field(&lens_parameter_t::now_zoom_point); }
int lensPara_get_now_focus_point(void) { return lens_field(&lens_parameter_t::now_focus_point); }
int lensPara_get_max_zoom_point(void) { return lens_field(&lens_parameter_t::max_zoom_point); }

// Takes effect with the next message, since af_send reads the port for each one.
void af_link_set_command_port(int port)
{
    g_command_port = port;
}
