/*
 * Checks the SIP text layer from whole messages down to single fields, then the small containers
 * the client keeps its state in. Sip_ParseHead turns a message into a head record with a
 * separately allocated body that Sip_FreeHead releases, and the same record is filled again and
 * again here. The field, XML and string helpers are then tried alone with missing, empty,
 * oversized and null input. The session table and the pending list are globals shared by the whole
 * process, so their tests clear or initialise them first and empty them at the end.
 */
#include "gb28181/sip_parse.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The announced length of 12 is exact: eleven characters of XML and the line feed. The From tag
// holds a blank on purpose, to show where the parser ends a tag.
const char kMessage[] =
    "MESSAGE sip:34020000001320000001@3402000000 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;rport;branch=z9hG4bK1\r\n"
    "From: <sip:34020000002000000001@3402000000>;tag=abc 1\r\n"
    "To: <sip:34020000001320000001@3402000000>\r\n"
    "Call-ID: 1a2b\r\n"
    "CSeq: 20 MESSAGE\r\n"
    "Max-Forwards: 70\r\n"
    "Content-Type: Application/MANSCDP+xml\r\n"
    "Content-Length: 12\r\n"
    "\r\n"
    "<SN>17</SN>\n";

TEST(SipParse, HeaderFieldsKeepTheirLeadingBlank)
{
    SipHead_t h;
    ASSERT_EQ(0, Sip_ParseHead(kMessage, &h));
    EXPECT_STREQ("MESSAGE sip:34020000001320000001@3402000000 SIP/2.0", h.cFirstLine);
    // The blank after the colon is part of the stored value, so code that compares ids has to skip
    // it.
    EXPECT_STREQ(" 1a2b", h.CallID);
    EXPECT_STREQ(" 20 MESSAGE", h.cCSeq);
    // The sequence number and the blanks around it are skipped, leaving the bare method name.
    EXPECT_STREQ("MESSAGE", Sip_CSeqMethod(h.cCSeq));
    EXPECT_STREQ(" <sip:34020000002000000001@3402000000>", h.cFromUri);
    // The tag ends at the blank, so the 1 behind it is dropped.
    EXPECT_STREQ("abc", h.cFromTag);
    EXPECT_STREQ(" <sip:34020000001320000001@3402000000>", h.cToUri);
    EXPECT_STREQ("", h.cToTag);
    EXPECT_STREQ(" Application/MANSCDP+xml", h.cContentType);
    EXPECT_EQ(12, h.nContentLength);
    EXPECT_EQ(70, h.nMaxForwards);
    ASSERT_NE(nullptr, h.pBody);
    EXPECT_STREQ("<SN>17</SN>\n", h.pBody);
    EXPECT_EQ(17, Xml_GetIntElement(h.pBody, "<SN>"));
    Sip_FreeHead(&h);
    // The pointer is cleared as well as the block freed, so a released head shows that it has no
    // body.
    EXPECT_EQ(nullptr, h.pBody);
    EXPECT_EQ(-1, Sip_ParseHead(nullptr, &h));
    EXPECT_EQ(-1, Sip_ParseHead(kMessage, nullptr));
}

TEST(SipParse, ViaLinesBelowTheFirst)
{
    // The last Via stands in the 20-byte body and must not be collected. The lower-case name must
    // match, and it is kept as written.
    const std::string three = "INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKa\r\n"
                              "From: <sip:x@b>;tag=1\r\nvia: SIP/2.0/TCP 10.0.0.8:5060;branch=z9hG4bKb\r\n"
                              "Via: SIP/2.0/UDP 10.0.0.1:5060;rport=5060;branch=z9hG4bKc\r\n"
                              "Content-Length: 20\r\n\r\nVia: not a header...";
    SipHead_t h;
    ASSERT_EQ(0, Sip_ParseHead(three.c_str(), &h));
    // The first Via is stored as a value without its name, while the rest are whole lines with
    // name and line end, ready to be copied into an answer.
    EXPECT_STREQ(" SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKa", h.cVia);
    EXPECT_STREQ("via: SIP/2.0/TCP 10.0.0.8:5060;branch=z9hG4bKb\r\n"
                 "Via: SIP/2.0/UDP 10.0.0.1:5060;rport=5060;branch=z9hG4bKc\r\n",
                 h.cViaRest);
    Sip_FreeHead(&h);
    ASSERT_EQ(0, Sip_ParseHead(kMessage, &h));
    EXPECT_STREQ("", h.cViaRest);
    Sip_FreeHead(&h);
    // Lines that do not all fit: those that fit whole are kept, nothing is cut mid-line.
    std::string many = "MESSAGE sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5060\r\n";
    // Each line is 87 or 88 bytes long, about 1750 together, which is more than the field takes.
    for (int i = 0; i < 20; i++)
        many += "Via: SIP/2.0/UDP 10.0.0." + std::to_string(i) + ":5060;branch=z9hG4bK" + std::string(40, 'x') + "\r\n";
    many += "\r\n";
    ASSERT_EQ(0, Sip_ParseHead(many.c_str(), &h));
    std::string rest = h.cViaRest;
    // Ten of these lines come to 870 bytes, so more than 900 means that at least eleven were kept.
    // The line end checked next shows that the last of them is whole.
    EXPECT_GT(rest.size(), 900u);
    EXPECT_EQ(rest.substr(rest.size() - 2), "\r\n");
    EXPECT_EQ(rest.rfind("Via: ", 0), 0u);
}

