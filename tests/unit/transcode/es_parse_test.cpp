// Elementary-stream parsing: access units, parameter sets and SPS sizes, on hand-made byte
// strings and on clips made with ffmpeg.
#include "clip_tools.h"
#include "es_parse.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using bytes = std::vector<uint8_t>;

// Builds bit strings MSB first: fixed fields and Exp-Golomb codes.
struct bit_writer {
    std::vector<int> bits;
    bit_writer &u(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bits.push_back((v >> i) & 1);
        return *this;
    }
    bit_writer &ue(uint32_t v)
    {
        uint64_t code = (uint64_t)v + 1;
        int len = 0;
        while ((code >> len) > 1)
            len++;
        u(0, len);
        for (int i = len; i >= 0; i--)
            bits.push_back((int)((code >> i) & 1));
        return *this;
    }
    bit_writer &se(int32_t v) { return ue(v > 0 ? 2u * (uint32_t)v - 1 : 2u * (uint32_t)(-v)); }
    bytes get(size_t pad = 4) const
    {
        bytes b((bits.size() + 7) / 8 + pad, 0);
        for (size_t i = 0; i < bits.size(); i++)
            if (bits[i])
                b[i / 8] |= (uint8_t)(0x80 >> (i % 8));
        return b;
    }
};

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An H.264 slice NAL unit of type t whose header starts with first_mb_in_slice = 0 (bit 1)
// or 1 (bits 010), then slice_type 0; padded to 20 bytes.
bytes h264_slice(int t, bool first, bool four = true)
{
    bytes b = four ? bytes{0, 0, 0, 1} : bytes{0, 0, 1};
    b.push_back((uint8_t)(0x60 | t));
    b.push_back(first ? 0xB8 : 0x5C); // 1 1 ... or 010 1 ...
    b.insert(b.end(), 18, 0x55);
    return b;
}

bytes nal(uint8_t header, size_t payload = 6, bool four = true)
{
    bytes b = four ? bytes{0, 0, 0, 1} : bytes{0, 0, 1};
    b.push_back(header);
    b.insert(b.end(), payload, 0x44);
    return b;
}

uint32_t h264_unit(const bytes &b, uint8_t *nal_type = nullptr, uint8_t *more = nullptr)
{
    uint8_t t = 0, st = 0, m = 0;
    testing::internal::CaptureStdout();
    uint32_t len = find_h264_frame(b.data(), b.data() + b.size(), &t, &st, &m);
    testing::internal::GetCapturedStdout();
    if (nal_type)
        *nal_type = t;
    if (more)
        *more = m;
    return len;
}

TEST(EsParse, H264UnitBoundaries)
{
    bytes sps = nal(0x67), pps = nal(0x68), sei = nal(0x06), aud = nal(0x09, 1);
    bytes idr = h264_slice(5, true), idr2 = h264_slice(5, false), p = h264_slice(1, true);
    bytes p3 = h264_slice(1, true, false);
    uint8_t t = 0, more = 0;
    // Parameter sets and SEI belong to the IDR unit; the second slice stays; the next
    // picture's 4-byte start code ends it before its first zero.
    bytes s = cat({sps, pps, sei, idr, idr2, p, p});
    EXPECT_EQ(h264_unit(s, &t, &more), sps.size() + pps.size() + sei.size() + idr.size() + idr2.size());
    EXPECT_EQ(t, 5);
    EXPECT_EQ(more, 0);
    // A 3-byte start code ends it before the first of its three bytes.
    s = cat({idr, p3, p});
    EXPECT_EQ(h264_unit(s), idr.size());
    // An access unit delimiter after the last slice begins the next unit.
    s = cat({p, aud, p, p});
    EXPECT_EQ(h264_unit(s, &t), p.size());
    EXPECT_EQ(t, 1);
    // A slice whose start code is less than 17 bytes before the end is not parsed yet.
    s = cat({p, bytes{0, 0, 0, 1, 0x61, 0xB8, 1, 2, 3}});
    EXPECT_EQ(h264_unit(s, &t, &more), 0u);
    EXPECT_EQ(more, 1);
    // An end-of-stream unit at data start is a unit of its own, ending after its header.
    s = bytes{0, 0, 0, 1, 0x0B, 0, 0, 0, 1};
    EXPECT_EQ(h264_unit(s, &t), 5u);
    EXPECT_EQ(t, 11);
    // After a slice it ends the unit.
    s = cat({p, bytes{0, 0, 0, 1, 0x0B}});
    EXPECT_EQ(h264_unit(s), p.size());
    // Nothing held, or only part of a unit.
    EXPECT_EQ(h264_unit(bytes{}, nullptr, &more), 0u);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(h264_unit(p, nullptr, &more), 0u);
    EXPECT_EQ(more, 1);
}

