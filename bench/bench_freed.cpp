// FreeD latency: a position report written on the microcontroller's line, read by the line's
// reader one byte at a time as the reader thread does, to the D1 message a peer receives.
// Reports the median and the 99th percentile of the latency in microseconds.
#include "control/communication.h"
#include "control/communication_internal.h"
#include "config/parse_config.h"
#include "krv_path.h"
#include "ptz/freed/freed.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Port 0 lets the kernel pick a free port; getsockname then reads the chosen one back, so *bound
// holds an address others can send to. The caller owns the descriptor.
int udp_socket(sockaddr_in *bound)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (const sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    *bound = a;
    return fd;
}

void BM_PositionReportToD1(benchmark::State &state)
{
    char tmpl[] = "/tmp/krvbench.XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/dev");
    const uint16_t block[8] = {100, 0x123, 4860, 0x3FFF, 0, 0, 0, 4860};
    FILE *f = fopen((root + "/dev/sm_af_zoom_focus_value").c_str(), "wb");
    fwrite(block, sizeof block, 1, f);
    fclose(f);
    setenv("KRV_ROOT", root.c_str(), 1);
    krv_path_reset();

    sockaddr_in camera_addr, peer_addr;
    int camera = udp_socket(&camera_addr), peer = udp_socket(&peer_addr);
    // The setting takes the port in host byte order, while the socket address holds it in network
    // order.
    g_media_config.gConfig_freeddataport = ntohs(peer_addr.sin_port);
    freed_set_reply_socket(camera);
    freed_set_peer(&peer_addr);
    // The last byte is the FreeD checksum, which brings the sum of the message to 0x40 modulo 256:
    // 0xD0 + 0x01 + 0x01 + 0x6E = 0x140.
    const uint8_t start[4] = {0xD0, 0x01, 0x01, 0x6E};
    virtual_command_handle(start, 4);

    int line[2];
    // A pipe takes the place of the serial line. O_NONBLOCK makes a read of the empty pipe return
    // at once instead of hanging the benchmark.
    if (pipe2(line, O_CLOEXEC | O_NONBLOCK) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const uint8_t report[10] = {0x71, 0x0, 0xE, 0x1, 0x0, 0x0, 0x0, 0x9, 0x0, 0xFF};
    std::vector<double> us;
    uint8_t got[64];
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (write(line[1], report, sizeof report) != (ssize_t)sizeof report)
            state.SkipWithError("line write");
        // One call per byte, ten in all; the closing 0xFF is handed over by the last.
        for (size_t i = 0; i < sizeof report; ++i)
            rx_from_stm32_uart(line[0]);
        // The peer socket blocks, so the clock stops only once a datagram is in hand.
        ssize_t n = recv(peer, got, sizeof got, 0);
        auto t1 = std::chrono::steady_clock::now();
        if (n != FREED_PLAIN_LEN || got[0] != 0xD1)
            state.SkipWithError("no D1 message");
        // Stored after t1, so growth of the vector stays out of the percentiles.
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        // Needs the sorted order. With 5000 samples the median is index 2500 and the 99th
        // percentile index 4950.
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    close(line[0]);
    close(line[1]);
    close(camera);
    close(peer);
    freed_test_reset();
    std::filesystem::remove_all(root);
}
// A fixed count makes the library run the function once, without trial runs to find a count.
BENCHMARK(BM_PositionReportToD1)->Iterations(5000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
