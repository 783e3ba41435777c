// Every row of the five command tables against the bytes it must send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_test_util.h"
#include "krv_test_root.h"
#include "web_tables.h"

using cgitest::FrameCapture;
using Frames = std::vector<std::string>;

namespace {

// One call and the frames it must send, in order. An empty want means that the row must refuse the
// value and send nothing. The row name is a std::string because some names are put together at run
// time.
struct TextCase {
    std::string row;
    const char *value;
    Frames want;
};

// The last parameter points to a data member that is itself a function pointer. Each table names
// its call field differently, and this lets one helper serve any row type whose call takes a text.
template <typename Row> void check_text_rows(const Row *table, const std::vector<TextCase> &cases, int (*Row::*call)(const char *))
{
    for (const auto &c : cases) {
        const Row *r = web_table_find(table, c.row.c_str());
        // A failed ASSERT returns from this helper alone: the remaining cases are skipped, but the
        // calling test goes on.
        ASSERT_NE(r, nullptr) << c.row;
        // A new capture for each case keeps the frames of one row out of the comparison for the
        // next.
        FrameCapture cap;
        (r->*call)(c.value);
        EXPECT_EQ(cap.frames(), c.want) << c.row << " <- \"" << c.value << "\"";
    }
}

// Collects the names in table order up to the row whose name is null, so every table passed here
// needs that closing row. Repeated names are kept and would show up in the comparison.
template <typename Row> std::vector<std::string> names(const Row *table)
{
    std::vector<std::string> n;
    for (const Row *r = table; r->name; r++)
        n.emplace_back(r->name);
    return n;
}

} // namespace

TEST(ImageTable, RowsInOrder)
{
    // The whole list is compared, so a row that is added, removed, renamed or moved in the table
    // must be changed here too.
    std::vector<std::string> want = {
        "bright", "luminance", "saturation", "contrast", "sharpness", "hue", "ldc", "flip", "mirror", "flipV",
        "flipH", "imageOrientation", "gamma", "bwmode", "blackwhite_mode", "whiteblack", "noise2d", "noise3d",
        "dhotpixel", "style", "awbsens", "colortemp", "bgain", "rgain", "bgaintuning", "rgaintuning", "wb",
        "wbmode", "onepush", "iris", "shutter", "drc", "gain", "gainLimit", "antiflicker", "backlight",
        "expcomp_level", "expcomp_mode", "exposure", "aemode", "cambright", "focusmode", "focusregion",
        "focussense", "irioicr", "imgstyle", "removal", "wdr", "hlcslevel", "blcslevel", "meteringmode", "meter",
        "presetfreeze", "presetinspection", "autotrack", "tallymode", "trackbox", "trackmode", "motionsync",
        "digitalzoom", "inversionMode", "tof", "displayinfo", "trackingoverlay", "osdflip", "trackdelayenable",
        "trackdelay", "trackpreset", "trackbreak", "tracklosspreset", "trackloss", "trackcomposition",
        "tracksensitivity", "trackzoomlevel"};
    EXPECT_EQ(names(image_static_functions), want);
}

