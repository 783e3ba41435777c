// The protocol layer of the local WebSocket live view: the opening handshake in its three
// historical forms (RFC 6455 with versions 13, 8 and 7; hybi-00 with two number keys and 8 key
// bytes; the oldest form without a key), the answer to it, the reading of client frames and the
// encoding of the server's binary frames. SHA-1, MD5 and Base64 come from OpenSSL.
#pragma once
#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct stream_sink_t;

// The form of a client's handshake, kept in its sink.
enum ws_handshake_type {
    WS_UNDECIDED = 0,
    RFC6455 = 1, // Sec-WebSocket-Version 13
    HYBI10 = 2,  // version 8
    HYBI07 = 3,  // version 7
    HYBI00 = 4,  // Sec-WebSocket-Key1/Key2 and 8 key bytes
    HIXIE75 = 5, // no key at all
    HTTP_REQUEST = 6,
};

// Reader results (numbers borrowed from the close codes; only used as results, never sent).
enum {
    CONTINUE = 0,
    CLOSE_NORMAL = 1000,
    CLOSE_PROTOCOL = 1002,
    CLOSE_TYPE = 1003,
    CLOSE_POLICY = 1008,
    CLOSE_BIG = 1009,
    CLOSE_UNEXPECTED = 1011,
};
#define MAXMESSAGE 1048576
#define WS_BUFFER_SIZE 8192
// The longest handshake request taken; a longer one is answered 400 and closed.
#define WS_MAX_REQUEST 16384

#define WS_HTTP_400 "HTTP/1.1 400 Bad Request\r\n\r\n"
#define WS_HTTP_500 "HTTP/1.1 500 Internal Error\r\n\r\n"
#define WS_HTTP_501 "HTTP/1.1 501 Not Implemented\r\n\r\n"

// The parsed handshake request of one client. Values are the rest of the header line after
// the name, colon and one space, untrimmed; `has_*` tells whether the header came at all.
struct ws_headers_t {
    std::string host, connection, key, key1, key2, origin, upgrade, request_line, extensions;
    bool has_host = false, has_connection = false, has_key = false, has_key1 = false, has_key2 = false,
         has_origin = false, has_upgrade = false, has_version = false;
    uint8_t key3[8] = {};
    bool has_key3 = false;
    std::string accept; // 28 Base64 characters (RFC 6455 forms) or 16 raw bytes (hybi-00)
    std::string resourcename;
    char protocol_string[64] = {};
    uint32_t version = 0;
    int protocol_len = 0;
    int type = WS_UNDECIDED;
    int protocol = 0; // 0 none, 1 chat, 2 echo, 3 binary, 4 control, 5 data
};

// One message read from a client, or one frame built for it.
struct ws_message_t {
    int opcode = -1; // the first byte of the message's first frame, FIN bit included
    uint8_t mask[4] = {};
    uint64_t length = 0;       // payload length of the message
    uint64_t frame_length = 0; // length of the encoded frame
    std::vector<uint8_t> payload;
    std::vector<uint8_t> next; // bytes received after the last frame read
    std::vector<uint8_t> frame;
};

struct ws_client_t {
    int socket = -1;
    std::string client_ip;
    std::string request; // the handshake request as received
    pthread_t thread_id{};
    ws_headers_t *headers = nullptr;
    ws_message_t *message = nullptr;
    ws_client_t *next = nullptr;
    stream_sink_t *sink = nullptr;
    // When the connection was accepted and how long its handshake request may take.
    std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
    int handshake_ms = 0; // 0: the server's default
    bool close_sent = false; // a close frame already went out (the teardown sends none)
};

// ---- handshake ----
// Parses a request (as received; the header part ends at its first NUL byte) into `h` and
// computes the accept value. 0, or -1 with the reason text and the HTTP status answer to send.
int ws_parse_request(const std::string &request, ws_headers_t *h, const char **reason, const char **answer);
// Whether the request text received so far is complete (ends with CR LF CR LF or LF LF, or
// one of them ends 8 bytes before its end).
bool ws_request_complete(const std::string &request);
// The handshake answer of the form of `h`.
std::string ws_build_response(const ws_headers_t &h);
// The hybi-00 number of one key: its digits read as one number divided by its spaces; 0 when
// the key is invalid (no space, no digit, a zero part, a part that does not fit, overflow).
uint32_t ws_hybi00_key_part(const std::string &key);

// Parses the client's request into its headers; on failure answers the client and releases
// it (client error) and returns -1.
int parse_handshake_request(const std::string &request, ws_client_t *n);
// Sends the answer; -1 after a client error.
int send_handshake_response(ws_client_t *n);
// The answer to a failed handshake: prints the reason, sends the status text, shuts the
// connection down, closes it and frees the client.
void client_error(const char *reason, const char *answer, ws_client_t *n);

// ---- frames ----
// Reads one message of the client on its socket, starting with the `next_len` bytes in `next`;
// leaves the bytes received after the last frame in n->message->next. A reader result.
int communicate(ws_client_t *n, const uint8_t *next, size_t next_len);
// Builds a final unmasked binary frame around m->payload into m->frame; 0, or 1011.
int encode_ws_frame(ws_message_t *m);
// The header of such a frame for a payload of `len` bytes; its length (2, 4 or 10).
size_t ws_frame_header(uint64_t len, uint8_t out[10]);
// Sends the close notice of the client's form (RFC 6455: 0x88 0x00, hybi-00: 0xFF 0x00),
// unless a close frame went out already.
void send_close_notice(ws_client_t *n);
// A close frame carrying a status code and a reason text (at most 123 bytes are sent) on a
// connection of handshake `type`; the older forms, whose close carries no reason, get their
// plain notice. Never waits. The bytes are built by ws_close_frame.
void send_close_reason(int sock, int type, uint16_t code, const char *reason);
std::string ws_close_frame(uint16_t code, const char *reason);

// ---- algorithms ----
int ws_sha1(const void *data, size_t len, uint8_t out[20]);
int ws_md5(const void *data, size_t len, uint8_t out[16]);
// 4 * ceil(n / 3) characters; -1 when that length would overflow.
int ws_base64(const void *data, size_t len, std::string *out);
