// The serial interpreter: its table, the dispatch by length and pattern, the answers of the
// reply codes, and the zoom and focus rows (frames in, bytes on the two lines out).
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/visca_system.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture object for each test, so root and lines start afresh every time.
// State held inside the tested modules is not part of it.
class ViscaSerialTest : public ::testing::Test
{
protected:
    // Dispatches a frame as the processing thread does (in a zero-filled queue slot).
    int run(const std::string &frame_hex, int index = 1)
    {
        // The length is taken before the padding. Dispatch chooses the row by the real frame size,
        // while a handler that reads past the frame finds zero bytes.
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(512);
        return visca_serial_dispatch(f.data(), length, 0, index);
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    // Members are built in this order and destroyed in reverse, so the lines exist only while the
    // root does.
    KrvTestRoot root;
    serial_lines_t lines;
};

TEST_F(ViscaSerialTest, TableHas205RowsOfWellFormedPatterns)
{
    ASSERT_EQ(get_visca_cmd_table_size(), 205);
    const visca_serial_cmd_entry_t *table = get_visca_cmd_table();
    // The check of the last byte indexes length - 1, so a row must state a length of at least 1.
    // The index is streamed so that a failure names the row.
    for (int i = 0; i < get_visca_cmd_table_size(); ++i) {
        EXPECT_EQ(table[i].pattern[0], 0x81) << i;
        EXPECT_EQ(table[i].pattern[table[i].length - 1], 0xFF) << i;
        EXPECT_NE(table[i].handler, nullptr) << i;
    }
}

TEST_F(ViscaSerialTest, FirstMatchingRowOfTheFramesLengthWins)
{
    struct row_case {
        const char *frame;
        int row; // -1: no row, the frame is dropped
    } cases[] = {
        {"81 01 04 3F 02 5F FF", 38},           // call preset 95
        {"81 0A 01 04 1C FF", 108},             // format change
        {"81 01 04 A5 10 FF", 119},             // settings save
        {"81 01 04 4E 00 00 01 02 FF", 63},     // exposure compensation direct
        {"81 0A 11 17 03 00 01 00 02 10 20 30 40 FF", 168},
        {"81 0A 11 26 00 FF", 170},
        {"81 09 06 12 00 00 00 00 00 00 00 00 01 FF", 25},
        {"81 01 04 07 02 00 FF", -1},           // no row of seven bytes begins so
        {"81 30 01 FF", -1},                    // a broadcast from the microcontroller
        {"81 7F 7F FF", -1},
    };
    // The line is read only after the loop, so the text covers all ten frames together. A reply to
    // any of the others would show as extra bytes.
    for (const auto &c : cases)
        EXPECT_EQ(run(c.frame), c.row) << c.frame;
    // Only the format change restarts video, which reports its code (28 becomes 0).
    EXPECT_EQ(lines.mcu_text(), "81 19 06 23 00 FF");
}

TEST_F(ViscaSerialTest, PatternCompareGivesTheFirstDifference)
{
    // A pattern byte of 0xFF stands for any value. It accepts 0x33 in the middle and 0x00 at the
    // end of the first frame.
    const uint8_t pattern[] = {0x81, 0x01, 0xFF, 0x07, 0xFF};
    const uint8_t same[] = {0x81, 0x01, 0x33, 0x07, 0x00};
    const uint8_t other[] = {0x81, 0x01, 0x33, 0x09, 0xFF};
    EXPECT_EQ(visca_pattern_compare(same, pattern, 5), 0);
    // The result is the difference of the bytes, not their position: 0x09 - 0x07 = 2, although the
    // mismatch is at index 3.
    EXPECT_EQ(visca_pattern_compare(other, pattern, 5), 2);
}

TEST_F(ViscaSerialTest, ReplyCodesPutOnlyAckCompletionAndInitOnTheLine)
{
    struct reply_case {
        int code, index;
        const char *bytes;
        const char *log;
    } cases[] = {
        {1, 1, "90 42 FF", nullptr},
        {1, 2, "90 41 FF", nullptr},
        {2, 3, "90 52 FF", "Preset Finish"},
        {3, 1, "", "Exec complete"},
        {4, 1, "", "Sync error"},
        {5, 1, "", "Can not exec"},
        {6, 1, "", "Buffer full"},
        {7, 2, "90 40 FF", "Init Start"},
        {8, 2, "90 50 FF", "Init Complete"},
        {0, 1, "", nullptr},
        {9, 1, "", nullptr},
    };
    for (const auto &c : cases) {
        // The low nibble comes from the slot index, 2 for an odd one and 1 for an even one: code 1
        // gives 42 for index 1 and 41 for index 2, and code 2 gives 52 for index 3. Codes 7 and 8
        // carry nibble 0 whatever these rows pass.
        reply_message(c.code, c.index);
        EXPECT_EQ(lines.mcu_text(), c.bytes) << c.code;
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.code;
        }
    }
}

