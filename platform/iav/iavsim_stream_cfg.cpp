// What an encoder thread of the simulated driver needs to know about its stream, read from
// the driver's records: codec and size, rate, GOP, rate control, slices, MJPEG quality, the
// part of the scene its source buffers take, and the mirror.
#include "iavsim_media.h"

#include "iavsim_internal.h"
#include "iavsim_yuv.h"

#include <algorithm>

namespace iavsim {

// The scene window of a source buffer (channel 0): buffer 0 takes a window of the input, the
// other buffers a window of buffer 0's picture; -1 gives buffer 0's.
view_window buffer_view(const driver &d, int buf)
{
    const iav_vin_mode &m = d.vin.mode;
    double vin_w = m.video_mode == 40 ? 1920 : 3840, vin_h = m.video_mode == 40 ? 1080 : 2160;
    double k = IAVSIM_SCENE_WIDTH / vin_w;
    const iav_buf_body &b0 = d.applied[0][0];
    view_window w0{0, 0, IAVSIM_SCENE_WIDTH, IAVSIM_SCENE_HEIGHT};
    if (b0.input.width && b0.input.height)
        w0 = view_window{b0.input.x * k, b0.input.y * k, b0.input.width * k, b0.input.height * k};
    if (buf <= 0)
        return w0;
    const iav_buf_body &bb = d.applied[0][buf];
    double s0w = b0.out_size.width ? b0.out_size.width : vin_w, s0h = b0.out_size.height ? b0.out_size.height : vin_h;
    if (!bb.input.width || !bb.input.height)
        return w0;
    return view_window{w0.x + bb.input.x * w0.width / s0w, w0.y + bb.input.y * w0.height / s0h,
                       bb.input.width * w0.width / s0w, bb.input.height * w0.height / s0h};
}

namespace {

bool written(const stream &s, uint32_t item)
{
    return s.items.count(item) > 0;
}

uint32_t source_canvas(const iav_stream_format &f)
{
    if (!(f.flags & IAV_FORMAT_CANVAS_MAP_MODE))
        return f.src_canvas;
    for (uint32_t c = 0; c < IAV_MAX_CANVAS; c++)
        if (f.canvas_map & (1u << c))
            return c;
    return 0;
}

// Canvas rate x num / den of the frame-factor item, or the item's absolute rate; a canvas
// rate of 0 is the input's rate.
double stream_rate(const driver &d, uint32_t id, uint32_t canvas)
{
    bool hp = (d.resource.flags & IAV_RESOURCE_HIGH_PRECISION_FPS) != 0;
    double vin = 512e6 / vin_frame_period(d);
    double rate = 0;
    if (canvas < d.resource.max_num_canvas && canvas < IAV_MAX_CANVAS)
        rate = hp ? d.resource.canvas[canvas].fps_1000 / 1000.0 : d.resource.canvas[canvas].fps;
    if (rate <= 0)
        rate = vin;
    iav_stream_frame_factor ff = stream_item(id, IAV_ITEM_FRAME_FACTOR).arg.frame_factor;
    if (ff.word8 & IAV_FPS_ABS_ENABLE)
        rate = hp ? ff.abs_fps_1000 / 1000.0 : (double)(ff.word8 & IAV_FPS_ABS_MASK);
    else if (ff.num && ff.den)
        rate = rate * ff.num / ff.den;
    return std::clamp(rate, 1.0, 120.0);
}

// The buffer that draws on the canvas (channel 0), or -1.
int canvas_buffer(const driver &d, uint32_t canvas)
{
    for (int b = 0; b < IAV_MAX_SRC_BUFFERS; b++)
        if (d.applied[0][b].canvas_id == canvas)
            return b;
    return -1;
}

// A format without a size encodes the whole picture of its source buffer.
void source_size(const driver &d, uint32_t canvas, int &w, int &h)
{
    int b = canvas_buffer(d, canvas);
    if (b >= 0 && d.applied[0][b].out_size.width && d.applied[0][b].out_size.height) {
        w = (int)d.applied[0][b].out_size.width;
        h = (int)d.applied[0][b].out_size.height;
    } else if (canvas < IAV_MAX_CANVAS) {
        w = (int)d.resource.canvas[canvas].width;
        h = (int)d.resource.canvas[canvas].height;
    }
}

// The scene window of the buffer that draws on the canvas.
view_window stream_view(const driver &d, uint32_t canvas)
{
    return buffer_view(d, canvas_buffer(d, canvas));
}

void h26x_settings(const stream &s, uint32_t id, int type, stream_settings &st)
{
    bool h264 = type == IAV_STREAM_TYPE_H264;
    const iav_h26x_cfg &cfg = h264 ? s.h264 : s.h265;
    uint32_t offset = h264 ? 0 : IAV_H265_ITEM_OFFSET;
    st.cp.profile = cfg.profile;
    uint32_t n = cfg.N, idr = cfg.idr_interval;
    if (written(s, IAV_ITEM_H264_GOP + offset)) {
        iav_stream_gop g = stream_item(id, IAV_ITEM_H264_GOP + offset).arg.gop;
        n = g.N, idr = g.idr_interval;
    }
    st.gop = std::max(1u, n) * std::max(1u, idr);
    iav_stream_rate_control rc = stream_item(id, IAV_ITEM_H264_RATE_CONTROL + offset).arg.rc;
    st.cp.bitrate = rc.average_bitrate;
    st.cp.qp_min = std::min<int>(std::min(rc.qp_min_on_I, rc.qp_min_on_P), 51);
    st.cp.qp_max = std::clamp<int>(std::max(rc.qp_max_on_I, rc.qp_max_on_P), st.cp.qp_min, 51);
    uint32_t slices = stream_item(id, IAV_ITEM_H264_SLICES + offset).arg.slices.slice_num;
    st.cp.slices = (int)std::clamp(slices, 1u, 8u);
}

} // namespace

stream_settings read_stream_settings(uint32_t id)
{
    const driver &d = drv();
    const stream &s = d.streams[id];
    stream_settings st;
    iav_stream_format f = stream_item(id, IAV_ITEM_FORMAT).arg.format;
    uint32_t canvas = source_canvas(f);
    st.cp.type = (int)f.type;
    st.cp.width = (int)f.width;
    st.cp.height = (int)f.height;
    if (!f.width || !f.height)
        source_size(d, canvas, st.cp.width, st.cp.height);
    st.valid = f.type >= IAV_STREAM_TYPE_H264 && f.type <= IAV_STREAM_TYPE_H265 && st.cp.width >= 16 &&
               st.cp.height >= 16 && !((st.cp.width | st.cp.height) & 1);
    st.fps = stream_rate(d, id, canvas);
    if (f.type == IAV_STREAM_TYPE_MJPEG) {
        st.cp.quality = written(s, IAV_ITEM_MJPEG_QUALITY) ? (int)stream_item(id, IAV_ITEM_MJPEG_QUALITY).arg.words[0]
                                                           : (int)((s.mjpeg.word4 >> 8) & 0xFF);
        st.gop = 1;
    } else if (st.valid) {
        h26x_settings(s, id, (int)f.type, st);
        // The rate control budgets the average bit rate over the frames of the source: a
        // stream that keeps num of every den frames gets that share of it.
        iav_stream_frame_factor ff = stream_item(id, IAV_ITEM_FRAME_FACTOR).arg.frame_factor;
        if (!(ff.word8 & IAV_FPS_ABS_ENABLE) && ff.num && ff.den && ff.num < ff.den)
            st.cp.bitrate = (uint32_t)((uint64_t)st.cp.bitrate * ff.num / ff.den);
    }
    st.view = stream_view(d, canvas);
    uint32_t mirror = d.vin.mirror.pattern;
    st.hflip = ((mirror & IAV_MIRROR_HORIZONTAL) != 0) != ((f.flags & IAV_FORMAT_HFLIP) != 0);
    st.vflip = ((mirror & IAV_MIRROR_VERTICAL) != 0) != ((f.flags & IAV_FORMAT_VFLIP) != 0);
    return st;
}

} // namespace iavsim
