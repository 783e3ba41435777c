// The MPEG-TS muxer: the fixed PAT and PMT tables, the packetisation cases, the audio time
// steps, and that each SRT connection gets its own packets.
#include "stream/ts_mux.h"
#include "stream/ts_output.h"

#include "config/parse_config.h"
#include "video/mpp_hal_sub.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <map>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<uint8_t>;

bytes hex(const char *text)
{
    bytes out;
    for (const char *p = text; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        out.push_back((uint8_t)strtoul(std::string(p, 2).c_str(), nullptr, 16));
        p += 2;
    }
    return out;
}

// The section CRC computed here on its own, bit by bit over a reflected-free register.
uint32_t crc_apart(const bytes &b)
{
    uint32_t crc = ~0u;
    for (uint8_t byte : b)
        for (int bit = 7; bit >= 0; bit--) {
            bool in = ((byte >> bit) & 1) ^ (crc >> 31);
            crc <<= 1;
            if (in)
                crc ^= 0x04C11DB7u;
        }
    return crc;
}

// The section of a PSI packet: after the adaptation field and the pointer field.
bytes section_of(const uint8_t *pkt)
{
    int af = pkt[4];
    EXPECT_EQ(pkt[0], 0x47);
    EXPECT_EQ(pkt[1] & 0x40, 0x40);
    EXPECT_EQ(pkt[3] & 0x30, 0x30);
    EXPECT_EQ(pkt[5], 0x00);
    for (int i = 6; i < 5 + af; i++)
        EXPECT_EQ(pkt[i], 0xFF) << i;
    EXPECT_EQ(pkt[5 + af], 0x00); // pointer field
    return bytes(pkt + 6 + af, pkt + TS_PACKET_SIZE);
}

struct psi_case {
    bool pmt;
    int stream, audio, codec;
    const char *section;
};
const psi_case kPsi[] = {
    {false, 0, 1, 96, "00 B0 0D BE 84 E5 00 00 00 01 E0 42 FF 9F 4B 82"},
    {false, 1, 1, 96, "00 B0 0D BE 84 E7 00 00 00 02 E0 43 67 99 73 9E"},
    {false, 0, 0, 96, "00 B0 0D 5F 4C E9 00 00 00 01 E0 42 C7 E0 8D 98"},
    {false, 1, 0, 96, "00 B0 0D 5F 4C EB 00 00 00 02 E0 43 5F E6 B5 84"},
    {true, 0, 1, 96,
     "02 B0 23 00 01 F3 00 00 E0 45 F0 00 1B E0 45 F0 06 0A 04 00 00 00 00 0F E0 46 F0 06 0A 04 00 00 00 00 B0 05 B7 "
     "FC"},
    {true, 0, 1, 265, "41 44 30 1F"},
    {true, 1, 1, 96, "0E 06 11 13"},
    {true, 1, 1, 265, "FF 47 96 F0"},
    {true, 0, 0, 96, "02 B0 18 00 01 F7 00 00 E0 45 F0 00 1B E0 45 F0 06 0A 04 00 00 00 00 EB 48 22 04"},
    {true, 0, 0, 265, "26 DD 7C B1"},
    {true, 1, 0, 96, "88 62 78 85"},
    {true, 1, 0, 265, "15 69 B9 08"},
};