// Two field shapes occur. A nibble field spreads the value over bytes of four bits each, so 43
// ends in 02 0B and 200 = 0xC8 in 0C 08; a one-byte field carries 43 as 2B. An empty value counts
// as 0, while "7a" and "-1" send nothing. Some pairs of names share a frame, such as wb with
// wbmode and exposure with aemode, so a change to one has to be weighed for the other.
TEST(ImageTable, EveryRowsFrame)
{
    // Value 0x2B = 43 shows both nibbles and the one-byte value.
    std::vector<TextCase> cases = {
        {"bright", "7", {"88 01 04 A1 00 00 00 07 FF"}},
        {"bright", "200", {"88 01 04 A1 00 00 0C 08 FF"}},
        {"bright", "7a", {}},
        {"bright", "", {"88 01 04 A1 00 00 00 00 FF"}},
        {"bright", "-1", {}},
        {"luminance", "43", {"88 01 04 A1 00 00 02 0B FF"}},
        {"saturation", "43", {"88 01 04 49 00 00 02 0B FF"}},
        {"contrast", "43", {"88 01 04 A2 00 00 02 0B FF"}},
        {"sharpness", "43", {"88 01 04 42 00 00 02 0B FF"}},
        {"hue", "43", {"88 01 04 4F 00 00 02 0B FF"}},
        {"ldc", "43", {"88 0A 01 19 2B FF"}},
        // Beyond what its field carries a value goes as the field's largest, never its low bits
        // (a one-byte field stops below the frame's end byte).
        {"ldc", "300", {"88 0A 01 19 FE FF"}},
        {"bright", "256", {"88 01 04 A1 00 00 0F 0F FF"}},
        {"bright", "18446744073709551617", {"88 01 04 A1 00 00 0F 0F FF"}},
        {"flip", "0", {"88 01 04 66 03 FF"}},
        {"flip", "1", {"88 01 04 66 02 FF"}},
        {"flip", "5", {"88 01 04 66 05 FF"}},
        {"mirror", "0", {"88 01 04 61 03 FF"}},
        {"mirror", "1", {"88 01 04 61 02 FF"}},
        {"flipV", "1", {"88 01 04 66 02 FF"}},
        {"flipH", "1", {"88 01 04 61 02 FF"}},
        {"imageOrientation", "0", {"88 01 04 61 03 FF", "88 01 04 66 03 FF"}},
        {"imageOrientation", "1", {"88 01 04 66 02 FF", "88 01 04 61 03 FF"}},
        {"imageOrientation", "2", {"88 01 04 61 02 FF", "88 01 04 66 03 FF"}},
        {"imageOrientation", "3", {"88 01 04 61 02 FF", "88 01 04 66 02 FF"}},
        {"imageOrientation", "4", {}},
        {"gamma", "43", {"81 01 04 5B 2B FF"}},
        {"bwmode", "1", {"81 01 04 63 04 FF"}},
        {"bwmode", "3", {"81 01 04 63 03 FF"}},
        {"blackwhite_mode", "1", {"81 01 04 63 04 FF"}},
        {"whiteblack", "0", {"81 01 04 63 00 FF"}},
        {"noise2d", "43", {"81 01 04 53 2B FF"}},
        {"noise3d", "43", {"81 01 04 54 2B FF"}},
        {"dhotpixel", "1", {}},
        {"style", "43", {"81 0A 01 1C 2B FF"}},
        {"awbsens", "43", {"81 01 04 A9 2B FF"}},
        {"colortemp", "43", {"81 01 04 20 02 0B FF"}},
        {"bgain", "43", {"81 01 04 44 00 00 02 0B FF"}},
        {"rgain", "43", {"81 01 04 43 00 00 02 0B FF"}},
        {"bgaintuning", "43", {"81 01 04 13 00 00 02 0B FF"}},
        {"rgaintuning", "43", {"81 01 04 12 00 00 02 0B FF"}},
        {"wbmode", "48", {"81 01 04 10 05 FF"}},
        {"wbmode", "3", {"81 01 04 35 03 FF"}},
        {"wbmode", "auto", {"81 01 04 35 00 FF"}},
        {"wbmode", "indoor", {"81 01 04 35 01 FF"}},
        {"wbmode", "outdoor", {"81 01 04 35 02 FF"}},
        {"wbmode", "onepush", {"81 01 04 35 03 FF"}},
        {"wbmode", "manual", {"81 01 04 35 05 FF"}},
        {"wbmode", "var", {"81 01 04 35 20 FF"}},
        {"wbmode", "trigger", {"81 01 04 10 05 FF"}},
        {"wbmode", "sunny", {}},
        {"wb", "indoor", {"81 01 04 35 01 FF"}},
        {"onepush", "1", {"81 01 04 10 05 FF"}},
        {"onepush", "trigger", {"81 01 04 10 05 FF"}},
        {"onepush", "go", {}},
        {"iris", "43", {"81 01 04 4B 00 00 02 0B FF"}},
        {"shutter", "43", {"81 01 04 4A 00 00 02 0B FF"}},
        {"drc", "43", {"81 01 04 25 00 00 02 0B FF"}},
        {"gain", "43", {"81 01 04 0C 00 00 02 0B FF"}},
        {"gainLimit", "43", {"81 01 04 2C 2B FF"}},
        {"antiflicker", "43", {"81 01 04 23 2B FF"}},
        {"backlight", "43", {"81 01 04 33 2B FF"}},
        {"expcomp_level", "43", {"81 01 04 4E 00 00 02 0B FF"}},
        {"expcomp_mode", "43", {"81 01 04 3E 2B FF"}},
        {"aemode", "43", {"81 01 04 39 2B FF"}},
        {"aemode", "auto", {"81 01 04 39 00 FF"}},
        {"aemode", "manual", {"81 01 04 39 03 FF"}},
        {"aemode", "shutter", {"81 01 04 39 0A FF"}},
        {"aemode", "iris", {"81 01 04 39 0B FF"}},
        {"aemode", "bright", {"81 01 04 39 0D FF"}},
        {"aemode", "wdr", {"81 01 04 39 21 FF"}},
        {"aemode", "spot", {"81 01 04 39 10 FF"}},
        {"aemode", "night", {}},
        {"exposure", "spot", {"81 01 04 39 10 FF"}},
        {"cambright", "43", {"88 01 04 0D 00 00 02 0B FF"}},
        {"focusmode", "0", {"88 01 04 38 03 FF"}},
        {"focusmode", "1", {"88 01 04 38 02 FF"}},
        {"focusmode", "4", {"88 01 04 38 04 FF"}},
        {"focusregion", "43", {"88 01 04 AA 2B FF"}},
        {"focussense", "43", {"88 01 04 58 2B FF"}},
        {"irioicr", "43", {"81 0A 11 66 2B FF"}},
        {"imgstyle", "43", {"81 0A 11 63 2B FF"}},
        {"removal", "43", {"81 0A 11 62 2B FF"}},
        {"wdr", "43", {"81 01 04 51 00 00 02 0B FF"}},
        {"hlcslevel", "43", {"81 01 04 22 33 02 0B FF"}},
        {"blcslevel", "43", {"81 01 04 22 44 02 0B FF"}},
        {"meteringmode", "43", {"81 01 04 3A 2B FF"}},
        {"meter", "43", {"81 01 04 3A 2B FF"}},
        {"presetfreeze", "2", {"81 0A 11 59 02 FF"}},
        {"presetfreeze", "1", {"81 0A 11 59 03 FF"}},
        {"presetinspection", "2", {"81 0A 11 34 02 FF"}},
        {"autotrack", "2", {"81 0A 11 54 02 FF"}},
        {"tallymode", "0", {"81 0A 11 47 03 FF"}},
        {"trackbox", "43", {"81 0A 11 56 2B FF"}},
        {"trackmode", "43", {"81 0A 01 04 1C 2B FF"}},
        {"motionsync", "2", {"81 0A 11 13 02 FF"}},
        {"digitalzoom", "43", {"81 0A 04 57 2B FF"}},
        {"inversionMode", "43", {"81 01 04 A4 2B 00 FF"}},
        {"tof", "1", {"81 0A 11 A2 02 FF"}},
        {"tof", "2", {"81 0A 11 A2 02 FF"}},
        {"tof", "3", {"81 0A 11 A2 03 FF"}},
        {"displayinfo", "1", {"81 01 7E 01 18 02 FF"}},
        {"displayinfo", "0", {"81 01 7E 01 18 03 FF"}},
        {"trackingoverlay", "1", {"81 0A 04 16 01 FF"}},
        {"trackingoverlay", "2", {"81 0A 04 16 00 FF"}},
        {"osdflip", "43", {"81 0B 04 55 2B FF"}},
        {"trackdelayenable", "1", {"81 0A 0F 01 12 01 FF"}},
        {"trackdelayenable", "0", {"81 0A 0F 01 12 00 FF"}},
        {"trackdelay", "254", {"81 0A 0F 01 01 FE FF"}},
        {"trackdelay", "255", {}},
        {"trackpreset", "9", {"81 0A 04 3F 02 00 00 03 09 00 FF"}},
        {"trackpreset", "home", {"81 0A 04 3F 02 00 00 03 00 01 FF"}},
        {"trackpreset", "live", {"81 0A 04 3F 02 00 00 03 00 02 FF"}},
        {"trackpreset", "255", {}},
        {"trackpreset", "away", {}},
        {"trackbreak", "9", {"81 0A 04 3F 02 00 01 03 09 00 FF"}},
        {"tracklosspreset", "home", {"81 0A 04 3F 02 00 02 03 00 01 FF"}},
        {"trackloss", "254", {"81 0A 0F 01 04 FE FF"}},
        {"trackloss", "255", {}},
        {"trackcomposition", "43", {"81 0A 0F 01 07 2B FF"}},
        {"tracksensitivity", "43", {"81 0A 0F 01 13 2B FF"}},
        {"trackzoomlevel", "43", {"81 0A 0F 01 00 2B FF"}},
    };
    // Several rows translate the value instead of passing it on. flip turns 0 into 03 and 1 into
    // 02 but sends 5 as it is, whereas presetfreeze sends 02 for 2 and 03 for 1. imageOrientation
    // sends two frames whose order depends on the value: for 1 the 66 frame goes first, for the
    // other three the 61 frame. trackpreset puts a number in one byte and a word in the next, so 9
    // gives 09 00 and home gives 00 01. For trackdelay, trackpreset and trackloss 254 or less can
    // be sent, but 255 sends nothing.
    check_text_rows(image_static_functions, cases, &image_function::image_call);
    // Every row is exercised above.
    for (const auto &n : names(image_static_functions)) {
        // Looks for at least one case naming this row, so a new table row without a case fails
        // here even if the order list was updated.
        bool seen = false;
        for (const auto &c : cases)
            seen = seen || n == c.row;
        EXPECT_TRUE(seen) << n;
    }
    // The lookup takes whole names: neither a shortened nor a lengthened "bright" may find the
    // row.
    EXPECT_EQ(web_table_find(image_static_functions, "brigh"), nullptr);
    EXPECT_EQ(web_table_find(image_static_functions, "brightx"), nullptr);
}

