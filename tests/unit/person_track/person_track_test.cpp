// Person tracking: the configuration reload and its reports, the field-of-view tables and
// position angles, the published box sets and the target box, the switch on and off, the
// return to the start position, the tracker's frames and the position limits.
#include "config/parse_config.h"
#include "control/communication.h"
#include "control/communication_internal.h"
#include "core/raze_gpio.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/af_link.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_ptz.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// The tracker's side of UDP 8791: what the camera tells it.
struct tracker_ear_t {
    int fd = -1;
    tracker_ear_t()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        // With this option the bind also succeeds while another UDP socket that set it holds the
        // port.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(8791);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        // A constructor cannot use ASSERT, which returns from the function, so a failed bind is
        // recorded and the test goes on.
        EXPECT_EQ(bind(fd, (const sockaddr *)&a, sizeof a), 0);
    }
    ~tracker_ear_t() { close(fd); }
    // The notices (first byte 0x81) as hex, and the settings messages' texts.
    std::vector<bytes_t> datagrams(int wait_ms)
    {
        std::vector<bytes_t> out;
        pollfd p{fd, POLLIN, 0};
        // The first datagram may take wait_ms to arrive; after that, 20 ms of silence ends the
        // collection. A call that expects nothing therefore lasts the full wait_ms.
        while (poll(&p, 1, out.empty() ? wait_ms : 20) == 1) {
            // Large enough for the longest settings message the tests expect, 8 + 4072 bytes.
            uint8_t buf[8192];
            // Poll can report a datagram that the kernel then drops, and a blocking read would
            // hang the test there.
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0)
                break;
            out.emplace_back(buf, buf + n);
        }
        return out;
    }
    // Reading empties the socket, so tests also call this just to drop notices from earlier steps.
    // Settings messages are appended to confs without clearing it, and are dropped when confs is
    // null.
    std::vector<std::string> notices(std::vector<std::string> *confs = nullptr, int wait_ms = 100)
    {
        std::vector<std::string> out;
        for (const bytes_t &b : datagrams(wait_ms)) {
            if (!b.empty() && b[0] == 0x81) {
                out.push_back(to_hex(b));
            } else if (confs && b.size() >= 8) {
                // A settings message starts with two 32-bit words in host byte order, the value 2
                // and the length of the text, and the text follows at byte 8.
                int32_t head[2];
                memcpy(head, b.data(), 8);
                EXPECT_EQ(head[0], 2);
                confs->push_back(std::string(b.begin() + 8, b.begin() + 8 + head[1]));
            }
        }
        return out;
    }
};

// Each row is person number, left, right, top, bottom, so the two horizontal values come first.
// The argument current is a position in the list, not a person number, and may lie outside it on
// purpose. Entries beyond the list stay zero.
tag_bbox persons(std::initializer_list<std::array<int, 5>> list, int current)
{
    tag_bbox set{};
    int i = 0;
    for (const auto &p : list) {
        set.idx_index[i] = p[0];
        set.rect[i].left = p[1];
        set.rect[i].right = p[2];
        set.rect[i].top = p[3];
        set.rect[i].bottom = p[4];
        ++i;
    }
    set.num = i;
    set.currentIdx = current;
    return set;
}

// The speed 9.9 and the direction threshold 0 are values the reload does not write in these tests,
// so a rewritten line can be told from an untouched one.
const char kConf[] = "common.track = \"0\"\n"
                     "common.track_mode = \"tracking\"\n"
                     "common.debug_mode = \"2\"\n"
                     "common.algorithm_mode = \"no_stream\"\n"
                     "tracking.body_mode = \"0\"\n"
                     "tracking.body_thresh = \"141\"\n"
                     "tracking.stop_direction = \"left\"\n"
                     "tracking.speed = \"9.9\"\n"
                     "tracking.stop_direction_thresh = \"0\"\n"
                     "tracking.preset = \"-1\"\n"
                     "tracking.track_id = \"-1\"\n"
                     "region.preset = \"187\"\n"
                     "hybrid.preset = \"193\"\n";

// The tracking code keeps its state in globals, so SetUp puts flags, tables and the lens block
// back to known values, and each test works on its own root directory. Tests drive the code by
// editing track.conf or calling setters, then look at the frames on the serial lines, the notices
// on UDP, the file and the log.
class TrackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Delays in the code run at a hundredth of their length: five seconds become 50 ms.
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        *get_track_area() = track_area_t{};
        track_conf_test_reset();
        track_box_test_reset();
        preset_table_test_reset();
        set_track_on_flag(0);
        set_track_status(3);
        set_target_select_flag(0);
        set_track_return_armed_flag(0);
        set_hybrid_edge_flag(0);
        // Without this, code under test could go on using a mapping of the lens block made under
        // an earlier test's root.
        lens_parameter_unmap();
        write_lens_block(root.dir(), 0, 0, 4860);
        krv_write_file(root.path("/data/track.conf"), kConf);
        // The busy line is read through the board GPIO device.
        std::filesystem::create_directories(root.path("/sim/gpio"));
        // The level file exists before the GPIO code is initialised, and 0 means the pan-tilt is
        // not busy.
        busy(0);
        krv_write_file(root.path("/dev/krv_gpio"), "");
        raze_gpio_test_reset();
        ASSERT_GE(krv_init_raze_gpio(), 0);
    }
    void TearDown() override
    {
        // The fixture's members are destroyed after TearDown, so the mapping and the GPIO state
        // are dropped while the root is still there.
        lens_parameter_unmap();
        raze_gpio_test_reset();
    }
    void busy(int level) { krv_write_file(root.path("/sim/gpio/156"), std::to_string(level) + "\n"); }
    std::string conf() { return krv_read_file(root.path("/data/track.conf")); }
    bool has_line(const std::string &line) { return conf().find(line + "\n") != std::string::npos; }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    // The search covers the whole log of this root, so a text also counts when an earlier step of
    // the same test wrote it.
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }
    void set_line(const std::string &key, const std::string &value)
    {
        std::string text = conf(), out;
        // The " =" keeps one key from matching a longer one: "common.track =" does not match the
        // common.track_mode line.
        size_t at = text.find(key + " =");
        std::string line = key + " = \"" + value + "\"\n";
        if (at == std::string::npos)
            out = text + line;
        else
            out = text.substr(0, at) + line + text.substr(text.find('\n', at) + 1);
        krv_write_file(root.path("/data/track.conf"), out);
    }

    // Members are built in this order and destroyed in reverse, so the root directory outlives the
    // serial lines and the socket.
    KrvTestRoot root;
    serial_lines_t lines;
    tracker_ear_t ear;
};

