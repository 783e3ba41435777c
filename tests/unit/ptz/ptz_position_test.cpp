// Stored positions, the return-sink list, the speed limits and the zoom scale.
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/ptz_position.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The position table and the return-sink list live outside the fixture, so both are emptied before
// and after a test. The file lies under the test root.
class PtzPositionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ptz_position_test_reset();
        ptz_return_list_init();
    }
    void TearDown() override
    {
        ptz_position_test_reset();
        ptz_return_list_init();
    }
    // Reads the file as an array of raw records, 20 bytes each: 5100 bytes give 255. Bytes that do
    // not fill a whole record are left out.
    std::vector<ptz_position_t> file_records()
    {
        std::string data = krv_read_file(root.path(PTZ_POSITION_PATH));
        std::vector<ptz_position_t> out(data.size() / sizeof(ptz_position_t));
        memcpy(out.data(), data.data(), out.size() * sizeof(ptz_position_t));
        return out;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    KrvTestRoot root;
};

// A missing file still loads, as an empty table, and returns 0. Valid numbers run from 0 to 254;
// 255 is refused with -1. Storing one record writes all 255, so the file has its full 5100 bytes
// whichever number was stored.
TEST_F(PtzPositionTest, RecordsAreStoredInTheWholeFile)
{
    ASSERT_EQ(load_ptz_file(), 0);
    EXPECT_TRUE(logged("read /data/ptzposition.dat size 0 less than 5100"));
    EXPECT_EQ(ptz_position_set(254, -144, 270, 1000, -1), 0);
    EXPECT_EQ(ptz_position_set(255, 1, 2, 3, 4), -1);
    EXPECT_TRUE(logged("invalid position number!"));
    EXPECT_EQ(ptz_position_set(3, 10, 20, 30, 40), 0);
    auto records = file_records();
    ASSERT_EQ(records.size(), 255u);
    EXPECT_EQ(krv_read_file(root.path(PTZ_POSITION_PATH)).size(), 5100u);
    EXPECT_EQ(records[254].enable, 1);
    EXPECT_EQ(records[254].h_target, -144);
    EXPECT_EQ(records[254].focus, -1);
    EXPECT_EQ(records[3].zoom_value, 30);
    EXPECT_EQ(ptz_position_reset(3), 0);
    EXPECT_EQ(ptz_position_reset(-1), -1);
    records = file_records();
    EXPECT_EQ(records[3].enable, 0);
    EXPECT_EQ(records[3].h_target, 10); // only the mark is cleared
}

// Two records of 20 bytes make the 40 in the log. The save of number 4 must carry record 1 along
// unchanged, and the places beyond the short file must be written as empty ones.
TEST_F(PtzPositionTest, ShortFileLoadsItsRecordsAndLeavesTheRestEmpty)
{
    ptz_position_t two[2] = {{1, 5, 6, 7, 8}, {1, 9, 10, 11, 12}};
    krv_write_file(root.path(PTZ_POSITION_PATH), std::string(reinterpret_cast<char *>(two), sizeof two));
    ASSERT_EQ(load_ptz_file(), 0);
    EXPECT_TRUE(logged("read /data/ptzposition.dat size 40 less than 5100"));
    ptz_position_set(4, 1, 1, 1, 1); // saving writes the loaded records back
    auto records = file_records();
    ASSERT_EQ(records.size(), 255u);
    EXPECT_EQ(records[1].h_target, 9);
    EXPECT_EQ(records[2].enable, 0);
}

// V2U takes the value times the maximum over 0x4000, with the value held to 0x4000: 0x2000 at 4860
// gives 8192 * 4860 / 16384 = 2430. U2V turns this round and holds its result to 0x4000, so 20000
// at 16384 gives 0x4000. With a maximum of 0 there is nothing to divide by: V2U gives 0 and U2V
// 0x4000, even for 0.
TEST_F(PtzPositionTest, ZoomScale)
{
    struct scale_case {
        uint16_t max_zoom;
        uint16_t v, v2u;
        uint16_t u, u2v;
    } cases[] = {
        {16384, 0x2000, 8192, 8192, 0x2000},
        {16384, 0x4000, 16384, 16384, 0x4000},
        {16384, 0x5000, 16384, 20000, 0x4000},
        {4860, 0x4000, 4860, 4860, 0x4000},
        {4860, 0x2000, 2430, 2430, 8192},
        {0, 0x2000, 0, 0, 0x4000},
        {0, 0x4000, 0, 7, 0x4000},
    };
    for (const auto &c : cases) {
        // The rows change the maximum between calls, so the scale has to follow the block and not
        // a value remembered from the first row.
        write_lens_block(root.dir(), 0, 0, c.max_zoom);
        EXPECT_EQ(Transfer_Zoom_V2U(c.v), c.v2u) << c.max_zoom << " " << c.v;
        EXPECT_EQ(Transfer_Zoom_U2V(c.u), c.u2v) << c.max_zoom << " " << c.u;
    }
}

TEST_F(PtzPositionTest, SpeedLimitsStartAt24And20)
{
    serial_lines_t lines;
    EXPECT_EQ(get_max_pan_speed(), 24);
    EXPECT_EQ(get_max_tilt_speed(), 20);
    // The query only puts its frame on the line. The limits stay as they are until
    // set_pan_tilt_speed is called.
    send_pt_max_speed_query();
    EXPECT_EQ(lines.mcu_text(), "81 09 06 21 FF");
    set_pan_tilt_speed(18, 14);
    EXPECT_EQ(get_max_pan_speed(), 18);
    EXPECT_EQ(get_max_tilt_speed(), 14);
    EXPECT_TRUE(logged("pt:max_pan_speed:18"));
    // Puts back the starting limits that this test itself expects at its beginning.
    set_pan_tilt_speed(24, 20);
}