TEST(OverlayTable, EveryRowsFrame)
{
    // The arrow rows put the target before the direction: title is 03, time is 02, and up, down,
    // left and right are 01 to 04. The direct rows number their targets differently, with 02 for
    // title, 01 for time and 03 for dname, so the codes of one group can't be reused in the other.
    // An unknown target such as "date" sends nothing, but presetautoscan still sends its 03 frame
    // for "x". presetfreeze takes "on" here and "2" in the image table for the same frame.
    std::vector<TextCase> cases = {
        {"right", "title", {"88 0A 0B 05 03 04 FF"}},
        {"right", "time", {"88 0A 0B 05 02 04 FF"}},
        {"right", "date", {}},
        {"down", "title", {"88 0A 0B 05 03 02 FF"}},
        {"left", "time", {"88 0A 0B 05 02 03 FF"}},
        {"up", "title", {"88 0A 0B 05 03 01 FF"}},
        {"ntp", "x", {"88 0A 01 02 03 00 02 FF"}},
        {"watermark", "", {"88 0A 0B 05 01 01 FF"}},
        {"htitledirect", "43", {"88 0A 0B 05 02 01 02 0B FF"}},
        {"vtitledirect", "43", {"88 0A 0B 05 02 02 02 0B FF"}},
        {"htimedirect", "43", {"88 0A 0B 05 01 01 02 0B FF"}},
        {"vtimedirect", "43", {"88 0A 0B 05 01 02 02 0B FF"}},
        {"hdnamedirect", "43", {"88 0A 0B 05 03 01 02 0B FF"}},
        {"vdnamedirect", "43", {"88 0A 0B 05 03 02 02 0B FF"}},
        {"vdnamedirect", "4x", {}},
        {"imgsave", "", {"81 0A 01 04 1D 03 FF", "81 01 04 A5 10 FF"}},
        {"imgrestore", "", {"81 0A 01 04 1D 05 FF"}},
        {"lensreset", "", {"81 0A 01 04 10 10 FF"}},
        {"osdreset", "", {"81 01 04 A0 10 FF"}},
        {"networkreset", "", {"81 0A 01 AA FF"}},
        {"fullreset", "", {"81 01 04 A0 20 FF"}},
        {"presetfreeze", "on", {"81 0A 11 59 02 FF"}},
        {"presetfreeze", "off", {"81 0A 11 59 03 FF"}},
        {"presetinspection", "on", {"81 0A 11 34 02 FF"}},
        {"presetautoscan", "on", {"81 0A 11 34 01 02 FF"}},
        {"presetautoscan", "x", {"81 0A 11 34 01 03 FF"}},
        {"autotracking", "on", {"81 0A 11 54 02 FF"}},
        {"tallmode", "on", {"81 0A 11 47 02 FF"}},
    };
    // The position in this array is the section byte of the frame, so the order matters: focus is
    // 00 and setdefault is 0A. Joining the names gives one pair that is easy to confuse:
    // "setdefault" is the default row of set, with bytes 08 02, while the section setdefault has
    // the rows "setdefaultsave" and "setdefaultdefault".
    const char *sections[] = {"focus", "exposure", "color", "image", "noise", "style",
                              "other", "ptz",      "set",   "commset", "setdefault"};
    char frame[64];
    for (int s = 0; s < 11; s++) {
        // The byte after the section tells the two actions apart, 01 for save and 02 for default.
        // Nine bytes make 26 characters, well inside the buffer.
        snprintf(frame, sizeof frame, "81 0A 01 04 1D 03 %02X 01 FF", s);
        // The frame text is copied into a string here, so the buffer can be written again for the
        // default row.
        cases.push_back({std::string(sections[s]) + "save", "", {frame}});
        snprintf(frame, sizeof frame, "81 0A 01 04 1D 03 %02X 02 FF", s);
        cases.push_back({std::string(sections[s]) + "default", "", {frame}});
    }
    check_text_rows(overlay_static_functions, cases, &overlay_function::overlay_call);
    std::vector<std::string> order = names(overlay_static_functions);
    // 23 rows written out above and 11 sections with two rows each make 45. This is an ASSERT
    // because the checks below index into the list up to 44.
    ASSERT_EQ(order.size(), 45u);
    EXPECT_EQ(order[22], "tallmode");
    EXPECT_EQ(order[23], "focussave");
    EXPECT_EQ(order[44], "setdefaultdefault");
}

