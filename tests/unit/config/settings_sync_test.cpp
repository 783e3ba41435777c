/*
 * Feeds settings lines to write_param and update_conf_2 and checks what ends up on disk. The
 * fixture gives a test its own root with fresh copies of four configuration files. Many tests
 * follow one pattern: take a snapshot of all four, edit the expected copy with with_line, send the
 * line and compare whole snapshots, so a change to a wrong key or file shows up as well.
 * taken_value builds an acceptable value for a key from the range and form tables. Other tests
 * cover files outside that set, a shortage of descriptors, concurrent writers and the key lookup.
 */
#include "krv_test_fds.h"
#include "krv_test_root.h"
#include "config/send_web_sync_by_udp.h"
#include "krv_setting_ranges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char *const kConfFiles[] = {"video.conf", "audio.conf", "image.conf", "netport.conf"};

// A root whose /data holds the factory-like configuration files.
class SettingsSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *f : kConfFiles)
            krv_write_file(root.path(std::string("/data/") + f),
                           krv_read_file(std::string(KRV_FIXTURES) + "/settings_sync/" + f));
    }
    std::string data(const std::string &file) { return krv_read_file(root.path("/data/" + file)); }
    std::map<std::string, std::string> snapshot()
    {
        std::map<std::string, std::string> m;
        for (const char *f : kConfFiles)
            m[f] = data(f);
        return m;
    }
    KrvTestRoot root;
};

// The text with the line that assigns `key` replaced by `line`.
std::string with_line(const std::string &text, const std::string &key, const std::string &line)
{
    // The " = " behind the key keeps iris from matching iris_mode. The key has to be in the text
    // already: with no match rfind gives npos, npos + 1 is 0, and the first line would be
    // replaced. The assigned line also needs a line end.
    std::string prefix = key + " = ";
    size_t p = text.rfind("\n" + prefix);
    // A key on the very first line has no line end before it, so it is tested separately. With the
    // lines a = "1" and b = "2" and key b, rfind finds the line end at 7, p becomes 8 and e 15.
    // The old line end at e is kept, so line is passed without one.
    p = text.compare(0, prefix.size(), prefix) == 0 ? 0 : p + 1;
    size_t e = text.find('\n', p);
    return text.substr(0, p) + line + text.substr(e);
}

// A value the key may hold: a number its reader takes (the lowest, or `n` above it), the n-th
// word of a choice, or a text of the key's form.
std::string taken_value(const char *path, const char *key, int n)
{
    // A numeric range wins over a form. The upper end is not looked at, so the caller must keep n
    // small enough.
    if (const setting_range *r = setting_range_find(path, key))
        return std::to_string(r->lo + n);
    const setting_form *f = setting_form_find(path, key);
    if (f == nullptr)
        return "v" + std::to_string(n);
    switch (f->kind) {
    case FORM_CHOICE: {
        std::vector<std::string> words;
        std::string all = f->words;
        // Splits at the bars and skips empty pieces: "a||b" visits b = 0, 2 and 3 and yields a and
        // b. For the last piece find returns npos, and substr cuts the oversized length at the end
        // of the string.
        for (size_t b = 0;; b = all.find('|', b) + 1) {
            std::string w = all.substr(b, all.find('|', b) - b);
            if (!w.empty())
                words.push_back(w);
            if (all.find('|', b) == std::string::npos)
                break;
        }
        // A higher n wraps round the list, so with three words n = 40 picks index 1. The list must
        // hold at least one word, or the modulo would divide by zero.
        return words[size_t(n) % words.size()];
    }
    case FORM_IPV4: return "10.0.0." + std::to_string(n % 250 + 1);
    case FORM_MULTICAST: return "239.0.0." + std::to_string(n % 250 + 1);
    case FORM_MASK: return "255.255.255.0";
    case FORM_URL: return "rtmp://h/v" + std::to_string(n);
    case FORM_PASSPHRASE: return "passphrase" + std::to_string(n);
    case FORM_PORT: return std::to_string(n + 1);
    case FORM_DIGITS: return std::to_string(n);
    default: return "v" + std::to_string(n);
    }
}

} // namespace

