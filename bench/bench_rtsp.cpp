// What streaming the main stream (1080p H.264, 30 fps, 8 Mbit/s) to RTSP clients costs
// camcored, with 0 (the baseline), 1, 4 and 8 clients over interleaved TCP and over UDP, side
// by side with Debian's gst-rtsp-server serving the same clip to the same clients: real
// connections on loopback (DESCRIBE, SETUP, PLAY), camcored fed by the real frame pump and
// fan-out from the simulated driver.
//
//   scripts/netns-run build/bench/bench_rtsp [--benchmark_filter=...]
//   KRV_BENCH_WINDOW_S: seconds measured per run, default 5
//   KRV_BENCH_ROUNDS:   how many times the whole set runs, one round after the other, so the
//                       two servers and the client counts interleave; default 1
//   KRV_BENCH_VIEWER_CPUS: the CPUs (a hex mask) that stand for the viewers' machines,
//                       default the last CPU; 0 shares every CPU between servers and clients
//
// How it measures:
// - The simulated driver plays a pre-encoded loop of whole GOPs, so once it has encoded the
//   loop its encoder threads cost next to nothing and do not compete with what is measured.
//   The bench records 10 s of the main stream's frames as they pass the pump; that recording
//   is the clip the comparison server (bench_rtsp_gst.py: appsrc, h264parse, rtph264pay, one
//   shared media) plays at the same rate.
// - cpu_ms_per_s: CPU time per second of wall time over the measuring window. camcored: its
//   own sending threads only (the frame pump AVencProc: frame fetch, fan-out, RTP packing and
//   the sends, which on loopback include the kernel's delivery to the receiving socket; the
//   RTSP accept thread, the connection workers and the reaper), each read from its thread CPU
//   clock. gst-rtsp-server: every thread of its process (its feeding thread is a fixed cost
//   that drops out of the marginal cost). The clients' threads are not counted.
// - latency_us: camcored only, from the moment the pump got a main-stream frame descriptor (a
//   frame source around krv_get_a_frame) to the moment the fan-out had written the frame's
//   last RTP packet for every client (its bench hook after the walk); p50 and p99.
// - The clients run apart from the servers, as viewers on other machines would. On loopback,
//   a datagram or segment a server sends is normally delivered to the receiving socket, and
//   the reader woken, inside the server's own send call, and the woken reader then competes
//   with the server for its CPU; a remote viewer costs the camera none of that. So, in its
//   own network namespace only, the bench steers loopback's receive processing to the CPUs
//   of KRV_BENCH_VIEWER_CPUS (receive packet steering), runs the clients' reader threads
//   there, and keeps everything else (camcored's threads, gst-rtsp-server's process) on the
//   other CPUs. Both servers get the same setting; the summary says which was in force.
// - At the end a table gives, per server and transport, the mean CPU over the rounds at
//   0/1/4/8 clients, the marginal cost per added client ((8 clients - 1 client) / 7),
//   camcored's share of gst-rtsp-server's, and camcored's latency percentiles over every frame
//   of every round: p50 at 8 clients and p99 at 1, 4 and 8.
#include "iav_test_plan.h"
#include "iavsim.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"
#include "stream/rtspserver/rtsp_server.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kPort = 18554, kGstPort = 18555, kFps = 30;
const size_t kClipFrames = 10 * kFps;
double g_window_s = 5.0;
std::filesystem::path g_root;

int64_t now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// ---- frame hand-over times, the clip, the fan-out's end ----

std::atomic<int64_t> g_handover_ns{0};
std::atomic<bool> g_measuring{false}, g_stop{false};
std::mutex g_lat_mutex;
std::vector<int64_t> g_latencies;

std::vector<std::vector<uint8_t>> g_clip; // the pump thread fills it, then it stays
std::atomic<bool> g_clip_done{false};

bool key_frame(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i + 4 < n && i < 512; i++)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && ((p[i + 3] & 0x1f) == 7 || (p[i + 3] & 0x1f) == 5))
            return true;
    return false;
}

