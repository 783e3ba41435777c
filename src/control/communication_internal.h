// Inside the command system: the queues between the receive and the processing threads, the
// TCP client table, and the single steps of the threads (exposed so tests can drive them).
#pragma once
#include "control/net_reply.h"
#include "config/queue.h"

#include <netinet/in.h>

#include <cstdint>

enum {
    CMD_QUEUE_MCU,
    CMD_QUEUE_UDP,
    CMD_QUEUE_TCP,
    CMD_QUEUE_VISCA_OVER_IP,
    CMD_QUEUE_COUNT,
};
#define CMD_QUEUE_SLOTS 32
#define CMD_QUEUE_LIMIT 31
#define USB_QUEUE_SLOTS 64
#define USB_QUEUE_LIMIT 63

// The queues, created by communication_init (or by command_queues_create for tests).
cmd_queue_t *communication_queue(int id);
usb_cmd_queue_t *communication_usb_queue(int which); // 0 first, 1 second stream
void command_queues_create(void);

// A queued frame carries its descriptor as the source and 16 bytes of context: the sender's
// socket address for UDP and VISCA over IP; for TCP (which has no address) zero and then the
// client slot's generation.
int command_queue_write(cmd_queue_t *q, const void *frame, int length, int fd, const struct sockaddr_in *addr,
                        uint32_t tcp_generation);
struct sockaddr_in command_queue_addr(const cmd_queue_t *q, int index);
// The UDP, TCP and VISCA-over-IP queues are shared between sender addresses: one address
// holds at most COMMAND_QUEUE_SHARE frames (its oldest makes room for its newest), a full
// queue drops the oldest frame of the address holding the most, and the frame that made room
// is answered "buffer full". The camera's own programs, which send from 127.0.0.1, share
// the whole queue (a full queue refuses their newest frame, as any full queue does).
// command_queue_take takes the oldest frame of the address with the fewest frames waiting
// (on the MCU queue simply the oldest), with what came with it.
#define COMMAND_QUEUE_SHARE 8
struct command_frame_info_t {
    int length;
    int fd;
    struct sockaddr_in addr;
    uint32_t tcp_generation;
    uint32_t peer; // the sender's IPv4 address (network order), also for TCP; 0 when not known
};
int command_queue_take(cmd_queue_t *q, uint8_t *dst, command_frame_info_t *info);
// Wakes the processing thread when it sleeps on empty queues (called for every queued frame).
// A prompt frame (from an address that had none waiting in its queue) also ends the pause of
// a busy pass early, so that a controller is not kept waiting behind the pace set for floods.
void command_process_notify(bool prompt = false);
// The pause of a busy pass: period_us, or from min_us on until a prompt frame comes after
// prompt_seen (a count of command_process_prompt_events).
unsigned command_process_prompt_events(void);
void command_process_pause(int period_us, int min_us, unsigned prompt_seen);
// The count of wake events so far, and a wait of up to timeout_ms until it differs from
// `seen` (or the stop): true when woken by an event.
unsigned command_process_events(void);
bool command_process_wait_event(int timeout_ms, unsigned seen);
uint32_t command_queue_tcp_generation(const cmd_queue_t *q, int index);

// TCP clients: 8 slots, each with its own reassembly buffer and a generation that changes
// whenever the slot is given to a new connection.
#define TCP_CLIENT_SLOTS 8
#define TCP_FRAME_BUFFER 64
// A client is idle while it sends no complete command of the tables: bytes, partial frames
// and frames that are no command are no sign of life.
#define TCP_IDLE_LIMIT_US 1200000000LL // 20 minutes without a command: closed
#define TCP_CLIENTS_PER_PEER 4           // slots one peer address may hold
#define TCP_TAKEOVER_GRACE_MS 5000       // nominal (scaled in simulation)
// The slot, or -1 when none can be had (the connection is closed). With every slot taken,
// a holder that is no controller makes room: one without a command past the grace, one that
// sends frames that are no command, or one with no command yet from an address that holds
// several slots and more than the newcomer's; those sending no command go first. A peer that holds
// TCP_CLIENTS_PER_PEER slots can only replace its own clients.
int tcp_client_add(int fd);
int tcp_client_add_at(int fd, long long now_us); // the same at a given monotonic_us() time
void tcp_client_close(int slot);
int tcp_client_fd(int slot);  // 0 when free
uint32_t tcp_client_generation(int slot);
uint32_t tcp_client_peer(int fd); // the IPv4 peer of a connected client, 0 when not known
int tcp_clients_in_use(void);
void tcp_clients_close_idle(long long now_us); // closes clients silent for 20 minutes
// Sends on a client's connection only while it still holds its slot: bytes sent, or -1.
int tcp_client_send(int fd, uint32_t generation, const void *data, int length);

