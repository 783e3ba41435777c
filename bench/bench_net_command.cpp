// The network command interpreter's speed, on loopback sockets of ephemeral ports (no fixed
// port is bound, so it runs anywhere):
//
//   InquiryRoundTrip        a client sends the serial-number inquiry 81 0B 01 18 FF over UDP
//                           and waits for its answer, 10,000 times; a camera thread runs the
//                           receive step and the processing step as soon as a frame is there.
//                           median_us and p99_us are the round-trip percentiles.
//   InquiryRoundTripPaced   the same through the processing thread's real pass, which sleeps
//                           10 ms on every pass: what a controller sees from the camera.
//   DispatchFramesPerSecond net_command_process on a mix of frames, answers sent to a UDP sink.
//   ReceiveAndDispatch      datagram in, receive step, processing step, answer out, one thread.
//
//   build/bench/bench_net_command [--benchmark_filter=...]
#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_path.h"
#include "control/net_command.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint8_t kInquiry[] = {0x81, 0x0B, 0x01, 0x18, 0xFF};

std::string g_root;

void remove_root(void)
{
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

// A scratch device root holding the serial number the inquiry reads back.
void setup_once(void)
{
    if (!g_root.empty())
        return;
    char dir[] = "/tmp/bench_net_command.XXXXXX";
    if (!mkdtemp(dir))
        abort();
    g_root = dir;
    atexit(remove_root);
    mkdir((g_root + "/data").c_str(), 0755);
    FILE *f = fopen((g_root + "/data/serial_num_file").c_str(), "w");
    fputs("BENCH0001", f);
    fclose(f);
    setenv("KRV_ROOT", g_root.c_str(), 1);
    krv_path_reset();
    command_queues_create();
    set_lens_init_flag(1);
}

struct udp_pair_t {
    int camera, client;
    sockaddr_in camera_addr{}, client_addr{};
    udp_pair_t()
    {
        camera = bound(&camera_addr);
        client = bound(&client_addr);
    }
    ~udp_pair_t()
    {
        close(camera);
        close(client);
    }
    static int bound(sockaddr_in *addr)
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr *)&a, sizeof a);
        socklen_t len = sizeof *addr;
        getsockname(fd, (sockaddr *)addr, &len);
        return fd;
    }
    void send_to_camera(const void *frame, size_t length) const
    {
        sendto(client, frame, length, 0, (const sockaddr *)&camera_addr, sizeof camera_addr);
    }
};

bool wait_readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

void drain(int fd)
{
    uint8_t buf[2048];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// Sends the inquiry, waits for its answer; one iteration per round trip.
void round_trips(benchmark::State &state, const udp_pair_t &udp)
{
    std::vector<double> us;
    us.reserve(state.max_iterations);
    uint8_t answer[64];
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        udp.send_to_camera(kInquiry, sizeof kInquiry);
        if (!wait_readable(udp.client, 2000) || recv(udp.client, answer, sizeof answer, 0) <= 0) {
            state.SkipWithError("no answer");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_InquiryRoundTrip(benchmark::State &state)
{
    setup_once();
    udp_pair_t udp;
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        while (!stop) {
            if (!wait_readable(udp.camera, 50))
                continue;
            rx_from_udp(udp.camera);
            command_process_network_step(CMD_QUEUE_UDP, NET_CHANNEL_UDP);
        }
    });
    round_trips(state, udp);
    stop = true;
    camera.join();
}
BENCHMARK(BM_InquiryRoundTrip)->Iterations(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_InquiryRoundTripPaced(benchmark::State &state)
{
    setup_once();
    udp_pair_t udp;
    std::atomic<bool> stop{false};
    std::thread receive([&] {
        while (!stop)
            if (wait_readable(udp.camera, 50))
                rx_from_udp(udp.camera);
    });
    command_process_start(); // clears the lens-ready flag, which the lens would set
    set_lens_init_flag(1);
    std::thread process([&] {
        while (!stop)
            command_process_pass();
    });
    round_trips(state, udp);
    stop = true;
    receive.join();
    process.join();
}
BENCHMARK(BM_InquiryRoundTripPaced)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DispatchFramesPerSecond(benchmark::State &state)
{
    setup_once();
    udp_pair_t udp;
    const std::vector<std::vector<uint8_t>> frames = {
        {0x81, 0x0B, 0x01, 0x18, 0xFF},                         // serial-number inquiry
        {0x81, 0x09, 0x04, 0x47, 0xFF},                         // zoom inquiry (not built: 5)
        {0x81, 0x7F, 0x00, 0x00, 0xFF},                         // unknown: 4
        {0x81, 0x01, 0x06, 0x01, 0x08, 0x08, 0x03, 0x03, 0xFF}, // pan-tilt stop, deep in the table
        {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01},             // Pelco-D stop
    };
    uint8_t frame[CMD_QUEUE_SLOT_SIZE] = {};
    size_t i = 0;
    for (auto _ : state) {
        const auto &f = frames[i++ % frames.size()];
        std::copy(f.begin(), f.end(), frame);
        net_command_process(frame, (int)f.size(), NET_CHANNEL_UDP, udp.camera, 1, (int)i, &udp.client_addr);
        if (i % 64 == 0)
            drain(udp.client);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchFramesPerSecond);

void BM_ReceiveAndDispatch(benchmark::State &state)
{
    setup_once();
    udp_pair_t udp;
    for (auto _ : state) {
        udp.send_to_camera(kInquiry, sizeof kInquiry);
        rx_from_udp(udp.camera);
        command_process_network_step(CMD_QUEUE_UDP, NET_CHANNEL_UDP);
        drain(udp.client);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveAndDispatch);

} // namespace

BENCHMARK_MAIN();
