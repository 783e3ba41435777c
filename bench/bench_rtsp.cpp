// What streaming the main stream (1080p H.264, 30 fps) to RTSP clients costs camcored, with 0
// (the baseline), 1, 4 and 8 clients that play it with RTP interleaved in their RTSP
// connections: real connections to the RTSP server on loopback (DESCRIBE, SETUP, PLAY), fed
// by the real frame pump and fan-out from the simulated driver.
//
//   build/bench/bench_rtsp [--benchmark_filter=...]   (runs on loopback, in a device root of its own)
//
// How it measures:
// - The simulated driver plays a pre-encoded loop of whole GOPs, so once it has encoded the
//   loop its encoder threads cost next to nothing and do not compete with what is measured.
// - cpu_ms_per_s: the CPU time of camcored's own threads only, per second of wall time over
//   the measuring window: the frame pump (AVencProc: frame fetch, fan-out, RTP packing and the
//   sends, which on loopback include the kernel's delivery to the receiving socket), the RTSP
//   accept thread, the connection workers and the reaper. The threads are picked by the
//   names they give themselves; each one's CPU time is read from its thread CPU clock at the
//   start and the end of the window. The driver's threads, the benchmark's client threads
//   and its main thread are not counted. pump_cpu_ms_per_s is the frame pump's share.
// - latency_us: from the moment the pump got a main-stream frame descriptor (a frame source
//   around krv_get_a_frame, right before the pump hands the frame to the fan-out) to the
//   moment a client's recv returned the first RTP packet of that frame. Frames are matched by
//   the RTP time stamp, which at the 48 kHz audio rate is the frame's 90 kHz pts. The samples
//   of all clients are pooled; p50 and p99 are reported.
#include "iav_test_plan.h"
#include "iavsim.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"
#include "stream/myrtp.h"
#include "stream/rtspserver/rtsp_server.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kPort = 18554;
const double kWindowS = 3.0;

int64_t now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// ---- frame hand-over times, by RTP time stamp ----

struct handover {
    std::atomic<uint32_t> ts{0};
    std::atomic<int64_t> ns{0};
};
handover g_handovers[1024];

int timed_frame(venc_frame_desc_t *d)
{
    int r = krv_get_a_frame(d);
    const iav_frame_desc &f = d->arg.frame;
    if (r == 0 && !(f.flags & IAV_FRAME_NO_FRAME) && f.id == 0) {
        handover &h = g_handovers[(uint32_t)f.pts % 1024];
        h.ts.store(0, std::memory_order_relaxed);
        h.ns.store(now_ns(), std::memory_order_relaxed);
        h.ts.store((uint32_t)f.pts, std::memory_order_release);
    }
    return r;
}

int64_t handover_ns(uint32_t ts)
{
    const handover &h = g_handovers[ts % 1024];
    if (h.ts.load(std::memory_order_acquire) != ts)
        return -1;
    return h.ns.load(std::memory_order_relaxed);
}

// ---- CPU time of camcored's threads ----

const char *const kCamThreads[] = {"AVencProc", "rtspserver_main", "rtsp_worker_fun", "rtsp_worker_ter"};

// The CPU clock of another thread of this process (the kernel's encoding of a per-thread
// scheduler clock, as pthread_getcpuclockid makes it).
int64_t thread_cpu_ns(pid_t tid)
{
    clockid_t id = (clockid_t)((~(unsigned)tid << 3) | 6);
    struct timespec t;
    if (clock_gettime(id, &t) != 0)
        return 0;
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// CPU nanoseconds of camcored's threads by thread id.
std::map<pid_t, std::pair<bool, int64_t>> cam_thread_cpu()
{
    std::map<pid_t, std::pair<bool, int64_t>> out;
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return out;
    while (dirent *e = readdir(dir)) {
        pid_t tid = (pid_t)atoi(e->d_name);
        if (tid <= 0)
            continue;
        std::string comm;
        std::getline(std::ifstream("/proc/self/task/" + std::string(e->d_name) + "/comm"), comm);
        bool cam = std::find(std::begin(kCamThreads), std::end(kCamThreads), comm) != std::end(kCamThreads);
        if (cam)
            out[tid] = {comm == "AVencProc", thread_cpu_ns(tid)};
    }
    closedir(dir);
    return out;
}

// ---- one RTSP client ----

struct client {
    int fd = -1;
    std::string pending; // bytes after the last reply
    std::thread reader;
    std::vector<int64_t> latencies;
    // Interleaved packet parsing: the 4-byte frame header and the RTP header up to the time stamp.
    uint8_t hdr[12];
    size_t have = 0, skip = 0;
    uint32_t last_ts = 0;
    bool any = false;
};

std::atomic<bool> g_measuring{false}, g_stop{false};

bool send_request(client &c, const std::string &text, std::string &reply)
{
    if (send(c.fd, text.data(), text.size(), MSG_NOSIGNAL) != (ssize_t)text.size())
        return false;
    std::string &buf = c.pending;
    for (;;) {
        size_t head = buf.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t len = 0, at = buf.find("Content-Length:");
            if (at != std::string::npos && at < head)
                len = strtoul(buf.c_str() + at + 15, nullptr, 10);
            if (buf.size() >= head + 4 + len) {
                reply = buf.substr(0, head + 4 + len);
                buf.erase(0, head + 4 + len);
                return reply.compare(0, 12, "RTSP/1.0 200") == 0;
            }
        }
        char chunk[4096];
        ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buf.append(chunk, (size_t)n);
    }
}

