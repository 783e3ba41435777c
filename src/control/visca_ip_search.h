// The VISCA-over-IP device search responder: controllers on the LAN broadcast
// 02 "ENQ:network" FF 03 to UDP port 52380; the camera answers with a broadcast to the
// requester's port carrying its hardware address, model, version, IPv4 address, netmask,
// gateway and name. Two threads bound to eth0; it answers only and changes nothing.
#pragma once
#include <netinet/in.h>

#include <cstdint>

#define VISCA_IP_SEARCH_PORT 52380
#define SEARCH_REQUEST_LEN 14
#define SEARCH_TEXT_SIZE 20
#define SEARCH_ANSWER_MAX 256

// The facts of one answer, each a zero-ended text (the DNS server is gathered, not sent).
struct search_net_info_t {
    char ipaddr[SEARCH_TEXT_SIZE];
    char netmask[SEARCH_TEXT_SIZE];
    char gateway[SEARCH_TEXT_SIZE];
    char dns[SEARCH_TEXT_SIZE];
    char mac[SEARCH_TEXT_SIZE];
};

// The responder's socket, the address it is bound to (then the requester's, which the answer
// goes to) and the broadcast address.
struct visca_ip_search_t {
    int fd = -1;
    struct sockaddr_in addr {};
    struct sockaddr_in broadcast {};
};

// Thread entry of the media start: sets up the socket, starts the receive thread and idles.
void *visca_ip_setting_main(void *arg);
// Socket set-up; failures that leave the responder without a socket end the program.
void init_broadcast(visca_ip_search_t *ctx);
// The receive loop (thread entry, the context as argument).
void *broadcast_func(void *ctx);
// Checks a request (the first 14 bytes) and sends the answer: 0.
int broadcast_receive(visca_ip_search_t *ctx, const uint8_t *request, int length);
void broadcast_send_data(visca_ip_search_t *ctx, const uint8_t *data, int length);

// A request of the accepted form: 02 at byte 0, 03 at byte 13, "ENQ:network" within the
// first 14 bytes (length below 14: the missing bytes count as zero).
bool search_request_ok(const uint8_t *request, int length);
// The answer datagram built from the facts: its length (at most SEARCH_ANSWER_MAX).
int search_build_answer(const search_net_info_t *info, uint8_t *out);

// The fact readers, each into a 20-byte buffer: 0, or -1 (the buffer then empty).
int search_get_ipaddr(char *buffer);
int search_get_netmask(char *buffer);
int search_get_gateway(char *buffer);
int search_get_dns(char *buffer);
int search_get_mac(char *buffer);
int search_get_net_info(search_net_info_t *info);
// "%2X:%2X:%2X:%2X:%2X:%2X" of a hardware address.
void search_format_mac(const uint8_t mac[6], char *buffer);