// Every key of the four tables is persisted in the file that owns it, and only there.
TEST_F(SettingsSyncTest, EveryTableKeyLandsInItsFile)
{
    auto expect = snapshot();
    int n = 0;
    for (const auto &t : g_settings_sync_tables) {
        std::string file = std::string(t.path).substr(6);
        for (size_t i = 0; i < t.count; ++i) {
            std::string value = taken_value(t.path, t.keys[i], 0);
            // Free-text keys would all get "v0"; the running number gives them different values,
            // so a text stored under a wrong key cannot pass as right.
            if (value == "v0")
                value = "v" + std::to_string(n);
            n++;
            std::string line = std::string(t.keys[i]) + " = \"" + value + "\"";
            ASSERT_EQ(write_param(line.c_str()), 0) << line;
            expect[file] = with_line(expect[file], t.keys[i], line);
            EXPECT_EQ(snapshot(), expect) << line;
        }
    }
    EXPECT_EQ(n, 25 + 7 + 28 + 15);
}

TEST_F(SettingsSyncTest, KeysInNoTableAreNotPersisted)
{
    auto before = snapshot();
    // The last text starts with the known key bright but goes on, so a match by prefix would
    // wrongly store it.
    for (const char *text : {"rtmp3_en = \"1\"", "srt_en = \"0\"", "DevType = \"X\"", "", "hello", "= \"1\"",
                             "brightness = \"3\""})
        EXPECT_EQ(write_param(text), -1) << text;
    EXPECT_EQ(snapshot(), before);
}

// A value that holds another table's key goes by the line's own key.
TEST_F(SettingsSyncTest, ValueHoldingAnEarlierKeyGoesToItsOwnKey)
{
    auto expect = snapshot();
    // hue and profile are keys of their own, so a search for key names anywhere in the line could
    // pick one of them instead of rtmp1_mrl.
    const char *line = "rtmp1_mrl = \"rtmp://hue.example/profile/drc-iris\"";
    EXPECT_EQ(write_param(line), 0);
    expect["netport.conf"] = with_line(expect["netport.conf"], "rtmp1_mrl", line);
    EXPECT_EQ(snapshot(), expect);
}

TEST_F(SettingsSyncTest, SettingsLineEndsAtItsFirstLineEnd)
{
    auto expect = snapshot();
    // What follows the line end is dropped rather than refused: the call returns 0, bright is
    // stored and rtsp_auth_en stays as it was.
    EXPECT_EQ(write_param("bright = \"9\"\nrtsp_auth_en = \"0\""), 0);
    expect["image.conf"] = with_line(expect["image.conf"], "bright", "bright = \"9\"");
    EXPECT_EQ(snapshot(), expect);
}

