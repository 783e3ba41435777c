// The SDK servers' data paths: a recorded-file download through the download server's request
// handler (throughput), and one video frame sent to four SDK clients by their sinks (CPU per
// frame, and per second at 30 frames a second). Clients are socket pairs drained by threads.
#include "record/sdk_fileserver.h"
#include "stream/myrtp.h"

#include "krv_path.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A connected local socket pair whose far end, fd[1], is emptied by its own thread, so that code
// writing to fd[0] is not stalled for good once the buffers fill up.
struct drained_pair {
    int fd[2] = {-1, -1};
    std::thread drain;
    explicit drained_pair(int type)
    {
        socketpair(AF_UNIX, type, 0, fd);
        int big = 4 << 20;
        setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        drain = std::thread([r = fd[1]] {
            static thread_local char buf[1 << 16];
            while (read(r, buf, sizeof buf) > 0) {
            }
        });
    }
    ~drained_pair()
    {
        // The shutdown makes the thread's read() return 0 once the queued data is gone, which ends
        // its loop. fd[1] is closed only after the join, or the thread could read from a
        // descriptor number already in use elsewhere.
        shutdown(fd[0], SHUT_RDWR);
        close(fd[0]);
        drain.join();
        close(fd[1]);
    }
};

std::string make_root()
{
    char tmpl[] = "/tmp/krvbench.XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/mnt/usb");
    setenv("KRV_ROOT", root.c_str(), 1);
    krv_path_reset();
    return root;
}

void BM_Download(benchmark::State &state)
{
    std::string root = make_root();
    size_t size = (size_t)state.range(0) << 20;
    {
        // The enclosing block closes the stream, so the whole file is written out before the first
        // request.
        std::ofstream f(root + "/mnt/usb/f.bin", std::ios::binary);
        std::string block(1 << 20, 'r');
        for (size_t i = 0; i < size >> 20; i++)
            f << block;
    }
    drained_pair client(SOCK_STREAM);
    uint8_t req[DOWNLOAD_REQUEST_SIZE] = {};
    req[0] = 'U';
    req[8] = 9;
    strcpy((char *)req + 16, "f.bin");
    for (auto _ : state) {
        if (unpack(client.fd[0], req) != 1)
            state.SkipWithError("download failed");
    }
    // Each request includes the server's fixed 200 ms pause before the file.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
    std::filesystem::remove_all(root);
}
// Wall-clock time is used because CPU time would leave out the pause and the waits on the socket.
// The 200 ms pause alone limits the 8 MiB case to 40 MiB/s and the 64 MiB case to 320 MiB/s.
BENCHMARK(BM_Download)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamToFourClients(benchmark::State &state)
{
    media_sink_lists_init();
    // Held by pointer because a drained_pair can be neither copied nor moved when the vector
    // grows.
    std::vector<std::unique_ptr<drained_pair>> clients;
    std::vector<stream_sink_t *> sinks;
    for (int i = 0; i < 4; i++) {
        clients.push_back(std::make_unique<drained_pair>(SOCK_STREAM));
        sinks.push_back(sdk_create_tcpsink(clients.back()->fd[0], 0, 1, 0));
    }
    std::vector<uint8_t> frame((size_t)state.range(0), 0x5A);
    // A start code and a NAL header: 0x67 & 0x1F = 7, the type passed with each send below.
    const uint8_t head[] = {0, 0, 0, 1, 0x67};
    memcpy(frame.data(), head, sizeof head);
    uint32_t t = 0;
    for (auto _ : state) {
        for (stream_sink_t *s : sinks)
            iovec_send_h264_pack_sdktcp(0, 7, (int)frame.size(), t, frame.data(), &s->u.sdk_tsink);
        t += 3000;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)frame.size() * 4);
    // Inverting the rate gives time / (frames / 30), so 0.1 ms of CPU per frame shows as 0.003 s
    // per second.
    state.counters["cpu_per_s_at_30fps"] = benchmark::Counter((double)state.iterations() / 30.0,
                                                              benchmark::Counter::kIsRate |
                                                                  benchmark::Counter::kInvert);
    // The sinks go first, while their sockets are still open; clients is destroyed on return.
    for (stream_sink_t *s : sinks)
        sdk_destroy_tcpsink(s);
}
BENCHMARK(BM_StreamToFourClients)->Arg(20000)->Arg(200000);

} // namespace

BENCHMARK_MAIN();
