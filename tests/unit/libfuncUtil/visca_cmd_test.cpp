/*
 * Checks a table of VISCA byte patterns: building it, dispatching a frame to the handler of a
 * matching entry, comparing and ranking patterns, and printing them. Input collects the entries,
 * build() turns them into the fixture's list, and dispatch() sends a frame through that list.
 * Handlers are set on list.pvc after the build, as Input leaves them null. Some failures are
 * reported both on stderr and in the library's log, so those tests read both.
 */
#include "util_function.h"
#include "util_log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using ::testing::HasSubstr;

namespace {

const util_visca_cmd_ops_t *ops() { return pUtilFunc->visca_cmd; }

// Input entries over byte vectors that outlive the table.
struct Input {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<util_visca_cmd_t> entries;
    // The new entry starts with a null command and length 0; the loop then fills in every entry
    // from the stored vectors, because b has been moved from by that time. The values 1 and 2 are
    // the ones printed later as priority and type.
    void add(std::vector<uint8_t> b, const char *name, const char *des = "des")
    {
        bytes.push_back(std::move(b));
        entries.push_back({nullptr, 0, 1, 2, des, name, 0, nullptr});
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].command = bytes[i].data();
            entries[i].length = (int32_t)bytes[i].size();
        }
    }
};

// Adds the argument to a base of its own, so that one result tells both which handler ran and what
// it was given: 105 is this one with 5, 205 the other.
int32_t handler_first(util_visca_cmd_t *, intptr_t arg) { return 100 + (int32_t)arg; }
int32_t handler_wild(util_visca_cmd_t *, intptr_t arg) { return 200 + (int32_t)arg; }

class ViscaCmdTest : public ::testing::Test {
protected:
    void TearDown() override { ops()->Func_visca_cmd_exit_list_function(&list); }
    // A failed ASSERT here leaves only this helper, not the test that called it.
    void build(Input &in)
    {
        ASSERT_EQ(ops()->Func_visca_cmd_init_list_function(&list, in.entries.data(), (int32_t)in.entries.size()), 0);
    }
    // Returns the handler's own result, or -2 when no entry matches and -3 when the matching entry
    // has no handler.
    int32_t dispatch(std::vector<uint8_t> frame, intptr_t arg = 1)
    {
        return ops()->Func_visca_cmd_callback_function(&list, frame.data(), (int32_t)frame.size(), arg);
    }
    // The capture is set up before the test body starts, so the lines logged while the table is
    // built are in it too.
    UtilLogCapture log;
    util_visca_cmd_list_t list{nullptr, 0};
};

} // namespace

TEST_F(ViscaCmdTest, FirstMatchInArrayOrderWins)
{
    // The same frame fits both patterns and gives 105 or 205 depending only on which entry comes
    // first; an exact pattern has no advantage over a wildcard.
    for (bool swapped : {false, true}) {
        Input in;
        std::vector<uint8_t> exact = {0x81, 0x01, 0x04, 0x07, 0x02, 0xFF};
        std::vector<uint8_t> wild = {0x81, 0x01, 0x04, 0x07, 0xFF, 0xFF};
        in.add(swapped ? wild : exact, swapped ? "wild" : "exact");
        in.add(swapped ? exact : wild, swapped ? "exact" : "wild");
        // On the second pass this replaces the table of the first one, so the handlers have to be
        // set again afterwards.
        build(in);
        ops()->Func_visca_cmd_set_pfun_function(&list.pvc[0], swapped ? handler_wild : handler_first);
        ops()->Func_visca_cmd_set_pfun_function(&list.pvc[1], swapped ? handler_first : handler_wild);
        EXPECT_EQ(dispatch({0x81, 0x01, 0x04, 0x07, 0x02, 0xFF}, 5), swapped ? 205 : 105);
        EXPECT_EQ(dispatch({0x81, 0x01, 0x04, 0x07, 0x03, 0xFF}, 5), 205); // only the wildcard matches
        EXPECT_EQ(dispatch({0x81, 0x01, 0x04, 0x07, 0xFF}), -2);          // other length
        EXPECT_EQ(dispatch({0x82, 0x01, 0x04, 0x07, 0x02, 0xFF}), -2);
    }
}

TEST_F(ViscaCmdTest, MatchWithoutHandlerGivesMinus3OnBothOutputs)
{
    Input in;
    in.add({0x81, 0x09, 0x04, 0x00, 0xFF}, "power_inq");
    build(in);
    // Covers just the dispatch: GetCapturedStderr ends the capture and returns its text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatch({0x81, 0x09, 0x04, 0x00, 0xFF}), -3);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Func_visca_cmd_callback_function failed! name=power_inq, func=NULL"));
    EXPECT_THAT(log.text(), HasSubstr("Func_visca_cmd_callback_function failed! name=power_inq, func=NULL"));
}

