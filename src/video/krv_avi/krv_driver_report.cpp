// The driver information report (see krv_driver_report.h).
#include "video/krv_avi/krv_driver_report.h"

#include "iav_api_report.h"
#include "video/krv_avi/krv_encode_cfg.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// Prints a sectioned diagnostic report by asking the driver for its settings and formatting the
// replies on standard output. show_driver_report walks a fixed order of section numbers, skips
// those whose bit is clear in show_info_mask and passes the rest to show_report_section, which
// picks the helper. The helpers keep their replies in local structs, so sections share no results
// and can run alone. A failed request makes the helper return -1, which ends the whole report and
// leaves the text printed so far standing. The mask must be set first, because zero selects
// nothing.
uint32_t show_info_mask = 0;

namespace {

// The ucode device: opened by nothing in this system, so its version requests fail.
int g_ucode_fd = -1;

// Goes to the ucode descriptor rather than through IAV_REQUEST, so it prints the failing request's
// name itself. Callers may read v only after a 0.
int ucode_version(iav_ucode_version *v)
{
    if (iav_ioctl(g_ucode_fd, IAV_IOC_GET_UCODE_VERSION, v) < 0) {
        perror("IAV_IOC_GET_UCODE_VERSION");
        return -1;
    }
    return 0;
}

const char *stream_state_name(uint32_t s)
{
    switch (s) {
    case IAV_STREAM_STATE_IDLE:
        return "idle";
    case IAV_STREAM_STATE_STARTING:
        return "encode starting";
    case IAV_STREAM_STATE_ENCODING:
        return "encoding";
    case IAV_STREAM_STATE_STOPPING:
        return "encode stopping";
    default:
        return "unknown";
    }
}

// The fallback covers the same types for which stream_config_section prints that encoding is not
// configured.
const char *codec_name(uint32_t type)
{
    switch (type) {
    case IAV_STREAM_TYPE_H264:
        return "H.264";
    case IAV_STREAM_TYPE_H265:
        return "H.265";
    case IAV_STREAM_TYPE_MJPEG:
        return "MJPEG";
    default:
        return "none";
    }
}

// The mode numbers have gaps: 7, 8 and 10 come out as Unknown, like anything above 11, so a
// further driver mode needs its own case here.
const char *encode_mode_name(uint32_t m)
{
    switch (m) {
    case 0:
        return "Advanced ISO";
    case 1:
        return "Multi Region Warp";
    case 2:
        return "Fusion";
    case 3:
        return "Multi Pass IDSP Rotate";
    case 4:
        return "Multi Output Fusion";
    case 5:
        return "HDR line";
    case 6:
        return "Multi YUV input";
    case 9:
        return "AISP";
    case 11:
        return "Custom AISP";
    default:
        return "Unknown";
    }
}

int get_item(int stream, uint32_t item, iav_stream_cfg *cfg)
{
    return krv_get_stream_item(stream, item, cfg);
}

// Dumps an item's argument as raw 32-bit words, for items whose fields are not decoded here. words
// must not exceed the length of arg.words; the callers pass 4.
void print_words(const char *label, const iav_stream_cfg &c, int words)
{
    printf("\t%s:", label);
    for (int i = 0; i < words; i++)
        printf(" %08x", c.arg.words[i]);
    printf("\n");
}

int state_section()
{
    printf("[IAV state info]\n");
    int state = 0;
    if (IAV_REQUEST(IAV_IOC_GET_IAV_STATE, &state) < 0)
        return -1;
    printf("\tState: %s\n", report_state_name(state));
    return 0;
}

// Prints the codec configuration first, then rate control, then the remaining items as raw words.
// A failed request ends it with the earlier lines already out.
int h26x_config(int i, uint32_t type)
{
    iav_h26x_cfg h{};
    h.id = (uint32_t)i;
    bool h265 = type == IAV_STREAM_TYPE_H265;
    if (h265 ? IAV_REQUEST(IAV_IOC_GET_H265_CONFIG, &h) < 0 : IAV_REQUEST(IAV_IOC_GET_H264_CONFIG, &h) < 0)
        return -1;
    printf("\tprofile: %u\n\tgop model: %u\n\tM: %u\n\tN: %u\n\tidr interval: %u\n\tau type: %u\n", h.profile,
           h.gop_model, h.M, h.N, h.idr_interval, h.au_type);
    // The H.265 items sit at a fixed distance from their H.264 counterparts, so the code names the
    // H.264 ids and adds off, which is 0 for H.264.
    uint32_t off = h265 ? IAV_H265_ITEM_OFFSET : 0;
    iav_stream_cfg c{};
    if (get_item(i, IAV_ITEM_H264_RATE_CONTROL + off, &c) < 0)
        return -1;
    const iav_stream_rate_control &rc = c.arg.rc;
    printf("\tbitrate: %u\n\tqp I: %u..%u\n\tqp P: %u..%u\n\tadapt qp: %u\n", rc.average_bitrate, rc.qp_min_on_I,
           rc.qp_max_on_I, rc.qp_min_on_P, rc.qp_max_on_P, rc.adapt_qp);
    static const struct {
        uint32_t item;
        const char *label;
    } kItems[] = {{IAV_ITEM_H264_ABS_BR, "abs bitrate"}, {IAV_ITEM_H264_SLICES, "slices"},
                  {IAV_ITEM_H264_PSKIP, "pskip"},        {IAV_ITEM_H264_FRAME_DROP, "frame drop"},
                  {IAV_ITEM_H264_SAR, "SAR"},            {0x1010, "item 0x1010"}};
    for (const auto &it : kItems) {
        if (get_item(i, it.item + off, &c) < 0)
            return -1;
        print_words(it.label, c, 4);
    }
    // These ids are shared by both codecs and go out as they are; adding off would ask for a
    // different item.
    static const struct {
        uint32_t item;
        const char *label;
    } kCommon[] = {{IAV_ITEM_DUMMY_LATENCY, "dummy latency"}, {IAV_ITEM_CUSTOM_SEI, "custom SEI (repeat, size)"},
                   {IAV_ITEM_FRAME_TRIGGER, "frame trigger"}};
    for (const auto &it : kCommon) {
        if (get_item(i, it.item, &c) < 0)
            return -1;
        print_words(it.label, c, 4);
    }
    if (h265) {
        if (get_item(i, IAV_ITEM_H265_MD_CATEGORY_LUT, &c) < 0)
            return -1;
        print_words("MD category LUT", c, 4);
    }
    return 0;
}

int mjpeg_config(int i)
{
    iav_mjpeg_cfg m{};
    m.id = (uint32_t)i;
    if (IAV_REQUEST(IAV_IOC_GET_MJPEG_CONFIG, &m) < 0)
        return -1;
    // Two settings are packed into word4: bits 8 to 15 hold the quality, bits 0 to 7 the chroma
    // format. A word4 of 0x5001 prints quality 80 and chroma format 1.
    printf("\tquality: %u\n\tchroma format: %u\n", (m.word4 >> 8) & 0xFF, m.word4 & 0xFF);
    iav_stream_cfg c{};
    if (get_item(i, IAV_ITEM_MJPEG_FRAME_DROP, &c) < 0)
        return -1;
    print_words("frame drop", c, 4);
    if (get_item(i, IAV_ITEM_FRAME_TRIGGER, &c) < 0)
        return -1;
    print_words("frame trigger", c, 4);
    return 0;
}

// The format type of each stream slot picks the codec helper. An unconfigured slot is normal and
// just prints a line, whereas a failed request ends the section, so later streams are not shown.
int stream_config_section()
{
    printf("[Encode stream config]\n");
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        iav_stream_cfg c{};
        if (get_item(i, IAV_ITEM_FORMAT, &c) < 0)
            return -1;
        printf("Stream %c:\n", 'A' + i);
        uint32_t type = c.arg.format.type;
        if (type == IAV_STREAM_TYPE_H264 || type == IAV_STREAM_TYPE_H265) {
            if (h26x_config(i, type) < 0)
                return -1;
        } else if (type == IAV_STREAM_TYPE_MJPEG) {
            if (mjpeg_config(i) < 0)
                return -1;
        } else {
            printf("\tencoding not configured\n");
        }
    }
    return 0;
}

