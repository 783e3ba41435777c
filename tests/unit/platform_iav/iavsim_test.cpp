/*
 * Checks the control side of a simulated IAV driver: which requests it accepts in which state,
 * what it stores, and how it logs requests or fails them on demand. The fixture opens an empty
 * file as the device with encoding switched off, and its helpers turn a call into a plain errno
 * value so that a refusal fits in one comparison. Tests send requests and then look at the outcome
 * either by reading it back through the driver or by asking the iavsim_ functions. The working
 * order is idle, input mode, preview, stream format, encode start, and several tests break it on
 * purpose.
 */
#include "iav_ioctl.h"
#include "iavsim.h"
#include "krv_test_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/ioctl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Leaves the driver in its initial state, before the first idle, so that the order of states can
// be tested from the very beginning. Tests that need more call to_preview themselves.
class IavSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulator's state belongs to the process and not to this object, so it is cleared
        // before each test.
        iavsim_reset();
        iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
        krv_write_file(root.path("/dev/iav"), "");
        fd = open(root.path("/dev/iav").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        iavsim_set_encode_mode(IAVSIM_ENCODE_AUTO);
        // A test that closes the descriptor itself sets it to -1, which keeps it from being closed
        // twice.
        if (fd >= 0)
            close(fd);
    }
    // errno of a failed request, 0 when it passed.
    int req(unsigned long request, void *arg)
    {
        // errno is read only after a failure, because a call that succeeds need not clear it.
        return iav_ioctl(fd, request, arg) == 0 ? 0 : errno;
    }
    // For requests whose argument is a number and not a pointer, such as the stream mask of
    // START_ENCODE.
    int req_value(unsigned long request, unsigned long value)
    {
        return iav_ioctl(fd, request, value) == 0 ? 0 : errno;
    }
    // Returns the errno instead of asserting, because many tests expect the format to be refused.
    int set_format(uint32_t stream, uint32_t type)
    {
        iav_stream_cfg c{};
        c.id = stream;
        c.item = IAV_ITEM_FORMAT;
        c.arg.format.type = type;
        c.arg.format.width = 640;
        c.arg.format.height = 360;
        return req(IAV_IOC_SET_STREAM_CONFIG, &c);
    }
    // Sends an all-zero record, so it shows whether an item is accepted for a stream, not whether
    // its value is kept.
    int item(uint32_t stream, uint32_t item, bool set)
    {
        iav_stream_cfg c{};
        c.id = stream;
        c.item = item;
        return req(set ? IAV_IOC_SET_STREAM_CONFIG : IAV_IOC_GET_STREAM_CONFIG, &c);
    }
    // Each call is a real query and uses up one of the transitional answers set with
    // iavsim_set_transition_queries. Use iavsim_stream_state or iavsim_state to look from outside
    // the driver's requests.
    uint32_t stream_state(uint32_t stream)
    {
        iav_query_info q{};
        q.qid = IAV_INFO_STREAM;
        q.arg.stream.id = stream;
        EXPECT_EQ(req(IAV_IOC_QUERY_INFO, &q), 0);
        return q.arg.stream.state;
    }
    // An input mode: preview needs one.
    int set_vin_mode()
    {
        iav_vin_mode m{};
        m.video_mode = 65;
        m.bits = 10;
        return req(IAV_IOC_VIN_SET_MODE, &m);
    }
    // Adds three entries to the journal, which the journal and fault tests count on. A failed
    // ASSERT in here returns to the test, which then carries on.
    void to_preview()
    {
        iav_enter_idle idle{};
        idle.flags = 1;
        ASSERT_EQ(req(IAV_IOC_ENTER_IDLE, &idle), 0);
        ASSERT_EQ(set_vin_mode(), 0);
        ASSERT_EQ(req_value(IAV_IOC_ENABLE_PREVIEW, 0ul), 0);
    }
    KrvTestRoot root;
    int fd = -1;
};

