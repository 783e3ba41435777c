// zindrel's option table and parser. Options that belong to a stream apply to the stream
// chosen last with --stream; nothing reaches the driver while parsing.
#include "zindrel_options.h"

#include "zindrel_params.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the command line into the global settings: values for the whole run go to g_params, values
// of one stream go to the per-stream records at index current_stream. parse_options drives
// getopt_long, handles the global options itself and passes every other one to stream_option,
// which checks the value and stores it through small setters. A setter stores the value, raises
// its "given" flag and, for formats, knobs and QP items, sets the stream's bit in a mask, so later
// code can tell a chosen value from an untouched one. The option table and the hint table are
// parallel arrays that print_usage walks together.
const char *kProgram = "zindrel";
// Each letter takes an argument. There is no leading colon, so getopt reports a missing argument
// as '?', the same as an unknown option.
const char *kShortOptions = "a:f:F:h:H:m:M:N:q:s:S:t:";

// The values start at 900, clear of the character codes that the short options return, so one
// switch can hold both kinds. print_usage also relies on the gap to tell which options have a
// short letter.
enum long_only_option {
    OPT_INPUT_FILE_TYPE = 900,
    OPT_DEBUGLOG,
    OPT_IDR,
    OPT_GOP,
    OPT_N_UPDATE_MODE,
    OPT_SVC_EXTENSION,
    OPT_WP_MODE,
    OPT_BC,
    OPT_BITRATE,
    OPT_VBR_BITRATE,
    OPT_CBR_STABLE_BR_ADJUST,
    OPT_DEBLOCKING_ALPHA,
    OPT_DEBLOCKING_BETA,
    OPT_DEBLOCKING_ENABLE,
    OPT_PROFILE,
    OPT_ZMV_THRESHOLD_ENABLE,
    OPT_ZMV_THRESHOLD_QP_OFFSET,
    OPT_AU_TYPE,
    OPT_LONG_START_CODE,
    OPT_ABS_BR,
    OPT_SLICE_NUM,
    OPT_SLICES_PER_INFO,
    OPT_STREAM_TYPE_LTRS,
    OPT_LOG2_NUM_LTRP_PER_GOP,
    OPT_TWO_LT_REF_MODE,
    OPT_TWO_ST_REF,
    OPT_AQP_TYPE,
    OPT_CHROMA_QP_OFFSET,
    OPT_DUMMY_LATENCY,
    OPT_SKIP_STRENGTH,
    OPT_RESTART_INTERVAL,
    OPT_JPEG_SLICE,
    // The six QP limits must stay consecutive and in this order, because stream_option subtracts
    // OPT_QP_LIMIT_I to get the index into the qp_min and qp_max arrays.
    OPT_QP_LIMIT_I,
    OPT_QP_LIMIT_P,
    OPT_QP_LIMIT_B,
    OPT_QP_LIMIT_C,
    OPT_QP_LIMIT_D,
    OPT_QP_LIMIT_Q,
    OPT_ADAPT_QP,
    OPT_I_QP_REDUCE,
    OPT_P_QP_REDUCE,
    OPT_Q_QP_REDUCE,
    OPT_B_QP_REDUCE,
    OPT_C_QP_REDUCE,
    OPT_LOG_Q_NUM_MINUS_1,
    OPT_MAX_I_SIZE_KB,
    OPT_WP_EN,
    OPT_LUMA_LOG2_W_DEN,
    OPT_LUMA_WEIGHT,
    OPT_LUMA_OFFSET,
    OPT_MAX_GOP_M,
    OPT_MAX_NUM_LTRS_MINUS_1,
    OPT_INTRA_MB_ROWS,
};

