// The subscription table (slot choice, renewal, removal, expiry, clock jumps), the push pass
// and its delivery outside the table lock, the raw notification and its sender, the consumer
// address parser, the filter check, the lifetimes and the calendar conversion.
#include "krv_test_root.h"
#include "onvif_event.h"
#include "onvif_file_mng.h"
#include "onvif_server.h"
#include "soapH.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// Clears the table and its live counter together. AddSubscribe, eviction and removal keep the two
// in step, and both are global, so slots left by one test would otherwise show up in the next. It
// takes no lock, so call it before starting threads.
void reset_table()
{
    memset(g_OnvifSysInfo.subscribe, 0, sizeof g_OnvifSysInfo.subscribe);
    alive_subscribe = 0;
}

uint64_t now() { return uint64_t(onvif_event_utc()); }

TEST(OnvifEvent, CalendarToEpoch)
{
    // The 2024 rows sit on both sides of the leap day: 1709164799 is the last second of 28
    // February, and 1 March starts 86401 seconds later, at 1709251200. The 2038 row equals 2^31,
    // one more than a signed 32-bit time can hold, so the result has to be 64 bits wide.
    const struct {
        int y, mo, d, h, mi, s;
        int64_t want;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2000, 3, 1, 0, 0, 0, 951868800},
        {2024, 2, 29, 12, 0, 0, 1709208000},
        {2024, 2, 28, 23, 59, 59, 1709164799},
        {2024, 3, 1, 0, 0, 0, 1709251200},
        {2023, 3, 1, 0, 0, 0, 1677628800}, // no 29 February in 2023
        {2000, 2, 29, 0, 0, 0, 951782400}, // 2000 is a leap year
        {2100, 3, 1, 0, 0, 0, 4107542400}, // 2100 is not
        {2038, 1, 19, 3, 14, 8, 2147483648LL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(calendar_to_epoch(c.y, c.mo, c.d, c.h, c.mi, c.s), c.want) << c.y << "-" << c.mo << "-" << c.d;
}

// GetNewEventIndex does more than look when the table is full: it clears the subscription that
// ends first and lowers alive_subscribe, so the returned slot is ready for AddSubscribe.
TEST(OnvifEvent, EleventhSubscriptionTakesTheEarliestSlot)
{
    KrvTestRoot root;
    reset_table();
    // All ends lie about 1000 seconds ahead, so slots are chosen by comparing end times and not
    // because something has expired.
    const uint64_t t = now() + 1000;
    // Ten live subscriptions ending at t+5, t+3, t+9, ...; slots 4 and 7 share the earliest end.
    const uint64_t ends[10] = {t + 5, t + 3, t + 9, t + 8, t + 1, t + 6, t + 2, t + 1, t + 4, t + 7};
    // While slots are free, the lowest one is returned. The slot becomes used in AddSubscribe, so
    // the two calls have to alternate for the index to advance from 0 to 9.
    for (int n = 0; n < 10; n++) {
        const int slot = GetNewEventIndex(0);
        ASSERT_EQ(slot, n);
        ASSERT_EQ(AddSubscribe(nullptr, slot, "http://10.0.0.5:8080/notify", ends[n], 0), 0);
    }
    EXPECT_EQ(alive_subscribe, 10);
    EXPECT_EQ(GetNewEventIndex(0), 4); // earliest end, lowest slot of the tie
    EXPECT_EQ(alive_subscribe, 9);
    const SubscribeData zero{};
    // Eviction has to zero the whole record, not just its used mark, so nothing of the old
    // consumer is left for the next one.
    EXPECT_EQ(memcmp(&g_OnvifSysInfo.subscribe[4], &zero, sizeof zero), 0);
    ASSERT_EQ(AddSubscribe(nullptr, 4, "http://10.0.0.6/n", t + 50, 0), 0);
    // Slot 4 now ends at t+50, which leaves slot 7 alone with the earliest end, t+1. The different
    // argument does not change which slot is evicted.
    EXPECT_EQ(GetNewEventIndex(1), 7);
    // A slot in use is not filled again.
    EXPECT_EQ(AddSubscribe(nullptr, 3, "x", t, 0), -1);
    // The table has ten slots, 0 to 9, so 10 is the first index past the end. It is refused with
    // -1, as is a negative one.
    EXPECT_EQ(AddSubscribe(nullptr, 10, "x", t, 0), -1);
    EXPECT_EQ(AddSubscribe(nullptr, -1, "x", t, 0), -1);
}

// Kind 2 shares the table with the others but is given slots from index 9 downwards, while kind 0
// fills from 0 upwards. Its stored end is 300 seconds later than the requested one.
TEST(OnvifEvent, FiveMinuteSubscriptionsCountFromTheTop)
{
    KrvTestRoot root;
    reset_table();
    const uint64_t t = now() + 300;
    EXPECT_EQ(GetNewEventIndex(2), 9);
    ASSERT_EQ(AddSubscribe(nullptr, 9, "http://10.0.0.5/n", t, 2), 0);
    EXPECT_EQ(g_OnvifSysInfo.subscribe[9].TerminalTime, t + 300);
    EXPECT_EQ(GetNewEventIndex(2), 8);
    // Slot 9 is in use here, yet kind 0 still gets the lowest free slot. The answer of 8 just
    // before reserved nothing.
    EXPECT_EQ(GetNewEventIndex(0), 0);
    // A renewal adds 300 s to the requested time.
    EXPECT_EQ(ModifySubscribe(nullptr, t + 60, 9), 0);
    EXPECT_EQ(g_OnvifSysInfo.subscribe[9].TerminalTime, t + 360);
}

// Pins the point at which a renewal comes too late: with 5 seconds left it succeeds, with 4 it is
// refused with 200. The remaining time is an unsigned difference, so an end 3 seconds in the past
// wraps to a value near 2^64 and passes as plenty of time.
TEST(OnvifEvent, RenewalNearExpiry)
{
    KrvTestRoot root;
    const struct {
        int64_t left;
        int want;
    } cases[] = {{5, 0}, {4, 200}, {1, 200}, {0, 200}, {100, 0}, {-3, 0}}; // a past end is a huge difference
    for (const auto &c : cases) {
        // Slot 2 is filled again for the next case, and AddSubscribe refuses a slot in use, so the
        // table has to be emptied on each round.
        reset_table();
        // The sum is done in signed arithmetic because left may be negative; the cast back to
        // unsigned comes last.
        const uint64_t end = uint64_t(int64_t(now()) + c.left);
        ASSERT_EQ(AddSubscribe(nullptr, 2, "http://10.0.0.5/n", end, 0), 0);
        EXPECT_EQ(ModifySubscribe(nullptr, now() + 60, 2), c.want) << c.left;
    }
    reset_table();
    EXPECT_EQ(ModifySubscribe(nullptr, now() + 60, 3), 200); // free slot
    // An index outside the table gives -1, whereas a valid index whose slot is free gives 200.
    // Callers can tell the two apart.
    EXPECT_EQ(ModifySubscribe(nullptr, now() + 60, 12), -1);
    EXPECT_EQ(ModifySubscribe(nullptr, now() + 60, -1), -1); // no request header
}

// A slot argument of -1 makes ModifySubscribe look up the slot in the SOAP header, from the
// "index=" part of the address the request was sent to. RemoveSubscribe has no slot argument and
// relies on the header.
TEST(OnvifEvent, RenewAndRemoveTakeTheSlotFromTheHeader)
{
    KrvTestRoot root;
    reset_table();
    // Slot 3 carries "subs_c" in its address and slot 5 does not, so the fallback further down can
    // be told apart from a lookup by index.
    ASSERT_EQ(AddSubscribe(nullptr, 3, "http://10.0.0.5/subs_c", now() + 100, 0), 0);
    ASSERT_EQ(AddSubscribe(nullptr, 5, "http://10.0.0.5/n", now() + 100, 0), 0);
    struct soap *soap = soap_new();
    soap->header = soap_new_SOAP_ENV__Header(soap);
    soap->header->wsa5__To = soap_strdup(soap, "http://10.77.0.2:81/onvif/Events/Subscription?index=5");
    EXPECT_EQ(ModifySubscribe(soap, now() + 600, -1), 0);
    EXPECT_EQ(g_OnvifSysInfo.subscribe[5].TerminalTime, now() + 600);
    soap->header->wsa5__To = soap_strdup(soap, "http://10.77.0.2:81/onvif/Events/Subscription");
    // An address that is present but has no index is refused with 200. It does not fall back to
    // the "subs_c" consumer; that takes a null wsa5__To.
    EXPECT_EQ(ModifySubscribe(soap, now() + 600, -1), 200);
    EXPECT_EQ(RemoveSubscribe(soap), 200);
    // Without wsa5:To the renewal goes to the last "subs_c" consumer.
    soap->header->wsa5__To = nullptr;
    EXPECT_EQ(ModifySubscribe(soap, now() + 700, -1), 0);
    EXPECT_EQ(g_OnvifSysInfo.subscribe[3].TerminalTime, now() + 700);
    // Removal reads wsa:To when wsa5:To is missing.
    soap->header->wsa__To = soap_strdup(soap, "http://x/?index=3");
    EXPECT_EQ(RemoveSubscribe(soap), 0);
    // The header still names slot 3, which the previous call freed, so removing it a second time
    // gives 200. The live count drops once, leaving slot 5.
    EXPECT_EQ(RemoveSubscribe(soap), 200);
    EXPECT_EQ(alive_subscribe, 1);
    soap->header->wsa__To = soap_strdup(soap, "http://x/?index=12");
    EXPECT_EQ(RemoveSubscribe(soap), -1);
    // The gSOAP order matters: soap_destroy and soap_end release the header and the strings
    // allocated from the context, and soap_free then releases the context itself.
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

// SyncTime adds the shift from onvif_clock_jump to the end of each used slot, pull points
// included, so a clock change neither expires nor prolongs them by the size of the jump.
TEST(OnvifEvent, ClockJumpShiftsLiveSubscriptions)
{
    KrvTestRoot root;
    reset_table();
    const uint64_t t = now() + 100;
    ASSERT_EQ(AddSubscribe(nullptr, 0, "http://10.0.0.5/n", t, 0), 0);
    ASSERT_EQ(AddSubscribe(nullptr, 1, "CreatePullPointSubscription", t + 5, 1), 0);
    const time_t before = time_t(now());
    SyncTime(onvif_clock_jump(before, before + 3600));
    // The shift is the jump less 2 seconds: 3600 becomes 3598.
    EXPECT_EQ(g_OnvifSysInfo.subscribe[0].TerminalTime, t + 3598);
    EXPECT_EQ(g_OnvifSysInfo.subscribe[1].TerminalTime, t + 5 + 3598);
    EXPECT_EQ(g_OnvifSysInfo.subscribe[2].TerminalTime, 0u); // free slots stay zero
    // A difference of 10 seconds counts as normal running and gives a shift of 0, so the end stays
    // where the first jump put it.
    SyncTime(onvif_clock_jump(before, before + 10));
    EXPECT_EQ(g_OnvifSysInfo.subscribe[0].TerminalTime, t + 3598);
    SyncTime(onvif_clock_jump(before, before - 7200));
    // Shifts add up. Going back 7200 seconds gives -7202, applied on top of the earlier 3598.
    EXPECT_EQ(g_OnvifSysInfo.subscribe[0].TerminalTime, t + 3598 - 7202);
}

TEST(OnvifEvent, ExpiredSubscriptionsAreRemovedAndSaved)
{
    KrvTestRoot root;
    reset_table();
    ASSERT_EQ(AddSubscribe(nullptr, 1, "http://10.0.0.5/n", now() + 100, 0), 0);
    // AddSubscribe accepts an end that has already passed, which lets the test create an expired
    // slot without waiting.
    ASSERT_EQ(AddSubscribe(nullptr, 0, "http://10.0.0.5/n", now() - 1, 0), 0);
    EXPECT_EQ(CleanupOldSubscribe(), 0);
    EXPECT_EQ(alive_subscribe, 1);
    EXPECT_EQ(g_OnvifSysInfo.subscribe[0].Used, 0);
    // The cleanup must also rewrite the settings file. Comparing the whole record byte for byte
    // shows that the saved table matches the one in memory after the removal.
    const std::string file = krv_read_file(root.path("/data/onvif.cfg"));
    ASSERT_EQ(file.size(), sizeof(OnvifSysInfo));
    EXPECT_EQ(memcmp(file.data(), &g_OnvifSysInfo, file.size()), 0);
}

// The push pass: who is pushed to.
std::vector<std::string> g_pushed;
// Stands in for the real delivery through g_event_send_hook and reports success. The test reads
// g_pushed without a lock as soon as EventCallbackFunc returns, so the pass has to finish its
// deliveries before returning.
int record_push(uint64_t, const char *addr, int, int)
{
    g_pushed.push_back(addr);
    return 0;
}

TEST(OnvifEvent, PushPassSkipsPullPointsEmptyAndExpired)
{
    KrvTestRoot root;
    reset_table();
    g_pushed.clear();
    g_event_send_hook = record_push;
    // With an empty table the pass must not call the hook at all.
    EventCallbackFunc(0, 1);
    EXPECT_TRUE(g_pushed.empty());
    AddSubscribe(nullptr, 0, "http://10.0.0.5/a", now() + 100, 0);
    AddSubscribe(nullptr, 1, "CreatePullPointSubscription", now() + 100, 1);
    AddSubscribe(nullptr, 2, "", now() + 100, 0);
    AddSubscribe(nullptr, 9, "http://10.0.0.5/b", now() + 100, 2);
    // Copying the record gives a used slot that AddSubscribe did not count. Its address is a copy
    // of slot 0's, so a pass that ignored the end time would show "/a" twice.
    g_OnvifSysInfo.subscribe[3] = g_OnvifSysInfo.subscribe[0];
    g_OnvifSysInfo.subscribe[3].TerminalTime = now() - 5; // past its end, not yet cleaned up
    EventCallbackFunc(0, 1);
    g_event_send_hook = nullptr;
    // The exact vector also fixes the order: slot 0 is pushed before slot 9.
    EXPECT_EQ(g_pushed, (std::vector<std::string>{"http://10.0.0.5/a", "http://10.0.0.5/b"}));
}

// A delivery that does not come back does not hold the table: subscriptions are made,
// renewed and removed meanwhile.
std::mutex g_block_mutex;
std::condition_variable g_block_cv;
// Guarded by g_block_mutex. Once set it stays set, so blocking_push blocks for a single test per
// process.
bool g_block_release = false;
std::atomic<int> g_block_entered{0};
// Counts its entry before it waits, which tells the test that a delivery is in progress. The wait
// ends after 30 seconds at the latest, so a failing test can still finish.
int blocking_push(uint64_t, const char *, int, int)
{
    g_block_entered++;
    std::unique_lock<std::mutex> lock(g_block_mutex);
    g_block_cv.wait_for(lock, std::chrono::seconds(30), [] { return g_block_release; });
    return 0;
}

TEST(OnvifEvent, DeliveryRunsOutsideTheTableLock)
{
    KrvTestRoot root;
    reset_table();
    AddSubscribe(nullptr, 0, "http://10.0.0.5/stalls", now() + 100, 0);
    g_event_send_hook = blocking_push;
    std::thread pass([] { EventCallbackFunc(0, 1); });
    // Polls for up to about 5 seconds until the delivery has started; otherwise the table calls
    // below could run before the pass and prove nothing.
    for (int i = 0; i < 5000 && g_block_entered == 0; i++)
        usleep(1000);
    ASSERT_EQ(g_block_entered.load(), 1);
    // Runs on its own thread so that a held table lock shows up as a time-out here and does not
    // hang the test.
    auto ops = std::async(std::launch::async, [] {
        const int slot = GetNewEventIndex(0);
        const int add = AddSubscribe(nullptr, slot, "http://10.0.0.6/n", now() + 100, 0);
        const int renew = ModifySubscribe(nullptr, now() + 200, slot);
        SyncTime(0);
        CleanupOldSubscribe();
        // Packs three results into one number. Slot 0 is taken, so slot 1 with both calls
        // returning 0 gives 100; a failed add would give 90 and a refused renewal 300.
        return slot * 100 + add * 10 + renew;
    });
    // These 5 seconds are well below the hook's 30, so the delivery is still blocked while the
    // table calls are being timed.
    const bool done = ops.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    {
        // The flag is set under the mutex so that the waiting hook cannot check it and then miss
        // the notification.
        std::lock_guard<std::mutex> lock(g_block_mutex);
        g_block_release = true;
    }
    g_block_cv.notify_all();
    // The pass uses the hook, so it has to end before the hook is cleared. Joining before the
    // ASSERT matters too: a failed ASSERT returns, and destroying a joinable std::thread
    // terminates the process.
    pass.join();
    g_event_send_hook = nullptr;
    ASSERT_TRUE(done) << "the table stayed locked during a delivery";
    EXPECT_EQ(ops.get(), 100);
}

TEST(OnvifEvent, ParseHttpAddr)
{
    // The port text is 40 digits long and its value would be 80, so the refusal comes from its
    // length and not from its value.
    const std::string long_port = "http://10.0.0.5:" + std::string(38, '0') + "80/x";
    const struct {
        const char *addr;
        int ret;
        const char *host;
        int port;
        const char *path;
    } cases[] = {
        {"http://10.0.0.5:8080/notify", 0, "10.0.0.5", 8080, "/notify"},
        {"http://10.0.0.5/notify", 0, "10.0.0.5", 80, "/notify"},
        {"http://10.0.0.5", -1, "", 0, ""},
        {"http://10.0.0.5:8080", -1, "", 0, ""},
        {"http://camera.local:9000/n", 0, "0.0.0.0", 9000, "/n"},
        {"http://010.1.2.3:81/", 0, "10.1.2.3", 81, "/"},
        {"http://10.1:81/x", 0, "10.1.0.0", 81, "/x"},
        {"http://10.0.0.5:70000/x", 0, "10.0.0.5", 70000 & 0xFFFF, "/x"},
        {"http://10.0.0.5:abc/x", 0, "10.0.0.5", 0, "/x"},
        {"soap http://10.0.0.5/x/y:z", 0, "10.0.0.5", 80, "/x/y:z"},
        {"ftp://10.0.0.5/x", -1, "", 0, ""},
        {"", -1, "", 0, ""},
        // Parts longer than their fields are refused.
        {"http://10.0.0.5/0123456789012345678901234567890123456789012345678901234567890123", -1, "", 0, ""},
        {"http://10.0.0.5/01234567890123456789012345678901234567890123456789012345678901", 0, "10.0.0.5", 80,
         "/01234567890123456789012345678901234567890123456789012345678901"},
        {"http://1111111111111111111111111111111111111111111111111111111111111111/x", -1, "", 0, ""},
        {long_port.c_str(), -1, "", 0, ""},
        {"http://99999999999999999999.1.2.3/x", 0, nullptr, 80, "/x"},
    };
    for (const auto &c : cases) {
        char host[EVENT_HOST_SIZE] = "", path[EVENT_PATH_SIZE] = "";
        uint16_t port = 0;
        ASSERT_EQ(ParseHttpAddr(c.addr, host, &port, path), c.ret) << c.addr;
        if (c.ret != 0)
            continue;
        // A null host marks an address number too large for an integer: parsing must succeed, but
        // the resulting host is left open.
        if (c.host) {
            EXPECT_STREQ(host, c.host) << c.addr;
        }
        EXPECT_EQ(port, c.port) << c.addr;
        EXPECT_STREQ(path, c.path) << c.addr;
    }
}

TEST(OnvifEvent, RawNotificationRequest)
{
    const time_t t = 1709208000; // 2024-02-29T12:00:00Z
    const std::string r = event_raw_request("10.0.0.5", 8080, "/notify", "", t);
    const size_t split = r.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    // The body starts after the four bytes of the blank line. Its 2228 bytes must equal the
    // Content-Length in the header, since the receiver uses that to find the end of the message.
    const std::string body = r.substr(split + 4);
    EXPECT_EQ(body.size(), 2228u);
    EXPECT_EQ(r.substr(0, split + 4), "POST /notify HTTP/1.1\r\nHost: 10.0.0.5:8080\r\nUser-Agent: gSOAP/2.8\r\n"
                                      "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: 2228\r\n"
                                      "Connection: close\r\n\r\n");
    EXPECT_NE(body.find("<tt:Message UtcTime=\"2024-02-29T12:00:00Z\" PropertyOperation=\"Initialized\">"),
              std::string::npos);
    EXPECT_NE(body.find("<tt:SimpleItem Name=\"State\" Value=\"false\" />"), std::string::npos);
    // The port is written into the Host line even when it is 80.
    EXPECT_NE(event_raw_request("10.0.0.5", 80, "/n", "", t).find("\r\nHost: 10.0.0.5:80\r\n"), std::string::npos);
}

TEST(OnvifEvent, RawNotificationEscapesTheConsumerAddress)
{
    const char addr[] = "http://10.0.0.5/n?a=1&b=<x>\"'";
    const std::string r = event_raw_request("10.0.0.5", 80, "/n?a=1&b=<x>\"'", addr, 0);
    const std::string body = r.substr(r.find("\r\n\r\n") + 4);
    EXPECT_NE(body.find("<wsa:To SOAP-ENV:mustUnderstand=\"true\">http://10.0.0.5/n?a=1&amp;b=&lt;x&gt;&quot;&apos;"
                        "</wsa:To>"),
              std::string::npos);
    EXPECT_EQ(body.find("<x>"), std::string::npos);
    // The raw address has 29 characters and its escaped form 49, so the body is 2277 bytes. The
    // exact size shows that the address goes in once and that nothing else in the body depends on
    // it.
    EXPECT_EQ(body.size(), 2228u + strlen("http://10.0.0.5/n?a=1&amp;b=&lt;x&gt;&quot;&apos;"));
}

TEST(OnvifEvent, Lifetimes)
{
    // A number without a unit counts as seconds, and a year counts as 366 days: 366 * 86400 =
    // 31622400. Results too big for 32 bits stop at INT32_MAX, as with 999999 days. Text that does
    // not start with "PT" gives 0.
    const struct {
        const char *text;
        int32_t want;
        bool five;
    } cases[] = {{"PT60S", 60, false}, {"PT2H", 7200, false},  {"PT1H30M", 60, false}, {"PT5M", 300, true},
                 {"PT5m", 300, true},  {"PT0S", 0, false},     {"PT1D", 86400, false}, {"PT1Y", 31622400, false},
                 {"PT10", 10, false},  {"PT", 0, false},       {"xPT3M", 0, false},    {"PT99999999999S", INT32_MAX, false},
                 {"PT999999D", INT32_MAX, false}};
    for (const auto &c : cases) {
        // Starts with the opposite of the expected flag, so event_lifetime has to write it in both
        // cases and cannot just leave it alone.
        bool five = !c.five;
        EXPECT_EQ(event_lifetime(c.text, &five), c.want) << c.text;
        EXPECT_EQ(five, c.five) << c.text;
    }
}

const char kLong[] = "<wsnt:TopicExpression Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\" "
                     "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\">";
// Same opening tag as kLong but without the tns1 declaration. The filter check treats the two
// differently, so both forms are needed.
const char kShort[] = "<wsnt:TopicExpression Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\" "
                      "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\">";
const char kContent[] = "<wsnt:MessageContent Dialect=\"http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter\" "
                        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tns1=\"http://www.onvif.org/ver10/schema\">";

TEST(OnvifEvent, TopicFilter)
{
    const std::string L = kLong, S = kShort, C = kContent, E = "</wsnt:TopicExpression>", CE = "</wsnt:MessageContent>";
    // 0 accepts and -1 refuses. Text without a Filter element passes, an expression without its
    // closing tag is refused, and a valid topic does not make up for a bad content expression
    // after it. After the short tag, a single character is refused while empty text and two
    // characters pass.
    const struct {
        std::string text;
        int want;
    } cases[] = {
        {"<Subscribe/>", 0},
        {"<Filter>" + L + "tns1:VideoSource" + E + "</Filter>", 0},
        {"<Filter>" + L + "tns1:VideoSource</Filter>", -1},
        {"<Filter>" + S + "a" + E + "</Filter>", -1},
        {"<Filter>" + S + E + "</Filter>", 0},
        {"<Filter>" + S + "ab" + E + "</Filter>", 0},
        {"<Filter>" + S + "tns1:x</Filter>", -1},
        {"<Filter>" + C + "boolean((//tns1:SimpleItem[@Name=\"x\"]))" + CE + "</Filter>", -1},
        {"<Filter>" + C + "boolean((//tt:SimpleItem[@Name=\"x\"]))" + CE + "</Filter>", 0},
        {"<Filter>" + C + "boolean((//tt:SimpleItem</Filter>", -1},
        {"<Filter>" + L + "x" + E + C + "boolean((//tns1:SimpleItem[@Name=" + CE + "</Filter>", -1},
        {"<tev:Filter>" + S + "a" + E + "</tev:Filter>", 0}, // a prefixed Filter is not looked at
        {S + "a" + E + "<Filter></Filter>", 0},                // searches start at the Filter
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_valid_filter(c.text.data(), c.text.size()), c.want) << c.text;
    EXPECT_EQ(is_valid_filter(nullptr, 0), 0);
}

// ---- the raw sender's results
int listener(int backlog, uint16_t *port)
{
    // Opens a loopback listener and hands the descriptor to the caller, who closes it. The address
    // is zeroed, so bind sees port 0 and the kernel picks a free one; getsockname then reads it
    // back for the caller.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

TEST(OnvifEvent, NetworkSendReportsWhatHappened)
{
    uint16_t port = 0;
    int l = listener(8, &port);
    const std::string small(1000, 'x');
    // The kernel completes the connection and buffers the 1000 bytes while they wait in the listen
    // queue, so the send can succeed before accept is called.
    EXPECT_EQ(EventNetworkSend("127.0.0.1", port, small.data(), int(small.size())), 0);
    int c = accept(l, nullptr, nullptr);
    std::string got(2000, 0);
    // MSG_WAITALL asks for 2000 bytes, so recv returns 1000 only once the sender has closed its
    // side. This checks the close as well as the length.
    EXPECT_EQ(recv(c, got.data(), got.size(), MSG_WAITALL), 1000);
    close(c);
    // A consumer that never reads: the bytes do not all go out, which is a failure.
    const std::string big(16 << 20, 'y');
    EXPECT_EQ(EventNetworkSend("127.0.0.1", port, big.data(), int(big.size())), -1);
    close(l);
    // Refused.
    EXPECT_EQ(EventNetworkSend("127.0.0.1", port, small.data(), int(small.size())), -1);
    // Text that is not a numeric address must fail as well, with the same -1 as a refused
    // connection.
    EXPECT_EQ(EventNetworkSend("not an address", port, small.data(), int(small.size())), -1);
}

TEST(OnvifEvent, NetworkSendFailsWhenTheConnectionNeverComesUp)
{
    // A listener whose queue is full drops further connection requests: the connection never
    // comes up, and after the time-outs that is a failure, not a delivery.
    uint16_t port = 0;
    int l = listener(0, &port);
    std::vector<int> fill;
    // A backlog of 0 still leaves room for one connection on Linux, so several are started to be
    // sure the queue is full. They are non-blocking because the later ones do not complete and
    // connect would otherwise hang.
    for (int i = 0; i < 4; i++) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(f, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
        fill.push_back(f);
    }
    // Gives the handshakes time to settle, so that the queue is full before the timed send begins.
    usleep(100 * 1000);
    const std::string small(100, 'x');
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(EventNetworkSend("127.0.0.1", port, small.data(), int(small.size())), -1);
    const auto spent = std::chrono::steady_clock::now() - t0;
    // The sender's own time-outs have to end the attempt. Left to the kernel's default connection
    // retries, it would take about two minutes.
    EXPECT_LT(spent, std::chrono::seconds(15));
    for (int f : fill)
        close(f);
    close(l);
}
} // namespace

namespace {
TEST(OnvifEvent, NotifyGivesUpOnAConsumerThatNeverAccepts)
{
    // The raw POST takes the listener's only queue place; the SOAP notification's connection
    // then never comes up, and its time-outs end the delivery within seconds.
    uint16_t port = 0;
    int l = listener(0, &port);
    const std::string addr = "http://127.0.0.1:" + std::to_string(port) + "/n";
    const auto t0 = std::chrono::steady_clock::now();
    // EventSend returns 0 although the SOAP notification cannot be delivered, so its result does
    // not tell a caller that the consumer was reached. The time limit below is the real check.
    EXPECT_EQ(EventSend(0, addr.c_str(), 0, 1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    close(l);
}
} // namespace
