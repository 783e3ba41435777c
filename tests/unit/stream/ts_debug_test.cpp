// The transport-stream debug writers.
#include "krv_test_root.h"
#include "stream/ts_output.h"

#include <filesystem>

namespace
{

// Runs the two debug writers against files under the test root. save_ts_to_file returns 0 or -1
// and keeps adding to its file, while save_ts_to_nfs returns the bytes written.
TEST(TsDebug, SaveToFileAppendsAndReportsAMissingStick)
{
    KrvTestRoot root;
    EXPECT_EQ(-1, save_ts_to_file("abc", 3)); // no /mnt/usb
    EXPECT_NE(krv_read_file(root.path("/sim/syslog.log")).find("fopen " + root.path("/mnt/usb/demo.ts") + " failed"),
              std::string::npos);
    std::filesystem::create_directories(root.path("/mnt/usb"));
    EXPECT_EQ(0, save_ts_to_file("abc", 3));
    EXPECT_EQ(0, save_ts_to_file("def", 3));
    EXPECT_EQ(krv_read_file(root.path("/mnt/usb/demo.ts")), "abcdef");
}

TEST(TsDebug, SaveToNfsTruncatesOnceAndKeepsWriting)
{
    KrvTestRoot root;
    std::filesystem::create_directories(root.path("/nfsroot"));
    krv_write_file(root.path("/nfsroot/TS.h264"), "old content");
    // Only the first call drops the old content; the second continues behind it, giving 123456.
    EXPECT_EQ(4, save_ts_to_nfs("1234", 4));
    EXPECT_EQ(2, save_ts_to_nfs("56", 2));
    EXPECT_EQ(krv_read_file(root.path("/nfsroot/TS.h264")), "123456");
}

} // namespace
