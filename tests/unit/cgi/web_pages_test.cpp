// The parsers and small readers of the web pages: the preset list of a tour, the tour object of
// the preset page, the member tables of the tracking page, the hexadecimal frame of the
// pass-through page, the tracking boxes of the live page and profile identifiers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cgi_test_util.h"
#include "krv_test_root.h"
#include "plugin_preset.h"
#include "profile.h"
#include "tour_range.h"
#include "track_box.h"
#include "track_tables.h"
#include "visca_hex.h"

using cgitest::FrameCapture;

TEST(TourRange, Normalises)
{
    // An empty field between commas is dropped, while one bad field empties the whole result. 254
    // is the highest number accepted, so "1,3-5,255" gives "". Accepted digits are kept as typed:
    // "007,10-002" keeps its zeros and its falling range.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1,5-9", "1,5-9"},   {"1,,3,", "1,3"},   {",0,254", "0,254"}, {"1,300", ""},   {"1,3-5,255", ""},
        {"5-", ""},           {"-5", ""},         {"1-2-3", ""},        {"a", ""},       {"", ""},
        {",,,", ""},          {"007,10-002", "007,10-002"}, {"1 ,2", ""}, {"99999999999999999999", ""},
    };
    for (const auto &[in, want] : cases)
        EXPECT_EQ(parse_tour_range(in.c_str()), want) << in;
}

TEST(PresetTour, ReadsAndChecksMembers)
{
    // One Tour_t serves all the calls, so each parse has to clear what the last one left: "10"
    // from the first call must be gone when the second rejects 61.
    Tour_t t;
    // preset keeps the raw text, while preset_str gets the checked list, which 255 makes empty.
    ASSERT_TRUE(parse_tour(R"({"preset":"1,3-5,255","timeinterval":10})", &t));
    EXPECT_STREQ(t.preset, "1,3-5,255");
    EXPECT_STREQ(t.preset_str, "");
    EXPECT_STREQ(t.timeinterval_str, "10");

    ASSERT_TRUE(parse_tour(R"({"presetspd":30,"preset":"2,4-6","timeinterval":61})", &t));
    EXPECT_STREQ(t.presetspd_str, "");
    EXPECT_STREQ(t.preset_str, "2,4-6");
    EXPECT_STREQ(t.timeinterval_str, "");

    // Member names are matched by their beginning; a number is never a list.
    ASSERT_TRUE(parse_tour(R"({"presetspd":"3","presetList":"9","timeintervalSec":5})", &t));
    EXPECT_STREQ(t.preset_str, "9");
    EXPECT_STREQ(t.presetspd_str, "");
    EXPECT_STREQ(t.timeinterval_str, "5");

    // A list longer than its field is dropped, not cut.
    std::string long_list;
    // Each pass adds two characters, so the list is 600 long. Every number in it is valid, which
    // leaves length as the reason for dropping it.
    for (int i = 0; i < 300; i++)
        long_list += "1,";
    ASSERT_TRUE(parse_tour(("{\"preset\":\"" + long_list + "\"}").c_str(), &t));
    EXPECT_STREQ(t.preset_str, "");

    EXPECT_FALSE(parse_tour("{\"preset\":", &t));
    EXPECT_FALSE(parse_tour(nullptr, &t));
}

