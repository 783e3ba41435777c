// Handshake parsing and answers, client frame reading and server frame encoding of the
// WebSocket live view.
#include "stream/websocket/ws_protocol.h"

#include "krv_log.h"

#include <openssl/evp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

// Takes a WebSocket client from its HTTP upgrade request to the exchange of frames.
// ws_parse_request sorts the headers into ws_headers_t, settles the protocol version and computes
// the accept value; ws_build_response then writes the answer from those fields, so the parse must
// have succeeded first. The chosen type also decides the form of the close notices and how
// communicate reads the client. When a handshake step fails, client_error closes the socket and
// frees the client, so the caller must drop its pointer on -1.
#define WS_TAG "SOC"

namespace
{

// Fixed by RFC 6455. The client does the same calculation with it, so a single changed character
// would make it reject the handshake.
const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// HTTP header names ignore case, hence the comparison without it.
bool starts_nocase(const std::string &line, const char *prefix)
{
    size_t n = strlen(prefix);
    return line.size() >= n && strncasecmp(line.c_str(), prefix, n) == 0;
}

bool ends_nocase(const std::string &line, const char *suffix)
{
    size_t n = strlen(suffix);
    return line.size() >= n && strncasecmp(line.c_str() + line.size() - n, suffix, n) == 0;
}

// The first of the protocol names found anywhere in the value, tried in order.
void pick_protocol(const std::string &value, ws_headers_t *h, int count)
{
    // The order matters twice: the position plus one becomes the protocol number, and an earlier
    // name wins whatever order the client used. "binary, chat" gives chat, number 1. Without a
    // match the fields stay as they were.
    static const char *const kNames[] = {"chat", "echo", "binary", "control", "data"};
    for (int i = 0; i < count; i++) {
        if (value.find(kNames[i]) != std::string::npos) {
            h->protocol = i + 1;
            snprintf(h->protocol_string, sizeof h->protocol_string, "%s", kNames[i]);
            h->protocol_len = (int)strlen(h->protocol_string);
            return;
        }
    }
}

// Receives up to `max` bytes; 0 when the peer closed or on an error (EINTR retried).
ssize_t recv_some(int sock, uint8_t *buf, size_t max)
{
    for (;;) {
        ssize_t r = recv(sock, buf, max, 0);
        if (r < 0 && errno == EINTR)
            continue;
        return r < 0 ? 0 : r;
    }
}

// Repeats until all bytes are taken, since send may accept only part of them. MSG_NOSIGNAL turns a
// vanished peer into an error return instead of a SIGPIPE that would end the process.
int send_all(int sock, const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (len > 0) {
        ssize_t r = send(sock, p, len, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        p += r;
        len -= (size_t)r;
    }
    return 0;
}

// Frees what the client owns but leaves the socket and the client itself alone. Deleting null does
// nothing, so a client that never received a message can be passed too.
void release_client(ws_client_t *n)
{
    delete n->headers;
    n->headers = nullptr;
    delete n->message;
    n->message = nullptr;
}

// hybi-00 and the oldest form: a message is 0x00, text, 0xFF; 0xFF first closes.
int communicate_hybi00(ws_client_t *n)
{
    uint8_t buf[WS_BUFFER_SIZE];
    ssize_t got = recv_some(n->socket, buf, sizeof buf);
    if (got <= 0) {
        KRV_SYSLOG(LOG_INFO, WS_TAG, "Didn't receive any message from client.\n");
        return CLOSE_PROTOCOL;
    }
    if (buf[0] == 0xFF) {
        KRV_SYSLOG(LOG_INFO, WS_TAG, "Client:\n\tSocket: %d\n\tAddress: %s\nreports that he is shutting down.\n",
                   n->socket, n->client_ip.c_str());
        return CLOSE_NORMAL;
    }
    if (buf[0] != 0x00)
        return CONTINUE;
    size_t collected = 0;
    const uint8_t *p = buf + 1;
    // If only the 0x00 has arrived this is 0; memchr then finds nothing and the loop receives
    // more.
    size_t avail = (size_t)got - 1;
    for (;;) {
        const void *end = memchr(p, 0xFF, avail);
        if (end)
            return CONTINUE; // the text is dropped, and so is what follows it
        // Counts text still without its end byte. The text is not stored, so this limit is what
        // stops a message that never ends.
        collected += avail;
        if (collected > MAXMESSAGE - 1)
            return CLOSE_UNEXPECTED;
        got = recv_some(n->socket, buf, sizeof buf);
        if (got <= 0)
            return CLOSE_PROTOCOL;
        p = buf;
        avail = (size_t)got;
    }
}

} // namespace

// ---- algorithms ----

int ws_sha1(const void *data, size_t len, uint8_t out[20])
{
    // EVP_Digest returns 1 on success; the length is checked as well, because callers use all 20
    // bytes.
    unsigned int n = 0;
    return EVP_Digest(data, len, out, &n, EVP_sha1(), nullptr) == 1 && n == 20 ? 0 : -1;
}

int ws_md5(const void *data, size_t len, uint8_t out[16])
{
    unsigned int n = 0;
    return EVP_Digest(data, len, out, &n, EVP_md5(), nullptr) == 1 && n == 16 ? 0 : -1;
}

int ws_base64(const void *data, size_t len, std::string *out)
{
    // EVP_EncodeBlock takes and returns int while its output is a third longer than the input, so
    // the input is limited to what keeps the output length within INT_MAX.
    if (len > (size_t)INT_MAX / 4 * 3 - 3)
        return -1;
    // Four characters for each three bytes begun, plus the NUL that EVP_EncodeBlock appends. A
    // 20-byte digest needs 4 * 7 + 1 = 29, and the resize below drops the NUL to leave 28.
    std::string text(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&text[0]), static_cast<const unsigned char *>(data),
                            (int)len);
    if (n < 0)
        return -1;
    text.resize((size_t)n);
    *out = std::move(text);
    return 0;
}

