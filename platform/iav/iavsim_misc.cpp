// The simulated driver's other records: the system resource, the input frame rate, the
// capture configuration, frame-sync processing, descriptor queries and the board's custom
// commands.
#include "iavsim_internal.h"

#include <cerrno>
#include <cstring>

namespace iavsim {

namespace {

// The canvases a bring-up configures at most, each at 30 frames/s until set otherwise.
const int kDefaultCanvases = 4;

// The caller's encode_mode is an input: the CURRENT value asks for the stored mode, and another
// value is handed back unchanged with the rest of the stored resource.
int get_resource(uintptr_t arg)
{
    iav_system_resource *r = record<iav_system_resource>(arg);
    if (!r)
        return EFAULT;
    // Saved first, because the copy below overwrites the caller's whole record.
    uint8_t asked = r->encode_mode;
    *r = drv().resource;
    if (asked != IAV_RESOURCE_ENCODE_MODE_CURRENT)
        r->encode_mode = asked;
    return 0;
}

int set_resource(uintptr_t arg)
{
    const iav_system_resource *r = record<iav_system_resource>(arg);
    if (!r)
        return EFAULT;
    // Accepted in idle only; preview, encoding and the initial state all answer EPERM.
    if (drv().state != IAV_STATE_IDLE)
        return EPERM;
    // At least one channel is required, while zero canvases or streams pass. Other handlers use
    // chan_num as the bound for channel indexes, so it must not exceed IAV_MAX_CHANNELS.
    if (r->max_num_canvas > IAV_MAX_CANVAS || r->chan_num < 1 || r->chan_num > IAV_MAX_CHANNELS ||
        r->max_num_encode > IAV_MAX_ENCODE_STREAMS)
        return EINVAL;
    drv().resource = *r;
    return 0;
}

std::string describe_resource(uintptr_t arg)
{
    const iav_system_resource *r = record<iav_system_resource>(arg);
    return r ? fmt(" mode=%u", r->encode_mode) : std::string();
}

int vin_set_fps(uintptr_t arg)
{
    const iav_vin_fps *f = record<iav_vin_fps>(arg);
    if (!f)
        return EFAULT;
    if (drv().state == IAV_STATE_INIT)
        return EPERM;
    // Kept per source id, and a repeated request replaces the earlier value.
    drv().vin_fps[f->vsrc_id] = f->fps;
    // The input feeds all streams, so -1 tells every running encoder thread to look at its
    // settings again.
    media_settings_changed(-1);
    return 0;
}

int vin_get_fps(uintptr_t arg)
{
    iav_vin_fps *f = record<iav_vin_fps>(arg);
    if (!f)
        return EFAULT;
    // Source 0 answers with the period in effect, which is the mode's own when none was set. Other
    // sources answer 0, even if a value was stored for them.
    f->fps = f->vsrc_id == 0 ? vin_frame_period(drv()) : 0;
    return 0;
}

std::string describe_vin_fps(uintptr_t arg)
{
    const iav_vin_fps *f = record<iav_vin_fps>(arg);
    return f ? fmt(" vsrc=%u fps=%u", f->vsrc_id, f->fps) : std::string();
}

int set_vcap(uintptr_t arg)
{
    const iav_vcap_cfg *v = record<iav_vcap_cfg>(arg);
    if (!v)
        return EFAULT;
    drv().vcap = *v;
    return 0;
}

std::string describe_vcap(uintptr_t arg)
{
    const iav_vcap_cfg *v = record<iav_vcap_cfg>(arg);
    return v ? fmt(" cid=%u map=0x%x", v->cid, v->chan_map) : std::string();
}

// Only checks the driver state, the stream and the item; the frame factor in the record is not
// stored.
int cfg_frame_sync(uintptr_t arg)
{
    const iav_stream_cfg *c = record<iav_stream_cfg>(arg);
    if (!c)
        return EFAULT;
    if (!configurable_state())
        return EPERM;
    if (!valid_stream(c->id) || c->item != IAV_ITEM_FRAME_FACTOR)
        return EINVAL;
    return 0;
}

std::string describe_frame_sync(uintptr_t arg)
{
    const iav_stream_cfg *c = record<iav_stream_cfg>(arg);
    if (!c)
        return std::string();
    return fmt(" stream=%u %u/%u", c->id, c->arg.frame_factor.num, c->arg.frame_factor.den);
}

int apply_frame_sync(uintptr_t arg)
{
    const iav_apply_frame_sync *a = record<iav_apply_frame_sync>(arg);
    if (!a)
        return EFAULT;
    if (!configurable_state())
        return EPERM;
    // The stream map is the low 16 bits of the word. A value of 0x30000 has none of them set and
    // is refused, while 0x30001 passes.
    return (a->word4 & 0xFFFF) == 0 ? EINVAL : 0;
}

std::string describe_apply_frame_sync(uintptr_t arg)
{
    const iav_apply_frame_sync *a = record<iav_apply_frame_sync>(arg);
    return a ? fmt(" map=0x%x", a->word4 & 0xFFFF) : std::string();
}

} // namespace

// A canvas query answers with an empty descriptor of that canvas.
int query_canvas_desc(iav_query_desc *q)
{
    // The canvas number is a bit field of the first word, so it is masked and shifted out before
    // the range check.
    uint32_t canvas = (q->arg.words[0] & IAV_DESC_CANVAS_ID_MASK) >> IAV_DESC_CANVAS_ID_SHIFT;
    if (canvas >= IAV_MAX_CANVAS)
        return EINVAL;
    // Clears from the third word to the end; the first two words, with the canvas number in the
    // first, go back as they came.
    memset(&q->arg.words[2], 0, sizeof q->arg.words - 2 * sizeof q->arg.words[0]);
    return 0;
}

namespace {

// Commands 1 and 5 read back what commands 2 and 6 wrote; 0 and 4 only write.
int custom_cmds(uintptr_t arg)
{
    iav_custom_cmd *c = record<iav_custom_cmd>(arg);
    if (!c)
        return EFAULT;
    switch (c->cmd) {
    case 0:
    case 2:
    case 4:
    case 6:
        // Stored under its own number, so each write command keeps just its latest record.
        drv().custom[c->cmd] = *c;
        return 0;
    case 1:
    case 5: {
        // A read looks up the command one above it: 1 finds what 2 wrote, and 5 finds what 6
        // wrote.
        auto it = drv().custom.find(c->cmd + 1);
        // Nothing written yet reads as zeros, not as an error.
        if (it == drv().custom.end())
            memset(c->data, 0, sizeof c->data);
        else
            memcpy(c->data, it->second.data, sizeof c->data);
        return 0;
    }
    default:
        return EINVAL;
    }
}

std::string describe_custom(uintptr_t arg)
{
    const iav_custom_cmd *c = record<iav_custom_cmd>(arg);
    return c ? fmt(" cmd=%u", c->cmd) : std::string();
}

} // namespace

// A freshly loaded driver: one channel, four canvases (two encoding, one preview, one
// encoding) at 30 frames/s, every stream up to 3840 x 2160.
void reset_resource(driver &d)
{
    // Each row is width, height and type. The same sizes also become the largest source buffers of
    // channel 0, so row i describes canvas i and buffer i alike.
    static const uint32_t kCanvas[kDefaultCanvases][3] = {
        {3840, 2160, IAV_CANVAS_TYPE_ENCODE},
        {720, 480, IAV_CANVAS_TYPE_ENCODE},
        {1920, 1080, IAV_CANVAS_TYPE_PREVIEW},
        {1920, 1080, IAV_CANVAS_TYPE_ENCODE},
    };
    // Starts from zeros and replaces the driver's record as a whole at the end, so nothing of an
    // earlier configuration survives.
    iav_system_resource r{};
    r.encode_mode = 0;
    r.max_num_encode = IAV_MAX_ENCODE_STREAMS;
    r.max_num_canvas = kDefaultCanvases;
    r.chan_num = 1;
    for (int i = 0; i < kDefaultCanvases; i++) {
        r.canvas[i].width = kCanvas[i][0];
        r.canvas[i].height = kCanvas[i][1];
        r.canvas[i].type = kCanvas[i][2];
        r.canvas[i].fps = 30;
        // The same rate in thousandths: 30 x 1000. The two fields must agree when the default is
        // changed.
        r.canvas[i].fps_1000 = 30000;
        r.chan[0].max_buf[i].width = kCanvas[i][0];
        r.chan[0].max_buf[i].height = kCanvas[i][1];
    }
    for (iav_stream_limit &s : r.stream) {
        s.max_width = 3840;
        s.max_height = 2160;
    }
    d.resource = r;
}

void register_misc_requests()
{
    iavsim_register(IAV_IOC_GET_SYSTEM_RESOURCE, "IAV_IOC_GET_SYSTEM_RESOURCE", get_resource, describe_resource);
    iavsim_register(IAV_IOC_SET_SYSTEM_RESOURCE, "IAV_IOC_SET_SYSTEM_RESOURCE", set_resource, describe_resource);
    iavsim_register(IAV_IOC_VIN_SET_FPS, "IAV_IOC_VIN_SET_FPS", vin_set_fps, describe_vin_fps);
    iavsim_register(IAV_IOC_VIN_GET_FPS, "IAV_IOC_VIN_GET_FPS", vin_get_fps, describe_vin_fps);
    iavsim_register(IAV_IOC_SET_VCAP_CFG, "IAV_IOC_SET_VCAP_CFG", set_vcap, describe_vcap);
    iavsim_register(IAV_IOC_CFG_FRAME_SYNC_PROC, "IAV_IOC_CFG_FRAME_SYNC_PROC", cfg_frame_sync, describe_frame_sync);
    iavsim_register(IAV_IOC_APPLY_FRAME_SYNC_PROC, "IAV_IOC_APPLY_FRAME_SYNC_PROC", apply_frame_sync,
                    describe_apply_frame_sync);
    iavsim_register(IAV_IOC_CUSTOM_CMDS, "IAV_IOC_CUSTOM_CMDS", custom_cmds, describe_custom);
}

} // namespace iavsim

using namespace iavsim;

iav_system_resource iavsim_resource(void)
{
    IAVSIM_LOCKED;
    return drv().resource;
}

// Bypasses the idle and range checks of the set request, so the caller must keep chan_num and the
// other counts within their limits.
void iavsim_put_resource(const iav_system_resource &res)
{
    IAVSIM_LOCKED;
    drv().resource = res;
}

// Returns the stored value, or 0 if none was set for the source; unlike the get request it does
// not fall back to the mode's own period.
uint32_t iavsim_vin_fps(uint32_t vsrc_id)
{
    IAVSIM_LOCKED;
    auto it = drv().vin_fps.find(vsrc_id);
    return it == drv().vin_fps.end() ? 0 : it->second;
}

iav_vcap_cfg iavsim_vcap_cfg(void)
{
    IAVSIM_LOCKED;
    return drv().vcap;
}

// An unwritten command gives a record with that number and zeroed data. Only the write commands 0,
// 2, 4 and 6 are ever stored.
iav_custom_cmd iavsim_custom_cmd(uint32_t cmd)
{
    IAVSIM_LOCKED;
    auto it = drv().custom.find(cmd);
    return it == drv().custom.end() ? iav_custom_cmd{cmd, {}} : it->second;
}
