/*
 * Checks, as exact text, the session descriptions that the RTSP server builds for a DESCRIBE
 * request. A test sets fields of the global media configuration, has describe() parse a request
 * into the shared req, then calls standard() or alt(), which build the text from both. The
 * configuration is read when the text is built, so several tests parse once and rebuild after
 * changing a field. Parameter sets get a different text for each stream, which makes the chosen
 * stream visible in the output. The list writer is tested by itself at the end, without the
 * fixture.
 */
#include "krv_test_root.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"
#include "config/parse_config.h"
#include "stream/rtspserver/parse_rtsp.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A reference, not a copy: what a test assigns through it lands in the global configuration and
// stays there until SetUp() resets it for the next test.
media_config_t &C = g_media_config;

// Port 40000 is a filler. The loopback test overwrites it with 0 before bind().
sockaddr_in ipv4(const char *addr)
{
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(40000);
    inet_pton(AF_INET, addr, &in.sin_addr);
    return in;
}

class Sdp : public ::testing::Test {
protected:
    void SetUp() override
    {
        parse_config_reset();
        krv_video_settings_reset();
        // TearDown() frees req.uri, so the pointer has to be null for a test that stops before
        // describe() has filled it.
        memset(&req, 0, sizeof req);
        // The stream index ends each text, so SPS1,PPS1 with profile 640011 in a description can
        // have come from stream 1 alone, and SPS0 from stream 0.
        for (int s = 0; s < 2; s++) {
            snprintf(sps_base64[s], sizeof sps_base64[s], "SPS%d", s);
            snprintf(pps_base64[s], sizeof pps_base64[s], "PPS%d", s);
            snprintf(vps_base64[s], sizeof vps_base64[s], "VPS%d", s);
            snprintf(profile_level_id[s], sizeof profile_level_id[s], "64001%d", s);
        }
    }
    void TearDown() override { free(req.uri); }
    // The ASSERT leaves this helper but not the calling test, which goes on with whatever req
    // holds and then fails on its own checks too.
    void describe(const std::string &uri)
    {
        std::string t = "DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 2\r\n\r\n";
        ASSERT_EQ(unpack_rtsp_req(&req, t.data(), (int)t.size()), 1);
    }
    // The standard description for a peer, built on no socket (local address 0.0.0.0).
    std::string standard(const char *peer = "10.77.0.9")
    {
        sockaddr_in p = ipv4(peer);
        char buf[RTSP_SDP_SIZE];
        int n = mypack_sdp(-1, (sockaddr *)&p, &req, buf, sizeof buf);
        // Both 0 (the text does not fit) and -1 (no such stream) turn into an empty string here.
        // Tests that have to tell them apart call mypack_sdp() themselves.
        return n > 0 ? std::string(buf, n) : "";
    }
    std::string alt(int stream)
    {
        sockaddr_in p = ipv4("127.0.0.1");
        rtsp_response_t *res = rtsp_alt_describe_res(-1, (sockaddr *)&p, &req, stream);
        // The body is copied before free_rtsp_res() releases the response that owns it.
        std::string body = res && res->body ? res->body : "";
        EXPECT_TRUE(res && res->status == 200 && res->session == -1);
        free_rtsp_res(res);
        return body;
    }
    KrvTestRoot root;
    rtsp_request_t req;
};

const char kSession[] = "v=0\r\no=CameraStreaming 3132335948 1236907222000 IN IP4 0.0.0.0\r\n"
                        "s=10\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n";
// Stops right after "config=" so that each test appends the hex value that belongs to its sample
// rate.
const char kAacFmtp[] = "a=fmtp:104 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
                        "indexdeltalength=3;config=";

// Path number 2 is stream index 1, hence SPS1 and 640011. The whole text is compared, so an extra
// line or a changed order fails as well.
TEST_F(Sdp, H264SubStreamWithAac)
{
    C.gConfig_enType[1] = 96;
    C.gConfig_samplerate = 48000;
    describe("rtsp://cam/2");
    EXPECT_EQ(standard(), std::string(kSession) +
                              "m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\na=rtpmap:96 H264/90000\r\n"
                              "a=fmtp:96 packetization-mode=1;profile-level-id=640011;sprop-parameter-sets=SPS1,PPS1\r\n"
                              "a=framesize:96 720-408\r\n"
                              "m=audio 0 RTP/AVP 104\r\na=control:trackID=1\r\na=rtpmap:104 MPEG4-GENERIC/48000/2\r\n" +
                              kAacFmtp + "1190\r\n");
    // From 127.0.0.1 there is no audio block.
    EXPECT_EQ(standard("127.0.0.1").find("m=audio"), std::string::npos);
}

