#include "video/krv_avi/krv_canvas.h"

#include "video/krv_avi/krv_iav_req.h"

#include <cstdio>

namespace
{
// Data words of the canvas items (the item data starts at byte 8 of the request).
constexpr int kCanvasWord = 0;     // bits 0..4 canvas index, bit 5 cleared
constexpr int kFpsWord = 1;        // whole frames per second
constexpr int kFps1000Word = 2;    // thousandths
// The apply request's canvas form: 1 at byte 48, the canvas bit map at byte 52.
constexpr int kApplyCanvasFlag = 10;
constexpr int kApplyCanvasMap = 11;
} // namespace

void krv_set_canvas_framerate(int canvas, int fps)
{
    iav_system_resource res{};
    res.encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    if (IAV_REQUEST(IAV_IOC_GET_SYSTEM_RESOURCE, &res) < 0)
        return;
    if (canvas < 0 || canvas > res.max_num_canvas) {
        printf("Invalid argument, canvas id : %d, max:%d\n", canvas, res.max_num_canvas);
        return;
    }
    iav_video_proc v{};
    v.cid = IAV_VIDEO_PROC_CANVAS;
    krv_bits_put(v.arg.words[kCanvasWord], 0, 5, (uint32_t)canvas);
    if (IAV_REQUEST(IAV_IOC_GET_VIDEO_PROC, &v) < 0)
        return;
    v = iav_video_proc{};
    v.cid = IAV_VIDEO_PROC_CANVAS_FPS;
    krv_bits_put(v.arg.words[kCanvasWord], 0, 5, (uint32_t)canvas);
    krv_bits_put(v.arg.words[kCanvasWord], 5, 1, 0);
    if (res.flags & IAV_RESOURCE_HIGH_PRECISION_FPS)
        v.arg.words[kFps1000Word] = (uint32_t)fps * 1000u;
    else
        v.arg.words[kFpsWord] = (uint32_t)fps;
    if (IAV_REQUEST(IAV_IOC_CFG_VIDEO_PROC, &v) < 0)
        return;
    iav_apply_video_proc apply{};
    apply.reserved[kApplyCanvasFlag] = 1;
    apply.reserved[kApplyCanvasMap] = 1u << canvas;
    IAV_REQUEST(IAV_IOC_APPLY_VIDEO_PROC, &apply);
}
