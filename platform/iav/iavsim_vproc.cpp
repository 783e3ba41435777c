// The simulated driver's source buffers: the pyramid of each channel, the video-proc items
// (a body per source buffer: input window, output size, canvas), their apply, the buffers'
// scaling capability and the debug configuration.
#include "iavsim_internal.h"

#include <time.h>

#include <cerrno>
#include <cstring>

namespace iavsim {

namespace {

// The channel sits in the low four bits of the first word; the other bits are ignored here but
// stay in the stored record. A word0 of 0x12 names channel 2.
uint32_t pyramid_chan(const iav_pyramid_cfg &p)
{
    return p.word0 & 0xF;
}

// Both bounds matter: the current resource decides how many channels exist, and IAV_MAX_CHANNELS
// keeps the index inside the driver's per-channel arrays whatever the resource says.
bool valid_chan(uint32_t chan)
{
    return chan < drv().resource.chan_num && chan < IAV_MAX_CHANNELS;
}

// The record serves as question and answer: its word0 selects the channel, then the whole record
// is overwritten. The answer names the same channel, because reset_io seeds word0 with the index
// and set_pyramid stores a record only in the slot its own word0 names.
int get_pyramid(uintptr_t arg)
{
    iav_pyramid_cfg *p = record<iav_pyramid_cfg>(arg);
    if (!p)
        return EFAULT;
    uint32_t chan = pyramid_chan(*p);
    if (!valid_chan(chan))
        return EINVAL;
    *p = drv().pyramid[chan];
    return 0;
}

int set_pyramid(uintptr_t arg)
{
    const iav_pyramid_cfg *p = record<iav_pyramid_cfg>(arg);
    if (!p)
        return EFAULT;
    // Pyramids change only in the idle state, and this is tested before the channel, so a bad
    // channel in another state yields EPERM, not EINVAL.
    if (drv().state != IAV_STATE_IDLE)
        return EPERM;
    uint32_t chan = pyramid_chan(*p);
    if (!valid_chan(chan))
        return EINVAL;
    drv().pyramid[chan] = *p;
    return 0;
}

// Shared by the get and set requests; a record that cannot be had gives an empty text, not an
// error.
std::string describe_pyramid(uintptr_t arg)
{
    const iav_pyramid_cfg *p = record<iav_pyramid_cfg>(arg);
    return p ? fmt(" chan=%u word0=0x%x", pyramid_chan(*p), p->word0) : std::string();
}

int get_custom_pyramid(uintptr_t arg)
{
    iav_custom_pyramid_cfg *p = record<iav_custom_pyramid_cfg>(arg);
    if (!p)
        return EFAULT;
    if (!valid_chan(p->chan_id))
        return EINVAL;
    *p = drv().custom_pyramid[p->chan_id];
    return 0;
}

// Follows set_pyramid, idle state included, but the channel comes from a field of its own. Storing
// under that field keeps chan_id equal to the index for get_custom_pyramid.
int set_custom_pyramid(uintptr_t arg)
{
    const iav_custom_pyramid_cfg *p = record<iav_custom_pyramid_cfg>(arg);
    if (!p)
        return EFAULT;
    if (drv().state != IAV_STATE_IDLE)
        return EPERM;
    if (!valid_chan(p->chan_id))
        return EINVAL;
    drv().custom_pyramid[p->chan_id] = *p;
    return 0;
}

std::string describe_custom_pyramid(uintptr_t arg)
{
    const iav_custom_pyramid_cfg *p = record<iav_custom_pyramid_cfg>(arg);
    return p ? fmt(" chan=%u", p->chan_id) : std::string();
}

// The body of a buffer item, or null for a channel or buffer the driver does not have.
iav_buf_body *buffer_body(const iav_video_proc &v)
{
    uint32_t chan = v.arg.buf.chan_id, buf = v.arg.buf.buf_id;
    if (!valid_chan(chan) || buf >= IAV_MAX_SRC_BUFFERS)
        return nullptr;
    // Points into the configured set (bufs), not the applied one, so a write through it stays
    // invisible to iavsim_buffer until an apply copies it over.
    return &drv().bufs[chan][buf];
}

// Items other than buffers are kept one per cid and low byte of the first argument word. Words
// 0x0103 and 0x0003 share the key 3, so the later one replaces the earlier.
std::pair<uint32_t, uint32_t> item_key(const iav_video_proc &v)
{
    return {v.cid, v.arg.words[0] & 0xFF};
}

int get_video_proc(uintptr_t arg)
{
    iav_video_proc *v = record<iav_video_proc>(arg);
    if (!v)
        return EFAULT;
    if (v->cid == IAV_VIDEO_PROC_BUFFER) {
        iav_buf_body *body = buffer_body(*v);
        if (!body)
            return EINVAL;
        // Only the body is filled in; the channel and buffer ids remain as the caller gave them.
        // It is the body last configured, whether or not it was applied.
        v->arg.buf.body = *body;
        return 0;
    }
    if (v->cid == IAV_VIDEO_PROC_PRIVACY_MASK)
        return osd_get_privacy_mask(v);
    if (v->cid != IAV_VIDEO_PROC_CANVAS && v->cid != IAV_VIDEO_PROC_CANVAS_FPS)
        return EINVAL;
    // An item that was not configured since the last reset is no error: the caller's record is
    // returned untouched with success.
    auto it = drv().proc_items.find(item_key(*v));
    if (it != drv().proc_items.end())
        *v = it->second;
    return 0;
}

// Bodies are configured in any state after the driver was loaded; they take effect when
// preview starts or when they are applied.
int cfg_video_proc(uintptr_t arg)
{
    const iav_video_proc *v = record<iav_video_proc>(arg);
    if (!v)
        return EFAULT;
    if (drv().state == IAV_STATE_INIT)
        return EPERM;
    if (v->cid == IAV_VIDEO_PROC_BUFFER) {
        iav_buf_body *body = buffer_body(*v);
        const iav_buf_body &b = v->arg.buf.body;
        // Everything is checked before the store, so a refused request leaves the old body whole.
        // IAV_NO_CANVAS passes as a special value; otherwise, with 4 canvases, ids 0 to 3 are
        // accepted.
        if (!body || (b.canvas_id != IAV_NO_CANVAS && b.canvas_id >= drv().resource.max_num_canvas))
            return EINVAL;
        *body = b;
        return 0;
    }
    if (v->cid == IAV_VIDEO_PROC_PRIVACY_MASK)
        return osd_cfg_privacy_mask(v);
    // RESTORE is accepted and stored here, though get_video_proc does not hand it back.
    if (v->cid != IAV_VIDEO_PROC_CANVAS && v->cid != IAV_VIDEO_PROC_CANVAS_FPS && v->cid != IAV_VIDEO_PROC_RESTORE)
        return EINVAL;
    drv().proc_items[item_key(*v)] = *v;
    return 0;
}

std::string describe_video_proc(uintptr_t arg)
{
    const iav_video_proc *v = record<iav_video_proc>(arg);
    if (!v)
        return std::string();
    if (v->cid == IAV_VIDEO_PROC_BUFFER)
        return fmt(" item=0 chan=%u buf=%u", v->arg.buf.chan_id, v->arg.buf.buf_id);
    return fmt(" item=%u", v->cid);
}

// Tells the forms of the request apart by their words. The special forms need flag and chan_map
// both zero, while the plain one needs flag 1 and a map, so those cannot be confused. The special
// forms could match one another, and then the first test wins, so their order counts.
int apply_video_proc(uintptr_t arg)
{
    const iav_apply_video_proc *a = record<iav_apply_video_proc>(arg);
    if (!a)
        return EFAULT;
    if (!configurable_state())
        return EPERM;
    // The transcode tool's form: no channel map, the two words at 80 and 84 set; every
    // channel is applied.
    if (a->flag == 0 && a->chan_map == 0 && a->reserved[18] == 1 && a->reserved[19] == 1) {
        for (uint32_t c = 0; c < IAV_MAX_CHANNELS; c++)
            memcpy(drv().applied[c], drv().bufs[c], sizeof drv().applied[c]);
        // Called after the copies, so that settings read in response come from the new bodies.
        media_settings_changed(-1);
        return 0;
    }
    // The canvas form: 1 at byte 48 and a canvas bit map at byte 52; the canvas items
    // configured before take effect.
    if (a->flag == 0 && a->chan_map == 0 && a->reserved[10] == 1) {
        uint32_t map = a->reserved[11];
        // The range test is skipped from 31 canvases up because the shift would then reach the
        // width of the 32-bit word, which C++ leaves undefined. With 4 canvases, a map of 0x20 is
        // refused.
        if (map == 0 || (drv().resource.max_num_canvas < 31 && (map >> (drv().resource.max_num_canvas + 1)) != 0))
            return EINVAL;
        return 0;
    }
    // The privacy-mask form: entry 1 (the words at 8 and 12) with its channel map.
    if (a->flag == 0 && a->chan_map == 0 && a->reserved[IAV_APPLY_PRIVACY_MASK_WORD] == 1)
        return osd_apply_privacy_mask(a->reserved[IAV_APPLY_PRIVACY_MASK_WORD + 1]);
    // The plain form: a map that is empty or names a channel beyond the resource is refused as a
    // whole before anything is copied. With two channels 0x3 passes and 0x4 does not.
    if (a->flag != 1 || a->chan_map == 0 || (a->chan_map >> drv().resource.chan_num) != 0)
        return EINVAL;
    // All buffers of a selected channel go over together; channels outside the map keep their
    // applied bodies, even if newer ones are configured.
    for (uint32_t c = 0; c < IAV_MAX_CHANNELS; c++)
        if (a->chan_map & (1u << c))
            memcpy(drv().applied[c], drv().bufs[c], sizeof drv().applied[c]);
    media_settings_changed(-1);
    return 0;
}

std::string describe_apply(uintptr_t arg)
{
    const iav_apply_video_proc *a = record<iav_apply_video_proc>(arg);
    return a ? fmt(" flag=%u map=0x%x", a->flag, a->chan_map) : std::string();
}

// Every source buffer scales its window between an eighth and eight times its own size.
int query_enc_buf_cap(uintptr_t arg)
{
    iav_enc_buf_cap *c = record<iav_enc_buf_cap>(arg);
    if (!c)
        return EFAULT;
    if (c->buf_id >= IAV_MAX_SRC_BUFFERS)
        return EINVAL;
    // Saved first, because clearing the answer also wipes the id the caller asked about.
    uint32_t id = c->buf_id;
    *c = iav_enc_buf_cap{};
    c->buf_id = id;
    c->max_zoom_in_factor = 8;
    c->max_zoom_out_factor = 8;
    return 0;
}

std::string describe_buf_cap(uintptr_t arg)
{
    const iav_enc_buf_cap *c = record<iav_enc_buf_cap>(arg);
    return c ? fmt(" buf=%u", c->buf_id) : std::string();
}

bool valid_option(uint32_t cid)
{
    return cid <= IAV_DEBUG_AUDIT_VOUT_VIN_DELAY && cid != 1;
}

int set_debug(uintptr_t arg)
{
    const iav_debug_cfg *c = record<iav_debug_cfg>(arg);
    if (!c)
        return EFAULT;
    if (c->id != 0 || !valid_option(c->cid))
        return EINVAL;
    // The whole record is kept, one per option, so setting an option again replaces all of its
    // earlier values.
    drv().debug[c->cid] = *c;
    return 0;
}

// What was set, with the audit counters the simulation keeps (none: all zero).
int get_debug(uintptr_t arg)
{
    iav_debug_cfg *c = record<iav_debug_cfg>(arg);
    if (!c)
        return EFAULT;
    if (c->id != 0 || !valid_option(c->cid))
        return EINVAL;
    auto it = drv().debug.find(c->cid);
    // An option that was not set reads as zeros with its cid filled in; a stored record replaces
    // this default entirely.
    iav_debug_cfg out{};
    out.cid = c->cid;
    if (it != drv().debug.end())
        out = it->second;
    // For the audit options the index comes from the question, not from what was stored. It has to
    // be taken before the answer overwrites the caller's record.
    if (c->cid == IAV_DEBUG_AUDIT_VOUT_VIN_DELAY || c->cid == IAV_DEBUG_AUDIT_INT ||
        c->cid == IAV_DEBUG_AUDIT_IOCTL || c->cid == IAV_DEBUG_AUDIT_YUV_DELAY)
        out.arg.audit.index = c->arg.audit.index;
    *c = out;
    return 0;
}

std::string describe_debug(uintptr_t arg)
{
    const iav_debug_cfg *c = record<iav_debug_cfg>(arg);
    return c ? fmt(" option=%u value=%u", c->cid, c->arg.value) : std::string();
}

// Returns at the input's next frame. Runs without the driver lock: it sleeps.
int wait_next_idsp_frame(uintptr_t)
{
    uint32_t period;
    {
        // The lock covers only the state test and the reading of the period; the block ends before
        // the sleep so that other requests can go on meanwhile.
        IAVSIM_LOCKED;
        if (!configurable_state())
            return EPERM;
        period = vin_frame_period(drv());
    }
    // Widened to 64 bits because the product outgrows 32: a period of 17066666 ticks (30 frames a
    // second) becomes 33333332 ns.
    uint64_t frame_ns = (uint64_t)period * 1000 / 512; // ticks of the 512 MHz clock
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t t = (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
    // Frame times are multiples of the period counted from the clock's zero, like the stream
    // workers' grid. The result is strictly later than now: with a period of 33, both 99 and 100
    // lead to 132.
    uint64_t next = (t / frame_ns + 1) * frame_ns;
    struct timespec until{(time_t)(next / 1000000000ull), (long)(next % 1000000000ull)};
    // The deadline is absolute, so a sleep cut short by a signal is simply repeated without
    // lengthening the wait. clock_nanosleep returns the error itself and does not set errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return 0;
}

} // namespace

void reset_vin(driver &d);
void reset_vout(driver &d);

// The buffers of a freshly loaded driver: buffer b of channel 0 on canvas b for the four
// canvases of the built-in resource, the others without a canvas.
void reset_io(driver &d)
{
    reset_vin(d);
    reset_vout(d);
    for (uint32_t c = 0; c < IAV_MAX_CHANNELS; c++) {
        d.pyramid[c] = iav_pyramid_cfg{};
        // Seeds the channel number so that a get before any set still names its own channel.
        d.pyramid[c].word0 = c;
        d.custom_pyramid[c] = iav_custom_pyramid_cfg{};
        d.custom_pyramid[c].chan_id = c;
        for (uint32_t b = 0; b < IAV_MAX_SRC_BUFFERS; b++) {
            iav_buf_body body{};
            body.canvas_id = IAV_NO_CANVAS;
            // The resource must be filled in before this runs, since the canvas count and sizes
            // are read from it.
            if (c == 0 && b < d.resource.max_num_canvas) {
                body.canvas_id = (uint8_t)b;
                body.out_size = iav_size{d.resource.canvas[b].width, d.resource.canvas[b].height};
            }
            // Both sets start equal, so the applied bodies are usable before the first apply
            // request.
            d.bufs[c][b] = d.applied[c][b] = body;
        }
    }
    d.proc_items.clear();
    d.debug.clear();
    d.boot = iav_enter_idle{};
}

// Copies every channel in one go, including those beyond the resource's count. It neither locks
// nor calls media_settings_changed; both are left to the caller.
void apply_configured_bodies(driver &d)
{
    memcpy(d.applied, d.bufs, sizeof d.applied);
}

// The handlers here use drv() without locking it themselves, apart from wait_next_idsp_frame,
// which is marked unlocked and takes the lock for its short read. A new handler marked so must do
// the same.
void register_vproc_requests()
{
    iavsim_register(IAV_IOC_GET_PYRAMID_CFG, "IAV_IOC_GET_PYRAMID_CFG", get_pyramid, describe_pyramid);
    iavsim_register(IAV_IOC_SET_PYRAMID_CFG, "IAV_IOC_SET_PYRAMID_CFG", set_pyramid, describe_pyramid);
    iavsim_register(IAV_IOC_GET_CUSTOM_PYRAMID_CFG, "IAV_IOC_GET_CUSTOM_PYRAMID_CFG", get_custom_pyramid,
                    describe_custom_pyramid);
    iavsim_register(IAV_IOC_SET_CUSTOM_PYRAMID_CFG, "IAV_IOC_SET_CUSTOM_PYRAMID_CFG", set_custom_pyramid,
                    describe_custom_pyramid);
    iavsim_register(IAV_IOC_GET_VIDEO_PROC, "IAV_IOC_GET_VIDEO_PROC", get_video_proc, describe_video_proc);
    iavsim_register(IAV_IOC_CFG_VIDEO_PROC, "IAV_IOC_CFG_VIDEO_PROC", cfg_video_proc, describe_video_proc);
    iavsim_register(IAV_IOC_APPLY_VIDEO_PROC, "IAV_IOC_APPLY_VIDEO_PROC", apply_video_proc, describe_apply);
    iavsim_register(IAV_IOC_QUERY_ENC_BUF_CAP, "IAV_IOC_QUERY_ENC_BUF_CAP", query_enc_buf_cap, describe_buf_cap);
    iavsim_register(IAV_IOC_SET_DEBUG_CONFIG, "IAV_IOC_SET_DEBUG_CONFIG", set_debug, describe_debug);
    iavsim_register(IAV_IOC_GET_DEBUG_CONFIG, "IAV_IOC_GET_DEBUG_CONFIG", get_debug, describe_debug);
    iavsim_register(IAV_IOC_WAIT_NEXT_IDSP_FRAME, "IAV_IOC_WAIT_NEXT_IDSP_FRAME", wait_next_idsp_frame, nullptr);
    iavsim_set_unlocked(IAV_IOC_WAIT_NEXT_IDSP_FRAME);
}

} // namespace iavsim

using namespace iavsim;

// Shows the applied body, not one merely configured. It is returned by value, so the result stays
// valid after the lock is released; indices out of range give an empty body.
iav_buf_body iavsim_buffer(int chan, int buf)
{
    IAVSIM_LOCKED;
    if (chan < 0 || chan >= IAV_MAX_CHANNELS || buf < 0 || buf >= IAV_MAX_SRC_BUFFERS)
        return iav_buf_body{};
    return drv().applied[chan][buf];
}

// Bounded by the array size alone, so channels beyond the current resource can be read too, unlike
// through get_pyramid.
iav_pyramid_cfg iavsim_pyramid(int chan)
{
    IAVSIM_LOCKED;
    return chan >= 0 && chan < IAV_MAX_CHANNELS ? drv().pyramid[chan] : iav_pyramid_cfg{};
}

// Tells an option that was never set from one set to zero, which get_debug does not. A null `out`
// just asks whether it was set.
bool iavsim_debug_option(uint32_t option, iav_debug_cfg *out)
{
    IAVSIM_LOCKED;
    auto it = drv().debug.find(option);
    if (it == drv().debug.end())
        return false;
    if (out)
        *out = it->second;
    return true;
}

iav_enter_idle iavsim_boot_params(void)
{
    IAVSIM_LOCKED;
    return drv().boot;
}