// ---- handshake ----

uint32_t ws_hybi00_key_part(const std::string &key)
{
    // The digits scattered through the key form one number, which is divided by the count of
    // spaces; other characters are skipped. "1 2x3 4" has digits 1234 and two spaces, giving 617.
    // A result of 0 means an invalid key, and ws_parse_request refuses it.
    uint64_t number = 0;
    unsigned spaces = 0;
    bool digit = false;
    for (char c : key) {
        if (c == ' ') {
            spaces++;
        } else if (c >= '0' && c <= '9') {
            digit = true;
            // Tested before multiplying, so that number * 10 + 9 still fits in 64 bits.
            if (number > (UINT64_MAX - 9) / 10)
                return 0; // would overflow
            number = number * 10 + (uint64_t)(c - '0');
        }
    }
    if (spaces == 0 || !digit)
        return 0;
    uint64_t part = number / spaces;
    // The part must fit the four bytes it takes up in the challenge, and 0 is reserved for
    // failure.
    if (part == 0 || part > UINT32_MAX || (spaces >= 2 && part >= 0x80000000u))
        return 0;
    return (uint32_t)part;
}

// A request is complete when it ends in an empty line, or when the empty line lies eight bytes
// before the end, as with the key bytes that follow a hybi-00 header. With 200 header bytes and 8
// key bytes, the second test looks at position 200.
bool ws_request_complete(const std::string &r)
{
    auto ends_at = [&](size_t end, const char *seq) {
        size_t n = strlen(seq);
        return end >= n && r.compare(end - n, n, seq) == 0;
    };
    size_t len = r.size();
    if (ends_at(len, "\r\n\r\n") || ends_at(len, "\n\n"))
        return true;
    // The length test comes first because len - 8 is unsigned and would wrap on a shorter request.
    return len >= 8 && (ends_at(len - 8, "\r\n\r\n") || ends_at(len - 8, "\n\n"));
}