TEST_F(IavSim, DriverStatesAndTheirOrder)
{
    // 99 is preset so that a request which leaves the variable untouched cannot pass for the
    // initial state.
    int state = 99;
    ASSERT_EQ(req(IAV_IOC_GET_IAV_STATE, &state), 0);
    EXPECT_EQ(state, IAV_STATE_INIT);
    EXPECT_EQ(req_value(IAV_IOC_ENABLE_PREVIEW, 0ul), EPERM); // preview only from idle
    EXPECT_EQ(set_format(0, IAV_STREAM_TYPE_H264), EPERM);    // streams are set up in preview
    iav_enter_idle idle{};
    EXPECT_EQ(set_vin_mode(), EPERM); // the input is set up while idle
    ASSERT_EQ(req(IAV_IOC_ENTER_IDLE, &idle), 0);
    EXPECT_EQ(iavsim_state(), IAV_STATE_IDLE);
    EXPECT_EQ(req_value(IAV_IOC_ENABLE_PREVIEW, 0ul), EPERM); // no input mode yet
    ASSERT_EQ(set_vin_mode(), 0);
    ASSERT_EQ(req_value(IAV_IOC_ENABLE_PREVIEW, 0ul), 0);
    EXPECT_EQ(iavsim_state(), IAV_STATE_PREVIEW);
    EXPECT_EQ(req_value(IAV_IOC_ENABLE_PREVIEW, 0ul), EPERM);
    // With no stream encoding at all the refusal is EPERM. When another stream does encode,
    // stopping an idle one gives EINVAL, as the next test shows.
    EXPECT_EQ(req_value(IAV_IOC_STOP_ENCODE, 1ul), EPERM); // nothing encodes
    ASSERT_EQ(set_format(0, IAV_STREAM_TYPE_H264), 0);
    ASSERT_EQ(req_value(IAV_IOC_START_ENCODE, 1ul), 0);
    EXPECT_EQ(iavsim_state(), IAV_STATE_ENCODING);
    EXPECT_EQ(iavsim_stream_state(0), IAV_STREAM_STATE_ENCODING);
    // Stopping the last encoding stream takes the whole driver back to preview, so the next start
    // needs no new setup.
    ASSERT_EQ(req_value(IAV_IOC_STOP_ENCODE, 1ul), 0);
    EXPECT_EQ(iavsim_state(), IAV_STATE_PREVIEW);
    // Idle from encoding cuts the streams off.
    ASSERT_EQ(req_value(IAV_IOC_START_ENCODE, 1ul), 0);
    ASSERT_EQ(req(IAV_IOC_ENTER_IDLE, &idle), 0);
    EXPECT_EQ(iavsim_stream_state(0), IAV_STREAM_STATE_IDLE);
    EXPECT_EQ(iavsim_state(), IAV_STATE_IDLE);
}

TEST_F(IavSim, EncodeStartStopAndAbortRefusals)
{
    to_preview();
    EXPECT_EQ(req_value(IAV_IOC_START_ENCODE, 1ul), EINVAL); // stream 0 has no codec
    ASSERT_EQ(set_format(0, IAV_STREAM_TYPE_H264), 0);
    ASSERT_EQ(set_format(1, IAV_STREAM_TYPE_H265), 0);
    // An empty mask is refused, and so is one that names stream 13, a number the item requests
    // also reject.
    EXPECT_EQ(req_value(IAV_IOC_START_ENCODE, 0ul), EINVAL);
    EXPECT_EQ(req_value(IAV_IOC_START_ENCODE, 1ul << 13), EINVAL);
    ASSERT_EQ(req_value(IAV_IOC_START_ENCODE, 1ul), 0);
    // Mask 3 names streams 0 and 1. Stream 1 is ready to start, so its idle state afterwards shows
    // that the mask is checked as a whole before anything starts.
    EXPECT_EQ(req_value(IAV_IOC_START_ENCODE, 3ul), EBUSY);      // stream 0 encodes already
    EXPECT_EQ(iavsim_stream_state(1), IAV_STREAM_STATE_IDLE);     // and nothing of the mask started
    EXPECT_EQ(set_format(0, IAV_STREAM_TYPE_H265), EBUSY);        // no format change while encoding
    EXPECT_EQ(req_value(IAV_IOC_STOP_ENCODE, 2ul), EINVAL);       // stream 1 does not encode
    // Stream 1 is idle here, and the same mask would be refused by a stop; abort accepts it and
    // ends stream 0.
    ASSERT_EQ(req_value(IAV_IOC_ABORT_ENCODE, 3ul), 0);           // abort takes any state
    EXPECT_EQ(iavsim_stream_state(0), IAV_STREAM_STATE_IDLE);
    EXPECT_EQ(iavsim_state(), IAV_STATE_PREVIEW);
}

