// Command client and change notices.
#include <gtest/gtest.h>

#include <cstring>

#include "cgi_test_util.h"
#include "observer.h"

using cgitest::FrameCapture;

TEST(Notices, FramesPerGroup)
{
    struct Case {
        void (*update)();
        std::vector<std::string> want;
    } cases[] = {
        {observer_video, {"81 0A 01 04 1D 01 FF"}},
        {observer_audio, {"81 0A 01 04 1D 02 FF"}},
        {observer_image, {"81 0A 01 04 1D 03 FF", "81 01 04 A5 10 FF"}},
        {observer_track, {"81 0A 01 04 1D 17 FF"}},
        {observer_tour, {"81 0A 01 04 1D 19 FF"}},
    };
    for (const auto &c : cases) {
        FrameCapture cap;
        notify_once(c.update);
        EXPECT_EQ(cap.frames(), c.want);
    }
}

namespace {
int g_order[12];
int g_n;
template <int I> void mark() { g_order[g_n++] = I; }
} // namespace

TEST(Notices, ObserverSlots)
{
    Observer obs[11] = {{0, mark<0>}, {0, mark<1>}, {0, mark<2>}, {0, mark<3>}, {0, mark<4>}, {0, mark<5>},
                        {0, mark<6>}, {0, mark<7>}, {0, mark<8>}, {0, mark<9>}, {0, mark<10>}};
    Object o;
    Object_Constructor(&o, &obs[0]);
    for (int i = 1; i < 11; i++)
        o.addObserver(&o, &obs[i]); // the eleventh finds no free slot
    g_n = 0;
    o.notify(&o);
    ASSERT_EQ(g_n, 10);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(g_order[i], i);
}

namespace {
struct Got {
    int n;
    unsigned char bytes[32];
};
void keep(int n, void *reply, void *result)
{
    auto *g = static_cast<Got *>(result);
    g->n = n;
    memcpy(g->bytes, reply, 32);
}
} // namespace

TEST(CommandClient, InquiryAnswersAndTimeouts)
{
    FrameCapture cap;
    char inquiry[] = {'\x81', '\x09', '\x04', '\x47', '\xFF'};
    Got g{};
    cgitest::next_reply() = {0x90, 0x50, 0x01, 0x02, 0x03, 0x04, 0xFF};
    EXPECT_EQ(send_net_cmd_callback(inquiry, 5, &g, keep), 7);
    EXPECT_EQ(g.n, 7);
    EXPECT_EQ(g.bytes[1], 0x50);
    cgitest::next_reply().assign(40, 0x90);
    send_net_cmd_callback(inquiry, 5, &g, keep);
    EXPECT_EQ(g.n, 32); // cut to the first 32 bytes
    cgitest::next_reply().clear();
    send_net_cmd_callback(inquiry, 5, &g, keep);
    EXPECT_EQ(g.n, -1);
    EXPECT_EQ(g.bytes[0], 0); // the untouched zeroed buffer
    EXPECT_EQ(cap.frames().size(), 3u);
    EXPECT_EQ(cap.frames()[0], "81 09 04 47 FF");
}
