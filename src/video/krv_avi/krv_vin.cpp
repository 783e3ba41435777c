// The video input: mode lookup, the mode request and the input's initialisation (mirror,
// frame rate, active mode), the device report with its mode listing, and calibration rows.
#include "video/krv_avi/krv_vin.h"

#include "video/krv_avi/krv_iav_dev.h"
#include "mcl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Turns a mode name, a rate code and a bit depth into input options, sends them to the driver and
// prints what the device reports. krv_init_vin only records the options; the requests go out later
// through set_vin_mode, which reports on the source, sets the mode, runs init_vin for mirror,
// frame rate and read-back, and writes calibration rows last. Both stages share vin_options and
// the mirror variables. Frame periods are ticks of a 512 MHz clock, so a larger period means a
// slower rate. A failure at any of these steps ends the sequence with -1.
vin_options_t vin_options;
int vin_flag = 0;
// Starts at 1, so init_vin sends the mirror request the first time. init_vin does not clear it, so
// the request is repeated on later runs for as long as it stays 1.
int vin_mirror_pending = 1;
int vin_mirror_pattern = 0;
int vin_bayer_pattern = 255;

namespace {

struct vin_mode_row {
    const char *name;
    int code;
};

// Both lookups scan from the top and take the first match, so the order matters where names share
// a code: 13 belongs to "480i", "480p" and "d1", and vin_mode_name answers "480i".
const vin_mode_row vin_mode_table[] = {
    {"0", 0},           {"auto", 0},        {"640x480", 10},    {"480i", 13},       {"576i", 14},
    {"480p", 13},       {"576p", 14},       {"720p", 27},       {"1080i", 40},      {"1080p", 40},
    {"d1", 13},         {"d1_pal", 14},     {"qvga", 2},        {"vga", 10},        {"wvga", 16},
    {"wsvga", 22},      {"qxga", 46},       {"xga", 23},        {"wxga", 28},       {"uxga", 34},
    {"qsxga", 57},      {"qhd", 55},        {"3m", 46},         {"5m", 57},         {"1024x768", 23},
    {"1152x648", 25},   {"1280x720", 27},   {"1280x960", 29},   {"1280x1024", 30},  {"1600x1200", 34},
    {"1920x1200", 41},  {"1920x1440", 42},  {"1920x1080", 40},  {"2048x1080", 44},  {"2048x1152", 45},
    {"2048x1536", 46},  {"2560x1440", 55},  {"2592x1456", 95},  {"2592x1944", 57},  {"2208x1242", 48},
    {"2304x1296", 49},  {"2304x1536", 50},  {"2304x1728", 51},  {"3280x2464", 64},  {"3280x1852", 63},
    {"2520x1424", 53},  {"1640x1232", 37},  {"4096x2160", 68},  {"4016x3016", 67},  {"4000x3000", 66},
    {"3840x2160", 65},  {"3072x2048", 62},  {"2688x1512", 58},  {"2688x1520", 59},  {"1296x1032", 31},
    {"2560x2048", 56},  {"848x480", 18},    {"3072x1728", 61},  {"2432x2048", 52},  {"2048x2048", 47},
    {"7680x4320", 70},  {"5472x3648", 69},  {"2688x1944", 60},  {"640x512", 11},    {"1920x1920", 43},
    {"1920x640", 77},   {"1920x720", 78},   {"1600x1600", 35},  {"1632x1632", 36},  {"3008x3000", 72},
    {"1792x1792", 73},  {"2000x1118", 74},  {"3264x2448", 79},  {"1856x1856", 80},  {"3008x3008", 81},
    {"2176x2160", 83},  {"2880x1856", 84},  {"2432x2064", 85},  {"1952x1112", 86},  {"1824x944", 88},
    {"1280x1080", 89},  {"6016x4008", 90},  {"4768x3184", 91},  {"1280x1000", 92},  {"2592x1440", 93},
    {"2880x1080", 94},  {"9568x6380", 101}, {"9568x5382", 102}, {"3072x3064", 103}, {"2048x1552", 104},
    {"3840x1920", 106}, {"3072x3040", 107}, {"2048x1944", 108}, {"2112x2112", 109}, {"1728x2336", 113},
    {"3264x1832", 114}, {"1920x1536", 117}, {"poweroff", IAV_VIN_MODE_OFF}, {"", 0},
};
// Adding or removing a row fails to compile until this count is changed with it.
static_assert(sizeof vin_mode_table / sizeof vin_mode_table[0] == 99);

// A rate in thousandths of a frame per second with its period in clock ticks: 30 fps is 30000 with
// 17066667.
struct vin_fps_row {
    uint32_t fps_milli;
    uint32_t period;
};

// The integers 1..30 (512000000 / fps rounded up), then the faster and the fractional rates.
const std::vector<vin_fps_row> &vin_fps_table()
{
    // Built once, on the first call, and kept for the life of the process, so the returned
    // reference stays valid.
    static const std::vector<vin_fps_row> t = [] {
        std::vector<vin_fps_row> v;
        for (uint32_t n = 1; n <= 30; n++)
            v.push_back({n * 1000, (512000000u + n - 1) / n});
        for (uint32_t n : {40u, 45u, 50u, 54u, 55u, 60u, 90u, 100u, 120u, 180u, 239u, 240u, 480u})
            v.push_back({n * 1000, (512000000u + n - 1) / n});
        // These periods are rounded to the nearest tick, not up as above: 512000000 / 29.97 is
        // about 17083750.4 and is kept as 17083750. The last row's 1563 is 1.5625 fps shortened to
        // thousandths; its period is exact.
        const vin_fps_row frac[] = {{29970, 17083750}, {59940, 8541875},  {23976, 21354688},
                                    {12500, 40960000}, {6250, 81920000},  {3125, 163840000},
                                    {7500, 68266667},  {3750, 136533333}, {1563, 327680000}};
        v.insert(v.end(), std::begin(frac), std::end(frac));
        return v;
    }();
    return t;
}

// Known codes return a constant string and leave buf alone. Any other code is written into buf,
// which must hold 16 bytes and outlive the use of the result.
const char *format_text(uint8_t f, char *buf)
{
    static const char *const k[] = {"Auto", "I", "P"};
    if (f < 3)
        return k[f];
    snprintf(buf, 16, "format?%d", f);
    return buf;
}

const char *hdr_label(uint8_t hdr)
{
    switch (hdr) {
    case 1:
        return "(HDR 2x)";
    case 2:
        return "(HDR 3x)";
    case 3:
        return "(HDR 4x)";
    case 15:
        return "(WDR In)";
    default:
        return "(Linear)";
    }
}

// The kind chooses the family of names and hdr, counted from 1, the entry: kind 2 with hdr 1 gives
// "(DCG+S)". An hdr outside the family's range, 0 included, gives an empty label, so linear modes
// print nothing here.
const char *exposure_label(uint32_t kind, uint8_t hdr)
{
    static const char *const hcg[] = {"(HCG+LCG)", "(HCG+LCG+S)", "(HCG+LCG+M+S)"};
    static const char *const dcg[] = {"(DCG+S)", "(DCG+M+S)"};
    static const char *const other[] = {"(L+S)", "(L+M+S)", "(L+M0+M1+S)"};
    if (kind == 1 && hdr >= 1 && hdr <= 3)
        return hcg[hdr - 1];
    if (kind == 2 && hdr >= 1 && hdr <= 2)
        return dcg[hdr - 1];
    if (kind != 1 && kind != 2 && hdr >= 1 && hdr <= 3)
        return other[hdr - 1];
    return "";
}

// A null entry marks a gap in the numbering and is treated like an index out of range: ratio 3
// prints as "ratio?3". The fallback must contain exactly one %d, and buf must hold 24 bytes.
const char *pick(const char *const *names, int n, int v, const char *fallback, char *buf)
{
    if (v >= 0 && v < n && names[v])
        return names[v];
    snprintf(buf, 24, fallback, v);
    return buf;
}

const char *type_text(uint8_t t, char *buf)
{
    static const char *const k[] = {"AUTO", "YUV BT601", "YUV BT656", "RGB BT601",
                                    "RGB BT656", "RGB", "YUV BT1120", "RGB BT1120"};
    return pick(k, 8, t, "type?%d", buf);
}

const char *ratio_text(uint8_t r, char *buf)
{
    static const char *const k[] = {"AUTO", "4:3", "16:9", nullptr, "1:1"};
    return pick(k, 5, r, "ratio?%d", buf);
}

const char *system_text(uint8_t s, char *buf)
{
    static const char *const k[] = {"AUTO", "NTSC", "PAL", nullptr, "SECAM"};
    // 15 lies far beyond the table, so it is handled first; pick would print it as "system?15".
    if (s == 15)
        return "ALL";
    return pick(k, 5, s, "system?%d", buf);
}

const char *decoder_input_text(uint32_t t, char *buf)
{
    static const char *const k[] = {"CVBS", "S-Video", "YPbPr", "HDMI", "VGA", "SDI"};
    if (t >= IAV_VIN_INPUT_CVBS && t <= IAV_VIN_INPUT_SDI)
        return k[t - IAV_VIN_INPUT_CVBS];
    snprintf(buf, 24, "format?%d", (int)t);
    return buf;
}

// The caller's record goes in as well as out: list_vin_modes passes the HDR mode, bits and rate to
// ask about, while the index is replaced here. The record is copied back even when the request
// fails. No error is printed, because list_vin_modes has to look at errno first.
int get_videoinfo(int vsrc, int32_t index, iav_vin_video_info *info)
{
    iav_vin_videoinfo_req r{};
    r.vsrc_id = (uint32_t)vsrc;
    r.info = *info;
    r.info.info_index = index;
    int ret = iav_ioctl(get_iav_fd(), IAV_IOC_VIN_GET_VIDEOINFO, &r);
    *info = r.info;
    return ret;
}

// The device's modes: every combination the driver accepts is printed.
int list_vin_modes(int vsrc)
{
    static const uint8_t kBits[] = {8, 10, 12, 14, 16};
    // The loops make 126 * 16 * 3 * 5 * 52 = 1572480 requests for one listing, so another value in
    // any of them multiplies the time taken.
    for (int mode = 1; mode <= 126; mode++)
        for (uint8_t hdr = 0; hdr < 16; hdr++)
            for (uint8_t kind = 0; kind < 3; kind++)
                for (uint8_t bits : kBits)
                    for (const vin_fps_row &f : vin_fps_table()) {
                        // A fresh record for each try, since get_videoinfo overwrites it with what
                        // came back from the request.
                        iav_vin_video_info info{};
                        info.hdr_mode = hdr;
                        // The exposure kind sits from bit 4 upwards, so kind 2 is stored as 0x20.
                        info.byte25 = (uint8_t)(kind << 4);
                        info.bits = bits;
                        info.fps = f.period;
                        if (get_videoinfo(vsrc, mode, &info) < 0) {
                            // EINVAL is the expected answer for a combination the device lacks, so
                            // errno is cleared and the search goes on. Any other error ends the
                            // listing.
                            if (errno == EINVAL) {
                                errno = 0;
                                continue;
                            }
                            perror("IAV_IOC_VIN_GET_VIDEOINFO");
                            return -1;
                        }
                        print_vin_video_info(vsrc, &info, 0);
                    }
    return 0;
}

} // namespace

