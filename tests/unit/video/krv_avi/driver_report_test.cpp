/*
 * Runs the driver report's sections against the simulated driver and checks their text and
 * results, then the tables that turn state, architecture and chip codes into names. A section
 * prints its content on standard output and returns 0, or names the failing request on standard
 * error and returns -1. The whole report is driven by the global show_info_mask, in which bit n
 * selects section n. The fixture captures both streams around each call and hands them back with
 * the result.
 */
#include "pipeline_fixture.h"
#include "video/krv_avi/krv_driver_report.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DriverReportTest : public PipelineTest {
protected:
    // What a section prints on standard output and standard error, and its result.
    struct printed {
        int result;
        std::string out, err;
    };
    // Both captures must be ended before the next one starts, so each run collects both even when
    // the section fails.
    printed run(int section)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int r = show_report_section(section);
        std::string out = ::testing::internal::GetCapturedStdout();
        return {r, out, ::testing::internal::GetCapturedStderr()};
    }
    // Sets the global mask for this one call and clears it again, so a selection can't leak into
    // the next report.
    printed report(uint32_t mask)
    {
        show_info_mask = mask;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int r = show_driver_report();
        std::string out = ::testing::internal::GetCapturedStdout();
        show_info_mask = 0;
        return {r, out, ::testing::internal::GetCapturedStderr()};
    }
};

// Every section against the driver after a bring-up: its title, then its content or the
// failing request's name. The version requests go to the ucode device, which nothing opens.
TEST_F(DriverReportTest, Sections)
{
    // Leaves the driver in preview with no stream encoding, which is why sections 0 to 2 show
    // Preview, an unconfigured encoder and idle.
    bring_up();
    struct row {
        int section;
        const char *title; // null: the section has none
        int result;
        const char *text; // on standard output for 0, the failing request on standard error for -1
    } rows[] = {
        {0, "[IAV state info]", 0, "State: Preview"},
        {1, "[Encode stream config]", 0, "encoding not configured"},
        {2, "[Encode stream info]", 0, "state: idle"},
        {3, "[System information]", -1, "IAV_IOC_GET_UCODE_VERSION"},
        {4, "[Encode mode capability]", 0, "streams: "},
        {5, "[IAV driver info]", -1, "IAV_IOC_GET_UCODE_VERSION"},
        {6, "[Chip version]", -1, "IAV_IOC_GET_UCODE_VERSION"},
        {7, "[DRAM Layout info]", -1, "IAV_IOC_QUERY_MEMBLOCK"},
        {8, "[Feature set info]", -1, "IAV_IOC_GET_UCODE_VERSION"},
        {9, nullptr, -1, "IAV_IOC_GET_MEM_LAYOUT_RESOURCE"},
        {11, "[Vsrc information]", -1, "IAV_IOC_VIN_GET_GLOBAL_INFO"},
        {12, "[Custom config info]", 0, "vin led control"},
        {13, "[DSP boot params]", -1, "IAV_IOC_GET_DSP_BOOT_CFG"},
        {14, "[AISP NETWORK INFO] : ", -1, "IAV_IOC_GET_AISP_CFG"},
        {15, "[Custom AISP NETWORK INFO] : ", -1, "IAV_IOC_GET_AISP_CFG"},
    };
    for (const row &r : rows) {
        printed p = run(r.section);
        EXPECT_EQ(p.result, r.result) << r.section << "\n" << p.out << p.err;
        if (r.title) {
            // rfind with position 0 matches only at the very start. The title is printed before
            // the first request, so it is expected from failing sections too.
            EXPECT_EQ(p.out.rfind(r.title, 0), 0u) << r.section << "\n" << p.out;
        }
        // The result decides which stream is searched: the content for 0, the error text for -1.
        EXPECT_THAT(r.result == 0 ? p.out : p.err, HasSubstr(r.text)) << r.section;
    }
}

