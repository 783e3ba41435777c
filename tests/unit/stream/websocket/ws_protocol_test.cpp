// The WebSocket protocol layer: handshake forms and answers, the client frame reader over a
// socket pair, and the server frame header.
#include "stream/websocket/ws_protocol.h"

#include "krv_test_root.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Exercises the WebSocket layer as request text, as frame headers in memory and as client bytes on
// a real socket pair. The handshake tests go through parse(), and ws_build_response turns the
// headers it filled in into the server's answer. The reader tests build their bytes with
// client_frame() and hand them to a reader, whose second thread plays the peer while communicate()
// reads. Bytes that arrive beyond one message stay in message->next, and the caller has to pass
// them to the following read.
struct parsed {
    int rc;
    ws_headers_t h;
    std::string answer;
};

parsed parse(const std::string &req)
{
    parsed p{};
    const char *reason = nullptr, *answer = nullptr;
    p.rc = ws_parse_request(req, &p.h, &reason, &answer);
    // A std::string cannot be built from a null pointer, so the refusal text is copied only if the
    // parser set one; otherwise it stays empty.
    if (answer)
        p.answer = answer;
    return p;
}

const std::string kRfc = "GET /first HTTP/1.1\r\nHost: 127.0.0.1:4567\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n";

TEST(WsHandshake, Rfc6455SampleKeyGivesTheSampleAccept)
{
    parsed p = parse(kRfc);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.h.type, RFC6455);
    // The base64 form of the SHA-1 over the key text followed by the fixed GUID of RFC 6455.
    EXPECT_EQ(p.h.accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(p.h.resourcename, "/first");
    EXPECT_EQ(ws_build_response(p.h), "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                      "Connection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(WsHandshake, Hybi00KeysGiveTheMd5Answer)
{
    // The example of the hybi-00 draft.
    std::string req = "GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nSec-WebSocket-Protocol: sample\r\n"
                      "Upgrade: WebSocket\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                      "Origin: http://example.com\r\n\r\n^n:ds[4U";
    parsed p = parse(req);
    ASSERT_EQ(p.rc, 0) << p.answer;
    EXPECT_EQ(p.h.type, HYBI00);
    // The MD5 over both key numbers and the 8 bytes after the blank line. Key1 enters first
    // although Key2 comes first in the request. The 16 digest bytes are sent raw, as the body
    // behind the answer's headers.
    EXPECT_EQ(p.h.accept, "8jKS'y:G*Co,Wxa-");
    std::string r = ws_build_response(p.h);
    EXPECT_EQ(r, "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Origin: http://example.com\r\nSec-WebSocket-Location: ws://example.com/demo\r\n"
                 "\r\n8jKS'y:G*Co,Wxa-");
}

TEST(WsHandshake, RefusalsAndForms)
{
    // Ends after a header line without the blank line, so that each row can add its own headers
    // and must close the block itself.
    const std::string base = "GET /x HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    struct row {
        const char *what;
        std::string req;
        int rc;
        const char *answer; // or the type for rc 0
        int type;
    } rows[] = {
        {"version 6 is plain HTTP", base + "Sec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 6\r\n\r\n", -1,
         WS_HTTP_501, 0},
        {"no websocket headers at all", "GET /x HTTP/1.1\r\nHost: h\r\n\r\n", -1, WS_HTTP_501, 0},
        {"lower-case upgrade header", "GET /x HTTP/1.1\r\nhost: h\r\nupgrade: WEBSOCKET\r\nconnection: x\r\n"
                                      "sec-websocket-key: k\r\nsec-websocket-version: 13\r\n\r\n", 0, nullptr, RFC6455},
        {"header without space after colon ignored", base + "Sec-WebSocket-Key:k\r\nSec-WebSocket-Version: 13\r\n\r\n",
         -1, WS_HTTP_400, 0},
        {"version 8 and 7", base + "Sec-WebSocket-Key: k\r\nSec-WebSocket-Version: 8\r\n\r\n", 0, nullptr, HYBI10},
        {"oldest form", base + "Origin: http://o\r\n\r\n", 0, nullptr, HIXIE75},
        {"hybi-00 without its 8 bytes", base + "Sec-WebSocket-Key1: 1 2\r\nSec-WebSocket-Key2: 3 4\r\n\r\n", -1,
         WS_HTTP_400, 0},
        {"hybi-00 key overflowing 64 bits",
         base + "Sec-WebSocket-Key1: 99999999999999999999999999 \r\nSec-WebSocket-Key2: 3 4\r\n\r\n12345678", -1,
         WS_HTTP_400, 0},
        {"hybi-00 part beyond 32 bits", base + "Sec-WebSocket-Key1: 8589934592 \r\nSec-WebSocket-Key2: 3 4\r\n\r\n12345678",
         -1, WS_HTTP_400, 0},
        {"bad request line", "POST /x HTTP/1.1\r\nHost: h\r\n\r\n", -1, WS_HTTP_400, 0},
        {"short request line", "GET / HTTP/1.\r\n\r\n", -1, WS_HTTP_400, 0},
        {"nothing", "\r\n\r\n", -1, WS_HTTP_400, 0},
        {"unknown upgrade", "GET /x HTTP/1.1\r\nHost: h\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n\r\n", -1, WS_HTTP_400, 0},
        {"missing host", "GET /x HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n\r\n", -1, WS_HTTP_400, 0},
    };
    for (const row &r : rows) {
        parsed p = parse(r.req);
        EXPECT_EQ(p.rc, r.rc) << r.what;
        // Accepted rows carry a null answer, which must not be compared with a std::string;
        // refused rows have no meaningful type.
        if (r.rc != 0)
            EXPECT_EQ(p.answer, r.answer) << r.what;
        else
            EXPECT_EQ(p.h.type, r.type) << r.what;
    }
}

TEST(WsHandshake, ProtocolChatIsTriedFirst)
{
    std::string req = kRfc;
    // The last two bytes are the empty line that ends the headers; inserting in front of them
    // keeps the new header inside the block.
    req.insert(req.size() - 2, "Sec-WebSocket-Protocol: binary, chat\r\n");
    parsed p = parse(req);
    ASSERT_EQ(p.rc, 0);
    // The client lists binary first, so the choice follows the server's order and not the
    // client's.
    EXPECT_STREQ(p.h.protocol_string, "chat");
    EXPECT_NE(ws_build_response(p.h).find("Sec-WebSocket-Protocol: chat\r\n"), std::string::npos);
}

TEST(WsHandshake, Hybi00KeyPart)
{
    // The digits read 4146546015 and there are 5 spaces: 4146546015 / 5 = 829309203. A result of 0
    // stands for a key that is refused.
    EXPECT_EQ(ws_hybi00_key_part("4 @1  46546xW%0l 1 5"), 829309203u);
    EXPECT_EQ(ws_hybi00_key_part("12"), 0u);       // no space
    EXPECT_EQ(ws_hybi00_key_part("  "), 0u);       // no digit
    EXPECT_EQ(ws_hybi00_key_part("0 "), 0u);       // zero part
    EXPECT_EQ(ws_hybi00_key_part("4294967295 "), 4294967295u); // one space: the whole 32 bits
    // The quotient 2147483648 would fit into 32 bits, so a fitting quotient alone is not enough
    // for a key to be accepted.
    EXPECT_EQ(ws_hybi00_key_part("4294967296  "), 0u);         // two spaces: 2^31 refused
}

TEST(WsHandshake, RequestCompletion)
{
    EXPECT_TRUE(ws_request_complete("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(ws_request_complete("GET / HTTP/1.1\n\n"));
    EXPECT_TRUE(ws_request_complete("GET / HTTP/1.1\r\n\r\n12345678"));
    EXPECT_FALSE(ws_request_complete("GET / HTTP/1.1\r\n"));
    // Seven bytes are a hybi-00 body still one short, so reading must go on. No body at all counts
    // as complete, because the other forms send none.
    EXPECT_FALSE(ws_request_complete("GET / HTTP/1.1\r\n\r\n1234567"));
}

TEST(WsFrame, HeaderLengths)
{
    // The lengths sit on both sides of each change of form: up to 125 in the second byte itself,
    // then 2 more bytes, then 8 more.
    struct {
        uint64_t len;
        size_t hdr;
    } rows[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
    for (auto r : rows) {
        uint8_t h[10];
        EXPECT_EQ(ws_frame_header(r.len, h), r.hdr) << r.len;
        // Final fragment (0x80) with the binary opcode (0x02).
        EXPECT_EQ(h[0], 0x82);
    }
    ws_message_t m;
    m.payload.assign(300, 7);
    ASSERT_EQ(encode_ws_frame(&m), 0);
    // 300 payload bytes behind a 4-byte header. The length 300 is 0x012c, high byte first, and the
    // 126 stands without the mask bit since a server does not mask.
    ASSERT_EQ(m.frame.size(), 304u);
    EXPECT_EQ(m.frame[1], 126);
    EXPECT_EQ(m.frame[2], 0x01);
    EXPECT_EQ(m.frame[3], 0x2c);
}

// A client frame: masked, with the given first byte.
std::vector<uint8_t> client_frame(uint8_t b0, const std::vector<uint8_t> &payload, bool masked = true)
{
    std::vector<uint8_t> f{b0};
    // 64 bits wide, because the longest form shifts it by up to 56.
    uint64_t n = payload.size();
    // The mask flag shares its byte with the 7-bit length, so it is or-ed into each of the three
    // forms.
    uint8_t m = masked ? 0x80 : 0;
    if (n <= 125) {
        f.push_back((uint8_t)(m | n));
    } else if (n <= 65535) {
        f.push_back(m | 126);
        f.push_back((uint8_t)(n >> 8));
        f.push_back((uint8_t)n);
    } else {
        f.push_back(m | 127);
        for (int i = 7; i >= 0; i--)
            f.push_back((uint8_t)(n >> (8 * i)));
    }
    const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
    if (masked)
        f.insert(f.end(), key, key + 4);
    // The key repeats every 4 bytes: 'h' (0x68) ^ 0x11 goes out as 0x79, 'i' (0x69) ^ 0x22 as
    // 0x4b.
    for (size_t i = 0; i < n; i++)
        f.push_back(masked ? payload[i] ^ key[i % 4] : payload[i]);
    return f;
}

// Owns both socket ends and the last message. The client points at this object's own headers, so a
// reader must not be copied or moved.
struct reader {
    int fd[2];
    ws_client_t c;
    ws_headers_t h;
    reader()
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fd);
        h.type = RFC6455;
        c.socket = fd[0];
        c.headers = &h;
    }
    ~reader()
    {
        delete c.message;
        close(fd[0]);
        if (fd[1] >= 0)
            close(fd[1]);
    }
    // Writes the bytes from another thread (they may exceed the socket buffer) then reads.
    int read(const std::vector<uint8_t> &bytes, bool close_after = false, const std::vector<uint8_t> &next = {})
    {
        std::thread w([&] {
            size_t off = 0;
            while (off < bytes.size()) {
                // MSG_NOSIGNAL turns a send to a closed reading side into an error that ends the
                // loop, where SIGPIPE would kill the test program.
                ssize_t r = send(fd[1], bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
                if (r <= 0)
                    break;
                off += (size_t)r;
            }
            // Closes only the sending direction: the reader gets all queued bytes first and then
            // the end of the stream.
            if (close_after)
                shutdown(fd[1], SHUT_WR);
        });
        // Frees the previous message before next is used, so next must not refer to a vector
        // inside that message.
        delete c.message;
        c.message = nullptr;
        int r = communicate(&c, next.data(), next.size());
        // Has to come before the join, or a writer blocked on a full buffer would never finish.
        shutdown(fd[0], SHUT_RD); // a writer still sending what was not read fails
        w.join();
        return r;
    }
};

TEST(WsReader, ResultsByFrame)
{
    KrvTestRoot root;
    std::vector<uint8_t> text{'h', 'i'};
    // In the first byte 0x80 marks the last fragment, 0x40 is a reserved bit and the low four bits
    // are the opcode. The size limit is inclusive: MAXMESSAGE bytes pass, one more is refused.
    struct row {
        const char *what;
        std::vector<uint8_t> bytes;
        int result;
    } rows[] = {
        {"text", client_frame(0x81, text), CONTINUE},
        {"unmasked", client_frame(0x81, text, false), CLOSE_PROTOCOL},
        {"close", client_frame(0x88, {}), CLOSE_NORMAL},
        {"ping", client_frame(0x89, {}), CLOSE_TYPE},
        {"binary", client_frame(0x82, text), CLOSE_TYPE},
        {"continuation first", client_frame(0x80, text), CLOSE_UNEXPECTED},
        {"reserved bit", client_frame(0xC1, text), CLOSE_UNEXPECTED},
        {"exactly 1 MiB", client_frame(0x81, std::vector<uint8_t>(MAXMESSAGE, 'a')), CONTINUE},
        {"1 MiB and a byte", client_frame(0x81, std::vector<uint8_t>(MAXMESSAGE + 1, 'a')), CLOSE_BIG},
    };
    for (const row &r : rows) {
        reader rd;
        EXPECT_EQ(rd.read(r.bytes, true), r.result) << r.what;
    }
}

TEST(WsReader, FragmentedTextIsReadWhole)
{
    KrvTestRoot root;
    reader rd;
    // 0x01 is text without the final bit, and 0x80 is a final continuation. One read must join
    // both payloads.
    auto a = client_frame(0x01, {'a', 'b'});
    auto b = client_frame(0x80, {'c'});
    a.insert(a.end(), b.begin(), b.end());
    ASSERT_EQ(rd.read(a), CONTINUE);
    EXPECT_EQ(std::string(rd.c.message->payload.begin(), rd.c.message->payload.end()), "abc");
}

TEST(WsReader, TwoFramesInOneSegmentAreBothRead)
{
    KrvTestRoot root;
    reader rd;
    auto a = client_frame(0x81, {'o', 'n', 'e'});
    auto b = client_frame(0x88, {});
    a.insert(a.end(), b.begin(), b.end());
    ASSERT_EQ(rd.read(a), CONTINUE);
    // A copy, since read() deletes the message that holds these bytes.
    std::vector<uint8_t> next = rd.c.message->next;
    EXPECT_EQ(next, b);
    // The second read starts from the kept bytes without anything new arriving.
    EXPECT_EQ(rd.read({}, false, next), CLOSE_NORMAL);
}

TEST(WsReader, UnmaskedFrameIsRefusedWithoutWaiting)
{
    KrvTestRoot root;
    reader rd;
    // Four bytes and the peer stays: the refusal must not wait for a masking key.
    EXPECT_EQ(rd.read(client_frame(0x81, {'h', 'i'}, false), false), CLOSE_PROTOCOL);
}

TEST(WsReader, PeerGoneMidPayload)
{
    KrvTestRoot root;
    reader rd;
    auto f = client_frame(0x81, std::vector<uint8_t>(1000, 'x'));
    // The full frame is 1008 bytes, 8 of them header, so the stream ends after 492 of the 1000
    // announced payload bytes.
    f.resize(500);
    EXPECT_EQ(rd.read(f, true), CLOSE_POLICY);
}

TEST(WsReader, Hybi00Messages)
{
    KrvTestRoot root;
    struct row {
        std::vector<uint8_t> bytes;
        int result;
    } rows[] = {
        {{0x00, 'h', 'i', 0xFF}, CONTINUE},
        {{0xFF, 0x00}, CLOSE_NORMAL},
        {{'x'}, CONTINUE},
        {{}, CLOSE_PROTOCOL},
    };
    for (const row &r : rows) {
        reader rd;
        // Replaces the RFC6455 set by the constructor; it must happen before the read, which sees
        // it through c.headers.
        rd.h.type = HYBI00;
        EXPECT_EQ(rd.read(r.bytes, true), r.result);
    }
}

} // namespace
