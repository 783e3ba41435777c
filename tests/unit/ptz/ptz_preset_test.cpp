// The preset table: the microcontroller's preset reports in /data/preset_info.dat, clearing,
// and the resend after the microcontroller's start-up.
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Sends microcontroller frames through the serial dispatcher and looks at the table file and the
// serial line. The table is also kept in memory, so it is reset around each test, and tests that
// read the file at start-up write it first.
class PresetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        preset_table_test_reset();
        setenv("KRV_DELAY_SCALE", "0.01", 1); // the second before the recall of preset 0
    }
    void TearDown() override
    {
        preset_table_test_reset();
        unsetenv("KRV_DELAY_SCALE");
    }

    // The length is taken before the buffer grows to 512 bytes, so the dispatcher gets the true
    // frame length along with a buffer of full size.
    int run(const std::string &frame_hex)
    {
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(512);
        return visca_serial_dispatch(f.data(), length, 0, 1);
    }
    // A wrong file size fails the test but does not stop it. The copy is therefore limited to the
    // smaller size, and what the file lacks reads as zero.
    preset_manager_t file_table()
    {
        std::string data = krv_read_file(root.path(PRESET_INFO_PATH));
        EXPECT_EQ(data.size(), sizeof(preset_manager_t));
        preset_manager_t m{};
        memcpy(&m, data.data(), data.size() < sizeof m ? data.size() : sizeof m);
        return m;
    }
    // The file is the plain memory image of the table, so a struct written as it stands is a valid
    // file.
    void write_table(const preset_manager_t &m)
    {
        krv_write_file(root.path(PRESET_INFO_PATH), std::string(reinterpret_cast<const char *>(&m), sizeof m));
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    KrvTestRoot root;
    serial_lines_t lines;
};

// After 81 0A 11 17 comes the preset number, then eight bytes for zoom, focus, horizontal and
// vertical position, two each. The frame has no field for the angle, which is 0 here. A second
// report for number 5 replaces the record, and the count stays 1.
TEST_F(PresetTest, ReportedPresetIsStoredAndReplaced)
{
    run("81 0A 11 17 05 01 02 03 04 05 06 07 08 FF");
    preset_manager_t m = file_table();
    EXPECT_EQ(m.num, 1);
    const preset_info_t &p = m.preset[5];
    EXPECT_EQ(p.flag, 1);
    EXPECT_EQ(p.zoom_h, 1);
    EXPECT_EQ(p.focus_l, 4);
    EXPECT_EQ(p.horizontal_h, 5);
    EXPECT_EQ(p.horizontal_l, 6);
    EXPECT_EQ(p.angle, 0);
    EXPECT_EQ(p.vertical_l, 8);
    run("81 0A 11 17 05 11 12 13 14 15 16 17 18 FF");
    m = file_table();
    EXPECT_EQ(m.num, 1);
    EXPECT_EQ(m.preset[5].zoom_h, 0x11);
    EXPECT_EQ(lines.mcu_text(), ""); // code 3 puts nothing on the line
}

// Clearing number 9, which was never stored, must not lower the count: the file has to stay the
// same byte for byte. Clearing the stored 5 lowers it from 2 to 1 and leaves 6 alone.
TEST_F(PresetTest, ClearingAPresetThatIsNotStoredChangesNothing)
{
    run("81 0A 11 17 05 01 02 03 04 05 06 07 08 FF");
    run("81 0A 11 17 06 01 02 03 04 05 06 07 08 FF");
    std::string before = krv_read_file(root.path(PRESET_INFO_PATH));
    run("81 0A 11 18 09 FF");
    EXPECT_EQ(krv_read_file(root.path(PRESET_INFO_PATH)), before);
    run("81 0A 11 18 05 FF");
    preset_manager_t m = file_table();
    EXPECT_EQ(m.num, 1);
    EXPECT_EQ(m.preset[5].flag, 0);
    EXPECT_EQ(m.preset[6].flag, 1);
}

// Thumbnails are removed by name from both image directories, and another picture beside them
// stays. The report for 3 afterwards must not bring 5 back, which would happen if only the file
// and not the table in memory were cleared.
TEST_F(PresetTest, ClearAllRemovesFileAndThumbnailsAndStartsAfresh)
{
    run("81 0A 11 17 05 01 02 03 04 05 06 07 08 FF");
    krv_write_file(root.path("/home/www/img/snapshot_preset_186.jpg"), "jpg");
    krv_write_file(root.path("/data/img/snapshot_preset_187.jpg"), "jpg");
    krv_write_file(root.path("/data/img/other.jpg"), "jpg");
    run("81 0A 11 26 00 FF");
    EXPECT_FALSE(krv_file_exists(root.path(PRESET_INFO_PATH)));
    EXPECT_FALSE(krv_file_exists(root.path("/home/www/img/snapshot_preset_186.jpg")));
    EXPECT_FALSE(krv_file_exists(root.path("/data/img/snapshot_preset_187.jpg")));
    EXPECT_TRUE(krv_file_exists(root.path("/data/img/other.jpg")));
    run("81 0A 11 17 03 01 02 03 04 05 06 07 08 FF");
    preset_manager_t m = file_table();
    EXPECT_EQ(m.num, 1);
    EXPECT_EQ(m.preset[3].flag, 1);
    EXPECT_EQ(m.preset[5].flag, 0);
}

