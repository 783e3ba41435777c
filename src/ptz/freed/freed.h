// The FreeD camera-tracking service: control messages in on `freedctrlport`, camera-id
// answers and position messages (plain D1 or Radamec A2) out to port `freeddataport` of the
// requesting peer and, with FreeD output enabled, of the configured destination.
#pragma once
#include <netinet/in.h>

#include <cstdint>

#define FREED_LOG_PATH "/dev/krv_freed.log"
#define FREED_MSG_SLOT 32
#define FREED_MSG_SLOTS 8
#define FREED_PLAIN_LEN 29
#define FREED_RADAMEC_LEN 30

struct freed_addr_t {
    sockaddr_in peer;
    sockaddr_in dest;
    int32_t fd;
    int32_t addr_len;
};

struct freed_msg_queue_t {
    uint8_t *buffer;
    int32_t read;
    int32_t write;
    int32_t slot_len;
    int32_t slot_count;
    int32_t size;
};

void *freed_main(void *arg);
void send_ptz_position_from_freed(void);
void set_ptz_position_report(int rate);
void freed_log(const char *file, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define FREED_LOG(fmt, ...) freed_log(__FILE_NAME__, __func__, __LINE__, fmt, ##__VA_ARGS__)

// ---- the pieces, for tests ----
uint8_t freed_checksum(const uint8_t *bytes, int count); // 0x40 minus the sum, modulo 256
// Degrees of a microcontroller position (14.4 units per degree, signed 16-bit).
float freed_position_degrees(uint16_t p);
uint32_t freed_plain_angle(uint16_t p);   // 24-bit two's complement, 1/32768 degree
uint32_t freed_radamec_angle(uint16_t p); // 0x80000 plus or minus 1/900 degree
void freed_build_plain(uint8_t out[FREED_PLAIN_LEN], uint8_t id, uint16_t pan, uint16_t tilt, uint16_t zoom,
                       uint16_t focus);
void freed_build_radamec(uint8_t out[FREED_RADAMEC_LEN], uint8_t id, uint16_t pan, uint16_t tilt, uint16_t zoom,
                         uint16_t focus);
// The ring between the receive and the process thread: 0 pushed, 2 full; 0 popped, 3 empty.
int msg_queue_init(freed_msg_queue_t *q);
int msg_queue_push(freed_msg_queue_t *q, const uint8_t *msg, int length);
int msg_queue_pop(freed_msg_queue_t *q, uint8_t *out);
// Handles one control message (at most 32 bytes) from `from`: 0, or -1 for a bad one.
int virtual_command_handle(const uint8_t *msg, int length);
void freed_set_peer(const sockaddr_in *from);
// The reply socket of the service (tests give their own); -1 before the service starts.
void freed_set_reply_socket(int fd);
// Stream and request state (tests).
struct freed_state_t {
    int plain_on, plain_once, radamec_on, radamec_once, frozen;
};
freed_state_t freed_get_state(void);
void freed_test_reset(void);
