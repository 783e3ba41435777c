// The ISP's latest AAA statistics for the exposure statistics loop: the video-input channels
// described to the library's statistics parser (from four driver queries), the fetch, the
// parse and the copy of the histogram block.
#include "image/image_stats.h"

#include "iav_ioctl.h"
#include "image/image_settings.h"
#include "img_aaa.h"
#include "krv_log.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
uint64_t word64(const uint8_t *p)
{
    // memcpy reads at any byte offset without the alignment and aliasing limits of a pointer cast.
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
uint32_t word32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// The statistics buffer, its descriptor and the parsed output stay for the process.
uint8_t g_stats[IMG_AAA_STATS_SIZE];
img_aaa_stat_desc g_desc;
uint8_t g_parsed[IMG_AAA_OUT_SIZE];
img_vin_config g_config[IMAGE_MAX_VIN];
iav_vin_aaa_info g_aaa[IMAGE_MAX_VIN];
// Byte offsets into g_stats, in the order of the descriptor's buf entries rather than ascending:
// the fifth entry is the start of the buffer.
const uint32_t kDescOffsets[8] = {4303872, 4303884, 4303896, 4303908, 0, 417792, 2850816, 3050496};
} // namespace

int image_sensor_category(uint8_t input_type, uint32_t a, uint32_t b)
{
    // The order of tests decides: these two sensor ids give 4 even for input types 1, 2 and 6,
    // which otherwise end in 5. Only then does the pattern value a count, so 17 gives 2 and 20
    // gives -1.
    if (b == 12 || b == 4114)
        return 4;
    if (input_type == 1 || input_type == 2 || input_type == 6) {
        printf("yuv_sensor input!3A won't run\n");
        return 5;
    }
    if (a == 254)
        return 4;
    if (a >= 16 && a <= 19)
        return 2;
    if (a >= 12 && a <= 15)
        return 3;
    if (a >= 4 && a <= 11)
        return 1;
    if (a <= 3)
        return 0;
    printf("not supported img_vin_type\n");
    return -1;
}

int image_exposure_layout(uint32_t h, uint32_t m, uint32_t sensor_id, uint32_t *layout)
{
    // Maps the pair (h, m) to a layout number, for example (1, 2) to 8. An unknown pair returns -1
    // and leaves *layout unwritten.
    if (h == 0) {
        switch (m) {
        case 0: *layout = 0; return 0;
        case 1: *layout = 4; return 0;
        case 2: *layout = 7; return 0;
        case 15: *layout = 1; return 0;
        default: break;
        }
    } else if (h == 1) {
        switch (m) {
        case 1: *layout = 3; return 0;
        case 2: *layout = 8; return 0;
        case 15:
            // Mode 15 of type 1 depends on the sensor id. Other sensors get layout 0 with a
            // printed message but still return 0, so the caller carries on.
            if (sensor_id == 4111 || sensor_id == 4118 || sensor_id == 4126) {
                *layout = 1;
            } else {
                printf("error: Not support.\n");
                *layout = 0;
            }
            return 0;
        default: break;
        }
    } else if (h == 2 && m == 1) {
        *layout = 5;
        return 0;
    }
    printf("error: invalid vin ( HDR ) sensor info.\n");
    return -1;
}

uint32_t image_bayer_fold(uint32_t p)
{
    // The low two bits alone would not do: 8 folds to 1 and 9 to 0, the reverse of 0 and 1. Values
    // above 15 give 255, which is a result and not an error return.
    switch (p) {
    case 0: case 4: case 9: case 12: return 0;
    case 1: case 5: case 8: case 13: return 1;
    case 2: case 6: case 11: case 14: return 2;
    case 3: case 7: case 10: case 15: return 3;
    default:
        printf("not supported pattern =%u\n", p);
        return 255;
    }
}