// Returns 0 with h filled in, or -1 with a reason for the log and an HTTP answer for the client;
// on success these two are not written. h must arrive fresh, since flags are set here but not
// cleared, and a type left from earlier would affect the choice below.
int ws_parse_request(const std::string &request, ws_headers_t *h, const char **reason, const char **answer)
{
    auto fail = [&](const char *why, const char *status) {
        *reason = why;
        *answer = status;
        return -1;
    };
    // The header part ends at the first NUL byte.
    size_t text_len = strnlen(request.data(), request.size());
    std::vector<std::string> lines;
    size_t header_end = std::string::npos; // where the empty line that closes the header ends
    size_t pos = 0;
    while (pos < text_len) {
        size_t e = pos;
        while (e < text_len && request[e] != '\r' && request[e] != '\n')
            e++;
        // Empty lines are not stored, so the LF of a CR LF pair adds nothing.
        if (e > pos)
            lines.emplace_back(request, pos, e - pos);
        // An empty line: CR LF CR LF or LF LF.
        if (header_end == std::string::npos) {
            // e may equal the request's size here; compare accepts that and sees an empty string.
            if (request.compare(e, 4, "\r\n\r\n") == 0)
                header_end = e + 4;
            else if (request.compare(e, 2, "\n\n") == 0)
                header_end = e + 2;
        }
        pos = e + 1;
    }
    if (lines.empty())
        return fail("The parsing of the headers went wrong.", WS_HTTP_400);

    const std::string &first = lines[0];
    // 14 is "GET /" (5) plus " HTTP/1.1" (9), so that the prefix and the suffix cannot share
    // characters.
    if (first.size() < 14 || !starts_nocase(first, "GET /") || !ends_nocase(first, " HTTP/1.1"))
        return fail("The headerline of the request was invalid.", WS_HTTP_400);
    h->request_line = first;
    // 13 is "GET " (4) plus " HTTP/1.1" (9): "GET /live HTTP/1.1" has 18 characters, so 5 are
    // taken from position 4, giving "/live".
    h->resourcename = first.substr(4, first.size() - 13);

    // When a header is repeated, its last value replaces the earlier ones.
    for (const std::string &line : lines) {
        auto value = [&](const char *prefix) { return line.substr(strlen(prefix)); };
        if (starts_nocase(line, "Sec-WebSocket-Version: ")) {
            h->has_version = true;
            h->version = (uint32_t)strtoul(value("Sec-WebSocket-Version: ").c_str(), nullptr, 10);
            // Another version number leaves the type as it is. If no other header sets it, the
            // request ends up as HTTP_REQUEST and is answered with WS_HTTP_501.
            if (h->version == 13)
                h->type = RFC6455;
            else if (h->version == 8)
                h->type = HYBI10;
            else if (h->version == 7)
                h->type = HYBI07;
        } else if (starts_nocase(line, "Upgrade: ")) {
            h->upgrade = value("Upgrade: ");
            h->has_upgrade = true;
        } else if (starts_nocase(line, "Origin: ")) {
            h->origin = value("Origin: ");
            h->has_origin = true;
        } else if (starts_nocase(line, "Connection: ")) {
            h->connection = value("Connection: ");
            h->has_connection = true;
        } else if (starts_nocase(line, "Sec-WebSocket-Protocol: ")) {
            pick_protocol(value("Sec-WebSocket-Protocol: "), h, 5);
        } else if (starts_nocase(line, "Sec-WebSocket-Origin: ")) {
            h->origin = value("Sec-WebSocket-Origin: ");
            h->has_origin = true;
        } else if (starts_nocase(line, "Sec-WebSocket-Key: ")) {
            // The colon in the prefix keeps Key1 and Key2 out of this branch.
            h->key = value("Sec-WebSocket-Key: ");
            h->has_key = true;
        } else if (starts_nocase(line, "Sec-WebSocket-Extensions: ")) {
            h->extensions = value("Sec-WebSocket-Extensions: ");
        } else if (starts_nocase(line, "Host: ")) {
            h->host = value("Host: ");
            h->has_host = true;
        } else if (starts_nocase(line, "WebSocket-Protocol: ")) {
            h->type = HIXIE75;
            // This older header is matched against the first two names only, chat and echo.
            pick_protocol(value("WebSocket-Protocol: "), h, 2);
        } else if (starts_nocase(line, "Sec-WebSocket-Key1: ")) {
            h->type = HYBI00;
            h->key1 = value("Sec-WebSocket-Key1: ");
            h->has_key1 = true;
        } else if (starts_nocase(line, "Sec-WebSocket-Key2: ")) {
            h->type = HYBI00;
            h->key2 = value("Sec-WebSocket-Key2: ");
            h->has_key2 = true;
        }
    }
    // The third hybi-00 key is not a header but exactly eight raw bytes after the empty line. It
    // is copied by offset from the request because it may contain NUL or line-end bytes, which the
    // line splitting would treat as text limits.
    if (h->type == HYBI00 && header_end != std::string::npos && request.size() - header_end == 8) {
        memcpy(h->key3, request.data() + header_end, 8);
        h->has_key3 = true;
    }
    // The oldest form announces neither version nor keys, so it is recognised by their absence
    // together with these four headers.
    if (h->type == WS_UNDECIDED && !h->has_version && !h->has_key && !h->has_key1 && !h->has_key2 &&
        !h->has_key3 && h->has_upgrade && h->has_connection && h->has_host && h->has_origin)
        h->type = HIXIE75;
    if (h->type == WS_UNDECIDED)
        h->type = HTTP_REQUEST;

    if (h->type == HTTP_REQUEST)
        return fail("Received a HTTP Request. We are not yet ready to handle these.\n", WS_HTTP_501);
    if (!h->has_upgrade || !h->has_host || !h->has_connection)
        return fail("The client did not send the required websocket headers.", WS_HTTP_400);
    // Only the first nine characters are compared, without regard to case. The client's own
    // spelling is kept and repeated in the answer.
    if (h->upgrade.size() < 9 || strncasecmp(h->upgrade.c_str(), "websocket", 9) != 0)
        return fail("Unknown upgrade value.", WS_HTTP_400);

    if (h->type == RFC6455 || h->type == HYBI10 || h->type == HYBI07) {
        if (!h->has_key)
            return fail("RFC6455: didn't receive all the headers required  to evaluate if the handshake was valid",
                        WS_HTTP_400);
        // The key is hashed as the text the client sent, without decoding its base64.
        std::string challenge = h->key + kGuid;
        uint8_t digest[20];
        if (ws_sha1(challenge.data(), challenge.size(), digest) != 0)
            return fail("Was not able to do SHA1-hash of the key.", WS_HTTP_500);
        if (ws_base64(digest, sizeof digest, &h->accept) != 0)
            return fail("Couldn't allocate memory.", WS_HTTP_500);
    } else if (h->type == HYBI00) {
        if (!h->has_key1 || !h->has_key2 || !h->has_key3)
            return fail("hybi-00: didn't receive all the headers required  to evaluate if the handshake was valid",
                        WS_HTTP_400);
        uint32_t p1 = ws_hybi00_key_part(h->key1);
        uint32_t p2 = ws_hybi00_key_part(h->key2);
        if (p1 == 0 || p2 == 0)
            return fail("The keys sent in the header was invalid.", WS_HTTP_400);
        // The MD5 input is 16 bytes: both key parts with the highest byte first, then the eight
        // raw bytes. A part of 617 is 0x269 and goes in as 00 00 02 69.
        uint8_t challenge[16] = {(uint8_t)(p1 >> 24), (uint8_t)(p1 >> 16), (uint8_t)(p1 >> 8), (uint8_t)p1,
                                 (uint8_t)(p2 >> 24), (uint8_t)(p2 >> 16), (uint8_t)(p2 >> 8), (uint8_t)p2};
        memcpy(challenge + 8, h->key3, 8);
        uint8_t digest[16];
        if (ws_md5(challenge, sizeof challenge, digest) != 0)
            return fail("Couldn't allocate memory.", WS_HTTP_500);
        // The digest is binary and may contain zero bytes, so its length is given explicitly and
        // accept must be handled by size, not as a C string.
        h->accept.assign(reinterpret_cast<const char *>(digest), sizeof digest);
    }
    return 0;
}

