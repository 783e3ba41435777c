/*
 * Feeds literal request texts to the RTSP request parser and checks which are accepted and what
 * the accepted ones leave in the request record. The fixture owns a single record that successive
 * parse calls fill again, so within a test a value may come from an earlier request. Some checks
 * rely on that carry-over, while others free the record's URI and zero it first to get an
 * independent result. The tests at the end call the URI and bounded search helpers directly and
 * need no record.
 */
#include "stream/rtspserver/parse_rtsp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One connection's request record, reused across requests as the worker does.
class Parse : public ::testing::Test {
protected:
    // The record has no initializer, so until this runs its uri is an indeterminate pointer.
    // TearDown frees that pointer even when no request was accepted, so it must start as null.
    void SetUp() override { memset(&req, 0, sizeof req); }
    // The record owns its URI string on the heap. Freeing null does nothing, so a test whose
    // requests were all refused ends cleanly too.
    void TearDown() override { free(req.uri); }
    // Gives 1 for an accepted request and 0 for a refused one. The size is passed separately, so a
    // text holding NUL bytes reaches the parser at full length.
    int parse(const std::string &text) { return unpack_rtsp_req(&req, text.data(), (int)text.size()); }
    rtsp_request_t req;
};

// Each header must bring its own CR LF, because the one added last forms the empty line that ends
// the headers. With the default headers the text ends in "CSeq: 2\r\n\r\n".
std::string request(const std::string &line, const std::string &headers = "CSeq: 2\r\n")
{
    return line + "\r\n" + headers + "\r\n";
}

TEST_F(Parse, MethodWords)
{
    const struct {
        const char *word;
        // -2 marks a word that must be refused; such a row compares only the return value. The
        // prefix rule works in one direction: "GET" begins GET_PARAMETER and passes, but
        // "DESCRIBEX" is longer than DESCRIBE and begins no table word.
        int method;
    } cases[] = {
        {"DESCRIBE", RTSP_METHOD_DESCRIBE}, {"OPTIONS", RTSP_METHOD_OPTIONS},
        {"GET_PARAMETER", RTSP_METHOD_GET_PARAMETER}, {"SET_PARAMETER", RTSP_METHOD_SET_PARAMETER},
        // The first table word that begins with the request's word.
        {"DESC", RTSP_METHOD_DESCRIBE}, {"OPT", RTSP_METHOD_OPTIONS}, {"GET", RTSP_METHOD_GET_PARAMETER},
        {"describe", -2}, {"ANNOUNCE", -2}, {"DESCRIBEX", -2},
    };
    for (const auto &c : cases) {
        int ok = parse(request(std::string(c.word) + " rtsp://cam/1 RTSP/1.0"));
        if (c.method == -2) {
            EXPECT_EQ(ok, 0) << c.word;
        } else {
            EXPECT_EQ(ok, 1) << c.word;
            EXPECT_EQ(req.method, c.method) << c.word;
        }
    }
}