TEST_F(ViscaCmdTest, ZeroLengthPatternMatchesZeroLengthData)
{
    // One byte of storage gives the entry a non-null command although its length is 0; init
    // refuses a null command.
    uint8_t none[1] = {0};
    util_visca_cmd_t empty{none, 0, 0, 0, "des", "empty", 0, nullptr};
    ASSERT_EQ(ops()->Func_visca_cmd_init_list_function(&list, &empty, 1), 0);
    ops()->Func_visca_cmd_set_pfun_function(&list.pvc[0], handler_first);
    // Null data is accepted together with length 0, and the handler returns 100 + 0.
    EXPECT_EQ(ops()->Func_visca_cmd_callback_function(&list, nullptr, 0, 0), 100);
    EXPECT_EQ(ops()->Func_visca_cmd_callback_function(&list, none, 1, 0), -2);
}

TEST_F(ViscaCmdTest, CompareRanks)
{
    struct Case {
        std::vector<uint8_t> a, b;
        int32_t want;
    };
    // The size of the result names the rule that decided: 3 for a wildcard, 2 for a terminator, 1
    // for byte value or length. 0xFF counts as a terminator only as the last byte: in the first
    // row it stands at index 3 of 5 and is a wildcard, in the third it ends the shorter command
    // and meets 0x02. Unequal pairs appear in both orders to show that only the sign changes.
    const Case cases[] = {
        {{0x81, 0x01, 0x04, 0xFF, 0xFF}, {0x81, 0x01, 0x04, 0x47, 0xFF}, 3},        // wildcard ranks above
        {{0x81, 0x01, 0x04, 0x47, 0xFF}, {0x81, 0x01, 0x04, 0xFF, 0xFF}, -3},
        {{0x81, 0x01, 0x04, 0x07, 0xFF}, {0x81, 0x01, 0x04, 0x07, 0x02, 0xFF}, -2}, // terminator ranks below
        {{0x81, 0x01, 0x04, 0x07, 0x02, 0xFF}, {0x81, 0x01, 0x04, 0x07, 0xFF}, 2},
        {{0x81, 0x01, 0x04, 0x07}, {0x81, 0x01, 0x04, 0x08}, -1},
        {{0x81, 0x01, 0x04, 0x08}, {0x81, 0x01, 0x04, 0x07}, 1},
        {{0x81, 0x01, 0x04}, {0x81, 0x01, 0x04, 0x07}, -1}, // same start: shorter is smaller
        {{0x81, 0x01, 0x04, 0x07}, {0x81, 0x01, 0x04}, 1},
        {{0x81, 0x01, 0x04}, {0x81, 0x01, 0x04}, 0},
    };
    for (const Case &c : cases) {
        util_visca_cmd_t a{(uint8_t *)c.a.data(), (int32_t)c.a.size(), 0, 0, nullptr, "a", 0, nullptr};
        util_visca_cmd_t b{(uint8_t *)c.b.data(), (int32_t)c.b.size(), 0, 0, nullptr, "b", 0, nullptr};
        EXPECT_EQ(ops()->Func_visca_cmd_compare_function(&a, &b), c.want) << c.a.size() << "/" << c.b.size();
    }
}

