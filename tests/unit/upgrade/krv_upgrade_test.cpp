/*
 * Drives krv_upgrade through its thread start and stop calls against partitions set up under a
 * test root, then checks the partition contents, the callbacks' record and the trace log. The
 * upgrade runs asynchronously, so a test fills in param, starts it and blocks until the result
 * callback marks the record done. The same record works the other way too: its hold flag lets a
 * test freeze the upgrade inside a callback and act while it is running.
 */
#include "core/dbgout.h"
#include "upgrade/krv_upgrade.h"
#include "mtd_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One erase block, 4096 bytes going by the traces below: two blocks are logged as flash size 8192.
const uint32_t kEs = kTestEraseSize;

// What the callbacks saw; they are plain functions, so the record is global.
struct seen_t {
    // Guards done and result. The plain counters are written without it, so tests read them only
    // after the upgrade has finished.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // A starting value that no test expects, so a result callback that never ran can't look like
    // success or a known failure.
    int32_t result = 99;
    int starts = 0;
    int completes = 0;
    int32_t complete_bytes = -1;
    std::atomic<bool> hold{false}; // the callback upgrade waits while set
    std::atomic<bool> in_callback{false};
} *g_seen;

void on_start() { ++g_seen->starts; }
void on_complete(int32_t bytes)
{
    ++g_seen->completes;
    g_seen->complete_bytes = bytes;
}
void on_result(int32_t r)
{
    // Result and flag change under the lock the waiter holds while testing done, so the wake-up
    // can't slip in between its test and its sleep.
    std::lock_guard<std::mutex> lk(g_seen->m);
    g_seen->result = r;
    g_seen->done = true;
    g_seen->cv.notify_all();
}
int32_t held_callback(krv_upgrade_param_t *)
{
    // Raised before the wait. With hold left false the loop ends at once, so this also serves as a
    // plain callback that succeeds.
    g_seen->in_callback = true;
    while (g_seen->hold)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
}
// A distinctive nonzero value, to show that the callback's own code reaches the result callback
// instead of a general -1.
int32_t failing_callback(krv_upgrade_param_t *) { return 5; }
// Waits in the start callback until the test has asked the upgrade to stop.
void start_then_wait_for_stop()
{
    g_seen->in_callback = true;
    while (g_seen->hold)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class KrvUpgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        traceout_reset();
        g_seen = &seen;
        param.start_callback = on_start;
        param.complete_callback = on_complete;
        param.result_callback = on_result;
    }
    void TearDown() override
    {
        // Must come before the stop, which returns only when the thread has ended: a callback
        // still waiting on hold would block it forever. Stopping here also ensures the thread is
        // finished before seen, param and path are destroyed, even when an assertion left the test
        // early.
        seen.hold = false;
        krv_upgrade_pthread_stop(&param);
        traceout_reset();
    }
    // Runs the request to its end; its result.
    int32_t run()
    {
        {
            // Clears the flag of an earlier run in the same test, which would otherwise satisfy
            // the wait below immediately.
            std::lock_guard<std::mutex> lk(seen.m);
            seen.done = false;
        }
        // 1000 means the start was refused and 1001 that no result came within 10 seconds; neither
        // collides with a code the tests expect.
        if (krv_upgrade_pthread_start(&param) != 0)
            return 1000;
        std::unique_lock<std::mutex> lk(seen.m);
        if (!seen.cv.wait_for(lk, std::chrono::seconds(10), [this] { return seen.done; }))
            return 1001;
        return seen.result;
    }
    // The partition range is half open: 0, 2 covers mtd0 and mtd1. Offsets and callbacks are left
    // as they are, so values set by a test carry over to its later requests.
    void file_request(const std::string &img, int32_t start, int32_t end)
    {
        krv_write_file(root.path("/dev/upgrade.img"), img);
        // Kept in the fixture because param holds only a pointer into it, which the upgrade thread
        // uses after this returns.
        path = "/dev/upgrade.img";
        param.mode = KRV_UPGRADE_MODE_FILE;
        param.file_path = path.data();
        param.size = (int32_t)img.size();
        param.start_mtd_num = start;
        param.end_mtd_num = end;
    }
    std::string part(int n) { return krv_read_file(root.path("/dev/mtd" + std::to_string(n))); }
    std::string trace() { return krv_read_file(root.path("/dev/krv.log")); }
    KrvTestRoot root;
    seen_t seen;
    krv_upgrade_param_t param;
    std::string path;
};

