// The MPEG-TS muxer: cost per frame of a 1080p H.264 or H.265 frame (8 Mbit/s at 30 frames/s:
// an IDR of 120 kB once a second, P frames of 30 kB) and of an AAC frame, and the muxing work
// of one second of stream for multicast plus 1 or 3 SRT callers (the "cpu_per_s" counter is
// the fraction of one core the muxing takes).
#include "stream/ts_mux.h"
#include "stream/ts_output.h"

#include "config/parse_config.h"
#include "video/mpp_hal_sub.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace
{

int no_send(int, const uint8_t *, int len)
{
    return len;
}

std::vector<uint8_t> unit(int header, size_t size)
{
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = (uint8_t)(i * 131 + 7) | 0x01; // never a start code
    b[0] = b[1] = b[2] = 0;
    b[3] = 1;
    b[4] = (uint8_t)header;
    return b;
}

struct frames_t {
    bool h265;
    std::vector<std::vector<uint8_t>> params;
    std::vector<uint8_t> idr, p, aac;
    frames_t(bool h265) : h265(h265)
    {
        if (h265)
            params = {unit(32 << 1, 24), unit(33 << 1, 40), unit(34 << 1, 8)};
        else
            params = {unit(0x67, 20), unit(0x68, 6)};
        idr = unit(h265 ? 19 << 1 : 0x65, 120000);
        p = unit(h265 ? 1 << 1 : 0x41, 30000);
        aac = std::vector<uint8_t>(370, 0x55);
        std::memcpy(venc_sps[0], params[h265 ? 1 : 0].data() + 4, params[h265 ? 1 : 0].size() - 4);
        venc_sps_len[0] = (uint16_t)(params[h265 ? 1 : 0].size() - 4);
        std::memcpy(venc_pps[0], params.back().data() + 4, params.back().size() - 4);
        venc_pps_len[0] = (uint16_t)(params.back().size() - 4);
        if (h265) {
            std::memcpy(venc_vps[0], params[0].data() + 4, params[0].size() - 4);
            venc_vps_len[0] = (uint16_t)(params[0].size() - 4);
        }
    }
};

template <typename S> using entry_fn = int (*)(int, int, int, uint32_t, uint32_t, const iovec *, S *);

template <typename S> void send(entry_fn<S> fn, S *sink, int type, std::vector<uint8_t> &u, uint32_t ts, int audio)
{
    iovec io{u.data(), u.size()};
    fn(0, audio, type, ts, (uint32_t)u.size(), &io, sink);
}

int type_of(const frames_t &f, const std::vector<uint8_t> &u)
{
    return f.h265 ? (u[4] >> 1) & 0x3F : u[4] & 0x1F;
}

// One second of the main stream: 30 frames (one IDR with its parameter sets) and 47 AAC frames,
// muxed for `callers` SRT connections and, with multicast, one RTP-TS sink.
void one_second(frames_t &f, std::vector<srt_sink_t> &srt, rtpts_usink_t *mcast, uint32_t &ts)
{
    auto tsudp = f.h265 ? iovec_send_h265_aac_pack_tsudp : iovec_send_h264_aac_pack_tsudp;
    auto rtpts = f.h265 ? iovec_send_h265_aac_pack_rtptsudp : iovec_send_h264_aac_pack_rtptsudp;
    for (int frame = 0; frame < 30; frame++, ts += 3000) {
        std::vector<std::vector<uint8_t> *> units;
        if (frame == 0) {
            for (auto &p : f.params)
                units.push_back(&p);
            units.push_back(&f.idr);
        } else {
            units.push_back(&f.p);
        }
        for (auto *u : units) {
            for (auto &s : srt)
                send<srt_sink_t>(tsudp, &s, type_of(f, *u), *u, ts, 0);
            if (mcast)
                send<rtpts_usink_t>(rtpts, mcast, type_of(f, *u), *u, ts, 0);
        }
        for (int a = 0; a < (frame % 2 ? 2 : 1); a++) {
            for (size_t i = 0; i < srt.size(); i += 2)
                send<srt_sink_t>(tsudp, &srt[i + 1], 0, f.aac, ts, 1);
            if (mcast)
                send<rtpts_usink_t>(rtpts, mcast, 0, f.aac, 1920, 1);
        }
    }
}

void setup_common(void)
{
    ts_mux_reset();
    ts_set_srt_send(no_send);
    g_media_config.gConfig_audio_switch = 1;
    g_media_config.gConfig_samplerate = 48000;
    g_media_config.gConfig_frameRate[0] = 30;
}

void BM_MuxSecond(benchmark::State &state)
{
    setup_common();
    bool h265 = state.range(0) != 0;
    int callers = (int)state.range(1);
    bool with_mcast = state.range(2) != 0;
    frames_t f(h265);
    std::vector<ts_mux_context_t> ctx((size_t)callers);
    std::vector<srt_sink_t> srt;
    for (int c = 0; c < callers; c++) {
        srt_sink_t v{}, a{};
        v.media = 1, v.ctx = &ctx[(size_t)c], v.sock = 100 + c;
        a.media = 0, a.ctx = &ctx[(size_t)c], a.sock = 100 + c;
        srt.push_back(v);
        srt.push_back(a);
    }
    for (size_t i = 0; i < srt.size(); i += 2) {
        srt[i].tmpSink = &srt[i + 1];
        srt[i + 1].tmpSink = &srt[i];
    }
    // Multicast datagrams really leave through a socket (to a port on this host).
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(sock, (sockaddr *)&to, sizeof to);
    rtpts_usink_t m{};
    m.sock = sock;
    m.seq = 1;
    m.hdr.vpxcc = 0x80;
    m.hdr.mpt = 0x80 | 33;
    uint32_t ts = 0;
    for (auto _ : state)
        one_second(f, srt, with_mcast ? &m : nullptr, ts);
    close(sock);
    state.counters["cpu_per_s"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ts_mux_reset();
}
BENCHMARK(BM_MuxSecond)
    ->ArgNames({"h265", "srt_callers", "mcast"})
    ->Args({0, 1, 1})
    ->Args({0, 3, 1})
    ->Args({1, 1, 1})
    ->Args({1, 3, 1})
    ->Unit(benchmark::kMillisecond);

// One frame into one SRT connection: the cost per frame.
void BM_MuxFrame(benchmark::State &state)
{
    setup_common();
    int kind = (int)state.range(0); // 0 H.264 P, 1 H.265 P, 2 H.264 IDR, 3 H.265 IDR, 4 AAC
    frames_t f(kind == 1 || kind == 3);
    ts_mux_context_t ctx{};
    srt_sink_t v{}, a{};
    v.media = 1, v.ctx = &ctx, v.sock = 7, v.tmpSink = &a;
    a.media = 0, a.ctx = &ctx, a.sock = 7, a.tmpSink = &v;
    auto tsudp = f.h265 ? iovec_send_h265_aac_pack_tsudp : iovec_send_h264_aac_pack_tsudp;
    for (auto &p : f.params)
        send<srt_sink_t>(tsudp, &v, type_of(f, p), p, 0, 0);
    uint32_t ts = 0;
    std::vector<uint8_t> &u = kind == 4 ? f.aac : kind >= 2 ? f.idr : f.p;
    for (auto _ : state) {
        ts += 3000;
        send<srt_sink_t>(tsudp, kind == 4 ? &a : &v, kind == 4 ? 0 : type_of(f, u), u, ts, kind == 4);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)u.size());
    ts_mux_reset();
}
BENCHMARK(BM_MuxFrame)->ArgName("kind")->DenseRange(0, 4);

} // namespace

BENCHMARK_MAIN();