TEST_F(DriverReportTest, StreamSectionsShowWhatThePipelineWrote)
{
    bring_up();
    // Only stream 0 is given a format, 640 x 360 in H.264. It is reported as stream A, while C
    // still reads as not configured.
    configure_and_start(0, IAV_STREAM_TYPE_H264);
    printed cfg = run(1);
    ASSERT_EQ(cfg.result, 0) << cfg.err;
    EXPECT_THAT(cfg.out, HasSubstr("Stream A:\n\tprofile:"));
    EXPECT_THAT(cfg.out, HasSubstr("\tbitrate: "));
    EXPECT_THAT(cfg.out, HasSubstr("Stream C:\n\tencoding not configured"));
    printed info = run(2);
    ASSERT_EQ(info.result, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("Stream A:\n\tformat: H.264\n\tstate: encoding\n"));
    EXPECT_THAT(info.out, HasSubstr("\tresolution: 640x360\n"));
}

// The report runs the selected sections in its order and stops at the first failure.
TEST_F(DriverReportTest, ReportStopsAtTheFirstFailingSection)
{
    bring_up();
    // The bits are given out of order on purpose. Section 0 prints, section 3 fails on the version
    // request, and 10 and 12 are then never reached.
    printed p = report((1u << 0) | (1u << 12) | (1u << 3) | (1u << 10));
    EXPECT_EQ(p.result, -1);
    EXPECT_LT(p.out.find("[IAV state info]"), p.out.find("[System information]"));
    EXPECT_THAT(p.out, Not(HasSubstr("Canvas[")));              // 10 comes after 3
    EXPECT_THAT(p.out, Not(HasSubstr("[Custom config info]"))); // 12 too
    // The same selection without the failing section: now 12 is printed and the result is 0.
    printed ok = report((1u << 0) | (1u << 12));
    EXPECT_EQ(ok.result, 0);
    EXPECT_LT(ok.out.find("[IAV state info]"), ok.out.find("[Custom config info]"));
    // An empty mask selects nothing, and that counts as success.
    EXPECT_EQ(report(0).result, 0);
    EXPECT_EQ(report(0).out, "");
}

TEST(DriverReportNames, StatesArchitecturesChips)
{
    // States -1 to 7 have names; the values on either side, -2 and 8, give Unknown.
    struct {
        int state;
        const char *name;
    } states[] = {{0, "IDLE"},       {1, "Preview"}, {2, "Encoding"}, {3, "Still Capture"},
                  {4, "Decoding"},   {5, "Transcoding"}, {6, "Duplex"}, {7, "Exiting Preview"},
                  {-1, "Init"},      {8, "Unknown"}, {-2, "Unknown"}};
    for (const auto &s : states)
        EXPECT_STREQ(report_state_name(s.state), s.name) << s.state;
    struct {
        uint32_t code;
        const char *name;
    } arch[] = {{2, "S2L"}, {4, "S3L"}, {6, "S5L"}, {8, "CV22"}, {9, "CV2"},
                {10, "CV25"}, {11, "S6LM"}, {12, "CV28"}, {3, "Unknown(3)"}, {99, "Unknown(99)"}};
    char buf[32];
    // An architecture code without a name is printed with its number, so 3 becomes Unknown(3).
    // Chip names below give a plain Unknown instead.
    for (const auto &a : arch) {
        get_arch_name(a.code, buf, sizeof buf);
        EXPECT_STREQ(buf, a.name) << a.code;
    }
    get_chip_name(8, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "CV22 model 0");
    get_chip_name(9, 13, buf, sizeof buf); // past the architecture's models
    EXPECT_STREQ(buf, "Unknown");
    get_chip_name(2, 0, buf, sizeof buf); // no table for the older architectures
    EXPECT_STREQ(buf, "Unknown");
    // A size of 5 leaves room for four characters and the terminating zero, so Unknown(99) ends as
    // Unkn.
    get_arch_name(99, buf, 5); // cut to the buffer
    EXPECT_STREQ(buf, "Unkn");
}

} // namespace
