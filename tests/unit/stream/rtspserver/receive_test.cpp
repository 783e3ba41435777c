#include "stream/rtspserver/parse_rtsp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A connected pair: the test writes on peer, receive_message reads sock.
class Receive : public ::testing::Test {
protected:
    void SetUp() override
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        sock = sv[0];
        peer = sv[1];
    }
    void TearDown() override
    {
        if (writer.joinable())
            writer.join();
        close(sock);
        if (peer >= 0)
            close(peer);
    }
    void send_all(const std::string &s) { ASSERT_EQ(write(peer, s.data(), s.size()), (ssize_t)s.size()); }
    // Writes the pieces from another thread, letting the reader see each one alone.
    void send_pieces(std::vector<std::string> pieces)
    {
        writer = std::thread([this, pieces] {
            for (const auto &p : pieces) {
                size_t off = 0;
                while (off < p.size()) {
                    ssize_t n = write(peer, p.data() + off, p.size() - off);
                    if (n <= 0)
                        return;
                    off += (size_t)n;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void close_peer()
    {
        close(peer);
        peer = -1;
    }
    int receive(int size = 4096)
    {
        buf.assign(size, 'x');
        return receive_message(sock, buf.data(), size, &len);
    }
    std::string got() const { return std::string(buf.data(), len); }

    int sock = -1, peer = -1;
    std::thread writer;
    std::vector<char> buf;
    int len = -7;
};

const std::string kOptions = "OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";

std::string frame(int channel, size_t payload)
{
    std::string f = {'$', (char)channel, (char)(payload >> 8), (char)(payload & 0xff)};
    return f + std::string(payload, 'p');
}

TEST_F(Receive, OneRequestPerCallAndTheRestStays)
{
    send_all(kOptions + frame(1, 100) + kOptions);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(got(), kOptions);
    EXPECT_EQ(buf[len], '\0');
    EXPECT_EQ(receive(), 2);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(got(), kOptions);
}

TEST_F(Receive, FragmentedRequest)
{
    send_pieces({"OPTI", "ONS rtsp://cam/1 RT", "SP/1.0\r", "\nCSeq: 1\r\n", "\r", "\n"});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(got(), kOptions);
}

TEST_F(Receive, ContentLengthBody)
{
    std::string body(24, 'b');
    std::string msg = "SET_PARAMETER rtsp://cam/1 RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 24\r\n\r\n";
    send_pieces({msg, body.substr(0, 10), body.substr(10) + kOptions});
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(got(), msg + body);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(got(), kOptions);
}

TEST_F(Receive, LargeInterleavedFrameIsDroppedWithoutOverrun)
{
    send_pieces({frame(0, 65535), kOptions});
    // A 64-byte buffer with a guard after it.
    buf.assign(64 + 16, 'g');
    ASSERT_EQ(receive_message(sock, buf.data(), 64, &len), 2);
    EXPECT_EQ(std::string(buf.data() + 64, 16), std::string(16, 'g'));
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(got(), kOptions);
}

TEST_F(Receive, MessageTooBigIsDroppedWhole)
{
    std::string big = "DESCRIBE rtsp://cam/1 RTSP/1.0\r\nCSeq: 2\r\nX-Pad: " + std::string(6000, 'a') + "\r\n" +
                      "X-More: " + std::string(300, 'c') + "\r\n\r\n";
    send_pieces({big, kOptions});
    len = 42;
    buf.assign(4096, 'x');
    ASSERT_EQ(receive_message(sock, buf.data(), 4096, &len), 0);
    EXPECT_EQ(len, 42); // left as it was
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(got(), kOptions);
}

TEST_F(Receive, BodyTooBigIsDroppedWhole)
{
    std::string msg = "SET_PARAMETER rtsp://cam/1 RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 5000\r\n\r\n";
    send_pieces({msg, std::string(5000, 'z'), kOptions});
    len = 42;
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(len, 42);
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(got(), kOptions);
}

TEST_F(Receive, ExactlyFullBuffer)
{
    // A message of buf_size - 1 bytes fits with its terminator; one more byte does not.
    std::string pad = "OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: 1\r\nX: ";
    std::string msg = pad + std::string(127 - pad.size() - 4, 'q') + "\r\n\r\n";
    ASSERT_EQ(msg.size(), 127u);
    send_all(msg + "A" + msg);
    ASSERT_EQ(receive(128), 0);
    EXPECT_EQ(got(), msg);
    len = 42;
    EXPECT_EQ(receive(128), 0);
    EXPECT_EQ(len, 42);
}

TEST_F(Receive, BareLfDoesNotEndTheHeader)
{
    send_all("OPTIONS rtsp://cam/1 RTSP/1.0\nCSeq: 1\n\n");
    close_peer();
    EXPECT_EQ(receive(), -1);
}

TEST_F(Receive, EndOfStreamAndShortFrames)
{
    close_peer();
    EXPECT_EQ(receive(), -1);
}

TEST_F(Receive, ShortInterleavedFrame)
{
    send_all(std::string("$\x01\x00", 3));
    close_peer();
    EXPECT_EQ(receive(), -1);
}

TEST_F(Receive, ShortInterleavedPayload)
{
    send_all(frame(1, 100).substr(0, 50));
    close_peer();
    EXPECT_EQ(receive(), -1);
}

TEST_F(Receive, BinaryJunk)
{
    std::string junk;
    for (int i = 0; i < 3000; i++)
        junk += (char)((i * 131 + 7) & 0xff);
    junk = "A" + junk; // not a '$' frame
    send_all(junk);
    close_peer();
    // Whatever the junk holds, the reads stay inside the buffer and end with the stream.
    int r = 0;
    for (int i = 0; i < 100 && (r = receive(512)) != -1; i++)
        ASSERT_LE(len, 511);
    EXPECT_EQ(r, -1);
}

// Content-Length values as clients send them, good and hostile. A number beyond the range of
// an int ends the connection: its message's end cannot be found.
TEST_F(Receive, ContentLengthIsParsedWithBounds)
{
    const struct {
        const char *value;
        int result;     // of the first receive
        size_t body;    // bytes of body taken with the header
    } cases[] = {
        {"3", 0, 3},
        {" 3 ", 0, 3},
        {"0", 0, 0},
        {"x", 0, 0},          // no number: none
        {"-5", 0, 0},         // no number either
        {"2147483648", -1, 0},
        {"4294967297", -1, 0}, // wrapped to 1 by a plain int conversion
        {"99999999999999999999999", -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string head = std::string("SET_PARAMETER rtsp://cam/1 RTSP/1.0\r\nCSeq: 3\r\nContent-Length: ") + c.value +
                           "\r\n\r\n";
        std::string msg = head + "abc" + kOptions;
        ASSERT_EQ(write(sv[1], msg.data(), msg.size()), (ssize_t)msg.size());
        std::vector<char> b(4096);
        int n = -7;
        EXPECT_EQ(receive_message(sv[0], b.data(), (int)b.size(), &n), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(b.data(), (size_t)n), head + std::string("abc").substr(0, c.body));
        }
        close(sv[0]);
        close(sv[1]);
    }
}

// With a deadline, a unit not complete by then ends the read (the worker then closes the
// connection): nothing at all, half a request, or a body that stops coming.
TEST_F(Receive, DeadlineBoundsEveryWait)
{
    const std::string cases[] = {
        "",
        "OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq:",
        "SET_PARAMETER rtsp://cam/1 RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 24\r\n\r\nabc",
        std::string("$\x01\x00\x64") + "pp",
    };
    for (const std::string &c : cases) {
        SCOPED_TRACE(c);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        if (!c.empty()) {
            ASSERT_EQ(write(sv[1], c.data(), c.size()), (ssize_t)c.size());
        }
        std::vector<char> b(4096);
        int n = -7;
        long long start = rtsp_now_ms();
        EXPECT_EQ(receive_message_until(sv[0], b.data(), (int)b.size(), &n, start + 200), -1);
        long long took = rtsp_now_ms() - start;
        EXPECT_GE(took, 190);
        EXPECT_LT(took, 2000);
        close(sv[0]);
        close(sv[1]);
    }
    // A client that keeps sending a byte now and then does not move the deadline.
    send_pieces({"OPT", "I", "O", "N", "S", " ", "r", "t", "s", "p"});
    long long start = rtsp_now_ms();
    buf.assign(4096, 'x');
    EXPECT_EQ(receive_message_until(sock, buf.data(), 4096, &len, start + 30), -1);
    EXPECT_LT(rtsp_now_ms() - start, 1000);
    // A whole request within the deadline is read as without one.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], kOptions.data(), kOptions.size()), (ssize_t)kOptions.size());
    std::vector<char> b(4096);
    int n = -7;
    EXPECT_EQ(receive_message_until(sv[0], b.data(), 4096, &n, rtsp_now_ms() + 1000), 0);
    EXPECT_EQ(std::string(b.data(), (size_t)n), kOptions);
    close(sv[0]);
    close(sv[1]);
}

} // namespace
