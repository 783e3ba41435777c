// The firmware-update unit's application side: package hand-over, configuration archives,
// serial number and the device read-outs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "usb/ucam_tar.h"
#include "usb/uvc_upgrade_app.h"
#include "usb_test_util.h"
#include "uvc_xu_upgrade.h"

namespace {

// One ustar member: name, type flag, content (or link target).
struct member {
    std::string name;
    // The ustar type flag: '0' file, '1' hard link, '2' symbolic link, '3' and '4' devices, '5'
    // directory, '6' fifo; 'L' is the GNU long-name header. It is written as given, so a test can
    // build entries that must be refused.
    char type;
    std::string data;
};

// Builds the archive in memory, since the tests need names and types an ordinary tar tool would
// not readily produce. Each member is a 512-byte header, followed for files by the content padded
// to whole blocks.
std::vector<uint8_t> tar_of(const std::vector<member> &members)
{
    std::vector<uint8_t> out;
    for (const member &m : members) {
        uint8_t h[512] = {};
        // The name field holds 100 bytes; a longer name is cut without an error, so test paths
        // have to stay shorter.
        memcpy(h, m.name.c_str(), std::min<size_t>(m.name.size(), 100));
        snprintf((char *)h + 100, 8, "%07o", 0644);
        snprintf((char *)h + 108, 8, "%07o", 0);
        snprintf((char *)h + 116, 8, "%07o", 0);
        const bool body = m.type == '0';
        // Entries without a body must state size 0, or a reader would skip blocks that were never
        // written. For links, data goes into the header's link field instead.
        snprintf((char *)h + 124, 12, "%011o", body ? (unsigned)m.data.size() : 0u);
        snprintf((char *)h + 136, 12, "%011o", 0u);
        h[156] = (uint8_t)m.type;
        if (!body)
            memcpy(h + 157, m.data.c_str(), std::min<size_t>(m.data.size(), 100));
        memcpy(h + 257, "ustar", 6);
        memcpy(h + 263, "00", 2);
        // The checksum is taken with its own field filled with spaces, and after all other fields
        // are set; a field written later would make it wrong.
        memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t b : h)
            sum += b;
        // Six digits and a NUL take seven bytes; the eighth keeps its space from the memset.
        snprintf((char *)h + 148, 8, "%06o", sum);
        out.insert(out.end(), h, h + 512);
        if (body) {
            out.insert(out.end(), m.data.begin(), m.data.end());
            // Pads to the next multiple of 512: after a header and 14 bytes of content, 526
            // becomes 1024, and an exact multiple stays as it is.
            out.resize((out.size() + 511) / 512 * 512, 0);
        }
    }
    // Two zero blocks mark the end of a tar archive.
    out.resize(out.size() + 1024, 0);
    return out;
}

void write_targz(const std::string &path, const std::vector<member> &members)
{
    std::vector<uint8_t> t = tar_of(members);
    gzFile gz = gzopen(path.c_str(), "wb");
    // ASSERT_* returns from this helper only; the calling test goes on after a failure here.
    ASSERT_NE(gz, nullptr);
    ASSERT_EQ(gzwrite(gz, t.data(), (unsigned)t.size()), (int)t.size());
    // The close writes out what zlib still buffers, so the archive is complete only after it.
    gzclose(gz);
}

class Upgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdir makes one level at a time, so /dev has to come before /dev/ucam_upgrade.
        for (const char *d : {"/dev", "/dev/ucam_upgrade", "/data", "/home", "/sim", "/outside"})
            mkdir(root.path(d).c_str(), 0755);
        // At this scale the 30 s become 30 ms, well inside the 5000 ms the tests wait for the
        // worker.
        setenv("KRV_DELAY_SCALE", "0.001", 1); // the 30 s rest after a hand-over
        uvc_xu_upgrade_init_process(&ctx);
    }
    void TearDown() override { unsetenv("KRV_DELAY_SCALE"); }
    bool exists(const std::string &device_path) { return krv_file_exists(root.path(device_path)); }
    KrvTestRoot root;
    // The worker reports its outcome here after the starting call has returned. A test that starts
    // one has to wait for idle before it reads the state or lets the fixture go.
    uvc_xu_upgrade_t ctx{};
};