TEST_F(KrvUpgrade, FileOverTwoNandPartitions)
{
    make_mtd(root, 0, 3);
    make_mtd(root, 1, 5);
    std::string img = make_image(8 * kEs);
    file_request(img, 0, 2);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(part(0) + part(1), img);
    EXPECT_EQ(seen.starts, 1);
    EXPECT_EQ(seen.completes, 1);
    EXPECT_EQ(seen.complete_bytes, (int32_t)img.size());
    EXPECT_EQ(param.cur_offset, (int32_t)img.size());
    EXPECT_EQ(param.state, 0);
    // mtd0 takes the first 3 blocks (12288 bytes), so mtd1 starts at that file offset and takes
    // the other 5 (20480 bytes).
    EXPECT_THAT(trace(), HasSubstr("/dev/mtd1 write size: 20480,file_offset: 12288\n\n"));
    EXPECT_THAT(trace(), HasSubstr("mtd upgrade complete\n\n"));
    EXPECT_THAT(trace(), HasSubstr("src/krv_upgrade +"));

    // The same image again: nothing is erased or written.
    unlink(root.path("/sim/mtd.log").c_str());
    // The operation log was just removed, so the counts below cover this second run alone.
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(mtd_ops(root, "erase"), 0);
    EXPECT_EQ(mtd_ops(root, "write"), 0);
    EXPECT_EQ(seen.completes, 2);
}

// A NAND bad block in a partition with room to spare is skipped and the upgrade succeeds;
// when the data then no longer fits in the partition, the upgrade fails.
TEST_F(KrvUpgrade, NandBadBlockIsSkippedUntilThePartitionRunsOut)
{
    make_mtd(root, 0, 4, "type=4\nbad=1\n", std::string(4 * kEs, 'o'));
    std::string img = make_image(3 * kEs);
    file_request(img, 0, 1);
    ASSERT_EQ(run(), 0);
    // With one spare block, image blocks 0, 1, 2 land in partition blocks 0, 2, 3, and bad block 1
    // keeps its old filling.
    EXPECT_EQ(part(0), block(img, 0) + std::string(kEs, 'o') + block(img, 1) + block(img, 2));
    EXPECT_EQ(seen.complete_bytes, (int32_t)img.size());

    // Two bad blocks leave 2 usable ones for 3 blocks of data.
    make_mtd(root, 0, 4, "type=4\nbad=1,2\n", std::string(4 * kEs, 'o'));
    EXPECT_EQ(run(), -1);
    EXPECT_THAT(trace(), HasSubstr("the partition ends before the data, 2 bad block(s) skipped"));
}

TEST_F(KrvUpgrade, OffsetsInImageAndFirstPartition)
{
    make_mtd(root, 0, 2, "type=4\n", std::string(2 * kEs, 'o'));
    make_mtd(root, 1, 2, "type=4\n", std::string(2 * kEs, 'o'));
    std::string img = make_image(3 * kEs);
    file_request(img, 0, 2);
    param.offset = (int32_t)kEs;                // skip the image's first block
    param.start_mtd_addr_offset = (int32_t)kEs; // and the first partition's
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(part(0), std::string(kEs, 'o') + block(img, 1));
    EXPECT_EQ(part(1), block(img, 2) + std::string(kEs, 'o'));
    EXPECT_THAT(trace(), HasSubstr("Run out of file size\n"));
    // Counts the bytes written, not the end position in the image: 3 blocks less the one skipped.
    EXPECT_EQ(seen.complete_bytes, (int32_t)(2 * kEs));
}