// ---- field of view and angles ----

TEST_F(TrackTest, FieldOfViewByZoomPoint)
{
    const struct {
        int zoom;
        float fov;
    } rows[] = {{0, 60.0f}, {108, 58.0f}, {109, 56.0f}, {2400, 24.0f}, {4860, 6.0f}, {4900, 6.0f}, {-5, 60.0f}};
    for (const auto &r : rows)
        EXPECT_FLOAT_EQ(get_zoom_fov(r.zoom), r.fov) << r.zoom;
    EXPECT_EQ(zoom_angle_init(), 20);
    EXPECT_EQ(zoom_angle_init_vertical(), 20);
    EXPECT_NEAR(get_fov_lut(0), 60.0f, 0.01f);
    // Entry 0 is the 60 degree wide end and entry 1 the field at twice the magnification: 2 *
    // atan(tan(30) / 2) = 32.2 degrees.
    EXPECT_NEAR(get_fov_lut(1), 32.2f, 0.1f);
    EXPECT_NEAR(get_fov_lut_vertical(0), 40.0f, 0.01f);
    EXPECT_LT(get_fov_lut(19), get_fov_lut(18));
}

TEST_F(TrackTest, PositionsInDegrees)
{
    const struct {
        int16_t position;
        int16_t rounded, truncated;
    } rows[] = {{(int16_t)0xFF70, -10, -10}, {21, 1, 1}, {0, 0, 0}, {36, 3, 2}, {-21, -1, -1}, {2448, 170, 174}};
    // The two pairs of functions use different scales. The visca ones round position / 14.4, so 36
    // gives 2.5 and then 3. The others agree with a whole-number division by 14: 36 gives 2, and
    // 2448 gives 174 where the first pair gives 170. 0xFF70 is -144 as a signed 16-bit value.
    for (const auto &r : rows) {
        set_pan_position(r.position);
        set_tilt_position(r.position);
        EXPECT_EQ(visca_hpos2angle(), r.rounded) << r.position;
        EXPECT_EQ(visca_vpos2angle(), r.rounded) << r.position;
        EXPECT_EQ(hpos_to_degree(), r.truncated) << r.position;
        EXPECT_EQ(vpos_to_degree(), r.truncated) << r.position;
    }
}

TEST_F(TrackTest, FaceAngleOfTheCurrentTarget)
{
    const struct {
        int left, right, current;
        float angle;
        const char *log;
    } rows[] = {
        {300, 340, 0, 0.0f, nullptr},          // centred
        {0, 0, 0, 0.0f, "lost target!"},      // empty box
        {600, 650, 0, 0.0f, "box data beyond edge!"},
        {595, 615, 0, 27.2f, nullptr},         // right of centre
        {1, 21, 0, -29.1f, nullptr},           // left of centre
        {300, 340, 10, 0.0f, "lost target!"},  // an index outside the ten entries names nobody
        {300, 340, -1, 0.0f, "lost target!"},
    };
    // No set has been received yet. The result is 0, the same as for a centred person, so the log
    // text is what tells the two apart.
    EXPECT_FLOAT_EQ(get_face_angle(), 0.0f);
    EXPECT_TRUE(logged("No target in view"));
    for (const auto &r : rows) {
        tag_bbox set = persons({{1, r.left, r.right, 10, 300}}, r.current);
        track_box_receive(&set);
        EXPECT_NEAR(get_face_angle(), r.angle, 0.1f) << r.left << " " << r.current;
        if (r.log) {
            EXPECT_TRUE(logged(r.log)) << r.log;
        }
    }
}

// ---- box sets ----

TEST_F(TrackTest, PublishedSetRunsLeftToRightWithTheSameTarget)
{
    tag_bbox set = persons({{7, 300, 340, 10, 100}, {3, 100, 140, 10, 100}, {5, 200, 240, 10, 100}}, 1);
    track_bbox_order(&set);
    EXPECT_EQ(set.idx_index[0], 3);
    EXPECT_EQ(set.idx_index[1], 5);
    EXPECT_EQ(set.idx_index[2], 7);
    EXPECT_EQ(set.rect[0].left, 100);
    EXPECT_EQ(set.rect[2].left, 300);
    // The index has to follow the person when the entries move: it pointed at entry 1, person 3,
    // who is now first.
    EXPECT_EQ(set.currentIdx, 0); // person 3, as before

    // An entry with person number 0 is empty. It goes behind the people although its left edge, 0,
    // is the smallest.
    tag_bbox gap = persons({{4, 300, 340, 10, 100}, {0, 0, 0, 0, 0}, {2, 100, 140, 10, 100}}, 2);
    track_bbox_order(&gap);
    EXPECT_EQ(gap.idx_index[0], 2);
    EXPECT_EQ(gap.idx_index[1], 4);
    EXPECT_EQ(gap.idx_index[2], 0);
    EXPECT_EQ(gap.currentIdx, 0);

    // The shared file holds the ordered copy behind its three words.
    set = persons({{7, 300, 340, 10, 100}, {3, 100, 140, 10, 100}, {5, 200, 240, 10, 100}}, 2);
    EXPECT_EQ(box_data_write_sh_mem(&set), 0);
    std::string shm = krv_read_file(root.path("/dev/track_box_data_sm"));
    ASSERT_EQ(shm.size(), sizeof(tag_bbox_sh_mem));
    tag_bbox_sh_mem image;
    memcpy(&image, shm.data(), sizeof image);
    // The word is back at 0 after the write; a value of 1 here makes the next write wait, as the
    // following test shows.
    EXPECT_EQ(image.write, 0);
    EXPECT_EQ(image.box_data.idx_index[0], 3);
    EXPECT_EQ(image.box_data.currentIdx, 1); // person 5
}

