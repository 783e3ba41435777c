// Event operations served from memory: the filter faults, the lifetimes they store, the
// five-minute form, renewals by duration and by time, removals by the header's address, and
// the bounded copies of consumer addresses.
#include "krv_test_root.h"
#include "onvif_event.h"
#include "onvif_file_mng.h"
#include "onvif_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <string>

namespace {
// Drives the event service end to end without a socket: small builders assemble the SOAP body,
// serve() wraps it into an HTTP request and returns the complete reply as text. The tests then
// compare the status line, fragments of the reply and the subscription table in g_OnvifSysInfo.
// Subscriptions are addressed by slot number, which slot_of() reads from a reply and to() puts
// into the header of a later request. The fixture empties the table and its counter before each
// test, so slot numbers are predictable.
const char kTev[] = "http://www.onvif.org/ver10/events/wsdl";
const char kWsnt[] = "http://docs.oasis-open.org/wsn/b-2";
const char kWsa5[] = "http://www.w3.org/2005/08/addressing";

std::string serve(const std::string &body, const std::string &header = "")
{
    std::string env = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
                      (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body +
                      "</s:Body></s:Envelope>";
    // The length is taken from the finished envelope, because the service receives the request as
    // one HTTP message and needs the exact body size.
    std::string req = "POST /onvif/device_service HTTP/1.1\r\nHost: cam\r\nContent-Type: application/soap+xml\r\n"
                      "Content-Length: " +
                      std::to_string(env.size()) + "\r\n\r\n" + env;
    std::string reply;
    onvif_serve_buffer(req.data(), req.size(), &reply);
    return reply;
}

// Renew and Unsubscribe name no subscription in their body; the slot comes from the index at the
// end of this address. Any number can be given, which lets tests aim at free slots and at slots
// outside the table.
std::string to(int slot)
{
    return "<wsa5:To xmlns:wsa5=\"" + std::string(kWsa5) + "\">http://10.77.0.2:81/onvif/Events/Subscription?index=" +
           std::to_string(slot) + "</wsa5:To>";
}

// Returns the first line of the reply. If there is no line break, find yields npos and the whole
// text is returned, so a failed comparison shows everything.
std::string status(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }

// A reply without a subscription address gives -1, which is how tests recognise that nothing was
// created.
int slot_of(const std::string &reply)
{
    std::smatch m;
    return std::regex_search(reply, m, std::regex("Subscription\\?index=(\\d+)")) ? std::stoi(m[1]) : -1;
}

class EventOps : public ::testing::Test
{
protected:
    // The requests carry no credentials, so authentication is switched off. The table and
    // alive_subscribe describe the same subscriptions and have to be cleared together, or the
    // count would not match the occupied slots.
    void SetUp() override
    {
        g_onvif_authentication = 0;
        g_onvif_offline = 1; // no one-shot push threads
        memset(g_OnvifSysInfo.subscribe, 0, sizeof g_OnvifSysInfo.subscribe);
        alive_subscribe = 0;
    }
    // The offline switch is global and goes back to 0 so that later tests are not affected.
    void TearDown() override { g_onvif_offline = 0; }
    uint64_t end_of(int slot) const { return g_OnvifSysInfo.subscribe[slot].TerminalTime; }
    KrvTestRoot root;
};

// Both prefixes are declared on the outer element, so the fragments passed in may use tev and wsnt
// without declaring them.
std::string pull_point(const std::string &inner)
{
    return "<tev:CreatePullPointSubscription xmlns:tev=\"" + std::string(kTev) + "\" xmlns:wsnt=\"" + kWsnt + "\">" +
           inner + "</tev:CreatePullPointSubscription>";
}

// With an empty time the element is left out altogether, which is a different request from one
// with an empty element.
std::string subscribe(const std::string &consumer, const std::string &itt, const std::string &filter = "")
{
    return "<wsnt:Subscribe xmlns:wsnt=\"" + std::string(kWsnt) + "\" xmlns:wsa5=\"" + kWsa5 +
           "\"><wsnt:ConsumerReference><wsa5:Address>" + consumer + "</wsa5:Address></wsnt:ConsumerReference>" +
           filter + (itt.empty() ? "" : "<wsnt:InitialTerminationTime>" + itt + "</wsnt:InitialTerminationTime>") +
           "</wsnt:Subscribe>";
}

// The checks build on each other: first the topic must have a text, then the dialect must contain
// TopicExpression, and last the topic must be one the camera supplies. A missing dialect is
// answered like a wrong one.
TEST_F(EventOps, PullPointFilterFaults)
{
    const struct {
        std::string filter;
        std::string want;
    } cases[] = {
        {"<tev:Filter><wsnt:Topic Dialect=\"x/TopicExpression/y\"></wsnt:Topic></tev:Filter>",
         "The requested Subscribe Filter any is NULL."},
        {"<tev:Filter><wsnt:Topic Dialect=\"other\">tns1:VideoSource</wsnt:Topic></tev:Filter>",
         "The requested TopicExpression."},
        {"<tev:Filter><wsnt:Topic>tns1:VideoSource</wsnt:Topic></tev:Filter>", "The requested TopicExpression."},
        {"<tev:Filter><wsnt:Topic Dialect=\"TopicExpression\">tns1:Device</wsnt:Topic></tev:Filter>",
         "TopicNotSupported."},
    };
    for (const auto &c : cases) {
        const std::string r = serve(pull_point(c.filter));
        EXPECT_EQ(status(r), "HTTP/1.1 400 Bad Request") << c.filter;
        // Including the closing tag ties the expected words to the end of the fault text, so a
        // longer message would not match.
        EXPECT_NE(r.find(c.want + "</SOAP-ENV:Text>"), std::string::npos) << r;
        // A refused filter must not leave an occupied slot behind. This also allows the cases to
        // run in a row without clearing the table.
        EXPECT_EQ(alive_subscribe, 0);
    }
    const std::string ok = serve(pull_point(
        "<tev:Filter><wsnt:Topic Dialect=\"TopicExpression\">tns1:RuleEngine/x</wsnt:Topic></tev:Filter>"));
    EXPECT_EQ(status(ok), "HTTP/1.1 200 OK") << ok;
    EXPECT_EQ(alive_subscribe, 1);
}

// Lifetimes below ten seconds, or none at all, become 10, so PT5S is stored as 10. PT1M and PT2H
// are taken as given, and the mixed form PT1H30M ends up as 60. A calendar time is answered with
// success but creates nothing.
TEST_F(EventOps, PullPointLifetimes)
{
    const struct {
        std::string itt;
        int64_t life; // -1: no subscription
    } cases[] = {{"", 10}, {"PT5S", 10}, {"PT1M", 60}, {"PT2H", 7200}, {"PT1H30M", 60}, {"2030-01-01T00:00:00Z", -1}};
    for (const auto &c : cases) {
        // Called by hand because GoogleTest runs it once per test, not per case. Without it, the
        // second case would no longer get slot 0.
        SetUp();
        const std::string r = serve(pull_point(c.itt.empty() ? "" : "<tev:InitialTerminationTime>" + c.itt +
                                                                        "</tev:InitialTerminationTime>"));
        ASSERT_EQ(status(r), "HTTP/1.1 200 OK") << r;
        if (c.life < 0) {
            EXPECT_EQ(alive_subscribe, 0) << c.itt;
            EXPECT_EQ(slot_of(r), -1);
            continue;
        }
        const int slot = slot_of(r);
        ASSERT_EQ(slot, 0) << c.itt;
        // The table stores an absolute end time, and the clock may move on between the request and
        // this check, hence the two seconds of tolerance.
        EXPECT_NEAR(double(end_of(slot)), double(onvif_event_utc() + c.life), 2) << c.itt;
        // A pull point has no consumer to notify, so this fixed word takes the place of the
        // address. Type 1 marks pull points, while Subscribe stores type 2.
        EXPECT_STREQ(g_OnvifSysInfo.subscribe[slot].ClientAddr, "CreatePullPointSubscription");
        EXPECT_EQ(g_OnvifSysInfo.subscribe[slot].SubscribeType, 1u);
    }
}

TEST_F(EventOps, SubscribeForms)
{
    // PT5M: the highest slot, 600 s in the table while the reply says 300 s.
    std::string r = serve(subscribe("http://10.0.0.5:8080/n", "PT5M"));
    ASSERT_EQ(status(r), "HTTP/1.1 200 OK") << r;
    EXPECT_EQ(slot_of(r), 9);
    EXPECT_NEAR(double(end_of(9)), double(onvif_event_utc() + 600), 2);
    EXPECT_EQ(g_OnvifSysInfo.subscribe[9].SubscribeType, 2u);
    // An empty host takes the client's own address (none on a request held in memory).
    r = serve(subscribe("http://:9000/notify", "PT60S"));
    // The five-minute request took slot 9, so the low slots are still free and this subscription
    // gets the first of them.
    EXPECT_EQ(slot_of(r), 0);
    EXPECT_STREQ(g_OnvifSysInfo.subscribe[0].ClientAddr, "http://0.0.0.0:9000/notify");
    // No usable InitialTerminationTime: success, no subscription.
    for (const char *itt : {"", "2030-01-01T00:00:00Z"}) {
        r = serve(subscribe("http://10.0.0.5/n", itt));
        EXPECT_EQ(status(r), "HTTP/1.1 200 OK") << itt;
        EXPECT_EQ(alive_subscribe, 2) << itt;
    }
    // The long item filter on tns1 is refused, on tt accepted.
    const std::string content = std::string("<Filter><wsnt:MessageContent Dialect=\"http://www.onvif.org/ver10/tev/"
                                            "messageContentFilter/ItemFilter\" xmlns:wsnt=\"") +
                                kWsnt + "\" xmlns:tns1=\"http://www.onvif.org/ver10/schema\">boolean((//";
    r = serve(subscribe("http://10.0.0.5/n", "PT60S",
                        content + "tns1:SimpleItem[@Name=\"x\"]))</wsnt:MessageContent></Filter>"));
    EXPECT_EQ(status(r), "HTTP/1.1 500 Internal Server Error") << r;
    EXPECT_NE(r.find("InvalidMessageContentExpressionFault"), std::string::npos);
    r = serve(subscribe("http://10.0.0.5/n", "PT60S",
                        content + "tt:SimpleItem[@Name=\"x\"]))</wsnt:MessageContent></Filter>"));
    EXPECT_EQ(status(r), "HTTP/1.1 200 OK") << r;
}

TEST_F(EventOps, ConsumerAddressesAreBounded)
{
    // 416 characters, longer than both limits checked below.
    const std::string long_addr = "http://10.0.0.5/" + std::string(400, 'p');
    std::string r = serve(subscribe(long_addr, "PT60S"));
    ASSERT_EQ(status(r), "HTTP/1.1 200 OK");
    // Through the service the address is cut to 127 characters, while the direct AddSubscribe call
    // below keeps 255. The service path therefore has the tighter limit, although both store into
    // the same field.
    EXPECT_EQ(std::string(g_OnvifSysInfo.subscribe[0].ClientAddr), long_addr.substr(0, 127));
    ASSERT_EQ(AddSubscribe(nullptr, 5, long_addr.c_str(), uint64_t(onvif_event_utc()) + 60, 0), 0);
    EXPECT_EQ(std::string(g_OnvifSysInfo.subscribe[5].ClientAddr), long_addr.substr(0, 255));
    EXPECT_EQ(g_OnvifSysInfo.subscribe[5].TerminalTime, uint64_t(onvif_event_utc()) + 60);
}

TEST_F(EventOps, RenewAndUnsubscribe)
{
    // With an empty table this subscription takes slot 0, which the requests below address.
    serve(subscribe("http://10.0.0.5/n", "PT60S"));
    ASSERT_EQ(alive_subscribe, 1);
    const std::string renew = "<wsnt:Renew xmlns:wsnt=\"" + std::string(kWsnt) + "\"><wsnt:TerminationTime>";
    // 600 seconds count from the moment of the renewal and are not added to the remaining time.
    std::string r = serve(renew + "PT600S</wsnt:TerminationTime></wsnt:Renew>", to(0));
    EXPECT_EQ(status(r), "HTTP/1.1 200 OK") << r;
    EXPECT_NEAR(double(end_of(0)), double(onvif_event_utc() + 600), 2);
    // A time: renewed for 10 s, the reply names that time and 10 s before it.
    r = serve(renew + "2030-01-01T00:00:00Z</wsnt:TerminationTime></wsnt:Renew>", to(0));
    EXPECT_EQ(status(r), "HTTP/1.1 200 OK") << r;
    EXPECT_NEAR(double(end_of(0)), double(onvif_event_utc() + 10), 2);
    EXPECT_NE(r.find("2030-01-01T00:00:00Z</wsnt:TerminationTime>"), std::string::npos) << r;
    EXPECT_NE(r.find("2029-12-31T23:59:50Z</wsnt:CurrentTime>"), std::string::npos) << r;
    // Slot 12: success, nothing changed; a free slot: the fault.
    r = serve(renew + "PT60S</wsnt:TerminationTime></wsnt:Renew>", to(12));
    EXPECT_EQ(status(r), "HTTP/1.1 200 OK");
    // Slot 4 exists but is free, so it gets the fault, unlike slot 12, which lies outside the
    // table and is ignored.
    r = serve(renew + "PT60S</wsnt:TerminationTime></wsnt:Renew>", to(4));
    EXPECT_EQ(status(r), "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(r.find("ResourceUnknownFault</SOAP-ENV:Text>"), std::string::npos) << r;
    const std::string unsub = "<wsnt:Unsubscribe xmlns:wsnt=\"" + std::string(kWsnt) + "\"/>";
    EXPECT_EQ(status(serve(unsub, to(12))), "HTTP/1.1 200 OK");
    EXPECT_EQ(alive_subscribe, 1);
    EXPECT_EQ(status(serve(unsub, to(0))), "HTTP/1.1 200 OK");
    EXPECT_EQ(alive_subscribe, 0);
    // The same request again now finds the slot empty. The fault proves that the first call
    // released it, and a client that repeats an Unsubscribe must expect this answer.
    r = serve(unsub, to(0));
    EXPECT_EQ(status(r), "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(r.find("The requested does not exist. </SOAP-ENV:Text>"), std::string::npos) << r;
    EXPECT_NE(r.find("http://www.w3.org/2005/08/addressing/soap/fault"), std::string::npos);
    // Without a header: success, nothing changed.
    EXPECT_EQ(status(serve(unsub)), "HTTP/1.1 200 OK");
}

TEST_F(EventOps, PullMessagesReportsARecordingJobOnce)
{
    const std::string pull = "<tev:PullMessages xmlns:tev=\"" + std::string(kTev) +
                             "\"><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>5</tev:MessageLimit></tev:PullMessages>";
    // Sets the global flag that announces a recording job, so that the first pull has something to
    // report. No subscription is needed for this: the request carries no address.
    recording_job_event_pending = 1;
    std::string r = serve(pull);
    EXPECT_NE(r.find(">tns1:RecordingConfig/JobState</"), std::string::npos) << r;
    EXPECT_NE(r.find("Name=\"State\" Value=\"Active\""), std::string::npos);
    // The first pull used up the job event, so the same request now returns the image event. The
    // flag must be cleared by that first pull, or the job would be reported again and again.
    r = serve(pull);
    EXPECT_NE(r.find(">tns1:VideoSource/ImageTooDark/ImagingService</"), std::string::npos) << r;
    EXPECT_NE(r.find("Name=\"Source\" Value=\"VideoStream_Config_Token\""), std::string::npos);
    EXPECT_EQ(recording_job_event_pending, 0);
}
} // namespace

namespace {
TEST_F(EventOps, EventProperties)
{
    // The Action header is part of the request because the last fragment below expects an Action
    // in the reply header.
    const std::string r = serve("<tev:GetEventProperties xmlns:tev=\"" + std::string(kTev) + "\"/>",
                                "<wsa5:Action xmlns:wsa5=\"" + std::string(kWsa5) + "\">x</wsa5:Action>");
    ASSERT_EQ(status(r), "HTTP/1.1 200 OK") << r;
    // The reply is checked by fragments, so a failure names the missing piece. The topic set is
    // compared as literal text, which means that changes in attribute order or blanks also count
    // as differences.
    for (const char *want :
         {"<tev:TopicNamespaceLocation>http://www.onvif.org/onvif/ver10/topics/topicns.xml</tev:TopicNamespaceLocation>",
          "<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet>",
          "<wstop:TopicSet><tns1:VideoSource wstop:topic=\"false\"><ImageTooDark wstop:topic=\"false\">",
          "<tt:SimpleItemDescription Name=\"State\" Type=\"xs:boolean\" /></tt:Data></tt:MessageDescription>"
          "</ImagingService></ImageTooDark></tns1:VideoSource></wstop:TopicSet>",
          "<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete"
          "</wsnt:TopicExpressionDialect>",
          "<tev:MessageContentSchemaLocation>http://www.onvif.org/onvif/ver10/schema/onvif.xsd",
          ">http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse</wsa5:Action>"})
        EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r;
    // This optional element has to be absent, which a search for expected fragments alone would
    // not show.
    EXPECT_EQ(r.find("ProducerPropertiesFilterDialect"), std::string::npos);
}
} // namespace
