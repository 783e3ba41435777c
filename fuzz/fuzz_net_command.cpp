// Command frames as they arrive from outside, through the receive step of their channel and
// the processing thread's step into the network dispatcher, the microcontroller's start-up
// exchange and pages, or the USB-side chain. The first input byte picks the channel, the
// second sets the camera-wide states the dispatcher looks at (standby, tracking, OSD page).
#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_path.h"
#include "core/main_app.h"
#include "control/net_command.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "ptz/af_link.h"
#include "ptz/track_area.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

struct fuzz_channels_t {
    int udp_camera, udp_client;
    sockaddr_in camera_addr;
    int tcp_camera, tcp_peer, tcp_slot;
    int mcu[2], usb[2];
};

int bound_udp(sockaddr_in *addr)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof *addr;
    getsockname(fd, (sockaddr *)addr, &len);
    return fd;
}

void drain(int fd)
{
    uint8_t buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

char g_scratch[] = "/tmp/fuzz_net_command.XXXXXX";

void remove_scratch(void)
{
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
}

// Files the handlers write go to a scratch device root, without the simulation's log copy.
void scratch_root(void)
{
    char *dir = mkdtemp(g_scratch);
    if (!dir)
        abort();
    atexit(remove_scratch);
    for (const char *sub : {"/data", "/dev"})
        mkdir((std::string(dir) + sub).c_str(), 0755);
    // The autofocus program's lens block: the lens handlers find it mapped at once.
    const uint16_t lens[8] = {0x1000, 0x0800, 0x4000, 0x1000, 0, 0, 0, 0x4000};
    int fd = open((std::string(dir) + "/dev/sm_af_zoom_focus_value").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, lens, sizeof lens) != (ssize_t)sizeof lens)
        abort();
    close(fd);
    setenv("KRV_ROOT", dir, 1);
    // The web apply's and the restarts' waits of a second or more, shortened.
    setenv("KRV_DELAY_SCALE", "0.001", 1);
    krv_path_reset();
}

fuzz_channels_t *setup(void)
{
    static fuzz_channels_t ch;
    static bool done = false;
    if (done)
        return &ch;
    scratch_root();
    command_queues_create();
    set_lens_init_flag(1);
    set_usb_enable(1);
    sockaddr_in unused;
    ch.udp_camera = bound_udp(&ch.camera_addr);
    ch.udp_client = bound_udp(&unused);
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    ch.tcp_camera = sv[0];
    ch.tcp_peer = sv[1];
    ch.tcp_slot = tcp_client_add(ch.tcp_camera);
    if (pipe2(ch.mcu, O_NONBLOCK | O_CLOEXEC) != 0 || pipe2(ch.usb, O_NONBLOCK | O_CLOEXEC) != 0)
        abort();
    // Open the serial interpreter: the format report and the echo.
    long long now = monotonic_us();
    command_process_mcu_start(now);
    uint8_t frame[CMD_QUEUE_SLOT_SIZE] = {0x81, 0x0A, 0x01, 0x04, 0x07, 0x00, 0xFF};
    command_process_mcu(frame, 7, 1, now);
    const uint8_t echo[] = {0x81, 0x0A, 0x04, 0x05, 0x02, 0xFF};
    memcpy(frame, echo, sizeof echo);
    command_process_mcu(frame, 6, 2, now);
    done = true;
    return &ch;
}

void set_states(uint8_t bits)
{
    set_video_on_state(bits & 1 ? 0 : 1);
    set_track_on_flag(bits >> 1 & 3);
    get_track_area()->track = bits >> 3 & 1;
    get_track_area()->osd_mode = bits >> 4 & 1;
    set_osd_menu_show_flag(bits >> 5 & 1);
    set_usb_enable(1); // the standby row clears it
    // A lens calibration drops every frame until the autofocus program ends it, and there is
    // none here: each input starts with none running.
    set_lens_calibration_flag(0);
    set_lens_calibration_pending(0);
}

void run_network_queues(void)
{
    while (queue_count(communication_queue(CMD_QUEUE_UDP)) > 0)
        command_process_network_step(CMD_QUEUE_UDP, NET_CHANNEL_UDP);
    while (queue_count(communication_queue(CMD_QUEUE_TCP)) > 0)
        command_process_network_step(CMD_QUEUE_TCP, NET_CHANNEL_TCP);
    while (queue_count(communication_queue(CMD_QUEUE_VISCA_OVER_IP)) > 0)
        command_process_visca_over_ip_step();
}