std::string ws_build_response(const ws_headers_t &h)
{
    std::string r;
    switch (h.type) {
    case RFC6455:
    case HYBI10:
    case HYBI07:
        r = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: " + h.upgrade + "\r\nConnection: Upgrade\r\n";
        if (h.protocol)
            r += std::string("Sec-WebSocket-Protocol: ") + h.protocol_string + "\r\n";
        r += "Sec-WebSocket-Accept: " + h.accept + "\r\n\r\n";
        break;
    case HYBI00:
        r = "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: " + h.upgrade + "\r\nConnection: Upgrade\r\n";
        if (h.has_origin)
            r += "Sec-WebSocket-Origin: " + h.origin + "\r\n";
        r += "Sec-WebSocket-Location: ws://" + h.host + h.resourcename + "\r\n";
        if (h.protocol)
            r += std::string("Sec-WebSocket-Protocol: ") + h.protocol_string + "\r\n";
        // In hybi-00 the digest is the body of the answer: it follows the empty line, and nothing
        // is added after it.
        r += "\r\n" + h.accept;
        break;
    default:
        // After a successful parse this is the HIXIE75 case, whose answer has no accept value.
        r = "HTTP/1.1 101 Web Socket Protocol Handshake\r\nUpgrade: " + h.upgrade + "\r\nConnection: Upgrade\r\n";
        if (h.has_origin)
            r += "WebSocket-Origin: " + h.origin + "\r\n";
        r += "WebSocket-Location: ws://" + h.host + h.resourcename + "\r\n";
        if (h.protocol)
            r += std::string("WebSocket-Protocol: ") + h.protocol_string + "\r\n";
        r += "\r\n";
        break;
    }
    return r;
}

