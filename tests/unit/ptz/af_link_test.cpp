/*
 * Feeds messages of the autofocus program into the link through a test peer and checks what the
 * link does with them. An event can change kept flags and values, write to the log, send a message
 * back to the peer, put a frame on the microcontroller's serial line or answer a network client
 * that waits for the lens. The tests read those outputs and empty them as they go, so each
 * expectation covers the events since the last read. The lens values come from a file that the
 * code under test maps into memory. The first stop after the media start takes a path of its own,
 * so tests of later stops send that one first.
 */
#include "ptz/af_link.h"
#include "af_test_util.h"
#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_test_root.h"
#include "video/krv_video.h"
#include "config/parse_config.h"
#include "ptz/ptz_return.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using V = std::vector<std::string>;

// The root is declared first, so it is built before the peer and the serial lines and destroyed
// after them. SetUp runs once all three exist.
class AfLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Shortens the scaled waits to a hundredth, such as the wait before a missing lens file is
        // tried again.
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        af_link_reset();
        // The mapping is kept between calls, so one left by an earlier test would show that test's
        // file instead of this one.
        lens_parameter_unmap();
        ptz_return_workers_init();
        set_lens_init_flag(0);
        set_media_started(0);
    }
    void TearDown() override
    {
        lens_parameter_unmap();
        af_link_reset();
        ptz_return_workers_init();
        set_lens_init_flag(0);
        unsetenv("KRV_DELAY_SCALE");
    }
    // Writes the eight 16-bit values of the lens block. Called again in the same test, it changes
    // what an existing mapping shows, which is how the tests move the lens.
    void lens(uint16_t now_zoom, uint16_t max_zoom = 0x4000)
    {
        const uint16_t f[8] = {now_zoom, 0x0123, max_zoom, 0x1000, 0, 0, 0x0456, 0x8000};
        write_lens_file(root.path("/dev/sm_af_zoom_focus_value"), f);
    }
    // The microcontroller's start-up exchange, so that the serial interpreter is open.
    void open_serial_table()
    {
        // The order counts: queues, start, report, then echo. The final read throws away what the
        // exchange put on the line, so the caller's next read holds its own frames alone.
        command_queues_create();
        command_process_mcu_start(monotonic_us());
        uint8_t report[CMD_QUEUE_SLOT_SIZE] = {0x81, 0x0A, 0x01, 0x04, 0x07, 0x00, 0xFF};
        command_process_mcu(report, 7, 1, monotonic_us());
        uint8_t echo[CMD_QUEUE_SLOT_SIZE] = {0x81, 0x0A, 0x04, 0x05, 0x02, 0xFF};
        command_process_mcu(echo, 6, 1, monotonic_us());
        // ASSERT needs a function returning void, and a failure leaves this helper but not the
        // test that called it.
        ASSERT_EQ(command_process_table_open(), 1);
        lines.mcu_text();
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    // Searches the log of the whole test so far. A check that something was not logged must
    // therefore stand before the step that may log it.
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    KrvTestRoot root;
    af_peer_t af;
    serial_lines_t lines;
};

// The missing and the short file come first, because once a mapping exists it is handed out again
// and the failing paths are no longer reached.
TEST_F(AfLinkTest, LensBlockIsMappedOnceAndFollowsTheFile)
{
    EXPECT_EQ(get_lens_parameter(), nullptr); // missing: one short wait, then null
    EXPECT_TRUE(logged("open SM_AF_ZOOM_FOCUS_VALUE_PATH memory error,please check! try again"));
    EXPECT_TRUE(logged("open SM_AF_ZOOM_FOCUS_VALUE_PATH memory error,please check! 2"));
    EXPECT_EQ(lensPara_get_now_zoom_point(), -1);
    EXPECT_TRUE(logged("error: lens_parameter point is NULL!!"));

    krv_write_file(root.path("/dev/sm_af_zoom_focus_value"), "short");
    // The block is eight 16-bit values, 16 bytes, and this file has 5.
    EXPECT_EQ(get_lens_parameter(), nullptr); // a short file is never mapped

    lens(0x0800);
    const lens_parameter_t *p = get_lens_parameter();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(lensPara_get_now_zoom_point(), 0x0800);
    EXPECT_EQ(lensPara_get_now_focus_point(), 0x0123);
    EXPECT_EQ(lensPara_get_max_zoom_point(), 0x4000);
    // This works only while the file is rewritten in place. A new file under the same name would
    // leave the old mapping on the old contents.
    lens(0x0900); // the program moves the lens: the same mapping shows it
    EXPECT_EQ(get_lens_parameter(), p);
    EXPECT_EQ(p->now_zoom_point, 0x0900);
}

// Each event breaks one condition: the first is a stop without the media start, the second comes
// after the start but reports movement. Neither may use up the one-time bring-up, hence the check
// of the init flag.
TEST_F(AfLinkTest, StopsBeforeTheMediaStartOrWhileMovingChangeNothing)
{
    lens(0x2000);
    af.event(af_status(0)); // media not started yet
    set_media_started(1);
    af.event(af_status(1)); // still moving
    EXPECT_EQ(get_lens_init_flag(), 0);
    EXPECT_FALSE(logged("lens stop"));
    EXPECT_EQ(af.messages(), V{});
    EXPECT_EQ(lines.mcu_text(), "");
}

