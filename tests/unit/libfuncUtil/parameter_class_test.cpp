// The ten classes of camcored's parameter base: record files, class functions and the list.
#include "parameter_base_fixture.h"
#include "sample_parameter_base_accessor.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char kImage[] = "/dev/krv_image.dat";

class ClassTest : public ParameterBaseTest {
protected:
    // Returns the live list entry, so a test can set the direction and mask itself before it runs
    // a class.
    util_parameter_class_t *cls(int i) { return &sample_list_parameter_base_attr_get_class_list()->pclass[i]; }
};

} // namespace

TEST_F(ClassTest, StartUpCreatesEveryFileWithItsDefaults)
{
    EXPECT_EQ(krv_parameter_base_init(), 0);
    const util_parameter_class_list_t *list = sample_list_parameter_base_attr_get_class_list();
    ASSERT_EQ(list->num, 10);
    for (size_t i = 0; i < parameter_defaults().size(); i++) {
        const ParameterClassDefaults &d = parameter_defaults()[i];
        SCOPED_TRACE(d.path);
        EXPECT_STREQ(list->pclass[i].path, d.path);
        // The size is checked separately because record() drops a trailing partial field.
        EXPECT_EQ(krv_read_file(root.path(d.path)).size(), d.values.size() * 4);
        EXPECT_EQ(record(d.path), d.values);
    }
    std::string l = log();
    EXPECT_THAT(l, HasSubstr("UTIL   sample_parameter_base_class +"));
    // Start-up runs each class as a write with an empty mask: no field is selected, and missing
    // parts are filled with defaults.
    EXPECT_THAT(l, HasSubstr(" sample_parameter_base_set_KRV_IMAGE_func flag:0, bitParam:0x0, path:/dev/krv_image.dat\n"));
    EXPECT_THAT(l, HasSubstr(" sample_parameter_base_set_KRV_IMAGE_func SET: def luminance=7, id=0\n"));
    EXPECT_THAT(l, HasSubstr(" SET: def wb_one_push_b_gain=2288, id=3\n"));
}

TEST_F(ClassTest, StartUpKeepsFullRecordsAndCompletesShortOnes)
{
    std::vector<int32_t> color = {9, 8, 7, 6, -5, 4, 3, 2, 1, 0};
    write_record("/dev/krv_color.dat", color);
    // Nine of the ten fields are present. Start-up keeps them and adds the missing tenth with its
    // default, 3.
    write_record(kImage, {1, 2, 3, 4, 5, 6, 7, 8, 9}); // 36 bytes
    // A longer file keeps what follows the record.
    krv_write_file(root.path("/dev/krv_camera_setup.dat"), std::string("\x05\0\0\0tail", 8));
    // The explicit length 8 on the string above is needed because the field contains zero bytes,
    // which would end a plain C string.
    EXPECT_EQ(krv_parameter_base_init(), 0);
    EXPECT_EQ(record("/dev/krv_color.dat"), color);
    EXPECT_EQ(record(kImage), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 3}));
    EXPECT_EQ(krv_read_file(root.path("/dev/krv_camera_setup.dat")), std::string("\x05\0\0\0tail", 8));
    // The list keeps the template's values; the files are not loaded into it.
    EXPECT_EQ(cls(KRV_PARAMETER_COLOR)->paraList[0].cur, 0);
}

TEST_F(ClassTest, WriteToMissingFileCreatesItWithDefaults)
{
    // This builds the list alone, without the start-up step that creates the files, so the setter
    // meets a missing record.
    ASSERT_EQ(sample_list_parameter_base_attr_init(), 0);
    EXPECT_EQ(set_krv_image_contrast(9), 0);
    EXPECT_EQ(record(kImage), (std::vector<int32_t>{7, 9, 6, 3, 0, 5, 0, 0, 0, 3}));
    std::string l = log();
    // Mask 0x2 is bit 1, the index of contrast. The other nine fields come from the defaults.
    EXPECT_THAT(l, HasSubstr("flag:0, bitParam:0x2, path:/dev/krv_image.dat\n"));
    EXPECT_THAT(l, HasSubstr("SET: cur contrast=9, id=1\n"));
}