int get_config_info(int fd, int *channels, img_vin_config *config, iav_vin_aaa_info *aaa)
{
    if (!channels || !config || !aaa) {
        printf("get_config_info input =NULL\n");
        return -1;
    }
    static uint8_t res[3320];
    memset(res, 0, sizeof res);
    res[0] = 255;
    if (iav_ioctl(fd, IAV_IOC_GET_SYSTEM_RESOURCE, res) < 0) {
        perror("IAV_IOC_GET_SYSTEM_RESOURCE_GENERIC");
        return -1;
    }
    int n = res[3];
    // Asked every second by the image loops: the count is printed when it first comes and
    // whenever it changes, not at every call.
    static std::atomic<int> printed{-1};
    if (printed.exchange(n) != n)
        printf("vin_channel_num =%d\n", n);
    // Keeps the loop inside the caller's arrays, which need room for IMAGE_MAX_VIN entries.
    if (n < 1 || n > IMAGE_MAX_VIN) {
        printf("vin_channel_num range is [1,%d]!\n", IMAGE_MAX_VIN);
        return -1;
    }
    *channels = n;
    for (int ch = 0; ch < n; ch++) {
        img_vin_config &c = config[ch];
        memset(&c, 0, sizeof c);
        // Channel records are 188 bytes apart, so channel 1 is read at 804 here and at 652 and 798
        // for the two single bytes.
        const uint8_t *chan = res + 616 + 188 * ch;
        uint64_t cw = word64(chan);
        uint8_t source = res[464 + 188 * ch];
        c.mode_bits = (uint32_t)((word64(res + 8) >> 8) & 7);
        // Takes bits 33 to 35 of the channel word, while chan_flag is bit 32. An upper half of
        // binary 1011 gives chan_bits 5 and chan_flag 1.
        c.chan_bits = (uint32_t)((cw >> 33) & 7);
        c.vsrc_id = source;
        c.chan_flag = (uint8_t)((cw >> 32) & 1);
        c.resource_word = word32(res + 4);
        c.chan_byte = res[610 + 188 * ch];

        uint8_t vinfo[40] = {0};
        put32(vinfo, source);
        put32(vinfo + 4, (uint32_t)-2);
        if (iav_ioctl(fd, IAV_IOC_VIN_GET_VIDEOINFO, vinfo) < 0) {
            perror("IAV_IOC_VIN_GET_VIDEOINFO");
            return -1;
        }
        c.vin_width = (int16_t)word32(vinfo + 8);
        c.vin_height = (int16_t)word32(vinfo + 12);
        c.vin_bits = vinfo[26];

        uint8_t proc[264] = {0};
        proc[8] = (uint8_t)ch;
        if (iav_ioctl(fd, IAV_IOC_GET_VIDEO_PROC, proc) < 0) {
            perror("IAV_IOC_GET_VIDEO_PROC");
            return -1;
        }
        // Rounds up to a multiple of 16: 1080 becomes 1088, and 1920 stays.
        c.proc_width = (int16_t)((word32(proc + 36) + 15) & ~15u);
        c.proc_height = (int16_t)((word32(proc + 40) + 15) & ~15u);

        iav_vin_aaa_info &a = aaa[ch];
        memset(&a, 0, sizeof a);
        // The structure carries the query in and the answer out, so the source id is set after the
        // clearing and before the ioctl.
        a.vsrc_id = source;
        if (iav_ioctl(fd, IAV_IOC_VIN_GET_AAAINFO, &a) < 0) {
            perror("IAV_IOC_VIN_GET_AAAINFO error");
            return -1;
        }
        c.bayer_pattern = image_bayer_fold(a.bayer_pattern);
        // Uses the raw pattern, not the folded one: values such as 16 to 19 and 254 choose a
        // category, but folding turns them all into 255.
        c.sensor_category = image_sensor_category(vinfo[25], a.bayer_pattern, a.sensor_id);
        if (image_exposure_layout(a.hdr_type, a.hdr_mode, a.sensor_id, &c.exposure_layout) < 0)
            return -1;
    }
    fflush(stdout);
    return 0;
}

// Runs describe, fetch, parse and copy in that order, as the parser needs both the channel
// description and the fetched buffers. A failed step is logged and the next one still runs; the
// caller gets no status.
void krv_get_hist_data(void *dest)
{
    int channels = 0;
    if (get_config_info(get_iav_fd(), &channels, g_config, g_aaa) < 0)
        KRV_SYSLOG(LOG_INFO, SOC, "get_config_info error\n");
    // Clears the last call's statistics, so a fetch that writes nothing leaves zeros for the
    // parser.
    memset(g_stats, 0, sizeof g_stats);
    for (int i = 0; i < 8; i++)
        g_desc.buf[i] = g_stats + kDescOffsets[i];
    if (img_get_lastest_aaa_stats(get_iav_fd(), &g_desc) < 0)
        KRV_SYSLOG(LOG_INFO, SOC, "lastest_aaa_stats error\n");
    if (parse_aaa_data(&g_desc, g_config, g_parsed) < 0)
        KRV_SYSLOG(LOG_INFO, SOC, "parse_aaa_data error\n");
    if (!dest)
        return;
    memcpy(dest, g_parsed + IMG_AAA_HIST_OFFSET, 6144);
    // Placed directly behind the first block, so dest must hold 6144 + 1024 = 7168 bytes. A null
    // dest skips the copies, though the parse has run by then.
    memcpy(static_cast<uint8_t *>(dest) + 6144, g_parsed + 18432, 1024);
}
