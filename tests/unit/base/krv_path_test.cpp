#include "krv_path.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

TEST(KrvPath, UnchangedWithoutRoot)
{
    unsetenv("KRV_ROOT");
    krv_path_reset();
    EXPECT_FALSE(krv_simulation());
    EXPECT_EQ(krv_path("/data/video.conf"), "/data/video.conf");
    EXPECT_EQ(krv_sim_file("cmd.log"), "");
}

TEST(KrvPath, MapsDevicePathsUnderTheRoot)
{
    KrvTestRoot root;
    ASSERT_TRUE(krv_simulation());
    struct Case {
        const char *in;
        std::string want;
    } cases[] = {
        {"/data/video.conf", root.dir() + "/data/video.conf"},
        {"/dev/krv.log", root.dir() + "/dev/krv.log"},
        {"/home/conf_backup/audio.conf", root.dir() + "/home/conf_backup/audio.conf"},
        {"/mnt/dante/x.sh", root.dir() + "/mnt/dante/x.sh"},
        {"/sys/class/gpio/export", root.dir() + "/sys/class/gpio/export"},
        {"/etc/resolv.conf", root.dir() + "/etc/resolv.conf"},
        {"/proc/ambarella/clock", root.dir() + "/proc/ambarella/clock"},
        // The kernel's own /proc stays real; relative paths are not device paths.
        {"/proc/net/route", "/proc/net/route"},
        {"/proc/self/ns/net", "/proc/self/ns/net"},
        {"relative/file", "relative/file"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(krv_path(c.in), c.want) << c.in;
    // Mapping twice does not stack the root.
    EXPECT_EQ(krv_path(krv_path("/data/a")), root.dir() + "/data/a");
    EXPECT_STREQ(krv_cpath("/dev/x"), (root.dir() + "/dev/x").c_str());
    EXPECT_EQ(krv_sim_file("cmd.log"), root.dir() + "/sim/cmd.log");
}

// The folder is made once per setting of the root: a root set again (its folder gone in
// between) gets it again.
TEST(KrvPath, SimFolderIsMadeForEachRootSetting)
{
    KrvTestRoot root;
    rmdir(root.path("/sim").c_str());
    std::string file = krv_sim_file("a.log");
    struct stat st{};
    EXPECT_EQ(stat(root.path("/sim").c_str(), &st), 0);
    rmdir(root.path("/sim").c_str());
    krv_path_reset();
    EXPECT_EQ(krv_sim_file("a.log"), file);
    EXPECT_EQ(stat(root.path("/sim").c_str(), &st), 0);
}

TEST(KrvPath, CpathRingKeepsSeveralTexts)
{
    KrvTestRoot root;
    const char *a = krv_cpath("/data/a");
    const char *b = krv_cpath("/data/b");
    EXPECT_EQ(std::string(a), root.dir() + "/data/a");
    EXPECT_EQ(std::string(b), root.dir() + "/data/b");
}

TEST(KrvPath, TrailingSlashOfRootIgnored)
{
    KrvTestRoot root;
    setenv("KRV_ROOT", (root.dir() + "//").c_str(), 1);
    krv_path_reset();
    EXPECT_EQ(krv_path("/data/x"), root.dir() + "/data/x");
}

// The unit tests run in the host's network namespace (CTest starts them directly): the check
// must say no there, or code that changes interfaces would touch this machine's own.
TEST(KrvPath, HostNamespaceIsNotPrivate)
{
    EXPECT_FALSE(krv_in_private_netns());
}