// The second field is 1 for an option that needs an argument and 0 for one that takes none. With a
// null third field getopt_long returns the last field, so a long name with a letter there behaves
// exactly like its short form. The order must match the hint table below, and the all-null entry
// ends the table for both getopt_long and print_usage.
const struct option long_options[] = {
    {"file", 1, nullptr, 'f'},
    {"input-file-type", 1, nullptr, OPT_INPUT_FILE_TYPE},
    {"fps", 1, nullptr, 'F'},
    {"buffer-type", 1, nullptr, 't'},
    {"buffer-addr", 1, nullptr, 'a'},
    {"buffer-size", 1, nullptr, 's'},
    {"debuglog", 0, nullptr, OPT_DEBUGLOG},
    {"stream", 1, nullptr, 'S'},
    {"h264", 1, nullptr, 'h'},
    {"h265", 1, nullptr, 'H'},
    {"mjpeg", 1, nullptr, 'm'},
    {"M", 1, nullptr, 'M'},
    {"N", 1, nullptr, 'N'},
    {"idr", 1, nullptr, OPT_IDR},
    {"gop", 1, nullptr, OPT_GOP},
    {"N-update-mode", 1, nullptr, OPT_N_UPDATE_MODE},
    {"svc-extension-enable", 1, nullptr, OPT_SVC_EXTENSION},
    {"wp-mode", 1, nullptr, OPT_WP_MODE},
    {"bc", 1, nullptr, OPT_BC},
    {"bitrate", 1, nullptr, OPT_BITRATE},
    {"vbr-bitrate", 1, nullptr, OPT_VBR_BITRATE},
    {"cbr-stable-br-adjust", 1, nullptr, OPT_CBR_STABLE_BR_ADJUST},
    {"deblocking-alpha", 1, nullptr, OPT_DEBLOCKING_ALPHA},
    {"deblocking-beta", 1, nullptr, OPT_DEBLOCKING_BETA},
    {"deblocking-enable", 1, nullptr, OPT_DEBLOCKING_ENABLE},
    {"profile", 1, nullptr, OPT_PROFILE},
    {"zmv-threshold-enable", 1, nullptr, OPT_ZMV_THRESHOLD_ENABLE},
    {"zmv-threshold-qp-offset", 1, nullptr, OPT_ZMV_THRESHOLD_QP_OFFSET},
    {"au-type", 1, nullptr, OPT_AU_TYPE},
    {"long-start-code", 1, nullptr, OPT_LONG_START_CODE},
    {"abs-br", 1, nullptr, OPT_ABS_BR},
    {"slice-num", 1, nullptr, OPT_SLICE_NUM},
    {"slices-per-info", 1, nullptr, OPT_SLICES_PER_INFO},
    {"stream-type-ltrs", 1, nullptr, OPT_STREAM_TYPE_LTRS},
    {"log2-num-ltrp-per-gop", 1, nullptr, OPT_LOG2_NUM_LTRP_PER_GOP},
    {"two-lt-ref-mode", 1, nullptr, OPT_TWO_LT_REF_MODE},
    {"two-st-ref", 1, nullptr, OPT_TWO_ST_REF},
    {"aqp-type", 1, nullptr, OPT_AQP_TYPE},
    {"chroma-qp-offset", 1, nullptr, OPT_CHROMA_QP_OFFSET},
    {"stream-dummy-latency", 1, nullptr, OPT_DUMMY_LATENCY},
    {"skip-strength", 1, nullptr, OPT_SKIP_STRENGTH},
    {"quality", 1, nullptr, 'q'},
    {"restart-interval", 1, nullptr, OPT_RESTART_INTERVAL},
    {"jpeg-slice", 1, nullptr, OPT_JPEG_SLICE},
    {"qp-limit-i", 1, nullptr, OPT_QP_LIMIT_I},
    {"qp-limit-p", 1, nullptr, OPT_QP_LIMIT_P},
    {"qp-limit-b", 1, nullptr, OPT_QP_LIMIT_B},
    {"qp-limit-c", 1, nullptr, OPT_QP_LIMIT_C},
    {"qp-limit-d", 1, nullptr, OPT_QP_LIMIT_D},
    {"qp-limit-q", 1, nullptr, OPT_QP_LIMIT_Q},
    {"adapt-qp", 1, nullptr, OPT_ADAPT_QP},
    {"i-qp-reduce", 1, nullptr, OPT_I_QP_REDUCE},
    {"p-qp-reduce", 1, nullptr, OPT_P_QP_REDUCE},
    {"q-qp-reduce", 1, nullptr, OPT_Q_QP_REDUCE},
    {"b-qp-reduce", 1, nullptr, OPT_B_QP_REDUCE},
    {"c-qp-reduce", 1, nullptr, OPT_C_QP_REDUCE},
    {"log-q-num-minus-1", 1, nullptr, OPT_LOG_Q_NUM_MINUS_1},
    {"max-i-size-KB", 1, nullptr, OPT_MAX_I_SIZE_KB},
    {"wp-en", 1, nullptr, OPT_WP_EN},
    {"luma-log2-w-den", 1, nullptr, OPT_LUMA_LOG2_W_DEN},
    {"luma-weight", 1, nullptr, OPT_LUMA_WEIGHT},
    {"luma-offset", 1, nullptr, OPT_LUMA_OFFSET},
    {"max-gop-M", 1, nullptr, OPT_MAX_GOP_M},
    {"max-num-ltrs-minus-1", 1, nullptr, OPT_MAX_NUM_LTRS_MINUS_1},
    {"intra-mb-rows", 1, nullptr, OPT_INTRA_MB_ROWS},
    {nullptr, 0, nullptr, 0},
};

// An empty arg makes print_usage leave out the bracketed part. The leading tabs in str line up the
// help column by hand.
struct hint_s {
    const char *arg;
    const char *str;
};

