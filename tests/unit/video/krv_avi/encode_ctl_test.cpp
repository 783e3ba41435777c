/*
 * Runs the encoder control calls against the simulated driver: fetching frames, starting and
 * stopping, forcing key frames, mapping the bitstream buffer and the debug set-up. Tests that need
 * running streams call bring_up and then krv_start_encode, which leaves streams 0 and 1 encoding
 * H.264. Frame descriptors carry offsets into the mapped bitstream buffer, so reading a frame
 * needs both the fetch and the mapping. Errors are checked by where they are reported, in the
 * syslog, on stderr or on stdout, as well as by the return value.
 */
#include "pipeline_fixture.h"

#include <sys/mman.h>

#include <cerrno>
#include <chrono>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

class EncodeCtl : public PipelineTest {
protected:
    // Puts the buffer size back to 32 MiB, since one test sets it to 0 in the simulator and later
    // tests map the buffer again.
    void TearDown() override
    {
        iavsim_set_bsb_size(32u << 20);
        PipelineTest::TearDown();
    }
    // Fetches frames until `count` arrived (or 10 s passed).
    std::vector<iav_frame_desc> frames(size_t count)
    {
        std::vector<iav_frame_desc> out;
        // The deadline ends the loop when frames stop coming, so the result can be shorter than
        // asked for and the caller has to check its size. A steady clock is not moved by changes
        // of the system time.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < count && std::chrono::steady_clock::now() < until) {
            venc_frame_desc_t d{};
            d.arg.frame.wait = 1;
            // A return of 0 is not enough: the descriptor may carry the flag for no frame. Such
            // results and failed fetches are skipped and tried again.
            if (krv_get_a_frame(&d) == 0 && !(d.arg.frame.flags & IAV_FRAME_NO_FRAME))
                out.push_back(d.arg.frame);
        }
        return out;
    }
};

TEST_F(EncodeCtl, FrameFetchBeforeAndAfterEncoding)
{
    EXPECT_EQ(krv_get_a_frame(nullptr), -1);
    EXPECT_THAT(syslog(), HasSubstr("krv_get_a_frame input error!"));
    venc_frame_desc_t d{};
    // The result 1 means that there is no frame yet, which is distinct from the -1 of a failed
    // request below.
    EXPECT_EQ(krv_get_a_frame(&d), 1); // nothing encoded yet
    iavsim_fail(IAV_IOC_QUERY_DESC, EIO, 1);
    CaptureStderr();
    EXPECT_EQ(krv_get_a_frame(&d), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_QUERY_DESC"));

    bring_up();
    ASSERT_EQ(krv_start_encode(), 0);
    uint8_t *base = krv_map_bsb();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(krv_get_bsb_length(), 32u << 20);
    // Streams 0 and 1 are encoding, so the last one is 1.
    EXPECT_EQ(get_last_encoding_stream(), 1);
    std::vector<iav_frame_desc> f = frames(6);
    ASSERT_EQ(f.size(), 6u);
    bool s0 = false, s1 = false;
    for (const iav_frame_desc &x : f) {
        s0 = s0 || x.id == 0;
        s1 = s1 || x.id == 1;
        EXPECT_EQ(x.stream_type, (uint32_t)IAV_STREAM_TYPE_H264);
        const uint8_t *p = base + x.data_offset;
        EXPECT_EQ(p[0] | p[1] | p[2], 0); // read in place: an access unit with a 4-byte start code
        EXPECT_EQ(p[3], 1);
    }
    EXPECT_TRUE(s0 && s1); // descriptors of both streams, stream -1 asks for any
    venc_frame_desc_t one{};
    one.arg.frame.wait = 1;
    // The work is done in the condition: up to 100 fetches for stream 1 until one returns 0. The
    // descriptor starts with id 0, so the id 1 checked afterwards must come from a fetched frame.
    for (int k = 0; k < 100 && krv_get_a_frame_special(&one, 1) != 0; k++) {
    }
    EXPECT_EQ(one.arg.frame.id, 1u);
    iavsim_set_state(IAV_STATE_ENCODING);
    // The mapping spans twice the buffer length, 64 MiB for a 32 MiB buffer, so the unmap has to
    // cover both halves.
    munmap(base, 2 * (size_t)krv_get_bsb_length());
}

// The stop closes the driver while the frame pump may still ask for a frame: that fetch fails
// and prints nothing.
TEST_F(EncodeCtl, FrameFetchAfterTheDriverClosedPrintsNothing)
{
    ASSERT_EQ(krv_close_iav(), 0);
    venc_frame_desc_t d{};
    d.arg.frame.wait = 1;
    CaptureStderr();
    EXPECT_EQ(krv_get_a_frame(&d), -1);
    EXPECT_EQ(krv_get_a_frame_special(&d, 0), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(EncodeCtl, StartStopAndKeyFrames)
{
    bring_up();
    ASSERT_EQ(krv_start_encode(), 0);
    iavsim_journal_clear();
    CaptureStdout();
    ASSERT_EQ(krv_start_encode(), 0); // the streams encode already
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("already in encoding, nothing to do"));
    // The one start request counted is that of the first call. The counter is not cleared along
    // with the journal.
    EXPECT_EQ(iavsim_request_count(IAV_IOC_START_ENCODE), 1u);

    iavsim_journal_clear();
    // The second argument picks the item that is sent: 0 gives 0x1002 and 1 gives 0x3002.
    ASSERT_EQ(krv_force_idr_frame(0, 0), 0);
    ASSERT_EQ(krv_force_idr_frame(1, 1), 0);
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x1002",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=1 item=0x3002"));
    // Three requests come from the real-time changes and the fourth is the one forced above.
    EXPECT_EQ(iavsim_idr_requests(1), 4); // every real-time change asks too: set-up, two starts

    ASSERT_EQ(krv_stop_all_encode(), 0);
    EXPECT_EQ(iavsim_state(), IAV_STATE_PREVIEW);
    iavsim_journal_clear();
    ASSERT_EQ(krv_stop_all_encode(), 0); // nothing encodes: no stop request
    // Each stream is queried twice, before the point where a stop would be sent and again after
    // it.
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_QUERY_INFO query=3 stream=0", "IAV_IOC_QUERY_INFO query=3 stream=1",
                                       "IAV_IOC_QUERY_INFO query=3 stream=0", "IAV_IOC_QUERY_INFO query=3 stream=1"));

    iavsim_fail(IAV_IOC_SET_STREAM_CONFIG, EIO, 1);
    CaptureStderr();
    EXPECT_EQ(krv_force_idr_frame(0, 0), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_SET_STREAM_CONFIG"));
}

