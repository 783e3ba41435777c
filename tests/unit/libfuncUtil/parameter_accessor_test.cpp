// Field and group accessors of the parameter base.
#include "parameter_base_fixture.h"
#include "sample_parameter_base_accessor.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cstddef>

using ::testing::HasSubstr;

namespace {

// One setter and getter pair with the place of its field: cls is the index in the class list, bit
// the index of the field in the record and also its bit in the parameter mask.
struct AccessorRow {
    const char *setter_name;
    int32_t (*set)(int32_t);
    int32_t (*get)(void);
    int cls;
    int bit;
    const char *key;
};

// Records consist of 32-bit fields, so the offset divided by 4 is the field index: contrast, at
// byte 4 of the image record, gets 1. The # operator keeps the names as text for messages and for
// comparison with the list.
#define ACCESSOR_ROW(setter, getter, cls, type, key) \
    {#setter, setter, getter, cls, (int)(offsetof(type, key) / 4), #key},
const AccessorRow kRows[] = {KRV_PARAMETER_ACCESSORS(ACCESSOR_ROW)};

class AccessorTest : public ParameterBaseTest {
protected:
    void SetUp() override
    {
        // The base set-up must come first: it directs the library log to the file, and the
        // start-up step then creates the records the tests change.
        ParameterBaseTest::SetUp();
        ASSERT_EQ(krv_parameter_base_init(), 0);
    }
};

} // namespace

TEST_F(AccessorTest, EveryFieldHasOneAccessorPair)
{
    // The ten classes hold 10 + 14 + 4 + 10 + 9 + 19 + 7 + 1 + 6 + 4 = 84 fields.
    ASSERT_EQ(std::size(kRows), 84u);
    const util_parameter_class_list_t *list = sample_list_parameter_base_attr_get_class_list();
    std::vector<std::vector<int>> seen(10);
    for (const AccessorRow &r : kRows) {
        // This check is fatal because the next line uses the index on paraList.
        ASSERT_LT(r.bit, list->pclass[r.cls].paraNum) << r.setter_name;
        EXPECT_STREQ(list->pclass[r.cls].paraList[r.bit].name, r.key) << r.setter_name;
        seen[r.cls].push_back(r.bit);
    }
    for (int c = 0; c < 10; c++)
        EXPECT_EQ((int)seen[c].size(), list->pclass[c].paraNum);
}

// Each setter changes exactly its field's four bytes, and its getter reads them back.
TEST_F(AccessorTest, EverySetterChangesOnlyItsField)
{
    // Steps of 37 give each row its own value, from -963 to 2108, so a write that lands in another
    // field cannot go unnoticed.
    int32_t value = -1000;
    for (const AccessorRow &r : kRows) {
        SCOPED_TRACE(r.setter_name);
        const char *path = parameter_defaults()[r.cls].path;
        // The expected record is read from the file just before the write, so it already holds
        // what earlier rows stored.
        std::vector<int32_t> expect = record(path);
        value += 37;
        expect[r.bit] = value;
        EXPECT_EQ(r.set(value), 0);
        EXPECT_EQ(record(path), expect);
        EXPECT_EQ(r.get(), value);
        EXPECT_EQ(sample_list_parameter_base_attr_get_class_list()->pclass[r.cls].paraList[r.bit].cur, value);
    }
}

TEST_F(AccessorTest, ValuesOutsideTheDeclaredRangeAreStored)
{
    // Neither setter nor getter checks or clamps a value; keeping to the range is up to the
    // caller.
    EXPECT_EQ(set_krv_image_flip_h(2), 0);
    EXPECT_EQ(get_krv_flip_h(), 2);
    EXPECT_EQ(set_krv_noise_reduction_nr3d(1000), 0);
    EXPECT_EQ(get_krv_nr3d(), 1000);
    EXPECT_EQ(set_krv_color_temperature(-5), 0);
    EXPECT_EQ(get_krv_temperature(), -5);
}

TEST_F(AccessorTest, RemovedFileIsRecreatedByTheNextSetter)
{
    unlink(root.path("/dev/krv_exposure.dat").c_str());
    // Reading does not bring the file back: it reports -240, the code for a failed open. The next
    // write creates the full record from the defaults and then applies its own field.
    EXPECT_EQ(get_krv_exposure_shutter(), -240);
    EXPECT_FALSE(krv_file_exists(root.path("/dev/krv_exposure.dat")));
    EXPECT_EQ(set_krv_exposure_drc(4), 0);
    std::vector<int32_t> expect = parameter_defaults()[1].values;
    expect[11] = 4;
    EXPECT_EQ(record("/dev/krv_exposure.dat"), expect);
}

TEST_F(AccessorTest, FocusLimitGroup)
{
    std::vector<int32_t> expect = record("/dev/krv_menu_setup.dat");
    // Fields 13, 14 and 15 are written in one run of the class. Their mask is 0x2000 + 0x4000 +
    // 0x8000 = 0xe000, as the log line below shows.
    EXPECT_EQ(set_krv_focus_limit(1, 20, 5), 0);
    expect[13] = 1;
    expect[14] = 20;
    expect[15] = 5;
    EXPECT_EQ(record("/dev/krv_menu_setup.dat"), expect); // bytes 52 to 63 only
    int32_t en = 0, far = 0, near = 0;
    EXPECT_EQ(get_krv_focus_limit(&en, &far, &near), 0);
    EXPECT_EQ(en, 1);
    EXPECT_EQ(far, 20);
    EXPECT_EQ(near, 5);
    std::string l = log();
    EXPECT_THAT(l, HasSubstr("flag:0, bitParam:0xe000, path:/dev/krv_menu_setup.dat\n"));
    EXPECT_THAT(l, HasSubstr("UTIL   sample_parameter_base_accessor +"));
    EXPECT_THAT(l, HasSubstr(" get_krv_focus_limit en:1, far:20, near:5\n"));
}

TEST_F(AccessorTest, GroupReadLeavesTheListValues)
{
    // The record is changed behind the list's back. The group getter hands the file's values to
    // its arguments, while the list still holds the default 2440 and not the 2 from the file.
    write_record("/data/krv_wb_one_push.dat", {1, 2, 3, 4});
    int32_t v[4] = {};
    EXPECT_EQ(get_krv_wb_one_push(&v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(sample_list_parameter_base_attr_get_class_list()->pclass[KRV_PARAMETER_WB_ONE_PUSH].paraList[1].cur,
              2440);
}

TEST_F(AccessorTest, OnePushGroupWithMissingFile)
{
    EXPECT_EQ(set_krv_wb_one_push(1, -1, -444, 888), 0);
    EXPECT_EQ(record("/data/krv_wb_one_push.dat"), (std::vector<int32_t>{1, -1, -444, 888}));
    unlink(root.path("/data/krv_wb_one_push.dat").c_str());
    // The nines show that the outputs are set to zero when the file cannot be opened, so a caller
    // must check the result before using them.
    int32_t v[4] = {9, 9, 9, 9};
    EXPECT_EQ(get_krv_wb_one_push(&v[0], &v[1], &v[2], &v[3]), -240);
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_FALSE(krv_file_exists(root.path("/data/krv_wb_one_push.dat")));
}

// Threads writing different fields of one class lose no update.
TEST_F(AccessorTest, ParallelSettersOfOneClass)
{
    // This setting is global, but the fixture's SetUp selects file output again for the next test.
    pUtilFunc->dbgout->cfg->Func_dbgout_get_attr()->mode = 0; // thousands of lines otherwise
    const int kRounds = 300;
    std::vector<const AccessorRow *> rows;
    for (const AccessorRow &r : kRows)
        if (r.cls == KRV_PARAMETER_MENU_SETUP && rows.size() < 8)
            rows.push_back(&r);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // The row pointer is captured by value, since the loop variable changes while the threads run.
    for (const AccessorRow *r : rows)
        threads.emplace_back([r, &mismatches] {
            // No other thread writes this field: each read must give the value just written.
            for (int i = 1; i <= kRounds; i++) {
                r->set(i * 10 + r->bit);
                if (r->get() != i * 10 + r->bit)
                    mismatches++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    std::vector<int32_t> rec = record("/dev/krv_menu_setup.dat");
    // The last round leaves 300 * 10 + bit, for example 3003 for field 3. An older value would
    // mean that another thread wrote back a stale copy of the record.
    for (const AccessorRow *r : rows)
        EXPECT_EQ(rec[r->bit], kRounds * 10 + r->bit) << r->key;
}

// A setter waits for another holder of the file lock (as onvifd patches a record), and both
// changes survive.
TEST_F(AccessorTest, SetterWaitsForTheFileLock)
{
    // flock belongs to the open file description, so this separate open conflicts with the
    // setter's even within one process.
    int fd = open(root.path("/dev/krv_image.dat").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::thread t([&] {
        set_krv_image_contrast(9);
        done = true;
    });
    // Waiting until the kernel lists the blocked request makes the next check meaningful;
    // otherwise the thread might simply not have started.
    EXPECT_TRUE(wait_for([] { return flock_waiter_of(getpid()); }));
    EXPECT_FALSE(done.load());
    int32_t luminance = 12;
    ASSERT_EQ(pwrite(fd, &luminance, 4, 0), 4);
    // The lock must be released before the join, or the setter and this thread would wait for each
    // other.
    ASSERT_EQ(flock(fd, LOCK_UN), 0);
    t.join();
    close(fd);
    std::vector<int32_t> rec = record("/dev/krv_image.dat");
    // The setter was already waiting when luminance was patched, so 12 survives only if it does
    // not write back a value from before the lock.
    EXPECT_EQ(rec[0], 12);
    EXPECT_EQ(rec[1], 9);
}