// Takes over the client: sends the HTTP answer while the socket is still open, then closes it and
// frees n. n must come from new and must not be used afterwards.
void client_error(const char *reason, const char *answer, ws_client_t *n)
{
    printf("\nClient experienced an error: \n\t%s\nShutting him down ...\n\n", reason);
    fflush(stdout);
    KRV_SYSLOG(LOG_INFO, WS_TAG, "client %s: %s\n", n->client_ip.c_str(), reason);
    if (n->socket >= 0) {
        send_all(n->socket, answer, strlen(answer));
        shutdown(n->socket, SHUT_RDWR);
        close(n->socket);
    }
    release_client(n);
    delete n;
}

// n->headers must already be allocated. On -1 the client has been freed.
int parse_handshake_request(const std::string &request, ws_client_t *n)
{
    const char *reason = nullptr, *answer = nullptr;
    if (ws_parse_request(request, n->headers, &reason, &answer) != 0) {
        client_error(reason, answer, n);
        return -1;
    }
    return 0;
}

// Needs the headers filled in by parse_handshake_request. On -1 the client has been freed here
// too.
int send_handshake_response(ws_client_t *n)
{
    std::string r = ws_build_response(*n->headers);
    if (send_all(n->socket, r.data(), r.size()) != 0) {
        client_error("Couldn't send the handshake answer.", WS_HTTP_500, n);
        return -1;
    }
    return 0;
}

