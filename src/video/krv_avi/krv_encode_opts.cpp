// Encode option parsers: the option vocabulary of the encoder stream settings.
#include "video/krv_avi/krv_encode_opts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Turns option text and numbers into the values that the encoder settings hold. The parsers work
// on their arguments alone and hand results back through pointers or the return value, whereas the
// rate-control check reads the stored settings of all streams and so belongs after the options
// have been stored. A resolution is looked up by name first and read as a WxH text only when no
// row matches.
struct resolution_row {
    const char *name;
    int width, height;
};

// Searched from the top with an exact, case-sensitive comparison, so the first row with a name
// wins. Only the size is kept: 480p and 480i both give 720x480.
const resolution_row kResolutions[] = {
    {"4kx3k", 4016, 3016}, {"4kx2k", 4096, 2160}, {"4k", 4096, 2160}, {"qfhd", 3840, 2160},
    {"5m", 2592, 1944}, {"5m_169", 2976, 1674}, {"3m", 2048, 1536}, {"3m_169", 2304, 1296},
    {"qhd", 2560, 1440}, {"1080p", 1920, 1080}, {"720p", 1280, 720}, {"480p", 720, 480},
    {"576p", 720, 576}, {"4sif", 704, 480}, {"4cif", 704, 576}, {"xga", 1024, 768},
    {"vga", 640, 480}, {"wvga", 800, 480}, {"fwvga", 854, 480}, {"360p", 640, 360},
    {"cif", 352, 288}, {"sif", 352, 240}, {"qvga", 320, 240}, {"qwvga", 400, 240},
    {"qcif", 176, 144}, {"qsif", 176, 120}, {"qqvga", 160, 120}, {"svga", 800, 600},
    {"sxga", 1280, 1024}, {"480i", 720, 480}, {"576i", 720, 576}, {"1080i", 1920, 1080},
    {"", 0, 0}, {"16_9_vin_ntsc_preview", 720, 360}, {"16_9_vin_pal_preview", 720, 432},
    {"4_3_vin_ntsc_preview", 720, 480}, {"4_3_vin_pal_preview", 720, 576}, {"5_4_vin_ntsc_preview", 672, 480},
    {"5_4_vin_pal_preview", 672, 576}, {"ntsc_vin_ntsc_preview", 720, 480}, {"pal_vin_pal_preview", 720, 576},
    {"1920x1080", 1920, 1080}, {"1600x1200", 1600, 1200}, {"1440x1080", 1440, 1080}, {"1366x768", 1366, 768},
    {"1280x1024", 1280, 1024}, {"1280x960", 1280, 960}, {"1280x720", 1280, 720}, {"1024x768", 1024, 768},
    {"720x480", 720, 480}, {"720x576", 720, 576}, {"", 0, 0}, {"704x480", 704, 480},
    {"704x576", 704, 576}, {"640x480", 640, 480}, {"640x360", 640, 360}, {"352x288", 352, 288},
    {"352x256", 352, 256}, {"352x240", 352, 240}, {"320x240", 320, 240}, {"176x144", 176, 144},
    {"176x120", 176, 120}, {"160x120", 160, 120}, {"480x640", 480, 640}, {"480x854", 480, 854},
};

// "%dx%d": the outputs change only when the text has that form.
void parse_size_text(const char *text, int *width, int *height)
{
    int w = 0, h = 0;
    // Both numbers must convert before anything is stored. Text after the second is ignored:
    // 640x480abc gives 640 and 480, while a bare 640 converts one value and changes nothing.
    if (sscanf(text, "%dx%d", &w, &h) == 2) {
        *width = w;
        *height = h;
    }
}

} // namespace

int get_resolution(const char *name, int *width, int *height)
{
    for (const resolution_row &r : kResolutions) {
        if (strcmp(r.name, name) == 0) {
            *width = r.width;
            *height = r.height;
            printf("%s resolution is %dx%d\n", name, *width, *height);
            return 0;
        }
    }
    // The outputs must hold valid values before the call: if the text does not parse they stay as
    // they were, and the message below prints them all the same.
    parse_size_text(name, width, height);
    printf("resolution %dx%d\n", *width, *height);
    return 0;
}

int get_two_values(const char *text, int *first, int *second, char sep)
{
    // The split is at the first separator. atoi stops at the first character that is no digit, so
    // 10:20 with a colon gives 10 and 20, and a part without digits gives 0.
    const char *at = strchr(text, sep);
    if (!at) {
        printf("range should be like a%cb \n", sep);
        return -1;
    }
    *first = atoi(text);
    *second = atoi(at + 1);
    return 0;
}