TEST(EsParse, H264SliceTypeAndFirstMb)
{
    bytes d = bit_writer().ue(256).ue(7).get();
    uint32_t first = 0;
    EXPECT_EQ(get_h264_slice_type(d.data(), d.size(), &first), 2);
    EXPECT_EQ(first, 256u);
    d = bit_writer().ue(512).ue(3).get();
    EXPECT_EQ(get_h264_slice_type(d.data(), d.size(), &first), 3);
    EXPECT_EQ(first, 512u);
    // A slice_type above 9 gives 0; the short reader shows anything above 31 as 32.
    bytes bad = bit_writer().ue(0).ue(21).get();
    bytes worse = bit_writer().ue(0).ue(4000).get();
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_h264_slice_type(bad.data(), bad.size(), &first), 0);
    EXPECT_EQ(get_h264_slice_type(worse.data(), worse.size(), &first), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "BAD slice_type 21, first_mb_in_slice 0\nBAD slice_type 32, first_mb_in_slice 0\n");
}

uint32_t h265_unit(const bytes &b, uint8_t *nal_type = nullptr, uint8_t *more = nullptr)
{
    uint8_t t = 0, m = 0;
    testing::internal::CaptureStdout();
    uint32_t len = find_h265_frame(b.data(), b.data() + b.size(), &t, &m);
    testing::internal::GetCapturedStdout();
    if (nal_type)
        *nal_type = t;
    if (more)
        *more = m;
    return len;
}

bytes h265_nal(int type, uint8_t first_byte = 0x80)
{
    bytes b = {0, 0, 0, 1, (uint8_t)(type << 1), 1, first_byte};
    b.insert(b.end(), 6, 0x33);
    return b;
}

TEST(EsParse, H265UnitBoundaries)
{
    bytes vps = h265_nal(32), sps = h265_nal(33), pps = h265_nal(34);
    bytes idr = h265_nal(19), idr2 = h265_nal(19, 0x40), trail = h265_nal(1), suffix = h265_nal(40);
    uint8_t t = 0;
    bytes s = cat({vps, sps, pps, idr, idr2, trail, trail});
    EXPECT_EQ(h265_unit(s, &t), vps.size() + sps.size() + pps.size() + idr.size() + idr2.size());
    EXPECT_EQ(t, 19);
    // A suffix SEI after the last slice begins the next unit.
    s = cat({trail, suffix, trail});
    EXPECT_EQ(h265_unit(s, &t), trail.size());
    EXPECT_EQ(t, 1);
    // End of stream at data start: a unit of its own, type 37.
    s = bytes{0, 0, 0, 1, 0x4A, 0x00, 0, 0, 0, 1};
    EXPECT_EQ(h265_unit(s, &t), 5u);
    EXPECT_EQ(t, 37);
}

