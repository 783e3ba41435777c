// The zone-text classifiers and zone texts, the NTP server line, the generic-to-VISCA
// conversions, the preset table's rules and the home file.
#include "krv_test_root.h"
#include "onvif_ptz_ops.h"
#include "onvif_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// Pins down the time zone texts, the NTP server line, the conversion of generic PTZ values to
// VISCA numbers, and the stored positions. A zone text is first classified to an index, and the
// reported text and the NTP argument are then derived from that index. The preset tests share the
// global positions table: storing may leave a position pending, and later zoom and pan/tilt
// replies fill it in. The home position follows the same path, but its pending flag sends the
// reply to its own record and file.
struct ZoneCase {
    const char *text;
    // Indexes 0 to 48 run in half-hour steps from 12 hours west to 12 hours east, with 24 for UTC:
    // 24 + 2 x 8 = 40 for eight hours east, 24 - 2 x 9.5 = 5 for nine and a half west. 49 is a
    // separate value, and ONVIF_TZ_REJECTED stands for no match.
    int index;
};

// Every form of every row of the zone table, with the edge cases around them.
const ZoneCase kZones[] = {
    // CST family (POSIX sign: plus is west of UTC)
    {"CST12", 0}, {"CST+12", 0}, {"CST+11:30", 1}, {"CST11:30", 1}, {"CST+11", 2}, {"CST11", 2},
    {"CST+10:30", 3}, {"CST10:30", 3}, {"CST+10", 4}, {"CST10", 4}, {"CST+9:30", 5}, {"CST+09:30", 5},
    {"CST9:30", 5}, {"CST09:30", 5}, {"CST+9", 6}, {"CST+09", 6}, {"CST09", 6}, {"CST9", 6},
    {"CST+8:30", 7}, {"CST08:30", 7}, {"CST+8", 8}, {"CST+08", 8}, {"CST08", 8}, {"CST8", 8},
    {"CST+8CDT", 8}, {"CST+7:30", 9}, {"CST7", 10}, {"CST+6:30", 11}, {"CST+06", 12}, {"CST5:30", 13},
    {"CST05", 14}, {"CST+4:30", 15}, {"CST4", 16}, {"CST+03:30", 17}, {"CST+3", 18}, {"CST2:30", 19},
    {"CST+2", 20}, {"CST01:30", 21}, {"CST1", 22}, {"CST+0:30", 23}, {"CST00:30", 23}, {"CST+00", 24},
    {"CST0", 24}, {"CST+0:00", 24}, {"CST-0:30", 25}, {"CST-00:30", 25}, {"CST-01", 26}, {"CST-1", 26},
    {"CST-1:30", 27}, {"CST-01:3", 27}, {"CST-02", 28}, {"CST-2", 28}, {"CST-2:30", 29}, {"CST-3", 30},
    {"CST-03:30", 31}, {"CST-4", 32}, {"CST-04:30", 33}, {"CST-5", 34}, {"CST-5:45", 35}, {"CST-05:45", 35},
    {"CST-5:30", 35}, {"CST-6", 36}, {"CST-6:30", 37}, {"CST-7", 38}, {"CST-7:30", 39}, {"CST-07:30", 38},
    {"CST-8:00", 40}, {"CST-8", 40}, {"CST-08", 40}, {"CST-8:30", 41}, {"CST-9", 42}, {"CST-09:30", 43},
    {"CST-10", 44}, {"CST-10:30", 45}, {"CST-11", 46}, {"CST-11:30", 47}, {"CST-12", 48},
    {"CST-13", ONVIF_TZ_REJECTED}, {"CST-14", 26}, {"CSTX", ONVIF_TZ_REJECTED},
    {"CSTStandardTime-14", ONVIF_TZ_REJECTED},
    // GMT family (plus is east; the unsigned forms GMT12 and GMT11 are west)
    {"GMT12", 0}, {"GMT-12", 0}, {"GMT-11:30", 1}, {"GMT11", 2}, {"GMT-11", 2}, {"GMT-10:30", 3},
    {"GMT-10", 4}, {"GMT-9:30", 5}, {"GMT-09:30", 5}, {"GMT-9", 6}, {"GMT-09", 6}, {"GMT-8:30", 7},
    {"GMT-08", 8}, {"GMT-7:30", 9}, {"GMT-7", 10}, {"GMT-6:30", 11}, {"GMT-6", 12}, {"GMT-5:30", 13},
    {"GMT-5", 14}, {"GMT-4:30", 15}, {"GMT-4", 16}, {"GMT-3:30", 17}, {"GMT-3", 18}, {"GMT-2:30", 19},
    {"GMT-02", 20}, {"GMT-2", 20}, {"GMT-1:30", 21}, {"GMT-1", 22}, {"GMT-0:30", 23}, {"GMT0", 24},
    {"GMT+00", 24}, {"GMT+0:00", 24}, {"GMT+0:30", 25}, {"GMT+00:30", 25}, {"GMT+1", 26}, {"GMT+01:30", 27},
    {"GMT+2", 28}, {"GMT+2:30", 29}, {"GMT+3", 30}, {"GMT+3:30", 31}, {"GMT+04", 32}, {"GMT+4:30", 33},
    {"GMT+5", 34}, {"GMT+5:45", 35}, {"GMT+05:30", 35}, {"GMT+6", 36}, {"GMT+6:30", 37}, {"GMT+7", 38},
    {"GMT+7:30", 39}, {"GMT+08:00", 40}, {"GMT+8", 40}, {"GMT+8:30", 41}, {"GMT+9", 42}, {"GMT+9:30", 43},
    {"GMT+10", 44}, {"GMT+10:30", 45}, {"GMT+11", 46}, {"GMT+11:30", 47}, {"GMT+12", 48},
    {"GMT+13", ONVIF_TZ_REJECTED}, {"GMT+14", 26}, {"GMTX", ONVIF_TZ_REJECTED},
    // Named family
    {"std12", 0}, {"IDLW12", 0}, {"std11:30", 1}, {"SST11", 2}, {"NT11", 2}, {"<X>UTC-11", 2}, {"HAST10", 4},
    {"CAT", 4}, {"HST10", 4}, {"HDT", 4}, {"std9:30", 5}, {"AKST9AKDT", 6}, {"YDT", 6}, {"std8:30", 7},
    {"PST8PDT", 8}, {"PDT", 8}, {"America/Mexico8", 8}, {"MST7", 10}, {"Mexico7", 10}, {"std6", 12},
    {"CDT", 12}, {"Mexico6", 12}, {"EST5EDT", 14}, {"ACT5", 14}, {"EDT", 14}, {"VET4:30", 15}, {"AST4", 16},
    {"ADT", 16}, {"NST3:30", 17}, {"BRT3", 18}, {"std2:30", 19}, {"GST2", 20}, {"FNT2", 20},
    {"<x>UTC-02", 20}, {"std1:30", 21}, {"AZOT", 22}, {"CVT1", 22}, {"WAT1:", 22}, {"std0:30", 23},
    {"std0", 24}, {"std-0:30", 25}, {"CET-1CEST", 26}, {"std-1", 26}, {"MET", 26}, {"MESZ", 26}, {"SST", 26},
    {"FST", 26}, {"std-1:30", 27}, {"EET-2", 28}, {"std-2:30", 29}, {"EAT-3", 30}, {"IRT-3:30", 31},
    {"IRT,IT-3:30", 31}, {"AZT-4", 32}, {"AZT-4X", ONVIF_TZ_REJECTED}, {"EAST-4", 32}, {"AFT-4:30", 33},
    {"PKT-5", 34}, {"NPT-5:45", 35}, {"IST-5:30", 35}, {"BDT-6", 36}, {"BDT-6X", ONVIF_TZ_REJECTED},
    {"ALMT-6", 36}, {"MMT-6:30", 37}, {"ICT-7", 38}, {"std-7:30", 39}, {"AWST-8", 40}, {"std-8", 40},
    {"std-8:30", 41}, {"JST-9", 42}, {"SAT-9:30", 43}, {"AEST-10", 44}, {"std-10", 44}, {"std-10:30", 45},
    {"SBT-11", 46}, {"std-11", 46}, {"RussiaTimeZone10", 46}, {"std-11:3", 47}, {"NZST-12", 48},
    {"RussiaTimeZone11", 48}, {"<x>UTC+12", 48}, {"GM", 49}, {"GM+8", 49}, {"CHAST-12:45", ONVIF_TZ_REJECTED},
    {"TOT-13", ONVIF_TZ_REJECTED}, {"NZDT-13", ONVIF_TZ_REJECTED}, {"", ONVIF_TZ_REJECTED},
    {"Europe/Berlin", ONVIF_TZ_REJECTED},
    // UTC family
    {"DatelineStandardTime12", 0}, {"UTC-11", 2}, {"HawaiianStandardTime10", 4},
    {"MarquesasStandardTime9:30", 5}, {"UTC-09", 6}, {"AlaskanStandardTime9", 6},
    {"PacificStandardTime8DaylightTime", 8}, {"UTC-08", 8}, {"MountainStandardTime7DaylightTime", 10},
    {"CentralStandardTime6", 12}, {"EasternStandardTime5", 14}, {"AtlanticStandardTime4", 16},
    {"NewfoundlandStandardTime3:30", 17}, {"SAStandardTime3", 18}, {"UTC-02", 20},
    {"MidAtlanticStandardTime2DaylightTime", 20}, {"AzoresStandardTime1", 22}, {"GreenwichStandardTime0", 24},
    {"UTC0", 24}, {"LordHoweStandardTime-10:30", 45}, {"AUSStandardTime-10", 44}, {"UTC+10", 44},
    {"CentralPacificStandardTime-11", 46}, {"UTC+11", 46}, {"FijiStandardTime-12", 48}, {"UTC+12", 48},
    {"TongaStandardTime-13", ONVIF_TZ_REJECTED}, {"UTC+13", ONVIF_TZ_REJECTED}, {"LineIslandsStandardTime-14", 26},
    {"UTC+14", 26}, {"WEuropeStandardTime-1", 26}, {"GTBStandardTime-2", 28}, {"IranStandardTime-3:30", 31},
    {"ArabStandardTime-3", 30}, {"AfghanistanStandardTime-4:30", 33}, {"ArabianStandardTime-4", 32},
    {"UTC-4x", 32}, {"IndiaStandardTime-5:30", 35}, {"NepalStandardTime-5:45", 35},
    {"PakistanStandardTime-5", 34}, {"MyanmarStandardTime-6:30", 37}, {"CentralAsiaStandardTime-6", 36},
    {"SEAsiaStandardTime-7", 38}, {"AusCentralWStandardTime-8:45", 40}, {"ChinaStandardTime-8", 40},
    {"CenAustraliaStandardTime-9:30", 43}, {"TokyoStandardTime-9", 42}, {"UTC+09", 42},
    {"UTC+08:00", ONVIF_TZ_REJECTED}, {"UTC", ONVIF_TZ_REJECTED},
};

