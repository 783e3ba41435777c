// What one encoded frame costs from its descriptor to RTP packets on the wire: the fan-out
// over 1, 4 and 8 RTP/UDP sinks on loopback (each to a bound socket whose small receive
// buffer discards what it cannot hold), with the heap allocations counted per frame.
//
//   build/bench/bench_fanout [--benchmark_filter=...]
#include "alloc_count.h"
#include "video/mpp_hal_sub.h"
#include "stream/myrtp.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace
{

std::vector<uint8_t> g_bsb(1 << 20);

// Annex B NAL unit of `size` bytes after its 4-byte start code, no start code inside.
void put_nal(std::vector<uint8_t> &out, int header, int size)
{
    out.insert(out.end(), {0, 0, 0, 1, (uint8_t)header});
    for (int i = 1; i < size; i++)
        out.push_back((uint8_t)(0x10 + i % 0x60));
}

venc_frame_desc_t place(const std::vector<uint8_t> &frame, size_t offset)
{
    memcpy(g_bsb.data() + offset, frame.data(), frame.size());
    venc_frame_desc_t d{};
    d.arg.frame.size = (uint32_t)frame.size();
    d.arg.frame.data_offset = offset;
    return d;
}

struct udp_sinks {
    std::vector<int> fds;
    std::vector<stream_sink_t *> sinks;
    explicit udp_sinks(int n)
    {
        for (int i = 0; i < n; i++) {
            int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
            int small = 4096;
            setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            bind(rx, (sockaddr *)&a, sizeof a);
            getsockname(rx, (sockaddr *)&a, &len);
            connect(tx, (sockaddr *)&a, sizeof a);
            fds.push_back(rx);
            fds.push_back(tx);
            sinks.push_back(rtp_create_udpsink2(nullptr, ntohs(a.sin_port), tx, 0x1000u + i, "/1/trackID=0"));
        }
    }
    ~udp_sinks()
    {
        for (stream_sink_t *s : sinks)
            rtp_destroy_udpsink2(s->u.rtp_usink.client_port, 0, s->u.rtp_usink.ssrc, s);
        for (int fd : fds)
            close(fd);
    }
};

// A GOP of one 60 KB key frame (SPS, PPS, IDR slice) and 29 P frames of 12 KB.
void BM_FanoutH264(benchmark::State &state)
{
    media_sink_lists_init();
    bsb_base = g_bsb.data();
    std::vector<uint8_t> idr, p;
    put_nal(idr, 0x67, 20);
    put_nal(idr, 0x68, 6);
    put_nal(idr, 0x65, 60000);
    put_nal(p, 0x41, 12000);
    venc_frame_desc_t frames[2] = {place(idr, 0), place(p, 128 * 1024)};
    udp_sinks sinks((int)state.range(0));
    long frames_sent = 0, bytes_sent = 0;
    long allocs_before = bench_alloc_count();
    for (auto _ : state) {
        venc_frame_desc_t *f = &frames[frames_sent % 30 == 0 ? 0 : 1];
        send_h264_pack(0, f);
        frames_sent++;
        bytes_sent += (long)f->arg.frame.size * state.range(0);
    }
    state.counters["allocs_per_frame"] =
        benchmark::Counter((double)(bench_alloc_count() - allocs_before) / (double)std::max(1L, frames_sent));
    state.counters["allocs_at_start"] = (double)allocs_before; // shows that the count works
    state.SetBytesProcessed(bytes_sent);
}
BENCHMARK(BM_FanoutH264)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    char root[] = "/tmp/bench_fanout.XXXXXX"; // log lines of the sink layer go under a root of its own
    if (mkdtemp(root))
        setenv("KRV_ROOT", root, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