// Per entry of long_options: the argument hint and the help text.
const hint_s hint[] = {
    {"", "\t\t specify input file name"},
    {"0|1", "\t\t specify input file type 0:h264 1:h265"},
    {"", "\t\t specify encode fps, example value : (1080p,100fps), (4k,70fps), (9M,66fps), (12M,50fps)"},
    {"0|1", "\t\t specify buffer type. 0:high memory buf 1:cma memory buf"},
    {"", "\t\t specify buffer physical address (hexadecimal), for high memory buffer type"},
    {"", "\t\t specify buffer size, min size cal : width * height * 3 / 2 * frame_num"},
    {"", "\t\t enable debug log"},
    {"0~12", "\t\t select the stream the following options apply to"},
    {"resolution", "\t encode the stream as H.264 at this resolution"},
    {"resolution", "\t encode the stream as H.265 at this resolution"},
    {"resolution", "\t encode the stream as MJPEG at this resolution"},
    {"1~3", "\t\t GOP M, distance between reference pictures"},
    {"1~4095", "\t GOP N, pictures in one GOP"},
    {"1~128", "\t\t IDR interval in GOPs"},
    {"0~8", "\t\tGOP model, 0: simple GOP, 1: advanced GOP, 2: 2 level SVCT GOP, 3: 3 level SVCT GOP,\n\t\t\t\t4: 4 level SVCT GOP, 5: fast seek GOP, 6: two ref GOP, 7: fast seek with 2 ref GOP,\n\t\t\t\t8: unchained reference P GOP model"},
    {"0|1", "\t GOP N update mode, 0: at once, 1: from the next GOP"},
    {"0|1", "\t SVC extension enable"},
    {"0~3", "\t\t weighted prediction mode"},
    {"cbr|vbr|cbr-quality|vbr-quality", "\t bitrate control mode"},
    {"value", "\t target bitrate in bit/s"},
    {"min~max", "\t VBR minimum and maximum bitrate in bit/s"},
    {"0~10", "Specify how much stable encoder tries to keep the real bitrate around average_bitrate. 0: disable; 1: the most stable; 10: the least stable."},
    {"-6~6", "\t deblocking filter alpha"},
    {"-6~6", "\t deblocking filter beta"},
    {"0|1", "\t deblocking filter enable"},
    {"1|2", "\tH264 profile level, 1 is main, 2 is high, default is 1"},
    {"0|1", "\t zero motion vector threshold enable"},
    {"-51~51", "\t zero motion vector threshold QP offset"},
    {"0~4", "\t0: No AUD, No SEI; 1: AUD before SPS & PPS, with SEI; 2: AUD after SPS, PPS, with SEI; 3: IDR: AUD before SPS & PPS, with BPSEI & PTSEI, P: AUD, PPS, PTSEI;4: no AUD, SPS/PPS -> SEI."},
    {"0|1", "\t long start code on every NAL unit"},
    {"0|1", "\t\t absolute bitrate"},
    {"1~255", "\t slice number"},
    {"0~255", "\t slices per bits info"},
    {"1|2", "\t long-term reference type"},
    {"1~8", "\t log2 of long-term references per GOP"},
    {"0|1", "Specify two lt ref_mode,  0: two long term + fast seek; 1: two long term + prev prev q."},
    {"0|1", "Specify two st ref,  0: one long term + one short term; 1: two short term. Only valid when gop = 6/(two ref GOP/)."},
    {"0~2", "\tSpecify aqp type, 0: default option, same as current behavior, 1: use frame level QP limit for frame size decision,\n\t\t\t\t2: use MB level QP for frame size decision"},
    {"-12~12", "\t chroma QP offset"},
    {"0~4", "\t encoder dummy latency"},
    {"0~4", "\t skip strength (H.265)"},
    {"quality", "\t MJPEG quality, 1~100"},
    {"value", "\t JPEG restart interval"},
    {"0~16", "\t\t MJPEG slice number"},
    {"0~51", "\t I-frame QP limits, min~max"},
    {"0~51", "\t P-frame QP limits, min~max"},
    {"0~51", "\t B-frame QP limits, min~max"},
    {"0~51", "\t C-frame QP limits, min~max"},
    {"0~51", "\t D-frame QP limits, min~max"},
    {"0~51", "\t Q-frame QP limits, min~max"},
    {"0~4", "\t\t adaptive QP strength"},
    {"1~10", "\t I-frame QP reduction"},
    {"0~5", "\t P-frame QP reduction"},
    {"1~10", "\t Q-frame QP reduction"},
    {"0~5", "\t B-frame QP reduction"},
    {"0~5", "\t C-frame QP reduction"},
    {"0~4", "Set Q frame number in one GOP, 0: no Q frame, 1: 1 Q frame, 2: 3 Q frames,\n\t\t\t\t3: 7 Q frames, 4: 15 Q frames"},
    {"0~8192", "\t maximum I-frame size in KB"},
    {"0|1", "\t\t weighted prediction enable"},
    {"0~7", "\t luma log2 weight denominator"},
    {"-128~127/-128~127", "\t luma weights 0 and 1"},
    {"-128~127/-128~127", "\t luma offsets 0 and 1"},
    {"0~3", "\t\t maximum GOP M"},
    {"0~1", "\t maximum number of long-term references minus 1"},
    {"0~n", "\t intra macroblock rows"},
};