// Record-Route lines are kept whole and in order for the answer that opens the dialog; the
// route set of a dialog the camera opened is their entries in reverse order, a line with
// several entries split at the commas outside <...> and quotes.
TEST(SipParse, RecordRouteAndRouteSet)
{
    // There are commas in a quoted name, in a quoted parameter inside the brackets and between two
    // entries. Only the last kind may split the line.
    const std::string msg = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.9:5060\r\n"
                            "Record-Route: <sip:p1.example;lr>, \"a, b\" <sip:p2;lr;x=\"1,2\">\r\n"
                            "record-route: <sip:10.0.0.3:5070;lr;ftag=ab>\r\n"
                            "Content-Length: 0\r\n\r\n";
    SipHead_t h;
    ASSERT_EQ(0, Sip_ParseHead(msg.c_str(), &h));
    EXPECT_STREQ("Record-Route: <sip:p1.example;lr>, \"a, b\" <sip:p2;lr;x=\"1,2\">\r\n"
                 "record-route: <sip:10.0.0.3:5070;lr;ftag=ab>\r\n",
                 h.cRecordRoute);
    char route[256];
    // Two lines give three Route lines, reversed across the lines and also within the first one.
    ASSERT_TRUE(Sip_RouteSet(h.cRecordRoute, route, sizeof route));
    EXPECT_STREQ("Route: <sip:10.0.0.3:5070;lr;ftag=ab>\r\nRoute: \"a, b\" <sip:p2;lr;x=\"1,2\">\r\n"
                 "Route: <sip:p1.example;lr>\r\n",
                 route);
    Sip_FreeHead(&h);
    ASSERT_EQ(0, Sip_ParseHead(kMessage, &h));
    EXPECT_STREQ("", h.cRecordRoute);
    // No Record-Route at all is a success with an empty route, unlike the buffer that is too small
    // below, which fails and also leaves an empty string.
    ASSERT_TRUE(Sip_RouteSet(h.cRecordRoute, route, sizeof route));
    EXPECT_STREQ("", route);
    EXPECT_FALSE(Sip_RouteSet("Record-Route: <sip:a-long-proxy-name;lr>\r\n", route, 10));
    EXPECT_STREQ("", route);
    Sip_FreeHead(&h);
}

TEST(SipParse, MissingHeadersAndBodies)
{
    // The record is not initialised here, so the empty strings and the -1 below must be written by
    // the parser even for headers that are absent.
    SipHead_t h;
    ASSERT_EQ(0, Sip_ParseHead("SIP/2.0 200 OK\r\nCall-ID: x\r\nContent-Length: 0\r\n\r\n", &h));
    EXPECT_STREQ("", h.cCSeq);
    EXPECT_STREQ("", Sip_CSeqMethod(h.cCSeq));
    EXPECT_EQ(0, h.nContentLength);
    // A missing Max-Forwards gives -1, because 0 is a value a message can really carry.
    EXPECT_EQ(-1, h.nMaxForwards);
    EXPECT_EQ(nullptr, h.pBody);
    // A body longer than announced (two messages in one read) leaves an empty block.
    ASSERT_EQ(0, Sip_ParseHead("A\r\nContent-Length: 3\r\n\r\nabcdef", &h));
    ASSERT_NE(nullptr, h.pBody);
    EXPECT_STREQ("", h.pBody);
    Sip_FreeHead(&h);
}