TEST_F(ViscaSerialTest, WritePathsChooseTheirLine)
{
    const uint8_t frame[] = {0x81, 0x50, 0x00, 0x00, 0xFF};
    EXPECT_EQ(PRODUCT_write(PRODUCT_TARGET_STM32, frame, 5), 5);
    EXPECT_EQ(PRODUCT_write(PRODUCT_TARGET_USB, frame, 5), 5);
    // An unknown target is refused with -1 before anything is sent, which is why each line below
    // holds the frame once.
    EXPECT_EQ(PRODUCT_write(2, frame, 5), -1);
    EXPECT_EQ(lines.mcu_text(), "81 50 00 00 FF");
    EXPECT_EQ(lines.usb_text(), "81 50 00 00 FF");
    EXPECT_TRUE(logged("the error ,must be stm_or_usb_flag "));
}

TEST_F(ViscaSerialTest, AdjacentSlotsGetDifferentSocketNibbles)
{
    run("81 01 04 47 00 01 00 00 FF", 1); // zoom direct: ACK first, then 3 (nothing more)
    run("81 01 04 47 00 01 00 00 FF", 2);
    // Reading a line also empties it, so the later check of index 4 sees that command's bytes
    // alone.
    EXPECT_EQ(lines.mcu_text(), "90 42 FF 90 41 FF");
    EXPECT_EQ(lines.usb_text(), "81 01 04 47 00 01 00 00 FF 81 01 04 47 00 01 00 00 FF");
    run("81 0A 04 47 0C 00 01 00 00 FF", 4); // zoom direct with speed: ACK and completion
    EXPECT_EQ(lines.mcu_text(), "90 41 FF 90 51 FF");
}

TEST_F(ViscaSerialTest, ZoomAndFocusRows)
{
    // The rows share the focus mode and depend on their order. Setting 03 makes the mode manual,
    // the inquiry then answers 03, and the toggle with 10 starts from there.
    struct lens_case {
        const char *frame;
        const char *mcu;
        const char *usb;
        const char *log;
    } cases[] = {
        {"81 01 04 07 25 FF", "", "", nullptr},
        {"81 01 04 07 45 FF", "", "", "Para invalid"},
        {"81 0A 04 07 33 01 FF", "", "", nullptr},
        {"81 09 04 47 FF", "90 50 0F 0F 0F 0F FF", "90 50 0F 0F 0F 0F FF", nullptr}, // no lens block yet
        {"81 09 04 48 FF", "", "", "please check af is not start?or not the config file"},
        {"81 01 04 38 03 FF", "", "81 01 04 38 03 FF", nullptr},
        {"81 01 04 08 02 FF", "", "81 01 04 08 02 FF", nullptr},
        {"81 01 04 48 01 02 03 04 FF", "", "81 01 04 48 01 02 03 04 FF", nullptr},
        {"81 09 04 38 FF", "90 50 03 FF", "", nullptr},
        {"81 01 04 38 10 FF", "", "81 01 04 38 10 FF", nullptr}, // manual toggles to auto
        {"81 01 04 38 77 FF", "", "81 01 04 38 77 FF", "Para invalid"},       // copied all the same
        {"81 0A 11 42 01 15 03 FF", "", "", nullptr},
        {"81 0A 11 42 01 02 03 FF", "", "", "Para error"},
        {"81 01 04 58 05 FF", "", "", "Para error"},
        {"81 01 04 AA 02 FF", "", "", nullptr},
        {"81 01 04 47 09 00 00 01 00 00 00 02 00 FF", "", "", nullptr},
        {"81 11 00 01 FF", "", "", nullptr},
    };
    for (const auto &c : cases) {
        // The row number is not checked here. What counts is which line gets bytes: most of the
        // inquiries and commands differ only in that.
        run(c.frame);
        EXPECT_EQ(lines.mcu_text(), c.mcu) << c.frame;
        EXPECT_EQ(lines.usb_text(), c.usb) << c.frame;
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.frame;
        }
    }
}

TEST_F(ViscaSerialTest, LensReportsNeedTheLensBlock)
{
    // Positions travel as one nibble per byte, high nibble first, so 0x1234 is answered as 01 02
    // 03 04. The limits below follow the same rule: 0x4000 becomes 04 00 00 00 and 0x0010 becomes
    // 00 00 01 00.
    write_lens_block(root.dir(), 0x1234, 0x0ABC, 0x4000, 0x0010);
    run("81 09 04 47 FF");
    EXPECT_EQ(lines.mcu_text(), "90 50 01 02 03 04 FF");
    EXPECT_EQ(lines.usb_text(), "90 50 01 02 03 04 FF");
    run("81 19 04 47 FF"); // zoom limits: max then min
    EXPECT_EQ(lines.mcu_text(), "81 19 04 47 48 04 00 00 00 00 00 01 00 FF");
}

} // namespace
