/*
 * Opens real TCP pairs over the loopback, gives one end to the RTSP workers under a chosen peer
 * address and drives the other as the client. The result of rtsp_worker_create decides who closes
 * the server end; the request and close helpers then need only the client descriptor. Their waits
 * run against a steady-clock deadline fixed on entry, so data trickling in can't extend them.
 */
#include "rtsp_test_conn.h"

#include "stream/rtspserver/rtsp_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

rtsp_test_conn rtsp_test_connect(const char *peer_ip)
{
    return rtsp_test_connect_with(peer_ip, "");
}

rtsp_test_conn rtsp_test_connect_with(const char *peer_ip, const std::string &first)
{
    rtsp_test_conn c;
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // Port 0 lets the kernel pick a free one; getsockname writes it back into a for the connect
    // below.
    if (bind(l, (sockaddr *)&a, sizeof(a)) < 0 || listen(l, 1) < 0 || getsockname(l, (sockaddr *)&a, &len) < 0) {
        close(l);
        return c;
    }
    c.client = socket(AF_INET, SOCK_STREAM, 0);
    // The listen backlog completes the handshake, so one thread can connect first and accept
    // afterwards.
    if (connect(c.client, (sockaddr *)&a, sizeof(a)) == 0)
        c.server = accept(l, nullptr, nullptr);
    close(l);
    if (!first.empty() && c.client >= 0) {
        send(c.client, first.data(), first.size(), MSG_NOSIGNAL);
        pollfd p{c.server, POLLIN, 0};
        poll(&p, 1, 1000); // there before the server looks
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(40000);
    inet_pton(AF_INET, peer_ip, &peer.sin_addr);
    c.accepted = rtsp_worker_create(c.server, (const sockaddr *)&peer);
    if (!c.accepted)
        close(c.server);
    return c;
}

// Empty text sends nothing and just reads, which suits a refusal that arrives unasked.
std::string rtsp_test_request(int fd, const std::string &text, int timeout_ms)
{
    if (!text.empty() && send(fd, text.data(), text.size(), MSG_NOSIGNAL) != (ssize_t)text.size())
        return "";
    std::string got;
    int64_t end = now_ms() + timeout_ms;
    for (;;) {
        size_t head = got.find("\r\n\r\n");
        if (head != std::string::npos) {
            // Keeping the last header's line end lets the lookup find where its value stops. With
            // head at 24, want is 28 without a body and 38 with a Content-Length of 10.
            std::string cl = rtsp_test_header(got.substr(0, head + 2), "Content-Length");
            size_t want = head + 4 + (cl.empty() ? 0 : (size_t)atoi(cl.c_str()));
            if (got.size() >= want)
                return got;
        }
        int left = (int)(end - now_ms());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return "";
        char buf[2048];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return "";
        got.append(buf, (size_t)n);
    }
}

bool rtsp_test_wait_closed(int fd, int timeout_ms)
{
    int64_t end = now_ms() + timeout_ms;
    for (;;) {
        int left = (int)(end - now_ms());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        // Pending data was read and dropped on earlier rounds; a reset counts as closed too.
        if (n <= 0)
            return true;
    }
}

bool rtsp_test_wait_all_free(int timeout_ms)
{
    int64_t end = now_ms() + timeout_ms;
    while (now_ms() < end) {
        int busy = 0;
        for (const rtsp_worker_t &w : workers)
            busy += w.used != WORKER_STAT_FREE;
        if (!busy)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string rtsp_test_header(const std::string &reply, const std::string &name)
{
    size_t at = reply.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    // Skips the line break, name, colon and space: CSeq found at 15 has its value at 23.
    at += name.size() + 4;
    return reply.substr(at, reply.find("\r\n", at) - at);
}