// A huge announced length is bounded by what was received: no large block, no crash.
TEST(SipParse, HugeContentLengthIsBoundedByTheReceivedBytes)
{
    std::string msg = "A\r\nContent-Length: 2147483647\r\n\r\nxyz";
    SipHead_t h;
    ASSERT_EQ(0, Sip_ParseHead(msg.c_str(), &h));
    // The announced number is reported unchanged; only the body is limited, to the three bytes
    // that are there. A reader must therefore not take nContentLength as the size of pBody.
    EXPECT_EQ(INT_MAX, h.nContentLength);
    ASSERT_NE(nullptr, h.pBody);
    EXPECT_STREQ("xyz", h.pBody);
    Sip_FreeHead(&h);
    // This length does not fit an int. Parsing must still succeed and leave a head that can be
    // freed.
    ASSERT_EQ(0, Sip_ParseHead("A\r\nContent-Length: 99999999999\r\n\r\nxyz", &h));
    Sip_FreeHead(&h);
}

// A URI of 130 characters is cut to 127 and the tag behind it is still found. A Call-ID that is
// too long is left empty instead, since a shortened id would no longer name the call.
TEST(SipParse, LongValuesAreCutOrLeftEmpty)
{
    std::string uri(130, 'u');
    std::string msg = "A\r\nFrom: " + uri + ";tag=1\r\nCall-ID: " + std::string(200, 'c') + "\r\n\r\n";
    SipHead_t h;
    ASSERT_EQ(0, Sip_ParseHead(msg.c_str(), &h));
    EXPECT_EQ(127u, strlen(h.cFromUri));
    EXPECT_STREQ("1", h.cFromTag);
    EXPECT_STREQ("", h.CallID);
    Sip_FreeHead(&h);
}

TEST(SipParse, GetField)
{
    // rc is the length of the copied value, or -1. Keys match in either case, and a null key
    // starts at the beginning of the text. A null terminator takes everything to the end, but one
    // that is given must be found. In the third case " 12" needs four bytes with its zero and gets
    // three, so it is refused rather than cut.
    struct {
        const char *text, *key;
        int size;
        const char *term;
        int rc;
        const char *out;
    } cases[] = {
        {"a: 12;x", "A:", 10, ";", 3, " 12"},
        {"a: 12;x", "a:", 10, nullptr, 5, " 12;x"},
        {"a: 12;x", "a:", 3, ";", -1, ""},
        {"a: 12;x", "a:", 10, "#", -1, ""},
        {"a:;x", "a:", 10, ";", -1, ""},
        {"line\r\nrest", nullptr, 10, "\r\n", 4, "line"},
        {"a: 1", "b:", 10, nullptr, -1, ""},
    };
    for (auto &c : cases) {
        // The buffer is cleared for each case, so an expected empty string also shows that a
        // refused value left nothing behind.
        char out[16] = {0};
        EXPECT_EQ(c.rc, Sip_GetField(c.text, c.key, out, c.size, c.term)) << c.text;
        EXPECT_STREQ(c.out, out) << c.text;
    }
    // Blanks before the number are skipped. The twelve digits on the next line are refused instead
    // of giving a wrapped number.
    EXPECT_EQ(42, Sip_GetIntField("X:  42\r\n", "X:", "\r\n"));
    EXPECT_EQ(-1, Sip_GetIntField("X: 123456789012\r\n", "X:", "\r\n"));
}

TEST(SipParse, XmlElements)
{
    char out[32] = {0};
    EXPECT_EQ(2, Xml_GetElement("<x><SN>17</SN></x>", "<SN>", out, sizeof out));
    EXPECT_STREQ("17", out);
    // Element names match in either case, for the opening and the closing tag alike.
    EXPECT_EQ(17, Xml_GetIntElement("<sn>17</sn>", "<SN>"));
    EXPECT_EQ(-1, Xml_GetIntElement("<SN></SN>", "<SN>"));
    // The name must be passed with its opening bracket; a partial, empty or null one is refused.
    // An element without its closing tag fails too, as the last check shows.
    EXPECT_EQ(-1, Xml_GetElement("<SN>1</SN>", "SN>", out, sizeof out));
    EXPECT_EQ(-1, Xml_GetElement("<SN>1</SN>", "", out, sizeof out));
    EXPECT_EQ(-1, Xml_GetElement("<SN>1</SN>", nullptr, out, sizeof out));
    EXPECT_EQ(-1, Xml_GetElement(nullptr, "<SN>", out, sizeof out));
    EXPECT_EQ(-1, Xml_GetElement("<SN>1</SN>", "<SN>", nullptr, 4));
    EXPECT_EQ(-1, Xml_GetIntElement("<SN>1", "<SN>"));
}