TEST_F(IavSim, ItemsBelongToTheirCodec)
{
    to_preview();
    ASSERT_EQ(set_format(0, IAV_STREAM_TYPE_H264), 0);
    ASSERT_EQ(set_format(1, IAV_STREAM_TYPE_H265), 0);
    ASSERT_EQ(set_format(2, IAV_STREAM_TYPE_MJPEG), 0);
    EXPECT_EQ(item(0, IAV_ITEM_H264_RATE_CONTROL, false), 0);
    EXPECT_EQ(item(0, IAV_ITEM_H265_RATE_CONTROL, false), EINVAL);
    EXPECT_EQ(item(1, IAV_ITEM_H264_GOP, true), EINVAL);
    EXPECT_EQ(item(1, IAV_ITEM_H265_GOP, true), 0);
    EXPECT_EQ(item(2, IAV_ITEM_MJPEG_QUALITY, true), 0);
    EXPECT_EQ(item(2, IAV_ITEM_H264_SLICES, true), EINVAL);
    EXPECT_EQ(item(3, IAV_ITEM_FRAME_FACTOR, false), 0); // common items answer for every stream
    EXPECT_EQ(item(3, IAV_ITEM_H264_RATE_CONTROL, false), EINVAL);
    EXPECT_EQ(item(13, IAV_ITEM_FORMAT, false), EINVAL);
    // An item number the driver does not know is refused even on a configured stream.
    EXPECT_EQ(item(0, 0x5000, true), EINVAL);
    // A key frame may be asked of any configured stream by either item, never of an
    // unconfigured one.
    EXPECT_EQ(item(2, IAV_ITEM_H265_FORCE_IDR, true), 0);
    EXPECT_EQ(item(1, IAV_ITEM_H264_FORCE_IDR, true), 0);
    EXPECT_EQ(item(3, IAV_ITEM_H264_FORCE_IDR, true), EINVAL);
    // The request is counted for the stream it names, whichever codec's item carried it: stream 2
    // is MJPEG and was asked with the H.265 item.
    EXPECT_EQ(iavsim_idr_requests(2), 1);
    EXPECT_EQ(iavsim_idr_requests(1), 1);

    // H.264 and H.265 share this record type, so the request number decides the codec. It has to
    // match the stream's format: stream 0 is H.264 and refuses the H.265 request.
    iav_h26x_cfg h{};
    h.id = 0;
    EXPECT_EQ(req(IAV_IOC_GET_H265_CONFIG, &h), EINVAL);
    ASSERT_EQ(req(IAV_IOC_GET_H264_CONFIG, &h), 0);
    EXPECT_EQ(h.N, 30);
    // Changes one field of the record just read, so the others go back with the driver's own
    // values.
    h.N = 60;
    ASSERT_EQ(req(IAV_IOC_SET_H264_CONFIG, &h), 0);
    EXPECT_EQ(iavsim_h26x_config(0, IAV_STREAM_TYPE_H264).N, 60);
    iav_mjpeg_cfg m{};
    m.id = 0;
    EXPECT_EQ(req(IAV_IOC_GET_MJPEG_CONFIG, &m), EINVAL);
}