TEST_F(KrvUpgrade, RangeSmallerThanImageWritesWhatFits)
{
    for (int n = 0; n < 3; ++n)
        make_mtd(root, n, 2);
    std::string img = make_image(5 * kEs);
    file_request(img, 0, 2);
    ASSERT_EQ(run(), 0);
    // The range holds 4 blocks, so the fifth is dropped and the run still reports success; mtd2
    // lies outside the range.
    EXPECT_EQ(part(0) + part(1), img.substr(0, 4 * kEs));
    EXPECT_EQ(seen.complete_bytes, (int32_t)(4 * kEs));
}

TEST_F(KrvUpgrade, EmptyRangeStillCompletes)
{
    make_mtd(root, 0, 2);
    file_request(make_image(kEs), 1, 1);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(seen.complete_bytes, 0);
    EXPECT_EQ(mtd_ops(root, "write"), 0);
}

TEST_F(KrvUpgrade, RequestChecks)
{
    make_mtd(root, 0, 2);
    struct {
        const char *what;
        std::function<void(krv_upgrade_param_t &)> change;
        // An empty string matches any trace, so such a case checks the result only. The trace also
        // accumulates over the cases.
        const char *log;
    } cases[] = {
        {"empty file", [](krv_upgrade_param_t &p) { p.size = 0; }, "upgrade file size error!, file size:0, flash size:8192\n\n"},
        {"size differs", [](krv_upgrade_param_t &p) { p.size = 5; }, "upgrade file size error!, file size:"},
        {"no such partition", [](krv_upgrade_param_t &p) { p.end_mtd_num = 2; }, "mtd_num parameter error\n"},
        {"no file", [](krv_upgrade_param_t &p) { p.file_path = nullptr; }, "file_path parameter error\n"},
        {"addr offset", [](krv_upgrade_param_t &p) { p.start_mtd_addr_offset = 3 * kEs; }, "start_mtd_addr_offset parameter error\n"},
        {"unknown mode", [](krv_upgrade_param_t &p) { p.mode = 7; }, ""},
    };
    for (const auto &c : cases) {
        // Rebuilds the request, but not start_mtd_addr_offset: a case placed after "addr offset"
        // inherits its 3 blocks.
        file_request(c.what == std::string("empty file") ? "" : make_image(kEs), 0, 1);
        c.change(param);
        EXPECT_EQ(run(), -1) << c.what;
        EXPECT_THAT(trace(), HasSubstr(c.log)) << c.what;
    }
    EXPECT_EQ(seen.completes, 0);
    EXPECT_THAT(trace(), HasSubstr("mtd_upgrade_file_mode error\n"));
}

TEST_F(KrvUpgrade, MemoryModeAndNoDevices)
{
    std::string img = make_image(2 * kEs);
    param.mode = KRV_UPGRADE_MODE_MEM;
    param.buf = (const uint8_t *)img.data();
    param.size = (int32_t)img.size();
    param.end_mtd_num = 1;
    EXPECT_EQ(run(), -1);
    EXPECT_THAT(trace(), HasSubstr("mtd_num error, num=0\n\n"));
    make_mtd(root, 0, 2);
    // The same request now succeeds, so partitions are looked up on each run.
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(part(0), img);
}

// A block that never reads back right fails the upgrade instead of passing as done.
TEST_F(KrvUpgrade, VerifyFailureFailsTheUpgrade)
{
    make_mtd(root, 0, 2, "type=4\nreadfault=1:100\n");
    std::string img = make_image(2 * kEs);
    file_request(img, 0, 1);
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(seen.completes, 0);
    EXPECT_THAT(trace(), HasSubstr("krv_mtd2 error\n"));
}

