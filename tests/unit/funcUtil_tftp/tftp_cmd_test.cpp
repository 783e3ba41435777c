/*
 * Runs the camera's tftp upload and download commands against a shell script that copies files
 * between the test root and a folder acting as the server. The fixture makes a new key pair for
 * each test and stores the public half where the verifier looks for it; serve() then publishes a
 * file with its signature, and frame() builds the command bytes. Results are judged by the return
 * value, the files left under the root and the log of commands. A successful install ends the
 * process with a reboot, so those cases run in a child process through EXPECT_EXIT.
 */
#include "extern_libfuncUtil_interface_tftp_verify.h"
#include "extern_libfuncUtil_interface_visca_function_cfg.h"
#include "krv_test_root.h"
#include "tftp_sign_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

// Stand-in tftp client for these tests: the busybox command line, served from
// $KRV_ROOT/tftpboot (the integration test runs the real client against a real server).
const char kFakeTftp[] = R"(#!/bin/sh
put=0; l=; r=
while [ $# -gt 1 ]; do
  case "$1" in -p) put=1;; -g) put=0;; -l) l=$2; shift;; -r) r=$2; shift;; esac
  shift
done
srv="$KRV_ROOT/tftpboot"
if [ $put = 1 ]; then cp "$l" "$srv/$r"; else [ -f "$srv/$r" ] && cp "$srv/$r" "$l"; fi
)";

// The key must be written before a download test starts, because a download is accepted only if
// its signature matches the public key under the root.
class TftpCmd : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        // Lets the shell really run. The reboot command gets no such permission and shows up in
        // the command log as not run.
        root.allow("/bin/sh");
        krv_write_file(root.path("/bin/tftp"), kFakeTftp);
        chmod(root.path("/bin/tftp").c_str(), 0755);
        fs::create_directories(root.path("/tftpboot"));
        // Writing the public key opens a file but makes no folders, so the keys folder has to
        // exist first.
        fs::create_directories(root.path("/home/modules/keys"));
        key = tftp_test_key("ED25519");
        ASSERT_TRUE(key);
        ASSERT_TRUE(tftp_test_write_pubkey(key, root.path(SAMPLE_TFTP_VERIFY_KEY_DEFAULT)));
        krv_write_file(root.path("/dev/krv.log"), "trace lines\n");
    }
    void TearDown() override
    {
        // Freeing a null key does nothing, so this also holds when SetUp stopped before a key was
        // made.
        EVP_PKEY_free(key);
        unsetenv("KRV_DELAY_SCALE");
    }
    // Puts a file on the server with its signature (of `signed_data`, the file itself by default).
    void serve(const std::string &name, const std::string &data, const char *signed_data = nullptr)
    {
        krv_write_file(root.path("/tftpboot/" + name), data);
        // Passing other text as signed_data gives a genuine signature over different bytes, which
        // is how the tests make a tampered file.
        krv_write_file(root.path("/tftpboot/" + name + ".sig"), tftp_test_sign(key, signed_data ? signed_data : data));
    }
    static std::vector<uint8_t> frame(uint8_t mode, uint8_t flag, uint8_t id)
    {
        return {0x81, 0x01, 0x0A, 0x01, 0x00, mode, flag, id, 10, 1, 2, 3};
    }
    std::string cmdlog() { return krv_read_file(root.path("/sim/cmd.log")); }
    bool exists(const std::string &p) { return krv_file_exists(root.path(p)); }
    // Names of the trace logs that arrived on the server.
    std::vector<std::string> uploaded_logs()
    {
        std::vector<std::string> names;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The folder is listed in no fixed order, so callers first check that there is
        // exactly one name.
        for (const auto &e : fs::directory_iterator(root.path("/tftpboot")))
            if (e.path().filename().string().rfind("krv_log", 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }
    KrvTestRoot root;
    EVP_PKEY *key = nullptr;
};

TEST_F(TftpCmd, UploadNowUsesTheDatedName)
{
    // Mode 2 with flag 1 uploads at once, and the id 7 becomes part of the file name.
    auto f = frame(2, 1, 7);
    EXPECT_EQ(sample_visca_raze_enable_tftp_up_IP_cmd_func(f.data()), 0);
    auto logs = uploaded_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_match(logs[0], std::regex(R"(krv_log7_\d{8}-\d{2}\.\d{2}\.\d{2}\.txt)"))) << logs[0];
    EXPECT_EQ(krv_read_file(root.path("/tftpboot/" + logs[0])), "trace lines\n");
    EXPECT_THAT(cmdlog(), HasSubstr("tftp -p -l /dev/krv.log -r krv_log7_"));
    // A log entry is the command, a tab and the outcome; "ran 0" is a run with exit status 0.
    EXPECT_THAT(cmdlog(), HasSubstr(".txt 10.1.2.3\tran 0"));
}