// The match is exact and case-sensitive, and a null name counts as not found. 0 is a valid code,
// so callers must test for a negative result.
int lookup_vin_mode(const char *name)
{
    for (const vin_mode_row &r : vin_mode_table)
        if (name && strcmp(r.name, name) == 0)
            return r.code;
    printf("vin mode '%s' not found\n", name ? name : "");
    return -1;
}

const char *vin_mode_name(int code, char *text, int size)
{
    if (!text || size <= 0)
        return nullptr;
    // Clearing the whole buffer and copying at most size - 1 characters keeps the text terminated
    // when a name is cut short. For an unknown code the result is null and the buffer is left
    // empty.
    memset(text, 0, (size_t)size);
    for (const vin_mode_row &r : vin_mode_table) {
        if (r.code == code) {
            strncpy(text, r.name, (size_t)size - 1);
            return text;
        }
    }
    return nullptr;
}

int32_t vin_rate_code_period(uint32_t fps_code)
{
    switch (fps_code) {
    case 0:
        return 0;
    case 65536:
        return 17083750;
    case 65537:
        return 8541875;
    case 65539:
        return 40960000;
    case 65542:
        return 68266667;
    default: {
        int32_t n = (int32_t)fps_code;
        int32_t sum = (int32_t)(511999999u + fps_code);
        return n == 0 ? 0 : sum / n;
    }
    }
}