// 186 and 188 raise the active count to 2. Storing 191 and 192 does not: once 186 is cleared, 1 is
// left.
TEST_F(PresetTest, RegionPresetsAreCountedAndStagePresetsMarkTheStage)
{
    krv_write_file(root.path("/data/track.conf"),
                   "stage.area.left = \"0.000000\"\nstage.area.right = \"0.000000\"\ncommon.track = \"0\"\n");
    run("81 0A 11 17 BA 01 02 03 04 05 06 07 08 FF"); // 186
    run("81 0A 11 17 BC 01 02 03 04 05 06 07 08 FF"); // 188
    EXPECT_EQ(get_active_preset(), 2);
    EXPECT_TRUE(logged("active_preset = 2"));
    run("81 0A 11 17 BF 01 02 03 04 05 06 07 08 FF"); // 191: left edge, angle 0 and 60 degrees of view
    run("81 0A 11 17 C0 01 02 03 04 05 06 07 08 FF"); // 192: right edge
    // The edges are the angle 0 minus and plus half of the 60 degrees of view, -30 and 30. The
    // line that is not about the stage must come through the rewrite unchanged.
    EXPECT_EQ(krv_read_file(root.path("/data/track.conf")),
              "stage.area.left = \"-30.000000\"\nstage.area.right = \"30.000000\"\ncommon.track = \"0\"\n");
    EXPECT_EQ(get_preset_flag(191), 1);
    EXPECT_EQ(get_preset_flag(190), 0);
    run("81 0A 11 18 BA FF");
    EXPECT_EQ(get_active_preset(), 1);
}

// The file counts two presets, but only 186 is an active one, so the two counts differ. The
// unfinished temporary file is removed during the load, and a flag asked for number 256 reads 0.
TEST_F(PresetTest, LoadAtStartUp)
{
    preset_manager_t m{};
    m.num = 2;
    m.preset[186].flag = 1;
    m.preset[186].angle = -12;
    m.preset[7].flag = 1;
    write_table(m);
    krv_write_file(root.path("/data/.preset_info.dat.x1Y2z3"), "half"); // left by a kill before a rename
    get_preset_info();
    EXPECT_FALSE(krv_file_exists(root.path("/data/.preset_info.dat.x1Y2z3")));
    EXPECT_TRUE(logged("cur_preset_manager.num: 2"));
    EXPECT_EQ(get_active_preset(), 1);
    EXPECT_EQ(get_preset_pan_angle(186), -12);
    EXPECT_EQ(get_preset_flag(7), 1);
    EXPECT_EQ(get_preset_flag(256), 0);
}

// The table is sent only when the flag file exists, and the flag is removed afterwards so that the
// next start does not send it again. Presets go out in rising order in the same frame form as a
// report, without the angle: the 33 of preset 0 does not appear. The recall of preset 0 comes
// last, once its position has been sent.
TEST_F(PresetTest, ResendSendsStoredPresetsThenRecallsPresetZero)
{
    preset_manager_t m{};
    m.num = 2;
    m.preset[0] = preset_info_t{1, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 33, 0x07, 0x08};
    m.preset[5] = preset_info_t{1, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0, 0x17, 0x18};
    write_table(m);
    sync_preset_info_dat(); // no flag file: nothing
    EXPECT_TRUE(logged("no need sync preset info"));
    EXPECT_EQ(lines.mcu_text(), "");

    krv_write_file(root.path(PRESET_SYNC_FLAG_PATH), "");
    sync_preset_info_dat();
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 17 00 01 02 03 04 05 06 07 08 FF "
                                "81 0A 11 17 05 11 12 13 14 15 16 17 18 FF "
                                "81 01 04 3F 02 00 FF");
    EXPECT_TRUE(logged("preset info sync finish!"));
    EXPECT_TRUE(logged("call preset 0"));
    EXPECT_FALSE(krv_file_exists(root.path(PRESET_SYNC_FLAG_PATH)));
}