TEST_F(KrvUpgrade, CallbackModeNeverOpensAPartition)
{
    file_request(make_image(kEs), 0, 5); // no partitions at all
    param.mtd_upgrade_process_callback = held_callback;
    param.offset = 3;
    ASSERT_EQ(run(), 0);
    // With a callback doing the work, the reported byte count is the request's offset.
    EXPECT_EQ(seen.complete_bytes, 3);
    EXPECT_THAT(trace(), HasSubstr("mtd upgrading ...\n\n"));
    param.mtd_upgrade_process_callback = failing_callback;
    EXPECT_EQ(run(), 5);
    EXPECT_THAT(trace(), HasSubstr("mtd_upgrade_process_callback error\n"));
}

TEST_F(KrvUpgrade, PackageNeedsItsCallback)
{
    file_request(make_image(kEs), 0, 0);
    param.mode = KRV_UPGRADE_MODE_PKG;
    EXPECT_EQ(run(), -1);
    EXPECT_THAT(trace(), HasSubstr("pkg_upgrade_process not supported\n"));
    // The start callback fires even though the run then fails for lack of a package callback.
    EXPECT_EQ(seen.starts, 1);
    param.pkg_upgrade_process_callback = held_callback;
    param.offset = 9;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(seen.complete_bytes, 9);
    EXPECT_THAT(trace(), HasSubstr("pkg upgrade complete\n\n"));
}

TEST_F(KrvUpgrade, SecondStartWhileRunningIsRefused)
{
    file_request(make_image(kEs), 0, 1);
    param.mtd_upgrade_process_callback = held_callback;
    // Keeps the first upgrade running, so the second start is certain to meet it.
    seen.hold = true;
    ASSERT_EQ(krv_upgrade_pthread_start(&param), 0);
    EXPECT_EQ(krv_upgrade_pthread_start(&param), -1);
    EXPECT_THAT(trace(), HasSubstr("the upgrade pthread has started\n"));
    EXPECT_EQ(krv_upgrade_pthread_start(nullptr), -1);
    EXPECT_THAT(trace(), HasSubstr("parameter error\n"));
    seen.hold = false;
    std::unique_lock<std::mutex> lk(seen.m);
    ASSERT_TRUE(seen.cv.wait_for(lk, std::chrono::seconds(10), [this] { return seen.done; }));
    EXPECT_EQ(seen.result, 0);
}

TEST_F(KrvUpgrade, StopEndsBeforeTheNextPartition)
{
    make_mtd(root, 0, 1);
    make_mtd(root, 1, 1);
    std::string before = part(0) + part(1);
    file_request(make_image(2 * kEs), 0, 2);
    param.start_callback = start_then_wait_for_stop;
    seen.hold = true;
    ASSERT_EQ(krv_upgrade_pthread_start(&param), 0);
    while (!seen.in_callback)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stop blocks this thread until the upgrade ends, so another one has to release the callback.
    // It waits for state 1, the sign that the stop was requested; releasing earlier could let the
    // upgrade write a partition first.
    std::thread release([this] {
        while (param.state != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen.hold = false;
    });
    EXPECT_EQ(krv_upgrade_pthread_stop(&param), 0); // returns once the thread has ended
    release.join();
    EXPECT_TRUE(seen.done);
    EXPECT_EQ(seen.result, 0);
    // A stopped upgrade also reports 0; the absent complete callback is what tells it from a
    // finished one.
    EXPECT_EQ(seen.completes, 0);
    EXPECT_EQ(param.state, 0);
    EXPECT_EQ(part(0) + part(1), before);
    EXPECT_THAT(trace(), HasSubstr("Upgrad Exit\n\n"));
    EXPECT_THAT(trace(), HasSubstr("krv_upgrade_pthread_stop\n"));
}

TEST_F(KrvUpgrade, StopOnIdleRequestReturnsAtOnce)
{
    EXPECT_EQ(krv_upgrade_pthread_stop(&param), 0);
    EXPECT_EQ(krv_upgrade_pthread_stop(nullptr), -1);
    EXPECT_THAT(trace(), Not(HasSubstr("krv_upgrade_pthread_stop\n")));
}

} // namespace