namespace {

// Runs one action's member table over the JSON and returns the accepted pairs in list order. The
// optional flag tells a failed parse from JSON with no acceptable member, since both give an empty
// list.
std::vector<std::pair<std::string, std::string>> accepted(int action, const char *json, bool *parsed = nullptr)
{
    configure *c = configure_init();
    bool ok = track_accept_members(&track_actions[action], json, c);
    if (parsed)
        *parsed = ok;
    std::vector<std::pair<std::string, std::string>> v;
    c->seek(c);
    // The pairs are copied into strings here because the entries belong to the list, which is
    // freed before the return.
    for (entry_t *e = c->next(c); e; e = c->next(c))
        v.emplace_back(e->key, e->value);
    configure_free(c);
    return v;
}

using KV = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(TrackTables, MembersAndValues)
{
    // A bad value drops its own member and leaves the others: "61" goes, while "060" stays with
    // its zero. Names and values are case-sensitive, and a bare number such as 5 is not taken for
    // "5".
    EXPECT_EQ(accepted(0, R"({"automation":"autoframe","startpos":"now"})"),
              (KV{{"automation", "autoframe"}, {"startpos", "now"}}));
    EXPECT_EQ(accepted(0, R"({"delaytime":5})"), KV{});
    EXPECT_EQ(accepted(0, R"({"delaytime":"61","timeout":"060","lostpos":"home"})"),
              (KV{{"timeout", "060"}, {"lostpos", "home"}}));
    EXPECT_EQ(accepted(0, R"({"delaytime":"","zoomlevel":"closeup"})"), (KV{{"delaytime", ""}, {"zoomlevel", "closeup"}}));
    EXPECT_EQ(accepted(0, R"({"Automation":"off","automation":"Off","stoppos":"255","startpos":"254"})"),
              (KV{{"startpos", "254"}}));
    EXPECT_EQ(accepted(0, R"({"bounding":"off","bounding":"debug"})"), (KV{{"bounding", "debug"}}));
    EXPECT_EQ(accepted(1, R"({"range":"1,5-9,","speed":"25","interval":"1"})"),
              (KV{{"range", "1,5-9"}, {"interval", "1"}}));
    EXPECT_EQ(accepted(1, R"({"range":"1,300"})"), KV{});
    EXPECT_EQ(accepted(2, R"({"zoommode":"16x","freedmode":"a4","tallymode":true})"),
              (KV{{"zoommode", "16x"}, {"freedmode", "a4"}}));
    // Members of another action's table are not this action's.
    EXPECT_EQ(accepted(2, R"({"automation":"off"})"), KV{});
    // Starts as true so that the false checked below must come from the call.
    bool parsed = true;
    EXPECT_EQ(accepted(0, "[1,2", &parsed), KV{});
    EXPECT_FALSE(parsed);
}

TEST(TrackTables, ControlModeBackendsSendAtOnce)
{
    FrameCapture cap;
    configure *list = configure_init();
    // The table ends at a null key. The expected frames also fix the order of the two rows,
    // zoommode before displayinfo.
    for (const Track_backend_t *b = ctrl_mode_backends; b->key; b++) {
        if (std::string(b->key) == "zoommode")
            b->handle("hybrid", 6, list);
        if (std::string(b->key) == "displayinfo")
            b->handle("on", 2, list);
    }
    // These handlers send their frame themselves and put nothing in the list.
    EXPECT_EQ(list->list.used, 0u);
    configure_free(list);
    EXPECT_EQ(cap.frames(), (std::vector<std::string>{"81 0A 04 57 05 FF", "81 01 7E 01 18 02 FF"}));
}

TEST(ViscaHex, ReadsLikeTheWebPageWritesIt)
{
    struct Case {
        const char *text;
        int count;
        std::vector<int> want;
    } cases[] = {
        {"81,01,04,07,02,FF", 6, {0x81, 1, 4, 7, 2, 0xFF}},
        {"81,01", 4, {0x81, 1, 0, 0}},
        {" 0x81, +0X1f,-1,1ff", 4, {0x81, 0x1F, 0xFF, 0xFF}},
        {"81,,02", 3, {0x81, 0, 2}},
        {"zz,81", 2, {0, 0}},  // nothing read: the text stays at "zz"
        {"0xg,5", 2, {0, 0}},  // "0" read, then the text stays at "xg"
        {"fffffffffffffffffff7", 1, {0xF7}},
        {"", 2, {0, 0}},
    };
    // Missing or empty fields read as 0 and a larger number keeps its low byte, so "1ff" gives FF.
    // Unreadable text is not skipped, which is why "zz,81" gives two zeros.
    for (const auto &c : cases) {
        unsigned char out[24] = {0};
        ASSERT_EQ(visca_hex_read(c.text, c.count, out, 24), c.count) << c.text;
        EXPECT_EQ(std::vector<int>(out, out + c.count), c.want) << c.text;
    }
    unsigned char out[24];
    // The count must be at least 1 and fit the 24-byte buffer.
    EXPECT_EQ(visca_hex_read("81", 0, out, 24), -1);
    EXPECT_EQ(visca_hex_read("81", 25, out, 24), -1);
}

TEST(TrackBoxes, ObjectsOfTheFirstTenRectangles)
{
    tag_bbox box{};
    // num is a count. Slot 0 lies within it but is all zero, so it yields no object.
    box.num = 2;
    // The order is left, right, top, bottom: width is 300 - 100 = 200 and height 450 - 50 = 400.
    box.rect[1] = {100, 300, 50, 450, 0, {0, 0, 0, 0}};
    box.idx_index[1] = 7;
    char out[1024];
    track_box_objects(&box, out, sizeof out);
    EXPECT_STREQ(out, R"({"ID":"7","X":100,"Y":50,"Width":200,"Height":400})");

    box.num = 1 << 30;
    for (int i = 0; i < TRACK_BOX_MAX; i++)
        box.rect[i] = {1, 2, 3, 4, 0, {0, 0, 0, 0}};
    track_box_objects(&box, out, sizeof out);
    // Ten objects and nine commas. Slot 1 still has ID 7, which is as long as the 0 in the
    // pattern.
    EXPECT_EQ(std::string(out).size(), 10 * strlen(R"({"ID":"0","X":1,"Y":3,"Width":1,"Height":1})") + 9);

    box.num = -3;
    track_box_objects(&box, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(TrackBoxes, MissingRecordIsAFailure)
{
    // Nothing is written under this root, so the reader finds no record and must return -1.
    KrvTestRoot root;
    tag_bbox box{};
    int32_t draw = 5;
    EXPECT_EQ(box_data_read_sh_mem(&box, &draw), -1);
}

TEST(ProfileIds, FifteenRandomCharactersEachTimeDifferent)
{
    KrvTestRoot root;
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        std::string id;
        ASSERT_TRUE(profile_new_id(id));
        ASSERT_EQ(id.size(), 15u);
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << id;
        seen.insert(id);
    }
    // The set merges equal ids, so a single repeat would leave fewer than 200.
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(profile_path("abc"), "/data/profile_abc.conf");
}