// Adding an option means adding a row to both tables and raising both counts.
static_assert(sizeof(long_options) / sizeof(long_options[0]) == 66, "65 options and the end mark");
// This compares lengths only. Two rows swapped in one table still compile and would print the
// wrong help beside an option.
static_assert(sizeof(hint) / sizeof(hint[0]) == 65, "one hint per option");

// One named picture size. The name is compared exactly, so case matters.
struct resolution_t {
    const char *name;
    uint32_t width;
    uint32_t height;
};

// Several names may share a size, as 4k and 4kx2k both give 4096x2160. A lookup takes the first
// row whose name matches.
const resolution_t resolution_names[] = {
    {"4kx3k", 4016, 3016}, {"4kx2k", 4096, 2160}, {"4k", 4096, 2160},   {"qfhd", 3840, 2160},
    {"5m", 2592, 1944},    {"5m_169", 2976, 1674}, {"3m", 2048, 1536},  {"3m_169", 2304, 1296},
    {"qhd", 2560, 1440},   {"1080p", 1920, 1080}, {"720p", 1280, 720},  {"480p", 720, 480},
    {"576p", 720, 576},    {"4sif", 704, 480},    {"4cif", 704, 576},   {"xga", 1024, 768},
    {"vga", 640, 480},     {"wvga", 800, 480},    {"fwvga", 854, 480},  {"360p", 640, 360},
    {"cif", 352, 288},     {"sif", 352, 240},     {"qvga", 320, 240},   {"qwvga", 400, 240},
    {"qcif", 176, 144},    {"qsif", 176, 120},    {"qqvga", 160, 120},  {"svga", 800, 600},
    {"sxga", 1280, 1024},  {"480i", 720, 480},    {"576i", 720, 576},   {"1080i", 1920, 1080},
};

// Reads decimal digits up to the first other character: "12abc" gives 12, and text without a
// leading number gives 0. A caller can't tell that 0 from a typed one.
int number(const char *text)
{
    return (int)strtol(text, nullptr, 10);
}

// A stream option needs a stream chosen with --stream.
bool stream_ok()
{
    // This check has to come before current_stream is used as an array index or a shift count, as
    // the setters below do both without checking again.
    if (current_stream < 0 || current_stream >= ZINDREL_MAX_STREAMS) {
        printf("stream id wrong %d \n", current_stream);
        return false;
    }
    return true;
}

// Both ends belong to the range, so -6 and 6 pass for a range of -6 to 6.
bool in_range(int v, int lo, int hi)
{
    return v >= lo && v <= hi;
}

// Sets one encoder knob of the current stream.
void set_knob(int32_t &value, uint32_t &given, int v)
{
    // The value and its flag are passed as references into the current stream's record. The flag
    // lets a given 0 count as a choice, which the value alone could not show. For stream 3 the
    // mask gains bit 0x8. Giving an option twice keeps the last value.
    value = v;
    given = 1;
    encode_mask |= 1u << current_stream;
}

// Sets one QP item of the current stream.
template <typename T> void set_qp(T &value, uint8_t &given, int v)
{
    // Works like set_knob but marks qp_mask, and the template lets one function serve fields of
    // different widths. The cast narrows to the field's own type.
    value = (T)v;
    given = 1;
    qp_mask |= 1u << current_stream;
}

// Stores codec and size together, as they come from one option such as -H 1920x1080. A later
// format option for the same stream replaces both.
int set_format(uint32_t codec, const char *arg)
{
    uint32_t w = 0, h = 0;
    // The size goes to locals first, so a bad resolution leaves the stream's earlier format and
    // its mask bit as they were.
    if (parse_resolution(arg, &w, &h) < 0)
        return -1;
    stream_format_opts_t &f = g_format_opts[current_stream];
    f.codec = codec;
    f.codec_given = 1;
    f.width = w;
    f.height = h;
    f.size_given = 1;
    // This bit is what makes the driver setup functions handle the stream. For stream 2 it is 0x4;
    // a stream with other options but no format option stays out of format_mask.
    format_mask |= 1u << current_stream;
    return 0;
}

// Reads a number for a knob with a checked range; prints `msg` when it is outside.
#define CHECKED(lo, hi, ...)                                                                                       \
    do {                                                                                                           \
        if (!in_range(v, lo, hi)) {                                                                                \
            printf(__VA_ARGS__);                                                                                   \
            return -1;                                                                                             \
        }                                                                                                          \
    } while (0)

