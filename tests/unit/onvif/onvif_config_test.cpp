// Configuration-file readers, the line rewrite and the parameter-base accessors of onvifd.
#include "krv_test_root.h"
#include "onvif_server.h"
#include "para_sem_sm_misc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {
// Runs the onvifd configuration readers, the line rewrite and the binary parameter accessors
// against files below a private root. A test writes a file through the fixture, calls the function
// with the path it normally uses, and checks the result or reads the file back byte for byte. The
// text readers parse key and value lines; the parameter accessors patch single 32-bit fields in
// records shared with other processes, which is why the last test checks their locking.
class OnvifConfTest : public ::testing::Test
{
protected:
    void write(const std::string &p, const std::string &t) { krv_write_file(root.path(p), t); }
    std::string read(const std::string &p) { return krv_read_file(root.path(p)); }
    // GoogleTest builds a new fixture object for each test, so a test has to write the files it
    // reads.
    KrvTestRoot root;
};

// Both readers tell a missing file, -1, from a file without a usable value, 0. Digits are read up
// to the first other character, so 55x gives 55. A backslash before the closing quote, a control
// character or a missing quote makes a line unreadable, and reading goes on with the next line.
TEST_F(OnvifConfTest, NetportReaders)
{
    struct Case {
        const char *text;
        int web, rtsp;
    } cases[] = {
        {"httpport = \"8080\"\nrtspport = \"8554\"\n", 8080, 8554},
        {"httpport = \"\"\n", 0, 0},
        {" httpport = \"8080\"\n", 0, 0},              // indented: not taken
        // Set twice: the last line wins, as the camera application's reader takes it.
        {"httpport = \"81\" trailing\nhttpport = \"9\"\n", 9, 0},
        {"rtspport = \"55x\"\n", 0, 55},
        // A line that cannot be read back is left out; the lines after it count.
        {"httpport = \"80\\\"\nhttpport = \"8080\"\nrtspport = \"8\x01\"\nrtspport = \"554\"\n", 8080, 554},
        {"httpport = \"80\nrtspport = \"554\"\n", 0, 554},
    };
    for (const Case &c : cases) {
        // Adds the file text to any failure message, which would otherwise not say which case
        // failed.
        SCOPED_TRACE(c.text);
        write("/data/netport.conf", c.text);
        EXPECT_EQ(get_web_port(), c.web);
        EXPECT_EQ(get_rtsp_port(), c.rtsp);
    }
    // Removing the file separates the -1 result from the 0 that an empty value gives.
    unlink(root.path("/data/netport.conf").c_str());
    EXPECT_EQ(get_web_port(), -1);
    EXPECT_EQ(get_rtsp_port(), -1);
}

