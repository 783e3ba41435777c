// The VISCA-over-IP device search responder on UDP broadcast port 52380 over eth0.
#include "control/visca_ip_search.h"

#include "control/net_query.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
#include "krv_path.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Answers a fixed 14-byte network enquiry with one datagram of tagged text fields about the
// camera. visca_ip_setting_main prepares the socket through init_broadcast and hands its context
// to broadcast_func, which passes what it receives to broadcast_receive for checking, gathering
// the facts, building the answer and sending it. ctx->addr is shared along this path: first the
// bind address, then the sender's address with its IP replaced, and broadcast_send_data sends to
// whatever it holds at that moment. The facts are read afresh for an accepted request, so a
// changed address shows in the next answer.
#define LOG_TAG "visca_search"
#define SEARCH_IFACE "eth0"
#define SEARCH_RECV_MAX 512
#define SEARCH_ANSWER_PAUSE_MS 300

namespace {

void sleep_ms(unsigned ms) { usleep(ms * 1000); }

// One interface query of eth0 (an address, netmask or hardware address).
bool iface_query(unsigned long request, struct ifreq *ifr)
{
    // No traffic passes through this socket; the interface ioctls just need a descriptor to work
    // on.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    memset(ifr, 0, sizeof *ifr);
    snprintf(ifr->ifr_name, sizeof ifr->ifr_name, "%s", SEARCH_IFACE);
    bool ok = ioctl(fd, request, ifr) == 0;
    close(fd);
    return ok;
}

// Serves both the address and the netmask request, because the kernel puts either one at the same
// place in the ifreq union. The buffer must hold SEARCH_TEXT_SIZE bytes; the longest dotted
// address needs 16 with its terminator.
int iface_address(unsigned long request, char *buffer)
{
    buffer[0] = '\0';
    struct ifreq ifr;
    if (!iface_query(request, &ifr))
        return -1;
    const struct sockaddr_in *sin = (const struct sockaddr_in *)(const void *)&ifr.ifr_addr;
    if (!inet_ntop(AF_INET, &sin->sin_addr, buffer, SEARCH_TEXT_SIZE)) {
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}

// Appends a field (its name, its value) and the separator FF.
int put_field(uint8_t *out, int at, const char *name, const char *value)
{
    // With at = 1 the room is 253: "MAC:" and a 17-character address give n = 21, FF lands at
    // index 22 and 23 is returned. A field that does not fit is cut to the room; with no room left
    // it is dropped together with its separator.
    int room = SEARCH_ANSWER_MAX - 2 - at; // keep space for FF and the closing 03
    if (room <= 0)
        return at;
    // The extra byte is for the terminator, which FF then overwrites, so no zero byte stays
    // between fields.
    int n = snprintf((char *)out + at, (size_t)room + 1, "%s%s", name, value);
    if (n < 0)
        n = 0;
    // snprintf returns the length the text would have had uncut, so at must not advance by more
    // than was stored.
    if (n > room)
        n = room;
    at += n;
    out[at++] = 0xFF;
    return at;
}

} // namespace

// ---------------------------------------------------------------- facts

void search_format_mac(const uint8_t mac[6], char *buffer)
{
    // %2X pads with a space, not a zero: byte 0x0A prints as " A". The text is 17 characters long
    // for any address.
    snprintf(buffer, SEARCH_TEXT_SIZE, "%2X:%2X:%2X:%2X:%2X:%2X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

int search_get_ipaddr(char *buffer) { return iface_address(SIOCGIFADDR, buffer); }
int search_get_netmask(char *buffer) { return iface_address(SIOCGIFNETMASK, buffer); }

int search_get_gateway(char *buffer)
{
    buffer[0] = '\0';
    get_gateway(buffer);
    buffer[strcspn(buffer, "\r\n")] = '\0';
    // Success is judged by the text alone: the buffer was emptied first, so a lookup that writes
    // nothing gives -1.
    return buffer[0] ? 0 : -1;
}

int search_get_dns(char *buffer)
{
    buffer[0] = '\0';
    FILE *f = fopen(krv_cpath("/etc/resolv.conf"), "r");
    if (!f)
        return -1;
    char line[32];
    int r = -1;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "nameserver", 10) != 0)
            continue;
        const char *v = line + 11;
        size_t n = strlen(line) > 11 ? strcspn(v, "\r\n") : 0;
        if (n > SEARCH_TEXT_SIZE - 1)
            n = SEARCH_TEXT_SIZE - 1;
        memcpy(buffer, v, n);
        buffer[n] = '\0';
        r = 0;
        break;
    }
    fclose(f);
    return r;
}

int search_get_mac(char *buffer)
{
    buffer[0] = '\0';
    struct ifreq ifr;
    if (!iface_query(SIOCGIFHWADDR, &ifr))
        return -1;
    // The unsigned view keeps bytes of 0x80 and above from being sign-extended into eight hex
    // digits.
    search_format_mac((const uint8_t *)ifr.ifr_hwaddr.sa_data, buffer);
    return 0;
}

int search_get_net_info(search_net_info_t *info)
{
    memset(info, 0, sizeof *info);
    // The readers' results are dropped on purpose of the flow: a fact that cannot be read stays an
    // empty text, and its field is sent with the name alone.
    search_get_ipaddr(info->ipaddr);
    search_get_netmask(info->netmask);
    search_get_gateway(info->gateway);
    search_get_dns(info->dns);
    search_get_mac(info->mac);
    return 0;
}

// ---------------------------------------------------------------- request and answer

