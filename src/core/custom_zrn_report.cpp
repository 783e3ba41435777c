// Serial-number reply and writer in VISCA form, and the video settings per NDI mode, of
// the customer edition.
#include "core/custom_zrn.h"

#include "krv_log.h"
#include "krv_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#define LOG_TAG "ZRN"

namespace {

// The layout of a serial number, character by character: 'c' a character sent as two
// nibbles, 'd' a digit sent as its value. Ten: cc dddddddd; eleven: c d c dddddddd.
const char *sn_layout(int32_t sn_len)
{
    if (sn_len == 10)
        return "ccdddddddd";
    if (sn_len == 11)
        return "cdcdddddddd";
    return nullptr;
}

// The last line of a text file, without its line end.
std::string last_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    while (!last.empty() && (last.back() == '\r' || last.back() == '\n'))
        last.pop_back();
    return last;
}

const int kNdiSlots = 16;
const int kNdiSlotSize = 32;

const char *const kNdiKeys[kNdiSlots] = {
    "protocol_1 = ", "size_1 = ",     "fps_1 = ", "bps_1 = ", "gop_1 = ",   "slice_size1 = ",
    "rcmode_1 = ",   "protocol_2 = ", "size_2 = ", "fps_2 = ", "bps_2 = ",   "gop_2 = ",
    "rcmode_2 = ",   "profile = ",    "vinorm = ", "ndi_mode = ",
};

// Values per mode in slot order; null leaves the slot empty.
const char *const kNdiModes[5][kNdiSlots] = {
    {nullptr, nullptr, "30", nullptr, "30", nullptr, nullptr, "MJPEG", "PIC_640_360", "30", "2048", "30", nullptr,
     "mainprofile", "dial", "off"},
    {"H264", "PIC_HD720", "60", "6144", "120", "45", "CBR", "H264", "PIC_640_360", "30", "2048", "60", "CBR",
     "highprofile", "60", "low"},
    {"H264", "PIC_HD1080", "30", "8192", "60", "68", "CBR", "H264", "PIC_640_360", "30", "2048", "60", "CBR",
     "highprofile", "60", "medium"},
    {"H264", "PIC_HD1080", "60", "12288", "120", "68", "CBR", "H264", "PIC_640_360", "30", "2048", "60", "CBR",
     "highprofile", "60", "high"},
    {"H264", "PIC_UHD4K", "30", "16384", "60", "135", "CBR", "H264", "PIC_640_360", "30", "2048", "60", "CBR",
     "highprofile", "60", "ultra"},
};

} // namespace

int32_t custom_ZRN_query_serial_number_func(const char *path, const char *default_sn, int32_t sn_len,
                                            uint8_t *out, int32_t *out_len)
{
    const char *layout = sn_layout(sn_len);
    if (!path || !default_sn || !out || !out_len || !layout)
        return -1;
    std::string file = krv_path(path), sn;
    if (access(file.c_str(), F_OK) != 0) {
        if (FILE *fp = fopen(file.c_str(), "w")) {
            fputs(default_sn, fp);
            fclose(fp);
        }
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "not exists SN,created!!\n");
        sn = default_sn;
    } else {
        sn = last_line(file);
    }
    // A text of another length would be read past its end.
    if ((int32_t)sn.size() != sn_len) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: default serial_num_info:%s , size:%d no equal serial_num_size:%d!!!\n",
                   sn.c_str(), (int)sn.size(), sn_len);
        return -1;
    }
    int32_t index = 0, tempIndex = 0;
    out[index++] = 0x90;
    out[index++] = 0x50;
    for (; tempIndex < sn_len; ++tempIndex) {
        uint8_t c = (uint8_t)sn[tempIndex];
        if (layout[tempIndex] == 'c') {
            out[index++] = c >> 4;
            out[index++] = c & 0x0F;
        } else {
            out[index++] = (uint8_t)(c - '0');
        }
    }
    out[index++] = 0xFF;
    *out_len = index;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave, tempIndex=%d, index=%d\n", tempIndex, index);
    return 0;
}

int32_t custom_ZRN_set_serial_number_func(const uint8_t *frame, const char *path, int32_t sn_len)
{
    const char *layout = sn_layout(sn_len);
    if (!frame || !path || !layout)
        return -1;
    FILE *fp = fopen(krv_cpath(path), "w");
    if (!fp) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open sn_fp fail!\n");
        return -1;
    }
    // Characters take two nibble bytes; digits 3 to 6 (of ten) come two to a byte, high
    // nibble first; the last four digits one byte each.
    char text[12] = "";
    int32_t tempIndex = 4, index = 0;
    const int32_t packed_from = sn_len - 8, packed_to = sn_len - 4;
    while (index < sn_len) {
        if (layout[index] == 'c') {
            text[index++] = (char)(((frame[tempIndex] & 0x0F) << 4) | (frame[tempIndex + 1] & 0x0F));
            tempIndex += 2;
        } else if (index >= packed_from && index < packed_to) {
            text[index++] = (char)('0' + (frame[tempIndex] >> 4));
            text[index++] = (char)('0' + (frame[tempIndex] & 0x0F));
            tempIndex += 1;
        } else {
            text[index++] = (char)('0' + frame[tempIndex++]);
        }
    }
    fputs(text, fp);
    fclose(fp);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave, tempIndex=%d, index=%d\n", tempIndex, index);
    return 0;
}

int32_t custom_get_NDI_mode_info_func(int32_t mode, char *out)
{
    if (mode < 0 || mode > 4 || !out) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: ndi mode %d\n", mode);
        return -1;
    }
    memset(out, 0, kNdiSlots * kNdiSlotSize * 2);
    char *values = out + kNdiSlots * kNdiSlotSize;
    for (int i = 0; i < kNdiSlots; ++i) {
        snprintf(out + i * kNdiSlotSize, kNdiSlotSize, "%s", kNdiKeys[i]);
        if (kNdiModes[mode][i])
            snprintf(values + i * kNdiSlotSize, kNdiSlotSize, "%s", kNdiModes[mode][i]);
    }
    return 0;
}
