// The simulated driver's video outputs: output 0 (SDI) and output 1 (HDMI), each with its
// mode, its parameters (output area, video and OSD windows, flags) and its video layer.
#include "iavsim_internal.h"

#include <cerrno>

namespace iavsim {

namespace {

// Rows of kSizes are positional: mode code, width, height.
struct vout_size {
    uint32_t mode, width, height;
};
// The output modes the outputs run and the size of their output area.
const vout_size kSizes[] = {{13, 720, 480},   {14, 720, 576},   {16, 800, 480},   {27, 1280, 720},
                            {111, 1280, 768}, {112, 2560, 768}, {26, 1280, 320},  {20, 960, 240},
                            {40, 1920, 1080}, {55, 2560, 1440}, {65, 3840, 2160}, {71, 1920, 2160},
                            {76, 1920, 480},  {4, 320, 480},    {24, 1152, 576},  {2, 320, 240},
                            {87, 1200, 1920}, {78, 1920, 720},  {100, 1280, 3840}, {28, 1280, 800},
                            {54, 2560, 800},  {10, 640, 480},   {15, 720, 1280},  {17, 800, 1280},
                            {9, 480, 800},    {115, 2560, 720}, {116, 3840, 1080}, {124, 1920, 2162}};

// Null means the outputs do not run the mode, which set_mode turns into EINVAL.
const vout_size *find_size(uint32_t mode)
{
    for (const vout_size &s : kSizes)
        if (s.mode == mode)
            return &s;
    return nullptr;
}

// 0 when the request may address output id, else the errno.
int check_output(uint32_t id)
{
    // The range check has to come before the table is indexed. The state comes before presence, so
    // an absent output gives EPERM in the init state and ENODEV after it.
    if (id >= IAV_VOUT_NUM)
        return EINVAL;
    if (drv().state == IAV_STATE_INIT)
        return EPERM;
    return drv().vout[id].present ? 0 : ENODEV;
}

// The window may touch the area's edge. In a 1920 wide area x=960 with w=960 ends at 1920 and
// fits; x=961 ends at 1921 and does not.
bool inside(const iav_rect &area, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    return x >= area.x && x + w <= area.x + area.width && y >= area.y && y + h <= area.y + area.height;
}

int set_mode(uintptr_t arg)
{
    const iav_vout_mode *m = record<iav_vout_mode>(arg);
    if (!m)
        return EFAULT;
    if (int err = check_output(m->id))
        return err;
    // Stricter than check_output, which rules out just the init state: a mode can be set only
    // while the driver is idle.
    if (drv().state != IAV_STATE_IDLE)
        return EPERM;
    // Mode 0 stands for mode 40, so the area becomes 1920x1080, while the kept mode record still
    // says 0 as the caller wrote it.
    const vout_size *size = m->mode == 0 ? find_size(40) : find_size(m->mode);
    if (!size || m->type > 1 || m->fps_1000 == 0)
        return EINVAL;
    vout_state &v = drv().vout[m->id];
    v.mode = *m;
    v.mode_set = true;
    // Setting a mode discards the earlier parameters and makes both windows fill the new area, so
    // windows have to be set again after each mode change.
    v.params = iav_vout_params{};
    v.params.id = m->id;
    v.params.area = iav_rect{0, 0, size->width, size->height};
    v.params.video_size = iav_size{size->width, size->height};
    v.params.osd_size = iav_size{size->width, size->height};
    v.params.flags = IAV_VOUT_FLAG_VIDEO;
    return 0;
}

std::string describe_mode(uintptr_t arg)
{
    const iav_vout_mode *m = record<iav_vout_mode>(arg);
    return m ? fmt(" id=%u type=%u mode=%u interlaced=%u fps=%u flags=0x%x", m->id, m->type, m->mode, m->interlaced,
                   m->fps_1000, m->flags)
             : std::string();
}

// Works before a mode is set too; the area and windows are then still zero.
int get_params(uintptr_t arg)
{
    iav_vout_params *p = record<iav_vout_params>(arg);
    if (!p)
        return EFAULT;
    if (int err = check_output(p->id))
        return err;
    // Saved first, because the assignment overwrites the caller's whole record.
    uint32_t id = p->id;
    *p = drv().vout[id].params;
    p->id = id;
    return 0;
}

int set_params(uintptr_t arg)
{
    const iav_vout_params *p = record<iav_vout_params>(arg);
    if (!p)
        return EFAULT;
    if (int err = check_output(p->id))
        return err;
    vout_state &v = drv().vout[p->id];
    // The area comes from the mode, so without one there is nothing to check the window against.
    if (!v.mode_set)
        return EPERM;
    // The window is checked against the kept area, not the one in the request, so a caller cannot
    // enlarge the output this way.
    const iav_rect &a = v.params.area;
    if (!inside(a, p->video_offset.x, p->video_offset.y, p->video_size.width, p->video_size.height))
        return EINVAL;
    // Built apart from v.params because a refers into it: the area must be copied out before the
    // kept parameters are replaced.
    iav_vout_params kept = *p;
    kept.area = a; // the area is the mode's
    v.params = kept;
    return 0;
}

std::string describe_params(uintptr_t arg)
{
    const iav_vout_params *p = record<iav_vout_params>(arg);
    return p ? fmt(" id=%u", p->id) : std::string();
}

// Needs a present output but no mode. The source value is kept as given, with 0 being what halt
// writes for off.
int switch_video(uintptr_t arg)
{
    const iav_vout_switch *s = record<iav_vout_switch>(arg);
    if (!s)
        return EFAULT;
    if (int err = check_output(s->id))
        return err;
    drv().vout[s->id].video_on = s->source;
    return 0;
}

std::string describe_switch(uintptr_t arg)
{
    const iav_vout_switch *s = record<iav_vout_switch>(arg);
    return s ? fmt(" id=%u on=%u", s->id, s->source) : std::string();
}

// The argument is a bare output id. Halting turns the video layer off and leaves mode and
// parameters in place.
int halt(uintptr_t arg)
{
    const uint32_t *id = record<uint32_t>(arg);
    if (!id)
        return EFAULT;
    if (int err = check_output(*id))
        return err;
    drv().vout[*id].halted = true;
    drv().vout[*id].video_on = 0;
    return 0;
}

std::string describe_id(uintptr_t arg)
{
    const uint32_t *id = record<uint32_t>(arg);
    return id ? fmt(" id=%u", *id) : std::string();
}

int select_fb(uintptr_t arg)
{
    const iav_vout_fb *f = record<iav_vout_fb>(arg);
    if (!f)
        return EFAULT;
    if (int err = check_output(f->id))
        return err;
    drv().vout[f->id].fb_id = f->fb_id;
    return 0;
}

// Selector 1 names the HDMI controller; every other selector the SDI one.
int get_voutc_id(uintptr_t arg)
{
    iav_voutc_id *v = record<iav_voutc_id>(arg);
    if (!v)
        return EFAULT;
    // The same field carries the selector in and the answer out: 1 stays 1, and 0 or 2 become 0.
    // No output is addressed, so this also answers in the init state.
    v->value = v->value == 1 ? 1 : 0;
    return 0;
}

} // namespace

void reset_vout(driver &d)
{
    // Presence says which outputs exist and is not part of their configuration, so it is saved
    // before the states are cleared and put back afterwards.
    bool present[IAV_VOUT_NUM];
    for (int i = 0; i < IAV_VOUT_NUM; i++)
        present[i] = d.vout[i].present;
    for (int i = 0; i < IAV_VOUT_NUM; i++) {
        d.vout[i] = vout_state{};
        d.vout[i].present = present[i];
        // The cleared record would say id 0 for every output, so each gets its own number again.
        d.vout[i].params.id = (uint32_t)i;
    }
}

// Select-fb can share describe_id with halt because the describer reads just the first 32 bits of
// the record. The controller id request has no describer.
void register_vout_requests()
{
    iavsim_register(IAV_IOC_VOUT_SET_MODE, "IAV_IOC_VOUT_SET_MODE", set_mode, describe_mode);
    iavsim_register(IAV_IOC_VOUT_GET_PARAMS, "IAV_IOC_VOUT_GET_PARAMS", get_params, describe_params);
    iavsim_register(IAV_IOC_VOUT_SET_PARAMS, "IAV_IOC_VOUT_SET_PARAMS", set_params, describe_params);
    iavsim_register(IAV_IOC_VOUT_SWITCH_VIDEO, "IAV_IOC_VOUT_SWITCH_VIDEO", switch_video, describe_switch);
    iavsim_register(IAV_IOC_VOUT_HALT, "IAV_IOC_VOUT_HALT", halt, describe_id);
    iavsim_register(IAV_IOC_VOUT_SELECT_FB, "IAV_IOC_VOUT_SELECT_FB", select_fb, describe_id);
    iavsim_register(IAV_IOC_VOUT_GET_VOUTC_ID, "IAV_IOC_VOUT_GET_VOUTC_ID", get_voutc_id, nullptr);
}

} // namespace iavsim

using namespace iavsim;

// Changes presence alone: mode and parameters stay, and requests get ENODEV while the output is
// absent. An id out of range is ignored.
void iavsim_set_vout_present(int id, bool present)
{
    IAVSIM_LOCKED;
    if (id >= 0 && id < IAV_VOUT_NUM)
        drv().vout[id].present = present;
}

// Returns a snapshot by value that later requests do not change. An id out of range gives a zeroed
// record, the same as an output with no mode set would largely show.
iavsim_vout iavsim_vout_state(int id)
{
    IAVSIM_LOCKED;
    iavsim_vout r{};
    if (id < 0 || id >= IAV_VOUT_NUM)
        return r;
    const vout_state &v = drv().vout[id];
    r.mode_set = v.mode_set;
    r.mode = v.mode;
    r.params = v.params;
    r.video_on = v.video_on;
    r.halted = v.halted;
    return r;
}