// Joins three replies per stream: the state from the info query, the picture format and the frame
// factor. All three are fetched before the stream's first line is printed, so a stream appears
// whole or not at all.
int stream_info_section()
{
    printf("[Encode stream info]\n");
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        iav_query_info q{};
        q.qid = IAV_INFO_STREAM;
        q.arg.stream.id = (uint32_t)i;
        if (IAV_REQUEST(IAV_IOC_QUERY_INFO, &q) < 0)
            return -1;
        iav_stream_cfg f{}, ff{};
        if (get_item(i, IAV_ITEM_FORMAT, &f) < 0 || get_item(i, IAV_ITEM_FRAME_FACTOR, &ff) < 0)
            return -1;
        const iav_stream_format &fm = f.arg.format;
        const iav_stream_frame_factor &fr = ff.arg.frame_factor;
        printf("Stream %c:\n\tformat: %s\n\tstate: %s\n", 'A' + i, codec_name(fm.type),
               stream_state_name(q.arg.stream.state));
        // The flag decides which field counts: canvas_map, shown in hexadecimal, or the single
        // number src_canvas.
        if (fm.flags & IAV_FORMAT_CANVAS_MAP_MODE)
            printf("\tcanvas map: 0x%x\n", fm.canvas_map);
        else
            printf("\tcanvas: %u\n", fm.src_canvas);
        printf("\tduration: %u\n\tresolution: %ux%u\n\toffset: %u,%u\n\thflip: %u vflip: %u rotate: %u\n", fm.duration,
               fm.width, fm.height, fm.offset_x, fm.offset_y, (fm.flags & IAV_FORMAT_HFLIP) ? 1 : 0,
               (fm.flags & IAV_FORMAT_VFLIP) ? 1 : 0, (fm.flags & IAV_FORMAT_ROTATE) ? 1 : 0);
        // word8 packs an enable bit, the value under IAV_FPS_ABS_MASK and the bit for the update
        // mode. The value is printed even when the enable bit is clear.
        printf("\tsession id: %u\n\tfake AVG PTS: %u\n\tFPS ratio: %u/%u\n\tABS FPS enable: %u value: %u\n"
               "\tFPS update mode: %s\n",
               fm.session_id, (fm.flags & IAV_FORMAT_FAKE_AVG_PTS) ? 1 : 0, fr.num, fr.den,
               (fr.word8 & IAV_FPS_ABS_ENABLE) ? 1 : 0, fr.word8 & IAV_FPS_ABS_MASK,
               (fr.word8 & IAV_FPS_UPDATE_NEXT_GOP) ? "next GOP" : "immediately");
    }
    return 0;
}