TEST_F(TrackTest, BusySharedRecordSkipsTheSetAfterBoundedWait)
{
    tag_bbox set = persons({{1, 100, 140, 10, 100}}, 0);
    // The first write creates the shared file, which is then marked busy through its first word.
    ASSERT_EQ(box_data_write_sh_mem(&set), 0);
    int fd = open(root.path("/dev/track_box_data_sm").c_str(), O_RDWR);
    int32_t one = 1;
    ASSERT_EQ(pwrite(fd, &one, 4, 4), 4); // the web program is reading
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(box_data_write_sh_mem(&set), -1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound shows that the writer keeps trying instead of giving up at the first busy
    // reading; the upper one shows that a reader that never finishes cannot block it.
    EXPECT_GE(ms, 450);
    EXPECT_LT(ms, 5000);
    EXPECT_TRUE(logged("box_data write share mem failed!!!"));
    close(fd);
}

TEST_F(TrackTest, TargetBoxIsRedrawnOnlyWhenItMovedEnough)
{
    set_track_on_flag(1);
    get_track_area()->debug_mode = 2;
    const struct {
        int left;
        int drawn;
    } rows[] = {{300, 0}, {303, -1}, {304, 0}, {300, 0}, {-3, 0}};
    for (const auto &r : rows) {
        tag_bbox set = persons({{1, r.left, r.left + 40, 10, 100}}, 0);
        EXPECT_EQ(draw_track_target_box(&set), r.drawn) << r.left;
    }
    // Tracker coordinates are multiplied by 6 for the 3840 x 2160 picture: left 300 gives 1800,
    // top 10 gives 60, width 40 gives 240 and height 90 gives 540.
    EXPECT_TRUE(logged("target box x 1800 y 60 w 240 h 540"));
    // The box ran from -3 to 37. With the left edge at 0 the width is 37 * 6 = 222.
    EXPECT_TRUE(logged("target box x 0 y 60 w 222 h 540")); // left clamped to 0

    tag_bbox wide = persons({{1, 600, 650, 10, 100}}, 0);
    EXPECT_EQ(draw_track_target_box(&wide), 0);
    // The right edge 650 would give 3900, so it is cut to column 3839, and 3839 - 3600 leaves 239.
    EXPECT_TRUE(logged("target box x 3600 y 60 w 239 h 540"));

    tag_bbox outside = persons({{1, 100, 140, 10, 100}}, 12);
    EXPECT_EQ(draw_track_target_box(&outside), -1);
    get_track_area()->debug_mode = 3;
    EXPECT_EQ(draw_track_target_box(&wide), -1);
    get_track_area()->debug_mode = 2;
    set_track_on_flag(3);
    // This box is far from the last one drawn, so the refusal comes from the switch state 3, off,
    // and not from too small a movement.
    tag_bbox far = persons({{1, 10, 40, 10, 100}}, 0);
    EXPECT_EQ(draw_track_target_box(&far), -1);
}

// Coordinates at the ends of the integer range are clamped before the box arithmetic: the box
// drawn is the one their clamped values give, cut to the picture, with no overflow on the way.
TEST_F(TrackTest, ExtremeCoordinatesAreClampedBeforeTheBoxArithmetic)
{
    set_track_on_flag(1);
    get_track_area()->debug_mode = 2;
    const struct {
        int left, right, top, bottom;
        const char *drawn;
    } rows[] = {
        {INT_MIN, INT_MIN, 10, 100, "target box x 0 y 60 w 3839 h 540"},
        {10, INT_MAX, 10, INT_MAX, "target box x 60 y 60 w 3779 h 2099"},
        {INT_MIN, INT_MAX, INT_MIN, INT_MAX, "target box x 0 y 0 w 3839 h 2159"},
    };
    for (const auto &r : rows) {
        // Forgetting the last drawn box makes each row draw, however close it is to the one
        // before.
        track_box_test_reset();
        tag_bbox set = persons({{1, r.left, r.right, r.top, r.bottom}}, 0);
        EXPECT_EQ(draw_track_target_box(&set), 0) << r.drawn;
        EXPECT_TRUE(logged(r.drawn)) << r.drawn;
    }
}

TEST_F(TrackTest, CrowdIsNarrowedToOneTargetAfterFiveSeconds)
{
    set_track_on_flag(1);
    // Flag 1 means that a target is still to be confirmed. It falls to 0 once the confirming
    // notice, 81 0A 11 A3 04 FF, has gone out.
    set_person_track_flag(1);
    tag_bbox two = persons({{1, 100, 140, 10, 100}, {2, 300, 340, 10, 100}}, 0);
    track_box_receive(&two);
    EXPECT_EQ(get_person_track_flag(), 1);
    EXPECT_EQ(ear.notices(nullptr, 50), std::vector<std::string>{});
    // Five seconds scaled to 50 ms; the notice follows the first set after more than five.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    // The time is checked when a set arrives, so after the wait another set is needed to bring out
    // the notice.
    track_box_receive(&two);
    EXPECT_EQ(get_person_track_flag(), 0);
    EXPECT_EQ(ear.notices(), std::vector<std::string>{"81 0A 11 A3 04 FF"});
    EXPECT_TRUE(logged("time's up,confirm target now!"));
    // The target was chosen from a crowd, so the single-target flag stays 0; the lone person below
    // sets it to 1.
    EXPECT_EQ(get_single_target_flag(), 0);

    // One person while confirming: locked at once.
    set_person_track_flag(1);
    tag_bbox one = persons({{1, 100, 140, 10, 100}}, 0);
    track_box_receive(&one);
    // A lone person gives two notices in this order, and the switch flag moves from 1 to 2.
    EXPECT_EQ(ear.notices(), (std::vector<std::string>{"81 0A 11 54 02 FF", "81 0A 11 A3 04 FF"}));
    EXPECT_EQ(get_track_on_flag(), 2);
    EXPECT_EQ(get_single_target_flag(), 1);
}

TEST_F(TrackTest, WebClickSelectsThePersonUnderIt)
{
    get_track_area()->track = 1;
    tag_bbox set = persons({{9, 10, 100, 10, 100}, {4, 280, 360, 100, 300}}, 0);
    track_box_receive(&set);
    set_person_track_flag(1);
    // The click is given in percent of the picture. 50, 50 is the point 320, 180 in tracker
    // coordinates, inside the box of person 4 (280 to 360, 100 to 300) and outside that of person
    // 9.
    EXPECT_EQ(web_mouse_select_track_target(50.0f, 50.0f), 0);
    std::vector<std::string> confs;
    EXPECT_EQ(ear.notices(&confs), std::vector<std::string>{"81 0A 11 A3 04 FF"});
    ASSERT_EQ(confs.size(), 2u);
    // The tracker gets the file twice: first with the selected person's number, then with the
    // number set back to -1, so the choice does not stay in the settings.
    EXPECT_NE(confs[0].find("tracking.track_id = \"4\"\n"), std::string::npos);
    EXPECT_NE(confs[1].find("tracking.track_id = \"-1\"\n"), std::string::npos);
    EXPECT_TRUE(logged("selected: 1, index: 4"));
    // Hitting nobody still counts as success; -1 is returned when tracking is switched off.
    EXPECT_EQ(web_mouse_select_track_target(99.0f, 1.0f), 0); // nobody there
    get_track_area()->track = 0;
    EXPECT_EQ(web_mouse_select_track_target(50.0f, 50.0f), -1);
}

// ---- configuration ----

TEST_F(TrackTest, ReloadReportsBodyLevelAndRewritesSpeedLines)
{
    const struct {
        const char *mode, *thresh, *direction;
        const char *level;
        const char *speed, *dir_thresh, *direction_after;
    } rows[] = {
        {"0", "141", "left", "01", "1.5", "200", "left"},
        {"0", "141", "median", "01", "1.0", "200", "median"},
        {"0", "280", "left", "FF", "1.1", "158", "median"},
        {"0", "290", "right", "02", "1.1", "158", "median"},
        {"0", "80", "right", "00", "1.5", "158", "right"},
        {"1", "200", "median", "03", "1.0", "200", "median"},
        {"0", "141", "up", "01", "9.9", "200", "up"}, // unknown direction: speed line kept
    };
    for (const auto &r : rows) {
        // The reload rewrites lines in the file, so each row starts again from kConf and from a
        // reset configuration state.
        krv_write_file(root.path("/data/track.conf"), kConf);
        set_line("tracking.body_mode", r.mode);
        set_line("tracking.body_thresh", r.thresh);
        set_line("tracking.stop_direction", r.direction);
        track_conf_test_reset();
        // Reading empties the captured text, so the frame compared below is the first one of this
        // reload. Its seven bytes take 20 characters in hex.
        lines.mcu_text();
        EXPECT_EQ(parse_track_conf(0), 0);
        std::string mcu = lines.mcu_text();
        EXPECT_EQ(mcu.substr(0, 20), std::string("81 0A 0F 01 00 ") + r.level + " FF") << r.thresh;
        EXPECT_TRUE(has_line(std::string("tracking.speed = \"") + r.speed + "\"")) << r.thresh << conf();
        EXPECT_TRUE(has_line(std::string("tracking.stop_direction_thresh = \"") + r.dir_thresh + "\"")) << r.thresh;
        EXPECT_TRUE(has_line(std::string("tracking.stop_direction = \"") + r.direction_after + "\"")) << r.thresh;
    }
    EXPECT_TRUE(logged("stop_direction error!"));
}

TEST_F(TrackTest, ModeWordsAndStartPresets)
{
    const struct {
        const char *word;
        int mode;
        int def_preset;
    } rows[] = {{"tracking", 3, 255}, {"region", 4, 187}, {"stage", 6, 190}, {"hybrid", 7, 193},
                {"autoframe", 5, 255}, {"audio", 9, 255}, {"sideways", 3, 255}};
    for (const auto &r : rows) {
        // Modes without a start preset of their own would otherwise show the value left by the row
        // before.
        set_def_preset(255);
        set_line("common.track_mode", r.word);
        EXPECT_EQ(get_track_conf(), 0);
        EXPECT_EQ(get_track_area()->track_mode, r.mode) << r.word;
        EXPECT_EQ(get_def_preset(), r.def_preset) << r.word;
    }
    set_def_preset(42);
    set_line("common.track_mode", "audio");
    get_track_conf();
    EXPECT_EQ(get_def_preset(), 42); // audio keeps it
    set_line("common.osd_mode", "1");
    get_track_conf();
    EXPECT_EQ(get_track_area()->osd_mode, 1);
    // The existence of this empty file is enough to force the on-screen mode to 0, although
    // track.conf still says 1.
    krv_write_file(root.path(TRACK_DISABLE_FLAG), "");
    get_track_conf();
    EXPECT_EQ(get_track_area()->osd_mode, 0);
    unlink(root.path("/data/track.conf").c_str());
    EXPECT_EQ(get_track_conf(), -1);
    EXPECT_TRUE(logged("track.conf is lost"));
}

// The reload runs on the command threads while the box receiver thread reads the mode and the
// debug mode at each pass and the position limit thread the switch and the areas: the readers
// see only values the file held, and (under ThreadSanitizer) the threads' accesses are no data
// race.
TEST_F(TrackTest, ReloadWhileTheReceiverAndThePositionLimitRead)
{
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<int> odd{0};
    set_line("tracking.area.left", "10");
    set_line("tracking.area.right", "50");
    ASSERT_EQ(get_track_conf(), 0); // mode 3, debug mode 2, switched off from the file
    // The thread stands in for both readers. Until it is joined the test uses EXPECT only: a
    // failed ASSERT would return with the thread still running, and destroying a running
    // std::thread ends the program.
    std::thread receiver([&] {
        while (!stop) {
            int mode = get_track_mode(), debug = get_track_debug_mode();
            // Only the values the main thread writes into the file are allowed: modes 3 and 4,
            // debug modes 2 and 3. Others are counted here and judged after the join.
            if ((mode != 3 && mode != 4) || (debug != 2 && debug != 3))
                ++odd;
            poslimt_step();
            ++reads;
        }
    });
    // Waits until the reader has made more passes than the given number, at most 10 seconds, so a
    // stuck reader fails the test instead of hanging it.
    auto wait_reads = [&](long above) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reads <= above && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return reads > above;
    };
    // The reloads start once the reader is known to be running, otherwise they could all be over
    // before its first pass.
    EXPECT_TRUE(wait_reads(0));
    for (int i = 0; i < 20; ++i) {
        // Even passes write region, 3, 1, 1 and odd passes tracking, 2, 0, 0. The last pass is 19,
        // so the checks at the end expect mode 3, debug mode 2 and the switch off.
        set_line("common.track_mode", i % 2 ? "tracking" : "region");
        set_line("common.debug_mode", i % 2 ? "2" : "3");
        set_line("common.track", i % 2 ? "0" : "1");
        set_line("tracking.area.enable", i % 2 ? "0" : "1");
        EXPECT_EQ(get_track_conf(), 0);
        // Just passes 17 and 19 get here. Both have the switch off in the file, and doing this in
        // each pass would make the test slow.
        if (i >= 17 && i % 2) { // the switch's reload too (switched off; it waits some 250 ms)
            EXPECT_EQ(parse_track_conf(0), 0);
        }
    }
    EXPECT_TRUE(wait_reads(reads + 100));
    stop = true;
    receiver.join();
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(get_track_mode(), 3);
    EXPECT_EQ(get_track_debug_mode(), 2);
    EXPECT_EQ(get_track_area()->track, 0);
}