// The forms the processing thread can carry out; anything else is dropped at the receive side
// before it takes a place in a queue. Network: VISCA (first byte 0x81 to 0x88, last 0xFF),
// Pelco-D (0xFF, 7 bytes), Pelco-P (0xA0, 8 bytes). VISCA over IP: the control reset, or a
// VISCA payload whose length field agrees with the datagram.
bool network_frame_accepted(const uint8_t *frame, int length);
bool visca_over_ip_frame_accepted(const uint8_t *frame, int length);

// Receive steps: one read each, called when the descriptor is readable. The datagram readers
// return RECEIVE_NOTHING when no datagram was waiting.
#define RECEIVE_NOTHING (-2)
int new_udp_command_socket(int port);
int new_udp_af_socket(int port);
int new_tcp_socket_listen(void);
int rx_from_udp(int fd);
int rx_from_tcp(int fd, int slot);
int rx_from_visca_over_ip_udp(int fd);
int rx_from_usb_uart(int fd);
int rx_from_stm32_uart(int fd);
// Opens a serial line (a device path) anew in place of `fd`, which keeps its number so that
// writers never hold a stale descriptor: true when the device is back. A device that cannot
// be opened yet is probed quietly first, so the retries log nothing.
bool serial_line_reopen(const char *path, int fd);
// A reply from the receive thread (codes 5 and 6): socket number 0.
void receive_reply(int code, int channel, int fd, const struct sockaddr_in *addr, const uint8_t *frame,
                   int length, uint32_t tcp_generation);
// The receive-side filters: 1 while a lens calibration runs or, for UDP and TCP, before
// the lens is ready.
int receive_blocked_by_lens(bool needs_lens_ready);

// The receive threads end their loops once the stop asked them to; the wake descriptor
// (an eventfd, -1 before command_receive) becomes readable at that moment.
bool command_receive_stopping(void);
int command_receive_wake_fd(void);
void *command_receive_main(void *arg);
void *command_receive_uart_main(void *arg);
void set_stm32_fd(int fd);
void set_usb_uart_fd(int fd);
void set_udp_command_socket(int fd);
void set_pt_position_report(const uint8_t data[8], float pan, float tilt);

// The processing thread: its start steps and one pass of its loop.
void *command_process_main(void *arg);
void command_process_start(void);
void command_process_pass(void);
void command_process_visca_over_ip_step(void);
void command_process_network_step(int queue_id, int channel);
// One message of the MCU queue (table closed: the start-up exchange; open: serial dispatch
// and the page frames), or an idle pass when index < 0. 1 when the pass ends here.
int command_process_mcu(const uint8_t *frame, int length, int index, long long now_us);
void command_process_mcu_start(long long now_us);
long long command_process_time_ref(void);
int command_process_table_open(void);

void *usb_command_process_main(void *arg);
void *usb_stream2_command_process_main(void *arg);
void usb_command_process(uint8_t *frame, int length, uint32_t gap, int index);
// One run of a USB queue (a frame and its identical followers): 0 when the queue was empty.
int usb_command_queue_step(int which);

long long monotonic_us(void);
// Names the calling thread (cut to the 15 characters Linux keeps).
void set_thread_name(const char *name);