TEST(TsTables, PatAndPmtSectionsAndTheirCrc)
{
    for (const psi_case &c : kPsi) {
        SCOPED_TRACE(c.section);
        uint8_t pkt[TS_PACKET_SIZE];
        if (c.pmt)
            ts_pmt_packet(pkt, c.stream, c.audio, c.codec);
        else
            ts_pat_packet(pkt, c.stream, c.audio);
        bytes sec = section_of(pkt);
        bytes want = hex(c.section);
        if (want.size() == 4) { // only the CRC given: compare the tail
            ASSERT_GE(sec.size(), 4u);
            EXPECT_EQ(bytes(sec.end() - 4, sec.end()), want);
        } else {
            EXPECT_EQ(sec, want);
        }
        // The CRC is that of the section before it.
        uint32_t crc = crc_apart(bytes(sec.begin(), sec.end() - 4));
        EXPECT_EQ(crc, ts_crc32(sec.data(), (int)sec.size() - 4));
        EXPECT_EQ(bytes(sec.end() - 4, sec.end()),
                  (bytes{(uint8_t)(crc >> 24), (uint8_t)(crc >> 16), (uint8_t)(crc >> 8), (uint8_t)crc}));
        // PIDs: the PAT on 0, the PMT on 0x42 / 0x43; adaptation lengths as fixed.
        EXPECT_EQ(pkt[2], c.pmt ? (c.stream ? 0x43 : 0x42) : 0x00);
        EXPECT_EQ(pkt[4], c.pmt ? (c.audio ? 144 : 155) : 166);
    }
}

// A receiver reads a PMT again only when its version changes: every table a stream can send
// (H.264 or H.265, with or without audio) has a version of its own.
TEST(TsTables, EachPmtOfAStreamHasItsOwnVersion)
{
    for (int stream = 0; stream < 2; stream++) {
        std::set<int> versions;
        for (int audio = 0; audio < 2; audio++)
            for (int codec : {96, 265}) {
                uint8_t pkt[TS_PACKET_SIZE];
                ts_pmt_packet(pkt, stream, audio, codec);
                bytes sec = section_of(pkt);
                ASSERT_GE(sec.size(), 6u);
                versions.insert((sec[5] >> 1) & 0x1F);
            }
        EXPECT_EQ(versions.size(), 4u) << "stream " << stream;
    }
}

TEST(TsTables, PesTimeStampFields)
{
    uint8_t p[5];
    ts_pes_write_pts(p, 0x12345678u, 3);
    EXPECT_EQ(p[0], 0x30 | (((0x12345678u >> 30) & 7) << 1) | 1);
    uint64_t back = ((uint64_t)(p[0] >> 1) & 7) << 30 | (uint64_t)p[1] << 22 | (uint64_t)(p[2] >> 1) << 15 |
                    (uint64_t)p[3] << 7 | (p[4] >> 1);
    EXPECT_EQ(back, 0x12345678u);
    EXPECT_EQ(p[2] & 1, 1);
    EXPECT_EQ(p[4] & 1, 1);
    ts_pes_write_dts(p, 0);
    EXPECT_EQ(p[0], 0x11);
}

// ---- the TS/UDP instance, its blocks captured per socket ----

std::map<int, std::vector<bytes>> g_sent;

int capture(int sock, const uint8_t *block, int len)
{
    g_sent[sock].push_back(bytes(block, block + len));
    return len;
}

std::vector<bytes> packets_of(const std::vector<bytes> &blocks)
{
    std::vector<bytes> out;
    for (const bytes &b : blocks)
        for (size_t i = 0; i + TS_PACKET_SIZE <= b.size(); i += TS_PACKET_SIZE)
            out.push_back(bytes(b.begin() + (long)i, b.begin() + (long)i + TS_PACKET_SIZE));
    return out;
}

int pid_of(const bytes &p)
{
    return ((p[1] & 0x1F) << 8) | p[2];
}