// The audio block names what the frames carry: every AAC rate with its config, and G.711 at the
// 8 kHz it is captured at whatever AAC rate is set beside it.
TEST_F(Sdp, AudioBlockOfEveryRate)
{
    C.gConfig_enType[1] = 96;
    // The config is the MPEG-4 AudioSpecificConfig: 5 bits object type, 4 bits rate index, 4 bits
    // channels, 3 bits zero. For 48000 that is type 2, index 3, 2 channels: 0x1000 + 0x180 + 0x10
    // = 0x1190. Index 4 (44100) gives 1210, 8 (16000) gives 1410 and 11 (8000) gives 1590.
    const struct {
        int rate;
        const char *config;
    } kCases[] = {{48000, "1190"}, {44100, "1210"}, {16000, "1410"}, {8000, "1590"}};
    for (const auto &c : kCases) {
        C.gConfig_samplerate = c.rate;
        describe("rtsp://cam/2");
        EXPECT_THAT(standard(), EndsWith("a=rtpmap:104 MPEG4-GENERIC/" + std::to_string(c.rate) + "/2\r\n" +
                                         kAacFmtp + c.config + "\r\n"))
            << c.rate;
    }
    // Format 19 is written as PCMA with payload type 8. The rate is put back to 48000 so that the
    // 8000 in the expected line cannot come from the setting. The request parsed last in the loop
    // is still in use.
    C.gConfig_aeformat = 19;
    C.gConfig_samplerate = 48000;
    EXPECT_THAT(standard(), EndsWith("a=rtpmap:8 PCMA/8000\r\n"));
}

TEST_F(Sdp, H265MjpegAndG711)
{
    C.gConfig_enType[0] = 265;
    C.gConfig_aeformat = 19;
    C.gConfig_samplerate = 8000;
    describe("rtsp://cam/1");
    std::string s = standard();
    EXPECT_THAT(s, HasSubstr("m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\na=rtpmap:96 H265/90000\r\n"
                             "a=fmtp:96 sprop-vps=VPS0;sprop-sps=SPS0;sprop-pps=PPS0\r\na=framesize:96 1920-1080\r\n"));
    EXPECT_THAT(s, EndsWith("m=audio 0 RTP/AVP 8\r\na=control:trackID=1\r\na=rtpmap:8 PCMA/8000\r\n"));

    // Same request, new codec: 1002 moves the video to payload type 26 and JPEG, and the framesize
    // line follows rtpmap directly, with no fmtp line between them. Format 20 likewise turns the
    // audio into PCMU with payload type 0.
    C.gConfig_enType[0] = 1002;
    C.gConfig_aeformat = 20;
    s = standard();
    EXPECT_THAT(s, HasSubstr("m=video 0 RTP/AVP 26\r\na=control:trackID=0\r\na=rtpmap:26 JPEG/90000\r\n"
                             "a=framesize:26 1920-1080\r\n"));
    EXPECT_THAT(s, EndsWith("m=audio 0 RTP/AVP 0\r\na=control:trackID=1\r\na=rtpmap:0 PCMU/8000\r\n"));

    C.gConfig_audio_switch = 0;
    EXPECT_THAT(standard(), Not(HasSubstr("m=audio")));
}

TEST_F(Sdp, StreamOfThePath)
{
    // Both streams are set to H.264 because the H.265 form names its sets differently and would
    // not contain the sprop-parameter-sets text looked for below.
    C.gConfig_enType[0] = C.gConfig_enType[1] = 96;
    // Several spellings lead to the same stream: a bare address, /11, /stream1 and /live/av1 give
    // index 0, while /12, /stream2 and /live/av2 give index 1.
    const struct {
        const char *uri;
        const char *sps;
    } cases[] = {{"rtsp://cam", "SPS0"},           {"rtsp://cam/11", "SPS0"},    {"rtsp://cam/12", "SPS1"},
                 {"rtsp://cam/stream1", "SPS0"},   {"rtsp://cam/stream2", "SPS1"}, {"rtsp://cam/live/av1", "SPS0"},
                 {"rtsp://cam/live/av2", "SPS1"}};
    for (const auto &c : cases) {
        describe(c.uri);
        EXPECT_THAT(standard(), HasSubstr(std::string("sprop-parameter-sets=") + c.sps)) << c.uri;
    }
}

