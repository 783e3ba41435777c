// The USB camera's raw-video path per 1080p frame: the NV12 to YUY2 conversion, and the NV12
// sender's copy into a gadget buffer (the simulated driver, whose host takes every buffer).
#include <benchmark/benchmark.h>

#include <linux/videodev2.h>

#include <cstring>
#include <vector>

#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_sim.h"
#include "uvc_api.h"
#include "uvc_dev.h"
#include "uvc_event.h"
#include "uvc_video.h"

// Answers the UVC code's stream queries with stubs that report the stream as on and accept each
// format or status change, so the benchmarks need no encoder behind them. One benchmark times the
// bare conversion on two buffers; the other two send frames through a raw_stream, which is built
// before the timed loop and torn down after it. Each send is followed by a drain of what the
// simulated host collected.
int uvc_api_get_stream_status(uvc_dev_t *, uint32_t, int *on)
{
    *on = 1;
    return 0;
}
int uvc_api_set_format(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_stream_status(uvc_dev_t *, uint32_t, int) { return 0; }

namespace {

constexpr int W = 1920, H = 1080;

void quiet(int, const char *, va_list) {}

void BM_Nv12ToYuy2_1080p(benchmark::State &state)
{
    // NV12 takes 1.5 bytes a pixel and YUY2 takes 2: 3,110,400 bytes in, 4,147,200 out.
    std::vector<uint8_t> nv12(W * H * 3 / 2, 0x80), out(W * H * 2);
    for (auto _ : state) {
        UVC_NV12ToYUY2(nv12.data(), W, nv12.data() + W * H, W, out.data(), 2 * W, W, H);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)out.size());
}
BENCHMARK(BM_Nv12ToYuy2_1080p);

// One device streaming the given raw format at 1080p.
struct raw_stream {
    uvc_t *uvc = nullptr;
    uvc_dev_t *dev = nullptr;
    explicit raw_stream(uint32_t fcc)
    {
        ucam_log_set_callback(quiet);
        // The simulator's state is global, so whatever an earlier benchmark left goes before the
        // node is added.
        ugadget_sim::reset();
        uvc_gadget_config c{};
        c.streaming_intf = 1;
        c.ConfigurationValue = 1;
        ugadget_sim::add_node(1, c);
        ugadget_sim::set_host_auto_take(1, true);
        uvc = create_uvc(nullptr, 1);
        dev = uvc_add_dev(uvc, 1, 0);
        dev->uvc_nv12_enable = dev->uvc_yuy2_enable = 1;
        uvc_dev_init_all(uvc);
        uvc->usb_connected = 1;
        dev->uvc_fcc = fcc;
        dev->uvc_width = W;
        dev->uvc_height = H;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        // Room for the larger format, YUY2, plus 4096 bytes: 4,151,296 in all, whichever format is
        // streamed.
        fmt.fmt.pix.sizeimage = W * H * 2 + 4096;
        ugd_ioctl(dev->fd, VIDIOC_S_FMT, &fmt);
        dev->video_fifo_num = 2;
        uvc_video_stream(dev, 1);
    }
    ~raw_stream()
    {
        // The device goes first, while its simulated node still exists.
        uvc_free(uvc);
        ugadget_sim::reset();
    }
};

void BM_SendNv12_1080p(benchmark::State &state)
{
    raw_stream s(V4L2_PIX_FMT_NV12);
    std::vector<uint8_t> nv12(W * H * 3 / 2, 0x40);
    uvc_raw_frame_t f{UVC_RAW_NV12, W, H, nv12.data()};
    for (auto _ : state) {
        if (uvc_call_send_nv12(s.dev, &f) != 0)
            state.SkipWithError("send failed");
        // Drained inside the timed loop, so its cost counts towards the result.
        while (ugadget_sim::collected_frame(1, nullptr))
            ;
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)nv12.size());
}
BENCHMARK(BM_SendNv12_1080p);

void BM_SendYuy2_1080p(benchmark::State &state)
{
    raw_stream s(V4L2_PIX_FMT_YUYV);
    std::vector<uint8_t> nv12(W * H * 3 / 2, 0x40);
    uvc_raw_frame_t f{UVC_RAW_NV12, W, H, nv12.data()};
    for (auto _ : state) {
        if (uvc_call_send_yuy2(s.dev, &f) != 0)
            state.SkipWithError("send failed");
        while (ugadget_sim::collected_frame(1, nullptr))
            ;
    }
    // Counts YUY2 bytes, though the frame handed in is NV12.
    state.SetBytesProcessed(state.iterations() * (int64_t)W * H * 2);
}
BENCHMARK(BM_SendYuy2_1080p);

} // namespace

BENCHMARK_MAIN();