// One option of a stream; 0, or -1 after printing why.
int stream_option(int ch, const char *arg)
{
    // Everything below indexes with the stream number, so a stream option without a valid stream
    // ends here.
    if (!stream_ok())
        return -1;
    const int s = current_stream;
    stream_encode_opts_t &e = g_encode_opts[s];
    stream_qp_opts_t &q = g_qp_opts[s];
    stream_wp_opts_t &w = g_wp_opts[s];
    // Computed for every option, though some read arg as text: for "1920x1080" v is 1920 and goes
    // unused. It needs a non-null arg, so an option declared without an argument has to be handled
    // in parse_options, as --debuglog is.
    int v = number(arg);
    int a = 0, b = 0;
    switch (ch) {
    case 'h':
        // The codec codes are 1 for H.264, 2 for MJPEG and 3 for H.265. setup_stream_formats
        // passes them on to the driver unchanged.
        return set_format(1, arg);
    case 'H':
        return set_format(3, arg);
    case 'm':
        return set_format(2, arg);
    case 'M':
        set_knob(e.gop_m, e.gop_m_given, v);
        break;
    case 'N':
        set_knob(e.gop_n, e.gop_n_given, v);
        break;
    case OPT_IDR:
        set_knob(e.idr_interval, e.idr_interval_given, v);
        break;
    case OPT_GOP:
        set_knob(e.gop_structure, e.gop_structure_given, v);
        break;
    case OPT_N_UPDATE_MODE:
        // Any number other than 0 turns the switch on, so 5 is stored as 1. The other options with
        // v != 0 follow the same rule.
        set_knob(e.n_update_mode, e.n_update_mode_given, v != 0);
        break;
    case OPT_SVC_EXTENSION:
        // CHECKED reads the local v and returns -1 from this function when it is out of range, so
        // the setter after it sees only accepted values.
        CHECKED(0, 1, "Invalid svc extension enable flag %d, must be in the range of [0|1].\n", v);
        set_knob(e.svc_extension, e.svc_extension_given, v);
        break;
    case OPT_WP_MODE:
        CHECKED(0, 3, "Invalid param [%d] for wp mode, range [0~3].\n", v);
        set_knob(e.wp_mode, e.wp_mode_given, v);
        break;
    case OPT_BC: {
        int mode = -1;
        // The names are compared whole, so "cbr" does not catch "cbr-quality" and the order of the
        // tests does not matter.
        if (strcmp(arg, "cbr") == 0)
            mode = 0;
        else if (strcmp(arg, "vbr") == 0)
            mode = 1;
        else if (strcmp(arg, "cbr-quality") == 0)
            mode = 2;
        else if (strcmp(arg, "vbr-quality") == 0)
            mode = 3;
        set_knob(e.rc_mode, e.rc_mode_given, mode);
        break;
    }
    case OPT_BITRATE:
        set_knob(e.bitrate, e.bitrate_given, v);
        break;
    case OPT_VBR_BITRATE:
        // "1000000~4000000" gives a = 1000000 and b = 4000000. Both are read before either is
        // stored, so a malformed range leaves the two knobs alone.
        if (parse_range(arg, '~', &a, &b) < 0)
            return -1;
        set_knob(e.vbr_min_bitrate, e.vbr_min_bitrate_given, a);
        set_knob(e.vbr_max_bitrate, e.vbr_max_bitrate_given, b);
        break;
    case OPT_CBR_STABLE_BR_ADJUST:
        // The limits appear once as the check and again as printf arguments; change them together,
        // along with the hint text.
        CHECKED(0, 10, "Invalid param for cbr stable br adjust, range [%d~%d].\n", 0, 10);
        set_knob(e.cbr_stable_br_adjust, e.cbr_stable_br_adjust_given, v);
        break;
    case OPT_DEBLOCKING_ALPHA:
        CHECKED(-6, 6, "Invalid param for alpha, range [-6~6].\n");
        set_knob(e.deblocking_alpha, e.deblocking_alpha_given, v);
        break;
    case OPT_DEBLOCKING_BETA:
        CHECKED(-6, 6, "Invalid param for beta, range [-6~6].\n");
        set_knob(e.deblocking_beta, e.deblocking_beta_given, v);
        break;
    case OPT_DEBLOCKING_ENABLE:
        set_knob(e.deblocking_enable, e.deblocking_enable_given, v != 0);
        break;
    case OPT_PROFILE:
        CHECKED(1, 2, "Invalid profile [%d] of stream [%d], not in the range of [%d~%d].\n", v, s, 1, 2);
        set_knob(e.profile, e.profile_given, v);
        break;
    case OPT_ZMV_THRESHOLD_ENABLE:
        set_knob(e.zmv_threshold_enable, e.zmv_threshold_enable_given, v != 0);
        break;
    case OPT_ZMV_THRESHOLD_QP_OFFSET:
        CHECKED(-51, 51, "Invalid param for ZMV threshold QP offset, it should be in the range %d~%d.\n", -51, 51);
        set_knob(e.zmv_qp_offset, e.zmv_qp_offset_given, v);
        break;
    case OPT_AU_TYPE:
        set_knob(e.au_type, e.au_type_given, v);
        break;
    case OPT_LONG_START_CODE:
        set_knob(e.long_start_code, e.long_start_code_given, v);
        break;
    case OPT_ABS_BR:
        CHECKED(0, 1, "Invalid value [%d], must be in [0|1].\n", v);
        set_knob(e.abs_br, e.abs_br_given, v);
        break;
    case OPT_SLICE_NUM:
        CHECKED(1, 255, "Invalid value [%d], must be [1~255].\n", v);
        set_knob(e.slice_num, e.slice_num_given, v);
        break;
    case OPT_SLICES_PER_INFO:
        CHECKED(0, 255, "Invalid value [%d], must be [0~255].\n", v);
        set_knob(e.slices_per_info, e.slices_per_info_given, v);
        break;
    case OPT_STREAM_TYPE_LTRS:
        CHECKED(1, 2, "Invalid param for type ltrs [1~2].\n");
        set_knob(e.lt_type, e.lt_type_given, v);
        break;
    case OPT_LOG2_NUM_LTRP_PER_GOP:
        CHECKED(1, 8, "Invalid param for max num ltrs per gop [1~8].\n");
        set_knob(e.log2_num_ltrp_per_gop, e.log2_num_ltrp_per_gop_given, v);
        break;
    case OPT_TWO_LT_REF_MODE:
        set_knob(e.two_lt_ref_mode, e.two_lt_ref_mode_given, v != 0);
        break;
    case OPT_TWO_ST_REF:
        set_knob(e.two_st_ref, e.two_st_ref_given, v != 0);
        break;
    case OPT_AQP_TYPE:
        CHECKED(0, 2, "Invalid param for aqp type [0~2].\n");
        set_knob(e.aqp_type, e.aqp_type_given, v);
        break;
    case OPT_CHROMA_QP_OFFSET:
        CHECKED(-12, 12, "Invalid param for chroma qp offset [%d~%d].\n", -12, 12);
        set_knob(e.chroma_qp_offset, e.chroma_qp_offset_given, v);
        break;
    case OPT_DUMMY_LATENCY:
        set_knob(e.dummy_latency, e.dummy_latency_given, v);
        break;
    case OPT_SKIP_STRENGTH:
        set_knob(e.skip_strength, e.skip_strength_given, v);
        break;
    case 'q':
        CHECKED(1, 100, "quality of mjpeg should be 1~100, 100 is best quality\n");
        set_knob(e.mjpeg_quality, e.mjpeg_quality_given, v);
        break;
    case OPT_RESTART_INTERVAL:
        set_knob(e.restart_interval, e.restart_interval_given, v);
        break;
    case OPT_JPEG_SLICE:
        CHECKED(0, 16, "Invalid MJPEG slice num %d, must be in the range of [0~%d].\n", v, 16);
        set_knob(e.jpeg_slices, e.jpeg_slices_given, v);
        break;
    case OPT_QP_LIMIT_I:
    case OPT_QP_LIMIT_P:
    case OPT_QP_LIMIT_B:
    case OPT_QP_LIMIT_C:
    case OPT_QP_LIMIT_D:
    case OPT_QP_LIMIT_Q: {
        if (parse_range(arg, '~', &a, &b) < 0)
            return -1;
        // Turns the option into an array index: OPT_QP_LIMIT_P gives 1, so "10~51" sets qp_min[1]
        // to 10 and qp_max[1] to 51. The arrays need room for six frame kinds.
        int t = ch - OPT_QP_LIMIT_I;
        q.qp_min[t] = (uint8_t)a;
        q.qp_max[t] = (uint8_t)b;
        q.qp_given[t] = 1;
        // The limits are a pair, so they are stored by hand instead of through set_qp and must
        // mark qp_mask themselves.
        qp_mask |= 1u << s;
        break;
    }
    case OPT_ADAPT_QP:
        set_qp(q.adapt_qp, q.adapt_qp_given, v);
        break;
    case OPT_I_QP_REDUCE:
        set_qp(q.i_qp_reduce, q.i_qp_reduce_given, v);
        break;
    case OPT_P_QP_REDUCE:
        set_qp(q.p_qp_reduce, q.p_qp_reduce_given, v);
        break;
    case OPT_Q_QP_REDUCE:
        set_qp(q.q_qp_reduce, q.q_qp_reduce_given, v);
        break;
    case OPT_B_QP_REDUCE:
        set_qp(q.b_qp_reduce, q.b_qp_reduce_given, v);
        break;
    case OPT_C_QP_REDUCE:
        set_qp(q.c_qp_reduce, q.c_qp_reduce_given, v);
        break;
    case OPT_LOG_Q_NUM_MINUS_1:
        set_qp(q.log_q_num_minus_1, q.log_q_num_minus_1_given, v);
        break;
    case OPT_MAX_I_SIZE_KB:
        set_qp(q.max_i_size_KB, q.max_i_size_KB_given, v);
        break;
    case OPT_WP_EN:
        // The weighted prediction settings of w raise only their own flags; no mask bit is set for
        // them. Code that uses them has to look at these flags.
        w.wp_enable = v != 0;
        w.wp_enable_given = 1;
        break;
    case OPT_LUMA_LOG2_W_DEN:
        w.luma_log2_weight_denom = (uint16_t)v;
        w.luma_log2_weight_denom_given = 1;
        break;
    case OPT_LUMA_WEIGHT:
    case OPT_LUMA_OFFSET: {
        // The separator is a slash here, unlike the '~' of the other ranges. "-5/7" gives a = -5
        // and b = 7.
        if (parse_range(arg, '/', &a, &b) < 0)
            return -1;
        // The two options share one path and differ only in the array and the flag chosen by ch.
        int16_t *pair = ch == OPT_LUMA_WEIGHT ? w.luma_weight : w.luma_offset;
        pair[0] = (int16_t)a;
        pair[1] = (int16_t)b;
        (ch == OPT_LUMA_WEIGHT ? w.luma_weight_given : w.luma_offset_given) = 1;
        break;
    }
    case OPT_MAX_GOP_M:
        CHECKED(0, 3, "Invalid param for max gop M [0~3].\n");
        // Kept in a separate per-stream array with its own flag, so encode_mask is not touched.
        g_max_gop_m[s] = value_opt_t{v, 1};
        break;
    case OPT_MAX_NUM_LTRS_MINUS_1:
        CHECKED(0, 1, "Invalid param for max num minus 1 ltrs [0~1].\n");
        g_max_num_ltrs_minus_1[s] = value_opt_t{v, 1};
        break;
    case OPT_INTRA_MB_ROWS:
        // The argument is still consumed and the stream still has to be valid, so a command line
        // with this option parses normally.
        break; // read and dropped
    // A table row added without a case here ends the parsing with -1 and prints no reason.
    default:
        return -1;
    }
    return 0;
}

