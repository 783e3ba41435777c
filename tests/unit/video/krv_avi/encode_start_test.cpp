/*
 * Checks how streams are started, stopped and aborted by mask, and how the custom commands are
 * packed. A start or stop first queries the state of each stream in the mask and then sends one
 * request for the streams that need it. A stop looks at the states again afterwards and aborts
 * what is still in transition. The simulator can stretch these transitions or fail a request,
 * which is how the tests reach those paths. The last test fills the global command settings and
 * checks the bytes sent for them.
 */
#include "avi_fixture.h"

#include <gmock/gmock.h>

#include <cerrno>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

class EncodeStart : public AviTest {
protected:
    // Streams 0 (H.264) and 1 (H.265) configured, the driver in preview.
    void two_streams()
    {
        preview();
        for (int s = 0; s < 2; s++) {
            // The format goes straight into the simulator and not through the configuration
            // passes, so the journal holds only the requests of the calls under test. The type is
            // the only field filled in.
            iav_stream_cfg c{};
            c.arg.format.type = s == 0 ? IAV_STREAM_TYPE_H264 : IAV_STREAM_TYPE_H265;
            iavsim_put_stream_item(s, IAV_ITEM_FORMAT, c);
        }
    }
};

TEST_F(EncodeStart, StartThenStop)
{
    two_streams();
    CaptureStdout();
    ASSERT_EQ(start_encode_streams(3), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Start encoding for stream 0x3 successfully"));
    // The mask 3 covers streams 0 and 1: one query for each, then a single start for both.
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_QUERY_INFO query=3 stream=0", "IAV_IOC_QUERY_INFO query=3 stream=1",
                                       "IAV_IOC_START_ENCODE mask=0x3"));
    EXPECT_EQ(iavsim_stream_state(1), IAV_STREAM_STATE_ENCODING);

    iavsim_journal_clear();
    CaptureStdout();
    ASSERT_EQ(stop_encode_streams(3), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Stop encoding for stream 0x3 "));
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_QUERY_INFO query=3 stream=0", "IAV_IOC_QUERY_INFO query=3 stream=1",
                                       "IAV_IOC_STOP_ENCODE mask=0x3", "IAV_IOC_QUERY_INFO query=3 stream=0",
                                       "IAV_IOC_QUERY_INFO query=3 stream=1"));
    // Once no stream encodes any more, the driver is back in preview.
    EXPECT_EQ(iavsim_state(), IAV_STATE_PREVIEW);
}

TEST_F(EncodeStart, NothingToStartOrStop)
{
    two_streams();
    ASSERT_EQ(start_encode_streams(1), 0);
    iavsim_journal_clear();
    // Mask 1 names a stream that already encodes and mask 0 names none. Both count as success with
    // the same message, and only the first costs a query.
    for (uint32_t mask : {1u, 0u}) {
        CaptureStdout();
        EXPECT_EQ(start_encode_streams(mask), 0);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr("already in encoding, nothing to do \n"));
    }
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_QUERY_INFO query=3 stream=0"));
    // Stopping idle streams sends neither stop nor abort; an empty mask sends nothing.
    iavsim_journal_clear();
    EXPECT_EQ(stop_encode_streams(2), 0);
    EXPECT_EQ(stop_encode_streams(0), 0);
    // Both queries come from the call with mask 2, which looks at the stream before and after the
    // point where a stop would be sent.
    EXPECT_THAT(journal(),
                ElementsAre("IAV_IOC_QUERY_INFO query=3 stream=1", "IAV_IOC_QUERY_INFO query=3 stream=1"));
}

// A stream caught while starting is not stopped but aborted.
TEST_F(EncodeStart, StreamCaughtStartingIsAborted)
{
    two_streams();
    // Stream 0 will report that it is starting for five queries. The stop uses two of them, so it
    // sees the stream starting both times.
    iavsim_set_transition_queries(0, 5, 0);
    ASSERT_EQ(start_encode_streams(1), 0);
    iavsim_journal_clear();
    CaptureStdout();
    ASSERT_EQ(stop_encode_streams(1), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Abort encoding for stream 0x1 "));
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_QUERY_INFO query=3 stream=0", "IAV_IOC_QUERY_INFO query=3 stream=0",
                                       "IAV_IOC_ABORT_ENCODE mask=0x1"));
    EXPECT_EQ(iavsim_stream_state(0), IAV_STREAM_STATE_IDLE);
}

