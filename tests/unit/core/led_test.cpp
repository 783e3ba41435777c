/*
 * Checks the restore button with its factory reset, and the workers that drive the lamps. Button
 * levels and lamp pins are files under the test root: a test writes the level of pin 108, and the
 * lamp writes come back as lines of a log. The restore watcher runs as a real thread, and its
 * frames to the microcontroller are read from a pseudo-terminal. The watcher, the lamp modes and
 * the reset flags are global state, so each fixture resets them before and after a test. Because
 * threads run at their own pace, the tests mostly wait for a condition with a limit instead of a
 * fixed time.
 */
#include "krv_test_root.h"
#include "control/communication_internal.h"
#include "core/led.h"
#include "core/raze_gpio.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

// The lengths are given because the language frame holds a zero byte, which would end a plain
// literal. That byte is the language, 0 for English.
const std::string kLanguageEnglish("\x81\x0a\x11\x58\x00\xff", 6);
const std::string kFullReset("\x81\x01\x04\xa0\x20\xff", 6);

// Reads what arrives on fd until n bytes came or the time is up.
std::string read_n(int fd, size_t n, std::chrono::milliseconds limit)
{
    std::string got;
    auto deadline = steady::now() + limit;
    while (got.size() < n && steady::now() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char buf[64];
        // May return more than n bytes when more are waiting, so an extra frame already in the
        // line makes the comparison fail instead of going unnoticed.
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0)
            got.append(buf, (size_t)r);
    }
    return got;
}

bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds limit)
{
    // The shared helper takes seconds as a fraction, so 500 ms is passed as 0.5.
    return krv_wait_until(cond, std::chrono::duration<double>(limit).count());
}

size_t count_of(const std::string &text, const std::string &what)
{
    return krv_count_of(text, what);
}

} // namespace

TEST(RestoreButton, LowCountRestoresOnThe302ndLowPollAfterAHighOne)
{
    // Lows add up until a level of 1 clears them, and the 302nd restores. Five high polls first
    // put it at 5 + 302 = 307. A reading of 108 neither counts nor clears: 200 lows, that one poll
    // and 102 more lows give 303.
    const struct {
        const char *name;
        std::vector<std::pair<int, int>> runs; // (level, polls)
        int restore_at;                        // 1-based poll that restores, 0 none
    } cases[] = {
        {"held from start", {{0, 400}}, 302},
        {"held after a release", {{1, 5}, {0, 400}}, 307},
        {"301 lows", {{1, 1}, {0, 301}, {1, 1}}, 0},
        {"2 s, release, 2 s", {{1, 1}, {0, 200}, {1, 3}, {0, 200}}, 0},
        {"a level other than 1 does not restart the count", {{0, 200}, {108, 1}, {0, 150}}, 303},
        {"device missing reads the pin number", {{108, 1000}}, 0},
    };
    for (const auto &c : cases) {
        led_test_reset();
        // The polling function keeps its last level here between calls, so one variable must serve
        // a whole case. It starts at -1, which is no button level.
        int32_t previous = -1;
        int poll = 0, restored_at = 0;
        for (const auto &[level, n] : c.runs)
            for (int i = 0; i < n && !restored_at; i++) {
                poll++;
                // The inner loop stops at the first restore, so the poll number stored is the one
                // that caused it.
                if (restore_button_poll(level, &previous))
                    restored_at = poll;
            }
        EXPECT_EQ(restored_at, c.restore_at) << c.name;
    }
    led_test_reset();
}