int krv_init_vin(const char *mode_name, uint32_t fps_code, int bits)
{
    // Set before the name is looked up, so it stays 1 even when the mode turns out to be unknown.
    vin_flag = 1;
    vin_options.mode = lookup_vin_mode(mode_name);
    if (vin_options.mode < 0) {
        printf("vin mode error!\n");
        return -1;
    }
    printf("vin_mode=%d\n", vin_options.mode);
    vin_options.framerate_flag = 1;
    // Rate code 0 gives period 0, which leaves the choice to the sensor; framerate_flag is 1 all
    // the same, so that 0 is still sent.
    vin_options.frame_period = vin_rate_code_period(fps_code);
    // Only 10 and 12 are passed on; a request for 14 bits, for example, becomes 0, the sensor
    // default.
    vin_options.bits = bits == 10 || bits == 12 ? bits : 0;
    printf("vin=%d,vin_framerate=%d,vin_bits=%d\n", vin_options.mode, (int)fps_code, vin_options.bits);
    return 0;
}

void format_vin_fps(uint32_t period, uint32_t *out, char *text)
{
    // Adding half the period rounds to the nearest thousandth: 17066667 gives 30000 and prints as
    // "30.000", where plain division would give 29999. The constant needs 64 bits.
    uint32_t milli = period ? (uint32_t)((512000000000ull + period / 2) / period) : 0;
    if (out)
        *out = milli;
    if (!text)
        return;
    if (period == 0)
        snprintf(text, 16, "AUTO");
    else
        snprintf(text, 16, "%.3f", milli / 1000.0);
}

