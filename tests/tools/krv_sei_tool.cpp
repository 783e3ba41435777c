// Test tool: puts the utility library's SEI timecode into every access unit of an Annex-B
// H.264 or H.265 file, as the encoder loop does, with the local clock fixed at a given time.
//
//   krv_sei_tool CODEC RATE HH:MM:SS.uuuuuu IN OUT [CPB_LEN-1 DPB_LEN-1 TOFF_LEN-1]
//
// CODEC is 264 or 265, RATE the frame rate times 100. The H.264 field lengths must match
// the stream's HRD parameters (255 for a time_offset_length of 0). Every start code is
// written with four bytes; picture-timing and time-code SEI units the encoder wrote itself
// are dropped, and the module's unit goes in front of each picture's first slice.
#include "util_function.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

typedef std::vector<uint8_t> Bytes;

static struct tm g_start{};
static int32_t g_start_usec = 0;

static int32_t fixed_local(struct tm *tm, int32_t *usec)
{
    *tm = g_start;
    *usec = g_start_usec;
    return 0;
}

// The NAL units of an Annex-B stream, without start codes and trailing zero bytes.
static std::vector<Bytes> split_nal_units(const Bytes &s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0)
            end--;
        units.emplace_back(s.begin() + (long)starts[k], s.begin() + (long)end);
    }
    return units;
}

static int nal_type(int codec, const Bytes &u)
{
    return codec == 264 ? (u[0] & 0x1F) : ((u[0] >> 1) & 0x3F);
}

static bool is_vcl(int codec, const Bytes &u)
{
    int t = nal_type(codec, u);
    return codec == 264 ? (t >= 1 && t <= 5) : (t < 32);
}

// The first slice of a picture: first_mb_in_slice 0 (H.264), first_slice_segment_in_pic_flag
// (H.265); both show as the top bit after the NAL header.
static bool starts_picture(int codec, const Bytes &u)
{
    size_t at = codec == 264 ? 1 : 2;
    return u.size() > at && (u[at] & 0x80);
}

// SEI units of the kind the module writes: H.264 picture timing, H.265 time code.
static bool is_timing_sei(int codec, const Bytes &u)
{
    if (codec == 264)
        return nal_type(codec, u) == 6 && u.size() > 1 && u[1] == 1;
    return nal_type(codec, u) == 39 && u.size() > 2 && u[2] == 136;
}

static void append_unit(Bytes &out, const uint8_t *p, size_t n)
{
    static const uint8_t kStart[] = {0, 0, 0, 1};
    out.insert(out.end(), kStart, kStart + 4);
    out.insert(out.end(), p, p + n);
}

static int parse_start(const char *text)
{
    int h, m, s, us;
    if (sscanf(text, "%d:%d:%d.%d", &h, &m, &s, &us) != 4)
        return -1;
    g_start = {};
    g_start.tm_year = 2024 - 1900;
    g_start.tm_mon = 2;
    g_start.tm_mday = 5;
    g_start.tm_hour = h;
    g_start.tm_min = m;
    g_start.tm_sec = s;
    g_start_usec = us;
    return 0;
}

// One access unit through the module: its NAL list, the per-frame step, the SEI unit.
static int add_timecode(h26x_sei_timing_t *p, int codec, const std::vector<Bytes> &au, Bytes &out)
{
    Bytes buf;
    for (const Bytes &u : au)
        append_unit(buf, u.data(), u.size());
    h26x_frame_buf_info_t info{};
    // All units: the test encoders' first key picture is an IDR kind the scan does not stop at.
    if (pUtilFunc->h26x_base->Func_V1_get_h26x_frame_buf_info_function(&info, buf.data(), (int32_t)buf.size(), codec,
                                                                        1) != 0)
        return -1;
    if (pUtilFunc->h26x_seiTimeCode->Func_h26x_high_sei_timing_nframes_start_function(p, &info) != 0)
        return -1;
    int32_t len = pUtilFunc->h26x_seiTimeCode->Func_h26x_high_sei_video_fill_timecode_function(p);
    if (len <= 4)
        return -1;
    bool placed = false;
    for (const Bytes &u : au) {
        if (!placed && is_vcl(codec, u)) {
            out.insert(out.end(), p->data, p->data + len);
            placed = true;
        }
        append_unit(out, u.data(), u.size());
    }
    return 0;
}

int main(int argc, char **argv)
{
    if ((argc != 6 && argc != 9) || parse_start(argv[3]) != 0) {
        fprintf(stderr, "usage: %s CODEC RATE HH:MM:SS.uuuuuu IN OUT [CPB_LEN-1 DPB_LEN-1 TOFF_LEN-1]\n", argv[0]);
        return 2;
    }
    int codec = atoi(argv[1]);
    h26x_sei_timing_cfg_t cfg{};
    cfg.enable = 1;
    cfg.frame_rate = atoi(argv[2]);
    cfg.codec = codec;
    if (argc == 9) {
        cfg.cpb_removal_delay_length_minus1 = (uint8_t)atoi(argv[6]);
        cfg.dpb_output_delay_length_minus1 = (uint8_t)atoi(argv[7]);
        cfg.time_offset_length_minus1 = (uint8_t)atoi(argv[8]);
    }
    util_h26x_sei_set_clock(fixed_local, nullptr);
    h26x_sei_timing_list_t list{nullptr, 0};
    if (pUtilFunc->h26x_seiTimeCode->Func_h26x_high_sei_timing_init_list_function(&list, &cfg, 1) != 0)
        return 1;

    std::ifstream in(argv[4], std::ios::binary);
    Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes out;
    std::vector<Bytes> au;
    bool au_has_vcl = false;
    int pictures = 0;
    auto flush = [&]() {
        if (!au.empty() && add_timecode(&list.phst[0], codec, au, out) != 0)
            return false;
        pictures += au_has_vcl;
        au.clear();
        au_has_vcl = false;
        return true;
    };
    for (Bytes &u : split_nal_units(stream)) {
        if (u.empty() || is_timing_sei(codec, u))
            continue;
        bool vcl = is_vcl(codec, u);
        if (au_has_vcl && (!vcl || starts_picture(codec, u)) && !flush())
            return 1;
        au_has_vcl |= vcl;
        au.push_back(std::move(u));
    }
    if (!flush())
        return 1;
    std::ofstream(argv[5], std::ios::binary).write((const char *)out.data(), (std::streamsize)out.size());
    printf("pictures=%d\n", pictures);
    pUtilFunc->h26x_seiTimeCode->Func_h26x_high_sei_timing_exit_list_function(&list);
    pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp();
    return 0;
}