class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // State left by an earlier test, such as a half-counted press or an open web request,
        // would otherwise start a restore here.
        led_test_reset();
        raze_gpio_test_reset();
        set_web_full_reset_mode(0);
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios t{};
        tcgetattr(slave, &t);
        // Raw mode keeps the frames unchanged. Otherwise the 0x0a in the language frame would
        // reach the master as 0x0d 0x0a.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        // The code under test writes to the slave side and the tests read the same bytes from the
        // master.
        set_stm32_fd(slave);
        make_device_files();
    }
    void TearDown() override
    {
        led_test_reset();
        raze_gpio_test_reset();
        set_web_full_reset_mode(0);
        // The line is withdrawn before its descriptor is closed, so no later write can go to a
        // number that may belong to another file by then.
        set_stm32_fd(0);
        close(master);
        close(slave);
    }
    void put(const std::string &device_path, const std::string &text) { krv_write_file(root.path(device_path), text); }
    std::string get(const std::string &device_path) { return krv_read_file(root.path(device_path)); }
    bool has(const std::string &device_path) { return krv_file_exists(root.path(device_path)); }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }

    void make_device_files()
    {
        put("/dev/krv_gpio", "");
        // These files have no factory copy of the same name in the backup directory, so a restore
        // has to delete them, while video.conf below has to be replaced.
        for (const char *f : {"/data/port.conf", "/data/preset_info.dat", "/data/krv_dvi_flag", "/data/usb_host_flag"})
            put(f, "old\n");
        put("/data/video.conf", "changed\n");
        put("/home/conf_backup/video.conf", "factory video\n");
        put("/home/conf_backup/audio.conf", "factory audio\n");
        put("/home/conf_backup/param.conf", "default_language = \"English\"\nfocus_mode_status = \"unlock\"\n");
        // Only the full copy in the background brings this file to /data, so its arrival shows
        // that the copy has run.
        put("/home/conf_backup/extra.dat", "factory extra\n");
        put("/home/web_bak/port.conf", "server.port = 80\n");
        put("/home/lighttpd/config/conf.d/port.conf", "server.port = 8080\n");
        put("/home/www/css/images/logo.png", "png");
        // The second key is there to show that switching the audio off changes its own line and
        // leaves the rest of the file alone.
        put("/home/ucam_config.ini", "[UAC]\nuac_enable = 1\nmic_channels = 2\n");
        put("/home/conf_copy_file", "");
        put("/home/arm_version_file", "ARM: [1.0.0]\n");
    }
    // The files a restore leaves, whatever started it.
    void expect_restored_files()
    {
        for (const char *f : {"/data/port.conf", "/data/preset_info.dat", "/data/krv_dvi_flag", "/data/usb_host_flag",
                              "/home/www/css/images/logo.png"})
            EXPECT_FALSE(has(f)) << f;
        EXPECT_EQ(get("/data/video.conf"), "factory video\n");
        EXPECT_EQ(get("/data/audio.conf"), "factory audio\n");
        EXPECT_EQ(get("/home/lighttpd/config/conf.d/port.conf"), "server.port = 80\n");
        EXPECT_EQ(get("/home/ucam_config.ini"), "[UAC]\nuac_enable = 0\nmic_channels = 2\n");
        EXPECT_TRUE(has("/home/conf_copy_file"));
        EXPECT_TRUE(has("/home/raze_disable_ssh_port_flag"));
        EXPECT_EQ(get_usb_audio_enable(), 0);
        // Every factory file, also those the configuration restore leaves alone, is copied
        // in the background.
        EXPECT_TRUE(wait_until([&] { return has("/data/extra.dat"); }, 2000ms));
    }
    // Presses the button (0) or releases it (1).
    void button(int level) { put("/sim/gpio/108", level ? "1\n" : "0\n"); }
    // Sets the level and waits until the watcher has read it `polls` times (at least one
    // poll begun after the change), however slowly the watcher runs.
    void hold(int level, int polls)
    {
        button(level);
        // The poll in progress may have read the old level, so one is skipped. With the count at
        // 10 and 200 polls wanted, the wait ends at 211.
        int64_t from = restore_button_poll_count() + 1;
        ASSERT_TRUE(wait_until([&] { return restore_button_poll_count() >= from + polls; }, 60000ms)) << level;
    }
    bool watcher_running()
    {
        // The kernel lists each thread of the process here, with its name in "comm" followed by a
        // line end. The watcher is found by that name.
        for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
            if (krv_read_file(task.path().string() + "/comm") == "restore_main\n")
                return true;
        return false;
    }
    void start_watcher()
    {
        // The pins must be set up before the threads use them. The log line awaited below shows
        // that the watcher has made its first reading, so a test's next change of level is not
        // mixed up with the start.
        ASSERT_GE(krv_init_raze_gpio(), 0);
        tally_led_start();
        ASSERT_TRUE(wait_until([&] { return syslog().find("ret:0, gpio_108:108") != std::string::npos; }, 2000ms));
    }

    KrvTestRoot root;
    int master = -1, slave = -1;
};