class TsUdp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts_mux_reset();
        ts_send_reset();
        g_sent.clear();
        ts_set_srt_send(capture);
        g_media_config.gConfig_audio_switch = 1;
        g_media_config.gConfig_samplerate = 48000;
        static const uint8_t sps[] = {0x67, 0x42, 0x00, 0x1f, 0xaa};
        static const uint8_t pps[] = {0x68, 0xce, 0x3c, 0x80};
        memcpy(venc_sps[0], sps, sizeof sps);
        venc_sps_len[0] = sizeof sps;
        memcpy(venc_pps[0], pps, sizeof pps);
        venc_pps_len[0] = sizeof pps;
    }
    void TearDown() override { ts_mux_reset(); }

    srt_sink_t make(int sock, ts_mux_context_t *ctx, srt_sink_t *partner = nullptr)
    {
        srt_sink_t s{};
        s.stream = 0;
        s.media = 1;
        s.sock = sock;
        s.ctx = ctx;
        s.tmpSink = partner;
        return s;
    }

    void unit(srt_sink_t *s, int audio, int type, uint32_t ts, bytes data)
    {
        iovec io{data.data(), data.size()};
        iovec_send_h264_aac_pack_tsudp(0, audio, type, ts, (uint32_t)data.size(), &io, s);
    }

    static bytes nal(int type, size_t size)
    {
        bytes b(size, 0x11);
        b[0] = b[1] = b[2] = 0;
        b[3] = 1;
        b[4] = (uint8_t)(0x60 | type);
        return b;
    }

    // SPS, PPS and an IDR slice of `idr` bytes open the connection's stream.
    void open(srt_sink_t *s, size_t idr = 300)
    {
        unit(s, 0, 7, 9000, nal(7, 9));
        unit(s, 0, 8, 9000, nal(8, 8));
        unit(s, 0, 5, 9000, nal(5, idr));
    }
};

TEST_F(TsUdp, NothingBeforeTheFirstSpsThenPatPmtAndPcr)
{
    ts_mux_context_t ctx{};
    srt_sink_t v = make(40, &ctx);
    unit(&v, 0, 1, 100, nal(1, 500)); // before any SPS: dropped
    EXPECT_EQ(ctx.block_packets, 0u);
    open(&v, 2000);
    auto pk = packets_of(g_sent[40]);
    ASSERT_GE(pk.size(), 3u);
    EXPECT_EQ(pid_of(pk[0]), 0x000);
    EXPECT_EQ(pid_of(pk[1]), 0x042);
    EXPECT_EQ(pid_of(pk[2]), 0x045);
    EXPECT_EQ(pk[2][1] & 0x40, 0x40); // PUSI
    EXPECT_EQ(pk[2][3] & 0x30, 0x30); // adaptation field with PCR
    EXPECT_EQ(pk[2][4], 7);
    EXPECT_EQ(pk[2][5], 0x10);
    // PES header, then the parameter-set block, then the slice.
    const uint8_t *pes = pk[2].data() + 12;
    EXPECT_EQ(bytes(pes, pes + 4), (bytes{0, 0, 1, 0xE0}));
    uint32_t body = (uint32_t)pes[4] << 8 | pes[5];
    EXPECT_EQ(body, 13u + (4 + 5) + (4 + 4) + 2000u);
    EXPECT_EQ(bytes(pes + 19, pes + 24), (bytes{0, 0, 0, 1, 0x67}));
    // Continuity counters of the video PID run on.
    int cc = pk[2][3] & 0xF;
    for (size_t i = 3; i < pk.size(); i++) {
        if (pid_of(pk[i]) == 0x45) {
            EXPECT_EQ(pk[i][3] & 0xF, ++cc & 0xF);
        }
    }
}

std::vector<int> g_closed;
int record_close(int sock)
{
    g_closed.push_back(sock);
    return 0;
}

