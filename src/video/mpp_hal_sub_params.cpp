// The parameter-set store of the frame pump: per stream the last H.264 SPS and PPS or H.265
// VPS, SPS and PPS, captured from the encoder's frames, and their base64 texts for the SDP.
#include "video/mpp_hal_sub.h"

#include "krv_log.h"
#include "record/mp4_write.h"
#include "video/sei_h264.h"

#include <cstdio>
#include <cstring>

// Works as a two-step store. The first step splits an encoder frame into its units and copies the
// parameter sets, without their start codes, into per-stream slots. The second turns the slots
// into base64 texts and, for H.264, a profile string. The frame pump runs the first step on
// counted frames while a stream's capture flag is 1, and the second once each length it needs is
// above 0. H.264 and H.265 share the SPS and PPS slots, so the lengths are set to 0 before a
// stream's codec changes.
#define LOG_TAG "SOC"

// The pump adds only to entries 0 and 1. mpp_hal_sub_reset puts the same four start values back
// from its own copy, so a change here has to be made there too.
int venc_frame_count[4] = {4, 5, 6, 2};
// 1 means the next frames are searched for sets. The pump writes 0 once the texts are built, and
// its re-arm step writes 1 again.
int enable_get_h264_header[2] = {1, 1};
int enable_get_h265_header[2] = {1, 1};
uint8_t venc_vps[2][VENC_PARAM_SET_MAX], venc_sps[2][VENC_PARAM_SET_MAX], venc_pps[2][VENC_PARAM_SET_MAX];
// A length of 0 means that no set is held, whatever bytes the slot still contains.
uint16_t venc_vps_len[2], venc_sps_len[2], venc_pps_len[2];
char vps_base64[2][VENC_PARAM_SET_MAX], sps_base64[2][VENC_PARAM_SET_MAX], pps_base64[2][VENC_PARAM_SET_MAX];
char profile_level_id[2][8];

namespace
{

// Unit sizes from the splitter include the start code, which is taken to be four bytes long.
const int kStartCode = 4;
// The longest set whose base64 text (4 characters per 3 bytes) fits a 128-byte text slot
// with its terminator.
const int kParamSetMax = (VENC_PARAM_SET_MAX - 1) / 4 * 3;

// Rounds up to whole groups of three bytes: 10 bytes give 16 characters. The longest accepted set,
// 127 / 4 * 3 = 93 bytes, gives 124 characters plus the terminator, while 94 bytes would give 128
// and leave no room for it.
int base64_len(int len)
{
    return (len + 2) / 3 * 4;
}

// Copies one unit (without its start code) into a slot; a set too long for the slot or for
// its text is refused and the slot keeps what it had.
bool keep_set(const char *what, int stream, const uint8_t *unit, int unit_size, uint8_t *slot, uint16_t &slot_len)
{
    int len = unit_size - kStartCode;
    // A unit of four bytes or fewer has nothing after its start code.
    if (len <= 0)
        return false;
    if (len > kParamSetMax) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s of stream %d is %d bytes, more than %d: not kept\n", what, stream, len,
                   kParamSetMax);
        return false;
    }
    memcpy(slot, unit + kStartCode, (size_t)len);
    slot_len = (uint16_t)len;
    return true;
}

// Guards the two-entry arrays; each public capture and text function checks it before indexing.
bool valid_stream(int stream)
{
    return stream == 0 || stream == 1;
}

// A text of the stored set, or an empty text when there is none or it would not fit.
void encode_text(char *text, const uint8_t *set, int len)
{
    text[0] = 0;
    if (len > 0 && base64_len(len) < VENC_PARAM_SET_MAX)
        sprop_base64_encode(text, set, len);
}

// Writes index and value pairs such as "0:40 1:01" to standard output. The fixed 265 prefix suits
// its only caller, the H.265 text step.
void print_set(const char *what, const uint8_t *set, int len)
{
    printf("265 %s %d: ", what, len);
    for (int i = 0; i < len; i++)
        printf("%d:%02x ", i, set[i]);
    printf("\n");
    fflush(stdout);
}

} // namespace

// The caller provides room for four characters per started group of three bytes, plus the
// terminator. Returns the text length without the terminator, or -1 for a null pointer or a
// negative length.
int sprop_base64_encode(char *out, const uint8_t *in, int len)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!in || !out || len < 0)
        return -1;
    int n = 0;
    for (int i = 0; i < len; i += 3) {
        uint32_t v = (uint32_t)in[i] << 16;
        if (i + 1 < len)
            v |= (uint32_t)in[i + 1] << 8;
        if (i + 2 < len)
            v |= in[i + 2];
        out[n++] = kAlphabet[(v >> 18) & 63];
        out[n++] = kAlphabet[(v >> 12) & 63];
        // Missing input bytes count as zero bits and their places become '='. The two bytes 67 64
        // give the indexes 25, 54 and 16, so the text is "Z2Q=".
        out[n++] = i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
        out[n++] = i + 2 < len ? kAlphabet[v & 63] : '=';
    }
    out[n] = 0;
    return n;
}