TEST(SipText, ReplaceContainsAndSmallConversions)
{
    // The replacement is made in place and the text grows by five characters, so the array is
    // larger than its first content.
    char via[128] = "SIP/2.0/UDP 1.2.3.4:5060;rport;branch=z9";
    EXPECT_EQ(1, Str_Replace(via, "rport", "rport=5060"));
    EXPECT_STREQ("SIP/2.0/UDP 1.2.3.4:5060;rport=5060;branch=z9", via);
    // rpora shares four letters with the searched word, so a comparison that gives up one letter
    // early would change this line.
    char other[64] = "SIP/2.0/UDP 1.2.3.4;rpora;branch=z9";
    EXPECT_EQ(0, Str_Replace(other, "rport", "rport=5060"));
    EXPECT_STREQ("SIP/2.0/UDP 1.2.3.4;rpora;branch=z9", other);

    // Zero means found and -1 not found, so the result must not be used as a truth value.
    EXPECT_EQ(0, Str_Contains("Hello World", "WORLD"));
    EXPECT_EQ(-1, Str_Contains("Hello", "x"));
    EXPECT_EQ(-1, Str_Contains(nullptr, "x"));

    // Empty, null and "all" give 3, and names match in either case.
    struct {
        const char *in;
        int type;
    } types[] = {{"ALARM", 1}, {"Timer", 0}, {"", 3}, {nullptr, 3}, {"manual", 2}, {"all", 3}};
    for (auto &t : types)
        EXPECT_EQ(t.type, RecordType_FromStr(t.in)) << (t.in ? t.in : "(null)");
    EXPECT_EQ(165u, HexStr_To_UInt("A5"));
    EXPECT_STREQ("x ", Str_SkipBlanks("  x "));
    EXPECT_EQ(nullptr, Str_SkipBlanks(nullptr));

    DateTime_t dt = {2014, 3, 5, 7, 8, 9};
    // The parts are written without leading zeros, which makes 14 characters here. With the
    // terminating zero 15 bytes are needed, so a size of 14 fails.
    char out[20];
    EXPECT_EQ(0, DateTime_To_Str(&dt, out, sizeof out));
    EXPECT_STREQ("2014-3-5T7:8:9", out);
    EXPECT_EQ(-1, DateTime_To_Str(&dt, out, 14));
    EXPECT_EQ(-1, DateTime_To_Str(nullptr, out, sizeof out));
    EXPECT_GE(Gb28181_Rand(), 0);
}

TEST(SipShared, MediaSessionByCallId)
{
    memset(media_session_table, 0, sizeof media_session_table);
    strcpy(media_session_table[1].CallID, "ABCdef");
    int idx = -1;
    // The lookup accepts "abc" for a stored "ABCdef": it ignores case and is satisfied with a part
    // of the id.
    EXPECT_EQ(&media_session_table[1], VideoState_Get_FromCallID("abc", &idx));
    EXPECT_EQ(1, idx);
    EXPECT_EQ(nullptr, VideoState_Get_FromCallID(nullptr, &idx));
    // The index pointer may be null when the caller wants only the entry.
    EXPECT_EQ(nullptr, VideoState_Get_FromCallID("zzz", nullptr));
    memset(media_session_table, 0, sizeof media_session_table);
}

