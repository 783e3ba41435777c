#include "krv_path.h"
#include "krv_sim_node.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

// Every creation, removal or renaming of a watched file gives a new version at the next call;
// other files of the folder and changes to a file's content do not.
TEST(SimFileWatch, VersionChangesWithTheWatchedFilesOnly)
{
    KrvTestRoot root;
    const std::string knob = root.path("/sim/knob"), node = root.path("/dev/node");
    sim_file_watch watch;
    watch.watch({knob, node});
    unsigned long v = watch.version();
    EXPECT_EQ(watch.version(), v);

    struct Step {
        const char *what;
        std::function<void()> act;
        bool changes;
    } steps[] = {
        {"other file created", [&] { krv_write_file(root.path("/sim/other"), ""); }, false},
        {"other file renamed", [&] { rename(root.path("/sim/other").c_str(), root.path("/sim/other2").c_str()); }, false},
        {"knob created", [&] { krv_write_file(knob, ""); }, true},
        {"knob written", [&] { krv_write_file(knob, "1"); }, false},
        {"knob removed", [&] { unlink(knob.c_str()); }, true},
        {"node renamed in", [&] { rename(root.path("/sim/other2").c_str(), node.c_str()); }, true},
        {"node renamed away", [&] { rename(node.c_str(), root.path("/sim/other").c_str()); }, true},
    };
    for (const Step &s : steps) {
        s.act();
        unsigned long now = watch.version();
        EXPECT_EQ(now != v, s.changes) << s.what;
        v = now;
        EXPECT_EQ(watch.version(), v) << s.what;
    }
}

// A watched folder removed and made again is watched again.
TEST(SimFileWatch, FolderMadeAgainIsWatchedAgain)
{
    KrvTestRoot root;
    const std::string knob = root.path("/sim/knob");
    sim_file_watch watch;
    watch.watch({knob});
    unsigned long v = watch.version();
    std::filesystem::remove_all(root.path("/sim"));
    EXPECT_NE(watch.version(), v);
    mkdir(root.path("/sim").c_str(), 0755);
    v = watch.version();
    EXPECT_EQ(watch.version(), v);
    krv_write_file(knob, "");
    EXPECT_NE(watch.version(), v);
}

// Without a folder to watch every call gives a new version.
TEST(SimFileWatch, UnwatchableFolderAlwaysChanges)
{
    KrvTestRoot root;
    sim_file_watch watch;
    watch.watch({root.path("/missing/knob")});
    unsigned long v = watch.version();
    EXPECT_NE(watch.version(), v);
}