TEST_F(Upgrade, PackageEndsAsUpgradePkgWithItsMarker)
{
    // A host-chosen name with shell characters: moved by rename(), so no shell sees it.
    const std::string staged = root.path("/dev/ucam_upgrade/M27 fw;touch x.pkg");
    krv_write_file(staged, "PACKAGE");
    ctx.file_len = 7;
    // 0 means only that the hand-over was started; how it ended is known after the wait.
    ASSERT_EQ(uvc_xu_upgrade_pkg_upgrade_process(&ctx, staged.c_str()), 0);
    ASSERT_EQ(uvc_upgrade_app_wait_idle(5000), 0);
    EXPECT_EQ(ctx.upgrade_state, UPGRADE_DONE);
    EXPECT_EQ(ctx.error_status, ERROR_STATUS_OK);
    EXPECT_EQ(ctx.timeout_ms, 0u); // the hand-over completed
    // The flash status reports the 7 bytes set in file_len, the length of "PACKAGE".
    EXPECT_EQ(uvc_xu_upgrade_get_flash_write_status_process(), 7u);
    EXPECT_EQ(krv_read_file(root.path("/dev/upgrade.pkg")), "PACKAGE");
    EXPECT_TRUE(exists("/dev/pkg_upgrade"));
    EXPECT_FALSE(krv_file_exists(staged));
    EXPECT_FALSE(exists("/x"));
    EXPECT_EQ(krv_read_file(root.path("/sim/cmd.log")), "");
}

TEST_F(Upgrade, FileModeTakesThePackagePathToo)
{
    const std::string staged = root.path("/dev/ucam_upgrade/fw_M27.bin");
    krv_write_file(staged, "IMAGE");
    ASSERT_EQ(uvc_xu_upgrade_mtd_upgrade_process(&ctx, staged.c_str()), 0);
    ASSERT_EQ(uvc_upgrade_app_wait_idle(5000), 0);
    EXPECT_EQ(ctx.upgrade_state, UPGRADE_DONE);
    // The target name is fixed, so even a .bin file ends up as upgrade.pkg.
    EXPECT_EQ(krv_read_file(root.path("/dev/upgrade.pkg")), "IMAGE");
}

TEST_F(Upgrade, HandOverFailureEndsInError)
{
    const std::string staged = root.path("/dev/ucam_upgrade/gone_M27.pkg"); // never written
    // A missing file is not noticed at the start, so this returns 0 and the failure appears only
    // in the state and error status. The marker must not exist then, as there is no package behind
    // it.
    ASSERT_EQ(uvc_xu_upgrade_pkg_upgrade_process(&ctx, staged.c_str()), 0);
    ASSERT_EQ(uvc_upgrade_app_wait_idle(5000), 0);
    EXPECT_EQ(ctx.upgrade_state, UPGRADE_ERROR);
    EXPECT_EQ(ctx.error_status, ERROR_STATUS_NOTDONE);
    EXPECT_FALSE(exists("/dev/pkg_upgrade"));
}

TEST_F(Upgrade, NameWithoutTheModelIsRefusedBeforeTheWorker)
{
    const std::string staged = root.path("/dev/ucam_upgrade/other.pkg");
    krv_write_file(staged, "X");
    // The model may stand anywhere in the name.
    EXPECT_EQ(check_device_model("abc_M27_v1.pkg"), 0);
    EXPECT_EQ(check_device_model("abc_M28.pkg"), -1);
    EXPECT_EQ(check_device_model(nullptr), -1);
    // The refusal is immediate and starts no worker, so the checks below need no wait.
    EXPECT_EQ(uvc_xu_upgrade_pkg_upgrade_process(&ctx, staged.c_str()), -1);
    EXPECT_EQ(uvc_xu_upgrade_pkg_upgrade_process(&ctx, nullptr), -1);
    EXPECT_EQ(uvc_xu_upgrade_mtd_mem_upgrade_process(&ctx, nullptr, 4), -1);
    EXPECT_FALSE(exists("/dev/upgrade.pkg"));
    EXPECT_EQ(uvc_xu_upgrade_stop_upgrade_process(), 0); // nothing runs
}