// The first call finds no table file and creates an empty one, the second finds it empty. Both
// keep the flag, so the resend is still due at a later start.
TEST_F(PresetTest, ResendKeepsTheFlagWhenThereIsNothingToSend)
{
    krv_write_file(root.path(PRESET_SYNC_FLAG_PATH), "");
    sync_preset_info_dat(); // no table file: created
    EXPECT_TRUE(logged("fopen /data/preset_info.dat failed"));
    EXPECT_TRUE(krv_file_exists(root.path(PRESET_INFO_PATH)));
    sync_preset_info_dat(); // empty file
    EXPECT_TRUE(logged("/data/preset_info.dat is empty!"));
    EXPECT_TRUE(krv_file_exists(root.path(PRESET_SYNC_FLAG_PATH)));

    // A count above the stored flags walks all presets and sends what there is.
    preset_manager_t m{};
    m.num = 3;
    m.preset[9].flag = 1;
    write_table(m);
    // The count promises 3 and one preset is stored. The flag is removed although the finish is
    // not logged, and no recall of preset 0 follows.
    sync_preset_info_dat();
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 17 09 00 00 00 00 00 00 00 00 FF");
    EXPECT_FALSE(logged("preset info sync finish!"));
    EXPECT_FALSE(krv_file_exists(root.path(PRESET_SYNC_FLAG_PATH)));
}

// A damaged file (other content, bad records, a count that is no count) is not taken as the
// table: what does not fit is dropped, the good records stay, and the damage is logged.
TEST_F(PresetTest, DamagedTableFilesKeepOnlyWhatFits)
{
    preset_manager_t good{};
    good.num = 2;
    good.preset[3] = preset_info_t{1, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, -20, 0x07, 0x08};
    good.preset[186] = preset_info_t{1, 0, 0, 0, 0, 0, 0, 10, 0, 0};
    std::string bytes(reinterpret_cast<const char *>(&good), sizeof good);
    // The offsets follow the file layout: 4 bytes for the count, then 40 for each record of ten
    // int32 values. Record 3 starts at 4 + 40 * 3 = 124, and its angle is the eighth value, 28
    // bytes further on.
    struct damage_case {
        const char *what;
        int offset;   // of an int32 to overwrite
        int32_t value;
        int num;      // the count left
        bool kept_3;  // preset 3 still stored
    } cases[] = {
        {"a flag of 2", 4 + 40 * 3, 2, 1, false},
        {"a value that is no report byte", 4 + 40 * 3 + 8, 0x1FF, 1, false},
        {"an FF byte", 4 + 40 * 3 + 4, 0xFF, 1, false},
        {"an angle beyond a turn", 4 + 40 * 3 + 28, 4000, 1, false},
        {"a negative count", 0, -7, 2, true},
        {"a count beyond the table", 0, 100000, 2, true},
        {"a cleared record with garbage", 4 + 40 * 9 + 12, -1, 2, true},
    };
    // Each case damages a fresh copy in one place. A bad value costs preset 3 and leaves a count
    // of 1; a bad count is replaced by the number of good records, 2. Preset 186 must survive in
    // each case, and garbage in an unused record is reported without costing a preset.
    for (const damage_case &c : cases) {
        std::string damaged = bytes;
        memcpy(&damaged[c.offset], &c.value, sizeof c.value);
        preset_manager_t m;
        EXPECT_GT(preset_table_check(damaged.data(), damaged.size(), &m), 0) << c.what;
        EXPECT_EQ(m.num, c.num) << c.what;
        EXPECT_EQ(m.preset[3].flag, c.kept_3 ? 1 : 0) << c.what;
        EXPECT_EQ(m.preset[186].flag, 1) << c.what;
    }
    preset_manager_t m;
    // The undamaged image gives 0 and the same bytes back, so the check does not alter a good
    // table.
    EXPECT_EQ(preset_table_check(bytes.data(), bytes.size(), &m), 0);
    EXPECT_EQ(memcmp(&m, &good, sizeof m), 0);
    // A short image is not damage. 100 bytes end inside record 2, before the stored preset 3.
    EXPECT_EQ(preset_table_check(bytes.data(), 100, &m), 0); // short: the rest reads empty

    // Random bytes, longer than a table, at start-up: nothing of them is a preset.
    std::string noise(64 * 1024, '\0');
    // A fixed start value gives the same noise on each run, so a failure can be repeated. The
    // unsigned product wraps round by definition, and the upper bits are used because the low bits
    // of such a generator repeat quickly.
    uint32_t x = 12345;
    for (char &ch : noise) {
        x = x * 1103515245u + 12345u;
        ch = (char)(x >> 16);
    }
    krv_write_file(root.path(PRESET_INFO_PATH), noise);
    get_preset_info();
    EXPECT_TRUE(logged("/data/preset_info.dat is damaged (65536 bytes"));
    // Counts over the whole table, as a single flag set from the noise would be a preset nobody
    // stored.
    int stored = 0;
    for (int i = 0; i < PRESET_COUNT; ++i)
        stored += get_preset_flag(i);
    EXPECT_EQ(stored, 0);
    // The next report writes a whole table of that preset alone.
    run("81 0A 11 17 05 01 02 03 04 05 06 07 08 FF");
    // file_table() also checks the size, so this shows that the 65536 bytes of noise were replaced
    // by a table of the proper length.
    preset_manager_t after = file_table();
    EXPECT_EQ(after.num, 1);
    EXPECT_EQ(after.preset[5].flag, 1);
}

} // namespace
