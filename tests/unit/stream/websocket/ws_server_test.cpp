// The live-view server on 127.0.0.1:4567 (in the test's own network namespace): accept
// failures that concern one connection leave the server running, oversized and TLS requests
// are refused, connections are capped and unfinished handshakes closed, a client's path
// chooses its sink, and a client that stops reading cannot hold up the frame writer.
#include "stream/websocket/websocket_server.h"
#include "stream/websocket/websocket_sink.h"

#include "krv_peer.h"
#include "krv_test_root.h"
#include "stream/myrtp.h"
#include "stream/peer_stall.h"
#include "config/parse_config.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{

bool wait_for(const std::function<bool()> &cond, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

int connect_ws()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(WS_LISTEN_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr *)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

// Everything the server sends until it closes the connection (or 5 s pass).
std::string read_until_closed(int s)
{
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t r = recv(s, buf, sizeof buf, 0);
        if (r <= 0)
            return out;
        out.append(buf, (size_t)r);
    }
}

std::atomic<int> g_fail_accepts{0};
int flaky_accept(int s, sockaddr *a, socklen_t *l)
{
    if (g_fail_accepts > 0) {
        // Wait for a connection first, so the failure stands for one aborted connection.
        pollfd p{s, POLLIN, 0};
        poll(&p, 1, 5000);
        g_fail_accepts--;
        errno = ECONNABORTED;
        return -1;
    }
    return accept(s, a, l);
}

class WsServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        media_sink_lists_init();
        server_ = std::thread([] { websocket_main(nullptr); });
        ASSERT_TRUE(wait_for([] {
            int s = connect_ws();
            if (s >= 0)
                close(s);
            return s >= 0;
        }, 5000));
    }
    void TearDown() override
    {
        ws_server_stop();
        server_.join();
        ws_set_accept(nullptr);
        EXPECT_TRUE(wait_for([] { return ws_clients_count() == 0; }, 5000));
    }
    KrvTestRoot root_;
    std::thread server_;
};

const char kRequest[] = "GET /%s HTTP/1.1\r\nHost: 127.0.0.1:4567\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

std::string request(const char *path)
{
    char buf[512];
    snprintf(buf, sizeof buf, kRequest, path);
    return buf;
}

const uint8_t kHello[] = {0x81, 0x82, 1, 2, 3, 4, 'h' ^ 1, 'i' ^ 2};