TEST_F(Parse, UriFamilies)
{
    // Small differences decide here: a bare host passes but not with a trailing slash, 13 passes
    // but not 14, and /4 is refused alone yet accepted with /trackID=0 behind it.
    const struct {
        const char *uri;
        int ok;
    } cases[] = {
        {"rtsp://cam", 1},          {"rtsp://cam/2", 1},        {"rtsp://cam/13", 1},
        {"rtsp://cam/stream3", 1},  {"rtsp://cam/live/av2", 1}, {"rtsp://cam/ch1/sub/av_stream", 1},
        {"rtsp://cam/4", 0},        {"rtsp://cam/", 0},         {"rtsp://cam/live/av3", 0},
        {"rtsp://cam/stream4", 0},  {"rtsp://cam/4/trackID=0", 1}, {"rtsp://cam:554/1", 1},
        {"http://cam/1", 0},        {"rtsp://cam/14", 0},       {"rtsp://cam/abcdefghij", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse(request(std::string("DESCRIBE ") + c.uri + " RTSP/1.0")), c.ok) << c.uri;
    // The table ends on a refused URI, so an accepted request is parsed again before the stored
    // URI is compared.
    ASSERT_EQ(parse(request("DESCRIBE rtsp://cam/1 RTSP/1.0")), 1);
    EXPECT_STREQ(req.uri, "rtsp://cam/1");
}

TEST_F(Parse, RequestLineAndEndOfHeaders)
{
    const char *refused[] = {
        "DESCRIBE rtsp://cam/1 RTSP/1.0\r\nCSeq: 2\r\n",        // no empty line
        "DESCRIBE rtsp://cam/1 RTSP/1.0",                       // nothing after the line
        "DESCRIBE rtsp://cam/1 HTTP/1.1\r\nCSeq: 2\r\n\r\n",    // protocol
        "DESCRIBE rtsp://cam/1\r\nCSeq: 2\r\n\r\n",             // no space after the URI
        " rtsp://cam/1 RTSP/1.0\r\nCSeq: 2\r\n\r\n",            // empty method word
        "DESCRIBE rtsp://cam/1 RTSP/1.0\r\ncseq: 2\r\n\r\n",    // lower-case name: CSeq missing
        "DESCRIBE rtsp://cam/1 RTSP/1.0\r\nCSeq: abc\r\n\r\n",  // no number
        "DESCRIBE rtsp://cam/1 RTSP/1.0\r\nCSeq:\r\n\r\n",      // empty value
        "DESCRIBE rtsp://cam/1 RTSP/1.0\r\nNoColon\r\n\r\n",    // a line without a name
        "",
    };
    for (const char *t : refused) {
        EXPECT_EQ(parse(t), 0) << t;
        // Several of these texts have a good request line and fail only at a header, so this also
        // checks that a refusal leaves no URI in the record.
        EXPECT_EQ(req.uri, nullptr);
    }
    // LF alone ends lines too; a body after the empty line is not read.
    EXPECT_EQ(parse("OPTIONS rtsp://cam/1 RTSP/1.0\nCSeq: 7\n\nwhatever: x"), 1);
    EXPECT_EQ(req.cseq, 7);
}

TEST_F(Parse, BinaryJunkAndNulBytes)
{
    // The explicit length keeps the string from ending at its first NUL. It adds up as 30 for the
    // request line, 2 for its line end, 9 for the CSeq line, 1 for the NUL, 2 for the last CR LF
    // and 1 for the literal's own terminator: 45.
    std::string junk("DESCRIBE rtsp://cam/1 RTSP/1.0\r\nCSeq: 2\r\n\0\r\n", 45);
    EXPECT_EQ(parse(junk), 0); // the NUL ends the text before the empty line
    std::string bytes;
    // Because 37 is odd, the 256 results modulo 256 are all different, so the junk holds each byte
    // value once, NUL included.
    for (int i = 0; i < 256; i++)
        bytes += (char)(i * 37 + 11);
    EXPECT_EQ(parse(bytes), 0);
    // A null text is refused even though the length claims ten bytes.
    EXPECT_EQ(unpack_rtsp_req(&req, nullptr, 10), 0);
}

TEST_F(Parse, CSeqSessionAndSessionMethods)
{
    ASSERT_EQ(parse(request("PLAY rtsp://cam/1 RTSP/1.0", "CSeq: 5\r\nSession: 439041101;timeout=60\r\n")), 1);
    EXPECT_EQ(req.cseq, 5);
    // The number ends at the semicolon; the timeout after it does not make the header invalid.
    EXPECT_EQ(req.session, 439041101);
    // The default headers carry no Session, which these three methods require and GET_PARAMETER
    // below does not.
    for (const char *m : {"PLAY", "PAUSE", "TEARDOWN"})
        EXPECT_EQ(parse(request(std::string(m) + " rtsp://cam/1 RTSP/1.0")), 0) << m;
    EXPECT_EQ(parse(request("GET_PARAMETER rtsp://cam/1 RTSP/1.0")), 1);
    EXPECT_EQ(req.session, -1); // reset by every parse
    // A number beyond 32 bits is no CSeq.
    EXPECT_EQ(parse(request("OPTIONS rtsp://cam/1 RTSP/1.0", "CSeq: 99999999999\r\n")), 0);
}

TEST_F(Parse, AcceptAndRange)
{
    // An Accept with only the wildcard refuses the DESCRIBE, while a list naming application/sdp
    // in second place passes.
    EXPECT_EQ(parse(request("DESCRIBE rtsp://cam/1 RTSP/1.0", "CSeq: 2\r\nAccept: */*\r\n")), 0);
    EXPECT_EQ(parse(request("DESCRIBE rtsp://cam/1 RTSP/1.0",
                            "CSeq: 2\r\nAccept: application/rtsl, application/sdp\r\n")),
              1);
    // PLAY gets a Session so that the empty Range is the only thing in question. The same empty
    // Range is tolerated here but refuses a DESCRIBE.
    EXPECT_EQ(parse(request("PLAY rtsp://cam/1 RTSP/1.0", "CSeq: 2\r\nSession: 1\r\nRange:\r\n")), 1);
    EXPECT_EQ(parse(request("DESCRIBE rtsp://cam/1 RTSP/1.0", "CSeq: 2\r\nRange:\r\n")), 0);
}

TEST_F(Parse, TransportVariants)
{
    const struct {
        const char *transport;
        // port and interleaved hold the first number of their pair, so 5002-5003 gives 5002 and
        // 2-3 gives 2. cast is 0 for unicast and 1 for multicast.
        int ok, tcp, cast, port, interleaved;
    } cases[] = {
        {"RTP/AVP;unicast;client_port=5000-5001", 1, 0, 0, 5000, 0},
        {"RTP/AVP/UDP;unicast;client_port=5002-5003", 1, 0, 0, 5002, 0},
        {"RTP/AVP;multicast;client_port=5000-5001", 1, 0, 1, 5000, 0},
        {"RTP/AVP/TCP;unicast;interleaved=0-1", 1, 1, 0, 0, 0},
        {"RTP/AVP/TCP;unicast;interleaved=2-3", 1, 1, 0, 0, 2},
        {"RTP/AVP;client_port=5000-5001", 0, 0, 0, 0, 0},        // no cast word
        {"RTP/AVP;unicast;client_port=0-1", 0, 0, 0, 0, 0},      // port 0
        {"RTP/AVP;unicast;client_port=70000-70001", 0, 0, 0, 0, 0},
        {"RTP/AVP;unicast", 0, 0, 0, 0, 0},                      // UDP SETUP without a port
    };
    for (const auto &c : cases) {
        free(req.uri); // the record is cleared for a fresh request: its URI goes first
        // An interleaved value can outlive its request, so zeroing makes each row's expected
        // values depend on that row alone.
        memset(&req, 0, sizeof req);
        int ok = parse(request("SETUP rtsp://cam/1/trackID=0 RTSP/1.0",
                               std::string("CSeq: 3\r\nTransport: ") + c.transport + "\r\n"));
        EXPECT_EQ(ok, c.ok) << c.transport;
        // The zeros in the refused rows are only fillers and are not compared.
        if (!ok)
            continue;
        EXPECT_EQ(req.tcp, c.tcp) << c.transport;
        EXPECT_EQ(req.cast, c.cast) << c.transport;
        EXPECT_EQ(req.client_port, c.port) << c.transport;
        EXPECT_EQ(req.interleaved, c.interleaved) << c.transport;
    }
}

TEST_F(Parse, FieldsOutsideTheResetKeepTheirValues)
{
    // The record is deliberately not cleared between these two requests. The first sets the
    // channel to 2; the second is accepted although 4-5 is not recognised, so the 2 checked
    // afterwards can only come from the first.
    ASSERT_EQ(parse(request("SETUP rtsp://cam/1/trackID=0 RTSP/1.0",
                            "CSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n")),
              1);
    // Interleaved: an unknown pair leaves the channel as it was.
    ASSERT_EQ(parse(request("SETUP rtsp://cam/1/trackID=1 RTSP/1.0",
                            "CSeq: 4\r\nTransport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n")),
              1);
    EXPECT_EQ(req.interleaved, 2);
    EXPECT_EQ(req.tcp, 1);
}

TEST_F(Parse, AuthorizationDigest)
{
    std::string digest = "Authorization: Digest username=\"admin\", realm=\"HD Camera/V1.0\", "
                         "nonce=\"0123456789abcdef0123456789abcdef\", uri=\"rtsp://cam/1\", "
                         "response=\"fedcba9876543210fedcba9876543210\"\r\n";
    ASSERT_EQ(parse(request("DESCRIBE rtsp://cam/1 RTSP/1.0", "CSeq: 2\r\n" + digest)), 1);
    EXPECT_STREQ(req.username, "admin");
    EXPECT_STREQ(req.realm, "HD Camera/V1.0");
    EXPECT_STREQ(req.nonce, "0123456789abcdef0123456789abcdef");
    EXPECT_STREQ(req.uri4authorization, "rtsp://cam/1");
    EXPECT_STREQ(req.response, "fedcba9876543210fedcba9876543210");

    const char *refused[] = {
        // another order
        "Authorization: Digest realm=\"r\", username=\"u\", nonce=\"n\", uri=\"x\", response=\"y\"\r\n",
        // missing response
        "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"x\"\r\n",
        // missing closing quote
        "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"x\", response=\"y\r\n",
    };
    for (const char *a : refused)
        EXPECT_EQ(parse(request("DESCRIBE rtsp://cam/1 RTSP/1.0", std::string("CSeq: 2\r\n") + a)), 0) << a;
    // A uri value of 64 characters refuses the whole request; it is not shortened to fit.
    std::string long_uri = "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"" +
                           std::string(64, 'x') + "\", response=\"y\"\r\n";
    EXPECT_EQ(parse(request("DESCRIBE rtsp://cam/1 RTSP/1.0", "CSeq: 2\r\n" + long_uri)), 0);
    EXPECT_STREQ(req.response, "fedcba9876543210fedcba9876543210"); // refused headers change nothing
    // Basic: the line is accepted and nothing is taken.
    EXPECT_EQ(parse(request("DESCRIBE rtsp://cam/1 RTSP/1.0", "CSeq: 2\r\nAuthorization: Basic YWRtaW46YWRtaW4=\r\n")), 1);
    // The name is still the one from the first Digest request, since the record was not cleared
    // before the Basic one.
    EXPECT_STREQ(req.username, "admin");
}

TEST_F(Parse, SetParameterKeys)
{
    std::string keys = "CSeq: 9\r\nwidth: 1280\r\nheight: 720px\r\nframerate: 25\r\ngop: 50\r\nbitrate: 4096\r\n"
                       "codec: h265-very-long-name\r\nprofile: main\r\nkeyframe: true\r\nratecontrol: vbr\r\n";
    ASSERT_EQ(parse(request("SET_PARAMETER rtsp://cam/1 RTSP/1.0", keys)), 1);
    EXPECT_EQ(req.brux.width, 1280);
    // The digits at the front of "720px" count and the rest is ignored.
    EXPECT_EQ(req.brux.height, 720);
    EXPECT_EQ(req.brux.framerate, 25);
    EXPECT_EQ(req.brux.gop, 50);
    EXPECT_EQ(req.brux.bitrate, 4096);
    EXPECT_STREQ(req.brux.codec, "h265-very-l"); // cut to 11 characters
    EXPECT_STREQ(req.brux.profile, "main");
    EXPECT_STREQ(req.brux.keyframe, "true");
    EXPECT_STREQ(req.brux.ratecontrol, "vbr");
    // 0x1ff has nine bits set, matching the nine keys sent.
    EXPECT_EQ(req.brux.flag, 0x1ffu);

    free(req.uri); // the record is cleared for a fresh request: its URI goes first
    // This also drops the flag bits left by SET_PARAMETER, so the 0 expected below speaks for the
    // GET_PARAMETER alone.
    memset(&req, 0, sizeof req);
    ASSERT_EQ(parse(request("GET_PARAMETER rtsp://cam/1 RTSP/1.0", "CSeq: 9\r\nwidth: 1280\r\n")), 1);
    EXPECT_EQ(req.brux.flag, 0u); // keys count in SET_PARAMETER only
}

TEST(RtspUri, StreamIndexAndHelpers)
{
    // The index does not simply follow the number in the path: /3 gives 1 just as /2 does,
    // /live/av0 gives 1, and /ch2/main/av_stream gives 0. A null URI gives -1, whereas a URI
    // without a path gives 0.
    const struct {
        const char *uri;
        int stream;
    } cases[] = {
        {nullptr, -1},          {"rtsp://cam", 0},        {"rtsp://cam/1", 0},
        {"rtsp://cam/2", 1},    {"rtsp://cam/12", 1},     {"rtsp://cam/11", 0},
        {"rtsp://cam/3", 1},    {"rtsp://cam/ch1/main/av_stream", 0},
        {"rtsp://cam/live/av0", 1}, {"rtsp://cam/ch2/main/av_stream", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_uri_stream_index(c.uri), c.stream) << (c.uri ? c.uri : "null");
    EXPECT_EQ(is_rtsp_uri("rtsp://x"), 1);
    // Beginning with "rtsp" is not enough to count as an RTSP URI.
    EXPECT_EQ(is_rtsp_uri("rtspx"), 0);
    EXPECT_EQ(is_rtsp_uri(nullptr), 0);
    EXPECT_EQ(safe_strlen(nullptr), 0u);
    EXPECT_EQ(safe_strlen("abc"), 3u);
}

TEST(RtspUri, BoundedSearch)
{
    // An array rather than a pointer, so sizeof also covers the bytes behind the NUL. "unicast"
    // starts at offset 8 and is 7 long, so it ends exactly at 15: a bound of 15 finds it and 14
    // cuts off its last letter.
    const char text[] = "RTP/AVP;unicast\0client_port=1";
    EXPECT_EQ(bounded_strstr(text, "unicast", 15), text + 8);
    EXPECT_EQ(bounded_strstr(text, "unicast", 14), nullptr); // must lie wholly within n
    EXPECT_EQ(bounded_strstr(text, "client_port", sizeof text), nullptr); // the NUL ends the text
    // An empty search word matches at the very start.
    EXPECT_EQ(bounded_strstr(text, "", 3), text);
    EXPECT_EQ(bounded_strstr(nullptr, "x", 3), nullptr);
}

} // namespace