// With query set, the rate now running is asked from the driver and the record's own rate is shown
// beside it as the maximum.
void print_vin_video_info(int vsrc, const iav_vin_video_info *info, int query)
{
    char fbuf[16], rate[64], own[16], cur[16], b1[24], b2[24], b3[24];
    format_vin_fps(info->fps, nullptr, own);
    if (query) {
        iav_vin_fps f{(uint32_t)vsrc, 0, 0};
        // A failed query does not stop the print: the rate becomes 0, which format_vin_fps shows
        // as "AUTO".
        if (IAV_REQUEST(IAV_IOC_VIN_GET_FPS, &f) < 0)
            f.fps = 0;
        format_vin_fps(f.fps, nullptr, cur);
        snprintf(rate, sizeof rate, "%s(max:%s)", cur, own);
    } else {
        snprintf(rate, sizeof rate, "%s", own);
    }
    char bits[24];
    if (info->bits)
        snprintf(bits, sizeof bits, "%dbits", info->bits);
    else
        snprintf(bits, sizeof bits, "Bits Not Availiable");
    printf("\t%dx%d%s%s%-12s\t%s\t%s\t%s\t%s\t%s\trev[%d]\n", info->width, info->height,
           format_text(info->format, fbuf), hdr_label(info->hdr_mode),
           exposure_label(iav_vin_exposure_kind(*info), info->hdr_mode), rate, type_text(info->type, b1), bits,
           ratio_text(info->ratio, b2), system_text(info->system, b3), (int)info->rev);
}