// Feeds received bytes through the interleaved framing; the first packet of every new RTP
// time stamp on channel 0 gives a latency sample.
bool feed(client &c, const uint8_t *p, size_t n, int64_t t)
{
    while (n > 0) {
        if (c.skip > 0) {
            size_t k = std::min(n, c.skip);
            p += k, n -= k, c.skip -= k;
            continue;
        }
        size_t k = std::min(n, sizeof c.hdr - c.have);
        memcpy(c.hdr + c.have, p, k);
        p += k, n -= k, c.have += k;
        if (c.have < sizeof c.hdr)
            break;
        c.have = 0;
        size_t len = (size_t)c.hdr[2] << 8 | c.hdr[3];
        if (c.hdr[0] != '$' || len < 8)
            return false;
        c.skip = len - 8;
        uint32_t ts = (uint32_t)c.hdr[8] << 24 | (uint32_t)c.hdr[9] << 16 | (uint32_t)c.hdr[10] << 8 | c.hdr[11];
        if (c.hdr[1] != 0 || (c.any && ts == c.last_ts))
            continue;
        c.any = true;
        c.last_ts = ts;
        int64_t from = handover_ns(ts);
        if (from > 0 && g_measuring.load(std::memory_order_relaxed))
            c.latencies.push_back(t - from);
    }
    return true;
}

void read_media(client *c)
{
    uint8_t buf[65536];
    feed(*c, (const uint8_t *)c->pending.data(), c->pending.size(), now_ns());
    while (!g_stop.load()) {
        ssize_t n = recv(c->fd, buf, sizeof buf, 0);
        int64_t t = now_ns();
        if (n <= 0 || !feed(*c, buf, (size_t)n, t))
            break;
    }
}

