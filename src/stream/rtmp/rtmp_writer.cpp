// The send queue of a connected RTMP link and the link's own writer thread. The senders on the
// frame pump's walk only queue packets (never touching the socket), so a server that stops
// reading holds neither the pump nor a sink list's lock nor any other output. The queue is
// bounded: a frame that does not fit is dropped, and video then waits for the next key frame
// (a picture after a gap would not decode). A link whose server takes nothing (no byte
// acknowledged while data waits) for the stall limit, or whose write failed, is dropped once,
// with one log line; the fan-out then tears it down and the publisher connects it again.
#include "stream/rtmp/rtmp_internal.h"

#include "krv_log.h"
#include "krv_peer.h"
#include "stream/myrtp_internal.h"
#include "stream/rtmp_audio.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#define LOG_TAG LOG_TAG_RTMP

namespace
{

using clock_type = std::chrono::steady_clock;

// How often the pump looks at what the server acknowledged, and how long the goodbye of a
// link being closed (its unpublish and delete messages) may take.
constexpr auto kProgressSample = std::chrono::milliseconds(500);
constexpr int kGoodbyeMs = 500;

void free_packets(rtmp_send_queue &q)
{
    for (RTMPPacket &p : q.packets)
        RTMPPacket_Free(&p);
    q.packets.clear();
    q.bytes = 0;
}

void set_send_timeout(int fd, int ms)
{
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The writer: every packet of the queue in order; on a stop request the goodbye (bounded by a
// send timeout), on a failed write the end. All writes of a connected link happen here, with
// SIGPIPE held back (a write to a server that went away fails with EPIPE instead).
void writer_main(rtmp_connection *c)
{
    pthread_setname_np(pthread_self(), "rtmp_writer");
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // librtmp's own lines about a failed write are left out: the pump tells the drop once.
    rtmp_quiet_this_thread();
    rtmp_send_queue &q = *c->queue;
    std::unique_lock<std::mutex> lk(q.mutex);
    for (;;) {
        q.wake.wait(lk, [&] { return q.stop || !q.packets.empty(); });
        if (q.stop)
            break;
        RTMPPacket p = q.packets.front();
        q.packets.pop_front();
        q.bytes -= p.m_nBodySize;
        lk.unlock();
        int sent = RTMP_SendPacket(c->rtmp, &p, FALSE);
        RTMPPacket_Free(&p);
        lk.lock();
        if (!sent) {
            q.failed = true;
            break;
        }
        q.written++;
    }
    lk.unlock();
    // The goodbye of a link being closed; on a dropped link's shut socket it fails at once.
    set_send_timeout(q.shut_fd, kGoodbyeMs);
    RTMP_Close(c->rtmp);
    lk.lock();
    q.exited = true;
    q.wake.notify_all();
}

// Whether the server took anything since the last look: bytes acknowledged (TCP), or nothing
// waiting anywhere; where the socket tells no TCP figures, packets written. The caller holds
// the queue's mutex.
bool server_took_data(rtmp_send_queue &q)
{
    bool idle = q.packets.empty();
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (getsockopt(q.shut_fd, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 &&
        len >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof ti.tcpi_bytes_acked) {
        bool took = ti.tcpi_bytes_acked != q.acked || (idle && ti.tcpi_unacked == 0);
        q.acked = ti.tcpi_bytes_acked;
        return took;
    }
    bool took = q.written != q.written_seen || idle;
    q.written_seen = q.written;
    return took;
}

// A link without a writer (a test's socket pair, the benchmark): the socket's own queue.
int socket_room(void *connection, const char *who)
{
    int queued = 0;
    if (ioctl(rtmp_link_socket(connection), SIOCOUTQ, &queued) < 0) {
        int e = errno;
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "%s: ioctl SIOCOUTQ fail for [%s]\n", who, strerror(e));
        return -1;
    }
    return queued > RTMP_AUDIO_QUEUE_MAX ? -1 : 1;
}

} // namespace

int rtmp_link_start_writer(rtmp_connection *c, int stream)
{
    if (!c || !c->rtmp || c->queue)
        return -1;
    int fd = dup(RTMP_Socket(c->rtmp));
    if (fd < 0)
        return -1;
    c->queue = std::make_unique<rtmp_send_queue>();
    rtmp_send_queue &q = *c->queue;
    q.shut_fd = fd;
    q.stream = stream;
    q.stream_id = c->rtmp->m_stream_id;
    q.last_progress = q.last_sample = clock_type::now();
    try {
        q.thread = std::thread(writer_main, c);
    } catch (...) {
        close(fd);
        c->queue.reset();
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmp link %d: no writer thread\n", stream);
        return -1;
    }
    return 0;
}

void rtmp_link_stop_writer(rtmp_connection *c)
{
    if (!c || !c->queue)
        return;
    rtmp_send_queue &q = *c->queue;
    {
        std::unique_lock<std::mutex> lk(q.mutex);
        // A dropped link says no goodbye: its socket is shut before the writer wakes, so its
        // last writes fail at once. A live one gets a moment for the write under way and its
        // goodbye; one that does not finish is ended the same way.
        bool ending = q.dropped || q.failed;
        if (ending)
            shutdown(q.shut_fd, SHUT_RDWR);
        q.stop = true;
        q.wake.notify_all();
        if (!ending && !q.wake.wait_for(lk, std::chrono::milliseconds(2 * kGoodbyeMs), [&] { return q.exited; }))
            shutdown(q.shut_fd, SHUT_RDWR);
    }
    q.thread.join();
    free_packets(q);
    close(q.shut_fd);
    c->queue.reset();
}

bool rtmp_link_queue_packet(rtmp_connection *c, RTMPPacket *packet)
{
    rtmp_send_queue &q = *c->queue;
    std::lock_guard<std::mutex> lk(q.mutex);
    if (q.stop || q.failed || q.dropped)
        return false;
    packet->m_nInfoField2 = q.stream_id;
    q.packets.push_back(*packet);
    q.bytes += packet->m_nBodySize;
    q.wake.notify_one();
    return true;
}

int rtmp_link_room(void *connection, int bytes, bool video, bool key, const char *who)
{
    auto *c = static_cast<rtmp_connection *>(connection);
    if (rtmp_link_stood_in() || !c || !c->queue)
        return socket_room(connection, who);
    rtmp_send_queue &q = *c->queue;
    auto now = clock_type::now();
    std::lock_guard<std::mutex> lk(q.mutex);
    if (q.dropped)
        return -1;
    if (q.failed) {
        q.dropped = true;
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmp link %d: a write to the server failed, the link is dropped and connected again\n",
                   q.stream);
        return -1;
    }
    if (now - q.last_sample >= kProgressSample) {
        q.last_sample = now;
        if (server_took_data(q))
            q.last_progress = now;
        else if (now - q.last_progress >= std::chrono::milliseconds(q.stall_limit_ms)) {
            q.dropped = true;
            KRV_SYSLOG(LOG_ERR, LOG_TAG,
                       "rtmp link %d: the server took nothing for %d s, the link is dropped and connected again\n",
                       q.stream, q.stall_limit_ms / 1000);
            return -1;
        }
    }
    if (video && q.drop_to_key && !key)
        return 0;
    if (q.bytes + (size_t)(bytes > 0 ? bytes : 0) > (size_t)RTMP_AUDIO_QUEUE_MAX) {
        if (video)
            q.drop_to_key = true;
        return 0;
    }
    if (video)
        q.drop_to_key = false;
    return 1;
}

void rtmp_link_set_stall_limit(void *connection, int ms)
{
    auto *c = static_cast<rtmp_connection *>(connection);
    if (rtmp_link_stood_in() || !c || !c->queue)
        return;
    std::lock_guard<std::mutex> lk(c->queue->mutex);
    c->queue->stall_limit_ms = ms;
}

size_t rtmp_link_queued_bytes(void *connection)
{
    auto *c = static_cast<rtmp_connection *>(connection);
    if (rtmp_link_stood_in() || !c || !c->queue)
        return 0;
    std::lock_guard<std::mutex> lk(c->queue->mutex);
    return c->queue->bytes;
}