TEST_F(IavSim, ItemsAreKeptAndReadBack)
{
    to_preview();
    ASSERT_EQ(set_format(0, IAV_STREAM_TYPE_H264), 0);
    iav_stream_cfg c{};
    c.id = 0;
    c.item = IAV_ITEM_H264_RATE_CONTROL;
    ASSERT_EQ(req(IAV_IOC_GET_STREAM_CONFIG, &c), 0);
    EXPECT_EQ(c.arg.rc.qp_max_on_I, 51); // the driver's own value before any write
    EXPECT_FALSE(iavsim_stream_item_written(0, IAV_ITEM_H264_RATE_CONTROL));
    c.arg.rc.average_bitrate = 1234567;
    ASSERT_EQ(req(IAV_IOC_SET_STREAM_CONFIG, &c), 0);
    EXPECT_EQ(iavsim_stream_item(0, IAV_ITEM_H264_RATE_CONTROL).arg.rc.average_bitrate, 1234567u);
    // Read into a fresh record, because `c` still holds the value that was written and would hide
    // a request that fills in nothing.
    iav_stream_cfg back{};
    back.id = 0;
    back.item = IAV_ITEM_H264_RATE_CONTROL;
    ASSERT_EQ(req(IAV_IOC_GET_STREAM_CONFIG, &back), 0);
    EXPECT_EQ(back.arg.rc.average_bitrate, 1234567u);
    // Live items may change while the stream encodes.
    ASSERT_EQ(req_value(IAV_IOC_START_ENCODE, 1ul), 0);
    c.arg.rc.average_bitrate = 2000000;
    EXPECT_EQ(req(IAV_IOC_SET_STREAM_CONFIG, &c), 0);
}

TEST_F(IavSim, TransitionalStatesAreReportedThenSettle)
{
    to_preview();
    ASSERT_EQ(set_format(0, IAV_STREAM_TYPE_H264), 0);
    // For stream 0, two queries answer STARTING after a start and one answers STOPPING after a
    // stop. The third query after the start therefore sees ENCODING, and the second after the stop
    // sees IDLE.
    iavsim_set_transition_queries(0, 2, 1);
    ASSERT_EQ(req_value(IAV_IOC_START_ENCODE, 1ul), 0);
    EXPECT_EQ(stream_state(0), IAV_STREAM_STATE_STARTING);
    EXPECT_EQ(stream_state(0), IAV_STREAM_STATE_STARTING);
    EXPECT_EQ(stream_state(0), IAV_STREAM_STATE_ENCODING);
    ASSERT_EQ(req_value(IAV_IOC_STOP_ENCODE, 1ul), 0);
    EXPECT_EQ(iavsim_state(), IAV_STATE_ENCODING); // still stopping
    EXPECT_EQ(stream_state(0), IAV_STREAM_STATE_STOPPING);
    EXPECT_EQ(stream_state(0), IAV_STREAM_STATE_IDLE);
    EXPECT_EQ(iavsim_state(), IAV_STATE_PREVIEW);
}