// Authentication is switched off just by a readable value of exactly 0 that no other line
// contradicts. Doubtful input keeps it on: 00, an empty value, an indented or damaged line, and a
// missing file all give 1. Keep this default when changing the parser.
TEST_F(OnvifConfTest, AuthenticationOffOnlyByAnExplicitZero)
{
    struct Case {
        const char *text;
        int want;
    } cases[] = {
        {"onvif_auth_en = \"0\"\n", 0}, {"onvif_auth_en = \"1\"\n", 1}, {"onvif_auth_en = \"\"\n", 1},
        {"onvif_auth_en = \"00\"\n", 1}, {"httpport = \"80\"\n", 1},   {" onvif_auth_en = \"0\"\n", 1},
        {"onvif_auth_en = \"0\\\"\n", 1}, {"onvif_auth_en = \"0\n", 1},
        // Set twice to different values, in either order: a damaged file, authentication stays on.
        {"onvif_auth_en = \"1\"\nonvif_auth_en = \"0\"\n", 1}, {"onvif_auth_en = \"0\"\nonvif_auth_en = \"1\"\n", 1},
        {"onvif_auth_en = \"0\"\nhttpport = \"80\"\nonvif_auth_en = \"0\"\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write("/data/netport.conf", c.text);
        EXPECT_EQ(get_authenticate_on_off(), c.want);
    }
    unlink(root.path("/data/netport.conf").c_str());
    EXPECT_EQ(get_authenticate_on_off(), 1);
}

TEST_F(OnvifConfTest, AudioReaders)
{
    // The format is matched by its beginning, so G711Ux still counts as G711U and gives 2. Other
    // formats, and an empty one, give 0.
    struct Case {
        const char *format;
        int want;
    } cases[] = {{"G711A", 1}, {"G711U", 2}, {"AAC", 0}, {"G711Ux", 2}, {"", 0}};
    for (const Case &c : cases) {
        write("/data/audio.conf", std::string("audio_switch = \"1\"\naeformat = \"") + c.format + "\"\n");
        EXPECT_EQ(get_audio_encode_type(), c.want) << c.format;
        EXPECT_EQ(get_audio_switch(), 1);
    }
}

TEST_F(OnvifConfTest, PasswdReadersTakeTheLastLineAndStayInTheBuffer)
{
    write("/data/passwd.conf", "username = \"first\"\nusername = \"second\"\nuserpasswd = \"0123456789\"\n");
    // The password buffer is deliberately shorter than the stored value: eight bytes leave room
    // for seven characters and the terminator, so 0123456789 is cut to 0123456.
    char user[64] = {0}, pass[8] = {0};
    EXPECT_EQ(get_username(user, sizeof user), 0);
    EXPECT_STREQ(user, "second");
    EXPECT_EQ(get_userpasswd(pass, sizeof pass), 0);
    EXPECT_STREQ(pass, "0123456");
    write("/data/passwd.conf", "guestname = \"g\"\n");
    char none[8] = {0};
    // A file that lacks the key is not a failure: the result is still 0 and the name is empty, so
    // callers must look at the text.
    EXPECT_EQ(get_username(none, sizeof none), 0);
    EXPECT_STREQ(none, "");
}

// There are three results: 1 for found, 0 for not found and -1 for a missing file. Since -1 also
// counts as true in a condition, callers need to compare with 1.
TEST_F(OnvifConfTest, CheckExistFilestring)
{
    write("/data/video.conf", "profile = \"1\"\nvinorm = \"dial\"\n");
    EXPECT_EQ(Check_exist_filestring("/data/video.conf", "vinorm = \"dial\""), 1);
    EXPECT_EQ(Check_exist_filestring("/data/video.conf", "vinorm = \"4k\""), 0);
    EXPECT_EQ(Check_exist_filestring("/data/missing.conf", "x"), -1);
}

TEST_F(OnvifConfTest, UpdateConfReplacesLinesWithoutSizeLimitAndKeepsMode)
{
    // One line of 5000 characters shows that lines are neither cut nor split while the file is
    // copied.
    std::string big(5000, 'x');
    write("/data/net.conf", "dhcp=0\nipaddr=10.0.0.2\n" + big + "\n");
    // Unusual permission bits, so that a rewrite that gave the file default permissions would be
    // noticed.
    chmod(root.path("/data/net.conf").c_str(), 0640);
    EXPECT_EQ(update_conf("/data/net.conf", "dhcp=0", "dhcp=1"), 0);
    EXPECT_EQ(read("/data/net.conf"), "dhcp=1\nipaddr=10.0.0.2\n" + big + "\n");
    struct stat st;
    ASSERT_EQ(stat(root.path("/data/net.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A key that is not in the file is no error: the result is 0, yet nothing is appended. Callers
    // cannot use this function to add a setting.
    EXPECT_EQ(update_conf("/data/net.conf", "gateway=", "gateway=1.2.3.4"), 0);
    EXPECT_EQ(read("/data/net.conf"), "dhcp=1\nipaddr=10.0.0.2\n" + big + "\n");
    EXPECT_EQ(update_conf("/data/none.conf", "a", "a=1"), -1);
}

TEST_F(OnvifConfTest, UpdateConfRefusesALineThatCannotBeReadBack)
{
    write("/data/net.conf", "dhcp=0\nipaddr=10.0.0.2\n");
    // These lines would not come back as one plain value: a trailing backslash, an escaped closing
    // quote, a line break inside the quotes, a missing equals sign, and a variable reference.
    // After each refusal the file must be unchanged.
    for (const char *line : {"ipaddr=10.0.0.3\\", "ipaddr = \"10.0.0.3\\\"", "ipaddr=\"1\nx=2\"", "ipaddr 10.0.0.3",
                             "ipaddr = \"a${HOME}\""}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(update_conf("/data/net.conf", "ipaddr=", line), -1);
        EXPECT_EQ(read("/data/net.conf"), "dhcp=0\nipaddr=10.0.0.2\n");
    }
}

// Lays the numbers out in the machine's own byte order, four bytes each, so the result can be
// compared directly with a record read from disk.
std::string le(std::initializer_list<int32_t> v)
{
    std::string s;
    for (int32_t x : v)
        s.append(reinterpret_cast<const char *>(&x), 4);
    return s;
}

TEST_F(OnvifConfTest, ParameterBaseGettersAndSetters)
{
    // Without a record the getter fails with -1, whereas the setter below creates one from default
    // values and then stores its field, here the third number.
    EXPECT_EQ(get_krv_shutter(), -1);
    EXPECT_EQ(set_krv_shutter(9), 0);
    EXPECT_EQ(read("/dev/krv_exposure.dat"), le({0, 0, 9, 12, 23, 3, 0, 0, 4, 2, 1, 4, 0}));
    // A 56-byte record of camcored: the field beyond onvifd's prefix keeps its value.
    write("/dev/krv_exposure.dat", le({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    // The setter changes the twelfth number and nothing else. Writing back just the 13 fields
    // known here would be fine as long as the file is not shortened, because the fourteenth
    // belongs to another program.
    EXPECT_EQ(set_krv_drc(5), 0);
    EXPECT_EQ(read("/dev/krv_exposure.dat"), le({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 5, 13, 14}));
    EXPECT_EQ(get_krv_exposure_mode_priority(), 1);
    // A record of five numbers is accepted: fields inside it are read as usual, and a field beyond
    // its end reads as 0.
    write("/dev/krv_exposure.dat", le({1, 2, 3, 4, 5}));
    EXPECT_EQ(get_krv_iris(), 4);
    EXPECT_EQ(get_krv_manual_gain(), 0);
    write("/dev/krv_autofocus_mode.dat", le({0, 2, 3}));
    EXPECT_EQ(get_krv_autofocus_mode(), 0);
    EXPECT_EQ(set_krv_af_region(4), 0);
    EXPECT_EQ(read("/dev/krv_autofocus_mode.dat"), le({0, 2, 4}));
}

TEST_F(OnvifConfTest, SetterWaitsForAnotherHolderOfTheLock)
{
    write("/dev/krv_image.dat", le({7, 7, 1, 0, 0, 1, 0, 0, 0, 0}));
    // A flock lock belongs to the open file description, so this separate open blocks the setter
    // even though both run in the same process.
    int fd = open(root.path("/dev/krv_image.dat").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // The start value is neither success nor failure, so it shows that the setter has not returned
    // yet.
    std::atomic<int> result{-2}; // read here while the setter's thread may write it
    std::thread setter([&] { result = set_krv_gamma(3); });
    // While the lock is held the record stays as it was.
    usleep(100 * 1000);
    EXPECT_EQ(result, -2);
    // The holder rewrites the whole record, then lets go: the patch lands on the new record.
    std::string rec = le({9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    // Written in place, so the file the setter waits on stays the same one. The setter must read
    // the record after it gets the lock; a copy read earlier would bring the old values back.
    ASSERT_EQ(pwrite(fd, rec.data(), rec.size(), 0), ssize_t(rec.size()));
    flock(fd, LOCK_UN);
    close(fd);
    // The result and the file are final only after the thread has ended, so the join has to come
    // before the checks.
    setter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read("/dev/krv_image.dat"), le({9, 9, 9, 9, 9, 3, 9, 9, 9, 9}));
}
} // namespace