TEST_F(RestoreTest, ButtonHeldAboutThreeSecondsRestoresOnceAndTheWatcherEnds)
{
    set_usb_audio_enable(1);
    start_watcher();
    // Taken before the level changes, so the measured time can only come out longer than the real
    // one.
    auto pressed = steady::now();
    button(0);
    // Two frames of six bytes each, the language first and then the full reset.
    std::string frames = read_n(master, 12, 6000ms);
    auto held = steady::now() - pressed;
    EXPECT_EQ(frames, kLanguageEnglish + kFullReset);
    // The 302nd low comes 301 intervals of 10 ms after the first, about 3010 ms.
    EXPECT_GE(held, 3000ms);
    // The button stays down a little longer after the restore; the log must still show a single
    // one.
    std::this_thread::sleep_for(200ms);
    button(1);
    expect_restored_files();
    EXPECT_EQ(get_restore_keep_net_flag(), 0);
    std::string log = syslog();
    EXPECT_EQ(count_of(log, "restore success!"), 1u);
    EXPECT_THAT(log, HasSubstr("tally led:0x11")); // colour 1, state 1 to the autofocus program

    // The watcher has ended: a web request is no longer served.
    EXPECT_TRUE(wait_until([&] { return !watcher_running(); }, 2000ms));
    set_web_full_reset_mode(1);
    // A served request goes back to 0. This one keeps its 1 because no thread is left to take it.
    EXPECT_EQ(get_web_full_reset_mode(), 1);
    EXPECT_EQ(read_n(master, 1, 100ms), "");
}

TEST_F(RestoreTest, TwoPressesOfTwoSecondsRestoreNothing)
{
    start_watcher();
    // Two seconds of polls each (10 ms apart), with a release the watcher has seen between
    // (one read after the change; while released it reads again only on a change).
    hold(0, 200);
    hold(1, 1);
    hold(0, 200);
    hold(1, 1);
    EXPECT_EQ(read_n(master, 1, 300ms), "");
    EXPECT_THAT(syslog(), Not(HasSubstr("restore success!")));
    EXPECT_TRUE(has("/data/port.conf"));
}

TEST_F(RestoreTest, ReleasedButtonIsNotPolledButAPressAndAWebRequestWakeTheWatcher)
{
    start_watcher();
    hold(1, 1);
    // Released: no 10 ms polls (50 in half a second), at most the watcher's look each second.
    int64_t from = restore_button_poll_count();
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(restore_button_poll_count() - from, 2);
    // A change of the level wakes it at once, well before its next look.
    from = restore_button_poll_count();
    button(0);
    EXPECT_TRUE(wait_until([&] { return restore_button_poll_count() > from; }, 500ms));
    button(1);
    // The release must have been read as well before the web request is made, so that the request
    // finds the watcher in its slow wait.
    ASSERT_TRUE(wait_until([&] { return restore_button_poll_count() > from + 1; }, 500ms));
    // So does a web request, while the button is released.
    std::this_thread::sleep_for(50ms);
    set_web_full_reset_mode(2);
    EXPECT_TRUE(wait_until([] { return get_web_full_reset_mode() == 0; }, 500ms));
    EXPECT_EQ(read_n(master, 12, 2000ms), kLanguageEnglish + kFullReset);
}

TEST_F(RestoreTest, WebRequestKeepingTheNetworkRestoresAndSetsTheKeepFlag)
{
    start_watcher();
    // 2 asks for a restore that keeps the network settings and sets the keep flag; 1 leaves the
    // flag alone. The value returns to 0 once the request is served.
    set_web_full_reset_mode(2);
    ASSERT_TRUE(wait_until([] { return get_web_full_reset_mode() == 0; }, 3000ms));
    EXPECT_EQ(read_n(master, 12, 2000ms), kLanguageEnglish + kFullReset);
    expect_restored_files();
    EXPECT_EQ(get_restore_keep_net_flag(), 1);

    // The watcher goes on: a request with the network settings keeps the flag as it is.
    set_web_full_reset_mode(1);
    ASSERT_TRUE(wait_until([] { return get_web_full_reset_mode() == 0; }, 3000ms));
    EXPECT_EQ(read_n(master, 12, 2000ms), kLanguageEnglish + kFullReset);
    EXPECT_EQ(get_restore_keep_net_flag(), 1);
}