TEST_F(ClassTest, WriteToShortFileLeavesZeros)
{
    ASSERT_EQ(sample_list_parameter_base_attr_init(), 0);
    write_record(kImage, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(set_krv_image_luminance(11), 0);
    // A setter extends a short record with zeros: the tenth field becomes 0, not its default 3.
    // Filling in defaults is left to the start-up step.
    EXPECT_EQ(record(kImage), (std::vector<int32_t>{11, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
}

TEST_F(ClassTest, EmptyFileIsWrittenAsANewOne)
{
    ASSERT_EQ(sample_list_parameter_base_attr_init(), 0);
    // A file of length zero counts as missing, not as short, so the defaults are written around
    // the new value of field 5.
    krv_write_file(root.path(kImage), "");
    EXPECT_EQ(set_krv_image_gamma(1), 0);
    EXPECT_EQ(record(kImage), (std::vector<int32_t>{7, 7, 6, 3, 0, 1, 0, 0, 0, 3}));
}

TEST_F(ClassTest, NegativeValueReadsBackAndIsLoggedAsFailedRun)
{
    ASSERT_EQ(krv_parameter_base_init(), 0);
    EXPECT_EQ(set_krv_color_rgain_tuning(-10), 0);
    // Field values and error codes share one result. The getter passes -10 through correctly, yet
    // the run function logs any negative result of this kind as a failure, so the log line is
    // expected here.
    EXPECT_EQ(get_krv_color_rgain_tuning(), -10);
    std::string l = log();
    EXPECT_THAT(l, HasSubstr("GET: cur rgain_tuning=-10, id=4\n"));
    EXPECT_THAT(l, HasSubstr(" sample_list_parameter_base_attr_run_class error: run class failed, ret=-10!\n"));
}

TEST_F(ClassTest, ReadWithEmptyMaskReturnsZero)
{
    ASSERT_EQ(krv_parameter_base_init(), 0);
    util_parameter_class_t *pc = cls(KRV_PARAMETER_EXPOSURE);
    pc->flag = UTIL_PARAMETER_READ;
    pc->bitParam = 0;
    // Without a buffer and without a selected field there is nothing to deliver: the run succeeds
    // and changes neither the file nor the list.
    EXPECT_EQ(sample_list_parameter_base_attr_run_class(KRV_PARAMETER_EXPOSURE, nullptr), 0);
    EXPECT_EQ(record("/dev/krv_exposure.dat"), parameter_defaults()[1].values);
    for (int i = 0; i < pc->paraNum; i++)
        EXPECT_EQ(pc->paraList[i].cur, pc->paraList[i].def);
}

TEST_F(ClassTest, BufferedReadFillsTheWholeRecord)
{
    ASSERT_EQ(krv_parameter_base_init(), 0);
    krv_exposure_t rec;
    // The pattern makes a field that was not filled stand out from a real value.
    memset(&rec, 0x55, sizeof rec);
    util_parameter_class_t *pc = cls(KRV_PARAMETER_EXPOSURE);
    pc->flag = UTIL_PARAMETER_READ;
    // With a buffer the whole record is copied, whatever the mask holds, so the mask is not set
    // here.
    EXPECT_EQ(sample_list_parameter_base_attr_run_class(KRV_PARAMETER_EXPOSURE, &rec), 0);
    EXPECT_EQ(rec.iris, 12);
    EXPECT_EQ(rec.wdr_strength, 3);
    EXPECT_THAT(log(), HasSubstr(" sample_parameter_base_set_KRV_EXPOSURE_func get attr:krv_exposure_t\n"));
}

TEST_F(ClassTest, UnknownDirectionDoesNothing)
{
    ASSERT_EQ(sample_list_parameter_base_attr_init(), 0);
    // 2 is neither the write direction, 0, nor the read one. The class function still logs the
    // call, but opens no file and reports success.
    cls(KRV_PARAMETER_IMAGE)->flag = 2;
    EXPECT_EQ(sample_list_parameter_base_attr_run_class(KRV_PARAMETER_IMAGE, nullptr), 0);
    EXPECT_FALSE(krv_file_exists(root.path(kImage)));
    EXPECT_THAT(log(), HasSubstr("flag:2, bitParam:0x0, path:/dev/krv_image.dat\n"));
}

TEST_F(ClassTest, ReadOfMissingFileGivesOpenError)
{
    ASSERT_EQ(sample_list_parameter_base_attr_init(), 0);
    // A read leaves a missing file missing; creating it is the task of a write.
    EXPECT_EQ(get_krv_image_contrast(), -240);
    EXPECT_FALSE(krv_file_exists(root.path(kImage)));
    EXPECT_THAT(log(), HasSubstr(" sample_list_parameter_base_attr_run_class error: fopen /dev/krv_image.dat failed!\n"));
}

TEST_F(ClassTest, UnusableFileGivesOpenErrorBothWays)
{
    ASSERT_EQ(sample_list_parameter_base_attr_init(), 0);
    // A directory under the record's name makes the open fail for both directions, whatever rights
    // the test runs with.
    std::filesystem::create_directory(root.path("/dev/krv_color.dat"));
    EXPECT_EQ(set_krv_color_hue(3), -240);
    EXPECT_EQ(get_krv_color_hue(), -240);
    EXPECT_THAT(log(), HasSubstr("error: fopen /dev/krv_color.dat failed!\n"));
}

TEST_F(ClassTest, StartUpReportsTheLastClassOfAFailedRun)
{
    std::filesystem::create_directory(root.path("/data/krv_wb_one_push.dat"));
    // The blocked record belongs to the last class, index 9, and its error becomes the result. The
    // image record, class 0, has been written all the same.
    EXPECT_EQ(krv_parameter_base_init(), -240);
    EXPECT_EQ(record(kImage), parameter_defaults()[0].values);
    EXPECT_THAT(log(), HasSubstr("error: fopen /data/krv_wb_one_push.dat failed!\n"));
}

// An empty handler is needed: a signal set to SIG_IGN would not interrupt the waiting flock.
static void ignore_signal(int) {}

TEST_F(ClassTest, InterruptedLockWritesNothing)
{
    ASSERT_EQ(krv_parameter_base_init(), 0);
    // This descriptor holds the lock for the whole wait, so the setter can leave its flock call
    // only through the signal.
    int fd = open(root.path(kImage).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    struct sigaction sa {}, old{};
    sa.sa_handler = ignore_signal; // no SA_RESTART: the waiting flock fails with EINTR
    sigaction(SIGUSR1, &sa, &old);
    std::atomic<bool> done{false};
    int32_t result = 1;
    std::thread t([&] {
        result = set_krv_image_contrast(9);
        done = true;
    });
    EXPECT_TRUE(wait_for([] { return flock_waiter_of(getpid()); }));
    // The signal is sent again on each poll until the setter returns, so one that arrives at the
    // wrong moment does no harm.
    EXPECT_TRUE(wait_for([&] {
        pthread_kill(t.native_handle(), SIGUSR1);
        return done.load();
    }));
    // The join comes before the old signal action is restored and before result, a plain variable,
    // is read.
    t.join();
    sigaction(SIGUSR1, &old, nullptr);
    close(fd);
    // -241 stands for a failed lock, as distinct from -240 for a failed open. The setter gives up
    // without trying again, and the record keeps its defaults.
    EXPECT_EQ(result, -241);
    EXPECT_EQ(record(kImage), parameter_defaults()[0].values);
    EXPECT_THAT(log(), HasSubstr("error: flcok EX /dev/krv_image.dat failed!\n"));
}

TEST_F(ClassTest, AccessorsBeforeStartUpAreRefused)
{
    // The list is empty here because each TearDown in this fixture shuts the parameter base down.
    // The accessors then return -1 and touch no file.
    EXPECT_EQ(set_krv_image_contrast(9), -1);
    EXPECT_EQ(get_krv_image_contrast(), -1);
    EXPECT_FALSE(krv_file_exists(root.path(kImage)));
}

TEST_F(ClassTest, ListFlagsAndFunctions)
{
    ASSERT_EQ(sample_list_parameter_base_attr_init(), 0);
    int32_t out = -1;
    EXPECT_EQ(sample_list_parameter_base_attr_set_base_flag(3, 2, 17), 0);
    EXPECT_EQ(sample_list_parameter_base_attr_get_base_flag(3, 2, &out), 0);
    EXPECT_EQ(out, 17);
    EXPECT_EQ(sample_list_parameter_base_attr_set_class_flag(9, 4), 0);
    EXPECT_EQ(sample_list_parameter_base_attr_get_class_flag(9, &out), 0);
    EXPECT_EQ(out, 4);
    // Class indexes run from 0 to 9, so 10 is the first one refused.
    EXPECT_EQ(sample_list_parameter_base_attr_set_class_flag(10, 4), -1);
    // A class without a function is allowed: running it does nothing and returns 0. The table
    // checked below still has its function, so registering changes the list and not the template
    // it was built from.
    EXPECT_EQ(sample_list_parameter_base_attr_register_class_function(7, nullptr), 0);
    EXPECT_EQ(sample_list_parameter_base_attr_run_class(7, nullptr), 0);
    EXPECT_FALSE(krv_file_exists(root.path("/dev/krv_camera_setup.dat")));
    EXPECT_EQ(sample_list_parameter_base_attr_get_class_table()->num, 10);
    EXPECT_NE(sample_list_parameter_base_attr_get_class_table()->pclass[7].classFunction, nullptr);
}

TEST_F(ClassTest, SelfTest)
{
    // The self-test builds the list, runs its accessors and shuts down again, so no start-up call
    // comes before it and the list is empty afterwards.
    EXPECT_EQ(sample_test_list_parameter_base_main(), 0);
    EXPECT_EQ(record(kImage), (std::vector<int32_t>{1234, 9988, 6, 3, 0, 5, 0, 0, 0, 3}));
    EXPECT_EQ(record("/data/krv_wb_one_push.dat"), (std::vector<int32_t>{1, -1, -444, 888}));
    EXPECT_EQ(sample_list_parameter_base_attr_get_class_list()->num, 0);
    std::string l = log();
    EXPECT_THAT(l, HasSubstr(" sample_test_list_parameter_base_main TEST luminance=1234\n"));
    EXPECT_THAT(l, HasSubstr(" sample_test_list_parameter_base_main TEST contrast=9988\n"));
    // The group is read twice: first with the defaults, then with the values the self-test wrote,
    // in the record's order of enable, r_gain, g_gain, b_gain.
    EXPECT_THAT(l, HasSubstr(" get_krv_wb_one_push enable:0, r_gain:2440, g_gain:1024, b_gain:2288\n"));
    EXPECT_THAT(l, HasSubstr(" get_krv_wb_one_push enable:1, r_gain:-1, g_gain:-444, b_gain:888\n"));
    EXPECT_THAT(l, HasSubstr(" sample_list_parameter_base_attr_exit parameter_base exit\n"));
}