int timed_frame(venc_frame_desc_t *d)
{
    int r = krv_get_a_frame(d);
    const iav_frame_desc &f = d->arg.frame;
    if (r == 0 && !(f.flags & IAV_FRAME_NO_FRAME) && f.id == 0) {
        g_handover_ns.store(now_ns(), std::memory_order_relaxed);
        if (!g_clip_done.load(std::memory_order_relaxed)) {
            const uint8_t *p = bsb_base + f.data_offset;
            if (!g_clip.empty() || key_frame(p, f.size))
                g_clip.emplace_back(p, p + f.size);
            if (g_clip.size() >= kClipFrames)
                g_clip_done.store(true);
        }
    }
    return r;
}

void video_done(int slot, const venc_frame_desc_t *)
{
    if (slot != 0 || !g_measuring.load(std::memory_order_relaxed))
        return;
    int64_t from = g_handover_ns.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lk(g_lat_mutex);
    g_latencies.push_back(now_ns() - from);
}

// ---- CPU time ----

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

// CPU nanoseconds of camcored's sending threads by thread id.
std::map<pid_t, int64_t> cam_thread_cpu()
{
    std::map<pid_t, int64_t> out;
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return out;
    while (dirent *e = readdir(dir)) {
        pid_t tid = (pid_t)atoi(e->d_name);
        if (tid <= 0)
            continue;
        std::string comm;
        std::getline(std::ifstream("/proc/self/task/" + std::string(e->d_name) + "/comm"), comm);
        if (std::find(std::begin(kCamThreads), std::end(kCamThreads), comm) != std::end(kCamThreads))
            out[tid] = thread_cpu_ns(tid);
    }
    closedir(dir);
    return out;
}

// CPU nanoseconds of every thread of another process (their scheduler run times).
std::map<pid_t, int64_t> process_cpu(pid_t pid)
{
    std::map<pid_t, int64_t> out;
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(base.c_str());
    if (!dir)
        return out;
    while (dirent *e = readdir(dir)) {
        pid_t tid = (pid_t)atoi(e->d_name);
        if (tid <= 0)
            continue;
        long long run = 0;
        std::ifstream(base + "/" + e->d_name + "/schedstat") >> run;
        out[tid] = run;
    }
    closedir(dir);
    return out;
}

int64_t cpu_delta(const std::map<pid_t, int64_t> &before, const std::map<pid_t, int64_t> &after)
{
    int64_t sum = 0;
    for (const auto &[tid, v] : after) {
        auto it = before.find(tid);
        sum += v - (it == before.end() ? 0 : it->second);
    }
    return sum;
}

// ---- the comparison server ----

pid_t g_gst = -1;
int g_gst_stdin = -1;

