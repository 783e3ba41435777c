// The small helpers offered beside the OSD start.
#include "krv_test_root.h"
#include "video/krv_video_osd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

TEST(OsdHelpers, Gpio26ReadsItsValueAsAnInput)
{
    KrvTestRoot root;
    EXPECT_EQ(get_gpio26_in_value(), -1); // no GPIO class in this root
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("open /sys/class/gpio/export failed"));
    mkdir(root.path("/sys/class").c_str(), 0755);
    mkdir(root.path("/sys/class/gpio").c_str(), 0755);
    krv_write_file(root.path("/sys/class/gpio/export"), "");
    mkdir(root.path("/sys/class/gpio/gpio26").c_str(), 0755); // exported, without its files
    EXPECT_EQ(get_gpio26_in_value(), -1);
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("open /sys/class/gpio/gpio26/direction failed"));
    rmdir(root.path("/sys/class/gpio/gpio26").c_str());
    EXPECT_EQ(get_gpio26_in_value(), 0); // the export made the pin, its value "0"
    krv_write_file(root.path("/sys/class/gpio/gpio26/direction"), "out");
    krv_write_file(root.path("/sys/class/gpio/gpio26/value"), "1\n");
    EXPECT_EQ(get_gpio26_in_value(), 1); // exported already: still read
    EXPECT_THAT(krv_read_file(root.path("/sim/sysfs.log")), HasSubstr("/sys/class/gpio/export 26"));
    EXPECT_EQ(krv_read_file(root.path("/sys/class/gpio/gpio26/direction")).substr(0, 2), "in");
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("what is the value : 1"));
}

TEST(OsdHelpers, RunShellCommand)
{
    KrvTestRoot root;
    EXPECT_EQ(run_shell_command(nullptr), -1);
    EXPECT_EQ(run_shell_command("exit 3"), -1); // the simulation does not allow /bin/sh here
    root.allow("/bin/sh");
    EXPECT_EQ(run_shell_command("exit 3"), 0);  // the command's own status is not reported
    EXPECT_THAT(krv_read_file(root.path("/sim/cmd.log")), HasSubstr("/bin/sh -c exit 3"));
}

} // namespace