TEST_F(TrackTest, SettingsMessageCarriesTheFileUpTo4072Bytes)
{
    send_conf_to_AI();
    std::vector<std::string> confs;
    ear.notices(&confs);
    ASSERT_EQ(confs.size(), 1u);
    EXPECT_EQ(confs[0], conf());

    // The 7 characters taken off are the five of x = " and the closing quote and newline, so the
    // file is exactly 4072 bytes long.
    std::string big = std::string(kConf) + "x = \"" + std::string(4072 - strlen(kConf) - 7, 'y') + "\"\n";
    ASSERT_EQ(big.size(), 4072u);
    krv_write_file(root.path("/data/track.conf"), big);
    send_conf_to_AI();
    // The helper appends, so the message from the step before has to be removed first.
    confs.clear();
    ear.notices(&confs);
    ASSERT_EQ(confs.size(), 1u);
    EXPECT_EQ(confs[0].size(), 4072u);

    krv_write_file(root.path("/data/track.conf"), big + "z");
    send_conf_to_AI();
    confs.clear();
    ear.notices(&confs);
    EXPECT_TRUE(confs.empty()); // 4073 bytes: read, not sent

    // A mode outside the known ones raises the alert in the log but is stored all the same.
    set_track_algorithm_mode(7);
    EXPECT_TRUE(logged("!!!ALERT!!!Wrong Algorithm Mode"));
    EXPECT_EQ(get_track_algorithm_mode(), 7);
}