TEST_F(TsUdp, AConnectionWhoseStreamChangesCodecIsEndedOnce)
{
    g_closed.clear();
    ts_set_srt_close(record_close);
    ts_mux_context_t ctx{};
    srt_sink_t a = make(43, &ctx), v = make(43, &ctx, &a);
    a.media = 2;
    a.tmpSink = &v;
    open(&v);
    size_t sent = g_sent[43].size();
    unit(&v, 0, 1, 12000, nal(1, 400)); // H.264 goes on
    EXPECT_TRUE(g_closed.empty());
    // The stream is H.265 now: the connection is ended, nothing more is muxed for it.
    bytes vps(40, 0x11);
    vps[3] = 1, vps[4] = 0x40, vps[5] = 0x01;
    for (int i = 0; i < 3; i++) {
        iovec io{vps.data(), vps.size()};
        iovec_send_h265_aac_pack_tsudp(0, 0, 32, 15000, (uint32_t)vps.size(), &io, &v);
    }
    EXPECT_EQ(g_closed, (std::vector<int>{43}));
    uint32_t packets = ctx.block_packets;
    unit(&a, 1, 0, 15000, bytes(100, 0xFF));
    unit(&v, 0, 1, 15000, nal(1, 400));
    EXPECT_EQ(ctx.block_packets, packets);
    EXPECT_GE(g_sent[43].size(), sent);
}

TEST_F(TsUdp, AdaptationFieldCases)
{
    struct {
        size_t audio_len; // ADTS frame bytes: PES = 14 + len
        int af_len;       // of the last packet
        int stuffing;
    } cases[] = {{100, 69, 68}, {169, 0, -1}, {168, 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.audio_len);
        ts_mux_reset();
        ts_set_srt_send(capture);
        g_sent.clear();
        ts_mux_context_t ctx{};
        srt_sink_t a = make(41, &ctx), v = make(41, &ctx, &a);
        a.media = 0;
        a.tmpSink = &v;
        open(&v);
        // Fill blocks up so that the audio packet can be found in what is sent.
        for (int i = 0; i < 7; i++)
            unit(&a, 1, 0, 1920, bytes(c.audio_len, 0x22));
        auto pk = packets_of(g_sent[41]);
        std::vector<bytes> audio;
        for (auto &p : pk)
            if (pid_of(p) == 0x46)
                audio.push_back(p);
        ASSERT_FALSE(audio.empty());
        const bytes &p = audio[0];
        EXPECT_EQ(p[1] & 0x40, 0x40);
        EXPECT_EQ(p[3] & 0x30, 0x30);
        EXPECT_EQ(p[4], c.af_len);
        if (c.af_len > 0) {
            EXPECT_EQ(p[5], 0x00); // no PCR in a short packet
            for (int i = 0; i < c.stuffing; i++)
                EXPECT_EQ(p[6 + i], 0xFF);
        }
        const uint8_t *pes = p.data() + 5 + p[4];
        EXPECT_EQ(bytes(pes, pes + 4), (bytes{0, 0, 1, 0xC0}));
        EXPECT_EQ(((uint32_t)pes[4] << 8 | pes[5]), 8 + c.audio_len);
    }
}

TEST_F(TsUdp, LongPesGetsLengthZero)
{
    ts_mux_context_t ctx{};
    srt_sink_t v = make(42, &ctx);
    unit(&v, 0, 7, 0, nal(7, 9));
    unit(&v, 0, 1, 0, nal(1, 70000));
    auto pk = packets_of(g_sent[42]);
    ASSERT_GE(pk.size(), 3u);
    const uint8_t *pes = pk[2].data() + 12;
    EXPECT_EQ(pes[4], 0);
    EXPECT_EQ(pes[5], 0);
}

TEST_F(TsUdp, EachConnectionGetsItsOwnPacketsOnItsOwnSocket)
{
    ts_mux_context_t ca{}, cb{};
    srt_sink_t a = make(50, &ca), b = make(51, &cb);
    open(&a, 3000);
    open(&b, 3000);
    size_t b_blocks = g_sent[51].size();
    size_t a_blocks = g_sent[50].size();
    // A frame for connection A goes out on A's socket only, with A's counters.
    unit(&a, 0, 1, 12000, nal(1, 3000));
    EXPECT_GT(g_sent[50].size(), a_blocks);
    EXPECT_EQ(g_sent[51].size(), b_blocks);
    // Each stream on its own socket starts with PAT and PMT and counts from 0.
    for (int sock : {50, 51}) {
        auto pk = packets_of(g_sent[sock]);
        ASSERT_GE(pk.size(), 3u);
        EXPECT_EQ(pid_of(pk[0]), 0);
        EXPECT_EQ(pk[2][3] & 0xF, 0);
    }
}