TEST(OnvifTimeZone, TableOfZoneTexts)
{
    // The index is not always the exact offset: the 5:45 zones share 35 with 5:30, and CST-14
    // lands on 26 like CST-1, while CST-13 is rejected. The order in which patterns are tried
    // matters, so rerun the whole table after a change to one of them.
    for (const ZoneCase &c : kZones)
        EXPECT_EQ(onvif_timezone_classify(c.text), c.index) << c.text;
}

TEST(OnvifTimeZone, OnlyTheFirst49CharactersAreMatched)
{
    // The text is 1 + 47 + 6 = 54 characters long, so the first 49 end just after the U and the
    // zone is no longer recognised.
    std::string text = "<" + std::string(47, 'x') + "UTC+12";
    EXPECT_EQ(onvif_timezone_classify(text.c_str()), ONVIF_TZ_REJECTED);
    // Now 1 + 42 + 6 = 49 characters, so the whole zone just fits and is matched.
    text = "<" + std::string(42, 'x') + "UTC+12";
    EXPECT_EQ(onvif_timezone_classify(text.c_str()), 48);
    EXPECT_EQ(onvif_timezone_classify(nullptr), ONVIF_TZ_REJECTED);
}

TEST(OnvifTimeZone, NormalisedUtcTexts)
{
    char out[16];
    // The sign flips from the POSIX form to plus for east. The 45 minutes survive, so this text
    // cannot be derived from the index, which 5:30 shares.
    TZ_Str_to_Utc("NepalStandardTime-5:45", out, sizeof out);
    EXPECT_STREQ(out, "UTC+5:45");
    // The buffer still holds the previous result, so this also shows that an unknown zone clears
    // it.
    TZ_Str_to_Utc("Nothing", out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(OnvifTimeZone, ReportedTextsAndNtpArguments)
{
    // The reported text is always in the POSIX form, with hours equal to (24 - index) / 2: index
    // 33 gives -4:30. The NTP argument is the same text without CST, except for 49, which reports
    // CST-8:00 but has an empty argument.
    const struct {
        int index;
        const char *text, *arg;
    } cases[] = {{0, "CST+12:00", "+12:00"}, {23, "CST+0:30", "+0:30"},  {24, "CST+0:00", "+0:00"},
                 {25, "CST-0:30", "-0:30"},  {33, "CST-4:30", "-4:30"},  {40, "CST-8:00", "-8:00"},
                 {48, "CST-12:00", "-12:00"}, {49, "CST-8:00", ""}};
    for (const auto &c : cases) {
        char text[32], arg[16];
        onvif_timezone_text(c.index, text, sizeof text);
        onvif_timezone_ntp_arg(c.index, arg, sizeof arg);
        EXPECT_STREQ(text, c.text) << c.index;
        EXPECT_STREQ(arg, c.arg) << c.index;
    }
}

TEST(OnvifTimeZone, NtpServerStaysWithinItsLine)
{
    char out[128];
    // The quotes around the value are removed, and the key and spacing before it are skipped.
    onvif_ntp_server_from_line("ntp_addr = \"pool.example\"\n", out, sizeof out);
    EXPECT_STREQ(out, "pool.example");
    // Without a closing quote the value ends at the line end, which must not become part of it.
    onvif_ntp_server_from_line("ntp_addr = \"10.0.0.1\n", out, sizeof out);
    EXPECT_STREQ(out, "10.0.0.1");
    // "=" at the end of the line: the value would start past the line's end.
    const char buf[] = "ntp_addr =\n\0garbage\"";
    // The buffer goes on after its inner terminator with text that looks like the rest of a value.
    // An empty result shows that reading stopped at the end of the line.
    onvif_ntp_server_from_line(buf, out, sizeof out);
    EXPECT_STREQ(out, "");
    // Here the equals sign is the last character, and in the next case it is missing altogether;
    // both give an empty server.
    onvif_ntp_server_from_line("ntp_addr =", out, sizeof out);
    EXPECT_STREQ(out, "");
    onvif_ntp_server_from_line("ntp_addr", out, sizeof out);
    EXPECT_STREQ(out, "");
    // The value is longer than the buffer, so it is cut to 127 characters and the terminator.
    const std::string longer = "ntp_addr = \"" + std::string(300, 'a') + "\"";
    onvif_ntp_server_from_line(longer.c_str(), out, sizeof out);
    EXPECT_EQ(strlen(out), 127u);
}

TEST(OnvifPtzUnits, GenericToVisca)
{
    // Full pan is 0x099F, or 2463 steps, at a generic value of 1.
    EXPECT_EQ(onvif_pan_steps(1.0f), 0x099F);
    // Tilt reaches 0x0518, or 1304 steps, at 3.0 instead of 1.0, matching the range up to 3 that
    // the PTZ node reports.
    EXPECT_EQ(onvif_tilt_steps(3.0f), 0x0518);
    // The result is signed, so the mask keeps the 16 bits that matter: -2463 becomes 0x10000 -
    // 0x099F = 0xF661.
    EXPECT_EQ(onvif_pan_steps(-1.0f) & 0xFFFF, 0xF661);
    // One third of 1304 is 434.67. The fraction is dropped, giving -434, and 0x10000 - 434 =
    // 0xFE4E; rounding would give 0xFE4D.
    EXPECT_EQ(onvif_tilt_steps(-1.0f) & 0xFFFF, 0xFE4E);
    EXPECT_EQ(onvif_zoom_steps(1.0f), 0x4000);
    // The speed is scaled by the given maximum, 0.5 x 24 = 12, and keeps its sign, so the
    // direction is still there for the caller.
    EXPECT_EQ(onvif_speed_byte(0.5f, 24), 12);
    EXPECT_EQ(onvif_speed_byte(-1.0f, 20), -20);
    EXPECT_EQ(onvif_pan_steps(1e30f), INT32_MAX); // saturates, no undefined conversion
    unsigned char n[4];
    // The low 16 bits are spread over four bytes, four bits in each with the upper half zero, so
    // -1 gives 0F four times. There is no terminator, hence the explicit length in the comparison.
    onvif_put_nibbles(n, -1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(n), 4), std::string("\x0F\x0F\x0F\x0F", 4));
}

class PresetStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A flag left set by another test would let a position reply update the home record as
        // well, so both are cleared before the table is loaded.
        g_home_zoom_pending = g_home_pan_tilt_pending = 0;
        load_onvif_preset_file2();
    }
};

