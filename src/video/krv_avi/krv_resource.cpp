// The system resource: the resource limits written while the driver is idle, the custom
// pyramid, the pyramid of every channel and the channel's input window.
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_avi/krv_vin.h"

#include "mcl.h"

#include <cstdio>
#include <cstring>

resource_options_t resource_options;
// Non-zero makes the limit and pyramid set-up fail before they send any request to the driver.
int resource_cfg_flag = 0;
char resource_cfg_file[256];

namespace {

int g_dual_vo_flag = 0;

// An option that goes into a bit field of a 32-bit word of the resource record.
struct word_field {
    // A pointer to member lets one loop serve all the options; the offset counts bytes from the
    // start of the record, and lo and bits give the position inside the word there.
    krv_opt resource_options_t::*opt;
    size_t offset;
    int lo, bits;
};

// Several rows share a word, so their bit ranges must not overlap. For example, offset 32 holds
// extra_raw_buf in bits 0 to 7, dsp_api_thread_freq in 8 to 17 and vcap_statistics in 22.
const word_field kWordFields[] = {
    {&resource_options_t::vcap_statistics, 32, 22, 1},
    {&resource_options_t::flag_10_11, 12, 10, 2},
    {&resource_options_t::precise_sync, 12, 9, 1},
    {&resource_options_t::extra_raw_buf, 32, 0, 8},
    {&resource_options_t::dsp_api_thread_freq, 32, 8, 10},
    {&resource_options_t::me0_scale, 12, 6, 2},
    {&resource_options_t::vout0_bit, 12, 1, 1},
    {&resource_options_t::vout1_bit, 12, 2, 1},
    {&resource_options_t::vsync_loss_dummy, 12, 25, 1},
    {&resource_options_t::dynamic_slice, 12, 26, 1},
};

// A debug option: its field in the word at 3316 and its enable bit in the word at 3312.
struct debug_field {
    krv_opt resource_options_t::*opt;
    int lo, bits;
    uint32_t enable;
};

// The enable bits do not follow the order of the fields: debug_11_13 uses 0x80, while the field
// above it uses 0x20. Take each from its own row.
const debug_field kDebugFields[] = {
    {&resource_options_t::debug_stitching, 0, 1, 0x1},
    {&resource_options_t::debug_chroma_radius, 7, 2, 0x4},
    {&resource_options_t::debug_bit9, 9, 1, 0x8},
    {&resource_options_t::debug_bit10, 10, 1, 0x10},
    {&resource_options_t::debug_11_13, 11, 3, 0x80},
    {&resource_options_t::debug_vp_dram_priority, 14, 3, 0x20},
    {&resource_options_t::debug_vsync_loss_time, 17, 12, 0x40},
    {&resource_options_t::debug_hevc_high_dram, 29, 1, 0x100},
    {&resource_options_t::debug_seq_reset_idle, 30, 1, 0x200},
};

// The word is copied out and back with memcpy, which avoids alignment and aliasing trouble at a
// byte offset. Bits outside the field survive, and the offset must leave four bytes inside the
// record.
void put_word_field(iav_system_resource &res, size_t offset, int lo, int bits, uint32_t value)
{
    uint8_t *p = reinterpret_cast<uint8_t *>(&res) + offset;
    uint32_t w;
    memcpy(&w, p, sizeof w);
    krv_bits_put(w, lo, bits, value);
    memcpy(p, &w, sizeof w);
}

// Options whose set flag is zero leave the driver's value alone, so the record must have been read
// before this runs.
void apply_options(iav_system_resource &res)
{
    const resource_options_t &o = resource_options;
    for (const word_field &f : kWordFields)
        if ((o.*f.opt).set)
            put_word_field(res, f.offset, f.lo, f.bits, (uint32_t)(o.*f.opt).value);
    if (o.max_num_encode.set)
        res.max_num_encode = (uint8_t)o.max_num_encode.value;
    if (o.enc_dummy_latency.set)
        res.enc_dummy_latency = (uint16_t)o.enc_dummy_latency.value;
    for (const debug_field &f : kDebugFields) {
        const krv_opt &v = o.*f.opt;
        if (!v.set)
            continue;
        if (f.enable == 0x1 && v.value == -1) { // stitching -1: its enable is cleared instead
            res.debug_enable &= ~f.enable;
            continue;
        }
        // Value and enable bit go together, as the driver record keeps them in separate words. A
        // debug_vsync_loss_time of 100 puts 100 << 17 = 0xC80000 in the options and 0x40 in the
        // enables.
        krv_bits_put(res.debug_options, f.lo, f.bits, (uint32_t)v.value);
        res.debug_enable |= f.enable;
    }
}

void apply_stream_options(iav_system_resource &res)
{
    const resource_options_t &o = resource_options;
    for (int s = 0; s < IAV_MAX_ENCODE_STREAMS; s++) {
        iav_stream_limit &l = res.stream[s];
        // The size limits depend on the stream's bit in the mask, and width and height are
        // replaced together; the options below each have a set flag of their own.
        if (o.stream_limit_mask & (1u << s)) {
            l.max_width = (uint32_t)o.stream_limit[s].value[0];
            l.max_height = (uint32_t)o.stream_limit[s].value[1];
        }
        const auto &so = o.stream[s];
        // The table holds references to this stream's options, so it is rebuilt on each pass. All
        // its fields land in the one word16 of the stream limit, and values wider than their field
        // are cut to it.
        const struct {
            const krv_opt &opt;
            int lo, bits;
        } fields[] = {{so.byte_m, 0, 8},  {so.fast_seek, 8, 1},     {so.two_ref, 9, 1},
                      {so.svct_layers, 10, 2}, {so.ltrs, 12, 1},     {so.codec_option, 13, 3},
                      {so.mv_stat, 16, 1},  {so.pic_stat, 23, 1}};
        for (const auto &f : fields)
            if (f.opt.set)
                krv_bits_put(l.word16, f.lo, f.bits, (uint32_t)f.opt.value);
        if (so.enc_src_map.set)
            l.enc_src_map = (uint16_t)so.enc_src_map.value;
    }
}

// The file variant is not offered: a configuration read from a file is refused.
int refuse_cfg_file(void)
{
    // The result of the read decides only whether the message is printed; the caller gets -1
    // either way.
    if (mcl_get_multi_chan_cfg(resource_cfg_file, nullptr) < 0)
        printf("get resource config from file(%s) error\n", resource_cfg_file);
    return -1;
}

} // namespace