// Devices that are not sensors report the signal they receive; sensors print their default mode
// and then the full, slow listing.
int check_vin_source_info(int vsrc)
{
    iav_vin_devinfo dev{};
    dev.vsrc_id = (uint32_t)vsrc;
    if (IAV_REQUEST(IAV_IOC_VIN_GET_DEVINFO, &dev) < 0)
        return -1;
    printf("\nFind Vin Source %s ", dev.name);
    iav_vin_video_info info{};
    if (dev.dev_class != IAV_VIN_CLASS_SENSOR) {
        char buf[24];
        printf("Channel[%s]'s type is %s\n", dev.name, decoder_input_text(dev.sub_type, buf));
        if (get_videoinfo(vsrc, IAV_VIN_INFO_DEFAULT, &info) < 0) {
            perror("IAV_IOC_VIN_GET_VIDEOINFO");
            return -1;
        }
        // A height of 0 is taken as no signal. That is a normal state, so the result is still 0.
        if (info.height) {
            printf("The signal is:\n");
            print_vin_video_info(vsrc, &info, 0);
        } else {
            printf("No signal yet.\n");
        }
        return 0;
    }
    printf("it supports:\n");
    if (get_videoinfo(vsrc, IAV_VIN_INFO_DEFAULT, &info) < 0) {
        perror("IAV_IOC_VIN_GET_VIDEOINFO");
        return -1;
    }
    printf("Default mode:\n");
    print_vin_video_info(vsrc, &info, 0);
    printf("------------:\n");
    return list_vin_modes(vsrc);
}

int set_vin_mirror(int vsrc)
{
    iav_vin_mirror m{(uint32_t)vsrc, (uint32_t)vin_mirror_pattern, (uint32_t)vin_bayer_pattern};
    return IAV_REQUEST(IAV_IOC_VIN_SET_MIRROR, &m);
}

int set_vin_fps(int vsrc)
{
    // The period comes from vin_options, so it has to be stored there before the call.
    iav_vin_fps f{(uint32_t)vsrc, (uint32_t)vin_options.frame_period, 0};
    return IAV_REQUEST(IAV_IOC_VIN_SET_FPS, &f);
}

int init_vin(int vsrc, int mode)
{
    // Powering off needs no further set-up, so no request is sent at all.
    if (mode == IAV_VIN_MODE_OFF) {
        printf("VIN is power off.\n");
        return 0;
    }
    if (vin_mirror_pending && set_vin_mirror(vsrc) < 0)
        return -1;
    iav_vin_devinfo dev{};
    dev.vsrc_id = (uint32_t)vsrc;
    if (IAV_REQUEST(IAV_IOC_VIN_GET_DEVINFO, &dev) < 0)
        return -1;
    // Only sensors are given a frame rate; for other devices the stored rate is passed over.
    if (dev.dev_class == IAV_VIN_CLASS_SENSOR && vin_options.framerate_flag && set_vin_fps(vsrc) < 0)
        return -1;
    iav_vin_video_info info{};
    // Reads back what the driver made active, which shows the mode in effect rather than the one
    // requested.
    if (get_videoinfo(vsrc, IAV_VIN_INFO_ACTIVE, &info) < 0) {
        perror("IAV_IOC_VIN_GET_VIDEOINFO");
        return -1;
    }
    printf("Active src %d's mode is:\n", vsrc);
    print_vin_video_info(vsrc, &info, 1);
    printf("init_vin done\n");
    return 0;
}

// The mode request has to succeed before init_vin runs, and the calibration rows go in only after
// both. The source check comes first, so for a sensor each call also prints the whole mode
// listing.
int set_vin_mode(int vsrc, int mode, int hdr_mode, uint32_t fps_milli, const char *calib_file)
{
    if (check_vin_source_info(vsrc) < 0) {
        printf("Fail to check vsrc[%d] source info\n", vsrc);
        return -1;
    }
    iav_vin_mode m{};
    m.vsrc_id = (uint32_t)vsrc;
    m.video_mode = (uint32_t)mode;
    m.hdr_mode = (uint32_t)hdr_mode;
    m.bits = (uint32_t)vin_options.bits;
    m.reserved16 = (uint32_t)vin_options.reserved_word;
    // The status flag is combined with the low four bits of mode_flags moved up by one: mode_flags
    // 5 adds 0xA.
    m.flags20 = (vin_options.status_bit ? IAV_VIN_MODE_STATUS : 0) | ((uint32_t)(vin_options.mode_flags & 0xF) << 1);
    // Rounded up in 64 bits: 30000 gives 17066667. With fps_milli 0 the period keeps the 0 it was
    // initialised with.
    if (fps_milli)
        m.frame_period = (uint32_t)((fps_milli - 1 + 512000000000ull) / fps_milli);
    if (IAV_REQUEST(IAV_IOC_VIN_SET_MODE, &m) < 0) {
        // The chip status is asked only to print a better explanation; the result is -1 whatever
        // it says.
        if (!vin_options.status_bit) {
            iav_vin_chip_status st{(uint32_t)vsrc, 0};
            if (IAV_REQUEST(IAV_IOC_VIN_GET_CHIP_STATUS, &st) == 0 && st.status)
                printf("vsrc[%d] is broken with chip_status = %d. Please call IAV_IOC_VIN_SET_MODE with vsrc_status "
                       "= RAZE_VSRC_OP_DISABLE.\n",
                       vsrc, (int)st.status);
        }
        return -1;
    }
    if (init_vin(vsrc, mode) < 0)
        return -1;
    if (calib_file && calib_file[0] && load_vin_calib_data(vsrc, calib_file) < 0)
        return -1;
    return 0;
}

