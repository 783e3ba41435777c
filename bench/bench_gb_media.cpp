// What a GB/T 28181 live-video media costs the frame pump per frame: MPEG-PS packing and the
// RTP sends of one 1080p frame (8 Mbit/s at 30 fps: about 33 KB for a P-frame; a key frame
// taken as 200 KB), with one media and with two media fed by the same stream, over UDP and
// over TCP on loopback. A thread per media reads and drops what arrives, as a platform would.
//
//   build/bench/bench_gb_media [--benchmark_filter=...]
//
// The time per iteration is that of one SendVideoMedia call on the calling thread, which is
// where the pump would spend it; the receivers run on their own threads.
#include "config/parse_config.h"
#include "gb28181/gb_client.h"
#include "gb28181/gb_media.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
struct Receiver {
    int fd = -1;
    std::thread t;
    std::atomic<bool> run{true};
    void start(int sock)
    {
        fd = sock;
        timeval tv = {0, 200 * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        t = std::thread([this] {
            std::vector<char> buf(1 << 16);
            while (run)
                recv(fd, buf.data(), buf.size(), 0);
        });
    }
    void stop()
    {
        run = false;
        t.join();
        close(fd);
    }
};

sockaddr_in Loopback(int port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Media m sends to a receiver on loopback, over UDP or TCP; the receiver's socket.
int Connect(int m, bool tcp)
{
    int big = 8 << 20;
    if (!tcp) {
        int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        socklen_t al = sizeof a;
        setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        bind(rx, (sockaddr *)&a, sizeof a);
        getsockname(rx, (sockaddr *)&a, &al);
        connect(tx, (sockaddr *)&a, sizeof a);
        Gb28181_Media_Attach(m, tx, 1);
        return rx;
    }
    int ls = socket(AF_INET, SOCK_STREAM, 0), tx = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    socklen_t al = sizeof a;
    bind(ls, (sockaddr *)&a, sizeof a);
    listen(ls, 1);
    getsockname(ls, (sockaddr *)&a, &al);
    connect(tx, (sockaddr *)&a, sizeof a);
    int rx = accept(ls, nullptr, nullptr);
    close(ls);
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    Gb28181_Media_Attach(m, tx, 1);
    return rx;
}

void WaitDrained(int sock)
{
    int queued = 0;
    for (int i = 0; i < 2000 && ioctl(sock, SIOCOUTQ, &queued) == 0 && queued > (256 << 10); i++)
        usleep(500);
}

void BM_SendVideoMedia(benchmark::State &state)
{
    int media = (int)state.range(0);
    bool tcp = state.range(1) != 0;
    int size = (int)state.range(2);
    g_media_config.gConfig_aeformat = 37;
    g_fps = 30;
    g_fps_second = 30;
    Receiver rx[2];
    for (int m = 0; m < media; m++) {
        rx[m].start(Connect(m, tcp));
        std::lock_guard<std::mutex> lock(g_media_lock[m]);
        g_stPsSender[m].bKeyFrameSeen = 1;
        g_stPsSender[m].nPsStreamType = 0;
        snprintf(g_stPsSender[m].cSSRC, sizeof g_stPsSender[m].cSSRC, "010000000%d", m + 1);
    }
    std::vector<uint8_t> frame((size_t)size, 0x5A);
    frame[3] = 1, frame[4] = 0x41; // a P-frame slice: pack and PES headers only
    uint64_t pts = 0;
    for (auto _ : state) {
        if (SendVideoMedia(0, pts += 3000, frame.data(), size) != 0) {
            state.SkipWithError("send failed");
            break;
        }
        // Frames come 33 ms apart on the pump: the receivers catch up outside the timing, so
        // the queue limit is not reached by a burst no camera produces.
        state.PauseTiming();
        if (tcp)
            for (int m = 0; m < media; m++)
                WaitDrained(m == 0 ? g_fdSend : g_fdSendSecond);
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * size * media);
    StopSendMedia(0, 2);
    for (int m = 0; m < media; m++)
        rx[m].stop();
}
} // namespace

// media count, TCP, frame bytes
BENCHMARK(BM_SendVideoMedia)
    ->ArgNames({"media", "tcp", "bytes"})
    ->Args({1, 0, 33000})
    ->Args({2, 0, 33000})
    ->Args({1, 1, 33000})
    ->Args({2, 1, 33000})
    ->Args({1, 0, 200000})
    ->Args({2, 0, 200000})
    ->Args({1, 1, 200000})
    ->Args({2, 1, 200000})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