// A stream still reported as stopping right after the stop is aborted in the same call.
TEST_F(EncodeStart, StreamStillStoppingIsAborted)
{
    two_streams();
    // Stream 1 will report that it is stopping for three queries. The stop does not wait that out:
    // its single second look finds the stream still stopping, and the abort carries only that
    // stream, mask 0x2.
    iavsim_set_transition_queries(1, 0, 3);
    ASSERT_EQ(start_encode_streams(3), 0);
    iavsim_journal_clear();
    ASSERT_EQ(stop_encode_streams(3), 0);
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_QUERY_INFO query=3 stream=0", "IAV_IOC_QUERY_INFO query=3 stream=1",
                                       "IAV_IOC_STOP_ENCODE mask=0x3", "IAV_IOC_QUERY_INFO query=3 stream=0",
                                       "IAV_IOC_QUERY_INFO query=3 stream=1", "IAV_IOC_ABORT_ENCODE mask=0x2"));
    EXPECT_EQ(iavsim_stream_state(1), IAV_STREAM_STATE_IDLE);
    EXPECT_EQ(iavsim_state(), IAV_STATE_PREVIEW);
}

TEST_F(EncodeStart, FailuresAndTheUncalledAbort)
{
    two_streams();
    iavsim_fail(IAV_IOC_START_ENCODE, EIO, 1);
    CaptureStderr();
    EXPECT_EQ(start_encode_streams(1), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_START_ENCODE: Input/output error"));
    // When the state cannot be read, the start gives up with -1.
    iavsim_fail(IAV_IOC_QUERY_INFO, EIO, 1);
    CaptureStderr();
    EXPECT_EQ(start_encode_streams(1), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_QUERY_INFO"));
    // Each failure above was armed for one request only, so this start succeeds.
    ASSERT_EQ(start_encode_streams(3), 0);
    // A failed stop returns before any abort.
    iavsim_fail(IAV_IOC_STOP_ENCODE, EBUSY, 1);
    iavsim_journal_clear();
    CaptureStderr();
    EXPECT_EQ(stop_encode_streams(3), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_STOP_ENCODE: Device or resource busy"));
    // The stop request is the last entry, so neither the second look at the states nor an abort
    // followed it.
    EXPECT_EQ(journal().back(), "IAV_IOC_STOP_ENCODE mask=0x3");
    CaptureStdout();
    // The failed stop left both streams encoding. The abort takes stream 1 down alone and stream 0
    // goes on.
    EXPECT_EQ(abort_encode_streams(2), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("abort encoding for stream 0x2 \n"));
    EXPECT_EQ(iavsim_stream_state(1), IAV_STREAM_STATE_IDLE);
    EXPECT_EQ(iavsim_stream_state(0), IAV_STREAM_STATE_ENCODING);
}

TEST_F(EncodeStart, CustomCommands)
{
    // The settings are global, so they are emptied first to make the check that nothing is sent
    // hold.
    custom_cmd_settings = custom_cmd_settings_t{};
    EXPECT_EQ(apply_custom_cmds(), 0);
    EXPECT_TRUE(journal().empty()); // nothing set, nothing sent
    custom_cmd_settings.board_word = krv_opt{0x1234, 1};
    custom_cmd_settings.vin_led.flash_enable = krv_opt{1, 1};
    custom_cmd_settings.vin_led.ir_led_gpio = krv_opt{77, 1};
    // Bit 2 of the mask goes with entry[2], which is filled on the next line.
    custom_cmd_settings.entry_mask = 1u << 2;
    custom_cmd_settings.entry[2] = {1, {5, 6}};
    custom_cmd_settings.option[1] = krv_opt{9, 1};
    ASSERT_EQ(apply_custom_cmds(), 0);
    // The commands do not go out in numeric order: 4, which carries the options, comes after 5 and
    // 6.
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_CUSTOM_CMDS cmd=0", "IAV_IOC_CUSTOM_CMDS cmd=1",
                                       "IAV_IOC_CUSTOM_CMDS cmd=2", "IAV_IOC_CUSTOM_CMDS cmd=5",
                                       "IAV_IOC_CUSTOM_CMDS cmd=6", "IAV_IOC_CUSTOM_CMDS cmd=4"));
    iav_custom_cmd led = iavsim_custom_cmd(2);
    // Bit 8 of a little-endian word is the lowest bit of its second byte, so the flash enable
    // shows up as data[1].
    EXPECT_EQ(led.data[1], 1);  // bit 8 of word 0
    EXPECT_EQ(led.data[10], 77); // u16 at 10
    iav_custom_cmd entries = iavsim_custom_cmd(6);
    // Entry 2 begins at byte 8 with its leading 1, followed by its two values.
    EXPECT_EQ(entries.data[8], 1);
    EXPECT_EQ(entries.data[9], 5);
    EXPECT_EQ(entries.data[10], 6);
    iav_custom_cmd options = iavsim_custom_cmd(4);
    // The value of option 1 and the mark that it is present lie apart: the 9 is at byte 12 and the
    // mark, 1 << 1, is at byte 16.
    EXPECT_EQ(options.data[12], 9);
    EXPECT_EQ(options.data[16], 2); // presence bit 1
}

} // namespace