int load_vin_calib_data(int vsrc, const char *file)
{
    int rows = mcl_get_calib_data_size(file);
    if (rows < 0) {
        printf("load calib data failed.\n");
        return -1;
    }
    // At least one row is allocated, because malloc(0) may return null and an empty file would
    // then look like a lack of memory.
    mcl_calib_row *data = static_cast<mcl_calib_row *>(malloc(sizeof(mcl_calib_row) * (size_t)(rows ? rows : 1)));
    if (!data) {
        printf("malloc calib data failed.\n");
        return -1;
    }
    int ret = 0;
    if (mcl_load_calib_data(file, data, rows) < 0) {
        printf("load calib data failed.\n");
        ret = -1;
    }
    // Skipped when loading failed, and ended by the first failed write; rows already written stay
    // in the device. Every path from here on reaches the free below.
    for (int i = 0; ret == 0 && i < rows; i++) {
        iav_vin_reg r{(uint32_t)vsrc, data[i].addr, data[i].data};
        if (iav_ioctl(get_iav_fd(), IAV_IOC_VIN_SET_REG, &r) < 0) {
            perror("IAV_IOC_VIN_SET_REG\n");
            ret = -1;
        }
    }
    free(data);
    return ret;
}

krv_opt vin_stream_mode_option = {0, 0};

int set_vin_stream_mode(int vsrc)
{
    if (check_vin_source_info(vsrc) < 0)
        return -1;
    iav_vin_stream_mode s{};
    s.vsrc_id = (uint32_t)vsrc;
    // Without a chosen option the flag defaults to 1.
    s.flag = vin_stream_mode_option.set ? (uint8_t)vin_stream_mode_option.value : 1;
    return IAV_REQUEST(IAV_IOC_VIN_SET_STREAM_MODE, &s);
}

int vin_precheck_stub(void)
{
    return -1;
}

// "off" returns 0, a valid type, so only a negative result means an unknown word.
int parse_buffer_type(const char *text)
{
    if (text && !strcmp(text, "enc"))
        return 1;
    if (text && !strcmp(text, "prev"))
        return 2;
    if (text && !strcmp(text, "off"))
        return 0;
    printf("invalid buffer type: %s\n", text ? text : "");
    return -1;
}

int convert_vsrc_fps(int rate, int high_precision, uint32_t *period)
{
    // The special codes are tested before high_precision is looked at, since 65536 lies within its
    // range and would otherwise be read as 65.536 fps.
    if (rate == 0 || rate == 65536 || rate == 65537 || rate == 65539 || rate == 65542) {
        *period = (uint32_t)vin_rate_code_period((uint32_t)rate);
        return 0;
    }
    // In high precision the rate is in thousandths, so 30000 here and 30 without it both give
    // 17066667.
    if (high_precision) {
        if (rate < 500 || rate > 480000) {
            printf("Invalid vsrc fps[%d] in high precision. It should be within range [%d, %d].\n", rate, 500, 480000);
            return -1;
        }
        *period = (uint32_t)((512000000000ull + (uint64_t)rate - 1) / (uint64_t)rate);
        return 0;
    }
    *period = (uint32_t)((512000000ull + (uint64_t)rate - 1) / (uint64_t)rate);
    return 0;
}
