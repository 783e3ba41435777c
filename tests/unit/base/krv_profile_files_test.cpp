// The settings profiles' files are kept only while the catalogue names them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "krv_profile_files.h"
#include "krv_test_root.h"

namespace {

bool exists(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

} // namespace

TEST(ProfileFiles, OnlyWhatTheCatalogueNamesIsKept)
{
    KrvTestRoot root;
    const char *const named[] = {"profile_aaaaaaaaaaaaaaa.conf", "profile_bbbbbbbbbbbbbbb.conf"};
    const char *const unnamed[] = {"profile_ccccccccccccccc.conf", "profile_000000000000009.conf"};
    // Not profile files of an identifier: kept whatever the catalogue says.
    const char *const others[] = {"profile_short.conf", "profile_AAAAAAAAAAAAAAA.conf", "profiles.conf",
                                  "profile_ddddddddddddddd.conf.bak", "video.conf"};
    for (const char *n : named)
        krv_write_file(root.path(std::string("/data/") + n), "profileName = \"x\"\n");
    for (const char *n : unnamed)
        krv_write_file(root.path(std::string("/data/") + n), "profileName = \"x\"\n");
    for (const char *n : others)
        krv_write_file(root.path(std::string("/data/") + n), "x\n");
    // One entry named by its key, one by the file its value names; a broken line names nothing.
    krv_write_file(root.path("/data/cat.conf"),
                   "name.aaaaaaaaaaaaaaa = \"A\"\npath.aaaaaaaaaaaaaaa = \"/data/profile_aaaaaaaaaaaaaaa.conf\"\n"
                   "path.zzzzzzzzzzzzzzz = \"/data/profile_bbbbbbbbbbbbbbb.conf\"\n"
                   "path.ccccccccccccccc = \"/data/profile_ccccccccccccccc.conf\n");
    EXPECT_EQ(krv_profile_prune("/data", "/data/cat.conf"), 2);
    for (const char *n : named)
        EXPECT_TRUE(exists(root.path(std::string("/data/") + n))) << n;
    for (const char *n : unnamed)
        EXPECT_FALSE(exists(root.path(std::string("/data/") + n))) << n;
    for (const char *n : others)
        EXPECT_TRUE(exists(root.path(std::string("/data/") + n))) << n;
    // Without a catalogue no profile is named.
    EXPECT_EQ(krv_profile_prune("/data", "/data/none.conf"), 2);
    EXPECT_FALSE(exists(root.path("/data/profile_aaaaaaaaaaaaaaa.conf")));
    // A folder that cannot be read.
    EXPECT_EQ(krv_profile_prune("/nosuchdir", "/data/none.conf"), -1);
}