TEST_F(TrackTest, MissingFileComesFromTheFactoryCopy)
{
    unlink(root.path("/data/track.conf").c_str());
    krv_write_file(root.path(TRACK_CONF_FACTORY), kConf);
    char text[4096] = {0};
    int size = -1;
    // The call that finds the file missing only puts the factory copy in place. It returns 0 but
    // leaves the text and the size as they were, so the caller has to read again to get the
    // settings.
    EXPECT_EQ(read_file(TRACK_CONF_PATH, text, &size), 0);
    EXPECT_EQ(size, -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(conf(), kConf);
    EXPECT_EQ(read_file(TRACK_CONF_PATH, text, &size), 0);
    EXPECT_EQ(size, (int)strlen(kConf));
    EXPECT_STREQ(text, kConf);
}

TEST_F(TrackTest, FirstReloadSwitchesOnTheSecondOnlyOnAModeChange)
{
    set_line("common.track", "1");
    EXPECT_EQ(parse_track_conf(1), 0);
    std::string mcu = lines.mcu_text();
    EXPECT_NE(mcu.find("81 0A 01 04 1C 82 FF"), std::string::npos);
    EXPECT_NE(mcu.find("81 0A 01 04 1C 03 FF"), std::string::npos);
    EXPECT_EQ(get_track_on_flag(), 1);
    EXPECT_TRUE(logged("mode status change to on or off!"));
    EXPECT_EQ(get_track_algorithm_mode(), 0); // the word the reload read before the switch wrote its own
    std::vector<std::string> notices = ear.notices();
    EXPECT_NE(std::find(notices.begin(), notices.end(), "81 0A 11 54 02 FF"), notices.end());

    // Nothing in the file has changed, so this reload must neither switch again nor send a notice.
    // Reading the serial text here also clears it for the mode change below.
    EXPECT_EQ(parse_track_conf(1), 0);
    mcu = lines.mcu_text();
    EXPECT_EQ(mcu.find("81 0A 11 54"), std::string::npos);
    EXPECT_EQ(ear.notices(), std::vector<std::string>{});

    set_line("common.track_mode", "stage");
    EXPECT_EQ(parse_track_conf(1), 0);
    notices = ear.notices();
    ASSERT_FALSE(notices.empty());
    // 54 03 is the notice of switching off and 54 02 that of switching on, so a mode change while
    // tracking begins by switching off.
    EXPECT_EQ(notices[0], "81 0A 11 54 03 FF"); // the restart in the new mode
    EXPECT_NE(lines.mcu_text().find("81 0A 11 78 01 14 FF"), std::string::npos);
    EXPECT_EQ(get_track_area()->track_mode, 6);
}

// ---- switch and return ----

TEST_F(TrackTest, SwitchOnWithOnePersonLocksAtOnce)
{
    tag_bbox one = persons({{1, 100, 140, 10, 100}}, 0);
    // The set arrives while tracking is off, and the switch later decides by the number of people
    // in this last set. Notices it may have caused are dropped before the switch.
    track_box_receive(&one);
    ear.notices(nullptr, 20);
    get_track_area()->track_mode = 3;
    EXPECT_EQ(enable_track(0x82), 0);
    std::vector<std::string> notices = ear.notices();
    ASSERT_GE(notices.size(), 2u);
    // The last two notices are compared by their place from the end, because others may come
    // before them.
    EXPECT_EQ(notices[notices.size() - 2], "81 0A 11 54 02 FF");
    EXPECT_EQ(notices.back(), "81 0A 11 A3 04 FF");
    EXPECT_EQ(get_person_track_flag(), 0);
    EXPECT_EQ(get_target_select_flag(), 1);
    EXPECT_EQ(get_track_on_flag(), 1);
    // The switch writes its state back to the file, so a later reload finds the same setting.
    EXPECT_TRUE(has_line("common.track = \"1\""));
    EXPECT_TRUE(has_line("common.algorithm_mode = \"full_algorithm\""));
}

TEST_F(TrackTest, SwitchOnWithACrowdWaitsForConfirmationAndOffReturns)
{
    tag_bbox three = persons({{1, 100, 140, 10, 100}, {2, 200, 240, 10, 100}, {3, 300, 340, 10, 100}}, 0);
    track_box_receive(&three);
    set_line("common.track_mode", "hybrid");
    get_track_conf();
    ear.notices(nullptr, 20);
    EXPECT_EQ(enable_track(0x82), 0);
    std::vector<std::string> notices = ear.notices();
    ASSERT_FALSE(notices.empty());
    // With three people the switch-on notice is the last one: no A3 04 follows, and the flag stays
    // 1 until a target is confirmed.
    EXPECT_EQ(notices.back(), "81 0A 11 54 02 FF");
    EXPECT_EQ(get_person_track_flag(), 1);
    EXPECT_NE(lines.mcu_text().find("81 0A 11 78 01 14 FF"), std::string::npos);

    EXPECT_EQ(enable_track(0x83), 0);
    notices = ear.notices();
    EXPECT_EQ(notices.front(), "81 0A 11 54 03 FF");
    // Switching off ends with the same notice that each return_preset_position call sends, so the
    // return to the start position is part of it.
    EXPECT_EQ(notices.back(), "81 01 0F 00 00 03 FF");
    std::string mcu = lines.mcu_text();
    EXPECT_NE(mcu.find("81 01 06 01 00 03 03 03 03 FF"), std::string::npos);
    EXPECT_NE(mcu.find("81 0A 11 78 01 00 FF"), std::string::npos);
    EXPECT_EQ(get_track_on_flag(), 3);
    EXPECT_EQ(get_track_return_armed_flag(), 1);
    EXPECT_TRUE(has_line("common.track = \"0\""));
    EXPECT_TRUE(has_line("common.algorithm_mode = \"no_stream\""));
    enable_track(0x42);
    EXPECT_TRUE(logged("get cmd: enable_track val:0x42"));
}

TEST_F(TrackTest, ReturnToTheStartPositionByMode)
{
    preset_table_test_set(186, 1, 0, 0);
    preset_table_test_set(187, 1, 10, 0);
    preset_table_test_set(5, 1, 0, 0);
    track_area_t *area = get_track_area();

    area->track_mode = 4; // region, two presets in use
    // In region mode the current preset is held between 186 and 189. 185 is outside, so the first
    // call only moves it to 186 and sends no frame; the second call recalls 186, which is 0xBA.
    set_cur_preset(185);
    return_preset_position();
    EXPECT_EQ(get_cur_preset(), 186);
    EXPECT_EQ(lines.mcu_text(), "");
    return_preset_position();
    EXPECT_EQ(lines.mcu_text(), "81 01 04 3F 02 00 BA FF");
    set_cur_preset(190);
    return_preset_position();
    // The same at the upper end: 190 becomes 189, again without a frame, as the exact comparison
    // after the next call confirms.
    EXPECT_EQ(get_cur_preset(), 189);

    area->track_mode = 5;
    return_preset_position();
    // Mode 5 does not use the current preset but recalls 0x5A, which is 90.
    EXPECT_EQ(lines.mcu_text(), "81 01 04 3F 02 5A FF");

    area->track_mode = 3;
    set_cur_preset(5);
    set_track_status(2);
    return_preset_position();
    std::string mcu = lines.mcu_text();
    // The recall carries the speed: 3C with track status 2, and 0F with status 3 below.
    EXPECT_NE(mcu.find("81 01 04 3F 02 05 3C 3C 06 FF"), std::string::npos) << mcu;
    set_track_status(3);
    return_preset_position();
    EXPECT_NE(lines.mcu_text().find("81 01 04 3F 02 05 0F 0F 06 FF"), std::string::npos);
    set_cur_preset(6); // not stored
    area->track_mode = 9;
    return_preset_position();
    // When the current preset is not stored, mode 9 falls back to preset 90, while mode 3 sends a
    // drive frame with no recall.
    EXPECT_EQ(lines.mcu_text(), "81 01 04 3F 02 5A FF");
    area->track_mode = 3;
    return_preset_position();
    EXPECT_EQ(lines.mcu_text(), "81 01 06 01 00 03 03 03 03 FF");
    std::vector<std::string> notices = ear.notices();
    // Eight calls were made above and each sent one notice, including those that sent no frame on
    // the serial line.
    EXPECT_EQ(notices.size(), 8u);
    for (const auto &n : notices)
        EXPECT_EQ(n, "81 01 0F 00 00 03 FF");
}

TEST_F(TrackTest, WaitsForTheBusyLineGiveUp)
{
    // The line stays busy for the whole test, so both waits have to run out by themselves. Giving
    // up is not a failure: Is_open_track still returns 1 and sends its frame.
    busy(1);
    preset_table_test_set(5, 1, 0, 0);
    get_track_area()->track_mode = 3;
    set_cur_preset(5);
    auto t0 = std::chrono::steady_clock::now();
    return_preset_position();
    set_line("common.track", "1");
    EXPECT_EQ(Is_open_track(), 1);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 10000);
    EXPECT_TRUE(logged("preset return: pan-tilt still busy"));
    EXPECT_TRUE(logged("Is_open_track: pan-tilt still busy"));
    std::string mcu = lines.mcu_text();
    EXPECT_NE(mcu.find("81 01 06 04 FF"), std::string::npos);
    EXPECT_NE(mcu.find("81 0A 01 04 1C 03 FF"), std::string::npos);
    busy(0);
}