int system_section()
{
    printf("[System information]\n");
    iav_system_resource res{};
    // The field goes in as a selector for the current mode and is read back below as the mode to
    // print.
    res.encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    if (IAV_REQUEST(IAV_IOC_GET_SYSTEM_RESOURCE, &res) < 0)
        return -1;
    printf("\tencode mode: %s\n\tmax encode streams: %u\n\tmax canvases: %u\n\tchannels: %u\n",
           encode_mode_name(res.encode_mode), res.max_num_encode, res.max_num_canvas, res.chan_num);
    printf("[Codec resource limit info]\n");
    // Both limits are needed: the driver's count tells how many entries to show, and the constant
    // keeps the index within the streams handled here if that count is larger.
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS && i < res.max_num_encode; i++)
        printf("\tStream %c: limit words %08x %08x\n", 'A' + i, reinterpret_cast<const uint32_t *>(&res.stream[i])[0],
               reinterpret_cast<const uint32_t *>(&res.stream[i])[1]);
    for (int ch = 0; ch < res.chan_num && ch < IAV_MAX_CHANNELS; ch++) {
        iav_custom_pyramid_cfg p{};
        p.chan_id = (uint32_t)ch;
        // The reply's content is not printed; the line reports just that the request succeeded.
        if (IAV_REQUEST(IAV_IOC_GET_CUSTOM_PYRAMID_CFG, &p) < 0)
            return -1;
        printf("\tchannel %d: pyramid set\n", ch);
    }
    iav_ucode_version v{};
    // Asked last, so the resource and channel lines are already out if this request fails.
    if (ucode_version(&v) < 0)
        return -1;
    printf("\tdebug chip id: %u\n", v.model);
    return 0;
}

