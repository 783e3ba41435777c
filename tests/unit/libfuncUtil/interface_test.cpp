/*
 * Runs the exported helper functions against a private device root and checks return codes, file
 * contents and messages. Device paths such as /data/t.conf go to the helpers unchanged, while the
 * test reaches the same file through root.path(). The command dump and the library log keep their
 * open file and settings in global records, so the fixture resets the dump before and after a test
 * and closes the library log at the end. A log has to be closed before it is read back, since its
 * last lines may still sit in the stdio buffer.
 */
#include "extern_libfuncUtil_interface.h"
#include "krv_test_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The command-dump target is a global record: each test starts it closed and writing.
void reset_cmd_dump_target()
{
    // The pointer is cleared after the close because the reset runs more than once per test, and
    // closing one stream twice is undefined.
    if (sample_info_cmd_dbgout.dbglog.fp) {
        fclose(sample_info_cmd_dbgout.dbglog.fp);
        sample_info_cmd_dbgout.dbglog.fp = nullptr;
    }
    // Passing the size limit clears this bit in the global record. Without setting it again, later
    // tests in the process would dump nothing.
    sample_info_cmd_dbgout.dbglog.enable = UTIL_DBGLOG_WRITE;
}

class Interface : public ::testing::Test {
protected:
    void SetUp() override { reset_cmd_dump_target(); }
    void TearDown() override
    {
        // Both streams are closed here because root, a member of the fixture, is destroyed after
        // TearDown.
        reset_cmd_dump_target();
        pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp();
    }
    std::string dump() { return krv_read_file(root.path("/dev/sample_info_cmd.log")); }
    KrvTestRoot root;
};

const uint8_t kCmd[] = {0x81, 0x09, 0xFF};

} // namespace

TEST_F(Interface, CommandDumpLengthLimits)
{
    // Lengths 3 to 128 are accepted: 2 and 129 lie just outside that range, 3 and 128 on its
    // edges. The elements of big after the first are zero.
    uint8_t big[129] = {0x81};
    testing::internal::CaptureStderr();
    EXPECT_EQ(sample_cmd_dbgout_info_print("recv", kCmd, 2), -1);
    EXPECT_EQ(sample_cmd_dbgout_info_print("recv", big, 129), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("recv###size:129 is too short or too long!!!"));
    // A refused length creates no dump file.
    EXPECT_FALSE(krv_file_exists(root.path("/dev/sample_info_cmd.log")));

    EXPECT_EQ(sample_cmd_dbgout_info_print("recv", kCmd, 3), 0);
    EXPECT_EQ(sample_cmd_dbgout_info_print("send", big, 128), 0);
    reset_cmd_dump_target();
    std::string log = dump();
    EXPECT_THAT(log, HasSubstr("[sample_cmd_dbgout_info_print] recv###{0x81, 0x09, 0xFF}\n"));
    // The formatter keeps 223 characters of a line.
    EXPECT_EQ(log.size(), 57u + 223u);
}

TEST_F(Interface, CommandDumpStopsPastItsSizeLimit)
{
    // This is 8 bytes under 512 KiB (524288). The 54 characters of the first line bring the file
    // to 524334, which switches further writing off.
    krv_write_file(root.path("/dev/sample_info_cmd.log"), std::string(524280, '.'));
    EXPECT_EQ(sample_cmd_dbgout_info_print("a", kCmd, 3), 0); // written, takes the file past 512 KiB
    EXPECT_EQ(sample_info_cmd_dbgout.dbglog.enable & UTIL_DBGLOG_WRITE, 0u);
    // A dropped line still returns 0, so the result does not tell a caller whether anything was
    // written.
    EXPECT_EQ(sample_cmd_dbgout_info_print("b", kCmd, 3), 0); // dropped
    std::string log = dump();
    EXPECT_EQ(log.size(), 524280u + 54u);
    EXPECT_THAT(log, HasSubstr("a###"));
    EXPECT_THAT(log, Not(HasSubstr("b###")));
    // Reaching the limit ends the dump; the full file is not moved aside.
    EXPECT_FALSE(krv_file_exists(root.path("/dev/sample_info_cmd.log_bak")));
}