TEST_F(TrackTest, PowerOnCheck)
{
    EXPECT_EQ(Is_open_track(), 0);
    // Power-on tracking has a key of its own: common.track is still 0 here.
    set_line("common.poweron_auto_track", "1");
    set_line("common.track_mode", "region");
    EXPECT_EQ(Is_open_track(), 1);
    EXPECT_EQ(lines.mcu_text(), "81 0A 01 04 1C 04 FF");
    set_line("common.track_mode", "stage");
    EXPECT_EQ(Is_open_track(), 1);
    // The region frame carries the mode number 4, but the one for stage carries 00 and not its
    // mode number 6.
    EXPECT_EQ(lines.mcu_text(), "81 0A 01 04 1C 00 FF");
}

TEST_F(TrackTest, SerialModeSelection)
{
    // The sixth byte selects the action: 06 picks the stage mode, 82 switches tracking on and 83
    // switches it off.
    uint8_t mode[] = {0x81, 0x0A, 0x01, 0x04, 0x1C, 0x06, 0xFF};
    EXPECT_EQ(visca_trackmode_select_func(mode, 0, 1), 0);
    EXPECT_TRUE(has_line("common.track_mode = \"stage\""));
    uint8_t on[] = {0x81, 0x0A, 0x01, 0x04, 0x1C, 0x82, 0xFF};
    EXPECT_EQ(visca_trackmode_select_func(on, 0, 1), 0);
    EXPECT_TRUE(has_line("common.track = \"1\""));
    EXPECT_EQ(get_track_on_flag(), 1);
    uint8_t off[] = {0x81, 0x0A, 0x01, 0x04, 0x1C, 0x83, 0xFF};
    EXPECT_EQ(visca_trackmode_select_func(off, 0, 1), 0);
    EXPECT_TRUE(has_line("common.track = \"0\""));
    EXPECT_EQ(get_track_on_flag(), 3);
    krv_write_file(root.path(TRACK_DISABLE_FLAG), "");
    lines.mcu_text();
    EXPECT_EQ(visca_trackmode_select_func(on, 0, 1), 0);
    // With the disable file present, a switch-on request is answered by sending the switch-off
    // frame.
    EXPECT_EQ(lines.mcu_text(), "81 0A 01 04 1C 83 FF");
    EXPECT_TRUE(logged("disable track function"));
}