TEST_F(AfLinkTest, FirstStopAfterTheMediaStartBringsUpTheOutputsOnce)
{
    lens(0x2000);
    // The fixture does not restore this global, so the test sets it back to 0 at its end.
    g_media_config.gConfig_show_flag = 2; // HDMI and SDI
    set_media_started(1);
    af.event(af_status(0));
    EXPECT_EQ(get_lens_init_flag(), 1);
    // The log shows max_zoom in decimal: 16384 is the 0x4000 that lens() writes by default.
    std::string log = syslog();
    // The output switches themselves go to the video driver (tested with the pipeline).
    for (const char *line : {"hdmi #jshdmi#", "#jshdmi# hdmi", "begin krv_vout_set", "end krv_vout_set",
                             "enable [1]", "enter, vlaue:-1", "init_vo is ok",
                             "max_zoom:16384", "lens stop"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    V sent = af.messages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].substr(0, 5), "77 15");    // the video-input frame rate
    EXPECT_EQ(sent[1].substr(0, 8), "77 00 08"); // the focus mode the camera keeps
    EXPECT_EQ(sent[2], "72 05 00 00 00");        // the version request
    EXPECT_EQ(lines.mcu_text(), "81 50 00 00 FF");
    g_media_config.gConfig_show_flag = 0;
}

// The first stop is spent on the bring-up and its output is read away, so what follows belongs to
// the later stops alone.
TEST_F(AfLinkTest, LaterStopsCompleteLensWaitsAndReportTheZoomToTheMicrocontroller)
{
    lens(0x2000);
    set_media_started(1);
    af.event(af_status(0));
    lines.mcu_text();
    af.messages();

    udp_pair_t client;
    net_reply_content_t waiting = client.content();
    waiting.ptz_return_type = KRV_PTZ_TYPE_LENS;
    ASSERT_EQ(ptz_return_creat(&waiting), 1);
    // A wait of another kind in the same list: a lens stop must answer the lens wait and leave
    // this one pending.
    net_reply_content_t pan_tilt = client.content(1, 2);
    pan_tilt.ptz_return_type = KRV_PTZ_TYPE_PT;
    ASSERT_EQ(ptz_return_creat(&pan_tilt), 1);

    af.event(af_status(1));
    EXPECT_EQ(get_lens_stop_flag(), 0);
    EXPECT_EQ(receive_all(client.client, 50).size(), 0u);
    af.event(af_status(0));
    // The second frame carries the zoom 0x2000 with one hex digit in each byte: 02 00 00 00.
    EXPECT_EQ(lines.mcu_text(), "81 50 00 00 FF 81 01 04 47 02 00 00 00 FF");
    auto answers = receive_all(client.client, 100);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(to_hex(answers[0]), "90 51 FF");
    EXPECT_EQ(ptz_return_pending_count(), 1); // the pan-tilt wait stays
    EXPECT_EQ(get_lens_stop_flag(), 1);
    EXPECT_EQ(af.messages(), V{});
}

TEST_F(AfLinkTest, SmallEventsAreLoggedAndKept)
{
    // Both values arrive low byte first, the zoom before the focus: 34 12 is 0x1234 and 78 56 is
    // 0x5678. The log prints them in hex and the focus first.
    af.event(hex("72 01 34 12 78 56"));
    EXPECT_TRUE(logged("now_focus_point: 5678  now_zoom_point:1234"));
    af.event(hex("72 02 00 05"));
    EXPECT_TRUE(logged("get iris value:5"));
    // The kept iris runs against the reported number: 12 - 5 = 7.
    EXPECT_EQ(get_lens_iris_value(), 7);
    af.event(hex("72 05 01 02 23"));
    EXPECT_TRUE(logged("af version mode: 1 , af version big :2 , af version little:35"));
    af_version_t v = get_af_version();
    EXPECT_EQ(v.mode, 1);
    EXPECT_EQ(v.big, 2);
    EXPECT_EQ(v.little, 35);
    af.event(hex("77 0B 10 00"));
    EXPECT_EQ(get_dzoom_step(), 16);
    EXPECT_TRUE(logged("g_dzoom_step:16"));
    af.event(hex("72 00 00")); // a cut status report is not taken
    EXPECT_TRUE(logged("too short"));
}