TEST(LocaleTable, EveryRowsFrame)
{
    // The pairs stand in table order, which is not the order of the codes: Traditional comes third
    // with 02, and Chinese fifth with 01. Keep the order, since the names are compared with the
    // table at the end.
    const std::pair<const char *, const char *> rows[] = {
        {"English", "00"}, {"Russian", "03"}, {"Traditional", "02"}, {"Spanish", "04"}, {"Chinese", "01"},
        {"Japanese", "05"}, {"French", "06"}, {"Deutsch", "07"}, {"Italian", "08"}, {"Portuguese", "09"}};
    std::vector<std::string> order;
    for (const auto &r : rows) {
        order.emplace_back(r.first);
        const locale_function *f = web_table_find(locale_static_functions, r.first);
        ASSERT_NE(f, nullptr);
        FrameCapture cap;
        // The call takes no argument, so the language code comes from the row alone.
        f->locale_call();
        EXPECT_EQ(cap.frames(), Frames{std::string("81 0B 01 25 ") + r.second + " FF"}) << r.first;
    }
    EXPECT_EQ(names(locale_static_functions), order);
}

namespace {
// Like TextCase, but for rows that read named parameters from a list. Leaving a parameter out of
// params is how a case tests the row's default.
struct ListCase {
    const char *row;
    std::vector<std::pair<const char *, const char *>> params;
    Frames want;
};

// The counterpart of check_text_rows for calls that take a configure list.
template <typename Row>
void check_list_rows(const Row *table, const std::vector<ListCase> &cases, int (*Row::*call)(configure *))
{
    for (const auto &c : cases) {
        const Row *r = web_table_find(table, c.row);
        ASSERT_NE(r, nullptr) << c.row;
        // Each case gets its own list, so a speed given to one row can't hide a missing default in
        // the next. It is made after the ASSERT, whose early return therefore leaks nothing.
        configure *p = configure_init();
        for (const auto &kv : c.params)
            p->put(p, kv.first, kv.second);
        FrameCapture cap;
        (r->*call)(p);
        EXPECT_EQ(cap.frames(), c.want) << c.row;
        configure_free(p);
    }
}

// Shared by two tests, because the ptz table repeats all the zoom and focus rows after its own.
// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<ListCase> &zoomfocus_cases()
{
    // The zoom speed is the low half of its byte: 3 gives 23 for zoomin and 33 for zoomout, and a
    // missing or unreadable speed counts as 5. zoomto reads its position as hex digits and limits
    // both values, so speed 9 goes as 7 and position 5000 as 4000; "-5" sends nothing. focusin and
    // focusout first send the manual focus frame 38 03, then the move. focusrange reads decimal
    // numbers: far 30 is cut to 20, sent as 14, and missing limits count as 5.
    static const std::vector<ListCase> cases = {
        {"zoomin", {{"zoomspeed", "3"}}, {"88 01 04 07 23 FF"}},
        {"zoomin", {}, {"88 01 04 07 25 FF"}},
        {"zoomin", {{"zoomspeed", "x"}}, {"88 01 04 07 25 FF"}},
        {"zoomout", {{"zoomspeed", "3"}}, {"88 01 04 07 33 FF"}},
        {"zoomto", {{"zoomspeed", "9"}, {"zoomposition", "5000"}}, {"81 0A 04 47 07 04 00 00 00 FF"}},
        {"zoomto", {{"zoomspeed", "2"}, {"zoomposition", "1a2B"}}, {"81 0A 04 47 02 01 0A 02 0B FF"}},
        {"zoomto", {{"zoomposition", "-5"}}, {}},
        {"zoomstop", {}, {"88 01 04 07 00 FF"}},
        {"focusin", {{"focusspeed", "2"}}, {"88 01 04 38 03 FF", "88 01 04 08 32 FF"}},
        {"focusout", {{"focusspeed", "2"}}, {"88 01 04 38 03 FF", "88 01 04 08 22 FF"}},
        {"focusstop", {}, {"88 01 04 08 00 FF"}},
        {"lock_mfocus", {}, {"81 0A 04 68 02 FF"}},
        {"unlock_mfocus", {}, {"81 0A 04 68 03 FF"}},
        {"afocus", {}, {"88 01 04 38 02 FF"}},
        {"auto_focus", {}, {"88 01 04 38 02 FF"}},
        {"mfocus", {}, {"88 01 04 38 03 FF"}},
        {"manual_focus", {}, {"88 01 04 38 03 FF"}},
        {"one_shot_focus", {}, {"88 01 04 38 04 FF"}},
        {"focusrange", {{"enable", "1"}, {"far", "30"}, {"near", "7"}}, {"81 0A 11 42 01 14 07 FF"}},
        {"focusrange", {{"enable", "0"}}, {"81 0A 11 42 00 05 05 FF"}},
    };
    return cases;
}
} // namespace