TEST_F(TrackTest, TrackerFramesPassOnlyWhileTracking)
{
    // An accepted frame is put into a command queue, so the queues must exist, and the lens flag
    // must be set, before the first frame arrives.
    command_queues_create();
    set_lens_init_flag(1);
    udp_pair_t udp;
    const bytes_t drive = hex("81 01 06 01 00 05 05 01 03 FF");
    udp.send_to_camera(drive);
    ASSERT_EQ(rx_from_person_track_udp(udp.camera), 0);
    std::vector<bytes_t> got = receive_all(udp.client, 200);
    ASSERT_EQ(got.size(), 1u);
    // This is the VISCA reply for a command that cannot be executed now. The receive function
    // itself still returns 0.
    EXPECT_EQ(to_hex(got[0]), "90 60 41 FF");
    EXPECT_TRUE(logged("person_track is off, ptz cmd from ai will not be executed"));

    set_track_on_flag(1);
    cmd_queue_t *q = communication_queue(CMD_QUEUE_UDP);
    int before = queue_count(q);
    udp.send_to_camera(drive);
    ASSERT_EQ(rx_from_person_track_udp(udp.camera), 0);
    // An accepted frame shows as one more queue entry and gets no reply at this point.
    EXPECT_EQ(queue_count(q), before + 1);
    EXPECT_TRUE(receive_all(udp.client, 50).empty());

    set_lens_init_flag(0); // before the lens is ready nothing is taken
    udp.send_to_camera(drive);
    ASSERT_EQ(rx_from_person_track_udp(udp.camera), 0);
    EXPECT_EQ(queue_count(q), before + 1);
    // The fixture's SetUp does not touch this flag, so the test sets it back itself.
    set_lens_init_flag(1);
}

// ---- position limits ----

