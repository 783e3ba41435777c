#include "control.h"


#include "krv_log.h"
#include "queue.h"
#include "serial.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#define SEAM "seam"

namespace {
enum { CHAN_MCU, CHAN_TCP, CHAN_UDP, CHAN_VISCA_IP, CHAN_COUNT };
cmd_queue_t g_cmd_queue[CHAN_COUNT];
usb_cmd_queue_t g_usb_cmd_queue[2];
std::atomic<int> g_stm32_fd{0};
std::atomic<int> g_usb_fd{0};
std::atomic<int> g_udp_sock{-1};
std::atomic<int> g_received{0};
int g_osd_menu_show_flag = 0;

int open_udp_command_socket(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0) {
        KRV_SYSLOG(LOG_ERR, SEAM, "bind udp command port %d failed: %s\n", port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what arrives on the command socket and the two lines into their queues (3 s select).
void *command_receive_main(void *)
{
    pthread_setname_np(pthread_self(), "cmd_receive");
    uint8_t buf[CMD_QUEUE_SLOT_SIZE];
    for (;;) {
        int udp = g_udp_sock.load(), mcu = g_stm32_fd.load(), usb = g_usb_fd.load();
        fd_set rd;
        FD_ZERO(&rd);
        int maxfd = -1;
        for (int fd : {udp, mcu, usb})
            if (fd > 0) {
                FD_SET(fd, &rd);
                maxfd = fd > maxfd ? fd : maxfd;
            }
        timeval tv{3, 0};
        if (maxfd < 0 || select(maxfd + 1, &rd, nullptr, nullptr, &tv) <= 0) {
            if (maxfd < 0)
                sleep(3);
            continue;
        }
        if (udp > 0 && FD_ISSET(udp, &rd)) {
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            ssize_t n = recvfrom(udp, buf, sizeof buf, 0, (sockaddr *)&from, &flen);
            if (n > 0) {
                uint64_t ctx = ((uint64_t)from.sin_addr.s_addr << 16) | from.sin_port;
                queue_write(&g_cmd_queue[CHAN_UDP], buf, (uint16_t)n, CHAN_UDP, ctx, 0);
                g_received++;
            }
        }
        if (mcu > 0 && FD_ISSET(mcu, &rd)) {
            ssize_t n = read(mcu, buf, sizeof buf);
            if (n > 0) {
                queue_write(&g_cmd_queue[CHAN_MCU], buf, (uint16_t)n, CHAN_MCU, 0, 0);
                g_received++;
            }
        }
        if (usb > 0 && FD_ISSET(usb, &rd)) {
            ssize_t n = read(usb, buf, USB_CMD_QUEUE_SLOT_SIZE);
            if (n > 0) {
                usb_queue_write(&g_usb_cmd_queue[0], buf, (uint16_t)n, 0, 0, 0);
                g_received++;
            }
        }
    }
    return nullptr;
}
} // namespace

void communication_init(void)
{
    for (auto &q : g_cmd_queue)
        queue_create(&q, 32, 31);
    for (auto &q : g_usb_cmd_queue)
        usb_queue_create(&q, 64, 63);
    g_udp_sock = open_udp_command_socket(1259);
    int fd = uartinit("/dev/ttyS2", 2);
    g_stm32_fd = fd > 0 ? fd : 0;
    fd = uartinit("/dev/ttyS3", 2);
    g_usb_fd = fd > 0 ? fd : 0;
    KRV_SYSLOG(LOG_INFO, SEAM, "communication_init: udp 1259 fd %d, ttyS2 fd %d, ttyS3 fd %d; command processing not built\n",
               g_udp_sock.load(), g_stm32_fd.load(), g_usb_fd.load());
    pthread_t t;
    if (pthread_create(&t, nullptr, command_receive_main, nullptr) == 0)
        pthread_detach(t);
}

int get_stm32_fd(void) { return g_stm32_fd.load(); }
int get_usb_side_fd(void) { return g_usb_fd.load(); }
int get_udp_command_socket(void) { return g_udp_sock.load(); }
int get_lens_init_flag(void) { return 0; }
int get_ip_osd_request_flag(void) { return 0; }
void show_saved_osd_page(void) { KRV_SYSLOG(LOG_INFO, SEAM, "show_saved_osd_page\n"); }
int set_osd_menu_show_flag(int flag)
{
    g_osd_menu_show_flag = flag;
    return 0;
}
int seam_control_received_frames(void) { return g_received.load(); }


#define LOG_TAG "SEAM"

namespace
{
int32_t g_http_port = 80;
int32_t g_tcp_ptzport = 5678;
int32_t g_udp_port = 1259;
int32_t g_visca_address = 1;
int32_t g_pelco_d_address = 1;
int32_t g_pelco_p_address = 1;

bool user_port(int32_t port)
{
    return port >= 1025 && port <= 65535;
}
} // namespace

void set_http_port(int32_t port)
{
    g_http_port = port;
}

void set_tcp_ptzport(int32_t port)
{
    if (user_port(port))
        g_tcp_ptzport = port;
}

void set_udp_port(int32_t port)
{
    if (user_port(port))
        g_udp_port = port;
}

void set_visca_address(int32_t addr)
{
    if (addr >= 1 && addr <= 8)
        g_visca_address = addr;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "visca_address:%d\n", g_visca_address);
}

void set_pelco_d_address(int32_t addr)
{
    if (addr < 256)
        g_pelco_d_address = addr;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pelco_d_address:%d\n", g_pelco_d_address);
}

void set_pelco_p_address(int32_t addr)
{
    if (addr < 32)
        g_pelco_p_address = addr;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pelco_p_address:%d\n", g_pelco_p_address);
}

int get_http_port(void)
{
    return g_http_port;
}
int get_tcp_ptzport(void)
{
    return g_tcp_ptzport;
}
int get_udp_port(void)
{
    return g_udp_port;
}
int get_visca_address(void)
{
    return g_visca_address;
}
int get_pelco_d_address(void)
{
    return g_pelco_d_address;
}
int get_pelco_p_address(void)
{
    return g_pelco_p_address;
}

void seam_control_reset(void)
{
    g_http_port = 80;
    g_tcp_ptzport = 5678;
    g_udp_port = 1259;
    g_visca_address = 1;
    g_pelco_d_address = 1;
    g_pelco_p_address = 1;
}

// Lines added for the board devices: the eth0 address for the front panel and the web
// interface's full-reset request polled by the reset-button watcher.
namespace
{
std::atomic<int32_t> g_web_full_reset_mode{0};
}

int get_net_ipaddr(const char *ifname, char *buf)
{
    if (!ifname || !buf)
        return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    ifr.ifr_addr.sa_family = AF_INET;
    int rc = ioctl(fd, SIOCGIFADDR, &ifr);
    close(fd);
    if (rc != 0)
        return -1;
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &((struct sockaddr_in *)&ifr.ifr_addr)->sin_addr, text, sizeof text))
        return -1;
    memcpy(buf, text, strlen(text) + 1);
    return 0;
}

int get_web_full_reset_mode(void) { return g_web_full_reset_mode.load(); }
void set_web_full_reset_mode(int32_t mode) { g_web_full_reset_mode = mode; }
void seam_control_set_stm32_fd(int fd) { g_stm32_fd = fd; }