TEST(EsParse, H265ParamSetsNeedAllThree)
{
    bytes vps = h265_nal(32), sps = h265_nal(33), pps = h265_nal(34), idr = h265_nal(19);
    bytes s = cat({vps, sps, pps, idr});
    const uint8_t *v, *sp, *p;
    uint32_t vl, sl, pl;
    ASSERT_EQ(find_h265_param_sets(s.data(), s.size(), &v, &vl, &sp, &sl, &p, &pl), 0);
    EXPECT_EQ(v, s.data());
    EXPECT_EQ(vl, vps.size());
    EXPECT_EQ(sl, sps.size());
    EXPECT_EQ(pl, pps.size());
    s = cat({vps, pps, idr});
    EXPECT_EQ(find_h265_param_sets(s.data(), s.size(), &v, &vl, &sp, &sl, &p, &pl), -2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(find_h265_param_sets(s.data(), 0, &v, &vl, &sp, &sl, &p, &pl), -1);
    testing::internal::GetCapturedStdout();
}

// An SPS payload of the given profile up to the picture size, with optional fields.
bytes h264_sps(uint32_t profile, uint32_t sps_id, uint32_t poc_type, uint32_t refs, uint32_t wmbs, uint32_t hmbs,
               bool scaling = false)
{
    bit_writer b;
    b.u(profile, 8).u(0, 8).u(40, 8).ue(sps_id);
    if (profile == 100) {
        b.ue(1).ue(0).ue(0).u(0, 1).u(scaling, 1);
        if (scaling) {
            // Six 4x4 lists and two 8x8 lists: present with a few deltas, absent, or default.
            for (int i = 0; i < 8; i++) {
                if (i % 3 == 0) {
                    b.u(1, 1).se(2).se(-10); // 10, then repeat
                } else if (i % 3 == 1) {
                    b.u(0, 1);
                } else {
                    b.u(1, 1).se(-8); // default list
                }
            }
        }
    }
    b.ue(0).ue(poc_type);
    if (poc_type == 0)
        b.ue(4);
    if (poc_type == 1) {
        b.u(0, 1).se(-1).se(2).ue(3).se(1).se(-2).se(3);
    }
    b.ue(refs).u(0, 1).ue(wmbs - 1).ue(hmbs - 1).u(1, 1);
    return b.get();
}

TEST(EsParse, H264SpsFieldsAndErrors)
{
    struct sps_case {
        bytes sps;
        int result;
        uint32_t width, height;
        const char *message;
    };
    const sps_case cases[] = {
        {h264_sps(77, 0, 2, 1, 80, 45), 0, 1280, 720, ""},
        {h264_sps(66, 3, 0, 4, 120, 68), 0, 1920, 1088, ""},
        {h264_sps(100, 0, 1, 2, 63, 13), 0, 1008, 208, ""},
        {h264_sps(100, 0, 0, 1, 20, 15, true), 0, 320, 240, ""},
        {h264_sps(77, 32, 2, 1, 80, 45), -1, 0, 0, "sps_id (32) out of range\n"},
        {h264_sps(77, 0, 3, 1, 80, 45), -8, 0, 0, "illegal POC type 3\n"},
        {h264_sps(77, 0, 2, 17, 80, 45), -9, 0, 0, "too many reference frames, 17\n"},
        {bit_writer().u(100, 8).u(0, 16).ue(0).ue(4).get(), -2, 0, 0, "chroma_idc 4 is illegal\n"},
        {bit_writer().u(100, 8).u(0, 16).ue(0).ue(3).u(1, 1).get(), -3, 0, 0,
         "separate color planes are not supported\n"},
        {bit_writer().u(100, 8).u(0, 16).ue(0).ue(1).ue(2).ue(0).get(), -4, 0, 0, "illegal bit depth value (10, 8)\n"},
        {bit_writer().u(77, 8).u(0, 16).ue(0).ue(13).get(), -5, 0, 0,
         "log2_max_frame_num_minus4 out of range (0-12): 13\n"},
        {bit_writer().u(77, 8).u(0, 16).ue(0).ue(0).ue(0).ue(13).get(), -6, 0, 0, "log2_max_poc_lsb (13) is out of range\n"},
        {bit_writer().u(77, 8).u(0, 16).ue(0).ue(0).ue(1).u(0, 1).se(0).se(0).ue(256).get(), -7, 0, 0,
         "poc_cycle_length overflow 256\n"},
    };
    for (const sps_case &c : cases) {
        uint32_t w = 0, h = 0;
        testing::internal::CaptureStdout();
        int r = get_h264_reso_from_sps(c.sps.data(), c.sps.size(), &w, &h);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result) << c.message;
        EXPECT_EQ(w, c.width) << c.message;
        EXPECT_EQ(h, c.height) << c.message;
        EXPECT_EQ(out, c.message);
    }
    // Reading never passes the given length: an empty SPS reads zeros and fails cleanly.
    uint32_t w = 0, h = 0;
    bytes none;
    testing::internal::CaptureStdout();
    EXPECT_NE(get_h264_reso_from_sps(none.data(), 0, &w, &h), 0);
    testing::internal::GetCapturedStdout();
}