TEST_F(TrackTest, SpeedByZoomAndTheEdgeDrive)
{
    write_lens_block(root.dir(), 100, 0, 4860);
    // The block was rewritten after SetUp, so any mapping is dropped to make the next read use the
    // new contents.
    lens_parameter_unmap();
    // The head stops at once: the stop the edge drive waits for.
    std::atomic<bool> running{true};
    // turn_to_edge waits for the pan-tilt to report a stop. No head is there to do so, so this
    // thread clears the status every 5 ms. As with the reload test, no ASSERT may be used before
    // the join.
    std::thread stopper([&] {
        while (running) {
            set_pt_status_flag(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(calc_track_speed_by_zoom(96), 24);
    EXPECT_GE(calc_track_speed_by_zoom(48), 0);
    EXPECT_LT(calc_track_speed_by_zoom(48), 48);
    EXPECT_LT(calc_track_speed_by_zoom(24), 24);
    EXPECT_EQ(turn_to_edge(-10.7f), 0);
    // The angle loses its fraction first: -10.7 becomes -10, and -10 * 14.4 = -144 = 0xFF70, sent
    // as four half-bytes 0F 0F 07 00. In the same way 0.4 becomes 0.
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 87 0C 0F 0F 07 00 FF");
    EXPECT_EQ(turn_to_edge(25.0f), 0);
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 87 0C 00 01 06 08 FF"); // 360 = 0x168
    EXPECT_EQ(turn_to_edge(0.4f), 0);
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 87 0C 00 00 00 00 FF");

    preset_table_test_set(193, 1, 0, 0);
    EXPECT_EQ(call_preset_position(193), 0);
    // 0xC1 is preset 193, and 0x18 is 24, the speed found for 96 above.
    EXPECT_EQ(lines.mcu_text(), "81 01 04 3F 02 C1 18 18 30 FF");
    EXPECT_EQ(call_preset_position(194), 0); // not stored
    // A preset that is not stored returns 0 as well, so the missing frame is the only sign.
    EXPECT_EQ(lines.mcu_text(), "");
    running = false;
    stopper.join();
}

TEST_F(TrackTest, SpeedWithoutTheLensBlockGivesUpAtTheWideEnd)
{
    lens_parameter_unmap();
    // The mapping is dropped first because a mapped file stays readable after it is deleted.
    unlink(root.path("/dev/sm_af_zoom_focus_value").c_str());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(calc_track_speed_by_zoom(96), 95); // no magnification at the wide end
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2000);
    EXPECT_TRUE(logged("lens block not mapped, speed taken at the wide end"));
}

TEST_F(TrackTest, StageAndTrackingAreasOpenOneSide)
{
    track_area_t *area = get_track_area();
    area->track = 1;
    const uint8_t report[8] = {0};
    const struct {
        int mode, enable;
        float angle;
        // The limits are 10 and 50. At 60 the stage mode closes the left side and the tracking
        // mode the right side; at 5 it is the other way round. Between the limits both are open,
        // and exactly on 10 the stage mode changes nothing.
        int left, right; // after the step, from 1 / 1 (or 7 for unchanged)
    } rows[] = {
        {6, 0, 60.0f, 0, 1}, {6, 0, 5.0f, 1, 0}, {6, 0, 30.0f, 1, 1}, {6, 0, 10.0f, 7, 7},
        {3, 1, 60.0f, 1, 0}, {3, 1, 5.0f, 0, 1}, {3, 1, 30.0f, 1, 1}, {3, 0, 60.0f, 1, 1},
    };
    for (const auto &r : rows) {
        area->track_mode = r.mode;
        area->area_enable = r.enable;
        // Both areas get the same limits, so a difference between the rows comes from the mode
        // alone.
        area->stage_left = area->area_left = 10.0f;
        area->stage_right = area->area_right = 50.0f;
        // The step itself writes 0 or 1, so a 7 that is still there shows that it left the value
        // alone.
        set_pan_left_allowed(7);
        set_pan_right_allowed(7);
        set_pt_position_report(report, r.angle, 0.0f);
        poslimt_step();
        // With tracking mode and no area enabled, all directions are open, whatever the angle.
        if (r.mode == 3 && r.enable == 0) {
            EXPECT_EQ(get_pan_left_allowed(), 1);
            EXPECT_EQ(get_tilt_up_allowed(), 1);
        }
        EXPECT_EQ(get_pan_left_allowed(), r.left) << r.mode << " " << r.angle;
        EXPECT_EQ(get_pan_right_allowed(), r.right) << r.mode << " " << r.angle;
    }
    area->track = 0;
    poslimt_step();
    EXPECT_EQ(get_pan_left_allowed(), 0);
    EXPECT_EQ(get_tilt_down_allowed(), 0);
    // With tracking off the step closes the directions and sets the pan angle to 500, far outside
    // the angles used here.
    EXPECT_FLOAT_EQ(get_pt_pan_angle(), 500.0f);
}

TEST_F(TrackTest, HybridAreas)
{
    const struct {
        bool b_set;
        float camera;
        int left, right; // the person's box
        int result;
        float edge;
        const char *log;
    } rows[] = {
        {false, 0.0f, 595, 615, -1, -30.0f, "right hit wall"}, // person at about -27
        {false, 0.0f, 300, 340, 0, 0.0f, "in area!"},
        {false, 0.0f, 1, 21, -1, 30.0f, "left hit wall"},      // person at about 29
        {false, 10.0f, 300, 340, 193, 0.0f, "out in area!"},
        {false, 40.0f, 300, 340, -1, 0.0f, "camera status in track!"},
        {true, 0.0f, 1, 21, 194, 0.0f, "left hit wall"},       // B overlaps on the left
        {true, 0.0f, 595, 615, -1, -30.0f, "right hit wall"},
        {true, 40.0f, 595, 615, 193, 0.0f, "right hit wall"},
        {true, 20.0f, 300, 340, 193, 0.0f, "out to area!193"},
        {true, 500.0f, 300, 340, 0, 0.0f, nullptr},
    };
    for (const auto &r : rows) {
        preset_table_test_reset();
        preset_table_test_set(193, 1, 0, 0);
        if (r.b_set)
            preset_table_test_set(194, 1, 40, 0);
        // Cleared for each row, so an edge flag of 1 below was set by this row's call.
        set_hybrid_edge_flag(0);
        tag_bbox set = persons({{1, r.left, r.right, 10, 300}}, 0);
        track_box_receive(&set);
        EXPECT_EQ(check_hybrid_angel_tmp(0, r.camera), r.result) << r.camera << " " << r.left;
        // An edge is set only where -1 comes with a wall message. The row with the camera at 40
        // also returns -1 but has no edge to drive to.
        if (r.result == -1 && r.log && strstr(r.log, "wall")) {
            EXPECT_EQ(get_hybrid_edge_flag(), 1);
            EXPECT_FLOAT_EQ(get_hybrid_edge_angle(), r.edge);
        }
        if (r.log) {
            EXPECT_TRUE(logged(r.log)) << r.log;
        }
    }
    EXPECT_EQ(check_hybrid_angel_tmp(1, 0.0f), -1);
    preset_table_test_reset();
    // Without any stored preset there is no area to judge by, and the reason goes to the log.
    EXPECT_EQ(check_hybrid_angel_tmp(0, 0.0f), -1);
    EXPECT_TRUE(logged("no preset is setted"));
}

TEST_F(TrackTest, RectangleOnThePictureBecomesAngleLimits)
{
    track_area_t *area = get_track_area();
    // The corners are in ten-thousandths of the picture, so 5000 is the centre; 2500 and 7500 lie
    // halfway between the centre and the sides.
    area->left_up_x = 2500;
    area->right_down_x = 7500;
    area->left_up_y = 5000;
    area->right_down_y = 10000;
    // Each key gets a line in the file before the call, so the values checked below are rewritten
    // ones.
    for (const char *key : {"tracking.area.centorpoint.p", "tracking.area.centorpoint.t", "tracking.area.left",
                            "tracking.area.right", "tracking.area.up", "tracking.area.down"})
        set_line(key, "0");
    from_centerpos_to_areapos();
    float centre = get_cur_horizontal_angle();
    std::string text = conf();
    // The 4 skips the space, equals sign, space and quote after the key. A missing key gives NAN,
    // which makes the EXPECT_NEAR checks fail.
    auto value = [&](const std::string &key) {
        size_t at = text.find(key + " = \"");
        return at == std::string::npos ? NAN : atof(text.c_str() + at + key.size() + 4);
    };
    // Halfway to the side of a 60 degree field is atan(0.5 * tan(30)) = 16.1 degrees, not a
    // quarter of 60.
    EXPECT_NEAR(value("tracking.area.left"), centre - 16.1, 0.1);
    EXPECT_NEAR(value("tracking.area.right"), centre + 16.1, 0.1);
    EXPECT_NEAR(value("tracking.area.up"), get_cur_vertical_angle(), 0.01);
    // The lower corner is at the bottom of the picture, half of 60 degrees below the centre. The
    // upper one is at the centre, so its limit is the current vertical angle.
    EXPECT_NEAR(value("tracking.area.down"), get_cur_vertical_angle() - 30.0, 0.1);
    EXPECT_FALSE(std::isnan(value("tracking.area.centorpoint.p")));
}

} // namespace