TEST_F(Upgrade, ConfigurationArchiveCopiesItsFilesIntoData)
{
    const std::string archive = root.path("/dev/ucam_upgrade/config_M27.tar.gz");
    write_targz(archive, {{"./video.conf", '0', "size_1 = \"17\"\n"},
                          {"sub/", '5', ""},
                          {"sub/extra.conf", '0', "x = \"1\"\n"}});
    // A link already in /data is replaced, not followed.
    ASSERT_EQ(symlink(root.path("/outside/target").c_str(), root.path("/data/video.conf").c_str()), 0);
    // Unlike the package path this finishes before it returns, so the files can be checked at
    // once.
    ASSERT_EQ(uvc_xu_upgrade_config_upgrade_process(&ctx, archive.c_str()), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/video.conf")), "size_1 = \"17\"\n");
    EXPECT_EQ(krv_read_file(root.path("/data/sub/extra.conf")), "x = \"1\"\n");
    EXPECT_FALSE(exists("/outside/target"));
    struct stat st{};
    // lstat looks at the entry itself; stat would follow a link and could report a regular file
    // even if the link were still there.
    ASSERT_EQ(lstat(root.path("/data/video.conf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(uvc_xu_upgrade_config_upgrade_process(&ctx, nullptr), -1);
}

TEST_F(Upgrade, HostileArchivesWriteNothing)
{
    // An absolute path inside the scratch root, so a file that escaped /data would land where the
    // test can look for it.
    const std::string outside = root.path("/outside/evil");
    const struct {
        const char *what;
        std::vector<member> members;
    } cases[] = {
        {"absolute", {{"good.conf", '0', "1"}, {outside, '0', "pwned"}}},
        {"dot-dot", {{"good.conf", '0', "1"}, {"../outside/evil", '0', "pwned"}}},
        {"inner dot-dot", {{"good.conf", '0', "1"}, {"sub/../../outside/evil", '0', "pwned"}}},
        {"symlink", {{"good.conf", '0', "1"}, {"link", '2', root.path("/outside")}, {"link/evil", '0', "pwned"}}},
        {"hard link", {{"good.conf", '0', "1"}, {"hard", '1', outside}}},
        {"char device", {{"good.conf", '0', "1"}, {"null", '3', ""}}},
        {"block device", {{"good.conf", '0', "1"}, {"disk", '4', ""}}},
        {"fifo", {{"good.conf", '0', "1"}, {"pipe", '6', ""}}},
        {"long name header", {{"good.conf", '0', "1"}, {"././@LongLink", 'L', ""}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = root.path("/dev/ucam_upgrade/hostile_M27.tar.gz");
        write_targz(archive, c.members);
        EXPECT_EQ(uvc_xu_upgrade_config_upgrade_process(&ctx, archive.c_str()), -1);
        // Every archive starts with an acceptable good.conf. Its absence shows that one bad member
        // rejects the whole archive before anything is written, not just from that member on.
        EXPECT_FALSE(exists("/data/good.conf"));
        EXPECT_FALSE(krv_file_exists(outside));
        EXPECT_FALSE(exists("/data/link"));
    }
    // Not an archive at all.
    const std::string junk = root.path("/dev/ucam_upgrade/junk_M27.tar.gz");
    krv_write_file(junk, std::string(700, 'j'));
    EXPECT_EQ(tarFile(junk.c_str(), root.path("/data/").c_str()), -1);
}

TEST_F(Upgrade, SerialNumberFileAndRefusals)
{
    EXPECT_EQ(uvc_xu_upgrade_write_sn_to_file_process(&ctx, "ABC"), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/serial_number.ini")), "[SN]\nserial_number=ABC\n\n");
    // A line break in the number would let the text go on as further lines of the ini file, such
    // as a section of its own. An empty number is refused too, and each refusal leaves the earlier
    // file as it was.
    for (const char *bad : {"AB\nC", "AB\rC", "ABC\n[evil]\nkey=1", ""}) {
        EXPECT_EQ(uvc_xu_upgrade_write_sn_to_file_process(&ctx, bad), -1) << bad;
        EXPECT_EQ(krv_read_file(root.path("/data/serial_number.ini")), "[SN]\nserial_number=ABC\n\n");
    }
    EXPECT_EQ(uvc_xu_upgrade_write_sn_to_file_process(&ctx, nullptr), -1);
    // The host's 64 bytes with a NUL inside: the text after it would be lost silently.
    uint8_t raw[64] = {};
    memcpy(raw, "SN1\0MORE", 8);
    ctx.buf = raw;
    ctx.buf_len = 64;
    // The string argument ends at the NUL and looks fine alone; only the raw buffer in ctx shows
    // that more text follows.
    EXPECT_EQ(uvc_xu_upgrade_write_sn_to_file_process(&ctx, "SN1"), -1);
    memset(raw, 0, sizeof raw);
    memcpy(raw, "SN2", 3);
    // Zeros up to the end of the buffer are plain padding and accepted.
    EXPECT_EQ(uvc_xu_upgrade_write_sn_to_file_process(&ctx, "SN2"), 0);
    // ctx outlives the local array, so it must not keep pointing to it.
    ctx.buf = nullptr;
    EXPECT_EQ(krv_read_file(root.path("/data/serial_number.ini")), "[SN]\nserial_number=SN2\n\n");
}

TEST_F(Upgrade, VersionTexts)
{
    const struct {
        // The result is the number of characters used, prefix included: "SOC V2.10.3" gives 11,
        // and "SOC 1.0.80" gives 10 without its line end. Three numbers are required; a missing or
        // empty one, or an unknown letter in front, gives -1.
        const char *text;
        int result;
        uint8_t v[3];
    } cases[] = {{"SOC V2.10.3", 11, {2, 10, 3}}, {"SOC 1.0.80\n", 10, {1, 0, 80}}, {"SOC :v1.2.3", 11, {1, 2, 3}},
                 {"SOC 1.0", -1, {}}, {"SOC V1..2", -1, {}}, {"SOC x1.2.3", -1, {}}};
    for (auto &c : cases) {
        uint8_t v[3] = {};
        EXPECT_EQ(VersionString2Number(c.text, "SOC ", v), c.result) << c.text;
        // The numbers are compared only for accepted texts.
        if (c.result > 0) {
            EXPECT_EQ(0, memcmp(v, c.v, 3)) << c.text;
        }
    }
}

TEST_F(Upgrade, SoftwareAndHardwareInformation)
{
    uint8_t sof[111];
    krv_write_file(root.path("/home/version_file"), "SOC V2.10.3\nDate 2025-01-02 10:11:12\n");
    ASSERT_EQ(uvc_xu_upgrade_get_sof_info_process(&ctx, sof), 0);
    // The block has fixed places: date at 0, model at 32, version text at 64, and the version from
    // 96 on as three plain bytes, not digits.
    EXPECT_EQ(std::string((char *)sof), "2025-01-02 10:11:12");
    EXPECT_EQ(std::string((char *)sof + 32), "M27");
    EXPECT_EQ(std::string((char *)sof + 64), "V  ");
    EXPECT_EQ(sof[96], 2);
    EXPECT_EQ(sof[97], 10);
    EXPECT_EQ(sof[98], 3);
    krv_write_file(root.path("/home/version_file"), "SOC 2.0.80\n");
    ASSERT_EQ(uvc_xu_upgrade_get_sof_info_process(&ctx, sof), 0);
    // Without a Date line a fixed date is reported instead of an error; an unusable version or a
    // missing file does fail.
    EXPECT_EQ(std::string((char *)sof), "2024-12-10 14:00:33");
    krv_write_file(root.path("/home/version_file"), "SOC 1.0\n");
    EXPECT_EQ(uvc_xu_upgrade_get_sof_info_process(&ctx, sof), -1);
    unlink(root.path("/home/version_file").c_str());
    EXPECT_EQ(uvc_xu_upgrade_get_sof_info_process(&ctx, sof), -1);

    uint8_t hw[45];
    ASSERT_EQ(uvc_xu_upgrade_get_hw_info_process(&ctx, hw), 0);
    EXPECT_EQ(hw[4], 2);
    EXPECT_EQ(hw[15], 0x80);
    EXPECT_EQ(hw[16], 1);
    EXPECT_EQ(hw[44], 2);
}

} // namespace