TEST_F(WsServer, FailedAcceptsDoNotEndTheServer)
{
    g_fail_accepts = 3;
    ws_set_accept(flaky_accept);
    // Three connections meet a failing accept; the server goes on and serves the next client.
    for (int i = 0; i < 3; i++) {
        int s = connect_ws();
        ASSERT_GE(s, 0);
        close(s);
    }
    ASSERT_TRUE(wait_for([] { return g_fail_accepts.load() == 0; }, 10000));
    int s = connect_ws();
    ASSERT_GE(s, 0);
    std::string req = request("nothing");
    send(s, req.data(), req.size(), 0);
    char first[256];
    ssize_t n = recv(s, first, sizeof first, 0);
    ASSERT_GT(n, 0);
    send(s, kHello, sizeof kHello, 0);
    std::string got = std::string(first, (size_t)n) + read_until_closed(s);
    close(s);
    ASSERT_EQ(got.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << got;
    // A path that selects nothing ends the connection after the first message, with the close notice.
    EXPECT_EQ(got.substr(got.size() - 2), std::string("\x88\x00", 2));
}

TEST_F(WsServer, OversizedRequestIsRefused)
{
    int s = connect_ws();
    ASSERT_GE(s, 0);
    std::string req = "GET /first HTTP/1.1\r\nHost: h\r\n";
    std::string filler = "X-Filler: " + std::string(100, 'a') + "\r\n";
    while (req.size() < WS_MAX_REQUEST + 1000)
        req += filler;
    std::thread w([&] { send(s, req.data(), req.size(), MSG_NOSIGNAL); });
    std::string got = read_until_closed(s);
    w.join();
    close(s);
    EXPECT_EQ(got, WS_HTTP_400);
}

TEST_F(WsServer, TlsHelloIsRefused)
{
    int s = connect_ws();
    ASSERT_GE(s, 0);
    const uint8_t hello[] = {0x16, 0x03, 0x01, 0x00, 0xa5, 0x01, 0x00, 0x00, 0xa1, 0x03, 0x03, 0x11, 0x22, 0x33,
                             0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    send(s, hello, sizeof hello, 0);
    EXPECT_EQ(read_until_closed(s), WS_HTTP_501);
    close(s);
}

int process_threads()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Reads what the server sends on each socket until `want` of them are closed by it (or `ms`
// pass); got[i] is what socket i received, closed[i] whether the server closed it.
size_t read_until_n_closed(const std::vector<int> &socks, size_t want, int ms, std::vector<std::string> &got,
                           std::vector<bool> &closed)
{
    got.assign(socks.size(), std::string());
    closed.assign(socks.size(), false);
    size_t n = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (n < want && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> p;
        std::vector<size_t> index;
        for (size_t i = 0; i < socks.size(); i++)
            if (!closed[i]) {
                p.push_back({socks[i], POLLIN, 0});
                index.push_back(i);
            }
        if (poll(p.data(), p.size(), 100) <= 0)
            continue;
        for (size_t k = 0; k < p.size(); k++) {
            if (!p[k].revents)
                continue;
            char buf[256];
            ssize_t r = recv(p[k].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r > 0) {
                got[index[k]].append(buf, (size_t)r);
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                closed[index[k]] = true;
                n++;
            }
        }
    }
    return n;
}

// 1,500 connections that send nothing take no more than WS_MAX_CLIENTS threads: those over the
// cap are answered 503 and closed at once, without a thread, and so is a client that comes
// while the cap is reached; once the idle ones go, a client is served again.
TEST_F(WsServer, ConnectionsAreCapped)
{
    const size_t kIdle = 1500;
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < kIdle + 200) {
        rlimit raised = lim;
        raised.rlim_cur = std::min<rlim_t>(lim.rlim_max, kIdle + 500);
        if (raised.rlim_cur < kIdle + 200 || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "not enough descriptors for the connections";
    }
    // Long enough that no idle connection times out during the test.
    ws_set_handshake_timeout_ms(120000);
    int base = process_threads();
    std::atomic<bool> sampling{true};
    std::atomic<int> most{0};
    std::thread sampler([&] {
        while (sampling) {
            int n = process_threads();
            if (n > most)
                most = n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Each connection is taken by the server before the next one comes (a connection served
    // holds a thread, one refused is answered at once): a client that connects faster than the
    // server is woken only meets the short listen backlog and the kernel's retry a second later.
    std::vector<int> idle;
    for (size_t i = 0; i < kIdle; i++) {
        int s = connect_ws();
        ASSERT_GE(s, 0) << i;
        idle.push_back(s);
        if (i < WS_MAX_CLIENTS) {
            ASSERT_TRUE(wait_for([&] { return ws_client_threads() == (int)i + 1; }, 5000)) << i;
        } else {
            pollfd p{s, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1) << i;
        }
    }
    std::vector<std::string> got;
    std::vector<bool> closed;
    size_t refused = read_until_n_closed(idle, kIdle - WS_MAX_CLIENTS, 10000, got, closed);
    EXPECT_EQ(refused, kIdle - WS_MAX_CLIENTS);
    EXPECT_EQ(ws_client_threads(), WS_MAX_CLIENTS);
    for (size_t i = 0; i < kIdle; i++)
        EXPECT_EQ(got[i], closed[i] ? WS_HTTP_503 : "") << i;

    int late = connect_ws();
    ASSERT_GE(late, 0);
    std::string req = request("first");
    send(late, req.data(), req.size(), MSG_NOSIGNAL);
    EXPECT_EQ(read_until_closed(late), WS_HTTP_503);
    close(late);
    sampling = false;
    sampler.join();
    EXPECT_LE(most.load(), base + WS_MAX_CLIENTS + 1);

    for (int s : idle)
        close(s);
    EXPECT_TRUE(wait_for([] { return ws_client_threads() == 0; }, 5000));
    ws_set_handshake_timeout_ms(0);
    int s = connect_ws();
    ASSERT_GE(s, 0);
    send(s, req.data(), req.size(), MSG_NOSIGNAL);
    char first[256];
    ssize_t n = recv(s, first, sizeof first, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(first, (size_t)n).rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    close(s);
}

// A connection that sends nothing, and one whose request trickles in a byte at a time and
// never ends, are both answered 408 and closed once the handshake time is up.
TEST_F(WsServer, UnfinishedHandshakesAreClosedInTime)
{
    int silent = connect_ws(), slow = connect_ws();
    ASSERT_GE(silent, 0);
    ASSERT_GE(slow, 0);
    auto started = std::chrono::steady_clock::now();
    std::string req = request("first");
    std::atomic<bool> done{false};
    // The first piece is longer than a TLS hello's text part, so it is taken as a request.
    const size_t kFirst = 20;
    ASSERT_EQ(send(slow, req.data(), kFirst, MSG_NOSIGNAL), (ssize_t)kFirst);
    std::thread trickle([&] {
        for (size_t i = kFirst; i + 4 < req.size() && !done; i++) {
            if (send(slow, &req[i], 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string silent_answer = read_until_closed(silent);
    std::string slow_answer = read_until_closed(slow);
    auto took = std::chrono::steady_clock::now() - started;
    done = true;
    trickle.join();
    close(silent);
    close(slow);
    EXPECT_EQ(silent_answer, WS_HTTP_408);
    EXPECT_EQ(slow_answer, WS_HTTP_408);
    EXPECT_GE(took, std::chrono::milliseconds(WS_HANDSHAKE_TIMEOUT_MS - 100));
    EXPECT_LT(took, std::chrono::milliseconds(WS_HANDSHAKE_TIMEOUT_MS + 3000));
    EXPECT_TRUE(wait_for([] { return ws_client_threads() == 0; }, 3000));
}

// The main and sub stream set to the codecs given, a client connected that sent its
// handshake request for `path`: its socket, or -1.
int handshake_with_codecs(const char *path, int codec0, int codec1)
{
    g_media_config.gConfig_enType[0] = codec0;
    g_media_config.gConfig_enType[1] = codec1;
    int s = connect_ws();
    if (s >= 0) {
        std::string req = request(path);
        send(s, req.data(), req.size(), 0);
    }
    return s;
}

size_t video_sinks(int slot, uint32_t type)
{
    stream_sink_list_t &l = stream_sink_list[slot];
    pthread_mutex_lock(&l.vmutex);
    size_t n = 0;
    for (list_head *p = l.vhead.next; p != &l.vhead; p = p->next)
        n += reinterpret_cast<stream_sink_t *>(p)->type == type;
    pthread_mutex_unlock(&l.vmutex);
    return n;
}

TEST_F(WsServer, PathChoosesTheSinkAndItGoesWithTheClient)
{
    struct row {
        const char *path;
        int codec0, codec1;
        int slot;
        uint32_t type;
    } rows[] = {{"first", 96, 96, 0, SINK_TYPE_WS_H264},
                {"live/second", 96, 96, 1, SINK_TYPE_WS_H264},
                {"mjpeg", 265, 265, 2, SINK_TYPE_WS_MJPEG}};
    for (const row &r : rows) {
        int s = handshake_with_codecs(r.path, r.codec0, r.codec1);
        ASSERT_GE(s, 0);
        char buf[512];
        ASSERT_GT(recv(s, buf, sizeof buf, 0), 0);
        // No sink until the first message.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(video_sinks(r.slot, r.type), 0u) << r.path;
        send(s, kHello, sizeof kHello, 0);
        EXPECT_TRUE(wait_for([&] { return video_sinks(r.slot, r.type) == 1; }, 3000)) << r.path;
        // A frame written by the fan-out reaches the client as one binary message.
        const uint8_t jpeg[3] = {0xff, 0xd8, 0xff};
        send_snap_mjpeg_pack(2, jpeg, 3);
        if (r.slot == 2) {
            uint8_t got[5] = {};
            ASSERT_EQ(recv(s, got, 5, MSG_WAITALL), 5);
            EXPECT_EQ(got[0], 0x82);
            EXPECT_EQ(got[1], 3);
            EXPECT_EQ(got[2], 0xff);
        }
        close(s);
        EXPECT_TRUE(wait_for([&] { return video_sinks(r.slot, r.type) == 0; }, 3000)) << r.path;
    }
}

// A stream the view cannot carry is answered with a close frame that says why, after the
// client's first message, and no sink is made: never an open connection that stays silent.
TEST_F(WsServer, StreamItCannotCarryIsClosedWithItsReason)
{
    struct row {
        const char *path;
        int codec0, codec1;
        const char *why;
    } rows[] = {{"first", 265, 96, "the main stream is H.265"},
                {"second", 96, 1002, "the sub stream is MJPEG"},
                {"mjpeg", 96, 96, "no stream is MJPEG"}};
    for (const row &r : rows) {
        int s = handshake_with_codecs(r.path, r.codec0, r.codec1);
        ASSERT_GE(s, 0);
        char first[256];
        ssize_t n = recv(s, first, sizeof first, 0);
        ASSERT_GT(n, 0) << r.path;
        send(s, kHello, sizeof kHello, 0);
        std::string got = std::string(first, (size_t)n) + read_until_closed(s);
        close(s);
        size_t at = got.find("\r\n\r\n");
        ASSERT_NE(at, std::string::npos) << r.path;
        std::string frames = got.substr(at + 4);
        // One close frame, status 1003, with its reason; nothing else (not the plain notice too).
        ASSERT_GE(frames.size(), 4u) << r.path;
        EXPECT_EQ((uint8_t)frames[0], 0x88) << r.path;
        EXPECT_EQ((size_t)(uint8_t)frames[1], frames.size() - 2) << r.path;
        EXPECT_EQ(((uint8_t)frames[2] << 8) | (uint8_t)frames[3], WS_CLOSE_UNSUPPORTED) << r.path;
        EXPECT_NE(frames.find(r.why), std::string::npos) << r.path << ": " << frames.substr(4);
        for (int slot = 0; slot < STREAM_SINK_SLOTS; slot++)
            EXPECT_EQ(video_sinks(slot, SINK_TYPE_WS_H264) + video_sinks(slot, SINK_TYPE_WS_MJPEG), 0u) << r.path;
    }
}

TEST(WsChoice, PathAndCodecsChooseTheStreamOrTheReason)
{
    struct row {
        const char *path;
        int codec0, codec1;
        int result, slot;
        bool mjpeg;
    } rows[] = {
        {"first", 96, 96, 0, 0, false},        {"first", 265, 96, 1, 0, false},
        {"first", 1002, 96, 1, 0, false},      {"live/second", 265, 96, 0, 1, false},
        {"second", 96, 265, 1, 1, false},      {"second", 96, 1002, 1, 1, false},
        {"firstsecond", 96, 265, 0, 0, false}, // "first" is looked for first
        {"mjpeg", 96, 1002, 0, 1, true},       {"mjpeg", 1002, 1002, 0, 1, true},
        {"mjpeg", 1002, 96, 0, 0, true},       {"mjpeg", 265, 265, 0, 2, true},
        {"mjpeg", 96, 96, 1, -1, true},        {"mjpeg", 265, 96, 1, -1, true},
        {"", 96, 96, -1, -1, false},           {"third", 96, 96, -1, -1, false},
        {"First", 96, 96, -1, -1, false},
    };
    for (const row &r : rows) {
        ws_stream_choice_t c;
        std::string what = std::string(r.path) + " " + std::to_string(r.codec0) + "/" + std::to_string(r.codec1);
        EXPECT_EQ(ws_choose_stream(r.path, r.codec0, r.codec1, &c), r.result) << what;
        if (r.result >= 0) {
            EXPECT_EQ(c.mjpeg, r.mjpeg) << what;
        }
        if (r.result == 0) {
            EXPECT_EQ(c.slot, r.slot) << what;
        }
        EXPECT_EQ(c.why != nullptr, r.result == 1) << what;
    }
}

TEST(WsChoice, CloseFrameCarriesCodeAndReasonWithinAControlFrame)
{
    std::string f = ws_close_frame(1003, "why");
    EXPECT_EQ(f, std::string("\x88\x05\x03\xeb" "why", 7));
    std::string longer(300, 'a');
    f = ws_close_frame(1003, longer.c_str());
    EXPECT_EQ(f.size(), 127u); // 2 header bytes, the code, 123 bytes of text: 125 of payload
    EXPECT_EQ((uint8_t)f[1], 125);
}

TEST(WsWriter, ClientThatStopsReadingCannotBlockTheWriter)
{
    KrvTestRoot root;
    int fd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    int small = 64 * 1024;
    setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<uint8_t> frame(200 * 1024, 0x55);
    unsigned dropped_before = ws_dropped_frames();
    auto done = std::async(std::launch::async, [&] {
        for (int i = 0; i < 10; i++)
            send_stream_4_websocket(frame.data(), (int)frame.size(), RFC6455, fd[0]);
        return true;
    });
    // Ten frames, each bounded by the send timeout.
    bool finished = done.wait_for(std::chrono::milliseconds(10 * WS_SEND_TIMEOUT_MS + 3000)) == std::future_status::ready;
    if (!finished)
        close(fd[1]); // unblock the writer so the test can end
    done.wait();
    EXPECT_TRUE(finished) << "the writer blocked on a client that does not read";
    EXPECT_GT(ws_dropped_frames(), dropped_before);
    close(fd[0]);
    if (finished)
        close(fd[1]);
}

std::atomic<long long> g_fake_ms{1000};
long long fake_ms(void)
{
    return g_fake_ms.load();
}

// A TCP client that stops reading: its frames are dropped whole (never a message cut short,
// which would end a client that only fell behind), each send stays short, and once every
// frame has met a full queue for the stall limit the client is let go with one line.
TEST(WsWriter, ClientThatTakesNothingIsLetGoAfterTheStallLimit)
{
    KrvTestRoot root;
    media_sink_lists_init();
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, (sockaddr *)&a, sizeof a), 0);
    socklen_t al = sizeof a;
    getsockname(ls, (sockaddr *)&a, &al);
    ASSERT_EQ(listen(ls, 1), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    int small = 32 * 1024;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(connect(client, (sockaddr *)&a, sizeof a), 0);
    int server = accept(ls, nullptr, nullptr);
    ASSERT_GE(server, 0);
    // A send buffer that has not grown (a client far away): it fills before the queue limit.
    int sndbuf = 256 * 1024;
    setsockopt(server, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    peer_stall_set_clock(fake_ms);
    stream_sink_t *sink = sdk_create_h264_websocketsink_type(server, 0, RFC6455);
    ASSERT_NE(sink, KRV_INVALID_SINK);
    ws_sink_t *ws = &sink->u.ws_sink;
    std::vector<uint8_t> frame(60 * 1024, 0x55);
    unsigned dropped = ws_dropped_frames();
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 400 && ws_dropped_frames() < dropped + 5; i++) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(send_snap_mjpeg_pack_websocket(0, frame.data(), (int)frame.size(), ws), 0);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
        g_fake_ms += 33;
    }
    EXPECT_GE(ws_dropped_frames(), dropped + 5);
    EXPECT_LT(slowest, std::chrono::milliseconds(WS_SEND_TIMEOUT_MS + 50));
    EXPECT_EQ(ws->closed, 0) << "let go before the stall limit";
    // Just short of the limit the client is kept; at the limit it is let go, once.
    g_fake_ms += krv_peer_stall_limit_ms - 33 * 6;
    send_snap_mjpeg_pack_websocket(0, frame.data(), (int)frame.size(), ws);
    EXPECT_EQ(ws->closed, 0);
    g_fake_ms += 33 * 6;
    for (int i = 0; i < 3; i++)
        send_snap_mjpeg_pack_websocket(0, frame.data(), (int)frame.size(), ws);
    EXPECT_EQ(ws->closed, 1);
    // The connection was shut down: the client reads what was queued, whole messages only,
    // then the end.
    std::vector<uint8_t> got;
    uint8_t buf[65536];
    timeval tv{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (ssize_t n; (n = recv(client, buf, sizeof buf, 0)) > 0;)
        got.insert(got.end(), buf, buf + n);
    size_t at = 0;
    while (at + 4 <= got.size()) { // 60 KiB: 0x82, 126 and a 16-bit length
        ASSERT_EQ(got[at], 0x82);
        ASSERT_EQ(got[at + 1], 126);
        ASSERT_EQ((size_t)(got[at + 2] << 8 | got[at + 3]), frame.size());
        at += 4 + frame.size();
    }
    EXPECT_EQ(at, got.size()) << "a message was cut short";
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    EXPECT_EQ(krv_count_of(log, "took nothing for"), 1u) << log;
    peer_stall_set_clock(nullptr);
    EXPECT_EQ(sdk_destroy_websocketsink(sink), 0);
    close(server);
    close(client);
    close(ls);
}

TEST(WsWriter, NegativeSocketFails)
{
    const uint8_t b[1] = {0};
    EXPECT_EQ(send_stream_4_websocket(b, 1, RFC6455, -1), -1);
}

} // namespace
