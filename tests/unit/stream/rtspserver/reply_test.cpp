/*
 * Checks the text that RTSP replies and requests are turned into, and the reading of replies, on
 * plain buffers with no connection. The fixture parses a request text into its req, and a reply is
 * then built from that req and packed with it, so a test parses before it builds. Session, port
 * and transport values of a reply can therefore come from either the arguments or the request. The
 * remaining tests pack the fixed answers straight from raw request text and compare RTCP packets
 * byte by byte.
 */
#include "stream/rtspserver/parse_rtsp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The request shared by the steps of one test. Zeroing it first matters for a test that parses
// nothing: TearDown then frees a null uri, which free() accepts.
class Reply : public ::testing::Test {
protected:
    void SetUp() override { memset(&req, 0, sizeof req); }
    void TearDown() override { free(req.uri); }
    void parse(const std::string &text) { ASSERT_EQ(unpack_rtsp_req(&req, text.data(), (int)text.size()), 1) << text; }
    // The reply text of res, which is freed.
    std::string text(rtsp_response_t *res, int size = 4096)
    {
        std::string buf(size, '\0');
        // The packer returns the number of bytes written, so a reply that does not fit (0) comes
        // back as an empty string. Packing has to come before the free, and the caller must not
        // use res afterwards.
        int n = pack_rtsp_res(res, buf.data(), size, &req);
        free_rtsp_res(res);
        return buf.substr(0, n);
    }
    rtsp_request_t req;
};

TEST_F(Reply, OptionsOkAndErrors)
{
    parse("OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(text(rtsp_options_res(&req)),
              "RTSP/1.0 200 OK\r\nCSeq: 1\r\n"
              "Public: OPTIONS,DESCRIBE,SETUP,TEARDOWN,PLAY,SET_PARAMETER,GET_PARAMETER\r\n\r\n");
    parse("PLAY rtsp://cam/1 RTSP/1.0\r\nCSeq: 4\r\nSession: 439041101\r\n\r\n");
    // The Session line repeats the number parsed from the PLAY request, since none is passed here.
    EXPECT_EQ(text(rtsp_ok_res(&req)), "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 439041101\r\n\r\n");
    EXPECT_EQ(text(rtsp_res_501(&req)), "RTSP/1.0 501 \r\nCSeq: 4\r\nSession: 439041101\r\n\r\n");
    EXPECT_EQ(text(rtsp_res_404(&req)), "RTSP/1.0 404 Not found\r\nCSeq: 4\r\nSession: 439041101\r\n\r\n");
    EXPECT_EQ(text(rtsp_res_403(&req)), "RTSP/1.0 403 \r\nCSeq: 4\r\nSession: 439041101\r\n\r\n");
    // A session of -1 leaves the Session line out, although the parsed request has one; 0 would
    // take it from the request.
    EXPECT_EQ(text(new_rtsp_res(500, -1, 0, 0, 0, 0, nullptr, 0, &req)),
              "RTSP/1.0 500 Internal server error\r\nCSeq: 4\r\n\r\n");
}

// The answers made without a reply record carry the CSeq of the request they answer (in
// whatever case the client wrote it), 0 when it has none; every line is a header line.
TEST_F(Reply, FixedAnswersCarryTheRequestsCSeq)
{
    // The name counts only at the start of a line, so X-CSeq gives 0. Both blanks before 17 are
    // skipped, and lines ended by a bare LF are searched too.
    struct {
        const char *request;
        const char *cseq;
    } cases[] = {
        {"SETUP rtsp://cam/1/trackID=0 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;multicast\r\n\r\n", "4"},
        {"OPTIONS rtsp://cam/4 RTSP/1.0\r\ncseq:  17\r\n\r\n", "17"},
        {"OPTIONS rtsp://cam/1 RTSP/1.0\nUser-Agent: x\nCSEQ: 9\n\n", "9"},
        {"OPTIONS rtsp://cam/1 RTSP/1.0\r\nX-CSeq: 5\r\n\r\n", "0"},
        {"OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: banana\r\n\r\n", "0"},
        {"\x01\x02garbage", "0"},
    };
    char buf[256];
    for (const auto &c : cases) {
        int n = pack_rtsp_fixed_res(405, RTSP_405_EXTRA, c.request, strlen(c.request), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, (size_t)n), std::string("RTSP/1.0 405 Method Not Allowed\r\nCSeq: ") + c.cseq +
                                                    "\r\nServer: Rtsp Server\r\n"
                                                    "Allow: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, SET_PARAMETER\r\n\r\n")
            << c.request;
    }
    const char *req = "OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: 3\r\n\r\n";
    // Without extra text the answer is just the status line and CSeq; the Server and Allow lines
    // above come from the second argument.
    int n = pack_rtsp_fixed_res(503, nullptr, req, strlen(req), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, (size_t)n), "RTSP/1.0 503 Service Unavailable\r\nCSeq: 3\r\n\r\n");
    EXPECT_EQ(pack_rtsp_fixed_res(405, RTSP_405_EXTRA, req, strlen(req), buf, 40), 0) << "does not fit";
    // The CSeq is searched within the given length only.
    EXPECT_EQ(rtsp_find_cseq(req, 20), -1);
}