TEST_F(Interface, CheckTextExistStrArr)
{
    // The last line has no newline and must still be found.
    krv_write_file(root.path("/data/t.conf"), "key1 = \"a\"\nfoo key2 = \"b\"\nkey3=c");
    struct Case {
        std::vector<const char *> texts;
        // 1 means that each text begins some line, -1 that one does not, and 0 that the array is
        // empty.
        int32_t want;
    } cases[] = {
        {{"key1", "key3"}, 1},
        {{"key3", "key1", "key3"}, 1}, // the file is rewound after each text
        {{"key1", "key2"}, -1},        // only in the middle of a line
        {{"foo"}, 1},
        {{}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sample_checkTextExistStrArr("/data/t.conf", const_cast<const char **>(c.texts.data()),
                                              (int32_t)c.texts.size()),
                  c.want);
    const char *one[] = {"key1"};
    testing::internal::CaptureStderr();
    // A file that cannot be opened gives the same -1 as a missing text; the message on stderr
    // tells the two apart.
    EXPECT_EQ(sample_checkTextExistStrArr("/data/none.conf", one, 1), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("fopen failed"));
}

TEST_F(Interface, TftpHelpersRunNothingWithoutATftpClient)
{
    EXPECT_EQ(sample_tftp_put("/dev/krv.log", "krv_log7.txt", "127.0.0.1"), -1);
    EXPECT_EQ(sample_tftp_get("/dev/_tmp_tftp_dwon_file", "krv_app", "127.0.0.1"), -1);
    EXPECT_EQ(sample_tftp_get_chmod("/dev/_tmp_tftp_down_cmd.sh", "sample_cmd.sh", "127.0.0.1"), -1);
    // The whole command log is compared, so one line per call is proved, as is the mapping of the
    // arguments: local path, remote name, server.
    EXPECT_EQ(krv_read_file(root.path("/sim/cmd.log")),
              "tftp -p -l /dev/krv.log -r krv_log7.txt 127.0.0.1\tnot run\n"
              "tftp -g -r krv_app -l /dev/_tmp_tftp_dwon_file 127.0.0.1\tnot run\n"
              "tftp -g -r sample_cmd.sh -l /dev/_tmp_tftp_down_cmd.sh 127.0.0.1\tnot run\n");
    EXPECT_FALSE(krv_file_exists(root.path("/dev/_tmp_tftp_down_cmd.sh")));
}

TEST_F(Interface, TftpGetChmodMakesTheFetchedFileExecutable)
{
    // A stand-in client: "-g -r REMOTE -l LOCAL SERVER" writes LOCAL (mapped under the root).
    krv_write_file(root.path("/bin/tftp"), "#!/bin/sh\n[ \"$1\" = -g ] || exit 2\necho \"from $6\" > \"$5\"\n");
    chmod(root.path("/bin/tftp").c_str(), 0755);
    EXPECT_EQ(sample_tftp_get_chmod("/dev/_tmp_tftp_down_pkg", "sample_file.pkg", "10.77.0.9"), 0);
    EXPECT_EQ(krv_read_file(root.path("/dev/_tmp_tftp_down_pkg")), "from 10.77.0.9\n");
    struct stat st{};
    ASSERT_EQ(stat(root.path("/dev/_tmp_tftp_down_pkg").c_str(), &st), 0);
    // A file made by shell redirection has no execute bits, so these come from the helper after
    // the fetch.
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    // The put command starts with -p, which makes the script leave with status 2, and that status
    // comes back unchanged.
    EXPECT_EQ(sample_tftp_put("/dev/krv.log", "x", "10.77.0.9"), 2); // the client's status
}

TEST_F(Interface, LineFormsOfTheConfigurationRewrite)
{
    const std::string path = root.path("/data/video.conf");
    krv_write_file(path, "a = \"1\"\nb = \"2\"\nc=3\nd = \"x\"\n");
    // The string and int forms write name, spaced equals sign and quoted value; the nospace form
    // writes c=30 without quotes.
    EXPECT_EQ(sample_update_line_conf_str("/data/video.conf", "a", "on"), 0);
    EXPECT_EQ(sample_update_line_conf_int("/data/video.conf", "b", 20), 0);
    EXPECT_EQ(sample_update_line_conf_int_nospace("/data/video.conf", "c", 30), 0);
    // This form takes any part of a line as its search text, here from the middle of the d line,
    // and puts the given text in place of the whole line.
    EXPECT_EQ(sample_update_line_conf("/data/video.conf", "= \"x", "d = \"y\""), 0);
    EXPECT_EQ(krv_read_file(path), "a = \"on\"\nb = \"20\"\nc=30\nd = \"y\"\n");
}

TEST_F(Interface, LogTargetWrappersAndPassThroughs)
{
    const util_dbgout_cfg_ops_t *cfg = pUtilFunc->dbgout->cfg;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sample_dbgout_dbglogAttr_set_log_path(nullptr), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("error: logPath is NULL!"));
    EXPECT_EQ(sample_dbgout_dbglogAttr_set_log_max_size(4096), 0);
    // Reading through the library's own table shows that the wrapper changed the same global
    // setting.
    EXPECT_EQ(cfg->Func_dbgout_get_log_max_size(), 4096u);
    EXPECT_EQ(sample_dbgout_dbglogAttr_set_enble(UTIL_DBGLOG_WRITE), 0);
    EXPECT_EQ(sample_dbgout_dbglogAttr_set_log_path("/dev/util_dbgout.log"), 0);
    EXPECT_EQ(sample_dbgout_cmdPrint(kCmd, 3), 0);
    EXPECT_EQ(sample_dbgout_dbglogAttr_fclose_dbglog_fp(), 0);
    std::string log = krv_read_file(root.path("/dev/util_dbgout.log"));
    EXPECT_THAT(log, HasSubstr("UTIL   extern_libfuncUtil_interface +"));
    EXPECT_THAT(log, HasSubstr("size:4096\n"));
    EXPECT_THAT(log, HasSubstr("cmd[3]:{0x81, 0x09, 0xFF}\n\n"));
    // The limit outlives the test, so it is set back to 1 MiB for those that follow.
    cfg->Func_dbgout_set_log_max_size(1048576);

    char buf[16];
    int32_t v = 0;
    EXPECT_EQ(sample_gcd(12, 18), 6);
    EXPECT_EQ(sample_hexStrToInt("0x1A", &v, 4), 0);
    EXPECT_EQ(v, 26);
    // The sign goes in front of the prefix, and the result is the text length, 5 for "-0xFF". The
    // decimal form below returns 0 instead.
    EXPECT_EQ(sample_intToHexStr(-255, buf), 5);
    EXPECT_STREQ(buf, "-0xFF");
    EXPECT_EQ(sample_intToDecStr(-7, buf), 0);
    EXPECT_STREQ(buf, "-7");
    util_utf8_count_t n{};
    // The text is one ASCII byte and one three-byte UTF-8 sequence, so four bytes count as two
    // characters.
    EXPECT_EQ(sample_utf8_count("a\xE4\xB8\xAD", &n), 2);
    krv_write_file(root.path("/data/f"), "12345");
    EXPECT_EQ(sample_file_statSize("/data/f"), 5);
}