// The input and memory-layout set-up of the file variant: refused as the variant is.
int init_vin_from_resource_cfg(void)
{
    return refuse_cfg_file();
}

int setup_mem_layout_from_resource_cfg(void)
{
    return refuse_cfg_file();
}

int get_system_resource(iav_system_resource *res)
{
    memset(res, 0, sizeof *res);
    // The mode is an input to the query, so it must be filled in after the clearing and before the
    // request. Without a configured mode, the driver is asked for the current one.
    res->encode_mode =
        g_resource_encode_mode.set ? (uint8_t)g_resource_encode_mode.value : IAV_RESOURCE_ENCODE_MODE_CURRENT;
    return IAV_REQUEST(IAV_IOC_GET_SYSTEM_RESOURCE, res);
}

// Reads the resource, changes it in memory and writes it back in a single request, so an error
// before that write leaves the driver's limits untouched. The custom pyramid follows only after
// the write has succeeded; if it fails, the new limits stay in force.
int setup_resource_limit(void)
{
    if (resource_cfg_flag)
        return refuse_cfg_file();
    iav_system_resource res;
    if (get_system_resource(&res) < 0)
        return -1;
    // With vin_flag set, channel 0 has its source id and these fields zeroed, replacing whatever
    // the driver returned; other channels are left alone.
    if (vin_flag) {
        iav_chan_cfg &c = res.chan[0];
        c.vsrc_id = 0;
        krv_bits_put(c.flags156, 1, 3, 0);
        c.word172 = 0;
        krv_bits_put(c.word180, 4, 12, 0);
    }
    apply_options(res);
    apply_stream_options(res);
    // The bit is added on each channel unless the option is both set and equal to 1. In that case
    // the bits stay as read; they are not cleared. The second bound keeps a large channel count
    // from running past the array.
    if (!(resource_options.hx3_chan.set && resource_options.hx3_chan.value == 1))
        for (int c = 0; c < res.chan_num && c < IAV_MAX_CHANNELS; c++)
            res.chan[c].flags156 |= IAV_CHAN_HX3_BIT;
    if (IAV_REQUEST(IAV_IOC_SET_SYSTEM_RESOURCE, &res) < 0)
        return -1;
    return setup_custom_pyramid() < 0 ? -1 : 0;
}