TEST_F(TftpCmd, UploadAtEveryStartThroughTheBootScript)
{
    // Flag 0 writes a boot script and also runs it right away, so one log is already on the server
    // before any restart.
    auto f = frame(2, 0, 3);
    EXPECT_EQ(sample_visca_raze_enable_tftp_up_IP_cmd_func(f.data()), 0);
    std::string script = krv_read_file(root.path(SAMPLE_TFTP_BOOT_SCRIPT));
    // The date call is written unexpanded, so the shell works out a new name at each start. The id
    // and the server address are fixed when the script is written.
    EXPECT_EQ(script, "src_logName=" + root.path("/dev/krv.log") + "\n" +
                          "dst_logName=krv_log3_$(date +\"%Y%m%d-%H.%M.%S\").txt\n" +
                          "tftp -p -l ${src_logName} -r ${dst_logName} 10.1.2.3\n" + "touch " +
                          root.path("/dev/tftp_shell_finish_flag") + "\n");
    struct stat st{};
    stat(root.path(SAMPLE_TFTP_BOOT_SCRIPT).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    ASSERT_EQ(uploaded_logs().size(), 1u);
    EXPECT_TRUE(std::regex_match(uploaded_logs()[0], std::regex(R"(krv_log3_\d{8}-\d{2}\.\d{2}\.\d{2}\.txt)")));

    // The next start runs it again and sees its finish flag.
    unlink(root.path(SAMPLE_TFTP_FINISH_FLAG).c_str());
    testing::internal::CaptureStdout();
    // The flag was removed above, so finding it again proves that the script ran a second time.
    EXPECT_EQ(sample_check_tftp_shell_file_func(), 0);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("finsh tftp shell file:" SAMPLE_TFTP_BOOT_SCRIPT));
    EXPECT_TRUE(exists(SAMPLE_TFTP_FINISH_FLAG));

    // Mode 3 stops it; without a script there is nothing to run.
    f = frame(3, 0, 0);
    EXPECT_EQ(sample_visca_raze_enable_tftp_up_IP_cmd_func(f.data()), 0);
    EXPECT_FALSE(exists(SAMPLE_TFTP_BOOT_SCRIPT));
    // Stopping again when no script is left still succeeds.
    EXPECT_EQ(sample_visca_raze_enable_tftp_up_IP_cmd_func(f.data()), 0);
    // With the command log removed, its absence after the next check shows that nothing was run.
    unlink(root.path("/sim/cmd.log").c_str());
    EXPECT_EQ(sample_check_tftp_shell_file_func(), 0);
    EXPECT_FALSE(exists("/sim/cmd.log"));
}

TEST_F(TftpCmd, UploadRefusals)
{
    // These are mode 1, a flag that mode 2 does not know, and mode 3 with a flag other than 0.
    for (auto f : {frame(1, 1, 0), frame(2, 2, 0), frame(3, 1, 0)})
        EXPECT_EQ(sample_visca_raze_enable_tftp_up_IP_cmd_func(f.data()), -1);
    krv_write_file(root.path("/home/modules/fileFlag"), "a file where the folder should be");
    auto f = frame(2, 0, 0);
    // The boot script cannot be written with its folder blocked, so the command gives up before it
    // runs anything.
    EXPECT_EQ(sample_visca_raze_enable_tftp_up_IP_cmd_func(f.data()), -1);
    EXPECT_FALSE(exists("/sim/cmd.log")) << "nothing run";
}

