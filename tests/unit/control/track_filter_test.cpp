#include "krv_test_root.h"
#include "control/net_command.h"
#include "net_test_util.h"

#include <gtest/gtest.h>

namespace {

TEST(TrackFilter, RefusesMovementsAndLetsEverythingElsePass)
{
    KrvTestRoot root;
    struct filter_case {
        const char *frame;
        int network; // side 1
        int tracker; // side 0
    } cases[] = {
        {"81 01 06 01 08 08 03 01 FF", 0, 1}, // drives, home and stop: tracker side only
        {"81 01 06 04 FF", 0, 1},
        {"81 01 06 01 08 08 03 03 FF", 0, 1},
        {"81 01 06 01 08 08 01 01 FF", 1, 1}, // diagonals: both
        {"81 01 04 07 02 FF", 1, 1},
        {"88 01 04 07 02 FF", 1, 1}, // the address byte is not compared
        {"81 01 04 38 02 FF", 1, 1},
        {"81 01 04 47 01 02 03 04 FF", 1, 1},
        {"81 01 04 47 01 02 03 04 01 02 03 04 FF", 1, 1},
        {"81 01 04 3F 02 05 FF", 1, 1},
        {"81 01 06 02 18 14 00 00 00 00 00 00 00 00 FF", 1, 1},
        {"81 01 06 01 00 08 08 03 03 FF", 1, 1},
        {"81 09 04 47 FF", 0, 0}, // inquiries pass
        {"81 01 04 A1 00 00 01 02 FF", 0, 0},
        {"01 00 00 06 00 00 00 01 81 01 04 07 02 FF", 1, 1}, // VISCA over IP
        {"01 00 00 05 00 00 00 01 81 09 04 47 FF", 0, 0},
        {"02 00 00 01 00 00 00 00 01", 0, 0}, // its control command
        {"FF 01 00 08 20 20 49", 1, 1},       // Pelco-D up
        {"FF 01 00 07 00 21 29", 1, 1},       // flip has no filter row, but is also "call preset 33"
        {"FF 01 00 09 00 01 0B", 0, 0},       // an auxiliary switch: no movement
        {"A0 01 00 20 00 00 AF 00", 1, 1},    // Pelco-P zoom in
        {"A0 01 00 09 00 01 AF 00", 0, 0},
    };
    for (const filter_case &c : cases) {
        bytes_t f = hex(c.frame);
        EXPECT_EQ(check_cmd_from_person_track(f.data(), (int)f.size(), 1), c.network) << c.frame;
        EXPECT_EQ(check_cmd_from_person_track(f.data(), (int)f.size(), 0), c.tracker) << c.frame;
    }
    EXPECT_EQ(check_cmd_from_person_track(nullptr, 5, 1), 0);
    uint8_t one = 0x81;
    EXPECT_EQ(check_cmd_from_person_track(&one, 0, 1), 0);
    EXPECT_NE(krv_read_file(root.path("/sim/syslog.log")).find("cmd == NULL || len <= 0"), std::string::npos);
}

} // namespace