// Bytes through a serial line, one read at a time, as the line readers get them.
void through_line(const int line[2], const uint8_t *data, size_t size, int (*reader)(int))
{
    for (size_t i = 0; i < size; ++i) {
        if (write(line[1], data + i, 1) != 1)
            return;
        reader(line[0]);
    }
}

void run_mcu_queue(void)
{
    cmd_queue_t *q = communication_queue(CMD_QUEUE_MCU);
    uint8_t frame[CMD_QUEUE_SLOT_SIZE];
    for (int i; (i = queue_read(q, frame)) >= 0;)
        command_process_mcu(frame, q->len[i], i + 1, monotonic_us());
}

// The camera and network resets, DHCP, power-on from standby, the customer-model switch, the
// watchdog switch, the boot-loader upgrade, the USB audio switch, the output selection, the format
// change with synchronisation and the Dante switch end the process (a reboot in simulation); an
// input holding one of them would end the run, not find a fault.
bool reboots(const uint8_t *data, size_t size)
{
    static const uint8_t kRebooting[][4] = {
        {0x0B, 0x01, 0xAA, 0xFF}, // camera reset
        {0x0A, 0x01, 0xAA, 0xFF}, // network reset
        {0x2A, 0x02, 0xA0, 0x04}, // USB audio switch (network twin)
        {0x0A, 0x01, 0x21, 0x02}, // DHCP on
        {0x0A, 0x01, 0x21, 0x03}, // DHCP off
        {0x01, 0x04, 0x00, 0x02}, // power on from standby
        {0x01, 0x01, 0x01, 0x05}, // customer-model switch (81 AB 01 01 01 05 FF)
        {0x01, 0x01, 0x01, 0x04}, // watchdog switch (81 AB 01 01 01 04 pp FF)
        {0x01, 0x01, 0x01, 0x06}, // boot-loader upgrade (81 AB 01 01 01 06 FF)
        {0x0A, 0x11, 0x70, 0x00}, // output selection: HDMI
        {0x0A, 0x11, 0x70, 0x01}, // output selection: SDI
        {0x0A, 0x11, 0x70, 0x12}, // output selection: both
        {0x01, 0x04, 0x24, 0x72}, // video format change with synchronisation
    };
    for (size_t i = 0; i + 4 <= size; ++i)
        for (const auto &r : kRebooting)
            if (memcmp(data + i, r, 4) == 0)
                return true;
    // The Dante switch on or off (0A 11 A8 00 0p).
    static const uint8_t kDante[] = {0x0A, 0x11, 0xA8, 0x00};
    for (size_t i = 0; i + 5 <= size; ++i)
        if (memcmp(data + i, kDante, 4) == 0 && data[i + 4] <= 0x01)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || reboots(data, size))
        return 0;
    fuzz_channels_t *ch = setup();
    uint8_t channel = data[0] % 6;
    set_states(data[1]);
    data += 2;
    size -= 2;
    switch (channel) {
    case 0: // UDP 1259
        sendto(ch->udp_client, data, size, 0, (const sockaddr *)&ch->camera_addr, sizeof ch->camera_addr);
        rx_from_udp(ch->udp_camera);
        break;
    case 1: // a TCP client's byte stream
        for (size_t i = 0; i < size; ++i) {
            if (send(ch->tcp_peer, data + i, 1, MSG_DONTWAIT) != 1)
                break;
            rx_from_tcp(ch->tcp_camera, ch->tcp_slot);
        }
        break;
    case 2: // VISCA over IP
        sendto(ch->udp_client, data, size, 0, (const sockaddr *)&ch->camera_addr, sizeof ch->camera_addr);
        rx_from_visca_over_ip_udp(ch->udp_camera);
        break;
    case 3: // the microcontroller's line
        through_line(ch->mcu, data, size, rx_from_stm32_uart);
        run_mcu_queue();
        break;
    case 4: // the USB-side line
        through_line(ch->usb, data, size, rx_from_usb_uart);
        while (usb_command_queue_step(0) || usb_command_queue_step(1)) {
        }
        break;
    default: { // a frame handed straight to the dispatcher
        uint8_t frame[CMD_QUEUE_SLOT_SIZE] = {};
        size_t n = size < sizeof frame ? size : sizeof frame;
        memcpy(frame, data, n);
        net_command_process(frame, (int)n, NET_CHANNEL_UDP, ch->udp_camera, 1, 1, &ch->camera_addr);
        break;
    }
    }
    run_network_queues();
    drain(ch->udp_client);
    drain(ch->tcp_peer);
    drain(ch->udp_camera);
    return 0;
}