// The multicast sender on a socket that takes nothing for a while (the link down, a full
// buffer): the pump's sends never wait, the datagrams are lost and the output goes on, and it
// reaches the receivers again as soon as the socket takes datagrams.
TEST_F(TsUdp, MulticastThatCannotSendLosesDatagramsAndNeverWaits)
{
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sp), 0);
    rtpts_usink_t v{};
    v.sock = sp[0];
    v.stream = 0;
    v.seq = 1;
    auto send_frames = [&](int n) {
        for (int i = 0; i < n; i++) {
            for (int type : {7, 8, 5}) {
                bytes b = nal(type, type == 5 ? 20000 : 9);
                iovec io{b.data(), b.size()};
                iovec_send_h264_aac_pack_rtptsudp(0, 0, type, 9000u * (uint32_t)i, (uint32_t)b.size(), &io, &v);
            }
        }
    };
    auto pump = std::async(std::launch::async, [&] {
        send_frames(200);
        return true;
    });
    bool ended = pump.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended)
        close(sp[1]); // unblocks a sender that waits, so the test ends either way
    pump.wait();
    ASSERT_TRUE(ended) << "the frame pump waited for a socket that takes nothing";
    EXPECT_TRUE(v.outage.down);
    EXPECT_GT(v.outage.lost, 0u);
    uint8_t buf[2048];
    while (recv(sp[1], buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    send_frames(1);
    EXPECT_FALSE(v.outage.down);
    EXPECT_EQ(recv(sp[1], buf, sizeof buf, MSG_DONTWAIT), 1328);
    close(sp[0]);
    close(sp[1]);
}

TEST(TsAudioSteps, RtpTsAt44100AndSrtAt48000)
{
    ts_send_reset();
    g_media_config.gConfig_samplerate = 44100;
    uint32_t sum = 0;
    std::vector<uint32_t> steps;
    for (int i = 0; i < 5; i++) {
        steps.push_back(rtpts_aac_increment());
        sum += steps.back();
    }
    EXPECT_EQ(steps, (std::vector<uint32_t>{2090, 2090, 2090, 2090, 2089}));
    EXPECT_EQ(sum, 10449u);
    EXPECT_EQ(rtpts_aac_increment(), 2090u); // the pattern repeats
    g_media_config.gConfig_samplerate = 48000;
    EXPECT_EQ(rtpts_aac_increment(), 1920u);

    // SRT: the paired video sink's base grows by 1920 per frame at 48 kHz.
    ts_mux_reset();
    ts_set_srt_send(capture);
    ts_mux_context_t ctx{};
    srt_sink_t v{}, a{};
    v.media = 1, v.ctx = &ctx, v.sock = 60, v.timestamp_base = 1000, v.tmpSink = &a;
    a.media = 0, a.ctx = &ctx, a.sock = 60, a.tmpSink = &v;
    g_media_config.gConfig_enType[0] = 96;
    audio_frame_t f{};
    f.len = 100;
    // Before the connection's video has started, audio is held back and the base stays.
    send_aac_frame_tsudp(0, &f, &a);
    EXPECT_EQ(v.timestamp_base, 1000u);
    ctx.started = 1;
    send_aac_frame_tsudp(0, &f, &a);
    send_aac_frame_tsudp(0, &f, &a);
    EXPECT_EQ(v.timestamp_base, 1000u + 2 * 1920u);
    // Not yet paired: nothing.
    a.tmpSink = nullptr;
    send_aac_frame_tsudp(0, &f, &a);
    EXPECT_EQ(v.timestamp_base, 1000u + 2 * 1920u);
    ts_mux_reset();
}

// Multicast audio is stamped from the video sink's time base, taken at its first key frame:
// audio that came before it would go out stamped from 0 and then jump to the video's time.
TEST(TsAudioSteps, RtpTsAudioWaitsForTheFirstKeyFrame)
{
    ts_mux_reset();
    ts_send_reset();
    media_sink_lists_init();
    g_media_config = media_config_t{};
    g_media_config.gConfig_samplerate = 44100;
    video_form_reset();
    video_form_note();
    const uint8_t sps[] = {0x67, 0x42, 0, 0x1E}, pps[] = {0x68, 0xCE, 0x38, 0x80};
    memcpy(venc_sps[0], sps, sizeof sps), venc_sps_len[0] = sizeof sps;
    memcpy(venc_pps[0], pps, sizeof pps), venc_pps_len[0] = sizeof pps;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    rtpts_usink_t v{};
    v.sock = fds[0];
    auto waiting = [&] {
        char buf[2048];
        int n = 0;
        while (recv(fds[1], buf, sizeof buf, MSG_DONTWAIT) > 0)
            n++;
        return n;
    };
    auto video = [&](int type, uint32_t ts) {
        bytes unit = {(uint8_t)(0x60 | type), 1, 2, 3};
        iovec io{unit.data(), unit.size()};
        iovec_send_h264_aac_pack_rtptsudp(0, 0, type, ts, (uint32_t)unit.size(), &io, &v);
    };
    audio_frame_t a{};
    a.len = 300;
    video(1, 900000); // a picture before the first key frame: the sink waits for it
    for (int i = 0; i < 20; i++)
        send_aac_frame_rtptsudp(0, &a, &v);
    EXPECT_EQ(waiting(), 0);
    EXPECT_EQ(v.time_base, 0u);
    video(7, 903000); // the key frame: the time base is the picture's
    EXPECT_EQ(v.time_base, 903000u);
    for (int i = 0; i < 20; i++)
        send_aac_frame_rtptsudp(0, &a, &v);
    EXPECT_GT(waiting(), 0);
    EXPECT_GT(v.time_base, 903000u);
    // The stream changes form (here after an MJPEG spell, with the same parameter sets as
    // before): its sink and audio start again at the next key frame, on that frame's time.
    g_media_config.gConfig_enType[0] = 1002;
    video_form_note();
    g_media_config.gConfig_enType[0] = 96;
    video_form_note();
    video(1, 5000000);
    for (int i = 0; i < 20; i++)
        send_aac_frame_rtptsudp(0, &a, &v);
    EXPECT_EQ(waiting(), 0);
    video(7, 5003000);
    EXPECT_EQ(v.time_base, 5003000u);
    close(fds[0]);
    close(fds[1]);
    venc_sps_len[0] = venc_pps_len[0] = 0;
    ts_mux_reset();
}

} // namespace