// No custom-pyramid option is set in this system: the configuration is written back as read.
int setup_custom_pyramid(void)
{
    iav_custom_pyramid_cfg cfg{};
    cfg.chan_id = 0;
    if (IAV_REQUEST(IAV_IOC_GET_CUSTOM_PYRAMID_CFG, &cfg) < 0)
        return -1;
    return IAV_REQUEST(IAV_IOC_SET_CUSTOM_PYRAMID_CFG, &cfg);
}

// Visits each channel the driver reports and switches its pyramid off with a read, a change and a
// write. A failure stops the loop with the earlier channels already changed.
int krv_setup_pyramid_cfg(void)
{
    if (resource_cfg_flag)
        return refuse_cfg_file();
    printf("<%s>---[%d]\n", "krv_setup_pyramid_cfg", __LINE__);
    iav_system_resource res;
    if (get_system_resource(&res) < 0)
        return -1;
    printf("<%s> resource.chan_num %d\n", "krv_setup_pyramid_cfg", res.chan_num);
    for (int c = 0; c < res.chan_num; c++) {
        iav_pyramid_cfg p{};
        // The low four bits tell the driver which channel to read, so they are set before the
        // request and left out of the clearing below.
        p.word0 = (uint32_t)c & 0xF;
        if (IAV_REQUEST(IAV_IOC_GET_PYRAMID_CFG, &p) < 0)
            return -1;
        // Only channel 0 loses its layer entries, and only with vin_flag set; the others are
        // written back with the layers they had.
        if (c == 0 && vin_flag)
            memset(p.layer, 0, sizeof p.layer);
        // Together these calls clear bit 4 and bits 8 to 31, keeping the channel number in bits 0
        // to 3 and whatever was read in bits 5 to 7: 0xFFFFFFF1 becomes 0xE1.
        krv_bits_put(p.word0, 4, 1, 0);   // enable
        krv_bits_put(p.word0, 16, 6, 0);  // layer map
        krv_bits_put(p.word0, 22, 2, 0);  // the two flags
        krv_bits_put(p.word0, 8, 8, 0);   // input buffer
        krv_bits_put(p.word0, 24, 8, 0);
        p.word4 = p.word8 = p.word12 = p.word16 = 0;
        p.byte20 = p.byte21 = 0;
        p.pair120[0] = p.pair120[1] = 0;
        if (IAV_REQUEST(IAV_IOC_SET_PYRAMID_CFG, &p) < 0)
            return -1;
    }
    return 0;
}

// Zeroes the input rectangle of buffer 0 of the channel. The current settings are read first so
// that the rest of the buffer record goes back unchanged, and a failed read sends no write.
int reset_chan_input_window(int chan)
{
    iav_video_proc v{};
    v.cid = IAV_VIDEO_PROC_BUFFER;
    // The number is cut to eight bits, so the caller must pass a channel in 0..255; 256 would
    // address channel 0.
    v.arg.buf.chan_id = (uint8_t)chan;
    v.arg.buf.buf_id = 0;
    if (IAV_REQUEST(IAV_IOC_GET_VIDEO_PROC, &v) < 0)
        return -1;
    v.arg.buf.body.input = iav_rect{0, 0, 0, 0};
    return IAV_REQUEST(IAV_IOC_CFG_VIDEO_PROC, &v);
}

void set_dual_vo_flag(int value)
{
    g_dual_vo_flag = value;
}

int get_dual_vo_flag(void)
{
    return g_dual_vo_flag;
}

void set_option_bit(uint32_t *mask, int bit)
{
    // A null mask or a bit outside 0..31 is ignored silently; shifting a 32-bit value by 32 or
    // more, or by a negative count, is undefined.
    if (mask && bit >= 0 && bit < 32)
        *mask |= 1u << bit;
}

int test_option_bit(uint32_t mask, int bit)
{
    // The range is tested before the shift for the same reason, and an out-of-range bit reads as
    // 0. The result is exactly 0 or 1, not the masked value: bit 3 of 0x8 gives 1.
    return bit >= 0 && bit < 32 && (mask & (1u << bit)) ? 1 : 0;
}