TEST_F(Reply, SetupTransportLines)
{
    parse("SETUP rtsp://cam/1/trackID=0 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n");
    // Just the first port of a pair is passed: 6002 is written as 6002-6003. The ssrc is printed
    // in hex without a prefix.
    EXPECT_EQ(text(new_rtsp_setup_res(439041101, 0, 6002, 0, 0x289acf6b, 0, &req)),
              "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 439041101\r\n"
              "Transport: RTP/AVP;unicast;mode=play;client_port=5000-5001;server_port=6002-6003;ssrc=289acf6b\r\n\r\n");
    // Even a 404 to a SETUP carries a Transport line.
    EXPECT_EQ(text(rtsp_res_404(&req)),
              "RTSP/1.0 404 Not found\r\nCSeq: 3\r\n"
              "Transport: RTP/AVP;unicast;mode=play;client_port=5000-5001;server_port=0-1;ssrc=0\r\n\r\n");
    parse("SETUP rtsp://cam/1/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n");
    // Over TCP the reply names channels, so the 6004 and 0xab passed here do not appear in it.
    EXPECT_EQ(text(new_rtsp_setup_res(7, 0, 6004, 0, 0xab, 2, &req)),
              "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 7\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n");
}

TEST_F(Reply, DescribeBodyAndSize)
{
    parse("DESCRIBE rtsp://cam/1 RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    std::string sdp = "v=0\r\ns=10\r\n";
    rtsp_response_t *res = new_rtsp_res(200, 0, 0, 0, 0, (int)sdp.size(), sdp.c_str(), 0, &req);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->content_length, (int)sdp.size());
    res->session = -1;
    std::string want = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
                       "Cache-Control: must-revalidate\r\nContent-Length: 11\r\nContent-Base: rtsp://cam/1\r\n\r\n" +
                       sdp;
    // The packer wants one byte beyond the text for a terminator that its result does not count.
    std::string buf(want.size() + 1, '\0');
    EXPECT_EQ(pack_rtsp_res(res, buf.data(), (int)buf.size(), &req), (int)want.size());
    EXPECT_EQ(buf.substr(0, want.size()), want);
    // One byte less and the reply is given up.
    EXPECT_EQ(pack_rtsp_res(res, buf.data(), (int)want.size(), &req), 0);
    free_rtsp_res(res);
    // No body: length 0 and none copied.
    res = new_rtsp_res(200, 0, 0, 0, 0, 5, nullptr, 0, &req);
    EXPECT_EQ(res->body, nullptr);
    EXPECT_EQ(res->content_length, 0);
    free_rtsp_res(res);
}

TEST_F(Reply, ValuesFromTheRequestWhenArgumentsAreZero)
{
    parse("SETUP rtsp://cam/1/trackID=0 RTSP/1.0\r\nCSeq: 3\r\nSession: 55\r\n"
          "Transport: RTP/AVP;multicast;client_port=7000-7001\r\n\r\n");
    rtsp_response_t *res = new_rtsp_res(200, 0, 0, 9000, 0, 0, nullptr, 0, &req);
    EXPECT_EQ(res->session, 55);
    EXPECT_EQ(res->cast, 1);
    EXPECT_EQ(res->client_port, 7000);
    EXPECT_EQ(res->server_port, 9000);
    EXPECT_EQ(res->ssrc, 0u);
    free_rtsp_res(res);
    // An argument that is not zero wins over the request: 66 over 55, and 7100 over 7000.
    res = new_rtsp_res(200, 66, 0, 0, 7100, 0, nullptr, 0, &req);
    EXPECT_EQ(res->session, 66);
    EXPECT_EQ(res->client_port, 7100);
    free_rtsp_res(res);
}

TEST(RtspClient, RequestTextReplyReadingAndSenderReport)
{
    rtsp_request_t req = {};
    req.method = RTSP_METHOD_SETUP;
    req.uri = (char *)"rtsp://cam/1/trackID=0";
    req.cseq = 3;
    req.client_port = 5000;
    char buf[512];
    int n = pack_rtsp_req(&req, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "SETUP rtsp://cam/1/trackID=0 RTSP/1.0\r\nCSeq: 3\r\n"
                                   "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n");
    req.method = RTSP_METHOD_PLAY;
    req.session = 0;
    // A session of 0 counts as none.
    EXPECT_EQ(pack_rtsp_req(&req, buf, sizeof buf), 0); // PLAY needs a session

    const char reply[] = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\nContent-Length: 4\r\n\r\nv=0\n";
    rtsp_response_t res;
    ASSERT_EQ(unpack_rtsp_res(&res, reply, (int)strlen(reply)), 1);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.cseq, 2);
    EXPECT_STREQ(res.body, "v=0\n");
    // A successful read leaves the body in memory that the caller frees.
    free(res.body);
    const char short_body[] = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 9\r\n\r\nv=0\n";
    // The header promises 9 bytes of body and 4 are there, so the reply is refused.
    EXPECT_EQ(unpack_rtsp_res(&res, short_body, (int)strlen(short_body)), 0);
    const char error[] = "RTSP/1.0 404 Not found\r\nCSeq: 2\r\n\r\n";
    // A complete reply is still refused when its status is an error.
    EXPECT_EQ(unpack_rtsp_res(&res, error, (int)strlen(error)), 0);

    uint8_t *sr = make_rtcp_sr(0x11223344, 1, 2, 3, 4, 5);
    ASSERT_NE(sr, nullptr);
    // RTCP lengths count 32-bit words less one: 6 stands for 28 bytes, which makes sr[27] the last
    // byte, the low end of the final argument.
    const uint8_t want[8] = {0x80, 200, 0, 6, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(memcmp(sr, want, 8), 0);
    EXPECT_EQ(sr[27], 5);
    free(sr);

    // The goodbye: an empty receiver report, then a BYE of the one source.
    uint8_t bye[RTCP_BYE_SIZE];
    ASSERT_EQ(make_rtcp_bye(0x11223344, bye), 16);
    // Both lengths are 1, so each packet has 8 bytes, 16 together.
    const uint8_t want_bye[16] = {0x80, 201, 0, 1, 0x11, 0x22, 0x33, 0x44, 0x81, 203, 0, 1, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(memcmp(bye, want_bye, 16), 0);
}

} // namespace