TEST_F(IavSim, DescriptorMustBeTheOpenDevice)
{
    // A valid descriptor of another file gives ENOTTY, while a closed one gives EBADF below.
    int other = open(root.path("/dev/other").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    int state;
    EXPECT_EQ(iav_ioctl(other, IAV_IOC_GET_IAV_STATE, &state), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(other);
    close(fd);
    EXPECT_EQ(iav_ioctl(fd, IAV_IOC_GET_IAV_STATE, &state), -1);
    EXPECT_EQ(errno, EBADF);
    // Keeps TearDown from closing the number a second time.
    fd = -1;
    EXPECT_TRUE(iavsim_journal().empty()); // refused before they reached the driver
}

TEST_F(IavSim, JournalInMemoryAndInTheSimFolder)
{
    to_preview();
    ASSERT_EQ(set_format(0, IAV_STREAM_TYPE_H264), 0);
    // An unknown request is journaled too, under its number as eight hex digits.
    EXPECT_EQ(req_value(0x1234ul, 0ul), ENOTTY);
    // The first three entries come from to_preview. In the fourth, item 0x0 is IAV_ITEM_FORMAT.
    EXPECT_THAT(iavsim_journal_texts(),
                ElementsAre("IAV_IOC_ENTER_IDLE flags=0x1", "IAV_IOC_VIN_SET_MODE vsrc=0 mode=65 hdr=0 bits=10 period=0",
                            "IAV_IOC_ENABLE_PREVIEW",
                            "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x0", "IAV_IOC_0x00001234"));
    std::vector<iavsim_entry> j = iavsim_journal();
    EXPECT_EQ(j.back().result, -1);
    EXPECT_EQ(j.back().error, ENOTTY);
    // The log file holds the same text followed by the outcome, either 0 or the name of the error.
    std::string log = krv_read_file(root.path("/sim/iav.log"));
    EXPECT_THAT(log, HasSubstr("IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x0 -> 0\n"));
    EXPECT_THAT(log, HasSubstr("IAV_IOC_0x00001234 -> ENOTTY\n"));
    iavsim_journal_clear();
    EXPECT_TRUE(iavsim_journal().empty());
}

TEST_F(IavSim, InjectedFaultsSkipThenFailCountTimes)
{
    to_preview();
    // The arguments after the error are the number of failures and then the number of requests to
    // let through first. One passes, two fail, and the fourth passes again.
    iavsim_fail(IAV_IOC_SET_STREAM_CONFIG, EIO, 2, 1);
    EXPECT_EQ(set_format(0, IAV_STREAM_TYPE_H264), 0); // skipped
    EXPECT_EQ(set_format(1, IAV_STREAM_TYPE_H264), EIO);
    EXPECT_EQ(set_format(2, IAV_STREAM_TYPE_H264), EIO);
    EXPECT_EQ(set_format(3, IAV_STREAM_TYPE_H264), 0);
    EXPECT_FALSE(iavsim_stream_item_written(1, IAV_ITEM_FORMAT)); // a failed request changes nothing
    std::vector<iavsim_entry> j = iavsim_journal();
    // Three entries from to_preview and four formats make seven. Index 3 is the request that was
    // let through, so index 4 is the first failure.
    ASSERT_EQ(j.size(), 7u);
    EXPECT_EQ(j[4].text, "IAV_IOC_SET_STREAM_CONFIG stream=1 item=0x0");
    EXPECT_EQ(j[4].error, EIO);
}

// Input, resource, pyramid and output modes change only while idle; buffers are applied in
// preview or while encoding.
TEST_F(IavSim, InputOutputAndBufferRequestsInTheirStates)
{
    iav_vin_mirror m{0, 2, 255};
    EXPECT_EQ(req(IAV_IOC_VIN_SET_MIRROR, &m), EPERM); // nothing before the first idle
    to_preview();
    EXPECT_EQ(set_vin_mode(), EPERM);
    iav_pyramid_cfg p{};
    EXPECT_EQ(req(IAV_IOC_SET_PYRAMID_CFG, &p), EPERM);
    // The same record is accepted further down once the driver is idle, so the EPERM here is due
    // to the state and not to the values.
    iav_vout_mode vm{1, 1, 40, 0, 30000, 0};
    EXPECT_EQ(req(IAV_IOC_VOUT_SET_MODE, &vm), EPERM);
    EXPECT_EQ(req(IAV_IOC_VIN_SET_MIRROR, &m), 0); // the mirror changes any time after
    m.pattern = 4;
    EXPECT_EQ(req(IAV_IOC_VIN_SET_MIRROR, &m), EINVAL);
    iav_video_proc v{};
    v.arg.buf.buf_id = 1;
    // Fills in the body of buffer 1, so the changes below start from a complete configuration.
    ASSERT_EQ(req(IAV_IOC_GET_VIDEO_PROC, &v), 0);
    EXPECT_EQ(v.arg.buf.body.canvas_id, 1);
    v.arg.buf.body.canvas_id = 7; // beyond the resource's canvases
    EXPECT_EQ(req(IAV_IOC_CFG_VIDEO_PROC, &v), EINVAL);
    // The valid canvas has to be put back before the size is tried, or the request would be
    // refused for the canvas again.
    v.arg.buf.body.canvas_id = 1;
    v.arg.buf.body.out_size = iav_size{352, 288};
    ASSERT_EQ(req(IAV_IOC_CFG_VIDEO_PROC, &v), 0);
    EXPECT_EQ(iavsim_buffer(0, 1).out_size.width, 720u); // configured, not yet applied
    iav_apply_video_proc a{1, 1, {}};
    ASSERT_EQ(req(IAV_IOC_APPLY_VIDEO_PROC, &a), 0);
    EXPECT_EQ(iavsim_buffer(0, 1).out_size.width, 352u);

    iav_enter_idle idle{};
    ASSERT_EQ(req(IAV_IOC_ENTER_IDLE, &idle), 0);
    // This record was accepted in preview a moment ago; only the state has changed.
    EXPECT_EQ(req(IAV_IOC_APPLY_VIDEO_PROC, &a), EPERM);
    iavsim_set_vout_present(0, false);
    iav_vout_params vp{};
    // `vp` is all zeros, so it asks for output 0, the one just taken away.
    EXPECT_EQ(req(IAV_IOC_VOUT_GET_PARAMS, &vp), ENODEV);
    iavsim_set_vout_present(0, true);
    ASSERT_EQ(req(IAV_IOC_VOUT_SET_MODE, &vm), 0);
    vp.id = 1;
    // Must follow the mode change, since the area is read back for the mode set on output 1.
    ASSERT_EQ(req(IAV_IOC_VOUT_GET_PARAMS, &vp), 0);
    EXPECT_EQ(vp.area.width, 1920u);
    vp.video_size = iav_size{1920, 1200};
    EXPECT_EQ(req(IAV_IOC_VOUT_SET_PARAMS, &vp), EINVAL); // off the output area
}

TEST_F(IavSim, DescriptorsOpenedThroughTheStandIn)
{
    // The fixture opens the device with plain open, this test with iav_open, and requests work on
    // both. The fixture's own descriptor stays open, so EBADF below concerns only the one closed
    // here.
    int own = iav_open(root.path("/dev/iav").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(own, 0);
    int state;
    ASSERT_EQ(iav_ioctl(own, IAV_IOC_GET_IAV_STATE, &state), 0);
    ASSERT_EQ(iav_close(own), 0);
    EXPECT_EQ(iav_ioctl(own, IAV_IOC_GET_IAV_STATE, &state), -1);
    EXPECT_EQ(errno, EBADF);
}

// The hooks are lambdas without captures, so they can only count into globals, indexed by stream.
int g_started[IAV_MAX_ENCODE_STREAMS];
int g_stopped[IAV_MAX_ENCODE_STREAMS];
int g_idr[IAV_MAX_ENCODE_STREAMS];

TEST_F(IavSim, HooksFollowTheStreams)
{
    // Globals keep their values when the test is repeated in the same process, so they are cleared
    // first.
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++)
        g_started[i] = g_stopped[i] = g_idr[i] = 0;
    iavsim_hooks h{};
    h.stream_started = [](int s) { g_started[s]++; };
    h.stream_stopped = [](int s) { g_stopped[s]++; };
    h.idr_requested = [](int s) { g_idr[s]++; };
    iavsim_set_hooks(h);
    to_preview();
    ASSERT_EQ(set_format(1, IAV_STREAM_TYPE_H265), 0);
    ASSERT_EQ(req_value(IAV_IOC_START_ENCODE, 2ul), 0);
    ASSERT_EQ(item(1, IAV_ITEM_H265_FORCE_IDR, true), 0);
    ASSERT_EQ(req_value(IAV_IOC_STOP_ENCODE, 2ul), 0);
    EXPECT_EQ(g_started[1], 1);
    EXPECT_EQ(g_idr[1], 1);
    EXPECT_EQ(g_stopped[1], 1);
    // Stream 0 was never started, so a count here would mean that a hook got the wrong stream
    // number.
    EXPECT_EQ(g_stopped[0], 0);
}

int g_handled = 0;

TEST_F(IavSim, RegisteredRequestsAndQuietCounting)
{
    const unsigned long kReq = _IOWR('V', 0x70, int);
    g_handled = 0;
    // Registers a handler that returns 0 or an errno, a function that writes the arguments for the
    // journal, and a last flag that makes the request quiet.
    iavsim_register(
        kReq, "IAV_IOC_TEST_ENUM",
        [](uintptr_t arg) {
            g_handled++;
            return *reinterpret_cast<int *>(arg) < 3 ? 0 : EINVAL;
        },
        [](uintptr_t arg) { return " n=" + std::to_string(*reinterpret_cast<int *>(arg)); }, true);
    // Values 0, 1 and 2 pass and 3 gives EINVAL. All four are handled and counted, but only the
    // last reaches the journal.
    for (int n = 0; n < 4; n++)
        req(kReq, &n);
    EXPECT_EQ(g_handled, 4);
    EXPECT_EQ(iavsim_request_count(kReq), 4ul);
    // Quiet requests that pass leave no journal entry; failures are still journaled.
    EXPECT_THAT(iavsim_journal_texts(), ElementsAre("IAV_IOC_TEST_ENUM n=3"));
}

TEST_F(IavSim, ResourceAndOtherRecords)
{
    iav_system_resource r{};
    // This value asks for the mode in use; the answer overwrites it with the actual mode, which is
    // 0 here.
    r.encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    ASSERT_EQ(req(IAV_IOC_GET_SYSTEM_RESOURCE, &r), 0);
    EXPECT_EQ(r.chan_num, 1);
    EXPECT_EQ(r.encode_mode, 0);
    EXPECT_EQ(r.canvas[0].fps, 30);
    EXPECT_EQ(req(IAV_IOC_SET_SYSTEM_RESOURCE, &r), EPERM); // idle only
    iav_enter_idle idle{};
    ASSERT_EQ(req(IAV_IOC_ENTER_IDLE, &idle), 0);
    // The record read above is sent back with one change, so its other fields are values the
    // driver itself gave.
    r.chan_num = 2;
    ASSERT_EQ(req(IAV_IOC_SET_SYSTEM_RESOURCE, &r), 0);
    EXPECT_EQ(iavsim_resource().chan_num, 2);

    iav_vin_fps f{0, 20480000, 0};
    ASSERT_EQ(req(IAV_IOC_VIN_SET_FPS, &f), 0);
    iav_vin_fps g{0, 0, 0};
    ASSERT_EQ(req(IAV_IOC_VIN_GET_FPS, &g), 0);
    EXPECT_EQ(g.fps, 20480000u);

    iav_custom_cmd c{};
    // Command 2 stores the data and command 1 reads it back. A separate record is used for
    // reading, so the 7 can only come from the driver.
    c.cmd = 2;
    c.data[0] = 7;
    ASSERT_EQ(req(IAV_IOC_CUSTOM_CMDS, &c), 0);
    iav_custom_cmd rd{};
    rd.cmd = 1;
    ASSERT_EQ(req(IAV_IOC_CUSTOM_CMDS, &rd), 0);
    EXPECT_EQ(rd.data[0], 7);
    rd.cmd = 9;
    EXPECT_EQ(req(IAV_IOC_CUSTOM_CMDS, &rd), EINVAL);

    iav_query_desc q{};
    q.qid = IAV_DESC_FRAME;
    q.arg.frame.id = 0xFFFFFFFFu;
    EXPECT_EQ(req(IAV_IOC_QUERY_DESC, &q), EAGAIN); // nothing encodes
}

} // namespace