TEST_F(RestoreTest, LanguageOfTheFactorySettings)
{
    const struct {
        std::string param;
        int language;
    } cases[] = {
        {"default_language = \"English\"", 0},  {"default_language = \"Chinese\"", 1},
        {"default_language = \"Russian\"\n", 2}, {"default_language = \"Traditional\"", 3},
        {"default_language = \"Deutsch\"", 0},  {"", 0},
        // Only the first 32 bytes count.
        {"# a comment line of the file....\ndefault_language = \"Russian\"", 0},
    };
    for (const auto &c : cases) {
        put("/home/conf_backup/param.conf", c.param);
        EXPECT_EQ(do_somethings_before_restore_func(1), 0);
        // The first part has an explicit length, and the language is added as a single character
        // so that a zero is kept.
        std::string want = std::string("\x81\x0a\x11\x58", 4) + (char)c.language + "\xff" + kFullReset;
        EXPECT_EQ(read_n(master, 12, 2000ms), want) << c.param;
    }
    EXPECT_THAT(syslog(), HasSubstr("fread file failed!!!"));
}

TEST_F(RestoreTest, MissingFactoryParamFileRestoresFilesButTellsTheMcuNothing)
{
    // The language is read from this file. Without it neither frame is sent, not even the reset,
    // though the files are still restored.
    unlink(root.path("/home/conf_backup/param.conf").c_str());
    EXPECT_EQ(do_somethings_before_restore_func(0), 0);
    expect_restored_files();
    EXPECT_EQ(read_n(master, 1, 200ms), "");
    EXPECT_EQ(get_restore_keep_net_flag(), 0); // the restore ended before the keep flag
}

TEST_F(RestoreTest, ClosedMcuLineGetsNoFrames)
{
    // A descriptor of 0 counts as no line. The pseudo-terminal stays open, so the read below would
    // catch a frame sent anyway.
    set_stm32_fd(0);
    EXPECT_EQ(do_somethings_before_restore_func(1), 0);
    EXPECT_THAT(syslog(), HasSubstr("mcu line not open"));
    EXPECT_EQ(read_n(master, 1, 100ms), "");
}

class LampTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        led_test_reset();
        raze_gpio_test_reset();
        krv_write_file(root.path("/dev/krv_gpio"), "");
        ASSERT_GE(krv_init_raze_gpio(), 0);
        setenv("KRV_DELAY_SCALE", "0.1", 1); // one flash change every 100 ms
    }
    void TearDown() override
    {
        led_test_reset();
        raze_gpio_test_reset();
        unsetenv("KRV_DELAY_SCALE");
    }
    std::vector<std::string> lamp()
    {
        std::vector<std::string> ev;
        std::istringstream in(krv_read_file(root.path("/sim/gpio.log")));
        std::string line;
        while (std::getline(in, line))
            ev.push_back(line.substr(line.find(' ') + 1));
        return ev;
    }
    bool wait_lines(size_t n)
    {
        return wait_until([&] { return lamp().size() >= n; }, 3000ms);
    }
    void clear_lamp() { unlink(root.path("/sim/gpio.log").c_str()); }
    void start(void *(*body)(void *))
    {
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, body, nullptr), 0);
        // Nothing joins the worker; the reset in TearDown comes before the pins are reset.
        pthread_detach(t);
    }
    KrvTestRoot root;
};

TEST_F(LampTest, LampStateAndColour)
{
    led_lamp_set(2, 0);
    led_lamp_set(2, 1);
    led_lamp_set(2, 5);
    led_lamp_set(1, 0);
    // Each call writes two lines. With state 2, colour 0 lights pin 9 and any other colour tried,
    // 1 or 5, lights pin 31, after the other pin has gone low. State 1 turns both off whatever the
    // colour.
    EXPECT_THAT(lamp(), ElementsAre("31 low", "9 high", "9 low", "31 high", "9 low", "31 high", "9 low", "31 low"));
}

TEST_F(LampTest, TallySettingsAreStored)
{
    EXPECT_EQ(tally_led_get_enable(), 0);
    tally_led_set_enable(1);
    EXPECT_EQ(tally_led_get_enable(), 1);
    tally_led_set_mode(2);
    EXPECT_EQ(tally_led_get_mode(), 2);
    EXPECT_EQ(get_restore_keep_net_flag(), 0);
    set_restore_keep_net_flag(1);
    EXPECT_EQ(get_restore_keep_net_flag(), 1);
}