TEST(EsParse, H265SpsWithEscapedProfileBytes)
{
    // vps id 0, one sub-layer, nesting 1; profile bytes 01 60 00 00 03 00 ... (escaped);
    // sps id 0, chroma 1, 1280 x 720.
    bit_writer b;
    b.u(0, 4).u(0, 3).u(1, 1).u(0x01, 8).u(0x60000000, 32).u(0x90, 8).u(0, 32).u(0, 8).u(93, 8);
    b.ue(0).ue(1).ue(1280).ue(720).u(1, 1);
    bytes rbsp = b.get();
    bytes escaped;
    int zeros = 0;
    for (uint8_t x : rbsp) {
        if (zeros >= 2 && x <= 3) {
            escaped.push_back(3);
            zeros = 0;
        }
        escaped.push_back(x);
        zeros = x == 0 ? zeros + 1 : 0;
    }
    ASSERT_GT(escaped.size(), rbsp.size());
    uint32_t w = 0, h = 0;
    ASSERT_EQ(get_h265_reso_from_sps(escaped.data(), escaped.size(), &w, &h), 0);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_h265_reso_from_sps(escaped.data(), 0, &w, &h), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NULL params in get_h265_reso_from_sps()\n");
}

TEST(EsParse, ScalingListDefaultsAndRepeat)
{
    uint8_t list[16];
    const uint8_t def[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
    const uint8_t fb[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    bit_reader_t br;
    bytes absent = bit_writer().u(0, 1).get();
    bit_reader_init(&br, absent.data(), absent.size());
    parse_scaling_list(&br, list, 16, def, fb);
    EXPECT_EQ(memcmp(list, fb, 16), 0);
    // Next scale 0 on the first entry selects the default list.
    bytes use_default = bit_writer().u(1, 1).se(-8).get();
    bit_reader_init(&br, use_default.data(), use_default.size());
    parse_scaling_list(&br, list, 16, def, fb);
    EXPECT_EQ(memcmp(list, def, 16), 0);
    // 10, then next scale 0: the rest repeat 10 and nothing more is read.
    bytes repeat = bit_writer().u(1, 1).se(2).se(-10).u(1, 1).get();
    bit_reader_init(&br, repeat.data(), repeat.size());
    parse_scaling_list(&br, list, 16, def, fb);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(list[i], 10) << i;
    EXPECT_EQ(read_bits(&br, 1), 1u);
}

TEST(EsParse, FileReaderFillMovesHeldBytes)
{
    clip_dir dir;
    std::string f = dir.path + "/data.bin";
    bytes content(2000);
    for (size_t i = 0; i < content.size(); i++)
        content[i] = (uint8_t)(i * 7);
    FILE *w = fopen(f.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), w);
    fclose(w);
    FILE *in = fopen(f.c_str(), "rb");
    uint8_t buf[1024];
    file_reader_t r{};
    ASSERT_EQ(file_reader_init(&r, in, sizeof buf, buf), 0);
    EXPECT_EQ(r.file_size, 2000u);
    file_reader_rewind(&r);
    EXPECT_EQ(file_reader_fill(&r), 0);
    EXPECT_EQ(r.bytes_held, 1024u);
    r.data_start += 900;
    r.bytes_held -= 900;
    EXPECT_EQ(file_reader_fill(&r), 0); // 124 held move to the base, 900 more read
    EXPECT_EQ(r.data_start, buf);
    EXPECT_EQ(r.bytes_held, 1024u);
    EXPECT_EQ(memcmp(buf, content.data() + 900, 1024), 0);
    r.data_start += 1000;
    r.bytes_held -= 1000;
    EXPECT_EQ(file_reader_fill(&r), 1);
    EXPECT_EQ(r.bytes_left, 0u);
    EXPECT_EQ(memcmp(r.data_start, content.data() + 1900, 100), 0);
    file_reader_deinit(&r);
    testing::internal::CaptureStdout();
    EXPECT_EQ(file_reader_init(nullptr, in, 0, nullptr), -1);
    fclose(in);
    testing::internal::GetCapturedStdout();
}

// Counts the access units of a whole file as the decode run does: the rest held at the end
// of the file is the last unit.
int count_units(const bytes &file, bool h264)
{
    const uint8_t *p = file.data(), *end = file.data() + file.size();
    int n = 0;
    testing::internal::CaptureStdout();
    while (p < end) {
        uint8_t t = 0, st = 0, more = 0;
        uint32_t len = h264 ? find_h264_frame(p, end, &t, &st, &more) : find_h265_frame(p, end, &t, &more);
        if (len == 0) {
            if (end - p > 6)
                n++;
            break;
        }
        n++;
        p += len;
    }
    testing::internal::GetCapturedStdout();
    return n;
}

struct clip_case {
    const char *name;
    bool h264;
    int width, height, frames;
    const char *args;
};

TEST(EsParse, ClipsFromFfmpegMatchFfprobe)
{
    if (!clip_tools_present())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    clip_dir dir;
    const clip_case cases[] = {
        {"bframes_slices.h264", true, 320, 240, 23, "-c:v libx264 -bf 2 -g 10 -x264-params slices=4"},
        {"high_1080.h264", true, 1920, 1080, 3, "-c:v libx264 -preset ultrafast -profile:v high -bf 0"},
        {"odd_width.h264", true, 1000, 200, 5, "-c:v libx264 -bf 3 -x264-params slices=2:cqm=jvt"},
        {"bframes_slices.h265", false, 320, 240, 23,
         "-c:v libx265 -x265-params bframes=3:keyint=10:slices=3:log-level=error"},
        {"sublayers.h265", false, 352, 288, 12,
         "-c:v libx265 -x265-params bframes=2:b-pyramid=1:temporal-layers=1:log-level=error"},
    };
    for (const clip_case &c : cases) {
        std::string f = dir.path + "/" + c.name;
        ASSERT_TRUE(clip_make(f, c.width, c.height, c.frames, c.args, c.h264 ? "h264" : "hevc")) << c.name;
        bytes file = clip_read(f);
        EXPECT_EQ(std::to_string(count_units(file, c.h264)), clip_probe(f, "nb_read_frames", true)) << c.name;
        uint32_t w = 0, h = 0;
        size_t head = file.size() < 8192 ? file.size() : 8192;
        if (c.h264) {
            const uint8_t *sps = find_h264_sps(file.data(), head);
            ASSERT_NE(sps, nullptr) << c.name;
            ASSERT_EQ(get_h264_reso_from_sps(sps, (size_t)(file.data() + head - sps), &w, &h), 0) << c.name;
        } else {
            const uint8_t *v, *s, *p;
            uint32_t vl, sl, pl;
            ASSERT_EQ(find_h265_param_sets(file.data(), head, &v, &vl, &s, &sl, &p, &pl), 0) << c.name;
            size_t sc = s[2] == 1 ? 3 : 4;
            bytes payload(s + sc + 2, p);
            // x265 writes its profile bytes with emulation-prevention bytes in them.
            bool escaped = false;
            for (size_t i = 0; i + 2 < payload.size(); i++)
                escaped |= payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 3;
            EXPECT_TRUE(escaped) << c.name;
            ASSERT_EQ(get_h265_reso_from_sps(payload.data(), payload.size(), &w, &h), 0) << c.name;
        }
        // The H.264 parser gives whole macroblocks (no cropping); H.265 the coded luma size.
        uint32_t pw = (uint32_t)atoi(clip_probe(f, "coded_width").c_str());
        uint32_t ph = (uint32_t)atoi(clip_probe(f, "coded_height").c_str());
        if (c.h264) {
            pw = (pw + 15) / 16 * 16;
            ph = (ph + 15) / 16 * 16;
        }
        EXPECT_EQ(w, pw) << c.name;
        EXPECT_EQ(h, ph) << c.name;
    }
}

} // namespace
