// The recorder-control protocol server on TCP 3100: clients log in, ask for the video and
// audio parameters, receive the live H.264 and AAC (ADTS) frames pushed in pieces of at most
// 14544 bytes, request key frames, reboot the camera and drive pan, tilt, focus and presets
// through the command loopback. Up to six clients. The camera application does not start
// it; a host that does calls reach_register_serverModul, the two parameter setters and the
// two push operations.
#pragma once
#include <cstdint>

#define REACH_CONTROL_PORT 3100
#define REACH_MAX_CLIENTS 6
#define REACH_HEADER_SIZE 8
#define REACH_RECV_BUFFER 256
#define REACH_FRAME_INFO_SIZE 48
#define REACH_PIECE_MAX 14544
#define REACH_SEND_BUFFER (REACH_HEADER_SIZE + REACH_FRAME_INFO_SIZE + REACH_PIECE_MAX)
#define REACH_ASSEMBLY_SIZE (2 * 1024 * 1024)
#define REACH_MEDIA_MARK 2012

enum reach_msg_type : uint8_t {
    REACH_LOGIN_SUCCESS = 0x03,
    REACH_LOGIN_REFUSED = 0x04,
    REACH_MSG_AUDIO_DATA = 0x06,
    REACH_MSG_VIDEO_DATA = 0x07,
    REACH_MSG_LOGIN = 0x09,
    REACH_MSG_REQ_IFRAME = 0x0B,
    REACH_MSG_SYSTEM_PARAM = 0x10,
    REACH_MSG_REBOOT = 0x12,
    REACH_MSG_FARCTRL = 0x2A,
    REACH_GET_VIDEOPARAM = 0x70,
    REACH_GET_AUDIOPARAM = 0x72,
};

struct reach_client_t {
    int32_t used;
    int sock;
    int32_t push;       // logged in: frames are pushed to it
    int32_t privileged; // master password or the 'A' form
};

int reach_register_serverModul(void);
int reach_set_video_param(int open_only, int width, int height, int frame_rate, int bit_rate, int gop);
int reach_set_audio_param(int sample_rate, int bit_rate, int channels, int bit_width, int left_volume,
                          int right_volume);
int reach_send_video(int unused, int nal_type, int len, const uint8_t *data);
int reach_send_audio(int len, const uint8_t *data);
// The far-control socket (the GB/T 28181 client has its own send_ptz_cmd_init).
int reach_send_ptz_cmd_init(void);
int tcp_send_data(int sock, const uint8_t *data, int len);
int tcp_recv_data(int sock, uint8_t *buf, int len);
int socket_set_sendTimeout(int sock, int ms);

// The two login passwords are settings of the server: the master password (six characters,
// "pondik" unless set) and the account password behind the 'A' and 'U' forms (no built-in
// value: account logins are refused until one is set). Never logged.
void reach_set_master_password(const char *password);
void reach_set_account_password(const char *password);

// The VISCA frames of a far-control type for address `addr`: the count (0 for an unknown type),
// each frame's length in lens[i].
int reach_farctrl_frames(int type, int addr, uint8_t frames[2][16], int lens[2]);

// One received message of the connection in slot `pos` (its socket `sock`): 0 go on, -1 the
// connection ends. *logged_in is set by a successful login.
int reach_handle_message(int pos, int sock, uint8_t type, const uint8_t *payload, int len, int *logged_in);

// Ends the listener and every connection (tests; no caller in the camera application).
void reach_server_stop(void);