// A return of 0 does not say that a set was found; the pump looks at the stored lengths for that.
// Several sets of one type in a frame overwrite each other, so the last accepted one stays.
int get_h264_sps_pps(int stream, const uint8_t *data, int size)
{
    if (!valid_stream(stream) || !data)
        return -1;
    nalu_list_t list;
    list.ctrl.mode = 0;
    if (h26x_split_nalu(data, size, &list) == 0) {
        for (int k = 0; k < list.ctrl.count; k++) {
            const nalu_entry_t &u = list.nalu[k];
            const uint8_t *unit = data + u.offset;
            // The low five bits of an H.264 unit header are its type: 0x67 gives 7 (SPS) and 0x68
            // gives 8 (PPS).
            int type = u.header & 0x1F;
            if (type == 7 && keep_set("sps", stream, unit, u.size, venc_sps[stream], venc_sps_len[stream]))
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "######sps: %02x %02x %02x %02x len: %d\n", unit[0], unit[1],
                           unit[2], unit[3], venc_sps_len[stream]);
            else if (type == 8 && keep_set("pps", stream, unit, u.size, venc_pps[stream], venc_pps_len[stream]))
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "######pps: %02x %02x %02x %02x len: %d\n", unit[0], unit[1],
                           unit[2], unit[3], venc_pps_len[stream]);
        }
    }
    // Hands over the main stream's sets whichever stream was captured, even when the split failed,
    // so the lengths may still be 0.
    save_mp4_sps_pps(venc_sps[0], venc_pps[0], venc_sps_len[0], venc_pps_len[0]);
    return 0;
}

// As in the H.264 capture, 0 is returned even when the frame cannot be split or holds no set.
int get_h265_vps_sps_pps(int stream, const uint8_t *data, int size)
{
    if (!valid_stream(stream) || !data)
        return -1;
    nalu_list_t list;
    list.ctrl.mode = 16;
    if (h26x_split_nalu(data, size, &list) != 0)
        return 0;
    for (int k = 0; k < list.ctrl.count; k++) {
        const nalu_entry_t &u = list.nalu[k];
        const uint8_t *unit = data + u.offset;
        // In H.265 the type is the six bits above the lowest one: 0x40 gives 32 (VPS), 0x42 gives
        // 33 (SPS) and 0x44 gives 34 (PPS).
        int type = (u.header >> 1) & 0x3F;
        if (type == 32)
            keep_set("vps", stream, unit, u.size, venc_vps[stream], venc_vps_len[stream]);
        else if (type == 33)
            keep_set("sps", stream, unit, u.size, venc_sps[stream], venc_sps_len[stream]);
        else if (type == 34)
            keep_set("pps", stream, unit, u.size, venc_pps[stream], venc_pps_len[stream]);
    }
    return 0;
}

int rtsp_get_h264_sps_pps(int stream)
{
    if (!valid_stream(stream))
        return -1;
    encode_text(sps_base64[stream], venc_sps[stream], venc_sps_len[stream]);
    encode_text(pps_base64[stream], venc_pps[stream], venc_pps_len[stream]);
    profile_level_id[stream][0] = 0;
    // Bytes 1 to 3, after the unit header, are profile, constraint flags and level. An SPS
    // starting 67 64 00 28 gives "640028"; a shorter one leaves the text empty.
    if (venc_sps_len[stream] >= 4)
        snprintf(profile_level_id[stream], sizeof profile_level_id[stream], "%02X%02X%02X", venc_sps[stream][1],
                 venc_sps[stream][2], venc_sps[stream][3]);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "sps_base64[%d]:[%d]%s\n", stream, (int)strlen(sps_base64[stream]),
               sps_base64[stream]);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pps_base64[%d]:[%d]%s\n", stream, (int)strlen(pps_base64[stream]),
               pps_base64[stream]);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "profile_level_id[%d]:[%d]%s\n", stream, (int)strlen(profile_level_id[stream]),
               profile_level_id[stream]);
    return 0;
}

int rtsp_get_h265_vps_sps_pps(int stream)
{
    if (!valid_stream(stream))
        return -1;
    encode_text(vps_base64[stream], venc_vps[stream], venc_vps_len[stream]);
    encode_text(sps_base64[stream], venc_sps[stream], venc_sps_len[stream]);
    encode_text(pps_base64[stream], venc_pps[stream], venc_pps_len[stream]);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "vps_base64[%d] %s\n", stream, vps_base64[stream]);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "sps_base64[%d] %s\n", stream, sps_base64[stream]);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "pps_base64[%d] %s\n", stream, pps_base64[stream]);
    print_set("vps", venc_vps[stream], venc_vps_len[stream]);
    print_set("sps", venc_sps[stream], venc_sps_len[stream]);
    print_set("pps", venc_pps[stream], venc_pps_len[stream]);
    return 0;
}