// Only `key = "value"` and `key = number` reach the file; a value that would end its quotes
// early, start an escape or carry text after the value is refused and the files stay whole.
TEST_F(SettingsSyncTest, OnlyWellFormedSettingsLinesAreWritten)
{
    auto before = snapshot();
    for (const char *text : {"rtmp1_mrl = \"rtmp://a/b\"x\\\"", "rtmp1_mrl = \"rtmp://a/b\\\"",
                             "rtmp1_mrl = \"a\"b\"", "bright = 9 ; junk", "bright = \"9\" ; junk",
                             "bright = \"9", "bright = 9\"", "bright =", "bright = ", "bright = \"\t\"",
                             "bright = 12a", "bright = --3", "bright = 'x'", "bright = 99999999999",
                             "rtmp1_mrl = \"rtmp://a/${HOME}\"",
                             // numbers outside the range their reader takes, texts for numbers
                             "bright=-2", "bright = \"-1\"", "hue =  \"\"  ", "fps_1 = \"9999\"",
                             "visca_addr = \"abc\"", "onvif_en = -5",
                             // bare words outside the key's form, or not words at all
                             "profile = main", "size_1 = PIC_HD1080;reboot", "size_1 = $(reboot)",
                             "size_1 = /PIC_HD1080", "samplerate = 8k!", "bright = abc"})
        EXPECT_EQ(write_param(text), -1) << text;
    EXPECT_EQ(snapshot(), before);
    EXPECT_THAT(krv_read_file(root.path("/sim/syslog.log")), HasSubstr("settings line of bright refused"));

    struct {
        const char *text, *key, *written;
    } const accepted[] = {
        {"bright = \"9\"", "bright", "bright = \"9\""},
        {"bright = 11", "bright", "bright = 11"},
        {"bright=2", "bright", "bright = 2"},
        {"rtmp1_mrl =  \"\"  ", "rtmp1_mrl", "rtmp1_mrl = \"\""},
        {"rtmp1_mrl = \"rtmp://h.example/live/k?x=1&y='2'\"", "rtmp1_mrl",
         "rtmp1_mrl = \"rtmp://h.example/live/k?x=1&y='2'\""},
        // the bare words of the VISCA profile command and the Dante HD switch, stored quoted
        {"profile = highprofile", "profile", "profile = \"highprofile\""},
        {"size_1 = PIC_HD720", "size_1", "size_1 = \"PIC_HD720\""},
        {"size_2= \"PIC_VGA\"", "size_2", "size_2 = \"PIC_VGA\""},
        {"rtmp2_mrl = rtmp://h.example/live/k", "rtmp2_mrl", "rtmp2_mrl = \"rtmp://h.example/live/k\""},
        // a word its reader takes by its beginning, stored as the word
        {"samplerate = \"8k\"", "samplerate", "samplerate = \"8\""},
        {"samplerate = 16000", "samplerate", "samplerate = \"16\""},
        {"rcmode_1 = VBR", "rcmode_1", "rcmode_1 = \"VBR\""},
    };
    // expect carries over from case to case, so later lines must leave earlier results alone;
    // bright goes through 9, 11 and 2. Spacing, quotes and some words are normalised, which is why
    // written can differ from text: 16000 is stored as "16".
    auto expect = before;
    for (const auto &c : accepted) {
        EXPECT_EQ(write_param(c.text), 0) << c.text;
        std::string file = std::string(settings_sync_key_owner(c.key)).substr(6);
        expect[file] = with_line(expect[file], c.key, c.written);
        EXPECT_EQ(snapshot(), expect) << c.text;
    }
}

TEST_F(SettingsSyncTest, SameLineTwiceChangesOnlyThatLine)
{
    std::string before = data("image.conf");
    EXPECT_EQ(write_param("bright = \"7\""), 0);
    EXPECT_EQ(write_param("bright = \"7\""), 0);
    EXPECT_EQ(data("image.conf"), before); // the fixture already says 7
    EXPECT_EQ(write_param("bright = \"12\""), 0);
    EXPECT_EQ(data("image.conf"), with_line(before, "bright", "bright = \"12\""));
}

// One rewrite of a whole file: before and after are complete contents, line has no line end of its
// own, and name labels a failure.
struct RewriteCase {
    const char *name, *before, *key, *line, *after;
};

