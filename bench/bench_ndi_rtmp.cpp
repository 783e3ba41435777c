// Per-frame cost of the NDI and RTMP senders at 1080p sizes (IDR about 200 KB, P about
// 40 KB): the NDI H.264 sender with and without a connected receiver (the library is the
// stand-in, which journals each frame), and the RTMP H.264 sender through the fan-out with
// one and two links (each a socket pair drained by a reader thread).
//
//   build/bench/bench_ndi_rtmp [--benchmark_filter=...]
#include "krv_path.h"
#include "stream/myrtp.h"
#include "stream/ndi/ndi_frames.h"
#include "stream/ndi/ndi_sender.h"
#include "stream/rtmp/rtmp_internal.h"
#include "video/mpp_hal_sub.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace
{

// Takes the place of the encoder's bitstream buffer: bsb_base is pointed here and descriptors
// carry offsets into it.
std::vector<uint8_t> g_bsb(4 << 20);

// The header byte counts towards `size`, so size + 4 bytes are appended. Filler runs from 0x10 to
// 0x6F and is never zero, so it cannot form a start code.
void put_nal(std::vector<uint8_t> &out, int header, int size)
{
    out.insert(out.end(), {0, 0, 0, 1, (uint8_t)header});
    for (int i = 1; i < size; i++)
        out.push_back((uint8_t)(0x10 + i % 0x60));
}

// The descriptor refers to the copy in g_bsb, so `frame` may be a temporary. Offset plus size must
// stay within the 4 MB, and frames in use together must not overlap.
venc_frame_desc_t place(const std::vector<uint8_t> &frame, size_t offset)
{
    memcpy(g_bsb.data() + offset, frame.data(), frame.size());
    venc_frame_desc_t d{};
    d.arg.frame.size = (uint32_t)frame.size();
    d.arg.frame.data_offset = (uint32_t)offset;
    return d;
}

// The low five bits of each header give the NAL type: 7 (SPS), 8 (PPS) and 5 (IDR slice). With
// start codes the frame is 24 + 8 + 200004 = 200036 bytes.
std::vector<uint8_t> idr_frame()
{
    std::vector<uint8_t> f;
    put_nal(f, 0x67, 20);
    put_nal(f, 0x68, 4);
    put_nal(f, 0x65, 200000);
    return f;
}

std::vector<uint8_t> p_frame()
{
    std::vector<uint8_t> f;
    put_nal(f, 0x41, 40000);
    return f;
}

// A device root for the NDI library stand-in, removed at exit.
void make_root()
{
    // The library calls a benchmark function several times; the static keeps one directory for all
    // calls. It is constructed before atexit registers the handler, so it still exists when the
    // handler runs.
    static std::string root;
    if (!root.empty())
        return;
    char tmpl[] = "/tmp/bench_ndi_XXXXXX";
    root = mkdtemp(tmpl);
    setenv("KRV_ROOT", root.c_str(), 1);
    krv_path_reset();
    std::filesystem::create_directories(root + "/sim/ndi");
    std::filesystem::create_directories(root + "/dev");
    atexit([] { std::filesystem::remove_all(root); });
}

// Needs make_root first, for the sim/ndi directory. The temporary stream closes at the end of its
// statement, so the count is written out before start_ndi runs.
void receivers(int n)
{
    std::ofstream(krv_sim_file("ndi/connections")) << n;
    std::filesystem::remove(krv_sim_file("ndi/journal.jsonl"));
}

void BM_NdiH264(benchmark::State &state)
{
    make_root();
    media_sink_lists_init();
    bsb_base = g_bsb.data();
    receivers((int)state.range(0));
    if (start_ndi() != 0) {
        state.SkipWithError("start_ndi failed");
        return;
    }
    // The key frame ends well below 1 << 20, where the P frame starts.
    venc_frame_desc_t idr = place(idr_frame(), 0), p = place(p_frame(), 1 << 20);
    ndi_sink_t sink{0, 1};
    int n = 0;
    for (auto _ : state) {
        // Calls 0, 30, 60 and so on send the key frame, so the time per iteration is an average
        // over both sizes, about 45 KB per frame.
        venc_frame_desc_t *f = n++ % 30 == 0 ? &idr : &p;
        benchmark::DoNotOptimize(send_h264_pack_ndi(f, &sink));
    }
    stop_ndi();
    state.SetLabel(state.range(0) ? "one receiver" : "no receiver");
}
BENCHMARK(BM_NdiH264)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RtmpH264(benchmark::State &state)
{
    signal(SIGPIPE, SIG_IGN); // closing a link writes to its shut socket, as camcored allows
    media_sink_lists_init();
    bsb_base = g_bsb.data();
    int links = (int)state.range(0);
    std::vector<rtmp_connection *> conns;
    std::vector<stream_sink_t *> sinks;
    std::vector<int> readers;
    std::atomic<bool> run{true};
    std::vector<std::thread> drains;
    for (int i = 0; i < links; i++) {
        int fd[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fd);
        rtmp_connection *c = rtmp_link_new("rtmp://127.0.0.1/live/stream1");
        // Nothing is dialled: the link gets one end of the socket pair and a stream id directly,
        // in place of what connecting and creating a stream would set.
        c->rtmp->m_sb.sb_socket = fd[0];
        c->rtmp->m_stream_id = 1;
        conns.push_back(c);
        readers.push_back(fd[1]);
        sinks.push_back(rtmpclient_create_sink(1, c, 1));
        // Without a reader the socket buffer would fill and stall the sender. The descriptor is
        // captured by value because fd ends with each loop pass.
        drains.emplace_back([&run, r = fd[1]] {
            std::vector<uint8_t> buf(1 << 16);
            while (run.load())
                if (recv(r, buf.data(), buf.size(), 0) <= 0)
                    break;
        });
    }
    venc_frame_desc_t idr = place(idr_frame(), 0), p = place(p_frame(), 1 << 20);
    int n = 0;
    for (auto _ : state) {
        venc_frame_desc_t *f = n++ % 30 == 0 ? &idr : &p;
        benchmark::DoNotOptimize(send_h264_pack(0, f));
    }
    // The flag alone cannot wake a thread blocked in recv; the shutdown below does, by making recv
    // return 0.
    run = false;
    for (size_t i = 0; i < conns.size(); i++) {
        rtmpclient_destroy_sink(sinks[i]);
        shutdown(readers[i], SHUT_RDWR);
        shutdown(conns[i]->rtmp->m_sb.sb_socket, SHUT_RDWR);
    }
    for (auto &t : drains)
        t.join();
    // Links and reader sockets go only after the join, so no thread still reads a descriptor being
    // closed.
    for (size_t i = 0; i < conns.size(); i++) {
        rtmp_link_free(conns[i]);
        close(readers[i]);
    }
    state.SetLabel(links == 1 ? "one link" : "two links");
}
BENCHMARK(BM_RtmpH264)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