TEST_F(PresetStoreTest, FreshTableNamesEveryEntryByItsIndex)
{
    // A free entry is not blank: it carries its own index as name and token. Lookups can therefore
    // match free entries, which the tests below rely on.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(positions[i].enabled, 0);
        EXPECT_EQ(std::string(positions[i].preset_name), std::to_string(i));
        EXPECT_EQ(std::string(positions[i].preset_token), std::to_string(i));
    }
    onvif_preset_copy_t c;
    // The table has 256 entries, but lookup by number stops at 128 inclusive.
    EXPECT_TRUE(onvif_preset_index_found2(128, &c));
    EXPECT_FALSE(onvif_preset_index_found2(129, &c));
}

TEST_F(PresetStoreTest, StoreByTokenAndByName)
{
    // Pending marks a coordinate that is not known yet and is waiting for a reply from the camera.
    const int P = ONVIF_POSITION_PENDING;
    // The leading digits of a token choose the entry, 12 here, but the token is stored in full.
    EXPECT_EQ(onvif_preset_set2("12ab", "n", P, P, P), 1);
    EXPECT_EQ(positions[12].enabled, 1);
    EXPECT_STREQ(positions[12].preset_token, "12ab");
    EXPECT_STREQ(positions[12].preset_name, "n");
    // A token without leading digits counts as number 0, and a null name is stored as an empty
    // text.
    EXPECT_EQ(onvif_preset_set2("abc", nullptr, P, P, P), 1);
    EXPECT_STREQ(positions[0].preset_token, "abc");
    EXPECT_STREQ(positions[0].preset_name, "");
    load_onvif_preset_file2();
    // Name 7 on a fresh table: entry 7 carries that name; 07 takes the first free entry.
    EXPECT_EQ(onvif_preset_set2(nullptr, "7", P, P, P), 1);
    EXPECT_EQ(positions[7].enabled, 1);
    // Names are compared as text, so 07 does not match the 7 in entry 7 and goes to entry 0, the
    // first free one.
    EXPECT_EQ(onvif_preset_set2(nullptr, "07", P, P, P), 1);
    EXPECT_EQ(positions[0].enabled, 1);
    // Without a token the name is used as the token as well.
    EXPECT_STREQ(positions[0].preset_token, "07");
    // The same name of letters twice reuses its entry.
    EXPECT_EQ(onvif_preset_set2(nullptr, "door", P, P, P), 1);
    EXPECT_EQ(onvif_preset_set2(nullptr, "door", P, P, P), 1);
    int doors = 0;
    for (const auto &p : positions)
        doors += strcmp(p.preset_name, "door") == 0;
    EXPECT_EQ(doors, 1);
    // Entry 0 was taken by 07, so door went to entry 1 and stayed there the second time.
    EXPECT_STREQ(positions[1].preset_name, "door");
    // A long name is cut to 127 characters.
    const std::string name(200, 'n');
    // Entries 0 and 1 are in use by now, so the long name lands in entry 2.
    EXPECT_EQ(onvif_preset_set2(nullptr, name.c_str(), P, P, P), 1);
    EXPECT_EQ(strlen(positions[2].preset_name), 127u);
}