TEST_F(SettingsSyncTest, UpdateConfRewritesOnlyTheKeysLines)
{
    // An absent key counts as success, and no line is appended for it. A commented line that
    // assigns the key is replaced as well, so the size_1 case ends with two equal lines. Replaced
    // lines end in a bare line feed, even in a file with CRLF or where the last line had no line
    // end; the other lines keep their bytes.
    const RewriteCase cases[] = {
        {"absent key: file unchanged", "a = \"1\"\nb = \"2\"\n", "gamma", "gamma = \"2\"", "a = \"1\"\nb = \"2\"\n"},
        {"commented line too", "# size_1 = \"x\"\nsize_1 = \"PIC_HD1080\"\nsize_2 = \"y\"\n", "size_1",
         "size_1 = \"PIC_HD720\"", "size_1 = \"PIC_HD720\"\nsize_1 = \"PIC_HD720\"\nsize_2 = \"y\"\n"},
        {"longer key and values kept", "iris_mode = \"1\"\nnote = \"iris\"\niris = \"3\"\n", "iris", "iris = \"4\"",
         "iris_mode = \"1\"\nnote = \"iris\"\niris = \"4\"\n"},
        {"last line without line end", "a = \"1\"\nb = \"2\"", "a", "a = \"5\"", "a = \"5\"\nb = \"2\""},
        {"replaced last line gets a line end", "a = \"1\"\nb = \"2\"", "b", "b = \"3\"", "a = \"1\"\nb = \"3\"\n"},
        {"crlf lines kept", "a = \"1\"\r\nb = \"2\"\r\n", "b", "b = \"3\"", "a = \"1\"\r\nb = \"3\"\n"},
        {"key with its equals sign", "profile = \"baseline\"\nx = \"profile =\"\n", "profile =",
         "profile = \"mainprofile\"", "profile = \"mainprofile\"\nx = \"profile =\"\n"},
        {"empty file", "", "a", "a = \"1\"", ""},
    };
    for (const auto &c : cases) {
        krv_write_file(root.path("/data/t.conf"), c.before);
        EXPECT_EQ(update_conf_2("/data/t.conf", c.key, c.line), 0) << c.name;
        EXPECT_EQ(data("t.conf"), c.after) << c.name;
    }
}

// The shared writer itself refuses a line its reader would not read back as written, whoever
// calls it: an escape, a broken quote, a second line, a net.conf value outside its field.
TEST_F(SettingsSyncTest, UpdateConfRefusesLinesItsReadersCannotTakeBack)
{
    struct refused_case {
        const char *path, *before, *key, *line;
    } cases[] = {
        {"/data/overlay.conf", "text_osd_str_1 = \"a\"\n", "text_osd_str_1", "text_osd_str_1 = \"Hall \\\"A\\\"\""},
        {"/data/overlay.conf", "text_osd_str_1 = \"a\"\n", "text_osd_str_1", "text_osd_str_1 = \"a\\\\\""},
        {"/data/image.conf", "bright = \"7\"\n", "bright", "bright = \"7"},
        {"/data/image.conf", "bright = \"7\"\n", "bright", "bright = \"7\"\nroot = \"1\""},
        {"/data/net.conf", "dhcp=0\nmacaddr=00:11:22:33:44:55\n", "dhcp", "dhcp=2"},
        {"/data/net.conf", "dhcp=0\nmacaddr=00:11:22:33:44:55\n", "macaddr", "macaddr=00:11 22 $(reboot)$"},
        {"/data/passwd.conf", "username = \"admin\"\n", "username", "username = \"ad:min\""},
        // numbers outside their reader's range, written directly (the SDK's and VISCA's setters)
        {"/data/record.conf", "type = \"0\"\n", "type", "type = \"2\""},
        {"/data/record.conf", "duration = \"15\"\n", "duration", "duration = \"x\""},
        {"/data/netport.conf", "rtmp1_en = \"0\"\n", "rtmp1_en", "rtmp1_en = \"-1\""},
        {"/data/video.conf", "fps_1 = \"30\"\n", "fps_1", "fps_1 = 9999"},
    };
    for (const auto &c : cases) {
        krv_write_file(root.path(c.path), c.before);
        errno = 0;
        EXPECT_EQ(update_conf_2(c.path, c.key, c.line), -1) << c.line;
        EXPECT_EQ(errno, EINVAL) << c.line;
        EXPECT_EQ(krv_read_file(root.path(c.path)), c.before) << c.line;
    }
    krv_write_file(root.path("/data/net.conf"), "dhcp=0\n");
    EXPECT_EQ(update_conf_2("/data/net.conf", "dhcp", "dhcp=1"), 0);
    EXPECT_EQ(data("net.conf"), "dhcp=1\n");
}