// The descriptor is just a mark here, by which a test recognises the entry it gets back.
net_reply_content_t kind(int type, int fd = 7)
{
    net_reply_content_t c{};
    c.fd = fd;
    c.ptz_return_type = type;
    return c;
}

// A new entry gets the last node's index plus one, and 0 means refused. The limit of 10 is
// therefore on the index and not on the length: after entry 1 is deleted only 9 remain, yet a new
// one is still refused. Lookups go by the stored index, so deleting 1 does not move entry 4.
TEST_F(PtzPositionTest, ReturnSinkIndexesFollowTheLastNode)
{
    EXPECT_EQ(ptz_list_last_index(), 0);
    for (int i = 1; i <= 10; ++i) {
        net_reply_content_t c = kind(6, i);
        EXPECT_EQ(ptz_create_return_sink(&c), i);
    }
    net_reply_content_t c = kind(6);
    EXPECT_EQ(ptz_create_return_sink(&c), 0); // an eleventh is refused
    ptz_del_return_sink_from_index(1);
    EXPECT_EQ(ptz_create_return_sink(&c), 0); // still: the last node has index 10
    EXPECT_EQ(ptz_list_length(), 9);
    net_reply_content_t got{};
    ASSERT_EQ(ptz_get_content_from_index(4, &got), 1);
    EXPECT_EQ(got.fd, 4);
    EXPECT_EQ(ptz_get_content_from_index(1, &got), 0);

    ptz_return_list_init();
    ptz_create_return_sink(&c);
    // The same content may be added twice and gets an entry of its own each time.
    ptz_create_return_sink(&c);
    ptz_del_return_sink_from_index(1);
    // Index 1 is free but not used again: the last node has 2, so the next gets 3.
    EXPECT_EQ(ptz_create_return_sink(&c), 3);
    EXPECT_EQ(ptz_get_return_sink_from_head()->index, 2);
    EXPECT_EQ(ptz_get_return_sink_from_index(3)->index, 3);
}

// The entry of kind 2 at the front must be stepped over and stay. Taking an entry also removes it,
// so the third call finds none and returns 0.
TEST_F(PtzPositionTest, OldestEntryOfAKindIsTakenFirst)
{
    net_reply_content_t lens = kind(2, 1), first = kind(6, 2), second = kind(6, 3);
    ptz_create_return_sink(&lens);
    ptz_create_return_sink(&first);
    ptz_create_return_sink(&second);
    net_reply_content_t got{};
    ASSERT_EQ(ptz_take_oldest_content_of_type(6, &got), 1);
    EXPECT_EQ(got.fd, 2);
    ASSERT_EQ(ptz_take_oldest_content_of_type(6, &got), 1);
    EXPECT_EQ(got.fd, 3);
    EXPECT_EQ(ptz_take_oldest_content_of_type(6, &got), 0);
    EXPECT_EQ(ptz_list_length(), 1);
}

// Lists the kinds from the head on. It ends at a null pointer or at a node with index 0, since
// real entries count from 1.
std::vector<int> kinds_left(void)
{
    std::vector<int> out;
    for (ptz_return_sink_t *n = ptz_get_return_sink_from_head(); n && n->index; n = n->next)
        out.push_back(n->content.ptz_return_type);
    return out;
}

TEST_F(PtzPositionTest, ListEventsDropWhatTheySettle)
{
    // Starts from an emptied list each time, giving kinds 1, 4, 5, 6 and 2 the indexes 1 to 5.
    // That fixed order is what the index limits below refer to.
    auto fill = [] {
        ptz_return_list_init();
        for (int type : {1, 4, 5, 6, 2}) {
            net_reply_content_t c = kind(type);
            ptz_create_return_sink(&c);
        }
    };
    fill();
    // The entry of kind 4 goes, that of kind 5 can't be broken, and the result is 0.
    EXPECT_EQ(ptz_return_list_pos_to_break_process(), 0); // a kind 5 stays
    EXPECT_EQ(kinds_left(), (std::vector<int>{1, 5, 6, 2}));
    EXPECT_TRUE(logged("Can not break"));
    fill();
    EXPECT_EQ(ptz_return_list_zoom_focus_break_process(), 0);
    EXPECT_EQ(kinds_left(), (std::vector<int>{4, 5, 6}));
    fill();
    ptz_return_list_preset_break_process();
    EXPECT_EQ(kinds_left(), (std::vector<int>{6}));

    // Kind 5 leaves once both the lens and the head have stopped, in either order.
    fill();
    // The lens stop settles kinds 1 and 2 and is remembered for kind 5, so the head's stop that
    // follows removes 5 together with 4.
    ptz_return_list_af_stop_process();
    EXPECT_EQ(kinds_left(), (std::vector<int>{4, 5, 6}));
    ptz_return_list_ptz_stop_process(5);
    EXPECT_EQ(kinds_left(), (std::vector<int>{6}));
    fill();
    // Kind 4 stands at index 2, beyond the limit of 1, so nothing is dropped. With the limit 5 the
    // next call reaches it, while kind 5 still waits for the lens.
    ptz_return_list_ptz_stop_process(1); // walks only up to index 1
    EXPECT_EQ(kinds_left(), (std::vector<int>{1, 4, 5, 6, 2}));
    ptz_return_list_ptz_stop_process(5);
    EXPECT_EQ(kinds_left(), (std::vector<int>{1, 5, 6, 2}));
    EXPECT_TRUE(logged("recv pt stop"));
    ptz_return_list_af_stop_process();
    EXPECT_EQ(kinds_left(), (std::vector<int>{6}));
}

} // namespace