bool search_request_ok(const uint8_t *request, int length)
{
    // The zero-filled copy makes short input harmless to index: with a length below 14 the last
    // byte stays 0, so the check for 03 rejects it.
    uint8_t r[SEARCH_REQUEST_LEN] = {};
    size_t n = (size_t)(length < SEARCH_REQUEST_LEN ? (length > 0 ? length : 0) : SEARCH_REQUEST_LEN);
    if (n)
        memcpy(r, request, n); // an empty datagram has no buffer to copy from
    if (r[0] != 0x02 || r[SEARCH_REQUEST_LEN - 1] != 0x03)
        return false;
    static const char kEnquiry[] = "ENQ:network";
    // With 02 and 03 fixed at the ends, the 11 characters can start only at byte 1 or 2. The
    // terminator is left out of the search, since the request does not carry one there.
    return memmem(r, sizeof r, kEnquiry, sizeof kEnquiry - 1) != nullptr;
}

int search_build_answer(const search_net_info_t *info, uint8_t *out)
{
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", get_soc_version_major(), get_soc_version_minor(),
             get_soc_version_patch());
    char model[16] = {};
    get_device_model(model);
    char name[32];
    snprintf(name, sizeof name, "%s.%s", model, "V  ");
    int at = 0;
    out[at++] = 0x02;
    at = put_field(out, at, "MAC:", info->mac);
    at = put_field(out, at, "MODEL:", "IPCARD");
    at = put_field(out, at, "SOFTVERSION:", version);
    at = put_field(out, at, "IPADR:", info->ipaddr);
    at = put_field(out, at, "MASK:", info->netmask);
    at = put_field(out, at, "GATEWAY:", info->gateway);
    at = put_field(out, at, "NAME:", name);
    at = put_field(out, at, "WRITE:on", "");
    out[at++] = 0x03;
    return at;
}

void broadcast_send_data(visca_ip_search_t *ctx, const uint8_t *data, int length)
{
    if (sendto(ctx->fd, data, (size_t)length, 0, (const struct sockaddr *)&ctx->addr, sizeof ctx->addr) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "sendto failed\n");
        sync();
    }
}

int broadcast_receive(visca_ip_search_t *ctx, const uint8_t *request, int length)
{
    if (!search_request_ok(request, length))
        return 0;
    search_net_info_t info;
    search_get_net_info(&info);
    uint8_t answer[SEARCH_ANSWER_MAX];
    int n = search_build_answer(&info, answer);
    broadcast_send_data(ctx, answer, n);
    return 0;
}

// ---------------------------------------------------------------- socket and threads

void init_broadcast(visca_ip_search_t *ctx)
{
    ctx->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ctx->fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "socket failed\n");
        exit(1);
    }
    int on = 1;
    if (setsockopt(ctx->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        perror("setsockopt");
        return;
    }
    if (setsockopt(ctx->fd, SOL_SOCKET, SO_BINDTODEVICE, SEARCH_IFACE, sizeof SEARCH_IFACE) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "setsockopt fail\n");
        return;
    }
    // Without this option the kernel refuses a sendto to the broadcast address.
    if (setsockopt(ctx->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Reusing ADDR failed\n");
        exit(1);
    }
    memset(&ctx->addr, 0, sizeof ctx->addr);
    ctx->addr.sin_family = AF_INET;
    ctx->addr.sin_port = htons(VISCA_IP_SEARCH_PORT);
    ctx->addr.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    ctx->broadcast = ctx->addr;
    if (bind(ctx->fd, (const struct sockaddr *)&ctx->addr, sizeof ctx->addr) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "bind failed\n");
        exit(1);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init search succeed broadcastfd:%d\n", ctx->fd);
}

// One request at a time, at most one answer every 300 ms; the answer is a broadcast to the
// port the request came from.
void *broadcast_func(void *arg)
{
    visca_ip_search_t *ctx = (visca_ip_search_t *)arg;
    uint8_t buf[SEARCH_RECV_MAX];
    memset(buf, 0, sizeof buf);
    for (;;) {
        // recvfrom overwrites len with the size of the sender's address, so it is set again before
        // each call.
        socklen_t len = sizeof ctx->addr;
        ssize_t n = recvfrom(ctx->fd, buf, sizeof buf, 0, (struct sockaddr *)&ctx->addr, &len);
        if (n < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "recvfrom failed\n");
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "recv: %d\n", (int)n);
            continue;
        }
        // Must come before the next statement, while ctx->addr still holds the sender's own IP
        // address.
        krv_log_peer_scope log_peer((const sockaddr *)&ctx->addr);
        ctx->addr.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "recv: %d port=%d\n", (int)n, ntohs(ctx->addr.sin_port));
        // The fixed length is passed whatever n was, which is why buf has to be zero beyond the
        // received bytes.
        broadcast_receive(ctx, buf, SEARCH_REQUEST_LEN);
        // Otherwise a 5-byte datagram following a full request would be completed by the old bytes
        // 5 to 13 and could pass as a request.
        memset(buf, 0, sizeof buf);
        sleep_ms(SEARCH_ANSWER_PAUSE_MS);
    }
    return nullptr;
}

void *visca_ip_setting_main(void *)
{
    // Static, because the detached receive thread keeps using it through a pointer. There is one
    // context per process, so this entry is meant to run once.
    static visca_ip_search_t ctx;
    init_broadcast(&ctx);
    pthread_t t;
    if (pthread_create(&t, nullptr, broadcast_func, &ctx) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create thread failed\n");
        return nullptr;
    }
    pthread_detach(t);
    // The search is answered by its own thread; this one stays, asleep, with nothing to do.
    for (;;)
        sleep(3600);
    return nullptr;
}