// Files larger than any fixed buffer, with long lines, keep every other byte.
TEST_F(SettingsSyncTest, UpdateConfKeepsLargeFilesWhole)
{
    std::string big;
    for (int i = 0; i < 200; ++i)
        big += "key" + std::to_string(i) + " = \"" + std::string(i == 100 ? 600 : 20, 'x') + "\"\n";
    krv_write_file(root.path("/data/big.conf"), big);
    EXPECT_EQ(update_conf_2("/data/big.conf", "key150", "key150 = \"new\""), 0);
    EXPECT_EQ(data("big.conf"), with_line(big, "key150", "key150 = \"new\""));
}

TEST_F(SettingsSyncTest, UpdateConfMissingFileIsNotCreated)
{
    EXPECT_EQ(update_conf_2("/data/none.conf", "a", "a = \"1\""), -1);
    EXPECT_FALSE(krv_file_exists(root.path("/data/none.conf")));
    EXPECT_EQ(update_conf_2("/data/video.conf", "", "x"), -1);
    unlink(root.path("/data/image.conf").c_str());
    EXPECT_EQ(write_param("bright = \"3\""), 0); // taken although the file is missing
    EXPECT_FALSE(krv_file_exists(root.path("/data/image.conf")));
}

// A rewrite that meets a shortage of descriptors is tried again until they are free, and the
// line is stored; a rewrite from a command handler that fails marks its thread so the command
// is not reported done.
TEST_F(SettingsSyncTest, RewriteWaitsOutAShortageOfDescriptors)
{
    std::string before = data("image.conf");
    settings_sync_clear_failure();
    EXPECT_EQ(settings_sync_reply_code(3), 3);
    // The thread that frees the descriptors during the rewrite starts while there are some
    // (a thread started with none left tests the thread library, not the rewrite).
    std::atomic<KrvNoFreeDescriptors *> held{nullptr};
    std::thread later([&held] {
        KrvNoFreeDescriptors *h;
        // Spins until the main thread hands over the object that holds the descriptors, then keeps
        // the shortage going for another 250 ms so that write_param meets it.
        while ((h = held.load()) == nullptr)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        h->release();
    });
    KrvNoFreeDescriptors none;
    // The thread spins until held is set, so it is given the object and joined before FAIL leaves
    // the test; destroying a joinable std::thread would end the program.
    if (!none.active()) {
        none.release();
        held = &none;
        later.join();
        FAIL() << "the descriptors could not be used up";
    }
    // update_conf_2 on its own does not wait the shortage out: it fails with EMFILE and marks the
    // thread. From then on reply code 3 turns into 5 while 4 passes unchanged, until the mark is
    // cleared.
    EXPECT_EQ(update_conf_2("/data/image.conf", "bright", "bright = \"2\""), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(settings_sync_reply_code(3), 5);
    EXPECT_EQ(settings_sync_reply_code(4), 4);
    settings_sync_clear_failure();
    // Handed over only after the failing call, which needs the descriptors still used up. The 250
    // ms start here, and write_param succeeds by trying again until they are released. The join
    // then has to come before none goes out of scope, because the thread uses it.
    held = &none;
    EXPECT_EQ(write_param("bright = \"3\""), 0);
    later.join();
    EXPECT_EQ(data("image.conf"), with_line(before, "bright", "bright = \"3\""));
}

// Threads and other processes rewriting lines of one file at the same time lose nothing.
// The lines onvifd, the serial handlers and the SDK send: every key of the four files that has
// a form refuses a value outside it (the files stay as they were) and takes one inside it.
TEST_F(SettingsSyncTest, EveryFormIsCheckedByTheReceiver)
{
    int forms = 0;
    for (const auto &t : g_settings_sync_tables) {
        std::string file = std::string(t.path).substr(6);
        for (size_t i = 0; i < t.count; ++i) {
            const setting_form *f = setting_form_find(t.path, t.keys[i]);
            if (f == nullptr)
                continue;
            forms++;
            auto expect = snapshot();
            // A text form may take $(reboot) as plain characters, so those keys get the byte 0xFF
            // instead, which is never part of valid UTF-8.
            bool text = f->kind == FORM_TEXT || f->kind == FORM_PASSPHRASE;
            std::string outside = std::string(t.keys[i]) + " = \"" + (text ? "\xff" : "$(reboot)") + "\"";
            EXPECT_EQ(write_param(outside.c_str()), -1) << outside;
            EXPECT_EQ(snapshot(), expect) << outside;
            std::string inside = std::string(t.keys[i]) + " = \"" + taken_value(t.path, t.keys[i], 1) + "\"";
            ASSERT_EQ(write_param(inside.c_str()), 0) << inside;
            expect[file] = with_line(expect[file], t.keys[i], inside);
            EXPECT_EQ(snapshot(), expect) << inside;
        }
    }
    EXPECT_EQ(forms, 9 + 5 + 3); // the netport table holds two RTMP URLs and the multicast group
}

TEST_F(SettingsSyncTest, ConcurrentWritersLoseNothing)
{
    const auto &video = g_settings_sync_tables[0];
    const int kRounds = 40;
    // Each writer owns one key and ends with r = 40, so the final file is known whatever the order
    // of the writes. A rewrite that put back a stale copy of the file would undo another writer's
    // line.
    auto writer = [&](size_t key) {
        for (int r = 0; r <= kRounds; ++r) {
            std::string line =
                std::string(video.keys[key]) + " = \"" + taken_value("/data/video.conf", video.keys[key], r) + "\"";
            update_conf_2("/data/video.conf", video.keys[key], line.c_str());
        }
    };
    std::vector<pid_t> children;
    // The processes are forked before this test starts its threads: a child gets a copy of the
    // calling thread alone, and a lock held by another thread at that moment would stay locked in
    // it.
    for (size_t k = 0; k < 3; ++k) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            writer(k);
            // _exit skips destructors and the test framework's own ending, so the child does not
            // run the fixture's teardown a second time.
            _exit(0);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (size_t k = 3; k < 9; ++k)
        threads.emplace_back(writer, k);
    for (auto &t : threads)
        t.join();
    for (pid_t pid : children) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::string expect = krv_read_file(std::string(KRV_FIXTURES) + "/settings_sync/video.conf");
    for (size_t k = 0; k < 9; ++k)
        expect = with_line(expect, video.keys[k],
                           std::string(video.keys[k]) + " = \"" +
                               taken_value("/data/video.conf", video.keys[k], kRounds) + "\"");
    EXPECT_EQ(data("video.conf"), expect);
}

TEST_F(SettingsSyncTest, HallParametersAreSplitAtTheFourthLineEnd)
{
    // The marker is cut off, the first four lines a1 to a4 go to af_data.dat, and what follows,
    // here two lines, goes to iris_data.dat.
    const char *text = "SET_HALL_PARAM:a1\na2\na3\na4\ni1\ni2\n";
    EXPECT_EQ(write_param(text), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/af_data.dat")), "a1\na2\na3\na4\n");
    EXPECT_EQ(krv_read_file(root.path("/data/iris_data.dat")), "i1\ni2\n");
}

TEST_F(SettingsSyncTest, MalformedHallParametersKeepTheFiles)
{
    krv_write_file(root.path("/data/af_data.dat"), "old af\n");
    krv_write_file(root.path("/data/iris_data.dat"), "old iris\n");
    // The first text has three line ends where four are needed; the second has four, but before
    // the marker instead of behind it. Both calls still return 0, so the refusal shows in the
    // unchanged files and not in the result.
    for (const char *text : {"SET_HALL_PARAM:a\nb\nc\n", "\n\n\n\nSET_HALL_PARAM"}) {
        EXPECT_EQ(write_param(text), 0);
        EXPECT_EQ(krv_read_file(root.path("/data/af_data.dat")), "old af\n");
        EXPECT_EQ(krv_read_file(root.path("/data/iris_data.dat")), "old iris\n");
    }
}

TEST_F(SettingsSyncTest, SpeedAndFrameRateGoOnlyToTheirDevFiles)
{
    auto before = snapshot();
    // The old content is longer than the new line, so a write that did not truncate would leave a
    // tail behind.
    krv_write_file(root.path("/dev/pan.txt"), "a much longer old content\n");
    EXPECT_EQ(write_param("max_pan_speed = \"24\""), 0);
    EXPECT_EQ(write_param("max_tilt_speed = \"20\""), 0);
    EXPECT_EQ(write_param("vi_framerate = \"60\""), 0);
    EXPECT_EQ(krv_read_file(root.path("/dev/pan.txt")), "max_pan_speed = \"24\"");
    EXPECT_EQ(krv_read_file(root.path("/dev/tilt.txt")), "max_tilt_speed = \"20\"");
    EXPECT_EQ(krv_read_file(root.path("/dev/vi_framerate")), "vi_framerate = \"60\"");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SettingsSyncTest, DeviceTypeInstallsTheY46PageAndSize)
{
    // No media_video.js exists beforehand, so the command has to create the script, while the
    // standard page is overwritten.
    krv_write_file(root.path("/home/www/media_video_y46.html"), "y46 page");
    krv_write_file(root.path("/home/www/media_video.html"), "standard page");
    krv_write_file(root.path("/home/www/js/media_video_y46.js"), "y46 js");
    std::string video = data("video.conf");
    EXPECT_EQ(write_param("DevType = \"Y46\""), 0);
    EXPECT_EQ(krv_read_file(root.path("/home/www/media_video.html")), "y46 page");
    EXPECT_EQ(krv_read_file(root.path("/home/www/js/media_video.js")), "y46 js");
    EXPECT_EQ(data("video.conf"), with_line(video, "size_1", "size_1 = \"PIC_HD720\""));
}

TEST_F(SettingsSyncTest, AutofocusResetRestartsTheProgram)
{
    std::string af = root.path("/home/autofocus");
    // The small script takes the place of the program and leaves a file when it runs, which proves
    // a real start rather than just a logged command. It needs the execute permission set below.
    krv_write_file(af, "#!/bin/sh\necho started > \"$KRV_ROOT/sim/af_started\"\n");
    chmod(af.c_str(), 0755);
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_param("CMD_RESET_AF"), 0);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("reset_af"));
    std::string log = krv_read_file(root.path("/sim/cmd.log"));
    EXPECT_THAT(log, HasSubstr("killall autofocus\t"));
    EXPECT_THAT(log, HasSubstr("/home/autofocus\tstarted"));
    // The kill has to come first, or the new process could be ended along with the old one.
    EXPECT_LT(log.find("killall autofocus"), log.find("/home/autofocus"));
    // Waits up to 500 x 10 ms = 5 s, because the marker file may appear only after write_param has
    // returned.
    for (int i = 0; i < 500 && !krv_file_exists(root.path("/sim/af_started")); ++i)
        usleep(10 * 1000);
    EXPECT_TRUE(krv_file_exists(root.path("/sim/af_started")));
}

TEST(SettingsSyncKeys, OwnerLookupIsExact)
{
    EXPECT_STREQ(settings_sync_key_owner("bright"), "/data/image.conf");
    EXPECT_STREQ(settings_sync_key_owner("hdmi_sdi"), "/data/video.conf");
    EXPECT_STREQ(settings_sync_key_owner("vol_right_in"), "/data/audio.conf");
    EXPECT_STREQ(settings_sync_key_owner("mcast_port"), "/data/netport.conf");
    // brigh is one letter short of a key and rtmp3_mrl follows the pattern of existing ones, yet
    // neither has an owner. A null key is answered with null too.
    EXPECT_EQ(settings_sync_key_owner("brigh"), nullptr);
    EXPECT_EQ(settings_sync_key_owner("rtmp3_mrl"), nullptr);
    EXPECT_EQ(settings_sync_key_owner(nullptr), nullptr);
}
