// RTP/JPEG: header parse, fragmentation of the scan, refusals.
#include "myrtp_fixture.h"

#include "stream/mjpeg/rtp-jpeg.h"
#include "video/mpp_hal_sub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The defaults give a 1280x720 picture with luma sampling 0x22 and the quantization tables ahead
// of SOF0; changing a single field is enough to get a JPEG that is refused.
struct jpeg_spec {
    int y_sampling = 0x22;
    bool dqt_after_sof = false;
    int width = 1280, height = 720;
    int scan = 3000;
};

bytes segment(uint8_t marker, const bytes &body)
{
    // The length field counts its own two bytes but not the marker: the 14-byte APP0 body gives
    // 16, and the whole segment takes 18.
    int len = (int)body.size() + 2;
    bytes s;
    s.reserve(body.size() + 4);
    for (int b : {0xFF, (int)marker, len >> 8, len & 0xFF})
        s.push_back((uint8_t)b);
    for (uint8_t b : body)
        s.push_back(b);
    return s;
}

// A baseline JPEG as the encoder writes it: SOI, APP0, DQT, SOF0, DHT, SOS, scan, EOI.
bytes make_jpeg(const jpeg_spec &j)
{
    bytes dqt;
    // Table 0 holds 16 to 79 and table 1 holds 80 to 143, so they share no value and swapped
    // tables would show in the packet.
    for (int id = 0; id < 2; id++) {
        dqt.push_back((uint8_t)id);
        for (int i = 0; i < 64; i++)
            dqt.push_back((uint8_t)(16 + id * 64 + i));
    }
    // Height comes before width, both big-endian. Component 1 uses quantization table 0,
    // components 2 and 3 use table 1.
    bytes sof = {8, (uint8_t)(j.height >> 8), (uint8_t)j.height, (uint8_t)(j.width >> 8), (uint8_t)j.width, 3,
                 1, (uint8_t)j.y_sampling, 0, 2, 0x11, 1, 3, 0x11, 1};
    bytes out = {0xFF, 0xD8};
    bytes app0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    out.insert(out.end(), app0.begin(), app0.end());
    bytes q = segment(0xDB, dqt), f = segment(0xC0, sof);
    out = concat({out, j.dqt_after_sof ? f : q, j.dqt_after_sof ? q : f, segment(0xC4, {0x00, 1, 2, 3}),
                  segment(0xDA, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0x00, 0x3F, 0x00})});
    // The scan takes the last j.scan bytes, so tests find it by counting back from the end.
    // Neighbouring bytes differ by 7 modulo 256, so a fragment cut at a slightly wrong offset
    // compares unequal.
    for (int i = 0; i < j.scan; i++)
        out.push_back((uint8_t)(i * 7 + 1));
    return out;
}

class JpegTest : public MyrtpTest {
protected:
    // sink_ stays null in tests that call the packetizer directly or own their sink; only a sink
    // made by send() is destroyed here, with the identifiers it was created with.
    void TearDown() override
    {
        if (sink_) {
            EXPECT_EQ(0, rtp_destroy_udpsink2(5000, 0, 0x1EEF, sink_));
        }
        MyrtpTest::TearDown();
    }
    // Call this at most once per test: a second call would overwrite sink_, and TearDown would
    // destroy only the later sink.
    std::vector<bytes> send(const bytes &jpeg, int fd)
    {
        sink_ = rtp_create_udpsink2(nullptr, 5000, fd, 0x1EEF, "/1/trackID=0");
        venc_frame_desc_t f = put_frame(jpeg);
        EXPECT_EQ(0, send_mjpeg_pack(0, &f));
        return pair_.drain();
    }
    stream_sink_t *sink_ = nullptr;
    dgram_pair pair_;
};

TEST_F(JpegTest, ParsesTheHeader)
{
    bytes jpeg = make_jpeg({});
    jpeg_image_parts parts{jpeg.data(), (int)jpeg.size() - 3000, nullptr, 0};
    jpeg_frame_state st{};
    EXPECT_EQ(1, jpeg_process_frame(&parts, &st));
    EXPECT_EQ(1, st.type);
    // Sizes are kept in units of 8 pixels: 1280 / 8 = 160 and 720 / 8 = 90.
    EXPECT_EQ(160, st.width8);
    EXPECT_EQ(90, st.height8);
    EXPECT_EQ(0, st.luma_table);
    EXPECT_EQ(1, st.chroma_table);
    EXPECT_EQ(0, st.scan_len); // the header part holds no scan
}

