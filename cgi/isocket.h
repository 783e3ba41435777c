// Camera command client: every camera action of the web interface is one UDP datagram to
// camcored's command loopback on 127.0.0.1 port 1259.
#pragma once

typedef void (*callback_t)(int length, void *reply, void *result);

constexpr int CGI_CAMERA_PORT = 1259;

// Sends the bytes without waiting; returns the result of closing the socket.
int send_net_cmd(char *cmd, int len);
// Sends and waits up to 2 s for one reply of at most 32 bytes; always calls
// callback(n, reply, result) with n = bytes received or -1.
int send_net_cmd_callback(char *cmd, int len, void *result, callback_t callback);
// Same as send_net_cmd for constant frames.
int send_net_frame(const unsigned char *cmd, int len);

// Unit tests replace the transport (no socket listens in a unit test): the replacement
// gets each frame and, for an inquiry, fills the reply and returns its length (-1: none).
typedef int (*net_cmd_transport_t)(const unsigned char *cmd, int len, unsigned char *reply, int reply_size,
                                   bool wants_reply);
void set_net_cmd_transport(net_cmd_transport_t transport);
