// The settings-file store: reading, rewriting in place, the net.conf form, removal and
// appending, and refusal of values that would add lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <random>
#include <thread>

#include "conhelper.h"
#include "krv_test_root.h"
#include "config/send_web_sync_by_udp.h"

namespace {

// Drives the settings store against files in a private test root and reads them back as text. The
// store calls take paths such as /data/image.conf, which resolve below that root, while the tests
// reach the same files through root.path(). A list comes from configure_init, is filled by put or
// by reading a file, is written out by configure_parse2file or configure_update2file, and ends
// with configure_free. A refused value has to leave the files as they were. The last test sets a
// thread and killed child processes on one file at once.
struct StoreTest : ::testing::Test {
    KrvTestRoot root;
    void SetUp() override { g_conf_write_pause_ms = 0; }
    // The global outlives the fixture, so it is set again for whatever runs next. 500 is a
    // constant here; the value found by SetUp is not remembered.
    void TearDown() override { g_conf_write_pause_ms = 500; }
    std::string read(const char *p) { return krv_read_file(root.path(p)); }
    void write(const char *p, const std::string &t) { krv_write_file(root.path(p), t); }
};

// Copies the entries into strings, so the result stays valid after configure_free. It moves the
// list's own cursor and leaves it at the end.
std::vector<std::pair<std::string, std::string>> all(configure *c)
{
    std::vector<std::pair<std::string, std::string>> v;
    // The cursor belongs to the list, not to this loop. Without the rewind, a second call would
    // start at the end and return nothing.
    c->seek(c);
    for (entry_t *e = c->next(c); e; e = c->next(c))
        v.emplace_back(e->key, e->value);
    return v;
}

// Mixes a quoted line with an unquoted one, so a test can tell a rewritten line from one left
// alone.
const char *SAMPLE = "# comment\n\nbright = \"7\"\ncontrast=5\n";

} // namespace

TEST_F(StoreTest, RewriteKeepsOtherLinesAndNormalises)
{
    write("/data/image.conf", SAMPLE);
    configure *c = configure_init();
    c->put(c, "contrast", "9");
    configure_parse2file(c, "/data/image.conf");
    // Only the matching line takes the key = "value" form: contrast=5 becomes contrast = "9", and
    // the rest stays byte for byte.
    EXPECT_EQ(read("/data/image.conf"), "# comment\n\nbright = \"7\"\ncontrast = \"9\"\n");
    configure_free(c);

    // No key of the list in the file: the file is not touched, the key not added.
    write("/data/image.conf", SAMPLE);
    c = configure_init();
    c->put(c, "hue", "3");
    configure_parse2file(c, "/data/image.conf");
    EXPECT_EQ(read("/data/image.conf"), SAMPLE);
    // A missing file is not created.
    configure_parse2file(c, "/data/none.conf");
    EXPECT_FALSE(krv_file_exists(root.path("/data/none.conf")));
    configure_free(c);
}

// A value the readers could not read back as it is makes the whole save store nothing.
TEST_F(StoreTest, UnsafeValuesAreNotWritten)
{
    const std::string before = "bright = \"7\"\ncontrast = \"5\"\nhue = \"1\"\nstyle = \"2\"\n";
    // why is the key, a colon and the reason. The first value shows the danger: between quotes it
    // would end the bright line early and leave hue = "9" as a line of its own, changing a setting
    // nobody put in the list.
    struct {
        const char *value, *why;
    } cases[] = {
        {"8\nhue = \"9", "bright: a control character"}, {"6\"", "bright: a double quote"},
        {"2\r", "bright: a control character"},          {"5678\\", "bright: a backslash"},
        {"a${HOME}", "bright: \"${\""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.value);
        write("/data/image.conf", before);
        configure *c = configure_init();
        // style is valid and is put first. A save that wrote entry by entry would already have
        // changed it when it met bright, and the comparison with before would fail.
        c->put(c, "style", "3");
        c->put(c, "bright", k.value);
        std::string why;
        EXPECT_EQ(configure_parse2file(c, "/data/image.conf", &why), -1);
        EXPECT_EQ(why, k.why);
        EXPECT_EQ(read("/data/image.conf"), before);
        configure_free(c);
    }
    // The same for appended lines.
    configure *c = configure_init();
    // The line break would make y a setting of its own. b is acceptable by itself, but it must not
    // be stored either, so the file is not even created.
    c->put(c, "a", "x\ny = \"1\"");
    c->put(c, "b", "2");
    EXPECT_EQ(configure_update2file(c, "/data/new.conf", MODIFY_ADD), -1);
    EXPECT_FALSE(krv_file_exists(root.path("/data/new.conf")));
    configure_free(c);
    // A value the readers take is stored whole, ';' and all.
    write("/data/netport.conf", "rtmp1_mrl = \"x\"\n");
    c = configure_init();
    c->put(c, "rtmp1_mrl", "rtmp://x/a;b");
    EXPECT_EQ(configure_parse2file(c, "/data/netport.conf"), 0);
    EXPECT_EQ(read("/data/netport.conf"), "rtmp1_mrl = \"rtmp://x/a;b\"\n");
    configure_free(c);
}

