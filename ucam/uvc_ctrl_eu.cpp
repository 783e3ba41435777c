// UVC 1.5 encoding unit (unit 5): per-stream records selected by the layer's stream_id, the
// encoder channel of a stream, and the simulcast queries of the frame sender.
#include <cstddef>
#include <cstring>
#include <new>

#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "uvc_api.h"
#include "uvc_eu.h"

// The macro takes the function name as an argument, so shared helpers such as restart_layer() log
// under the name of the handler that called them.
#define LOGE(fn, fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, fn, ##__VA_ARGS__)
#define LOGI(fn, fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, fn, ##__VA_ARGS__)

namespace {

// dev->eu points to the array of three records that init_ctrls_eu() allocates. Valid indexes are 0
// to 2, and the array must exist before this is used.
uvc_eu_stream_t *records(uvc_dev_t *dev) { return static_cast<uvc_eu_stream_t *>(dev->eu); }

// The stream id sits in bits 10 to 12: a layer of 0x0800 gives 2. The mask lets values up to 7
// through although there are three records, so a caller must limit the result before using it as
// an index.
uint32_t stream_id(uint16_t layer) { return (layer >> 10) & 7; }

uint16_t g16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more moved to
// bit 31 of a signed int would turn negative.
uint32_t g32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
void p16(uint8_t *p, uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
void p32(uint8_t *p, uint32_t v)
{
    // The low half goes first: 3000000 is 0x002DC6C0 and is written as the bytes C0 C6 2D 00.
    p16(p, v & 0xFFFF);
    p16(p + 2, v >> 16);
}

// The received bytes of a SET_CUR data phase, zero-padded to `size`.
void received(const uvc_request_data *resp, uint8_t *out, int size)
{
    memset(out, 0, size);
    // The copy is held between 0 and `size`, so it can neither overrun `out` nor turn a negative
    // length into a huge memcpy count.
    const int n = resp->length < 0 ? 0 : resp->length > size ? size : resp->length;
    memcpy(out, resp->data, n);
}

// Restarts the selected channel when its layer is started; 0xffffffff when that failed.
int restart_layer(uvc_dev_t *dev, const char *fn)
{
    const uint32_t chn = uvc_get_cur_venc_chn(dev);
    // Nothing is restarted while the stream is off or the layer's bUpdate is 0. The caller still
    // gets 0, since the new setting has already been handed to the encoder and there is no running
    // channel to cycle.
    if (!dev->uvc_stream_on || !records(dev)[uvc_get_stream_by_venc_chn(dev, chn)].bUpdate)
        return 0;
    LOGI(fn, "simulcast restart: chn: %d\n", chn);
    // Stop comes before start, and the || skips the start when the stop failed. A failure can
    // therefore leave the channel stopped.
    if (uvc_api_set_stream_status(dev, chn, 0) != 0 || uvc_api_set_stream_status(dev, chn, 1) != 0) {
        LOGE(fn, "uvc_api_set_stream_status fail\n");
        return (int)0xffffffff;
    }
    return 0;
}

// Carries one request through a handler. The handler fills the first six members in this order,
// and common() then sets rec and chn, so those two must not be used before common() has run.
struct eu_req {
    uvc_dev_t *dev;
    const uint8_t *setup;
    uvc_request_data *resp;
    int data_phase;
    const char *fn;
    int size;
    uvc_eu_stream_t *rec = nullptr; // the record of the current stream_id
    uint32_t chn = 0;
};

// GET_LEN, GET_INFO and the common start; -1 when the handler goes on.
int common(eu_req &r, bool info_keeps_length)
{
    LOGI(r.fn, "enter, req:%#x\n", r.setup[1]);
    // The reply starts out as long as the control. The branches that answer with something
    // shorter, GET_LEN and usually GET_INFO, overwrite it.
    r.resp->length = r.size;
    // Record and channel both follow the layer selected at this moment, so the same request
    // reaches another stream after a different select-layer request.
    r.rec = &records(r.dev)[uvc_get_cur_stream_id(r.dev)];
    r.chn = uvc_get_cur_venc_chn(r.dev);
    switch (r.setup[1]) {
    case UVC_SET_CUR:
        // SET_CUR reaches a handler in two steps. Without a data phase there are no bytes to read
        // yet and 0 ends the request; with it, -1 sends the handler on to read them.
        return r.data_phase ? -1 : 0;
    case UVC_GET_LEN:
        // The control's length is itself sent as a two-byte number, so the reply is two bytes long
        // whatever the control's size.
        r.resp->length = 2;
        p16(r.resp->data, r.size);
        return 0;
    case UVC_GET_INFO:
        // Some controls keep their full size as the reply length here: for kSei it stays 8, while
        // others answer with 1.
        if (!info_keeps_length)
            r.resp->length = 1;
        // In the UVC info byte, bit 0 stands for GET and bit 1 for SET, so 3 announces both.
        r.resp->data[0] = 3;
        return 0;
    default: return -1;
    }
}

// The end of the line for a request without a case in the handler's switch. The cases of a switch,
// together with those of common(), are thus the full list of what a control accepts.
int invalid(eu_req &r)
{
    LOGE(r.fn, "invalid request\n");
    return 6;
}

int uvc_encode_unit_select_layer(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    eu_req r{dev, s, resp, dp, "uvc_encode_unit_select_layer", 2};
    int c = common(r, false);
    if (c >= 0)
        return c;
    // The selection is kept in record 0 whichever stream is selected, because
    // uvc_get_cur_stream_id() reads it from there. Using r.rec here would make the selection
    // depend on itself.
    uvc_eu_stream_t *rec0 = &records(dev)[0];
    switch (s[1]) {
    case UVC_SET_CUR: {
        uint8_t v[2];
        received(resp, v, 2);
        uint16_t layer = g16(v);
        // Stream ids 3 to 7 are turned into 2 while the other bits stay: 0x1C83 has id 7, loses
        // bits 10 to 12 to become 0x0083, and ends as 0x0883. This keeps the stored id within the
        // three records.
        if (stream_id(layer) > 2)
            layer = (uint16_t)((layer & ~(7u << 10)) | (2u << 10));
        rec0->wLayerOrViewID = layer;
        LOGI(r.fn, "set wLayerOrViewID = 0x%x , stream_id = %d, temporal_id = %d, quality_id = %d, "
                   "dependency_id = %d\n",
             layer, stream_id(layer), (layer >> 7) & 7, (layer >> 3) & 15, layer & 7);
        return 0;
    }
    case UVC_GET_CUR: p16(resp->data, rec0->wLayerOrViewID); return 0;
    default: return invalid(r);
    }
}

int uvc_encode_unit_profile(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    eu_req r{dev, s, resp, dp, "uvc_encode_unit_profile", 5};
    int c = common(r, false);
    if (c >= 0)
        return c;
    switch (s[1]) {
    case UVC_SET_CUR: {
        uint8_t v[5];
        received(resp, v, 5);
        // Payload layout: profile in bytes 0 and 1, toolset in 2 and 3, settings in 4. The profile
        // is stored as the host sent it; only the value for the encoder is reduced below.
        r.rec->wProfile = g16(v);
        r.rec->wConstrainedToolset = g16(v + 2);
        r.rec->bmSettings = v[4];
        LOGI(r.fn, "uvc eu ctrls set profile: %x \n\n", r.rec->wProfile);
        // While uvc_video_set_format() has the flag set, the encoder runs with the profile chosen
        // there. The host's wish is then only recorded and the channel is not restarted.
        if (dev->svc_profile_flag)
            return 0;
        // Two copies with one bit cleared each, so that variants of a profile compare equal:
        // 0x4240 and 0x4200 both give 0x4200 in p40, and 0x5604 gives 0x5600 in p04.
        const uint16_t p = r.rec->wProfile, p40 = p & ~0x40, p04 = p & ~0x04;
        uint32_t mapped = 0;
        if (p40 == 0x4200) {
            LOGI(r.fn, "Setting H.264 Encode Level to BASELINEPROFILE\n");
            mapped = 0x4200;
        } else if (p40 == 0x4d00) {
            LOGI(r.fn, "Setting H.264 Encode Level to MAINPROFILE\n");
            mapped = 0x4d00;
        } else if (p40 == 0x6400 || p40 == 0x640c) {
            LOGI(r.fn, "Setting H.264 Encode Level to HIGHROFILE\n");
            mapped = 0x6400;
        } else if (p04 == 0x5300) {
            LOGI(r.fn, "Setting H.264 Encode Level to SCALABLEBASELINEPROFILE\n");
            mapped = 0x5300;
        } else if (p04 == 0x5600) {
            LOGI(r.fn, "Setting H.264 Encode Level to SCALABLEHIGHPROFILE\n");
            mapped = 0x5600;
        } else {
            // `mapped` stays 0 on this path, so the encoder is not given a new profile.
            LOGI(r.fn, "Defalt Setting H.264 Encode Level to MAINPROFILE\n");
        }
        // A refused profile is only logged. The result of the request comes from restart_layer(),
        // which also runs when no profile was mapped.
        if (mapped && uvc_api_set_h264_profile(dev, r.chn, mapped) != 0)
            LOGE(r.fn, "uvc_api_set_h264_profile fail\n");
        return restart_layer(dev, r.fn);
    }
    case UVC_GET_CUR: {
        uint16_t p = r.rec->wProfile;
        // The encoder's own value replaces the recorded one when it can be read; otherwise the
        // last recorded value is reported. GET_CUR can therefore change the record. The
        // resolution, interval, slice, bitrate and sync handlers work the same way.
        if (uvc_api_get_h264_profile(dev, r.chn, &p) == 0)
            r.rec->wProfile = p;
        p16(resp->data, r.rec->wProfile);
        p16(resp->data + 2, r.rec->wConstrainedToolset);
        resp->data[4] = r.rec->bmSettings;
        return 0;
    }
    case UVC_GET_DEF: p32(resp->data, 0x4240); return 0;
    default: return invalid(r);
    }
}

int uvc_encode_unit_video_resolution_control(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    eu_req r{dev, s, resp, dp, "uvc_encode_unit_video_resolution_control", 4};
    int c = common(r, false);
    if (c >= 0)
        return c;
    // Writes width and height in wire order and returns 0, so that a case can answer and return in
    // one statement.
    auto put = [&](uint16_t w, uint16_t h) {
        p16(resp->data, w);
        p16(resp->data + 2, h);
        return 0;
    };
    switch (s[1]) {
    case UVC_SET_CUR: {
        uint8_t v[4];
        received(resp, v, 4);
        r.rec->wWidth = g16(v);
        r.rec->wHeight = g16(v + 2);
        LOGI(r.fn, "uvc eu ctrls set Width : %d, Height : %d, venc_chn : %d\n\n", r.rec->wWidth,
             r.rec->wHeight, r.chn);
        // A refused size is returned as 2, whereas the profile, interval, slice and bitrate
        // handlers only log a failing setter.
        if (uvc_api_set_resolution(dev, r.chn, r.rec->wWidth, r.rec->wHeight) != 0) {
            LOGE(r.fn, "uvc_api_set_resolution fail\n");
            return 2;
        }
        return 0;
    }
    case UVC_GET_CUR: {
        // Local copies are handed to the getter, so the record changes only if the call succeeds.
        uint16_t w = r.rec->wWidth, h = r.rec->wHeight;
        if (uvc_api_get_resolution(dev, r.chn, &w, &h) == 0) {
            r.rec->wWidth = w;
            r.rec->wHeight = h;
        }
        return put(r.rec->wWidth, r.rec->wHeight);
    }
    case UVC_GET_MIN: return put(640, 360);
    case UVC_GET_MAX: return put(3280, 2160);
    case UVC_GET_DEF: return put(1920, 1080);
    default: return invalid(r);
    }
}

int uvc_encode_unit_min_frame_interval_control(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    eu_req r{dev, s, resp, dp, "uvc_encode_unit_min_frame_interval_control", 4};
    int c = common(r, false);
    if (c >= 0)
        return c;
    switch (s[1]) {
    case UVC_SET_CUR: {
        uint8_t v[4];
        received(resp, v, 4);
        // UVC counts frame intervals in units of 100 ns, so 333333 means 30 frames per second and
        // 400000 means 25.
        r.rec->dwFrameInterval = g32(v);
        LOGI(r.fn, "uvc eu ctrls set dwFrameInterval : %d, venc_chn : %d\n\n", r.rec->dwFrameInterval,
             r.chn);
        if (uvc_api_set_frame_interval(dev, r.chn, r.rec->dwFrameInterval) != 0)
            LOGE(r.fn, "uvc_api_set_frame_interval fail\n");
        return 0;
    }
    case UVC_GET_CUR: {
        uint32_t iv = r.rec->dwFrameInterval;
        if (uvc_api_get_frame_interval(dev, r.chn, &iv) == 0)
            r.rec->dwFrameInterval = iv;
        p32(resp->data, r.rec->dwFrameInterval);
        return 0;
    }
    case UVC_GET_MIN: p32(resp->data, 400000); return 0;
    case UVC_GET_MAX:
    case UVC_GET_DEF: p32(resp->data, 333333); return 0;
    default: return invalid(r);
    }
}

int uvc_encode_unit_slice_mode_control(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    eu_req r{dev, s, resp, dp, "uvc_encode_unit_slice_mode_control", 4};
    int c = common(r, false);
    if (c >= 0)
        return c;
    switch (s[1]) {
    case UVC_SET_CUR: {
        uint8_t v[4];
        received(resp, v, 4);
        // The mode is in the first two bytes and its setting in the next two. Both are passed to
        // the encoder together, as the setting has a meaning only with its mode.
        r.rec->wSliceMode = g16(v);
        r.rec->wSliceConfigSetting = g16(v + 2);
        LOGI(r.fn, "set wSliceMode = 0x%x, wSliceConfigSetting = %d\n", r.rec->wSliceMode,
             r.rec->wSliceConfigSetting);
        if (uvc_api_set_h264_slice(dev, r.chn, r.rec->wSliceMode, r.rec->wSliceConfigSetting) != 0)
            LOGE(r.fn, "uvc_api_set_h264_slice fail\n");
        return 0;
    }
    case UVC_GET_CUR: {
        uint16_t m = r.rec->wSliceMode, st = r.rec->wSliceConfigSetting;
        if (uvc_api_get_h264_slice(dev, r.chn, &m, &st) == 0) {
            r.rec->wSliceMode = m;
            r.rec->wSliceConfigSetting = st;
        }
        p16(resp->data, r.rec->wSliceMode);
        p16(resp->data + 2, r.rec->wSliceConfigSetting);
        return 0;
    }
    // The three requests share one answer, mode 2 with setting 4, sent as 02 00 04 00.
    case UVC_GET_MIN:
    case UVC_GET_MAX:
    case UVC_GET_DEF:
        p16(resp->data, 2);
        p16(resp->data + 2, 4);
        return 0;
    default: return invalid(r);
    }
}

int uvc_encode_unit_rate_control_mode_control(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    eu_req r{dev, s, resp, dp, "uvc_encode_unit_rate_control_mode_control", 1};
    int c = common(r, false);
    if (c >= 0)
        return c;
    switch (s[1]) {
    case UVC_SET_CUR: {
        uint8_t v[1];
        received(resp, v, 1);
        r.rec->bRateControlMode = v[0];
        LOGI(r.fn, "uvc_encode_unit_attr_cur.bRateControlMode: %d \n\n", v[0]);
        if (v[0] != 1 && v[0] != 2)
            return 4;
        // UVC 1 (CBR) is the application's 2, UVC 2 (VBR) its 1.
        if (uvc_api_set_h264_rate_control_mode(dev, r.chn, v[0] == 1 ? 2 : 1) != 0)
            LOGE(r.fn, "uvc_api_set_h264_rate_control_mode fail\n");
        // A started layer is cycled even if the setter failed, and the request then returns the
        // result of that restart.
        return restart_layer(dev, r.fn);
    }
    case UVC_GET_CUR: {
        // The recorded mode is no fallback here: if the encoder can't tell its mode, the request
        // fails with 2.
        uint8_t m = 0;
        if (uvc_api_get_h264_rate_control_mode(dev, r.chn, &m) != 0) {
            LOGE(r.fn, "uvc_api_get_h264_rate_control_mode fail\n");
            return 2;
        }
        if (m != 1 && m != 2)
            return 4;
        // The reverse of the swap in SET_CUR: the application's 2 is reported as 1 and its 1 as 2.
        // A change to one mapping needs the same change in the other, or the host reads back a
        // different mode than it set.
        r.rec->bRateControlMode = m == 1 ? 2 : 1;
        resp->data[0] = r.rec->bRateControlMode;
        LOGI(r.fn, "uvc_encode_unit_attr_cur.bRateControlMode: %d \n\n", r.rec->bRateControlMode);
        return 0;
    }
    case UVC_GET_DEF: resp->data[0] = 1; return 0;
    default: return invalid(r);
    }
}

int uvc_encode_unit_average_bitrate_control(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    eu_req r{dev, s, resp, dp, "uvc_encode_unit_average_bitrate_control", 4};
    int c = common(r, false);
    if (c >= 0)
        return c;
    switch (s[1]) {
    case UVC_SET_CUR: {
        uint8_t v[4];
        received(resp, v, 4);
        r.rec->dwAverageBitRate = g32(v);
        LOGI(r.fn, "uvc_encode_unit_attr_cur.dwAverageBitRate: %d \n\n", r.rec->dwAverageBitRate);
        // The recorded bitrate is passed on as received, and a failing setter is logged while the
        // request still returns 0.
        if (uvc_api_set_h264_bitrate(dev, r.chn, r.rec->dwAverageBitRate) != 0)
            LOGE(r.fn, "uvc_api_set_h264_bitrate fail\n");
        return 0;
    }
    case UVC_GET_CUR: {
        uint32_t b = r.rec->dwAverageBitRate;
        if (uvc_api_get_h264_bitrate(dev, r.chn, &b) == 0)
            r.rec->dwAverageBitRate = b;
        p32(resp->data, r.rec->dwAverageBitRate);
        return 0;
    }
    case UVC_GET_MIN: p32(resp->data, 524288); return 0;
    case UVC_GET_MAX: p32(resp->data, 48000000); return 0;
    case UVC_GET_RES: p32(resp->data, 1); return 0;
    case UVC_GET_DEF: p32(resp->data, 3000000); return 0;
    default: return invalid(r);
    }
}

// Controls that only store what the host sends: a field of the record and its four answers
// (minimum, maximum, resolution, default) as payload bytes.
struct stored_ctrl {
    const char *fn;
    int size;
    // Lets one handler reach fields of different types by byte address. `size` bytes are copied
    // from here on, so a control made of several fields needs them side by side in the record and
    // in payload order. The plain copy also needs a little-endian CPU, as the payload is
    // little-endian.
    size_t offset; // into uvc_eu_stream_t
    // Eight bytes because the largest control, kSei, has that size. Bytes left out of an
    // initialiser are 0, and only the first `size` bytes are sent.
    uint8_t min[8], max[8], res[8], def[8];
    bool info_keeps_length;
};

const stored_ctrl kCpb = {"uvc_encode_unit_cpb_size_control", 4, offsetof(uvc_eu_stream_t, dwCPBsize),
                          {0x40, 0x1F}, {0xC0, 0xC6, 0x2D}, {100}, {0x6C, 0xDC, 0x02}, false};
// One block of six bytes that starts at wQpPrime_I and also covers wQpPrime_P and wQpPrime_B, two
// bytes each. Reordering these fields in the record would mix up the values.
const stored_ctrl kQp = {"uvc_encode_unit_quantization_params_control", 6,
                         offsetof(uvc_eu_stream_t, wQpPrime_I), {0, 0, 0, 0, 0, 0},
                         {51, 0, 51, 0, 51, 0}, {25, 0, 25, 0, 25, 0}, {25, 0, 25, 0, 25, 0}, false};
const stored_ctrl kLevel = {"uvc_encode_unit_level_id_control", 1, offsetof(uvc_eu_stream_t, bLevelIDC),
                            {101}, {40}, {1}, {40}, false};
const stored_ctrl kSei = {"uvc_encode_unit_sei_messages_control", 8,
                          offsetof(uvc_eu_stream_t, bmSEIMessages), {0}, {0}, {1}, {0}, true};
// Two single bytes, bMinQp and right behind it bMaxQp, are handled as one block.
const stored_ctrl kQpRange = {"uvc_encode_unit_quantization_params_range_control", 2,
                              offsetof(uvc_eu_stream_t, bMinQp), {10, 51}, {10, 51}, {2, 0},
                              {10, 51}, true};

// Serves the controls whose values stay in the record. No encoder call is made, so a new value has
// no effect here beyond being read back by GET_CUR.
int stored(const stored_ctrl &sc, uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    eu_req r{dev, s, resp, dp, sc.fn, sc.size};
    int c = common(r, sc.info_keeps_length);
    if (c >= 0)
        return c;
    // The address lies inside the record of the selected stream, so each stream keeps its own
    // value for the same control.
    uint8_t *field = reinterpret_cast<uint8_t *>(r.rec) + sc.offset;
    switch (s[1]) {
    // The bytes go straight into the record. `size` must therefore not exceed the room of the
    // fields that start at the offset.
    case UVC_SET_CUR: received(resp, field, sc.size); return 0;
    case UVC_GET_CUR: memcpy(resp->data, field, sc.size); return 0;
    case UVC_GET_MIN: memcpy(resp->data, sc.min, sc.size); return 0;
    case UVC_GET_MAX: memcpy(resp->data, sc.max, sc.size); return 0;
    case UVC_GET_RES: memcpy(resp->data, sc.res, sc.size); return 0;
    case UVC_GET_DEF: memcpy(resp->data, sc.def, sc.size); return 0;
    default: return invalid(r);
    }
}

int uvc_encode_unit_sync_ref_frame_control(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    eu_req r{dev, s, resp, dp, "uvc_encode_unit_sync_ref_frame_control", 4};
    int c = common(r, true);
    if (c >= 0)
        return c;
    auto put = [&](uint8_t type, uint16_t iv, uint8_t refresh) {
        resp->data[0] = type;
        // The interval begins at the odd offset 1. It is written byte by byte, which needs no
        // alignment.
        p16(resp->data + 1, iv);
        resp->data[3] = refresh;
        return 0;
    };
    switch (s[1]) {
    case UVC_SET_CUR: {
        uint8_t v[4];
        received(resp, v, 4);
        r.rec->bSyncFrameType = v[0];
        // Bytes 1 and 2 hold the interval, between the type in byte 0 and the refresh flag in byte
        // 3.
        r.rec->wSyncFrameInterval = g16(v + 1);
        r.rec->bGradualDecoderRefresh = v[3];
        if (uvc_api_set_h264_i_frame_period(dev, r.chn, r.rec->wSyncFrameInterval) != 0)
            LOGE(r.fn, "uvc_api_set_h264_i_frame_period fail\n");
        // A frame request goes out only if the host sent exactly 1 in the refresh byte and the
        // channel's layer is started. Its result is not looked at, so it can't fail the control.
        if (r.rec->bGradualDecoderRefresh == 1 &&
            records(dev)[uvc_get_stream_by_venc_chn(dev, r.chn)].bUpdate)
            uvc_api_set_h264_frame_requests(dev, r.chn, 1);
        return 0;
    }
    case UVC_GET_CUR: {
        uint16_t iv = r.rec->wSyncFrameInterval;
        if (uvc_api_get_h264_i_frame_period(dev, r.chn, &iv) == 0)
            r.rec->wSyncFrameInterval = iv;
        return put(r.rec->bSyncFrameType, r.rec->wSyncFrameInterval, r.rec->bGradualDecoderRefresh);
    }
    case UVC_GET_MIN: return put(1, 0, 0);
    case UVC_GET_MAX:
    case UVC_GET_DEF: return put(1, 50000, 0);
    case UVC_GET_RES: return put(1, 1, 1);
    default: return invalid(r);
    }
}

int uvc_encode_unit_start_or_stop_layer_control(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp)
{
    eu_req r{dev, s, resp, dp, "uvc_encode_unit_start_or_stop_layer_control", 1};
    int c = common(r, false);
    if (c >= 0)
        return c;
    switch (s[1]) {
    case UVC_SET_CUR: {
        uint8_t v[1];
        received(resp, v, 1);
        // bUpdate is the started flag of a layer. restart_layer(), the sync frame control and
        // uvc_get_layer_started() all depend on it.
        r.rec->bUpdate = v[0];
        // With the stream off only the flag is kept. With the stream on, the channel is switched
        // at once.
        if (dev->uvc_stream_on) {
            // The flag is looked up by channel, the same way as in restart_layer(), so both agree
            // on whether a channel counts as started.
            if (records(dev)[uvc_get_stream_by_venc_chn(dev, r.chn)].bUpdate) {
                LOGI(r.fn, "simulcast start: chn: %d\n", r.chn);
                uvc_api_set_stream_status(dev, r.chn, 1);
            } else {
                LOGI(r.fn, "simulcast stop: chn: %d\n", r.chn);
                uvc_api_set_stream_status(dev, r.chn, 0);
            }
        }
        return 0;
    }
    case UVC_GET_CUR: resp->data[0] = r.rec->bUpdate; return 0;
    case UVC_GET_MIN:
    case UVC_GET_DEF: resp->data[0] = 0; return 0;
    case UVC_GET_MAX:
    case UVC_GET_RES: resp->data[0] = 1; return 0;
    default: return invalid(r);
    }
}

// This wrapper and the four below it tie a stored_ctrl to the plain handler signature. The entries
// of uvc_eu_handlers are bare function pointers and have no room for that extra argument.
int uvc_encode_unit_cpb_size_control(uvc_dev_t *d, const uint8_t *s, uvc_request_data *r, int p)
{
    return stored(kCpb, d, s, r, p);
}
int uvc_encode_unit_quantization_params_control(uvc_dev_t *d, const uint8_t *s, uvc_request_data *r, int p)
{
    return stored(kQp, d, s, r, p);
}
int uvc_encode_unit_level_id_control(uvc_dev_t *d, const uint8_t *s, uvc_request_data *r, int p)
{
    return stored(kLevel, d, s, r, p);
}
int uvc_encode_unit_sei_messages_control(uvc_dev_t *d, const uint8_t *s, uvc_request_data *r, int p)
{
    return stored(kSei, d, s, r, p);
}
int uvc_encode_unit_quantization_params_range_control(uvc_dev_t *d, const uint8_t *s, uvc_request_data *r, int p)
{
    return stored(kQpRange, d, s, r, p);
}

} // namespace

// The position in the table is the control selector of the encoding unit, so the order must not
// change. A null entry marks a selector without a handler, among them the unused selector 0.
uvc_ctrl_handler uvc_eu_handlers[21] = {
    nullptr,
    uvc_encode_unit_select_layer,
    uvc_encode_unit_profile,
    uvc_encode_unit_video_resolution_control,
    uvc_encode_unit_min_frame_interval_control,
    uvc_encode_unit_slice_mode_control,
    uvc_encode_unit_rate_control_mode_control,
    uvc_encode_unit_average_bitrate_control,
    uvc_encode_unit_cpb_size_control,
    nullptr,
    uvc_encode_unit_quantization_params_control,
    uvc_encode_unit_sync_ref_frame_control,
    nullptr,
    nullptr,
    nullptr,
    uvc_encode_unit_level_id_control,
    uvc_encode_unit_sei_messages_control,
    uvc_encode_unit_quantization_params_range_control,
    nullptr,
    uvc_encode_unit_start_or_stop_layer_control,
    nullptr,
};

int init_ctrls_eu(uvc_dev_t *dev)
{
    ucam_log_info("%-4d %s enter\n", __LINE__, __func__);
    // A second call reuses the array and only resets its contents, so neither memory is lost nor
    // does dev->eu change.
    if (!dev->eu)
        dev->eu = new (std::nothrow) uvc_eu_stream_t[3];
    // The nothrow form of new returns null instead of throwing, which is why the failure is tested
    // here and returned as -1.
    if (!dev->eu)
        return -1;
    // Starts with all fields zero. bUpdate of 0 means that no layer is started, and wLayerOrViewID
    // of 0 selects stream 0.
    uvc_eu_stream_t r{};
    r.wProfile = 0x4240;
    r.wWidth = 640;
    r.wHeight = 360;
    r.dwFrameInterval = 333333;
    r.wSliceMode = 2;
    r.wSliceConfigSetting = 1;
    r.bRateControlMode = 1;
    r.wQpPrime_I = r.wQpPrime_P = r.wQpPrime_B = 80;
    r.bMinQp = 1;
    r.bMaxQp = 99;
    r.bSyncFrameType = 5;
    r.wSyncFrameInterval = 5000;
    r.bGradualDecoderRefresh = 1;
    r.bLevelIDC = 40;
    // The three streams begin with identical records. The count has to agree with the allocation
    // above and with the limit of 2 on stream ids.
    for (int i = 0; i < 3; i++)
        records(dev)[i] = r;
    return 0;
}

uint32_t uvc_get_cur_stream_id(uvc_dev_t *dev)
{
    // Before init_ctrls_eu() has run there is no selection to read, and stream 0 is assumed.
    if (!dev || !dev->eu)
        return 0;
    const uint32_t id = stream_id(records(dev)[0].wLayerOrViewID);
    // Repeats the limit of the select-layer handler, so the result can be used as an index
    // whatever the record holds.
    return id > 2 ? 2 : id;
}

uint32_t uvc_get_venc_chn_by_stream(uvc_dev_t *dev, uint32_t stream)
{
    // Without simulcast there is a single encoder channel, which stands for every stream id.
    if (!dev->simulcast_enable)
        return dev->venc_chn;
    // Only 1 and 2 are tested, so any other id falls to the channel of stream 0.
    return stream == 1 ? dev->simulcast_stream_1_venc_chn
           : stream == 2 ? dev->simulcast_stream_2_venc_chn
                         : dev->simulcast_stream_0_venc_chn;
}

uint32_t uvc_get_cur_venc_chn(uvc_dev_t *dev) { return uvc_get_venc_chn_by_stream(dev, uvc_get_cur_stream_id(dev)); }

// Turns a channel back into a record index, as the counterpart of uvc_get_venc_chn_by_stream(). A
// channel that matches neither stream 1 nor stream 2 counts as stream 0, and without simulcast the
// index is 0 for every channel.
uint32_t uvc_get_stream_by_venc_chn(uvc_dev_t *dev, uint32_t chn)
{
    if (!dev->simulcast_enable)
        return 0;
    if (chn == dev->simulcast_stream_1_venc_chn)
        return 1;
    if (chn == dev->simulcast_stream_2_venc_chn)
        return 2;
    return 0;
}

uint8_t uvc_get_layer_started(uvc_dev_t *dev, uint32_t chn)
{
    // Without a device or records the layer counts as stopped.
    if (!dev || !dev->eu)
        return 0;
    return records(dev)[uvc_get_stream_by_venc_chn(dev, chn)].bUpdate;
}

uint32_t uvc_get_simulcast_layer_id(uvc_dev_t *dev, uint32_t chn)
{
    if (!dev || !dev->simulcast_enable)
        return 0;
    // The low half carries the stream id in the bits that stream_id() reads: 0x0400 >> 10 is 1 and
    // 0x0800 >> 10 is 2. The upper half is the same 0x5555 for the three streams. Without
    // simulcast the id is plain 0.
    if (chn == dev->simulcast_stream_1_venc_chn)
        return 0x55550400;
    if (chn == dev->simulcast_stream_2_venc_chn)
        return 0x55550800;
    return 0x55550000;
}