TEST_F(PresetStoreTest, FullTableStoresNothing)
{
    for (auto &p : positions)
        p.enabled = 1;
    // The name matches no entry and none is free, so the call returns 0, and the loop below checks
    // that no entry was overwritten.
    EXPECT_EQ(onvif_preset_set2(nullptr, "new", 1, 2, 3), 0);
    for (const auto &p : positions)
        EXPECT_STRNE(p.preset_name, "new");
}

TEST_F(PresetStoreTest, ClearFindsOnlyStoredEntries)
{
    EXPECT_EQ(onvif_preset_clear("5"), 0); // only a free entry carries it
    EXPECT_EQ(onvif_preset_clear(nullptr), 0);
    // Once stored, entry 5 can be cleared by its token. The same call failed above while the entry
    // was still free.
    onvif_preset_set2("5", "five", 10, 20, 30);
    EXPECT_EQ(onvif_preset_clear("5"), 1);
    EXPECT_EQ(positions[5].enabled, 0);
    // Clearing puts the index back as the name in place of five, so the entry can be found like
    // any free one.
    EXPECT_STREQ(positions[5].preset_name, "5");
    EXPECT_EQ(positions[5].pan, 10); // positions keep their values
}

TEST_F(PresetStoreTest, RecallRules)
{
    // Recall does not ask whether an entry is enabled, as nothing has been stored at this point.
    EXPECT_EQ(onvif_preset_recall2("5"), 1);  // free entries too
    // The limit is the same as in the lookup by number: 128 is accepted and 129 is not.
    EXPECT_EQ(onvif_preset_recall2("128"), 1);
    EXPECT_EQ(onvif_preset_recall2("129"), 0);
    // Twenty digits do not fit a 64-bit integer. The number must be refused and not wrap round to
    // a valid index.
    EXPECT_EQ(onvif_preset_recall2("99999999999999999999"), 0);
    EXPECT_EQ(onvif_preset_recall2("nosuch"), 0);
    EXPECT_EQ(onvif_preset_recall2(nullptr), 0);
    // A text that is not a number is looked up by name, and it succeeds once an entry carries that
    // name.
    onvif_preset_set2(nullptr, "door", 0, 0, 0);
    EXPECT_EQ(onvif_preset_recall2("door"), 1);
}