TEST_F(StoreTest, NetConfFormAndNameServer)
{
    write("/data/net.conf", "dhcp=0\nip=10.0.0.2\n");
    configure *c = configure_init();
    c->put(c, "ip", "10.0.0.3");
    // fdns has no line in this net.conf, so none is added there, yet its value still reaches
    // /etc/resolv.conf.
    c->put(c, "fdns", "8.8.8.8");
    configure_parse2file(c, "/data/net.conf");
    // This file keeps the plain key=value form, without blanks or quotes, unlike the other
    // settings files.
    EXPECT_EQ(read("/data/net.conf"), "dhcp=0\nip=10.0.0.3\n");
    EXPECT_EQ(read("/etc/resolv.conf"), "nameserver 8.8.8.8\n");
    configure_free(c);
    // Written as it is, this text would give two nameserver lines; the file must keep the earlier
    // address instead.
    setDns("1.1.1.1\nnameserver 6.6.6.6");
    EXPECT_EQ(read("/etc/resolv.conf"), "nameserver 8.8.8.8\n");
}

// The start scripts' network file takes each value of its field only, the account file only user
// names the login file can hold: anything else is refused whole, naming the field, and nothing
// (not even the name server file) is written.
TEST_F(StoreTest, FieldValuesOfTheNetworkAndAccountFiles)
{
    const std::string net = "dhcp=0\nipaddr=10.0.0.2\nnetmask=255.0.0.0\nmacaddr=00:11:22:33:44:55\nfdns=1.1.1.1\n";
    const std::string accounts = "username = \"admin\"\nuserpasswd = \"x\"\nguestname = \"guest\"\n";
    // Each row breaks one rule: 10.0.0.5000 has a group that is too large, 1.2.3 lacks a group,
    // and an empty guestname names nobody. The last row uses /dev/passwd.conf, so the account
    // rules apply to that path too.
    struct field_case {
        const char *path, *key, *value, *why;
    } refused[] = {
        {"/data/net.conf", "macaddr", "00:11 22 $(reboot)$", "macaddr: not six hex pairs such as 00:11:22:33:44:55"},
        {"/data/net.conf", "dhcp", "1;reboot", "dhcp: not 0 or 1"},
        {"/data/net.conf", "ipaddr", "10.0.0.5000", "ipaddr: not a dotted address such as 192.168.1.10"},
        {"/data/net.conf", "netmask", "1.2.3", "netmask: not a dotted address such as 192.168.1.10"},
        {"/data/passwd.conf", "username", "ad:min", "username: a ':' (the login file separates its fields with it)"},
        {"/dev/passwd.conf", "guestname", "", "guestname: empty"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        write("/data/net.conf", net);
        write(c.path, std::string(c.path).find("net.conf") != std::string::npos ? net : accounts);
        write("/etc/resolv.conf", "nameserver 9.9.9.9\n");
        configure *conf = configure_init();
        conf->put(conf, "fdns", "8.8.8.8");
        conf->put(conf, c.key, c.value);
        std::string why;
        EXPECT_EQ(configure_parse2file(conf, c.path, &why), -1);
        EXPECT_EQ(why, c.why);
        configure_free(conf);
        EXPECT_EQ(read(c.path), std::string(c.path).find("net.conf") != std::string::npos ? net : accounts);
        EXPECT_EQ(read("/etc/resolv.conf"), "nameserver 9.9.9.9\n");
    }
    write("/data/net.conf", net);
    configure *conf = configure_init();
    conf->put(conf, "dhcp", "1");
    // Hex digits of either case are accepted and stored as typed, not converted.
    conf->put(conf, "macaddr", "0A:1b:22:33:44:55");
    EXPECT_EQ(configure_parse2file(conf, "/data/net.conf"), 0);
    configure_free(conf);
    EXPECT_EQ(read("/data/net.conf"), "dhcp=1\nipaddr=10.0.0.2\nnetmask=255.0.0.0\nmacaddr=0A:1b:22:33:44:55\nfdns=1.1.1.1\n");
}

TEST_F(StoreTest, PutTrimsKeysAndCutsValues)
{
    configure *c = configure_init();
    EXPECT_FALSE(c->hasNext(c));
    // Blanks around a key are dropped, so the later put of "key" replaces this entry instead of
    // adding a second one. The semicolon in the value is kept.
    c->put(c, "  key ", "a;b");
    EXPECT_EQ(all(c), (std::vector<std::pair<std::string, std::string>>{{"key", "a;b"}}));
    c->put(c, "key", "c");
    EXPECT_EQ(all(c), (std::vector<std::pair<std::string, std::string>>{{"key", "c"}}));
    // all() has just walked to the end, and next keeps returning null there.
    EXPECT_EQ(c->next(c), nullptr);
    EXPECT_TRUE(c->hasNext(c)); // a non-empty test, whatever the cursor
    c->put(c, "k2", "v2");
    c->seek(c);
    buffer_entry_t *j = c->join(c, "&");
    ASSERT_NE(j, nullptr);
    EXPECT_STREQ(static_cast<char *>(j->ptr), "key=c&k2=v2");
    // The caller owns both the joined text and the struct holding it; the text goes first because
    // its pointer lives in the struct.
    free(j->ptr);
    free(j);
    configure_free(c);
}

TEST_F(StoreTest, ReadingWithAndWithoutFilter)
{
    write("/data/passwd.conf",
          "username = \"admin\"\nusernameOld = \"x\"\npassword = \"p\"\n1bad = \"1\"\n bad = \"2\"\nnoequals\n"
          "username = \"admin2\"\n" + std::string(600, 'k') + " = \"long\"\n");
    configure *c = configure_init();
    // An entry is a key and its length; the entry with a null key and a 1 in the last field ends
    // the list.
    const config_keys keys[] = {{"username", 8, 0}, {"guestname", 9, 0}, {nullptr, 0, 1}};
    configure_parse2web(c, keys, "/data/passwd.conf");
    // The filter compares beginnings, so username lets usernameOld in as well. The repeated key
    // keeps its first place but takes the later value, admin2.
    EXPECT_EQ(all(c), (std::vector<std::pair<std::string, std::string>>{{"username", "admin2"}, {"usernameOld", "x"}}));
    configure_free(c);
    c = configure_init();
    configure_parse2web(c, nullptr, "/data/passwd.conf");
    // The three are username, counted once for its two lines, usernameOld and password. The key
    // starting with a digit, the indented one, the line without an equals sign and the
    // 600-character key are dropped.
    EXPECT_EQ(c->list.used, 3u);
    configure_free(c);
    c = configure_init();
    configure_parse2web_single(c, "password", 8, "/data/passwd.conf");
    // Here the whole key must match: user finds nothing although username begins with it.
    configure_parse2web_single(c, "user", 4, "/data/passwd.conf");
    EXPECT_EQ(all(c), (std::vector<std::pair<std::string, std::string>>{{"password", "p"}}));
    configure_parse2web(c, nullptr, "/data/missing.conf");
    // A missing file leaves the list as it was, neither emptied nor extended.
    EXPECT_EQ(c->list.used, 1u);
    configure_free(c);
}

TEST_F(StoreTest, RemoveUpdateAndValues)
{
    write("/data/profiles.conf", "profile1 = \"one\"\nprofile2 = \"two\"\n");
    configure *c = configure_init();
    c->put(c, "profile1", "");
    configure_update2file(c, "/data/profiles.conf", MODIFY_RM);
    EXPECT_EQ(read("/data/profiles.conf"), "profile2 = \"two\"\n");
    // Removal matches by key alone and puts the removed line's value into the list. The calls
    // below depend on that "one".
    EXPECT_STREQ(c->getparameter(c, "profile1")->value, "one");
    configure_update2file(c, "/data/profiles.conf", MODIFY_UPDATE);
    // MODIFY_UPDATE replaces the whole content with the list, so profile2 disappears.
    EXPECT_EQ(read("/data/profiles.conf"), "profile1 = \"one\"\n");
    configure_update2file(c, "/data/profiles.conf", MODIFY_ADD);
    // MODIFY_ADD appends without looking for the key, so a second call gives a duplicate line.
    EXPECT_EQ(read("/data/profiles.conf"), "profile1 = \"one\"\nprofile1 = \"one\"\n");
    configure_update2file_value(c, "/data/values", MODIFY_RM);
    configure_update2file_value(c, "/data/values", MODIFY_ADD);
    // This variant writes bare values, without key or quotes.
    EXPECT_EQ(read("/data/values"), "one\none\n");
    configure_update2file_value(c, "/data/values", MODIFY_UPDATE);
    EXPECT_EQ(read("/data/values"), "one\none\n");
    configure_free(c);
}

// A CGI rewriting image.conf is killed at random moments while camcored rewrites lines of
// the same file: the file never loses a line or comes out empty.
TEST_F(StoreTest, KilledWriterAndCameraLeaveTheFileWhole)
{
    // Starting values have two digits, and both writers use only 10 to 99 in the same line form. A
    // correct rewrite therefore never changes the file's size, which is what makes the check below
    // possible.
    std::string lines;
    for (int i = 0; i < 40; i++)
        lines += "key" + std::to_string(i) + " = \"" + std::to_string(10 + i % 10) + "\"\n";
    write("/data/image.conf", lines);
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        int n = 0;
        while (!stop) {
            std::string key = "key" + std::to_string(n % 40);
            std::string line = key + " = \"" + std::to_string(10 + n % 90) + "\"";
            update_conf_2(root.path("/data/image.conf").c_str(), key.c_str(), line.c_str());
            n++;
        }
    });
    // The fixed seed repeats the same delays in each run, though the scheduling still differs.
    std::mt19937 rng(7);
    std::string broken;
    for (int round = 0; round < 40 && broken.empty(); round++) {
        pid_t pid = fork();
        // The child has no copy of the camera thread, since fork carries over only the calling
        // thread. It loops until killed and so never reaches the test's cleanup.
        if (pid == 0) {
            for (int i = 0;; i++) {
                configure *c = configure_init();
                c->put(c, ("key" + std::to_string(i % 40)).c_str(), std::to_string(10 + i % 90).c_str());
                configure_parse2file(c, "/data/image.conf");
                configure_free(c);
            }
        }
        // Waits 200 to 3199 microseconds, so the kill lands at varying points of a rewrite.
        usleep(200 + rng() % 3000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // The camera thread is still writing during this read, so a reader must never see a
        // half-written file either.
        std::string now = read("/data/image.conf");
        int count = 0;
        for (char ch : now)
            count += ch == '\n';
        if (count != 40 || now.size() != lines.size())
            broken = now;
    }
    stop = true;
    // The thread uses root and stop by reference and must end before they do; destroying a
    // joinable std::thread would also terminate the program. That is why the loop records the
    // damage and the check follows the join.
    camera.join();
    EXPECT_EQ(broken, "");
}
