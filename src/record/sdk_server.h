// The SDK control protocol server on TCP 5556: up to four connections, each served by its own
// worker thread, which start and stop live streams (the SDK TCP sinks of the stream layer
// carry the media), drive pan, tilt, zoom, focus and presets through the command loopback,
// ask for key frames and read or write configuration (sdk_config.h). A terminator thread ends
// connections that stay silent.
//
// The worker owns its connection's socket: sinks whose write fails only shut the connection
// down, and the teardown unlinks the sinks (under their list locks) before it closes the
// socket, once.
#pragma once
#include "stream/myrtp.h"

#include <pthread.h>
#include <sys/socket.h>

#include <cstdint>
#include <ctime>

#define SDK_CONTROL_PORT 5556
#define MAX_SDK_SDK_WORKERS 4
#define SDK_MSG_HEADER_SIZE 12
#define SDK_MSG_BUFFER_SIZE 4096
#define SDK_MSG_PAYLOAD_MAX (SDK_MSG_BUFFER_SIZE - SDK_MSG_HEADER_SIZE)
#define SDK_CONFIG_BODY_SIZE 3140
#define SDK_IDLE_REAP_MIN 8  // seconds of silence after which a connection is ended
#define SDK_IDLE_REAP_MAX 15 // slots idle longer than this are not touched

enum sdk_msg_type : uint32_t {
    HI_SDK_MSG_REQ_STARTSTREAM = 0x1001,
    HI_SDK_MSG_RSP_STARTSTREAM = 0x1002,
    HI_SDK_MSG_REQ_STARTSTREAM_VH = 0x1003,
    HI_SDK_MSG_REQ_STOPSTREAM = 0x1011,
    HI_SDK_MSG_RSP_STOPSTREAM = 0x1012,
    HI_SDK_MSG_REQ_STOPSTREAM_SEL = 0x1013,
    HI_SDK_MSG_REQ_KEEPALIVE = 0x1021,
    HI_SDK_MSG_RSP_KEEPALIVE = 0x1022,
    HI_SDK_MSG_REQ_PTZ = 0x1031,
    HI_SDK_MSG_RSP_PTZ = 0x1032,
    HI_SDK_MSG_REQ_PRESET = 0x1041,
    HI_SDK_MSG_RSP_PRESET = 0x1042,
    HI_SDK_MSG_REQ_MAKEKEYFRAME = 0x1051,
    HI_SDK_MSG_RSP_MAKEKEYFRAME = 0x1052,
    HI_SDK_MSG_REQ_SETCONFIG = 0x1061,
    HI_SDK_MSG_RSP_SETCONFIG = 0x1062,
    HI_SDK_MSG_REQ_GETCONFIG = 0x1071,
    HI_SDK_MSG_RSP_GETCONFIG = 0x1072,
    HI_SDK_MSG_ACTIVEMODE_REGISTER = 0x1081,
    HI_SDK_MSQ_DISCONNECTED = 0x1098,
    HI_SDK_MSG_DATA = 0x1100,
    HI_SDK_MSG_REQ_DOWNLOAD = 0x1101,
};

// Every message in both directions: three little-endian 32-bit words.
struct sdk_msg_header_t {
    uint32_t type;
    uint32_t length;   // payload bytes that follow
    uint32_t argument; // echoed by every reply
};
static_assert(sizeof(sdk_msg_header_t) == SDK_MSG_HEADER_SIZE, "wire header");

struct sdk_worker_t {
    int32_t mode; // 0 accepted, 1 active mode (the camera connected to a centre)
    int32_t used;
    pthread_t thread;
    time_t last; // last activity, seconds of the monotonic clock
    int sock;
    sockaddr_storage addr; // 128 bytes
    stream_sink_t *audio_sink;
    stream_sink_t *video_sink_a; // stream 0 (and every video start by 0x1001)
    stream_sink_t *video_sink_b; // stream 1 of 0x1003
    // Teardown hand-over between the worker and the terminator.
    int32_t running;  // the worker thread has not ended yet
    int32_t stopping; // the terminator ends this connection and tears it down itself
};

// ---- server ----
void *sdkserver_main(void *arg);
int initialize_sdk_globals(void);
// 1 the connection has a slot and a worker; 0 refused (the caller closes the socket). A
// socket of -1 with a centre address opens an active-mode connection.
int sdk_worker_create(int sock, const sockaddr *peer);
void *sdk_worker_fun(void *slot);
// Ends a connection: unlinks its sinks, closes its socket (once) and frees the slot.
void sdk_worker_down(int slot);
void *sdk_worker_terminator_fun(void *arg);
// Slots in use.
int sdk_workers_in_use(void);
// Closes the listener, ends every connection and the terminator (tests; no caller in the
// camera application).
void sdk_server_stop(void);

// ---- requests ----
int sdk_msgprocess_makekeyframe(uint32_t stream);
int sdk_msgprocess_ptz(uint32_t command, uint32_t speed);
int sdk_msgprocess_preset(uint32_t command, uint32_t number);
// One datagram to the command loopback 127.0.0.1:1259 from a fresh socket; 0, or -1.
int sdk_send_visca_cmd(const uint8_t *bytes, int length);

// The VISCA frames of a PTZ command with the given pan and tilt maxima: the number of frames
// (0 for an unknown command), each frame's length in lens[i].
#define SDK_PTZ_MAX_FRAMES 3
int sdk_ptz_frames(uint32_t command, uint32_t speed, int max_pan, int max_tilt,
                   uint8_t frames[SDK_PTZ_MAX_FRAMES][16], int lens[SDK_PTZ_MAX_FRAMES]);
// The frame of a preset command: its length, 0 for an unknown command.
int sdk_preset_frame(uint32_t command, uint32_t number, uint8_t frame[16]);

// ---- helpers kept with the server (nothing calls them) ----
// Dotted IPv4 text, else a DNS look-up yielding a 4-byte address: 0, or 1 on failure.
int sdk_resolve_host(const char *host, uint32_t *addr);
int getpeeraddr(int sock);
int sdk_send_hall_param_reply(const void *data, int length);
// The MAC address text of eth0 from the interface listing (17 characters), "" when unknown.
void get_net_info(char *mac, int size);