// Makes all six requests before its single printf, so the line comes out complete or not at all.
// It prints no title line, and the memory layout request must succeed although its reply is not
// shown.
int multi_chan_section()
{
    iav_system_resource res{};
    res.encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    if (IAV_REQUEST(IAV_IOC_GET_SYSTEM_RESOURCE, &res) < 0)
        return -1;
    iav_vin_videoinfo_req vi{};
    vi.info.info_index = IAV_VIN_INFO_ACTIVE;
    if (IAV_REQUEST(IAV_IOC_VIN_GET_VIDEOINFO, &vi) < 0)
        return -1;
    iav_vin_mirror mirror{};
    if (IAV_REQUEST(IAV_IOC_VIN_GET_MIRROR, &mirror) < 0)
        return -1;
    // The reply holds a frame period, so the rate is the clock divided by it, with half the period
    // added first to round. A period of 20480000 gives 25; 17083750 gives 30, where plain division
    // would give 29. A period of 0 is shown as rate 0 instead of dividing by zero.
    iav_vin_fps fps{};
    if (IAV_REQUEST(IAV_IOC_VIN_GET_FPS, &fps) < 0)
        return -1;
    iav_vin_devinfo dev{};
    if (IAV_REQUEST(IAV_IOC_VIN_GET_DEVINFO, &dev) < 0)
        return -1;
    iav_mem_layout layout{};
    if (IAV_REQUEST(IAV_IOC_GET_MEM_LAYOUT_RESOURCE, &layout) < 0)
        return -1;
    // Frame periods in ticks of the 512 MHz clock, as frames per second, rounded.
    uint32_t rate = fps.fps ? (512000000u + fps.fps / 2) / fps.fps : 0;
    printf("vin: %s %ux%u %u fps mirror %u, channels %u\n", dev.name, vi.info.width, vi.info.height, rate,
           mirror.pattern, res.chan_num);
    return 0;
}

// Combines type and size from the resource reply with a state queried per canvas. It prints no
// title line.
int canvas_section()
{
    iav_system_resource res{};
    res.encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    if (IAV_REQUEST(IAV_IOC_GET_SYSTEM_RESOURCE, &res) < 0)
        return -1;
    static const char *const kTypes[] = {"off", "encode", "preview"};
    static const char *const kStates[] = {"idle", "busy", "error"};
    for (int c = 0; c < res.max_num_canvas && c < IAV_MAX_CANVAS; c++) {
        iav_query_info q{};
        q.qid = IAV_INFO_CANVAS;
        // This query works on raw words: word 0 carries the canvas number in, and word 1 is read
        // back as the state.
        q.arg.words[0] = (uint32_t)c;
        if (IAV_REQUEST(IAV_IOC_QUERY_INFO, &q) < 0)
            return -1;
        const iav_canvas_cfg &cv = res.canvas[c];
        uint32_t st = q.arg.words[1];
        // Both numbers are checked before they index the name tables: a type of 3 or more is shown
        // as off, a state of 3 or more as unknown.
        printf("Canvas[%d]: type %s, %ux%u, state %s\n", c, cv.type < 3 ? kTypes[cv.type] : "off", cv.width,
               cv.height, st < 3 ? kStates[st] : "unknown");
    }
    return 0;
}

int enc_mode_cap_section()
{
    printf("[Encode mode capability]\n");
    iav_enc_mode_cap cap{};
    cap.encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    if (IAV_REQUEST(IAV_IOC_QUERY_ENC_MODE_CAP, &cap) < 0)
        return -1;
    printf("\tstreams: %u\n\tmax size: %ux%u\n\tmin size: %ux%u\n\tmax MBs: %u\n\tflags: 0x%x\n", cap.max_streams_num,
           cap.max_encode_width, cap.max_encode_height, cap.min_encode_width, cap.min_encode_height, cap.max_enc_mbs,
           cap.function_flags);
    return 0;
}

// Both replies must be in before the version lines are printed, so neither version appears alone.
int driver_section()
{
    printf("[IAV driver info]\n");
    iav_ucode_version v{};
    if (ucode_version(&v) < 0)
        return -1;
    iav_query_info q{};
    q.qid = IAV_INFO_DRIVER;
    if (IAV_REQUEST(IAV_IOC_QUERY_INFO, &q) < 0)
        return -1;
    printf("\tdriver version: %u.%u.%u\n\tucode version: %u\n", q.arg.words[0], q.arg.words[1], q.arg.words[2],
           v.ucode_version);
    return 0;
}

// The architecture comes from the ucode version and the id from the chip request. get_chip_name
// needs the pair, since ids are numbered within an architecture.
int chip_section()
{
    printf("[Chip version]\n");
    iav_ucode_version v{};
    if (ucode_version(&v) < 0)
        return -1;
    iav_chip_id chip{};
    if (IAV_REQUEST(IAV_IOC_GET_CHIP_ID, &chip) < 0)
        return -1;
    char name[64];
    get_chip_name(v.arch, chip.id, name, sizeof name);
    printf("\tchip: %s\n\twafer id: %u\n", name, chip.wafer_id);
    return 0;
}

