// Settings sync: the sender used by the command handlers and the receiver thread "syncParam".
#include "config/send_web_sync_by_udp.h"

#include "krv_log.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#define SENDER_TAG "SOC"
#define RECEIVER_TAG "syncParam"

namespace {

std::mutex g_peer_mutex;
struct sockaddr_in g_peer; // the last sender, where the hall-parameter answer goes

// Only the programs of the camera itself send settings lines (all from 127.0.0.1): a
// datagram from any other address could rewrite the configuration from the network.
bool is_local_sender(const struct sockaddr_in *from)
{
    return from->sin_family == AF_INET && (ntohl(from->sin_addr.s_addr) >> 24) == 127;
}

thread_local bool t_sync_failed = false;
// Set on the threads that dispatch commands: their lines wait for the receiver's result, so a
// setting that could not be written is not answered as done.
thread_local bool t_wants_result = false;

// The receiver tells the senders of this process that wait what became of their line. A
// sender is known by the local port its line came from; other programs never wait.
#define SYNC_RESULT_LIMIT_MS 5000 // the receiver retries a rewrite short of descriptors ~3 s
std::mutex g_result_lock;
std::condition_variable g_result_cond;
std::map<uint16_t, int> g_results; // port -> 0 pending, 1 written, -1 lost
std::atomic<bool> g_receiver_running{false};

// Waits for the line sent from `port` (registered beforehand): false when it was lost or no
// result came in time.
bool wait_for_result(uint16_t port)
{
    std::unique_lock<std::mutex> hold(g_result_lock);
    bool answered = g_result_cond.wait_for(hold, std::chrono::milliseconds(SYNC_RESULT_LIMIT_MS),
                                           [&] { return g_results[port] != 0; });
    int result = g_results[port];
    g_results.erase(port);
    if (!answered)
        KRV_SYSLOG(LOG_ERR, SENDER_TAG, "settings line not confirmed by the receiver in time\n");
    return result > 0;
}

void report_result(const struct sockaddr_in *peer, bool written)
{
    std::lock_guard<std::mutex> hold(g_result_lock);
    auto it = g_results.find(ntohs(peer->sin_port));
    if (it == g_results.end() || peer->sin_addr.s_addr != htonl(INADDR_LOOPBACK))
        return;
    it->second = written ? 1 : -1;
    g_result_cond.notify_all();
}

// A socket bound to a port of its own on 127.0.0.1 and registered for the receiver's result;
// false when it cannot be (the line then goes without a result).
bool bind_for_result(int fd, uint16_t *port)
{
    struct sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof local;
    if (bind(fd, (struct sockaddr *)&local, sizeof local) != 0 ||
        getsockname(fd, (struct sockaddr *)&local, &len) != 0)
        return false;
    *port = ntohs(local.sin_port);
    std::lock_guard<std::mutex> hold(g_result_lock);
    g_results[*port] = 0;
    return true;
}

void forget_result(uint16_t port)
{
    std::lock_guard<std::mutex> hold(g_result_lock);
    g_results.erase(port);
}

} // namespace

void settings_sync_clear_failure(void)
{
    t_sync_failed = false;
    t_wants_result = true;
}

void settings_sync_mark_failure(void)
{
    t_sync_failed = true;
}

bool settings_sync_failed(void)
{
    return t_sync_failed;
}

int settings_sync_reply_code(int code)
{
    // 2 completion, 3 ACK and completion, 11 completion only; 5 cannot execute.
    if (!t_sync_failed || (code != 2 && code != 3 && code != 11))
        return code;
    KRV_SYSLOG(LOG_ERR, SENDER_TAG, "setting not stored, command refused\n");
    return 5;
}

