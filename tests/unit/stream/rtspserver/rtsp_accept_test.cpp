// The accept loop outlives a shortage of descriptors: while the process cannot take another
// descriptor, accept() fails with EMFILE and the loop backs off and tries again; once
// descriptors are free, the waiting client is served. Closing the listening socket ends it.
#include "stream/rtspserver/rtsp_server.h"

#include "krv_test_root.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_accepted{0};
std::vector<int> g_kept; // the server ends of accepted connections, kept open

int count_and_keep(int sock, const sockaddr *)
{
    g_kept.push_back(sock);
    g_accepted++;
    return 1;
}

int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr *)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

bool wait_for(const std::function<bool()> &cond, int ms)
{
    for (int i = 0; i < ms / 10; i++) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// The accept loop on a loopback port of its own. A port found free can be taken by another
// program before the loop binds it (the loop then ends at once): another one is tried. The loop
// is stopped and its thread joined when this goes out of scope, also after a failed assertion.
struct AcceptLoop {
    int port = -1;
    int listen_sock = -1;
    std::atomic<bool> ended{false};
    std::thread thread;

    bool start()
    {
        for (int attempt = 0; attempt < 20; attempt++) {
            port = free_port();
            __atomic_store_n(&listen_sock, -1, __ATOMIC_SEQ_CST);
            ended = false;
            thread = std::thread([this] {
                accept_tcp_requests(port, &listen_sock, count_and_keep);
                ended = true;
            });
            wait_for([&] { return __atomic_load_n(&listen_sock, __ATOMIC_SEQ_CST) >= 0 || ended.load(); }, 5000);
            if (__atomic_load_n(&listen_sock, __ATOMIC_SEQ_CST) >= 0 && !ended.load())
                return true;
            stop();
        }
        return false;
    }

    // Closes the listening socket (once the loop has made it) until the loop has ended.
    void stop()
    {
        while (thread.joinable()) {
            int s = __atomic_exchange_n(&listen_sock, -1, __ATOMIC_SEQ_CST);
            if (s >= 0) {
                shutdown(s, SHUT_RDWR);
                close(s);
            }
            if (ended.load())
                thread.join();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~AcceptLoop() { stop(); }
};

// The descriptor limit, put back at the end of the scope whatever failed before.
struct LimitBack {
    rlimit old{};
    bool saved = getrlimit(RLIMIT_NOFILE, &old) == 0;
    ~LimitBack()
    {
        if (saved)
            setrlimit(RLIMIT_NOFILE, &old);
    }
};

TEST(RtspAccept, OutOfDescriptorsIsRetriedAndTheWaitingClientServed)
{
    KrvTestRoot root;
    g_accepted = 0;
    AcceptLoop server;
    ASSERT_TRUE(server.start());
    int port = server.port;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);

    // The process may open no descriptor beyond those it has: the two clients' sockets, and
    // every free number below the limit taken by duplicates. (The accept already waiting holds
    // the one number it will give the first client.)
    int first = socket(AF_INET, SOCK_STREAM, 0), second = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(second, 0);
    LimitBack back;
    ASSERT_TRUE(back.saved);
    rlimit old = back.old;
    rlimit tight = old;
    tight.rlim_cur = (rlim_t)second + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    struct Fillers {
        std::vector<int> fds;
        void close_all()
        {
            for (int fd : fds)
                close(fd);
            fds.clear();
        }
        ~Fillers() { close_all(); }
    } fillers;
    for (int fd; (fd = dup(second)) >= 0;)
        fillers.fds.push_back(fd);

    // The first client takes the last number; the next accept() meets EMFILE and the loop
    // backs off and tries again instead of ending, while the second client waits.
    ASSERT_EQ(connect(first, (sockaddr *)&a, sizeof a), 0);
    ASSERT_TRUE(wait_for([] { return g_accepted.load() == 1; }, 2000));
    ASSERT_EQ(connect(second, (sockaddr *)&a, sizeof a), 0); // completes in the backlog
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(g_accepted.load(), 1);
    fillers.close_all();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_TRUE(wait_for([] { return g_accepted.load() == 2; }, 3000));

    server.stop();
    for (int fd : g_kept)
        close(fd);
    close(first);
    close(second);
}

} // namespace

namespace {

// The stop closes the listening socket while the accept thread waits on it: the loop ends and
// the server thread returns. Under ThreadSanitizer this also checks that the accept loop reads
// the listening descriptor, which the stop replaces, only atomically.
TEST(RtspAccept, StopEndsTheAcceptLoop)
{
    KrvTestRoot root;
    setenv("KRV_DELAY_SCALE", "0.05", 1);
    int port = free_port();
    int32_t args[2] = {port, 8};
    std::atomic<bool> ended{false};
    void *result = (void *)1;
    std::thread server([&] {
        result = rtspserver_main(args);
        ended = true;
    });
    auto listening = [&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
        close(s);
        return ok;
    };
    EXPECT_TRUE(wait_for(listening, 5000));
    rtsp_server_stop();
    EXPECT_TRUE(wait_for([&] { return ended.load(); }, 5000));
    server.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(listening());
    unsetenv("KRV_DELAY_SCALE");
}

} // namespace