TEST_F(Interface, ContainerPassThroughs)
{
    queue_high_arrayList_t t{};
    // One slot stays free: a queue made with nodeMax 3 is full at two elements. Null elements
    // count like others.
    t.nodeMax = 3;
    queue_high_arrayList_t *q = sample_queue_high_arrayList_create(&t);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(sample_queue_high_arrayList_isEmpty(q));
    EXPECT_EQ(sample_queue_high_arrayList_insert(q, nullptr), 0);
    EXPECT_EQ(sample_queue_high_arrayList_insert(q, nullptr), 0);
    EXPECT_TRUE(sample_queue_high_arrayList_isFull(q));
    EXPECT_EQ(sample_queue_high_arrayList_getSize(q), 2);
    EXPECT_EQ(sample_queue_high_arrayList_destroy(&q), 0);
    // destroy takes the address of the pointer so that it can clear the caller's copy.
    EXPECT_EQ(q, nullptr);

    stack_high_linkedList_t st{};
    stack_high_linkedList_t *s = sample_stack_high_linkedList_create(&st);
    EXPECT_EQ(sample_stack_high_linkedList_insert(s, nullptr), 0);
    EXPECT_EQ(sample_stack_high_linkedList_getCount(s), 1);
    EXPECT_EQ(sample_stack_high_linkedList_destroy(&s), 0);
}