TEST_F(EncodeCtl, NoBitstreamBuffer)
{
    iavsim_set_bsb_size(0);
    EXPECT_EQ(krv_map_bsb(), nullptr);
    EXPECT_THAT(syslog(), HasSubstr("IAV_PART_BSB is not allocated."));
    // A failed query also gives a null pointer, but it is reported on stderr, while a missing
    // buffer goes to the syslog.
    iavsim_fail(IAV_IOC_QUERY_MEMBLOCK, EIO, 1);
    CaptureStderr();
    EXPECT_EQ(krv_map_bsb(), nullptr);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_QUERY_MEMBLOCK"));
}

TEST_F(EncodeCtl, OnlyOptionFourIsSentByTheDebugSetUp)
{
    debug_options.option4 = krv_opt8{1, 1};
    ASSERT_EQ(do_debug_setup(), 0);
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_SET_DEBUG_CONFIG option=4 value=1"));
    // The audits, when switched on, read back and print.
    debug_options_reset();
    debug_options.audit_enc_drop.report = krv_opt8{1, 1};
    debug_options.audit_vout_underflow.report = krv_opt8{1, 1};
    CaptureStdout();
    ASSERT_EQ(do_debug_setup(), 0);
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("==== [Audit - Enc Info] ====\nStream[0] enc frame drop count: 0\n"));
    EXPECT_THAT(out, HasSubstr("Voutc[1] underflow count: 0"));
    iavsim_set_state(IAV_STATE_PREVIEW);
    // At this rate the 60 frames take about half a second.
    iav_vin_fps fast{0, 4266667, 0}; // 120 frames/s: the test waits 60 frames
    ASSERT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_VIN_SET_FPS, &fast), 0);
    CaptureStdout();
    ASSERT_EQ(wait_next_frame_test(), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("== Max ["));
}

TEST_F(EncodeCtl, UnreferencedHelpers)
{
    bring_up();
    ASSERT_EQ(krv_start_encode(), 0);
    ASSERT_EQ(krv_flush_frame_desc(), 0);
    // The first two arguments select the buffer and the last two give its new size, as the
    // read-back on the next line shows.
    krv_change_source_size(0, 1, 352, 288);
    EXPECT_EQ(iavsim_buffer(0, 1).out_size.width, 352u);
    ASSERT_EQ(krv_stop_one_stream(1), 0);
    EXPECT_EQ(iavsim_stream_state(1), IAV_STREAM_STATE_IDLE);
    EXPECT_EQ(iavsim_stream_state(0), IAV_STREAM_STATE_ENCODING);
    // The stopped stream is recorded as a bit: stream 1 gives 1 << 1, which is 2.
    EXPECT_EQ(stop_stream_mask, 2u);
}

} // namespace
