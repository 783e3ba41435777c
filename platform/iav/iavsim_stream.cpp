// The simulated driver's stream configuration: stream items and the H.264, H.265 and MJPEG
// configurations, kept per stream as written.
#include "iavsim_internal.h"
#include "iavsim_transcode.h"

#include <cerrno>
#include <cstring>

namespace iavsim {

namespace {

// Items of the H.264 family by their low 12 bits; H.265 has the same ones plus the motion
// category table (0x00B), and of the two at 0x010 and 0x011 each codec has its own.
const uint32_t kH264Items[] = {0x000, 0x001, 0x002, 0x004, 0x007, 0x008, 0x009, 0x00A,
                               0x00C, 0x00D, 0x00E, 0x00F, 0x010, 0x011, 0x013};
const uint32_t kH265Items[] = {0x000, 0x001, 0x002, 0x004, 0x007, 0x008, 0x009, 0x00A,
                               0x00B, 0x00C, 0x00D, 0x00E, 0x00F, 0x010, 0x011, 0x013};
// These are matched before the codec is looked at, so a stream without a format can already be
// asked for its format item.
const uint32_t kCommonItems[] = {IAV_ITEM_FORMAT,        IAV_ITEM_FRAME_FACTOR, IAV_ITEM_CHROMA_FORMAT,
                                 IAV_ITEM_DUMMY_LATENCY, IAV_ITEM_CUSTOM_SEI,   IAV_ITEM_MANUAL_PTS,
                                 IAV_ITEM_FRAME_TRIGGER};

// Takes the table by reference so that its length is deduced and a row added to a table needs no
// count changed elsewhere.
template <size_t N> bool in(const uint32_t (&list)[N], uint32_t v)
{
    for (uint32_t x : list)
        if (x == v)
            return true;
    return false;
}

bool force_idr_item(uint32_t item)
{
    return item == IAV_ITEM_H264_FORCE_IDR || item == IAV_ITEM_H265_FORCE_IDR;
}

// Whether a stream of this codec has the item. A key frame can be asked of any stream
// that has a codec, whichever of the two forced-IDR items it comes by.
bool item_fits(uint32_t item, int codec)
{
    if (in(kCommonItems, item))
        return true;
    // Decided before the family switch, which would tie the item to one codec: here an MJPEG
    // stream passes as well, and a stream without a format is refused.
    if (force_idr_item(item))
        return codec != IAV_STREAM_TYPE_NONE;
    // Bits 12 to 15 name the codec family and the low 12 bits the item in it. 0x100B goes to the
    // H.264 case, where 0x00B is not in the table, and is refused; 0x300B is accepted on an H.265
    // stream.
    switch (item & 0xF000) {
    case 0x1000:
        return codec == IAV_STREAM_TYPE_H264 && in(kH264Items, item & 0xFFF);
    case 0x2000:
        return codec == IAV_STREAM_TYPE_MJPEG && (item == IAV_ITEM_MJPEG_QUALITY || item == IAV_ITEM_MJPEG_FRAME_DROP);
    case 0x3000:
        return codec == IAV_STREAM_TYPE_H265 && in(kH265Items, item & 0xFFF);
    default:
        return false;
    }
}

// The answer for an item that was not written. It is built on each call and not stored, so a read
// does not make the item count as written. Items without a case below are all zero apart from id
// and item.
iav_stream_cfg default_item(uint32_t id, uint32_t item)
{
    iav_stream_cfg c{};
    c.id = id;
    c.item = item;
    switch (item) {
    case IAV_ITEM_FRAME_FACTOR:
        c.arg.frame_factor.num = 1;
        c.arg.frame_factor.den = 1;
        break;
    case IAV_ITEM_H264_GOP:
    case IAV_ITEM_H265_GOP:
        // The values are positional and follow the field order of iav_stream_gop, so a change of
        // that struct must be matched here.
        c.arg.gop = iav_stream_gop{id, 30, 1, 0};
        break;
    case IAV_ITEM_H264_RATE_CONTROL:
    case IAV_ITEM_H265_RATE_CONTROL: {
        // With these defaults h26x_settings gets a bit rate of 4000000, a lowest QP of min(14, 17)
        // = 14 and a highest of 51.
        iav_stream_rate_control &rc = c.arg.rc;
        rc.average_bitrate = 4000000;
        rc.vbr_setting = 1;
        rc.qp_min_on_I = 14, rc.qp_min_on_P = 17, rc.qp_min_on_B = 21, rc.qp_min_on_Q = 15;
        rc.qp_max_on_I = rc.qp_max_on_P = rc.qp_max_on_B = rc.qp_max_on_Q = 51;
        rc.qp_min_on_C = rc.qp_min_on_D = 21;
        rc.qp_max_on_C = rc.qp_max_on_D = 51;
        break;
    }
    default:
        break;
    }
    return c;
}

// The caller's record is both question and answer: its id and item choose what is read, then the
// whole record is overwritten.
int get_stream_config(uintptr_t arg)
{
    iav_stream_cfg *c = record<iav_stream_cfg>(arg);
    if (!c)
        return EFAULT;
    // The id has to be checked first, since the next operand indexes the stream table with it. A
    // forced IDR is an action with no kept value, so it cannot be read back.
    if (!valid_stream(c->id) || !item_fits(c->item, stream_codec(drv().streams[c->id])) ||
        force_idr_item(c->item))
        return EINVAL;
    *c = stream_item(c->id, c->item);
    return 0;
}

// While a stream encodes only its flip bits may change.
bool flips_only(const stream &s, const iav_stream_cfg &c)
{
    // Without a written format there is nothing to compare with, so set_format answers EBUSY.
    auto it = s.items.find(IAV_ITEM_FORMAT);
    if (it == s.items.end())
        return false;
    // Both are copies, so clearing the flip bits touches neither the kept record nor the caller's.
    // Two formats that differ in IAV_FORMAT_HFLIP alone become equal here.
    iav_stream_format a = it->second.arg.format, b = c.arg.format;
    a.flags &= (uint8_t) ~(IAV_FORMAT_HFLIP | IAV_FORMAT_VFLIP);
    b.flags &= (uint8_t) ~(IAV_FORMAT_HFLIP | IAV_FORMAT_VFLIP);
    // Compares every byte of the format, so a caller that changes a flip during encoding should
    // start from the record it read back.
    return memcmp(&a, &b, sizeof a) == 0;
}

// Returns 0 or an errno, and keeps the old format on failure. The picture size is not judged here:
// read_stream_settings decides later, through its valid flag, whether it can be encoded.
int set_format(stream &s, const iav_stream_cfg &c)
{
    if (s.state != IAV_STREAM_STATE_IDLE && !flips_only(s, c))
        return EBUSY;
    if (c.arg.format.type > IAV_STREAM_TYPE_H265)
        return EINVAL;
    s.items[IAV_ITEM_FORMAT] = c;
    return 0;
}

// A write ends in one of three ways: the record is kept, a key frame is requested with nothing
// kept, or an errno comes back with the stream unchanged.
int set_stream_config(uintptr_t arg)
{
    const iav_stream_cfg *c = record<iav_stream_cfg>(arg);
    if (!c)
        return EFAULT;
    // Tested before the id, so in a wrong state even a bad stream id gives EPERM.
    if (!configurable_state())
        return EPERM;
    if (!valid_stream(c->id))
        return EINVAL;
    stream &s = drv().streams[c->id];
    // The format has its own path because it decides the codec that the other items are checked
    // against. A caller therefore writes the format first and the codec's items after it.
    if (c->item == IAV_ITEM_FORMAT) {
        int err = set_format(s, *c);
        if (err)
            return err;
    } else if (!item_fits(c->item, stream_codec(s))) {
        return EINVAL;
    } else if (force_idr_item(c->item)) {
        // A key frame request is an event, not a setting: it is counted and passed on, and it
        // returns before the settings and item_written notices below.
        s.idr_requests++;
        media_idr_requested(c->id);
        if (drv().hooks.idr_requested)
            drv().hooks.idr_requested((int)c->id);
        return 0;
    } else {
        // The whole record replaces the earlier one, so fields the caller leaves at zero are kept
        // as zero.
        s.items[c->item] = *c;
    }
    // Comes after the store, so that settings read again in response already include the new item.
    media_settings_changed((int)c->id);
    if (drv().hooks.item_written)
        drv().hooks.item_written((int)c->id, c->item);
    return 0;
}

// Streams that encode from memory go to files the driver never reads back, so for them the
// journal also tells what their format and rate-control items say.
std::string describe_stream_cfg(uintptr_t arg)
{
    const iav_stream_cfg *c = record<iav_stream_cfg>(arg);
    if (!c)
        return std::string();
    std::string t = fmt(" stream=%u item=0x%x", c->id, c->item);
    if (!encode_from_memory())
        return t;
    if (c->item == IAV_ITEM_FORMAT) {
        const iav_stream_format &f = c->arg.format;
        t += fmt(" type=%u size=%ux%u length=%u src=%u", f.type, f.width, f.height, f.duration, f.src_canvas);
    } else if (c->item == IAV_ITEM_H264_RATE_CONTROL || c->item == IAV_ITEM_H265_RATE_CONTROL) {
        const iav_stream_rate_control &r = c->arg.rc;
        t += fmt(" bitrate=%u qp_i=%u~%u qp_p=%u~%u qp_b=%u~%u qp_q=%u~%u", r.average_bitrate, r.qp_min_on_I,
                 r.qp_max_on_I, r.qp_min_on_P, r.qp_max_on_P, r.qp_min_on_B, r.qp_max_on_B, r.qp_min_on_Q,
                 r.qp_max_on_Q);
    }
    return t;
}

// The configuration record of a codec, or null when the stream has another codec.
template <typename T> T *codec_record(uint32_t id, int codec);
// The id must be valid already, as it indexes the table directly. The two codecs have separate
// records, so switching a stream from H.264 to H.265 and back leaves the H.264 one as it was.
template <> iav_h26x_cfg *codec_record<iav_h26x_cfg>(uint32_t id, int codec)
{
    stream &s = drv().streams[id];
    if (stream_codec(s) != codec)
        return nullptr;
    return codec == IAV_STREAM_TYPE_H264 ? &s.h264 : &s.h265;
}
template <> iav_mjpeg_cfg *codec_record<iav_mjpeg_cfg>(uint32_t id, int codec)
{
    stream &s = drv().streams[id];
    return stream_codec(s) == codec ? &s.mjpeg : nullptr;
}

// H.264 and H.265 share the record type iav_h26x_cfg, so T alone cannot tell them apart and Codec
// is passed as well.
template <typename T, int Codec> int get_codec_config(uintptr_t arg)
{
    T *c = record<T>(arg);
    if (!c)
        return EFAULT;
    // The range check guards the lookup, which does none itself. A bad id and a stream of another
    // codec both end as null and so as EINVAL.
    T *kept = valid_stream(c->id) ? codec_record<T>(c->id, Codec) : nullptr;
    if (!kept)
        return EINVAL;
    *c = *kept;
    return 0;
}

template <typename T, int Codec> int set_codec_config(uintptr_t arg)
{
    const T *c = record<T>(arg);
    if (!c)
        return EFAULT;
    if (!configurable_state())
        return EPERM;
    T *kept = valid_stream(c->id) ? codec_record<T>(c->id, Codec) : nullptr;
    if (!kept)
        return EINVAL;
    *kept = *c;
    media_settings_changed((int)c->id);
    return 0;
}

template <typename T> std::string describe_codec_config(uintptr_t arg)
{
    const T *c = record<T>(arg);
    return c ? fmt(" stream=%u", c->id) : std::string();
}

} // namespace

// One comparison covers negative numbers too: the int entry points below cast first, and -1
// becomes 4294967295, which is out of range.
bool valid_stream(uint32_t id)
{
    return id < IAV_MAX_ENCODE_STREAMS;
}

// The codec is derived from the format item at each call and not stored separately, so the two
// cannot disagree.
int stream_codec(const stream &s)
{
    auto it = s.items.find(IAV_ITEM_FORMAT);
    return it == s.items.end() ? IAV_STREAM_TYPE_NONE : (int)it->second.arg.format.type;
}

// The id must be valid. The lookup uses find, as operator[] would insert an empty entry and make
// the item look written.
iav_stream_cfg stream_item(uint32_t id, uint32_t item)
{
    const stream &s = drv().streams[id];
    auto it = s.items.find(item);
    return it == s.items.end() ? default_item(id, item) : it->second;
}

bool configurable_state()
{
    return drv().state == IAV_STATE_PREVIEW || drv().state == IAV_STATE_ENCODING;
}

// Each stream is replaced by a freshly built one, which empties its items; reads then fall back to
// default_item.
void reset_streams(driver &d)
{
    for (uint32_t i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        stream s;
        for (iav_h26x_cfg *h : {&s.h264, &s.h265}) {
            h->id = i;
            h->M = 1;
            h->N = 30;
            h->idr_interval = 1;
            h->profile = 1;
        }
        s.mjpeg.id = i;
        // The quality sits in bits 8 to 15: 1 | 50 << 8 is 0x3201, and read_stream_settings gets
        // 50 back with (word4 >> 8) & 0xFF until a quality item is written.
        s.mjpeg.word4 = 1u | (50u << 8); // YUV420, quality 50
        d.streams[i] = s;
    }
}

void register_stream_requests()
{
    iavsim_register(IAV_IOC_GET_STREAM_CONFIG, "IAV_IOC_GET_STREAM_CONFIG", get_stream_config, describe_stream_cfg);
    iavsim_register(IAV_IOC_SET_STREAM_CONFIG, "IAV_IOC_SET_STREAM_CONFIG", set_stream_config, describe_stream_cfg);
    iavsim_register(IAV_IOC_GET_H264_CONFIG, "IAV_IOC_GET_H264_CONFIG",
                    get_codec_config<iav_h26x_cfg, IAV_STREAM_TYPE_H264>, describe_codec_config<iav_h26x_cfg>);
    iavsim_register(IAV_IOC_SET_H264_CONFIG, "IAV_IOC_SET_H264_CONFIG",
                    set_codec_config<iav_h26x_cfg, IAV_STREAM_TYPE_H264>, describe_codec_config<iav_h26x_cfg>);
    iavsim_register(IAV_IOC_GET_H265_CONFIG, "IAV_IOC_GET_H265_CONFIG",
                    get_codec_config<iav_h26x_cfg, IAV_STREAM_TYPE_H265>, describe_codec_config<iav_h26x_cfg>);
    iavsim_register(IAV_IOC_SET_H265_CONFIG, "IAV_IOC_SET_H265_CONFIG",
                    set_codec_config<iav_h26x_cfg, IAV_STREAM_TYPE_H265>, describe_codec_config<iav_h26x_cfg>);
    iavsim_register(IAV_IOC_GET_MJPEG_CONFIG, "IAV_IOC_GET_MJPEG_CONFIG",
                    get_codec_config<iav_mjpeg_cfg, IAV_STREAM_TYPE_MJPEG>, describe_codec_config<iav_mjpeg_cfg>);
    iavsim_register(IAV_IOC_SET_MJPEG_CONFIG, "IAV_IOC_SET_MJPEG_CONFIG",
                    set_codec_config<iav_mjpeg_cfg, IAV_STREAM_TYPE_MJPEG>, describe_codec_config<iav_mjpeg_cfg>);
}

} // namespace iavsim