TEST_F(JpegTest, ThreeThousandByteScan)
{
    bytes jpeg = make_jpeg({});
    std::vector<bytes> p = send(jpeg, pair_.fd[0]);
    ASSERT_EQ(3u, p.size());
    // The first two packets are 1412 bytes: 12 of RTP header + 140 + 1260, then 12 + 8 + 1392. The
    // last carries the remaining 348. The 140 are 8 bytes of JPEG header, 4 of table header and
    // two 64-byte tables.
    const int scan_bytes[] = {1260, 1392, 348}, offsets[] = {0, 1260, 2652}, headers[] = {140, 8, 8};
    const uint8_t *scan = jpeg.data() + jpeg.size() - 3000;
    for (int k = 0; k < 3; k++) {
        const bytes &q = p[k];
        EXPECT_EQ(12u + headers[k] + scan_bytes[k], q.size());
        EXPECT_EQ(26, rtp_pt(q));
        EXPECT_EQ(k == 2, rtp_marker(q) == 1);
        EXPECT_EQ(1 + k, rtp_seq(q));
        EXPECT_EQ(0x1EEFu, rtp_ssrc(q));
        int off = q[13] << 16 | q[14] << 8 | q[15];
        EXPECT_EQ(offsets[k], off);
        // Type 1, Q 255 (the tables travel in the stream), then width and height in 8-pixel units.
        EXPECT_EQ(bytes({1, 255, 160, 90}), bytes(q.begin() + 16, q.begin() + 20));
        EXPECT_EQ(bytes(scan + offsets[k], scan + offsets[k] + scan_bytes[k]), bytes(q.end() - scan_bytes[k], q.end()));
    }
    // The table header ends in a 16-bit length, 2 * 64 = 128, so luma starts at byte 24 and chroma
    // at 88.
    EXPECT_EQ(bytes({0, 0, 0, 128}), bytes(p[0].begin() + 20, p[0].begin() + 24));
    EXPECT_EQ(16, p[0][24]);      // first luma coefficient
    EXPECT_EQ(16 + 64, p[0][88]); // first chroma coefficient
}

TEST_F(JpegTest, Refusals)
{
    jpeg_spec yuv444;
    yuv444.y_sampling = 0x11;
    // SOF0 then names table 0 before any DQT has defined it.
    jpeg_spec late_dqt;
    late_dqt.dqt_after_sof = true;
    struct refusal {
        bytes jpeg;
        const char *text;
    } cases[] = {
        {make_jpeg(yuv444), "Invalid sampling factor 0x11 in Y component!\n"},
        {make_jpeg(late_dqt), "Component 1 specified undefined quant table 0!\n"},
    };
    for (refusal &c : cases) {
        testing::internal::CaptureStdout();
        jpeg_image_parts parts{c.jpeg.data(), (int)c.jpeg.size(), nullptr, 0};
        // A refused image returns 0, unlike the -1 of a failed write.
        EXPECT_EQ(0, new_rtp_media_jpeg_stream(0, &parts, 0, 1, nullptr, pair_.fd[0], -1));
        EXPECT_EQ(c.text, testing::internal::GetCapturedStdout());
    }
    bytes not_jpeg = {0x00, 0xD8, 0x3F, 0x00, 1, 2, 3};
    jpeg_image_parts parts{not_jpeg.data(), 4, not_jpeg.data() + 4, 3};
    EXPECT_EQ(0, new_rtp_media_jpeg_stream(0, &parts, 0, 1, nullptr, pair_.fd[0], -1));
    EXPECT_TRUE(pair_.drain().empty());
}

TEST_F(JpegTest, TruncatedHeadersAreNotReadPastTheirEnd)
{
    bytes jpeg = make_jpeg({});
    int header = (int)jpeg.size() - 3000;
    // The scan part is complete for every cut, so only the shortened header can cause the refusal.
    for (int cut = 1; cut < header; cut++) {
        bytes part(jpeg.begin(), jpeg.begin() + cut); // exactly sized: a read past it is caught by sanitizers
        jpeg_image_parts parts{part.data(), cut, jpeg.data() + header, 3000};
        uint16_t seq = 0;
        EXPECT_EQ(0, new_rtp_media_jpeg_stream(1, &parts, 0, 1, &seq, pair_.fd[0], -1));
    }
    EXPECT_TRUE(pair_.drain().empty());
}

TEST_F(JpegTest, InterleavedFraming)
{
    stream_pair t;
    sink_ = nullptr;
    stream_sink_t *s = rtp_create_tcpsink(t.fd[0], 0x1EEF, 4, "/1/trackID=0", nullptr);
    venc_frame_desc_t f = put_frame(make_jpeg({}));
    EXPECT_EQ(0, send_mjpeg_pack(0, &f));
    std::vector<int> channels, lengths;
    std::vector<bytes> p = t.drain(&channels, &lengths);
    EXPECT_EQ(std::vector<int>({4, 4, 4}), channels);
    // These match the UDP packet sizes, so the interleaved framing bytes are not counted.
    EXPECT_EQ(std::vector<int>({1412, 1412, 368}), lengths);
    EXPECT_EQ(0, rtp_seq(p[0]));
    EXPECT_EQ(0, rtp_destroy_tcpsink(0, 0x1EEF, 4, s));
}

TEST_F(JpegTest, FailedWriteStopsTheFrame)
{
    // The first send goes out, the port-unreachable answer makes the second fail.
    int sock = udp_to_closed_port();
    ASSERT_GE(sock, 0);
    bytes jpeg = make_jpeg({});
    int header = (int)jpeg.size() - 3000;
    // A 3000-byte scan needs three packets, so one is still unsent when the second fails.
    jpeg_image_parts parts{jpeg.data(), header, jpeg.data() + header, 3000};
    uint16_t seq = 7;
    EXPECT_EQ(-1, new_rtp_media_jpeg_stream(0, &parts, 0, 1, &seq, sock, -1));
    EXPECT_EQ(9, seq); // two packets tried, the third never
    close(sock);
}

} // namespace
