// What the WebSocket writer costs per frame: one encoded frame wrapped into an unmasked
// binary message and sent on the client's socket (a socket pair whose far end a reader
// drains), for a sub-stream P frame, a main-stream P frame and a key frame.
//
//   build/bench/bench_websocket [--benchmark_filter=...]
#include "stream/websocket/websocket_server.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

void BM_WebSocketFrame(benchmark::State &state)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<char> buf(1 << 20);
        while (!stop.load()) {
            if (read(sv[1], buf.data(), buf.size()) <= 0)
                break;
        }
    });
    std::vector<uint8_t> frame((size_t)state.range(0), 0x5A);
    for (auto _ : state) {
        if (send_stream_4_websocket(frame.data(), (int)frame.size(), 0, sv[0]) < 0) {
            state.SkipWithError("send");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)frame.size());
    stop = true;
    shutdown(sv[0], SHUT_RDWR);
    reader.join();
    close(sv[0]);
    close(sv[1]);
}
// 4 KiB: a sub-stream P frame; 40 KiB: a main-stream P frame at 8 Mbit/s; 400 KiB: a key frame.
BENCHMARK(BM_WebSocketFrame)->Arg(4 << 10)->Arg(40 << 10)->Arg(400 << 10)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