#undef CHECKED

} // namespace

// Splits at the first separator and reads each side as a decimal number. *a and *b are written
// only on success, so callers can keep earlier values on failure. An empty side reads as 0: "~5"
// gives 0 and 5.
int parse_range(const char *text, char sep, int *a, int *b)
{
    const char *p = strchr(text, sep);
    if (!p) {
        printf("range should be like a%cb \n", sep);
        return -1;
    }
    // Each side is read from a 16-byte copy; a longer side is refused rather than cut.
    char left[16], right[16];
    // For "1000000~4000000" both lengths are 7. With 16-byte buffers a side may have up to 15
    // characters, which leaves one byte for the end mark.
    size_t nl = (size_t)(p - text), nr = strlen(p + 1);
    if (nl >= sizeof left || nr >= sizeof right) {
        printf("range side too long, should be like a%cb \n", sep);
        return -1;
    }
    memcpy(left, text, nl);
    left[nl] = '\0';
    // One byte more than the length brings the end mark along; the left side has none of its own
    // and gets it by hand.
    memcpy(right, p + 1, nr + 1);
    *a = (int)strtol(left, nullptr, 10);
    *b = (int)strtol(right, nullptr, 10);
    return 0;
}

// Tries the names first and then the WIDTHxHEIGHT form. The outputs are set only on success, and
// the chosen size is printed either way it was found.
int parse_resolution(const char *text, uint32_t *width, uint32_t *height)
{
    for (const resolution_t &r : resolution_names) {
        if (strcmp(text, r.name) == 0) {
            *width = r.width;
            *height = r.height;
            printf("%s resolution is %dx%d\n", r.name, (int)r.width, (int)r.height);
            return 0;
        }
    }
    int w = 0, h = 0;
    // Both numbers must be read and be positive. "1080p" would stop at the p with one number and
    // fail, while text after the height, as in "1920x1080p", is ignored. The signed variables let
    // a negative size be seen and refused before the conversion to unsigned.
    if (sscanf(text, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
        printf("resolution %s is not valid, should be a name or like 1920x1080\n", text);
        return -1;
    }
    *width = (uint32_t)w;
    *height = (uint32_t)h;
    printf("resolution %dx%d\n", w, h);
    return 0;
}

// Prints one line per option from the two parallel tables, followed by complete sample command
// lines.
void print_usage()
{
    printf("%s usage:\n", kProgram);
    // Stops at the null name of the end mark. The hint table has no such row, so i never goes past
    // its last entry.
    for (size_t i = 0; long_options[i].name; i++) {
        // Values below 0x80 are the short letters; the long-only ones start at 900 and get blanks
        // of the same width instead.
        if (long_options[i].val < 0x80)
            printf("-%c ", long_options[i].val);
        else
            printf("   ");
        printf("--%s", long_options[i].name);
        // The hint's first character is enough to tell an empty argument text from a filled one.
        if (hint[i].arg[0])
            printf(" [%s]", hint[i].arg);
        printf("\t%s\n", hint[i].str);
    }
    struct example {
        const char *title, *init, *args;
    };
    // title heads the sample, init is the preparation step shown before it, and args follows the
    // program name on the command line.
    const example examples[] = {
        {"1080p h264->h265", "#init.sh --yuv1080p30",
         "-f 1920x1080.h264 -S 0 -H 1920x1080 --input-file-type 0 --buffer-addr 0xe0000000 --buffer-size 0x1f000000 -F 100"},
        {"4k h264->h265", "#init.sh --yuv4kp30",
         "-f 3840x2160.h264 -S 0 -H 3840x2160 --input-file-type 0 --buffer-addr 0xe0000000 --buffer-size 0x1f000000 -F 70"},
        {"9M h264->h265",
         "#init.sh --na\n     #modprobe ambdd video_type=2 video_mode=79 cap_cap_w=3008 cap_cap_h=3008 video_phase=3 "
         "video_yuv_mode=3 video_fps=34133333",
         "-f 3008x3008.h264 -S 0 -H 3008x3008 --input-file-type 0 --buffer-addr 0xe0000000 --buffer-size 0x1f000000 -F 66"},
        {"Use cma buffer", "#init.sh --yuv1080p30",
         "-f 1920x1080.h264 -S 0 -H 1920x1080 --input-file-type 0 --buffer-type 1 --buffer-size 0x1f000000 -F 100"},
        {"Output with multi stream", "#init.sh --yuv1080p30",
         "-f 1920x1080.h264 -S 0 -H 1920x1080 -S 1 -m 720x480 --input-file-type 0 --buffer-addr 0xe0000000 "
         "--buffer-size 0x1f000000 -F 100"},
    };
    printf("\nExamples:\n");
    int n = 1;
    for (const example &x : examples) {
        printf("  %d. %s\n     %s\n     #test_aaa_service -a &\n     #%s %s\n", n++, x.title, x.init, kProgram, x.args);
    }
}

// Walks the arguments from left to right and stops at the first error with -1. Settings stored
// before the error remain, so the caller should not go on with them. Arguments that are not
// options are not examined.
int parse_options(int argc, char **argv)
{
    // Silences getopt's own messages, since the '?' case below prints its own.
    opterr = 0;
    // Starts again at the first argument, so the function does not depend on where an earlier
    // getopt scan stopped.
    optind = 1;
    int ch;
    int index = 0;
    while ((ch = getopt_long(argc, argv, kShortOptions, long_options, &index)) != -1) {
        switch (ch) {
        case 'f':
            // A name longer than the buffer is cut and still terminated. Going through "%s" keeps
            // a percent sign in the name from being read as a format.
            snprintf(g_params.input_file, sizeof g_params.input_file, "%s", optarg);
            g_params.input_file_given = 1;
            break;
        case OPT_INPUT_FILE_TYPE:
            // 0 selects H.264, stored as 3, and any other number selects H.265, stored as 4.
            if (number(optarg) == 0) {
                g_params.decoder_type = 3;
                printf("decoder type is h264.\n");
            } else {
                g_params.decoder_type = 4;
                printf("decoder type is h265.\n");
            }
            // The decoder type is held twice, here as byte 28 of decode_mode. A change to one has
            // to change the other.
            g_params.decode_mode[28] = g_params.decoder_type;
            break;
        case 'F':
            g_params.encode_fps = (uint32_t)number(optarg);
            break;
        case 't':
            // Any nonzero number counts as 1, so the field holds only 0 or 1.
            g_params.buffer_type = number(optarg) == 0 ? 0 : 1;
            break;
        case 'a':
            // Read as hexadecimal with or without the 0x prefix, unlike the decimal numbers of the
            // other options.
            g_params.buffer_addr = strtoull(optarg, nullptr, 16);
            printf("buf addr %lx\n", (unsigned long)g_params.buffer_addr);
            break;
        case 's':
            // Also hexadecimal: "1000" means 4096 bytes, not one thousand. The result is kept in
            // 32 bits.
            g_params.buffer_size = (uint32_t)strtoull(optarg, nullptr, 16);
            printf("buf size %x\n", g_params.buffer_size);
            break;
        case OPT_DEBUGLOG:
            g_params.debug_log = 1;
            printf("debuglog, enable debug log.\n");
            break;
        case 'S':
            // Stays in force until the next --stream, so order matters. In "-S 0 -H 1920x1080 -S 1
            // -m 720x480" the H.265 format goes to stream 0 and the MJPEG format to stream 1.
            current_stream = number(optarg);
            if (!stream_ok())
                return -1;
            break;
        // Covers unknown options and missing arguments alike. The number printed is the code
        // getopt returned, 63 for '?', not the option that was typed.
        case '?':
        case ':':
            printf("unknown option found: %d\n", ch);
            printf("parameter input error...exit\n");
            return -1;
        default:
            // Whatever is not global is taken as a stream option. The reason for a refused value
            // has been printed at the point of the check, so only the result is passed on.
            if (stream_option(ch, optarg) < 0)
                return -1;
            break;
        }
    }
    return 0;
}