TEST(CVector, GrowsAndShrinks)
{
    cvector_t *v = cvector_new(sizeof(int));
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(10u, v->tot);
    // The old address is kept to show that filling the ten slots does not move the storage, so
    // growth happens only on the eleventh push.
    void *first_storage = v->data;
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(0, cvector_push(v, &i));
    EXPECT_EQ(first_storage, v->data);
    int eleven = 10;
    ASSERT_EQ(0, cvector_push(v, &eleven));
    EXPECT_EQ(20u, v->tot);
    EXPECT_EQ(11u, v->len);
    int x;
    // The vector holds 0 to 10 in order, so one step from the first element reaches the value 1.
    cvector_copy_out(v, cvector_step(v, cvector_first(v)), &x);
    EXPECT_EQ(1, x);
    // Past the end is refused and changes nothing.
    EXPECT_EQ(-1, cvector_rm(v, cvector_past_end(v)));
    EXPECT_EQ(11u, v->len);
    // A vector of fewer than 40 slots never shrinks.
    ASSERT_EQ(0, cvector_rm(v, cvector_first(v)));
    EXPECT_EQ(20u, v->tot);
    // Removing the first element moves the others down, so the value 1 is now in front.
    cvector_copy_out(v, cvector_first(v), &x);
    EXPECT_EQ(1, x);
    cvector_free(v);

    // Both cases start with 40 slots and remove one element. From 11 held, 10 remain, a quarter of
    // the slots, and the storage halves to 20; from 12, 11 remain and it stays at 40.
    struct {
        int held, tot_after;
    } shrink[] = {{11, 20}, {12, 40}};
    for (auto &s : shrink) {
        v = cvector_new(sizeof(int));
        // With 21 pushes the storage doubles twice, from 10 to 20 and then to 40.
        for (int i = 0; i < 21; i++)
            cvector_push(v, &i);
        ASSERT_EQ(40u, v->tot);
        while ((int)v->len > s.held)
            v->len--; // drop from the end without shrinking, to set up the case
        // Elements are addressed in bytes, so the last one lies one element size before the end.
        char *last = (char *)cvector_past_end(v) - v->size;
        ASSERT_EQ(0, cvector_rm(v, last));
        EXPECT_EQ((size_t)s.held - 1, v->len);
        EXPECT_EQ((size_t)s.tot_after, v->tot);
        cvector_free(v);
    }
}

TEST(PendingRequests, AddTakeAndBound)
{
    ASSERT_EQ(0, PendingReq_Init());
    PendingRequest_t e = {};
    strcpy(e.CallID, "5a3f");
    strcpy(e.Method, "REGISTER");
    e.IsRegister = 1;
    // Add returns 1 for success and 0 for a refusal, the reverse of the vector's convention where
    // 0 is success.
    EXPECT_EQ(0, PendingReq_Add(nullptr));
    ASSERT_EQ(1, PendingReq_Add(&e));
    PendingRequest_t out = {};
    EXPECT_EQ(0, PendingReq_Take(nullptr, &out));
    // A leading blank is skipped, since header values keep theirs, but the id must match as a
    // whole: the shorter 5a3 does not find 5a3f.
    EXPECT_EQ(0, PendingReq_Take(" 5a3", &out));
    EXPECT_EQ(1, PendingReq_Take(" 5a3f", &out));
    EXPECT_STREQ("REGISTER", out.Method);
    EXPECT_EQ(1, out.IsRegister);
    // Taking an entry removes it, so a second answer with the same id finds nothing.
    EXPECT_EQ(0, PendingReq_Take("5a3f", &out));

    // Unanswered requests do not pile up: the oldest makes way, its block freed.
    for (int i = 0; i < GB_PENDING_MAX + 5; i++) {
        PendingRequest_t r = {};
        snprintf(r.CallID, sizeof r.CallID, "id%d", i);
        // The list takes over this block along with the copied entry; the test never frees it
        // itself.
        r.Extra = malloc(16);
        ASSERT_EQ(1, PendingReq_Add(&r));
    }
    EXPECT_EQ(GB_PENDING_MAX, PendingReq_Count());
    // Five more than the limit were added, so id0 to id4 have been pushed out and id5 is the
    // oldest one left. A null output only removes the entry.
    EXPECT_EQ(0, PendingReq_Take("id0", nullptr));
    EXPECT_EQ(1, PendingReq_Take("id5", nullptr));
    while (PendingReq_Count() > 0) {
        PendingRequest_t r;
        // The first entry is copied under the lock, so its id can still be used after the unlock.
        // Each Take then removes exactly one entry, which ends the loop.
        pthread_mutex_lock(&pending_request_lock);
        cvector_copy_out(pending_request_list, cvector_first(pending_request_list), &r);
        pthread_mutex_unlock(&pending_request_lock);
        ASSERT_EQ(1, PendingReq_Take(r.CallID, nullptr));
    }
}
} // namespace