TEST_F(ViscaCmdTest, CompareWithOneByteEntryFails)
{
    uint8_t one[] = {0x81};
    uint8_t two[] = {0x81, 0xFF};
    util_visca_cmd_t a{one, 1, 0, 0, nullptr, "a", 0, nullptr};
    util_visca_cmd_t b{two, 2, 0, 0, nullptr, "b", 0, nullptr};
    testing::internal::CaptureStderr();
    // -1 is also the normal answer for "smaller", so only the message on stderr shows that the
    // comparison failed.
    EXPECT_EQ(ops()->Func_visca_cmd_compare_function(&a, &b), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Func_visca_cmd_compare_function: count less than 2"));
}

TEST_F(ViscaCmdTest, SortRanksWildcardsAboveAndKeepsArrayOrderForEqualEntries)
{
    Input in;
    in.add({0x81, 0x01, 0x04, 0x47, 0xFF}, "concrete");
    in.add({0x81, 0x01, 0x04, 0xFF, 0xFF}, "wild");
    in.add({0x81, 0x01, 0x04, 0x47, 0xFF}, "concrete_again");
    in.add({0x81, 0x01, 0x04, 0x07, 0xFF}, "lower");
    build(in);
    EXPECT_EQ(ops()->Func_visca_cmd_sort_list_function(&list), 0);
    // Sorting leaves the entries in place and writes a rank into index, 0 being the lowest. From
    // top to bottom the array positions are 1, 0, 2 and 3.
    EXPECT_EQ(list.pvc[1].index, 3); // wildcard on top
    EXPECT_EQ(list.pvc[0].index, 2); // the earlier of two equal entries ranks higher
    EXPECT_EQ(list.pvc[2].index, 1);
    EXPECT_EQ(list.pvc[3].index, 0);
    // Here "max:1" is the array position of the top entry and "index:3" its rank.
    EXPECT_THAT(log.text(), HasSubstr("max:1, index:3"));
}

TEST_F(ViscaCmdTest, InitWithNullCommandLeavesListEmpty)
{
    Input in;
    in.add({0x81, 0x01, 0xFF}, "a");
    in.add({0x81, 0x02, 0xFF}, "b");
    in.add({0x81, 0x03, 0xFF}, "c");
    // Cleared after the last add(), since each add() fills in all the command pointers again.
    in.entries[2].command = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops()->Func_visca_cmd_init_list_function(&list, in.entries.data(), 3), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("error: pvc[2].command is NULL!!!!!"));
    // The two good entries before the bad one must not stay behind as half a table.
    EXPECT_EQ(list.pvc, nullptr);
    EXPECT_EQ(list.num, 0);
    EXPECT_THAT(log.text(), HasSubstr("error: pvc[2].command is NULL!!!!!"));
}

TEST_F(ViscaCmdTest, ArgumentErrorsAndRebuild)
{
    Input in;
    in.add({0x81, 0x01, 0xFF}, "a");
    EXPECT_EQ(ops()->Func_visca_cmd_init_list_function(nullptr, in.entries.data(), 1), -1);
    EXPECT_EQ(ops()->Func_visca_cmd_init_list_function(&list, in.entries.data(), 0), -1);
    EXPECT_EQ(ops()->Func_visca_cmd_exit_list_function(nullptr), -1);
    build(in);
    in.bytes[0][1] = 0x02; // the table holds its own copy
    EXPECT_EQ(list.pvc[0].command[1], 0x01);
    // This build reads the changed byte 0x02; only the count is checked after it.
    build(in); // a second init replaces the table
    EXPECT_EQ(list.num, 1);
    std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("error: pcmdList or pvc is NULL, max:0!!!"));
    EXPECT_THAT(text, HasSubstr("malloc succeed, vc num;1"));
    EXPECT_THAT(text, HasSubstr("free succeed, num;1"));
}

TEST_F(ViscaCmdTest, PrintAllForms)
{
    Input in;
    in.add({0x81, 0x01, 0x04, 0x00, 0x02, 0xFF}, "power_on", "turns the camera on");
    std::vector<uint8_t> longcmd(100, 0x11);
    in.add(longcmd, "long");
    build(in);
    // Only the second entry gets a handler, so the printout shows both the NULL warning and an
    // address.
    ops()->Func_visca_cmd_set_pfun_function(&list.pvc[1], handler_first);
    ops()->Func_visca_cmd_print_list_function(&list, 15);
    std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("] index:0, name=power_on, priority=1, type=2, len=6\n"));
    EXPECT_THAT(text, HasSubstr("] warning: name=power_on, pfun: NULL\n"));
    EXPECT_THAT(text, HasSubstr("\n//power_on des: turns the camera on\n"));
    EXPECT_THAT(text, HasSubstr("\npower_on = {0x81, 0x01, 0x04, 0x00, 0x02, 0xFF}\n"));
    EXPECT_THAT(text, HasSubstr("] name=long, pfun: 0x"));
    // 600 characters of text: 215 after "long = ", then lines of at most 222.
    std::string all = "{0x11";
    for (int i = 1; i < 100; ++i)
        all += ", 0x11";
    all += "}";
    // "long = " takes 7 characters, so 215 more fill the first line to 222. The second line takes
    // the next 222, up to 215 + 222 = 437, and the last one the remaining 163. The total of 600 is
    // 100 * 4 for the bytes, 99 * 2 for the separators and 2 braces.
    std::string want = "\nlong = " + all.substr(0, 215) + "\n" + all.substr(215, 222) + "\n" + all.substr(437) + "\n";
    EXPECT_THAT(text, HasSubstr(want));
}
