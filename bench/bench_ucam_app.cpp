// The USB application side's cost per frame on the encoder pump's thread: send_pack2usb with
// no host streaming (the usual case), with the FPGA bridge taking every H.264 frame (the
// simulated bridge journals each request to a file, which costs more than the product's
// ioctl), and the microphone's 32-to-16-bit conversion per 10 ms period. The gadget senders'
// own copy per frame is timed by bench_ucam.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "usb/ucam_file.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"

namespace {

struct sim_root {
    std::string dir;
    sim_root()
    {
        char tmpl[] = "/tmp/bench_ucam_app.XXXXXX";
        dir = mkdtemp(tmpl);
        setenv("KRV_ROOT", dir.c_str(), 1);
        for (const char *d : {"/dev", "/sim"})
            mkdir((dir + d).c_str(), 0755);
        fclose(fopen((dir + "/dev/nfc").c_str(), "w"));
    }
    ~sim_root()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// One device root for the whole run: the programs map device paths under the first root
// they see.
sim_root &root()
{
    static sim_root r;
    return r;
}

struct h264_frames {
    std::vector<uint8_t> buf = std::vector<uint8_t>(256 * 1024, 0x55);
    venc_frame_desc_t sps{}, p{};
    h264_frames()
    {
        const uint8_t sps_head[] = {0, 0, 0, 1, 0x67, 0x42};
        const uint8_t p_head[] = {0, 0, 0, 1, 0x41, 0x9A};
        memcpy(buf.data(), sps_head, sizeof sps_head);
        memcpy(buf.data() + 4096, p_head, sizeof p_head);
        sps.arg.frame.size = 4096;
        p.arg.frame.size = 60000;
        p.arg.frame.data_offset = 4096;
        bsb_base = buf.data();
    }
};

void BM_SendPack2Usb_NoHost(benchmark::State &state)
{
    root();
    h264_frames f;
    set_usb_stream_enable(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(send_pack2usb(0, &f.p));
    bsb_base = nullptr;
}
BENCHMARK(BM_SendPack2Usb_NoHost);

void BM_SendPack2Usb_Bridge(benchmark::State &state)
{
    root();
    h264_frames f;
    ucam_file_forget();
    ucam_file_init();
    set_config_enType(0, 2);
    set_usb_encode_type(2);
    set_usb_stream_enable(1);
    send_pack2usb(0, &f.sps);
    for (auto _ : state)
        benchmark::DoNotOptimize(send_pack2usb(0, &f.p));
    set_usb_stream_enable(0);
    ucam_file_forget();
    bsb_base = nullptr;
}
BENCHMARK(BM_SendPack2Usb_Bridge);

void BM_MicS32Period(benchmark::State &state)
{
    const int samples = 480 * 2; // 10 ms of 48 kHz stereo
    std::vector<int32_t> in(samples, 0x12345678);
    std::vector<int16_t> out(samples);
    for (auto _ : state) {
        uac_s32_to_s16((const uint8_t *)in.data(), samples, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_MicS32Period);

} // namespace

BENCHMARK_MAIN();