TEST_F(PresetStoreTest, OneReplyCompletesEveryWaitingEntry)
{
    const int P = ONVIF_POSITION_PENDING;
    // Both entries wait for all their coordinates. A reply does not say which entry it belongs to,
    // so it fills in every one that is still pending.
    onvif_preset_set2("3", "a", P, P, P);
    onvif_preset_set2("4", "b", P, P, P);
    onvif_position_zoom_reply(0x123);
    // Pan and tilt arrive together in one reply, separate from zoom, so a position is complete
    // only after both replies. Negative values are kept as they are.
    onvif_position_pan_tilt_reply(-256, 40);
    for (int i : {3, 4}) {
        EXPECT_EQ(positions[i].zoom, 0x123);
        EXPECT_EQ(positions[i].pan, -256);
        EXPECT_EQ(positions[i].tilt, 40);
    }
}

TEST(HomeFile, ShortFileLoadsWhatItHasAndSavesAllSixteenBytes)
{
    KrvTestRoot root;
    const int32_t two[2] = {100, -200};
    // Six bytes cover the first number and half of the second, like a file that was cut off while
    // being written.
    krv_write_file(root.path("/data/home_position.dat"), std::string(reinterpret_cast<const char *>(two), 6));
    ASSERT_EQ(load_home_position(), 0);
    EXPECT_EQ(g_home_position.pan, 100);
    // Just the low two bytes came from the file, so the comparison is masked to them. This holds
    // on a little-endian machine, where the low bytes are stored first.
    EXPECT_EQ(g_home_position.tilt & 0xFFFF, (-200 & 0xFFFF)); // the two bytes read of it
    // Fields that the file does not reach are set to -1.
    EXPECT_EQ(g_home_position.zoom, -1);
    EXPECT_EQ(g_home_position.focus, -1);
    // With this flag set, the next zoom reply goes into the home record and the file is saved.
    g_home_zoom_pending = 1;
    onvif_position_zoom_reply(0x0400);
    const std::string file = krv_read_file(root.path("/data/home_position.dat"));
    // The saved record is four int32_t values in the order pan, tilt, zoom, focus, so the short
    // file has grown to its full size.
    ASSERT_EQ(file.size(), 16u);
    int32_t rec[4];
    memcpy(rec, file.data(), 16);
    EXPECT_EQ(rec[0], 100);
    EXPECT_EQ(rec[2], 0x0400);
    // Focus was never read or reported, so its -1 is written out as it stands.
    EXPECT_EQ(rec[3], -1);
}
} // namespace