TEST_F(Sdp, StreamTheSettingsDoNotHoldIsNotFound)
{
    sockaddr_in p = ipv4("10.77.0.9");
    // Numbers just outside the two streams, above and below. The text builder answers -1, and the
    // reply builder turns the same case into a 404 response, which still has to be freed.
    for (const char *uri : {"rtsp://cam/3", "rtsp://cam/live/av0", "rtsp://cam/stream3"}) {
        describe(uri);
        char buf[RTSP_SDP_SIZE];
        EXPECT_EQ(mypack_sdp(-1, (sockaddr *)&p, &req, buf, sizeof buf), -1) << uri;
        rtsp_response_t *res = rtsp_describe_res(-1, (sockaddr *)&p, &req);
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->status, 404) << uri;
        free_rtsp_res(res);
    }
}

TEST_F(Sdp, LongParameterSetsDoNotFitAndGiveNoReply)
{
    memset(sps_base64[0], 'A', VENC_PARAM_SET_MAX); // no terminator: the copy stops at 127
    memset(pps_base64[0], 'B', VENC_PARAM_SET_MAX - 1);
    pps_base64[0][VENC_PARAM_SET_MAX - 1] = '\0';
    describe("rtsp://cam/1");
    std::string s = standard();
    EXPECT_THAT(s, HasSubstr("sprop-parameter-sets=" + std::string(127, 'A') + "," + std::string(127, 'B') + "\r\n"));
    sockaddr_in p = ipv4("10.77.0.9");
    // The session block takes 108 bytes and the two sets 254, together 362, so 300 cannot hold the
    // text. The result is then 0, unlike the -1 for an unknown stream, and no part of a
    // description is reported as usable.
    char small[300];
    EXPECT_EQ(mypack_sdp(-1, (sockaddr *)&p, &req, small, sizeof small), 0);
}

TEST_F(Sdp, DescribeReplyAndLocalAddress)
{
    // A real TCP connection on the loopback: the description names the address reached.
    int lst = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = ipv4("127.0.0.1");
    // Port 0 lets the kernel choose a free port. getsockname() then reads it back into the same
    // variable, which connect() uses as its target.
    any.sin_port = 0;
    ASSERT_EQ(bind(lst, (sockaddr *)&any, sizeof any), 0);
    ASSERT_EQ(listen(lst, 1), 0);
    socklen_t alen = sizeof any;
    getsockname(lst, (sockaddr *)&any, &alen);
    int cli = socket(AF_INET, SOCK_STREAM, 0);
    // One thread is enough here: the kernel completes the connection from the listen backlog, so
    // connect() returns before accept() is called.
    ASSERT_EQ(connect(cli, (sockaddr *)&any, sizeof any), 0);
    int fd = accept(lst, nullptr, nullptr);
    describe("rtsp://127.0.0.1/1");
    sockaddr_in p = ipv4("127.0.0.1");
    // fd is the accepted end, whose local address is 127.0.0.1. With -1, as in the other tests,
    // the description would show 0.0.0.0.
    rtsp_response_t *res = rtsp_describe_res(fd, (sockaddr *)&p, &req);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->session, -1);
    EXPECT_THAT(std::string(res->body), HasSubstr("IN IP4 127.0.0.1\r\n"));
    free_rtsp_res(res);
    close(fd);
    close(cli);
    close(lst);
}