int dram_section()
{
    printf("[DRAM Layout info]\n");
    // The table sets the print order, which is not the numeric order of the ids.
    static const struct {
        uint32_t id;
        const char *name;
    } kBlocks[] = {{1, "BSB"},        {30, "internal BSB"}, {3, "MV"},         {2, "USR"},        {32, "extra RAW"},
                   {13, "STAT"},      {4, "OVERLAY"},       {27, "BLUR"},      {31, "ARB_BLUR"},  {5, "QPMATRIX"},
                   {6, "WARP"},       {7, "QUANT"},         {8, "IMGPROC"},    {9, "MASK"},       {29, "multi colour mask"},
                   {14, "BLEND"},     {10, "FB_DATA"},      {11, "FB_AUDIO"},  {0, "DSP"}};
    for (const auto &b : kBlocks) {
        iav_querymem m{};
        m.mid = b.id;
        if (IAV_REQUEST(IAV_IOC_QUERY_MEMBLOCK, &m) < 0)
            return -1;
        // The shift turns bytes into whole kilobytes and drops the remainder: 1536 bytes print as
        // 1 KB.
        printf("\t%-18s base 0x%08llx size %u KB\n", b.name, (unsigned long long)m.addr, (unsigned)(m.length >> 10));
    }
    return 0;
}

int feature_section()
{
    printf("[Feature set info]\n");
    iav_ucode_version v{};
    if (ucode_version(&v) < 0)
        return -1;
    // get_arch_name has a name for each code from 8 to 12, so its Unknown text cannot appear in
    // this section. A further architecture has to be added in both places.
    if (v.arch < 8 || v.arch > 12) {
        printf("Invalid chip arch %d!\n", (int)v.arch);
        return -1;
    }
    char arch[32];
    get_arch_name(v.arch, arch, sizeof arch);
    printf("\tarch: %s\n", arch);
    return 0;
}

int vsrc_section()
{
    printf("[Vsrc information]\n");
    iav_vin_global_info g{};
    if (IAV_REQUEST(IAV_IOC_VIN_GET_GLOBAL_INFO, &g) < 0)
        return -1;
    // The outer loop stops at vinc_num or at 4, whichever is smaller. An entry whose vsrc_num is 0
    // prints nothing.
    for (uint32_t c = 0; c < g.vinc_num && c < 4; c++) {
        for (uint32_t s = 0; s < g.vsrc_num[c]; s++) {
            iav_vin_devinfo dev{};
            dev.vsrc_id = s;
            if (IAV_REQUEST(IAV_IOC_VIN_GET_DEVINFO, &dev) < 0)
                return -1;
            printf("\tvinc %u vsrc %u: %s\n", c, s, dev.name);
        }
    }
    return 0;
}

int custom_section()
{
    printf("[Custom config info]\n");
    iav_custom_cmd c{};
    c.cmd = 1;
    if (IAV_REQUEST(IAV_IOC_CUSTOM_CMDS, &c) < 0)
        return -1;
    // The answer is viewed as 32-bit words, so data must hold at least 16 bytes and be aligned for
    // uint32_t.
    const uint32_t *w = reinterpret_cast<const uint32_t *>(c.data);
    printf("\tvin led control: %08x %08x %08x %08x\n", w[0], w[1], w[2], w[3]);
    return 0;
}

int dsp_boot_section()
{
    printf("[DSP boot params]\n");
    iav_enter_idle b{};
    if (IAV_REQUEST(IAV_IOC_GET_DSP_BOOT_CFG, &b) < 0)
        return -1;
    // Bit i of present tells whether value[i] is shown: with present 0x5, parameters 0 and 2 are
    // printed and the others skipped. IAV_BOOT_PARAMS must not exceed 32, or the shift would be
    // undefined.
    for (int i = 0; i < IAV_BOOT_PARAMS; i++)
        if (b.present & (1u << i))
            printf("\tparam %d: %u\n", i, b.value[i]);
    return 0;
}