using namespace iavsim;

// An item that was not written comes back with its default, a stream out of range as a zeroed
// record. The codec is not checked.
iav_stream_cfg iavsim_stream_item(int stream, uint32_t item)
{
    IAVSIM_LOCKED;
    return valid_stream((uint32_t)stream) ? stream_item((uint32_t)stream, item) : iav_stream_cfg{};
}

// Stores directly, without the state and codec checks of set_stream_config and without its
// notices.
void iavsim_put_stream_item(int stream, uint32_t item, const iav_stream_cfg &cfg)
{
    IAVSIM_LOCKED;
    if (!valid_stream((uint32_t)stream))
        return;
    iav_stream_cfg c = cfg;
    // The id and item are forced to match the place the record is stored at, whatever cfg carried.
    c.id = (uint32_t)stream;
    c.item = item;
    drv().streams[stream].items[item] = c;
}

// Tells a written item from a default, which iavsim_stream_item cannot show.
bool iavsim_stream_item_written(int stream, uint32_t item)
{
    IAVSIM_LOCKED;
    return valid_stream((uint32_t)stream) && drv().streams[stream].items.count(item) > 0;
}

// Any type other than H.265 selects the H.264 record; the stream's own codec is not consulted.
iav_h26x_cfg iavsim_h26x_config(int stream, int type)
{
    IAVSIM_LOCKED;
    if (!valid_stream((uint32_t)stream))
        return iav_h26x_cfg{};
    return type == IAV_STREAM_TYPE_H265 ? drv().streams[stream].h265 : drv().streams[stream].h264;
}

void iavsim_put_h26x_config(int stream, int type, const iav_h26x_cfg &cfg)
{
    IAVSIM_LOCKED;
    if (!valid_stream((uint32_t)stream))
        return;
    (type == IAV_STREAM_TYPE_H265 ? drv().streams[stream].h265 : drv().streams[stream].h264) = cfg;
}

// Gives the codec record, not the MJPEG quality item that overrides its quality once written.
iav_mjpeg_cfg iavsim_mjpeg_config(int stream)
{
    IAVSIM_LOCKED;
    return valid_stream((uint32_t)stream) ? drv().streams[stream].mjpeg : iav_mjpeg_cfg{};
}

// set_stream_config adds one for each forced-IDR item it accepts; a stream out of range counts as
// 0.
int iavsim_idr_requests(int stream)
{
    IAVSIM_LOCKED;
    return valid_stream((uint32_t)stream) ? drv().streams[stream].idr_requests : 0;
}