TEST_F(LampTest, TallyWorkerOnOffAndColourChange)
{
    start(tally_led_main);
    ASSERT_TRUE(wait_lines(2));
    // The worker starts in mode 3, which is off, and writes both pins low once.
    EXPECT_EQ(tally_led_get_mode(), 3);
    EXPECT_THAT(lamp(), ElementsAre("9 low", "31 low"));
    clear_lamp();
    // A colour set while the lamp is off writes nothing by itself; the two lines checked below
    // come from the change to mode 2.
    tally_led_set_color(1);
    tally_led_set_mode(2);
    ASSERT_TRUE(wait_lines(2));
    EXPECT_THAT(lamp(), ElementsAre("9 low", "31 high"));
    clear_lamp();
    // While the lamp is on, a new colour is enough to make the worker write the pins again, with
    // no change of mode.
    tally_led_set_color(0);
    ASSERT_TRUE(wait_lines(2));
    EXPECT_THAT(lamp(), ElementsAre("31 low", "9 high"));
    clear_lamp();
    tally_led_set_mode(3);
    ASSERT_TRUE(wait_lines(2));
    EXPECT_THAT(lamp(), ElementsAre("9 low", "31 low"));
    clear_lamp();
    tally_led_set_mode(9); // not a mode: the lamp stays as it is
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(lamp().empty());
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("para invalid"));
}

TEST_F(LampTest, TallyFlashAndAutofocusDoneFlashes)
{
    start(tally_led_main);
    ASSERT_TRUE(wait_lines(2));
    clear_lamp();
    tally_led_set_color(1);
    auto entered = steady::now();
    tally_led_set_mode(1);
    ASSERT_TRUE(wait_lines(4)); // on, then off
    // The lamp comes on one step of 100 ms after the mode is entered and goes off one step later,
    // so the fourth line cannot come before 200 ms.
    EXPECT_GE(steady::now() - entered, 200ms);
    std::vector<std::string> l = lamp();
    EXPECT_THAT(std::vector<std::string>(l.begin(), l.begin() + 4), ElementsAre("9 low", "31 high", "9 low", "31 low"));

    tally_led_set_mode(3);
    // Autofocus done: two flashes in colour 0, then off; a second request flashes twice again.
    // Lines of the earlier mode may still follow the clear: the flashes are looked for as a
    // run of lines, waited for however slowly the worker runs.
    const std::vector<std::string> flashes = {"31 low", "9 high", "9 low", "31 low",
                                              "31 low", "9 high", "9 low", "31 low"};
    for (int round = 0; round < 2; round++) {
        // The worker itself goes back to mode 3 when the flashes are done. Asking again before
        // that could merge two requests into one.
        ASSERT_TRUE(wait_until([] { return tally_led_get_mode() == 3; }, 3000ms)) << round;
        clear_lamp();
        tally_led_set_mode(4);
        EXPECT_TRUE(wait_until(
            [&] {
                l = lamp();
                // Looks for the eight lines in a row, so lines before or after them do no harm,
                // but a line between them does. Pin 9 is expected although colour 1 was set above:
                // these flashes use colour 0 of their own.
                return std::search(l.begin(), l.end(), flashes.begin(), flashes.end()) != l.end();
            },
            5000ms))
            << round;
        EXPECT_TRUE(wait_until([] { return tally_led_get_mode() == 3; }, 3000ms)) << round;
    }
}

TEST_F(LampTest, StatusWorkerLightsBothThenTurnsOffAndWaits)
{
    start(led_main);
    // The start sequence is four lines: both pins high, then both low. They are cleared away so
    // that the silence check below sees only what the mode changes cause.
    ASSERT_TRUE(wait_lines(4));
    EXPECT_THAT(lamp(), ElementsAre("9 high", "31 high", "9 low", "31 low"));
    clear_lamp();
    // Modes 1 and 2 write nothing to the pins here, while mode 3 turns both off. The pauses give
    // the worker time to act on each value before the next replaces it.
    led_set_mode(1);
    std::this_thread::sleep_for(100ms);
    led_set_mode(2);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(lamp().empty());
    led_set_mode(3);
    ASSERT_TRUE(wait_lines(2));
    EXPECT_THAT(lamp(), ElementsAre("9 low", "31 low"));
}