void send_close_notice(ws_client_t *n)
{
    // close_sent is only tested here, not set.
    if (n->socket <= 0 || !n->headers || n->close_sent)
        return;
    static const uint8_t kRfc[2] = {0x88, 0x00};
    static const uint8_t kHybi[2] = {0xFF, 0x00};
    switch (n->headers->type) {
    case RFC6455:
    case HYBI10:
    case HYBI07:
        // Sent without blocking, so that a client which has stopped reading cannot hold up its own
        // teardown; the notice is then lost. The two bytes are a final close frame with an empty
        // payload.
        send(n->socket, kRfc, 2, MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
    case HYBI00:
        send(n->socket, kHybi, 2, MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
    default:
        break;
    }
}

// The status code goes first, high byte first, then the text. Code 1003 with "no" gives 88 04 03
// EB 6E 6F; a null reason leaves just the code, with length 2.
std::string ws_close_frame(uint16_t code, const char *reason)
{
    // A control frame's payload is at most 125 bytes: the code and 123 bytes of text.
    size_t len = reason ? strnlen(reason, 123) : 0;
    std::string f;
    f.push_back((char)0x88);
    f.push_back((char)(2 + len));
    f.push_back((char)(code >> 8));
    f.push_back((char)(code & 0xff));
    f.append(reason ? reason : "", len);
    return f;
}

// Works from a socket and a type alone, for callers such as the sinks that hold no ws_client_t. A
// hybi-00 close has no room for a code or text, so both are dropped there, and other types get
// nothing.
void send_close_reason(int sock, int type, uint16_t code, const char *reason)
{
    if (sock <= 0)
        return;
    if (type == RFC6455 || type == HYBI10 || type == HYBI07) {
        std::string f = ws_close_frame(code, reason);
        (void)!send(sock, f.data(), f.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } else if (type == HYBI00) {
        static const uint8_t kHybi[2] = {0xFF, 0x00};
        (void)!send(sock, kHybi, 2, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

// ---- frames ----

size_t ws_frame_header(uint64_t len, uint8_t out[10])
{
    // The final-frame bit plus the binary opcode: each message goes out as a single frame.
    out[0] = 0x82;
    // The length takes the shortest of three forms, and the return value says how many header
    // bytes were used. The mask bit stays clear because a server sends unmasked frames. A length
    // of 1000 is written as 126, 0x03, 0xE8.
    if (len <= 125) {
        out[1] = (uint8_t)len;
        return 2;
    }
    if (len <= 65535) {
        out[1] = 126;
        out[2] = (uint8_t)(len >> 8);
        out[3] = (uint8_t)len;
        return 4;
    }
    out[1] = 127;
    // Eight bytes, highest first: 70000 ends in 01 11 70 after five zero bytes.
    for (int i = 0; i < 8; i++)
        out[2 + i] = (uint8_t)(len >> (56 - 8 * i));
    return 10;
}

// Replaces any earlier frame with header and payload. frame_length is updated only on success, so
// it must not be relied on after CLOSE_UNEXPECTED.
int encode_ws_frame(ws_message_t *m)
{
    uint8_t hdr[10];
    size_t h = ws_frame_header(m->payload.size(), hdr);
    try {
        m->frame.assign(hdr, hdr + h);
        m->frame.insert(m->frame.end(), m->payload.begin(), m->payload.end());
    } catch (const std::bad_alloc &) {
        return CLOSE_UNEXPECTED;
    }
    m->frame_length = m->frame.size();
    return 0;
}

// Reads one whole message, joining its frames, and returns CONTINUE only for text. Bytes received
// beyond the message are left in message->next, and the caller passes them back as next on the
// following call.
int communicate(ws_client_t *n, const uint8_t *next, size_t next_len)
{
    // Only next is reset below. The payload and length of an existing message keep growing, so it
    // has to be released before a new one is read. The next argument must not point into
    // message->next, which is emptied before the copy is made.
    if (!n->message)
        n->message = new ws_message_t();
    ws_message_t *m = n->message;
    m->next.clear();
    int type = n->headers ? n->headers->type : WS_UNDECIDED;
    if (type == HYBI00 || type == HIXIE75)
        return communicate_hybi00(n);

    // The working buffer: what was kept from before, then what arrives.
    std::vector<uint8_t> buf(next, next + next_len);
    uint8_t chunk[WS_BUFFER_SIZE];
    bool first = true;
    try {
        for (;;) {
            // The frame header: 2 bytes, the extended length, the masking key.
            for (;;) {
                // Worked out again after each receive, because the length form is known only once
                // the second byte is there. With 126 in that byte it is 2 + 2 + 4 = 8.
                size_t need = 2;
                if (buf.size() >= 2) {
                    if (!(buf[1] & 0x80))
                        break; // refused below without waiting for more
                    uint8_t l7 = buf[1] & 0x7F;
                    need = 2 + (l7 == 126 ? 2 : l7 == 127 ? 8 : 0) + 4;
                }
                if (buf.size() >= need)
                    break;
                ssize_t got = recv_some(n->socket, chunk, sizeof chunk);
                if (got <= 0) {
                    KRV_SYSLOG(LOG_INFO, WS_TAG, "Didn't receive any message from client. buffer_length: %d\n",
                               (int)buf.size());
                    return CLOSE_PROTOCOL;
                }
                buf.insert(buf.end(), chunk, chunk + got);
            }
            uint8_t b0 = buf[0];
            // The first frame decides the type of the whole message. The final bit stays in the
            // value, which is why the switch below lists each opcode with and without 0x80: text
            // split over several frames arrives as 0x01.
            if (first)
                m->opcode = b0;
            first = false;
            if (!(buf[1] & 0x80)) {
                KRV_SYSLOG(LOG_INFO, WS_TAG, "Message didn't have masked data, received: 0x%x\n", buf[1]);
                return CLOSE_PROTOCOL;
            }
            uint8_t l7 = buf[1] & 0x7F;
            uint64_t plen = l7;
            size_t at = 2;
            // The extended length has its highest byte first: 0x01 0x2C is 300. The loop above has
            // already made sure that these bytes and the mask are in buf.
            if (l7 == 126) {
                plen = (uint64_t)buf[2] << 8 | buf[3];
                at = 4;
            } else if (l7 == 127) {
                plen = 0;
                for (int i = 0; i < 8; i++)
                    plen = plen << 8 | buf[2 + i];
                at = 10;
            }
            memcpy(m->mask, &buf[at], 4);
            at += 4;
            // plen is tested alone first: a huge 64-bit value could make the sum wrap round and
            // pass. length adds up all frames of the message, so splitting it does not get round
            // the limit.
            if (plen > MAXMESSAGE || m->length + plen > MAXMESSAGE) {
                KRV_SYSLOG(LOG_INFO, WS_TAG, "Message received was bigger than MAXMESSAGE.\n");
                return CLOSE_BIG;
            }
            m->length += plen;
            // The payload: from the buffer, then received in chunks.
            size_t in_buf = buf.size() - at;
            size_t take = in_buf < plen ? in_buf : (size_t)plen;
            size_t start = m->payload.size();
            m->payload.insert(m->payload.end(), buf.begin() + (long)at, buf.begin() + (long)(at + take));
            std::vector<uint8_t> rest(buf.begin() + (long)(at + take), buf.end());
            while (m->payload.size() - start < plen) {
                ssize_t got = recv_some(n->socket, chunk, sizeof chunk);
                if (got <= 0) {
                    KRV_SYSLOG(LOG_INFO, WS_TAG, "Didn't receive anything from remaining part of message. %d\n",
                               (int)(m->payload.size() - start));
                    return CLOSE_POLICY;
                }
                // Only what this frame lacks is taken. If 200 bytes are missing and 250 arrive, 50
                // go to rest. Replacing rest loses nothing, because it is still empty whenever
                // more has to be received.
                size_t want = (size_t)plen - (m->payload.size() - start);
                size_t use = (size_t)got < want ? (size_t)got : want;
                m->payload.insert(m->payload.end(), chunk, chunk + use);
                rest.assign(chunk + use, chunk + got);
            }
            if (m->payload.size() - start != plen) {
                KRV_SYSLOG(LOG_INFO, WS_TAG, "Message does not fit. Expected: %d but got %d\n", (int)plen,
                           (int)(m->payload.size() - start));
                return CLOSE_POLICY;
            }
            // Each frame has its own mask, which starts again at its first byte, so i counts from
            // the frame's start and not from the start of the payload.
            for (size_t i = 0; i < plen; i++)
                m->payload[start + i] ^= m->mask[i % 4];
            // buf now begins with the next frame's header, or is empty; a further frame of this
            // message is read from there.
            buf.swap(rest);
            if (!(b0 & 0x80))
                continue; // more frames of this message
            m->next = buf;
            break;
        }
    } catch (const std::bad_alloc &) {
        return CLOSE_UNEXPECTED;
    }
    switch (m->opcode) {
    case 0x88:
    case 0x08:
        KRV_SYSLOG(LOG_INFO, WS_TAG, "Client:\n\tSocket: %d\n\tAddress: %s\nreports that he is shutting down.\n",
                   n->socket, n->client_ip.c_str());
        return CLOSE_NORMAL;
    case 0x8A:
    case 0x0A:
        KRV_SYSLOG(LOG_INFO, WS_TAG, "Pong arrived\n");
        return CLOSE_TYPE;
    case 0x89:
    case 0x09:
        KRV_SYSLOG(LOG_INFO, WS_TAG, "Ping arrived\n");
        return CLOSE_TYPE;
    case 0x82:
    case 0x02:
        KRV_SYSLOG(LOG_INFO, WS_TAG, "Binary data arrived\n");
        return CLOSE_TYPE;
    case 0x81:
    case 0x01:
        return CONTINUE;
    default:
        KRV_SYSLOG(LOG_INFO, WS_TAG, "Something very strange happened, received opcode: 0x%x\n", m->opcode);
        return CLOSE_UNEXPECTED;
    }
}