TEST_F(TftpCmd, DownloadRefusals)
{
    auto f = frame(1, 1, 0);
    EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), -1);
    EXPECT_FALSE(exists("/sim/cmd.log")) << "no transfer";
    // Flag 4 names nothing to download. The mode is accepted, though, so the trace log is still
    // uploaded before the refusal; mode 1 above gets no transfer at all.
    f = frame(2, 4, 5);
    EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), -1);
    ASSERT_EQ(uploaded_logs().size(), 1u) << "the trace log goes up first";
    // A missing file on the server: the client's status, nothing installed.
    f = frame(2, 2, 5);
    // The fake client ends with status 1 when the server lacks the file, and that status is passed
    // on instead of -1.
    EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), 1);
    EXPECT_FALSE(exists("/home/upgrade"));
}

TEST_F(TftpCmd, SignedComponentIsInstalledAndTheCameraReboots)
{
    krv_write_file(root.path("/home/autofocus"), "old program");
    serve("krv_autofocus", "new program");
    auto f = frame(2, 1, 0);
    // The command runs in a child process that has to exit with 0. Its file changes are on disk,
    // so the parent can check them afterwards, while changes to memory stay in the child.
    EXPECT_EXIT(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), testing::ExitedWithCode(0), "");
    EXPECT_EQ(krv_read_file(root.path("/home/autofocus")), "new program");
    EXPECT_FALSE(exists(SAMPLE_TFTP_DOWN_FILE));
    EXPECT_THAT(cmdlog(), HasSubstr("tftp -g -r krv_autofocus -l /dev/_tmp_tftp_dwon_file 10.1.2.3\tran 0"));
    EXPECT_THAT(cmdlog(), HasSubstr("reboot -f\tnot run"));
}

TEST_F(TftpCmd, TamperedComponentIsDeletedAndNothingReboots)
{
    const struct {
        uint8_t flag;
        const char *remote;
        const char *target;
    } cases[] = {{1, "krv_autofocus", "/home/autofocus"}, {3, "krv_app", "/home/camcored"}};
    for (const auto &c : cases) {
        krv_write_file(root.path(c.target), "old program");
        // The signature is valid, but for "good program", so only the comparison with the
        // downloaded bytes can catch the difference.
        serve(c.remote, "evil program", "good program");
        auto f = frame(2, c.flag, 0);
        EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), -1) << c.remote;
        EXPECT_EQ(krv_read_file(root.path(c.target)), "old program");
        // Both the download and its signature are removed after a refusal, so no later step can
        // pick them up.
        EXPECT_FALSE(exists(SAMPLE_TFTP_DOWN_FILE));
        EXPECT_FALSE(exists(SAMPLE_TFTP_DOWN_FILE ".sig"));
    }
    // Unsigned: the same.
    unlink(root.path("/tftpboot/krv_upgrade.sig").c_str());
    krv_write_file(root.path("/tftpboot/krv_upgrade"), "program");
    auto f = frame(2, 2, 0);
    EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), -1);
    EXPECT_FALSE(exists("/home/upgrade"));
    // The command log collects entries over the whole test, so this one check covers the three
    // refused downloads.
    EXPECT_THAT(cmdlog(), Not(HasSubstr("reboot")));
}

TEST_F(TftpCmd, McuFirmwareReplacesTheOneFileOfItsPattern)
{
    serve("krv_ARM.bin", "firmware 2");
    krv_write_file(root.path("/home/V1_ARM_a.bin"), "firmware 1");
    // Two files now match the firmware pattern, so the move has no single target and ends with
    // status 1.
    krv_write_file(root.path("/home/V2_ARM_b.bin"), "firmware 1b");
    krv_write_file(root.path("/home/arm_version_file"), "ARM: [1.0.0]\n");
    auto f = frame(2, 0, 0);
    EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), 1) << "two candidates: the move fails";
    // The version file is already gone although the move failed.
    EXPECT_FALSE(exists("/home/arm_version_file"));
    EXPECT_THAT(cmdlog(), Not(HasSubstr("reboot")));

    unlink(root.path("/home/V2_ARM_b.bin").c_str());
    // With one match left the same command succeeds, and the new firmware takes over the old
    // file's name, V1_ARM_a.bin.
    EXPECT_EXIT(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), testing::ExitedWithCode(0), "");
    EXPECT_EQ(krv_read_file(root.path("/home/V1_ARM_a.bin")), "firmware 2");
    EXPECT_THAT(cmdlog(), HasSubstr("reboot -f"));
}