bool start_gst(const std::string &clip)
{
    std::string script = std::string(KRV_SOURCE_DIR) + "/bench/bench_rtsp_gst.py";
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return false;
    g_gst = fork();
    if (g_gst == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execl("/usr/bin/python3", "python3", script.c_str(), std::to_string(kGstPort).c_str(), clip.c_str(),
              std::to_string(kFps).c_str(), (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    g_gst_stdin = in[1];
    char line[64] = "";
    pollfd p{out[0], POLLIN, 0};
    bool ready = poll(&p, 1, 30000) == 1 && read(out[0], line, sizeof line - 1) > 0 && strncmp(line, "ready", 5) == 0;
    close(out[0]);
    return ready;
}

void stop_gst()
{
    if (g_gst <= 0)
        return;
    close(g_gst_stdin);
    for (int i = 0; i < 50 && waitpid(g_gst, nullptr, WNOHANG) == 0; i++)
        usleep(100 * 1000);
    kill(g_gst, SIGKILL);
    waitpid(g_gst, nullptr, 0);
    g_gst = -1;
}

// ---- one RTSP client ----

struct client {
    int fd = -1, rtp = -1, rtcp = -1;
    std::string pending; // bytes after the last reply
    std::thread reader;
    std::atomic<int64_t> bytes{0};
};

bool send_request(client &c, const std::string &text, std::string &reply)
{
    if (send(c.fd, text.data(), text.size(), MSG_NOSIGNAL) != (ssize_t)text.size())
        return false;
    std::string &buf = c.pending;
    for (;;) {
        size_t head = buf.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t len = 0, at = buf.find("Content-Length:");
            if (at == std::string::npos)
                at = buf.find("Content-length:");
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

// The media's control URL: the description's first a=control after its video m-line.
std::string control_url(const std::string &base, const std::string &sdp)
{
    size_t m = sdp.find("m=video");
    size_t at = sdp.find("a=control:", m == std::string::npos ? 0 : m);
    if (at == std::string::npos)
        return base;
    std::string ctl = sdp.substr(at + 10, sdp.find_first_of("\r\n", at) - at - 10);
    if (ctl.rfind("rtsp://", 0) == 0)
        return ctl;
    return base + "/" + ctl;
}

// The CPUs that stand for the viewers' machines, when the bench could set them apart.
cpu_set_t g_viewer_cpus;
bool g_viewers_apart = false;

void read_media(client *c)
{
    if (g_viewers_apart)
        pthread_setaffinity_np(pthread_self(), sizeof g_viewer_cpus, &g_viewer_cpus);
    uint8_t buf[65536];
    c->bytes += (int64_t)c->pending.size();
    int fd = c->rtp >= 0 ? c->rtp : c->fd;
    while (!g_stop.load()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        c->bytes += n;
    }
}

// Two UDP sockets on an even port and the next.
bool udp_pair(client &c, int *port)
{
    static std::atomic<int> next{42000};
    for (int tries = 0; tries < 200; tries++) {
        int p = next.fetch_add(2);
        if (p > 60000)
            next = p = 42000;
        int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        sa.sin_port = htons((uint16_t)p);
        bool ok = bind(a, (sockaddr *)&sa, sizeof sa) == 0;
        sa.sin_port = htons((uint16_t)(p + 1));
        ok = ok && bind(b, (sockaddr *)&sa, sizeof sa) == 0;
        if (ok) {
            int big = 4 << 20;
            setsockopt(a, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
            c.rtp = a, c.rtcp = b, *port = p;
            return true;
        }
        close(a);
        close(b);
    }
    return false;
}

bool play(client &c, int port, bool udp)
{
    c.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    // Every client from one host, as a recorder pulling several streams, and not from
    // 127.0.0.1 (camcored's place kept for the camera's own player).
    inet_pton(AF_INET, "127.0.0.2", &src.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    dst.sin_port = htons((uint16_t)port);
    struct timeval tv = {5, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (bind(c.fd, (sockaddr *)&src, sizeof src) != 0 || connect(c.fd, (sockaddr *)&dst, sizeof dst) != 0)
        return false;
    std::string uri = "rtsp://127.0.0.1:" + std::to_string(port) + "/1", reply;
    if (!send_request(c, "DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n", reply))
        return false;
    std::string media = control_url(uri, reply);
    std::string transport = "RTP/AVP/TCP;unicast;interleaved=0-1";
    int rtp_port = 0;
    if (udp) {
        if (!udp_pair(c, &rtp_port))
            return false;
        transport = "RTP/AVP;unicast;client_port=" + std::to_string(rtp_port) + "-" + std::to_string(rtp_port + 1);
    }
    if (!send_request(c, "SETUP " + media + " RTSP/1.0\r\nCSeq: 2\r\nTransport: " + transport + "\r\n\r\n", reply))
        return false;
    size_t at = reply.find("Session: ");
    if (at == std::string::npos)
        return false;
    std::string session = reply.substr(at + 9, reply.find_first_of(";\r", at) - at - 9);
    if (!send_request(c, "PLAY " + uri + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\nRange: npt=0.000-\r\n\r\n",
                      reply))
        return false;
    struct timeval none = {0, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    c.reader = std::thread(read_media, &c);
    return true;
}

bool all_slots_free(double timeout_s)
{
    int64_t end = now_ns() + (int64_t)(timeout_s * 1e9);
    while (now_ns() < end) {
        int busy = 0;
        for (const rtsp_worker_t &w : workers)
            busy += w.used.load() != WORKER_STAT_FREE;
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

struct result_sum {
    double cpu = 0;
    std::vector<int64_t> lat; // every frame's latency, over the rounds
    int runs = 0;
};
std::map<std::tuple<int, int, int>, result_sum> g_results; // (server, udp, clients)

// range(0): 0 camcored, 1 gst-rtsp-server; range(1): 0 TCP, 1 UDP; range(2): clients.
void BM_RtspMainStream(benchmark::State &state)
{
    bool gst = state.range(0) == 1, udp = state.range(1) == 1;
    int n = (int)state.range(2);
    if (gst && g_gst <= 0) {
        state.SkipWithError("gst-rtsp-server (python3-gi, gir1.2-gst-rtsp-server-1.0) did not start");
        for (auto _ : state) {
        }
        return;
    }
    std::vector<client> clients(n);
    g_stop = false;
    bool played = true;
    for (client &c : clients)
        if (!play(c, gst ? kGstPort : kPort, udp)) {
            played = false;
            break;
        }
    usleep(1000 * 1000); // the key frame the PLAY asked for, and the first frames
    std::vector<int64_t> rx0;
    for (client &c : clients)
        rx0.push_back(c.bytes.load());
    auto before = gst ? process_cpu(g_gst) : cam_thread_cpu();
    {
        std::lock_guard<std::mutex> lk(g_lat_mutex);
        g_latencies.clear();
    }
    int64_t t0 = now_ns();
    g_measuring = true;
    for (auto _ : state)
        usleep((useconds_t)(g_window_s * 1e6));
    g_measuring = false;
    int64_t wall = now_ns() - t0;
    auto after = gst ? process_cpu(g_gst) : cam_thread_cpu();
    double secs = (double)wall / 1e9;
    double rx_min = n ? 1e18 : 0;
    for (size_t i = 0; i < clients.size(); i++)
        rx_min = std::min(rx_min, (double)(clients[i].bytes.load() - rx0[i]) * 8 / 1e6 / secs);
    g_stop = true;
    for (client &c : clients) {
        if (c.fd >= 0)
            shutdown(c.fd, SHUT_RDWR);
        if (c.reader.joinable())
            c.reader.join();
        for (int fd : {c.fd, c.rtp, c.rtcp})
            if (fd >= 0)
                close(fd);
    }
    std::vector<int64_t> lat;
    {
        std::lock_guard<std::mutex> lk(g_lat_mutex);
        lat.swap(g_latencies);
    }
    double cpu = (double)cpu_delta(before, after) / 1e6 / secs;
    state.counters["clients"] = n;
    state.counters["cpu_ms_per_s"] = cpu;
    state.counters["rx_mbit_per_s_min"] = rx_min; // the slowest client's media rate
    if (!gst) {
        state.counters["latency_us_p50"] = percentile(lat, 0.50);
        state.counters["latency_us_p99"] = percentile(lat, 0.99);
    }
    if (!played)
        state.SkipWithError("an RTSP client could not play");
    else if (n && rx_min < 1.0)
        state.SkipWithError("a client received (almost) nothing");
    else {
        result_sum &r = g_results[{gst, udp, n}];
        r.cpu += cpu;
        r.lat.insert(r.lat.end(), lat.begin(), lat.end());
        r.runs++;
    }
    if (!gst && !all_slots_free(10))
        state.SkipWithError("the server did not free the slots");
    if (gst)
        usleep(500 * 1000); // the shared media goes down with its last client
}

void register_all(int rounds)
{
    for (int round = 1; round <= rounds; round++)
        for (int gst : {0, 1})
            for (int udp : {0, 1})
                for (int n : {0, 1, 4, 8}) {
                    std::string name = std::string("BM_RtspMainStream/") + (gst ? "gst" : "camcored") +
                                       (udp ? "/udp/" : "/tcp/") + std::to_string(n);
                    if (rounds > 1)
                        name += "/round:" + std::to_string(round);
                    benchmark::RegisterBenchmark(name.c_str(), BM_RtspMainStream)
                        ->Args({gst, udp, n})
                        ->Iterations(1)
                        ->UseRealTime()
                        ->Unit(benchmark::kSecond);
                }
}

double mean_cpu(int gst, int udp, int n)
{
    auto it = g_results.find({gst, udp, n});
    return it == g_results.end() || !it->second.runs ? -1 : it->second.cpu / it->second.runs;
}

double pooled_percentile(int gst, int udp, int n, double p)
{
    auto it = g_results.find({gst, udp, n});
    if (it == g_results.end() || it->second.lat.empty())
        return -1;
    std::vector<int64_t> all = it->second.lat;
    return percentile(all, p);
}

void print_summary(const std::string &viewers)
{
    printf("\nCPU per second of wall time (ms/s; camcored: its sending threads; gst-rtsp-server: its process),\n"
           "marginal = (8 clients - 1 client) / 7, and camcored's latency (pump hand-over -> last packet written\n"
           "for every client, us; over every frame of every round):\n");
    printf("%-9s %-4s %8s %8s %8s %8s %10s %8s %8s %8s %8s %8s\n", "server", "tr", "0", "1", "4", "8", "marginal",
           "ratio", "p50@8", "p99@1", "p99@4", "p99@8");
    for (int udp : {0, 1}) {
        double marg[2] = {NAN, NAN}; // not measured
        for (int gst : {0, 1}) {
            double c1 = mean_cpu(gst, udp, 1), c8 = mean_cpu(gst, udp, 8);
            marg[gst] = c1 >= 0 && c8 >= 0 ? (c8 - c1) / 7 : NAN;
        }
        for (int gst : {0, 1}) {
            printf("%-9s %-4s", gst ? "gst" : "camcored", udp ? "udp" : "tcp");
            for (int n : {0, 1, 4, 8})
                printf(" %8.2f", mean_cpu(gst, udp, n));
            printf(" %10.3f", marg[gst]);
            // A marginal cost below zero is a step smaller than the noise between windows.
            if (!gst && !std::isnan(marg[0]) && marg[1] > 0)
                printf(" %8.2f", marg[0] / marg[1]);
            else
                printf(" %8s", "");
            if (!gst)
                printf(" %8.0f %8.0f %8.0f %8.0f", pooled_percentile(0, udp, 8, 0.50),
                       pooled_percentile(0, udp, 1, 0.99), pooled_percentile(0, udp, 4, 0.99),
                       pooled_percentile(0, udp, 8, 0.99));
            printf("\n");
        }
    }
    int rounds = 0;
    for (const auto &r : g_results)
        rounds = std::max(rounds, r.second.runs);
    printf("(ratio: camcored's marginal cost / gst-rtsp-server's; %d round(s) of %.0f s windows;\n"
           " viewers: %s)\n",
           rounds, g_window_s, viewers.c_str());
}

// Moves loopback's receive processing (delivery to the clients' sockets and their wake-ups)
// to the CPUs of `mask`, in this network namespace only, and keeps this process (and so every
// thread and child it starts later) on the other CPUs. sysfs shows the devices of the
// namespace it is mounted from, so it is mounted privately, in a mount namespace of our own.
// Must run before any thread starts (a threaded process cannot leave its mount namespace).
// Returns what the summary says.
std::string set_viewers_apart(const std::string &mask)
{
    // The namespace is the host's if it is init's; where init's cannot be read (a container),
    // scripts/netns-run's mark says it is ours.
    struct stat self_ns, init_ns;
    bool own = stat("/proc/self/ns/net", &self_ns) == 0 &&
               (stat("/proc/1/ns/net", &init_ns) == 0 ? self_ns.st_ino != init_ns.st_ino
                                                      : getenv("KRV_CAMERA_ADDR") != nullptr);
    if (!own)
        return "on the servers' CPUs (not in a network namespace of its own; run it with scripts/netns-run)";
    uint64_t bits = strtoull(mask.c_str(), nullptr, 16);
    cpu_set_t all, servers;
    CPU_ZERO(&g_viewer_cpus);
    CPU_ZERO(&servers);
    if (sched_getaffinity(0, sizeof all, &all) != 0)
        return "on the servers' CPUs (the CPUs this process may use are unknown)";
    for (int cpu = 0; cpu < 64 && cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &all))
            CPU_SET(cpu, (bits >> cpu) & 1 ? &g_viewer_cpus : &servers);
    if (!bits)
        return "on the servers' CPUs (KRV_BENCH_VIEWER_CPUS=0)";
    if (!CPU_COUNT(&g_viewer_cpus) || !CPU_COUNT(&servers))
        return "on the servers' CPUs (mask " + mask + " leaves the viewers or the servers no CPU)";
    std::string dir = (g_root / "sys").string();
    mkdir(dir.c_str(), 0755);
    std::string why;
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", dir.c_str(), "sysfs", 0, nullptr) != 0)
        why = std::string("sysfs could not be mounted: ") + strerror(errno);
    else {
        std::ofstream(dir + "/class/net/lo/queues/rx-0/rps_cpus") << mask << "\n";
        std::string now;
        std::ifstream(dir + "/class/net/lo/queues/rx-0/rps_cpus") >> now;
        if (strtoull(now.c_str(), nullptr, 16) != bits)
            why = "loopback refused the receive CPUs " + mask;
        umount(dir.c_str());
    }
    rmdir(dir.c_str());
    if (why.empty() && sched_setaffinity(0, sizeof servers, &servers) != 0)
        why = std::string("the servers could not be kept off them: ") + strerror(errno);
    if (!why.empty())
        return "on the servers' CPUs (" + why + ")";
    g_viewers_apart = true;
    return "receive work and readers on the CPUs of mask " + mask + ", the servers on the others";
}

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
    fanout_set_video_done_hook(video_done);
    g_frames_at_start = venc_frame_count[0];
    pthread_create(&g_pump, nullptr, AVencProc, nullptr);
    set_rtsp_port(kPort);
    pthread_create(&g_server, nullptr, rtspserver_main, nullptr);
    pthread_detach(g_server);
    if (!wait_for(server_listening, 30) || !wait_for(frames_flow, 120))
        return false;
    if (!wait_for([] { return g_clip_done.load(); }, 60))
        return false;
    std::string clip = (g_root / "clip.h264").string();
    std::ofstream f(clip, std::ios::binary);
    for (const std::vector<uint8_t> &frame : g_clip) {
        uint32_t n = (uint32_t)frame.size(); // little-endian on this machine, as the reader takes it
        f.write((const char *)&n, 4);
        f.write((const char *)frame.data(), (std::streamsize)frame.size());
    }
    f.close();
    if (!start_gst(clip))
        fprintf(stderr, "bench_rtsp: the comparison server did not start; its runs are skipped\n");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    char dir[] = "/tmp/bench_rtsp.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::filesystem::path root = dir;
    g_root = root;
    if (const char *w = getenv("KRV_BENCH_WINDOW_S"))
        g_window_s = std::max(1.0, atof(w));
    std::filesystem::create_directories(root / "dev");
    std::filesystem::create_directories(root / "sim");
    std::ofstream(root / "dev" / "iav").close();
    char last_cpu[32];
    snprintf(last_cpu, sizeof last_cpu, "%llx", 1ull << std::min(63L, std::max(0L, sysconf(_SC_NPROCESSORS_ONLN) - 1)));
    const char *cpus = getenv("KRV_BENCH_VIEWER_CPUS");
    std::string viewers = set_viewers_apart(cpus ? cpus : last_cpu);
    int rounds = 1;
    if (const char *r = getenv("KRV_BENCH_ROUNDS"))
        rounds = std::max(1, atoi(r));
    setenv("KRV_ROOT", dir, 1);
    setenv("KRV_DELAY_SCALE", "0.05", 0);
    benchmark::Initialize(&argc, argv);
    if (!start_streaming()) {
        fprintf(stderr, "bench_rtsp: the pipeline, the pump or the server did not start\n");
        return 1;
    }
    register_all(rounds);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_gst();
    print_summary(viewers);
    rtsp_server_stop();
    g_VAencProc_Start = 0;
    pthread_join(g_pump, nullptr);
    krv_stop_all_encode();
    krv_close_iav();
    std::filesystem::remove_all(root);
    return 0;
}