// Sizes 257 and 1000 lie above the limit of 256, and a message of exactly 256 bytes is still
// taken. That last one logs the value 9, so it has to come after the checks that 9 was not logged.
TEST_F(AfLinkTest, OversizedEventsAreDroppedNotCut)
{
    // An iris event with a long tail: cut to the buffer it would still set the iris.
    for (size_t size : {AF_EVENT_MAX + 1u, 1000u}) {
        bytes_t big(size, 0x00);
        big[0] = 0x72;
        big[1] = 0x02;
        big[3] = 0x09;
        EXPECT_EQ(af.event(big), 0) << size;
        EXPECT_FALSE(logged("get iris value:9")) << size;
    }
    EXPECT_TRUE(logged("longer than 256, dropped"));
    bytes_t fits(AF_EVENT_MAX, 0x00);
    fits[0] = 0x72;
    fits[1] = 0x02;
    fits[3] = 0x09;
    af.event(fits);
    EXPECT_TRUE(logged("get iris value:9"));
}

TEST_F(AfLinkTest, CalibrationEndAnswersTheMicrocontrollerAndThePendingRequester)
{
    set_lens_calibration_flag(1);
    // The last byte tells the state: 1 is still running, which makes the link ask again, and 0 is
    // finished.
    af.event(hex("72 03 00 01"));
    EXPECT_TRUE(logged("doing lens calibration"));
    EXPECT_EQ(af.messages(), V{"72 03 00 00"}); // asked again
    EXPECT_EQ(get_lens_calibration_flag(), 1);

    // No network request pending: only the microcontroller hears of the end.
    af.event(hex("72 03 00 00"));
    EXPECT_TRUE(logged("lens calibration finish"));
    EXPECT_EQ(lines.mcu_text(), "90 52 FF");
    EXPECT_EQ(get_lens_calibration_flag(), 0);

    // A network request pending, and the exposure to restore.
    udp_pair_t client;
    net_reply_content_t requester = client.content();
    // The first end cleared the calibration flag, so the flag is set again along with the
    // requester. Now the same end event must answer twice, on the serial line and to the client.
    set_lens_calibration_requester(&requester);
    set_lens_calibration_pending(1);
    set_lens_calibration_flag(1);
    krv_set_exposure_mode(3, -1);
    krv_set_exposure_mode(2, -1); // lock: the saved mode stays manual
    // Mode 3 was set before the lock 2, so a restore has to bring back 3 and not the mode in
    // force.
    set_exposure_restore_flag(1);
    af.event(hex("72 03 00 00"));
    EXPECT_EQ(lines.mcu_text(), "90 52 FF");
    auto answers = receive_all(client.client, 100);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(to_hex(answers[0]), "90 52 FF");
    EXPECT_EQ(get_lens_calibration_pending(), 0);
    EXPECT_EQ(krv_get_exposure_mode(), 3);
}

// Whether the serial table is open outlives a test, as the fixture does not close it. The closed
// case is checked only if the table is still closed on entry.
TEST_F(AfLinkTest, ErrorStatesAfterTheTableOpens)
{
    if (!command_process_table_open()) {
        af.event(hex("72 06 02")); // the serial interpreter is still closed: ignored
        EXPECT_FALSE(logged("af4"));
        open_serial_table();
    }
    af.event(hex("72 06 04"));
    EXPECT_TRUE(logged("AF module Error: 4"));
    EXPECT_TRUE(logged("osd_show_text_page 0:   Zoom Focus Error"));
    // 12 is 8 + 4, and the comparison with 12 requires both bits while leaving other error bits
    // aside.
    EXPECT_EQ(get_soc_error_word() & 12, 12); // the zoom and the focus bit
    EXPECT_EQ(get_af_ok_flag(), 0);
    af.event(hex("72 06 01"));
    EXPECT_TRUE(logged("af5"));
    EXPECT_EQ(get_af_ok_flag(), 1);
    af.event(hex("72 06 03")); // once OK, later states are ignored
    EXPECT_FALSE(logged("AF module Error: 3"));
}

TEST_F(AfLinkTest, StatisticsRequestAndConfiguration)
{
    bytes_t request = {'r', 99};
    // The request is 146 bytes long, two bytes of header and room for the 144 of the record.
    request.resize(146);
    af.event(request);
    V sent = af.messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(hex(sent[0]).size(), 144u); // statistics off: the zero record
    EXPECT_EQ(hex(sent[0]), bytes_t(144, 0));
    EXPECT_TRUE(logged("GET_AFSTATIC0:144"));

    request.resize(20); // a length of neither kind gets no answer
    af.event(request);
    EXPECT_EQ(af.messages(), V{});

    EXPECT_EQ(get_af_static_saved(), nullptr);
    // The two leading bytes are not kept: saved byte 0 is the 1 and saved byte 2 the 3. Changing
    // config[2] to 9 below alters the first kept byte, so a second save would show there.
    bytes_t config = {'w', 100, 1, 2, 3};
    af.event(config);
    ASSERT_NE(get_af_static_saved(), nullptr);
    EXPECT_EQ(get_af_static_saved()[2], 3);
    config[2] = 9;
    af.event(config); // kept only the first time
    EXPECT_EQ(get_af_static_saved()[0], 1);
    std::string log = syslog();
    // First and last hit at the same place mean the text is not in the log twice.
    EXPECT_EQ(log.find("saving af_buf once"), log.rfind("saving af_buf once"));
}

} // namespace