TEST_F(Sdp, AlternativeDescriptions)
{
    C.gConfig_enType[0] = 96;
    C.gConfig_samplerate = 48000;
    describe("rtsp://cam/ch1/main/av_stream");
    std::string s = alt(0);
    // Cuts the text at the first media line, so everything before it is compared exactly, while
    // the media blocks are checked by parts below.
    EXPECT_EQ(s.substr(0, s.find("m=video")),
              "v=0\r\no=- 1375660804183720 1 IN IP4 0.0.0.0\r\ns=mpeg4/ch01/main/av_stream\r\n"
              "i=mpeg4/ch01/main/av_stream\r\nt=0 0\r\na=tool:Super Streaming Media v2015.03.14\r\n"
              "a=type:broadcast\r\na=control:*\r\na=range:npt=0-\r\na=x-qt-text-nam:mpeg4/ch01/main/av_stream\r\n"
              "a=x-qt-text-inf:mpeg4/ch01/main/av_stream\r\n");
    // The parameter sets and profile expected here are not the SPS0, PPS0 and 640010 that SetUp()
    // stored, so this form does not take them from those buffers.
    EXPECT_THAT(s, HasSubstr("m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:2097\r\na=x-dimensions:1920,1080\r\n"
                             "a=control:trackID=0\r\na=rtpmap:96 H264/90000\r\n"
                             "a=fmtp:96 packetization-mode=1;profile-level-id=4d001f;"
                             "sprop-parameter-sets=Z00AKpY1QPAET8s3AQEBAg==,aO48gA==\r\n"));
    // Audio also for 127.0.0.1, with the connection line in the AAC block.
    EXPECT_THAT(s, HasSubstr("m=audio 0 RTP/AVP 104\r\nc=IN IP4 0.0.0.0\r\na=control:trackID=1\r\n"
                             "a=rtpmap:104 MPEG4-GENERIC/48000/2\r\n" +
                             std::string(kAacFmtp) + "1190\r\n"));
    EXPECT_THAT(s, EndsWith("a=Media_header:MEDIAINFO=494D4B4801020000040000010120011080BB0000803E0000000000000000"
                            "00000000000000000000;\r\na=appversion:1.0\r\n"));

    // Stream 0 stays H.264 with its earlier settings, so an H265 block at 720,408 shows that index
    // 1 was used.
    C.gConfig_enType[1] = 265;
    C.gConfig_audio_switch = 0;
    describe("rtsp://cam/ch1/sub/av_stream");
    s = alt(1);
    EXPECT_THAT(s, HasSubstr("s=mpeg4/ch01/sub/av_stream\r\n"));
    EXPECT_THAT(s, HasSubstr("m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:5000\r\na=recvonly\r\n"
                             "a=x-dimensions:720,408\r\na=control:trackID=0\r\na=rtpmap:96 H265/90000\r\n"));
    EXPECT_THAT(s, EndsWith("a=Media_header:MEDIAINFO=494D4B48010200000400050000000000000000000000000000000000000000"
                            "000000000000000000;\r\na=appversion:1.0\r\n"));
}

TEST_F(Sdp, AlternativeMediaHeaders)
{
    const char *g4 = "494D4B48010200000400000111710110401F000000FA000000000000000000000000000000000000";
    const char *g5 = "494D4B48010200000400050011710110401F000000FA000000000000000000000000000000000000";
    const char *a5 = "494D4B4801020000040005000120011080BB0000803E000000000000000000000000000000000000";
    const char *n4 = "494D4B48010200000400000100000000000000000000000000000000000000000000000000000000";
    const char *j = "494D4B48010100000400040010710110401F000000FA000000000000000000000000000000000000";
    // 19 and 20 share one header per codec, and with audio switched off the format 37 leaves no
    // trace in n4. For codec 1002 the same header is expected whatever the switch and the audio
    // format are.
    const struct {
        int codec, audio_switch, audio;
        const char *header;
    } cases[] = {{96, 1, 19, g4}, {96, 1, 20, g4}, {265, 1, 19, g5}, {265, 1, 37, a5},
                 {96, 0, 37, n4}, {1002, 1, 37, j}, {1002, 0, 19, j}};
    describe("rtsp://cam/ch1/main/av_stream");
    for (const auto &c : cases) {
        C.gConfig_enType[0] = c.codec;
        C.gConfig_audio_switch = c.audio_switch;
        C.gConfig_aeformat = c.audio;
        std::string s = alt(0);
        EXPECT_THAT(s, HasSubstr(std::string("a=Media_header:MEDIAINFO=") + c.header + ";\r\n"))
            << c.codec << " " << c.audio;
        // Keeps the longest of these variants below 1024 bytes.
        EXPECT_LT(s.size(), 1024u);
        if (c.codec == 1002) { // the MJPEG block carries its own appversion line
            EXPECT_THAT(s, HasSubstr("a=rtpmap:26 JPEG/90000\r\na=appversion:1.0\r\n"));
        }
    }
}

TEST(SdpMedias, ListWriter)
{
    sdp_medias_t m = {};
    // The strings and the array come from the heap because free_sdp_medias() releases the list at
    // the end; literals could not be handed to it.
    m.control = strdup("*");
    m.n_medias = 2;
    m.medias = (sdp_media_t *)calloc(2, sizeof(sdp_media_t));
    // The first number selects the media line, 1 for m=video and 0 for m=audio; the third is the
    // payload type.
    m.medias[0] = {1, 0, 96, strdup("trackID=0")};
    m.medias[1] = {0, 0, 104, strdup("trackID=1")};
    char buf[256];
    int n = pack_sdp_medias(&m, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "a=control:*\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=0\r\n"
                                   "m=audio 0 RTP/AVP 104\r\na=control:trackID=1\r\n");
    free_sdp_medias(&m);
    // The array pointer is cleared along with the release, so the struct keeps no stale address.
    EXPECT_EQ(m.medias, nullptr);
}

} // namespace