bool play(client &c)
{
    c.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    // Not the loopback reserve slot, and a host per client: one host holds only four slots.
    static std::atomic<int> clients_made{0};
    std::string from = "127.0.0." + std::to_string(2 + clients_made++ % 200);
    inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    dst.sin_port = htons(kPort);
    struct timeval tv = {5, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (bind(c.fd, (sockaddr *)&src, sizeof src) != 0 || connect(c.fd, (sockaddr *)&dst, sizeof dst) != 0)
        return false;
    std::string uri = "rtsp://127.0.0.1:" + std::to_string(kPort) + "/1", reply;
    if (!send_request(c, "DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n", reply) ||
        !send_request(c, "SETUP " + uri + "/trackID=0 RTSP/1.0\r\nCSeq: 2\r\n"
                         "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n", reply))
        return false;
    size_t at = reply.find("Session: ");
    if (at == std::string::npos)
        return false;
    std::string session = reply.substr(at + 9, reply.find_first_of(";\r", at) - at - 9);
    if (!send_request(c, "PLAY " + uri + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\n\r\n", reply))
        return false;
    struct timeval none = {0, 0}; // the reader blocks until media or the shutdown
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    c.reader = std::thread(read_media, &c);
    return true;
}

bool all_slots_free(double timeout_s)
{
    int64_t end = now_ns() + (int64_t)(timeout_s * 1e9);
    while (now_ns() < end) {
        int busy = 0;
        for (int i = 0; i <= max_rtsp_workers; i++)
            busy += workers[i].used.load() != WORKER_STAT_FREE;
        if (!busy)
            return true;
        usleep(20 * 1000);
    }
    return false;
}

double percentile(std::vector<int64_t> &v, double p)
{
    if (v.empty())
        return 0;
    size_t i = std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + (long)i, v.end());
    return (double)v[i] / 1000.0;
}

// ---- the benchmark ----

void BM_RtspMainStream(benchmark::State &state)
{
    int n = (int)state.range(0);
    std::vector<client> clients(n);
    g_stop = false;
    for (client &c : clients)
        if (!play(c)) {
            state.SkipWithError("an RTSP client could not play");
            break;
        }
    usleep(500 * 1000); // the key frame the PLAY asked for, and the first frames
    int frames0 = venc_frame_count[0];
    auto before = cam_thread_cpu();
    int64_t t0 = now_ns();
    g_measuring = true;
    for (auto _ : state)
        usleep((useconds_t)(kWindowS * 1e6));
    g_measuring = false;
    int64_t wall = now_ns() - t0;
    auto after = cam_thread_cpu();
    int frames = venc_frame_count[0] - frames0;
    g_stop = true;
    std::vector<int64_t> all;
    for (client &c : clients) {
        if (c.fd >= 0)
            shutdown(c.fd, SHUT_RDWR);
        if (c.reader.joinable())
            c.reader.join();
        if (c.fd >= 0)
            close(c.fd);
        all.insert(all.end(), c.latencies.begin(), c.latencies.end());
    }
    int64_t cpu = 0, pump = 0;
    for (const auto &[tid, v] : after) {
        auto it = before.find(tid);
        int64_t d = v.second - (it == before.end() ? 0 : it->second.second);
        cpu += d;
        if (v.first)
            pump += d;
    }
    double secs = (double)wall / 1e9;
    state.counters["clients"] = n;
    state.counters["frames_per_s"] = frames / secs;
    state.counters["cpu_ms_per_s"] = (double)cpu / 1e6 / secs;
    state.counters["pump_cpu_ms_per_s"] = (double)pump / 1e6 / secs;
    state.counters["samples"] = (double)all.size();
    state.counters["latency_us_p50"] = percentile(all, 0.50);
    state.counters["latency_us_p99"] = percentile(all, 0.99);
    if (!all_slots_free(10))
        state.SkipWithError("the server did not free the slots");
}
BENCHMARK(BM_RtspMainStream)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- set-up: the pipeline in loop mode, the frame pump, the RTSP server ----

pthread_t g_pump, g_server;

bool wait_for(bool (*cond)(), double timeout_s)
{
    int64_t end = now_ns() + (int64_t)(timeout_s * 1e9);
    while (now_ns() < end) {
        if (cond())
            return true;
        usleep(50 * 1000);
    }
    return false;
}

bool server_listening()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

int g_frames_at_start = 0;
bool frames_flow()
{
    return venc_frame_count[0] > g_frames_at_start + 30;
}

bool start_streaming()
{
    iavsim_set_encode_mode(IAVSIM_ENCODE_LOOP);
    if (krv_open_iav() < 0)
        return false;
    iav_test_stream main, sub;
    main.width = 1920, main.height = 1080, main.kbps = 8000;
    sub.width = 320, sub.height = 240, sub.kbps = 300;
    video_para_t plan = iav_test_plan(6, 1, main, sub, 30);
    if (krv_int_avi(&plan) < 0 || krv_start_encode() < 0)
        return false;
    set_config_enType(0, 2);
    set_config_enType(1, 2);
    media_sink_lists_init();
    bsb_base = krv_map_bsb();
    if (!bsb_base)
        return false;
    set_venc_frame_source(timed_frame);
    g_frames_at_start = venc_frame_count[0];
    pthread_create(&g_pump, nullptr, AVencProc, nullptr);
    set_rtsp_port(kPort);
    pthread_create(&g_server, nullptr, rtspserver_main, nullptr);
    pthread_detach(g_server);
    return wait_for(server_listening, 30) && wait_for(frames_flow, 120);
}

} // namespace

int main(int argc, char **argv)
{
    char dir[] = "/tmp/bench_rtsp.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::filesystem::path root = dir;
    std::filesystem::create_directories(root / "dev");
    std::filesystem::create_directories(root / "sim");
    std::ofstream(root / "dev" / "iav").close();
    setenv("KRV_ROOT", dir, 1);
    setenv("KRV_DELAY_SCALE", "0.05", 0);
    benchmark::Initialize(&argc, argv);
    if (!start_streaming()) {
        fprintf(stderr, "bench_rtsp: the pipeline, the pump or the server did not start\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rtsp_server_stop();
    g_VAencProc_Start = 0;
    pthread_join(g_pump, nullptr);
    krv_stop_all_encode();
    krv_close_iav();
    std::filesystem::remove_all(root);
    return 0;
}