namespace
{

std::vector<bytes> g_file;

int to_file(const uint8_t *block, int len)
{
    g_file.push_back(bytes(block, block + len));
    return 0;
}

bytes nal_unit(int type, size_t size)
{
    bytes b(size, 0x33);
    b[0] = b[1] = b[2] = 0;
    b[3] = 1;
    b[4] = (uint8_t)(0x60 | type);
    return b;
}

void record(int audio, int type, uint32_t ts, bytes data)
{
    iovec io{data.data(), data.size()};
    krv_h264_aac_to_ts(0, audio, type, ts, (uint32_t)data.size(), &io);
}

// The record instance alone: nothing before the first SPS, only slices after it, the
// parameter-set block of the recorder's copies in front of each IDR slice.
TEST(TsRecord, GateSlicesAndParameterBlock)
{
    ts_mux_reset();
    g_file.clear();
    ts_set_record_write(to_file);
    g_media_config.gConfig_audio_switch = 1;
    record(0, 5, 100, nal_unit(5, 2000)); // before the gate opened
    EXPECT_TRUE(g_file.empty());
    const uint8_t sps[] = {0x67, 1, 2, 3}, pps[] = {0x68, 4};
    ts_record_set_params(sps, sizeof sps, pps, sizeof pps);
    record(0, 7, 200, nal_unit(7, 8)); // opens the gate, itself dropped
    record(0, 8, 200, nal_unit(8, 6)); // dropped
    record(0, 5, 200, nal_unit(5, 3000));
    auto pk = packets_of(g_file);
    ASSERT_GE(pk.size(), 3u);
    EXPECT_EQ(pid_of(pk[0]), 0);
    EXPECT_EQ(pid_of(pk[1]), 0x42);
    const uint8_t *pes = pk[2].data() + 12;
    EXPECT_EQ(bytes(pes + 19, pes + 19 + 14), (bytes{0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 4}));
    EXPECT_EQ(((uint32_t)pes[4] << 8 | pes[5]), 13u + 14u + 3000u);
    ts_mux_reset();
}

uint32_t pts_of(const uint8_t *p)
{
    return (uint32_t)((p[0] >> 1) & 7) << 30 | (uint32_t)p[1] << 22 | (uint32_t)(p[2] >> 1) << 15 |
           (uint32_t)p[3] << 7 | (uint32_t)(p[4] >> 1);
}

// Audio keeps the time the recorder gave it; a new SPS takes the recorder's new copies; the
// end of a file writes what the block holds, and the next file starts with PAT and PMT once
// an SPS opens it again.
TEST(TsRecord, AudioTimesNewParametersAndFileEnd)
{
    ts_mux_reset();
    g_file.clear();
    ts_set_record_write(to_file);
    g_media_config.gConfig_audio_switch = 1;
    const uint8_t sps[] = {0x67, 1, 2, 3}, pps[] = {0x68, 4};
    ts_record_set_params(sps, sizeof sps, pps, sizeof pps);
    record(0, 7, 200, nal_unit(7, 8));
    record(0, 5, 200, nal_unit(5, 300)); // PAT, PMT and two video packets
    record(1, 0, 12345, nal_unit(0, 100)); // one audio packet
    EXPECT_TRUE(g_file.empty());
    ts_record_end_file();
    ASSERT_EQ(g_file.size(), 1u);
    EXPECT_EQ(g_file[0].size(), 5u * TS_PACKET_SIZE); // a last, shorter block
    auto pk = packets_of(g_file);
    ASSERT_EQ(pk.size(), 5u);
    ASSERT_EQ(pid_of(pk[4]), 0x46);
    const uint8_t *apes = pk[4].data() + 5 + pk[4][4];
    EXPECT_EQ(bytes(apes, apes + 4), (bytes{0, 0, 1, 0xC0}));
    EXPECT_EQ(pts_of(apes + 9), 12345u);

    g_file.clear();
    record(0, 5, 300, nal_unit(5, 300)); // the next file waits for an SPS
    ts_record_end_file();
    EXPECT_TRUE(g_file.empty());
    const uint8_t sps2[] = {0x67, 9, 9}, pps2[] = {0x68, 7};
    ts_record_set_params(sps2, sizeof sps2, pps2, sizeof pps2);
    record(0, 7, 400, nal_unit(7, 8));
    record(0, 5, 400, nal_unit(5, 300));
    ts_record_end_file();
    pk = packets_of(g_file);
    ASSERT_EQ(pk.size(), 4u);
    EXPECT_EQ(pid_of(pk[0]), 0);
    EXPECT_EQ(pid_of(pk[1]), 0x42);
    const uint8_t *pes = pk[2].data() + 12;
    EXPECT_EQ(pts_of(pes + 9), 400u);
    EXPECT_EQ(bytes(pes + 19, pes + 19 + 13), (bytes{0, 0, 0, 1, 0x67, 9, 9, 0, 0, 0, 1, 0x68, 7}));
    ts_mux_reset();
}

} // namespace