TEST(ZoomFocusTable, EveryRowsFrame)
{
    // Must exist before the first row is called. The focus rows look for a flag file, and under
    // the fresh root it is absent, so the two-frame cases hold.
    KrvTestRoot root;
    check_list_rows(zoomfocus_static_functions, zoomfocus_cases(), &zoomfocus_function::zoomfocus_call);
    EXPECT_EQ(names(zoomfocus_static_functions),
              (std::vector<std::string>{"zoomin", "zoomout", "zoomto", "zoomstop", "focusin", "focusout", "focusstop",
                                        "lock_mfocus", "unlock_mfocus", "afocus", "mfocus", "auto_focus",
                                        "manual_focus", "one_shot_focus", "focusrange"}));
    // A device that moves focus in manual mode by itself gets no prelude.
    krv_write_file(root.path("/home/www/cgi-bin/support_manual_focus"), "");
    // The same call as in the shared cases, now without the 38 03 frame. The flag file is empty,
    // so its presence is what counts, and it takes effect without a restart.
    check_list_rows(zoomfocus_static_functions, {{"focusin", {{"focusspeed", "2"}}, {"88 01 04 08 32 FF"}}},
                    &zoomfocus_function::zoomfocus_call);
}

TEST(PtzTable, EveryRowsFrame)
{
    KrvTestRoot root;
    // The number base differs between rows. The moves read decimal speeds, so 12 goes as 0C, while
    // abs and poscall_withspeed read hex digits, so 18 goes as 18. posset, poscall and posclear
    // take the preset number from panspeed. The pan position is looked up under "panpositon",
    // spelled just so. Of a five-digit position the last four digits are sent, FEDCB as 0E 0D 0C
    // 0B; unreadable text counts as 0, but FFFFFFFF sends nothing. Moves without speeds use 5 for
    // both.
    std::vector<ListCase> cases = {
        {"up", {{"panspeed", "12"}, {"tiltspeed", "10"}}, {"88 01 06 01 0C 0A 03 01 FF"}},
        {"down", {{"panspeed", "12"}, {"tiltspeed", "10"}}, {"88 01 06 01 0C 0A 03 02 FF"}},
        {"left", {}, {"88 01 06 01 05 05 01 03 FF"}},
        {"right", {}, {"88 01 06 01 05 05 02 03 FF"}},
        {"leftup", {}, {"88 01 06 01 05 05 01 01 FF"}},
        {"rightup", {}, {"88 01 06 01 05 05 02 01 FF"}},
        {"leftdown", {}, {"88 01 06 01 05 05 01 02 FF"}},
        {"rightdown", {}, {"88 01 06 01 05 05 02 02 FF"}},
        {"home", {}, {"88 01 06 04 FF", "81 02 08 05 FF"}},
        {"menu", {}, {"81 02 08 06 FF"}},
        {"ptzstop", {}, {"88 01 06 01 03 03 03 03 FF"}},
        {"PTZ", {}, {"88 01 06 06 06 FF"}},
        {"OSD_BACK", {}, {"88 01 06 06 04 FF"}},
        {"OSD", {}, {"88 01 06 06 10 FF"}},
        {"CONFIRM", {}, {"81 01 06 06 05 FF"}},
        {"posset", {{"panspeed", "9"}}, {"88 01 04 3F 01 09 FF"}},
        {"poscall", {{"panspeed", "9"}}, {"88 01 04 3F 02 09 FF"}},
        {"posclear", {{"panspeed", "9"}}, {"88 01 04 3F 00 09 FF"}},
        {"abs",
         {{"panspeed", "18"}, {"tiltspeed", "a"}, {"panpositon", "1234"}, {"tiltposition", "FEDCB"}},
         {"88 01 06 02 18 0A 01 02 03 04 0E 0D 0C 0B FF"}},
        {"rel", {{"panpositon", "zz"}}, {"88 01 06 03 00 00 00 00 00 00 00 00 00 00 FF"}},
        {"rel", {{"panpositon", "FFFFFFFF"}}, {}},
        {"poscall_withspeed",
         {{"position", "3"}, {"panspeed", "18"}, {"tiltspeed", "14"}, {"zoomspeed", "7"}},
         {"81 01 04 3F 02 03 18 14 07 FF"}},
    };
    // The ptz table has to answer the zoom and focus rows with the same frames as their own table
    // does.
    for (const auto &c : zoomfocus_cases())
        cases.push_back(c);
    check_list_rows(ptz_static_functions, cases, &ptz_function::ptz_call);
    // 21 rows of its own and the 15 shared ones. The count is asserted first because the next line
    // reads index 21, where the shared rows begin.
    ASSERT_EQ(names(ptz_static_functions).size(), 36u);
    EXPECT_EQ(names(ptz_static_functions)[21], "zoomin");

    // The maximum speeds camcored publishes scale the move speeds.
    krv_write_file(root.path("/dev/pan.txt"), "pan_max_speed = \"18\"\nsecond = \"1\"\n");
    krv_write_file(root.path("/dev/tilt.txt"), "no equals sign\n");
    // The same request went out as 0C 0A above, when neither file existed. With a pan maximum of
    // 18 the 12 becomes 09. The tilt file exists but has no value to read, and the tilt speed then
    // drops to 00 instead of staying at 10.
    check_list_rows(ptz_static_functions, {{"up", {{"panspeed", "12"}, {"tiltspeed", "10"}}, {"88 01 06 01 09 00 03 01 FF"}}},
                    &ptz_function::ptz_call);
}