// Serves both network sections: mode picks the title and is passed on to the driver. Success
// prints just the title, as the reply is not formatted.
int aisp_section(int mode)
{
    printf(mode == 0 ? "[AISP NETWORK INFO] : \n" : "[Custom AISP NETWORK INFO] : \n");
    std::vector<uint8_t> buf;
    // A failed allocation throws; catching it here turns it into the -1 that the report uses for
    // any failure.
    try {
        buf.resize(132652);
    } catch (const std::bad_alloc &) {
        printf(mode == 0 ? "Fail to malloc nnisp_cfg.\n" : "Fail to malloc aisp_param.\n");
        return -1;
    }
    iav_aisp_cfg_req r{};
    r.mode = (uint32_t)mode;
    r.length = (uint32_t)buf.size();
    // The driver gets the buffer as a plain number, so buf must keep its storage until the request
    // returns; a resize in between would leave the address stale.
    r.address = (uint64_t)(uintptr_t)buf.data();
    if (IAV_REQUEST(IAV_IOC_GET_AISP_CFG, &r) < 0)
        return -1;
    return 0;
}

} // namespace

// The parameter is signed because -1 is a state of its own, Init, distinct from the Unknown given
// for other numbers.
const char *report_state_name(int state)
{
    switch (state) {
    case 0:
        return "IDLE";
    case 1:
        return "Preview";
    case 2:
        return "Encoding";
    case 3:
        return "Still Capture";
    case 4:
        return "Decoding";
    case 5:
        return "Transcoding";
    case 6:
        return "Duplex";
    case 7:
        return "Exiting Preview";
    case -1:
        return "Init";
    default:
        return "Unknown";
    }
}

// The text is cut to fit size, terminator included. A code missing from the table stays visible: 7
// gives Unknown(7).
void get_arch_name(uint32_t code, char *buf, size_t size)
{
    static const struct {
        uint32_t code;
        const char *name;
    } kArch[] = {{2, "S2L"}, {4, "S3L"}, {6, "S5L"}, {8, "CV22"}, {9, "CV2"}, {10, "CV25"}, {11, "S6LM"}, {12, "CV28"}};
    for (const auto &a : kArch) {
        if (a.code == code) {
            snprintf(buf, size, "%s", a.name);
            return;
        }
    }
    snprintf(buf, size, "Unknown(%u)", code);
}

// Ids count from 0, so models is an exclusive limit: architecture 8 with id 15 gives CV22 model
// 15, while id 16 gives Unknown. An architecture absent from this table also gives Unknown, even
// one that get_arch_name knows, such as 2.
void get_chip_name(uint32_t arch, uint32_t chip_id, char *buf, size_t size)
{
    // Models per architecture: the chip id numbers them within it.
    static const struct {
        uint32_t arch;
        uint32_t models;
    } kModels[] = {{8, 16}, {9, 13}, {10, 20}, {11, 28}, {12, 18}};
    for (const auto &m : kModels) {
        if (m.arch == arch && chip_id < m.models) {
            char a[32];
            get_arch_name(arch, a, sizeof a);
            snprintf(buf, size, "%s model %u", a, chip_id);
            return;
        }
    }
    snprintf(buf, size, "Unknown");
}

// Runs the section whatever show_info_mask holds. A number outside the enum returns -1 and prints
// nothing.
int show_report_section(int section)
{
    switch (section) {
    case KRV_REPORT_STATE:
        return state_section();
    case KRV_REPORT_STREAM_CONFIG:
        return stream_config_section();
    case KRV_REPORT_STREAM_INFO:
        return stream_info_section();
    case KRV_REPORT_SYSTEM:
        return system_section();
    case KRV_REPORT_MULTI_CHAN:
        return multi_chan_section();
    case KRV_REPORT_CANVAS:
        return canvas_section();
    case KRV_REPORT_ENC_MODE_CAP:
        return enc_mode_cap_section();
    case KRV_REPORT_DRIVER:
        return driver_section();
    case KRV_REPORT_CHIP:
        return chip_section();
    case KRV_REPORT_DRAM:
        return dram_section();
    case KRV_REPORT_FEATURE_SET:
        return feature_section();
    case KRV_REPORT_VSRC:
        return vsrc_section();
    case KRV_REPORT_CUSTOM:
        return custom_section();
    case KRV_REPORT_DSP_BOOT:
        return dsp_boot_section();
    case KRV_REPORT_AISP:
        return aisp_section(0);
    case KRV_REPORT_CUSTOM_AISP:
        return aisp_section(1);
    default:
        return -1;
    }
}

int show_driver_report(void)
{
    // The channel and canvas sections follow the system section, ahead of their numeric place. A
    // further section must be listed here too, or its mask bit has no effect.
    static const int kOrder[] = {0, 1, 2, 3, 9, 10, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15};
    for (int s : kOrder) {
        if (!(show_info_mask & (1u << s)))
            continue;
        if (show_report_section(s) < 0)
            return -1;
    }
    return 0;
}