int settings_sync_send_on(int fd, const void *data, int length)
{
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(SYNC_PARAM_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint16_t port = 0;
    bool waits = t_wants_result && g_receiver_running && bind_for_result(fd, &port);
    if (!data || length < 0 ||
        sendto(fd, data, (size_t)length, MSG_DONTWAIT, (struct sockaddr *)&to, sizeof to) != (ssize_t)length) {
        KRV_SYSLOG(LOG_ERR, SENDER_TAG, "Send UDP Error\n");
        settings_sync_mark_failure();
        if (waits)
            forget_result(port);
        return -1;
    }
    if (waits && !wait_for_result(port)) {
        settings_sync_mark_failure();
        return -1;
    }
    return 0;
}

int send_web_sync_by_udp(const void *data, int length)
{
    KRV_SYSLOG(LOG_INFO, SENDER_TAG, "Enter\n");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, SENDER_TAG, "socket error\n");
        settings_sync_mark_failure();
        return -1;
    }
    int result = settings_sync_send_on(fd, data, length);
    close(fd);
    KRV_SYSLOG(LOG_INFO, SENDER_TAG, "Leave\n");
    return result;
}

void init_sync_udp(int *sock, struct sockaddr_in *local, struct sockaddr_in *peer)
{
    *sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (*sock < 0) {
        DBG_ERR("socket failed\n");
        exit(1);
    }
    int on = 1;
    if (setsockopt(*sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        DBG_ERR("Reusing ADDR failed\n");
        exit(1);
    }
    memset(local, 0, sizeof *local);
    local->sin_family = AF_INET;
    local->sin_port = htons(SYNC_PARAM_PORT);
    // Every sender is a program of the camera itself: the port is not reachable from the LAN.
    local->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(*sock, (struct sockaddr *)local, sizeof *local) < 0) {
        DBG_ERR("bind failed\n");
        exit(1);
    }
    memset(peer, 0, sizeof *peer);
    DBG_INFO("init sync udp succeed\n");
}

void sync_param_set_peer(const struct sockaddr_in *peer)
{
    std::lock_guard<std::mutex> lk(g_peer_mutex);
    g_peer = *peer;
}

void send_hall_param_reply(const void *data, int length)
{
    struct sockaddr_in to;
    {
        std::lock_guard<std::mutex> lk(g_peer_mutex);
        to = g_peer;
    }
    to.sin_family = AF_INET;
    to.sin_port = htons(SYNC_HALL_REPLY_PORT);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DBG_ERR("socket failed\n");
        return;
    }
    if (sendto(fd, data, (size_t)length, 0, (struct sockaddr *)&to, sizeof to) < 0)
        DBG_ERR("sendto failed\n");
    close(fd);
}

void *sync_param(void *arg)
{
    (void)arg;
    pthread_setname_np(pthread_self(), "syncParam");
    int sock = -1;
    struct sockaddr_in local, peer;
    init_sync_udp(&sock, &local, &peer);
    t_wants_result = false; // lines this thread sends itself never wait for it
    g_receiver_running = true;
    char buff[SYNC_PARAM_BUFF_SIZE] = {0};
    for (;;) {
        KRV_SYSLOG(LOG_INFO, RECEIVER_TAG, "waiting sync_param\n");
        socklen_t len = sizeof peer;
        ssize_t n = recvfrom(sock, buff, sizeof buff - 1, 0, (struct sockaddr *)&peer, &len);
        if (n < 0) {
            DBG_ERR("recvfrom failed\n");
            DBG_ERR("recv: %d\n", (int)n);
            continue;
        }
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        if (is_local_sender(&peer)) {
            sync_param_set_peer(&peer);
            DBG_INFO("ServerIP: %s\n", ip);
            // An RTMP URL carries its stream key: logs show the URL masked.
            std::string shown = krv_log_mask_urls(buff);
            KRV_SYSLOG(LOG_INFO, RECEIVER_TAG, "this rece_buff is: %s\n", shown.c_str());
            t_sync_failed = false;
            bool written = write_param(buff) == 0 && !t_sync_failed;
            if (!written)
                KRV_SYSLOG(LOG_ERR, RECEIVER_TAG, "buff: %s sync failed\n", shown.c_str());
            report_result(&peer, written);
        } else {
            DBG_ERR("sender %s is not local, ignored\n", ip);
        }
        // No pause between datagrams: the queue is drained as fast as it is filled, so a burst
        // of lines never fills the socket's buffer and drops the lines that follow it.
        memset(buff, 0, sizeof buff);
    }
    return nullptr;
}