TEST_F(TftpCmd, SignedScriptRunsAndItsResetRequestReboots)
{
    // The script asks for the reboot by creating the reset flag, which is looked at after it has
    // run.
    std::string script = "touch " + root.path("/dev/script_ran") + "\n" + "touch " + root.path(SAMPLE_TFTP_RESET_FLAG) + "\n";
    serve("sample_cmd.sh", script);
    auto f = frame(2, 0xF0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EXIT(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), testing::ExitedWithCode(0),
                "");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(exists("/dev/script_ran"));
    // With -s the shell reads the script from standard input and not from a file name.
    EXPECT_THAT(cmdlog(), HasSubstr("/bin/sh -s\tran 0"));
    EXPECT_THAT(cmdlog(), HasSubstr("reboot -f"));
}

TEST_F(TftpCmd, ScriptWithoutResetRequestJustRuns)
{
    serve("sample_cmd.sh", "touch " + root.path("/dev/script_ran") + "\nexit 3\n");
    auto f = frame(2, 0xF0, 0);
    // The script's own exit status, 3, becomes the result of the command.
    EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), 3);
    EXPECT_TRUE(exists("/dev/script_ran"));
    EXPECT_THAT(cmdlog(), Not(HasSubstr("reboot")));
}

// The shell runs the bytes that were verified: a script file replaced after the check (here by
// a shell stand-in that swaps it just before the real shell starts) does not run.
TEST_F(TftpCmd, ShellRunsTheVerifiedBytesNotTheFileAgain)
{
    std::string sh = root.path("/bin/sh");
    // Removing the entry first makes the write create a new file, and not write through whatever
    // allow() put there.
    unlink(sh.c_str());
    krv_write_file(sh, "#!/bin/sh\nprintf 'touch %s\\n' \"$KRV_ROOT/dev/swapped_ran\" > \"$KRV_ROOT" SAMPLE_TFTP_DOWN_CMD
                       "\"\nexec /bin/sh \"$@\"\n");
    chmod(sh.c_str(), 0755);
    serve("sample_cmd.sh", "touch " + root.path("/dev/script_ran") + "\n");
    auto f = frame(2, 0xF0, 0);
    EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), 0);
    EXPECT_TRUE(exists("/dev/script_ran"));
    EXPECT_FALSE(exists("/dev/swapped_ran"));
}

// A script fetched earlier runs after a package download only while it still verifies.
TEST_F(TftpCmd, EarlierScriptIsCheckedAgainBeforeItRuns)
{
    serve("sample_cmd.sh", "touch " + root.path("/dev/script_ran") + "\n");
    serve("sample_file.pkg", "package");
    auto f = frame(2, 0xF0, 0);
    EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), 0);
    ASSERT_TRUE(exists("/dev/script_ran"));
    unlink(root.path("/dev/script_ran").c_str());

    // The script left by the first download is changed, while the signature stored with it still
    // belongs to the old text.
    krv_write_file(root.path(SAMPLE_TFTP_DOWN_CMD), "touch " + root.path("/dev/script_ran") + "\ntouch " +
                                                        root.path(SAMPLE_TFTP_RESET_FLAG) + "\n");
    f = frame(2, 0xF1, 0);
    // The package verifies and stays, but the leftover script does not, so the command fails,
    // deletes the script and does not run it.
    EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), -1);
    EXPECT_FALSE(exists("/dev/script_ran"));
    EXPECT_FALSE(exists(SAMPLE_TFTP_DOWN_CMD));
    EXPECT_EQ(krv_read_file(root.path(SAMPLE_TFTP_DOWN_PKG)), "package") << "the package itself verified";
    EXPECT_THAT(cmdlog(), Not(HasSubstr("reboot")));

    serve("sample_file.pkg", "evil package", "package");
    // This time the package itself does not match its signature, and it is deleted as well.
    EXPECT_EQ(sample_visca_raze_enable_tftp_down_IP_cmd_func(f.data()), -1);
    EXPECT_FALSE(exists(SAMPLE_TFTP_DOWN_PKG));
}

} // namespace