int get_rate_control_mode(const char *text)
{
    // The index is the mode number, so the order matters: check_rate_control_settings takes 0 and
    // 2 as the CBR modes and 1 and 3 as the VBR modes.
    static const char *const kModes[] = {"cbr", "vbr", "cbr-quality", "vbr-quality"};
    for (int i = 0; i < 4; i++)
        if (strcmp(text, kModes[i]) == 0)
            return i;
    return -1;
}

int get_chroma_format(int value, int codec_type)
{
    if (value != 0 && value != 1) {
        printf("invalid chrome format : %d.\n", value);
        return -1;
    }
    // The range check above makes this swap valid: 1 - value turns 0 into 1 and 1 into 0, so the
    // result stays within the two formats.
    return codec_type == 2 ? 1 - value : value;
}

int check_rate_control_settings(void)
{
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        const h26x_codec_settings_t &c = encode_codec_settings[i].h26x;
        if (c.rc_mode.set) {
            int mode = c.rc_mode.value;
            if ((mode == 0 || mode == 2) && !c.cbr_bitrate.set) {
                printf("the cbr bitrate should be set!\n");
                return -1;
            }
            if ((mode == 1 || mode == 3) && !c.vbr_bitrate.set) {
                printf("the vbr bitrate should be set!\n");
                return -1;
            }
        }
        // An unset mode fails here too, so the stable mode needs an explicit cbr or cbr-quality on
        // the same stream.
        if (c.cbr_stable_mode.set) {
            if (!c.rc_mode.set || (c.rc_mode.value != 0 && c.rc_mode.value != 2)) {
                printf("cbr stable bitrate fluctuation only support CBR mode!\n");
                return -1;
            }
            if (!c.cbr_bitrate.set) {
                printf("the cbr bitrate should be set!\n");
                return -1;
            }
        }
    }
    return 0;
}

int get_md_category_lut(const char *text, h26x_codec_settings_t *codec)
{
    unsigned v[7] = {};
    int n = sscanf(text, "%u,%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    // sscanf returns a negative EOF when the text ends before the first number; the message should
    // then report 0 numbers.
    if (n < 0)
        n = 0;
    if (n < 7) {
        printf("MD_cat_lut number should be [%d], but there are just [%d].\n", 7, n);
        return -1;
    }
    h26x_md_lut_t &lut = codec->md_category_lut;
    lut.set = 1;
    lut.entry[0] = 0;
    for (int i = 0; i < 7; i++) {
        // One upper bound is enough: %u accepts a minus sign and wraps, so -1 arrives as a huge
        // unsigned number and is refused here as well.
        if (v[i] >= 5) {
            printf("the input md-cat-type should between [%d~%d)\n", 0, 5);
            return -1;
        }
        // Entry 0 is fixed, so the input shifts up by one: 1,2,3,4,0,0,0 is stored as
        // 0,1,2,3,4,0,0,0.
        lut.entry[i + 1] = (uint8_t)v[i];
    }
    printf("md_cat_lut input = %d,%3d,%3d,%3d,%3d,%3d,%3d,%3d\n", lut.entry[0], lut.entry[1], lut.entry[2],
           lut.entry[3], lut.entry[4], lut.entry[5], lut.entry[6], lut.entry[7]);
    return 0;
}

int get_frame_ratio(const char *text, uint32_t *packed)
{
    int values[4] = {};
    int count = 0;
    const char *p = text;
    // Reading up to four values lets a list that is too long be noticed: 1:2:3:4 reaches a count
    // of 4 and is refused, where a limit of three would take it as 1:2:3.
    while (*p && count < 4) {
        char *end = nullptr;
        long v = strtol(p, &end, 10);
        // strtol leaves end at p when it finds no number, which ends the list without counting a
        // value.
        if (end == p)
            break;
        values[count++] = (int)v;
        p = end;
        // Anything but a colon ends the list and the rest is not looked at: 1:2x counts as two
        // values.
        if (*p != ':')
            break;
        p++;
    }
    // This only adds a message; the refusal comes from the next check, as 4 is neither 2 nor 3.
    if (count > 3) {
        printf("Invalid ratio number [%d] for 'custom-chan-frame-ratio' range[%d~%d] for total number of ratio values",
               count, 2, 3);
    }
    if (count != 2 && count != 3) {
        printf("range should be like a:b or a:b:c ");
        return -1;
    }
    uint32_t out = 0;
    for (int i = 0; i < count; i++) {
        // Checked before packing, since a negative or large value would spill into the
        // neighbouring bytes. The caller's output is untouched on failure.
        if (values[i] < 0 || values[i] > 10) {
            printf("Invalid ratio value [%d] for 'custom-chan-frame-ratio' range[%d~%d] for each channel.\n", values[i],
                   0, 10);
            return -1;
        }
        // Each value takes one byte and pushes the earlier ones up: 1:2:3 becomes 0x010203 and 1:2
        // becomes 0x0102.
        out = out << 8 | (uint32_t)values[i];
    }
    *packed = out;
    return 0;
}
