// The simulated driver's video input: one sensor on source 0 that lists its modes, takes a
// mode, a frame rate and a mirror pattern, and accepts calibration register writes.
#include "iavsim_internal.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace iavsim {

namespace {

const uint32_t kSensorMode4k = 65;   // 3840x2160, the mode the camera runs
const uint32_t kSensorMode1080 = 40; // 1920x1080
// Periods count ticks of a 512 MHz clock, as stream_rate divides 512e6 by them: 512000000 / 30
// rounds up to 17066667, and 20480000 gives 25.
const uint32_t kDefaultPeriod = 17066667; // 30 frames/s

struct sensor_mode {
    uint32_t code, width, height;
};
const sensor_mode kModes[] = {{kSensorMode4k, 3840, 2160}, {kSensorMode1080, 1920, 1080}};

// The frame periods the sensor runs: 25, 30, 50, 60, 29.97 and 59.94 frames/s.
const uint32_t kPeriods[] = {20480000, 17066667, 10240000, 8533334, 17083750, 8541875};

// This and g_regs live outside the driver record, so reset_vin has to clear them by hand.
uint32_t g_chip_status = 0;
std::vector<iav_vin_reg> g_regs;

// The result points into the constant table, so it stays valid and is not to be freed; an unknown
// code gives null.
const sensor_mode *find_mode(uint32_t code)
{
    for (const sensor_mode &m : kModes)
        if (m.code == code)
            return &m;
    return nullptr;
}

// The match is exact to the tick: 17066667 is accepted and 17066666 is not.
bool supported_period(uint32_t period)
{
    for (uint32_t p : kPeriods)
        if (p == period)
            return true;
    return false;
}

bool supported_bits(uint32_t bits)
{
    return bits == 10 || bits == 12;
}

// Fills in the answer and leaves info_index as the caller set it. The fps field carries a period,
// not a rate.
void fill_info(iav_vin_video_info &i, const sensor_mode &m, uint32_t period, uint32_t bits)
{
    i.width = m.width;
    i.height = m.height;
    i.fps = period;
    i.format = 2; // progressive
    i.type = 5;   // RGB raw
    i.bits = (uint8_t)bits;
    i.ratio = 2; // 16:9
    i.system = 0;
    i.hdr_mode = 0;
    i.rev = 0;
}

int get_devinfo(uintptr_t arg)
{
    iav_vin_devinfo *d = record<iav_vin_devinfo>(arg);
    if (!d)
        return EFAULT;
    if (d->vsrc_id != 0)
        return EINVAL;
    memset(d->name, 0, sizeof d->name);
    // Copies at most one byte less than the field holds, so the zero that memset put in the last
    // byte ends the string.
    strncpy(d->name, "krvsim_sensor", sizeof d->name - 1);
    d->dev_class = IAV_VIN_CLASS_SENSOR;
    d->sub_type = 0;
    return 0;
}

// Index -2: the active mode; 0: the default mode; a mode code: whether the sensor runs that
// mode with the HDR mode, exposure kind, bit depth and frame period asked about.
int get_videoinfo(uintptr_t arg)
{
    iav_vin_videoinfo_req *r = record<iav_vin_videoinfo_req>(arg);
    if (!r)
        return EFAULT;
    if (r->vsrc_id != 0)
        return EINVAL;
    iav_vin_video_info &i = r->info;
    const vin_state &v = drv().vin;
    if (i.info_index == IAV_VIN_INFO_ACTIVE) {
        // This test also guards the dereference below: set_mode stores either the off mode or a
        // code that find_mode knows, so past this point a row is found.
        if (!v.configured || v.mode.video_mode == IAV_VIN_MODE_OFF)
            return EINVAL;
        // A mode may be kept with 0 bits or a 0 period, meaning the default; the caller is told
        // the real values, 10 bits and kDefaultPeriod.
        fill_info(i, *find_mode(v.mode.video_mode), vin_frame_period(drv()), v.mode.bits ? v.mode.bits : 10);
        return 0;
    }
    if (i.info_index == IAV_VIN_INFO_DEFAULT) {
        // Needs no configured input, so it can be asked before the first set_mode.
        fill_info(i, *find_mode(kSensorMode4k), kDefaultPeriod, 10);
        return 0;
    }
    // Other negative indexes become null here and are refused below, instead of being cast to a
    // large mode code.
    const sensor_mode *m = i.info_index > 0 ? find_mode((uint32_t)i.info_index) : nullptr;
    // The caller puts a combination in the record and learns from the errno whether it runs. Mode
    // 40 with 12 bits and period 8533334 passes, with 14 bits it gives EINVAL. Two modes, two
    // depths and six periods make 24 accepted combinations.
    if (!m || i.hdr_mode != 0 || iav_vin_exposure_kind(i) != 0 || !supported_bits(i.bits) ||
        !supported_period(i.fps))
        return EINVAL;
    fill_info(i, *m, i.fps, i.bits);
    return 0;
}

bool quiet_videoinfo(uintptr_t arg)
{
    const iav_vin_videoinfo_req *r = record<iav_vin_videoinfo_req>(arg);
    return r && r->info.info_index > 0; // the mode enumeration: up to 1.6 million requests
}

std::string describe_videoinfo(uintptr_t arg)
{
    const iav_vin_videoinfo_req *r = record<iav_vin_videoinfo_req>(arg);
    return r ? fmt(" vsrc=%u index=%d", r->vsrc_id, r->info.info_index) : std::string();
}

// Accepted in the idle state alone. All checks come before the first store, so a refused mode
// leaves the earlier one in place.
int set_mode(uintptr_t arg)
{
    const iav_vin_mode *m = record<iav_vin_mode>(arg);
    if (!m)
        return EFAULT;
    driver &d = drv();
    if (d.state != IAV_STATE_IDLE)
        return EPERM;
    // Works on a copy, as the caller's record is const and the automatic mode is replaced by a
    // real code before it is checked and kept.
    iav_vin_mode mode = *m;
    if (mode.video_mode == IAV_VIN_MODE_AUTO)
        mode.video_mode = kSensorMode4k;
    // Zero bits and a zero period pass and are stored as zero; get_videoinfo and vin_frame_period
    // turn them into defaults on reading.
    if (mode.vsrc_id != 0 || (mode.video_mode != IAV_VIN_MODE_OFF && !find_mode(mode.video_mode)) ||
        mode.hdr_mode != 0 || (mode.bits != 0 && !supported_bits(mode.bits)) ||
        (mode.frame_period != 0 && !supported_period(mode.frame_period)))
        return EINVAL;
    d.vin.mode = mode;
    // Also set for the off mode, which is why get_videoinfo tests the mode as well as this flag.
    d.vin.configured = true;
    // vin_frame_period reads this entry and not the mode's own period, so the two are written
    // together.
    d.vin_fps[0] = mode.frame_period;
    return 0;
}

std::string describe_mode(uintptr_t arg)
{
    const iav_vin_mode *m = record<iav_vin_mode>(arg);
    return m ? fmt(" vsrc=%u mode=%u hdr=%u bits=%u period=%u", m->vsrc_id, m->video_mode, m->hdr_mode, m->bits,
                   m->frame_period)
             : std::string();
}

// The mirror is the sensor's readout order: it can change while streams encode.
int set_mirror(uintptr_t arg)
{
    const iav_vin_mirror *m = record<iav_vin_mirror>(arg);
    if (!m)
        return EFAULT;
    if (drv().state == IAV_STATE_INIT)
        return EPERM;
    // The pattern is two bits, one for each direction. read_stream_settings combines them with the
    // stream's flip flags by exclusive or, so a mirror and a flip in the same direction cancel
    // out.
    if (m->vsrc_id != 0 || m->pattern > 3)
        return EINVAL;
    drv().vin.mirror = *m;
    // The mirror belongs to the input and not to one stream, so -1 is passed in place of a stream
    // id.
    media_settings_changed(-1);
    return 0;
}

int get_mirror(uintptr_t arg)
{
    iav_vin_mirror *m = record<iav_vin_mirror>(arg);
    if (!m)
        return EFAULT;
    if (m->vsrc_id != 0)
        return EINVAL;
    *m = drv().vin.mirror;
    return 0;
}

std::string describe_mirror(uintptr_t arg)
{
    const iav_vin_mirror *m = record<iav_vin_mirror>(arg);
    return m ? fmt(" vsrc=%u pattern=%u bayer=%u", m->vsrc_id, m->pattern, m->bayer_pattern) : std::string();
}

// Reads the first 32 bits of the record as the source id, so it suits requests whose record begins
// with that id.
std::string describe_vsrc(uintptr_t arg)
{
    const uint32_t *id = record<uint32_t>(arg);
    return id ? fmt(" vsrc=%u", *id) : std::string();
}

// Register writes are appended in order, duplicates included, and have no effect on the input;
// iavsim_vin_regs hands them back.
int set_reg(uintptr_t arg)
{
    const iav_vin_reg *r = record<iav_vin_reg>(arg);
    if (!r)
        return EFAULT;
    if (!drv().vin.configured)
        return EPERM;
    if (r->vsrc_id != 0)
        return EINVAL;
    g_regs.push_back(*r);
    return 0;
}

std::string describe_reg(uintptr_t arg)
{
    const iav_vin_reg *r = record<iav_vin_reg>(arg);
    return r ? fmt(" vsrc=%u addr=0x%x data=0x%x", r->vsrc_id, r->addr, r->data) : std::string();
}

int get_chip_status(uintptr_t arg)
{
    iav_vin_chip_status *c = record<iav_vin_chip_status>(arg);
    if (!c)
        return EFAULT;
    if (c->vsrc_id != 0)
        return EINVAL;
    c->status = g_chip_status;
    return 0;
}

// Checks the source and keeps nothing: the request succeeds without changing any state.
int set_stream_mode(uintptr_t arg)
{
    const iav_vin_stream_mode *s = record<iav_vin_stream_mode>(arg);
    if (!s)
        return EFAULT;
    return s->vsrc_id == 0 ? 0 : EINVAL;
}

// The sensor as the 3A sees it: a linear RGB Bayer sensor.
int get_aaa_info(uintptr_t arg)
{
    iav_vin_aaa_info *a = record<iav_vin_aaa_info>(arg);
    if (!a)
        return EFAULT;
    if (a->vsrc_id != 0)
        return EINVAL;
    // Saved because the next statement clears the whole record, the caller's source id with it.
    uint32_t id = a->vsrc_id;
    *a = {};
    a->vsrc_id = id;
    a->sensor_id = 4097;
    a->bayer_pattern = 0;
    a->hdr_mode = 0;
    a->hdr_type = 0;
    return 0;
}

} // namespace

// Does not return 0, which matters because stream_rate divides by the result. A missing entry and
// a stored 0 both give kDefaultPeriod.
uint32_t vin_frame_period(const driver &d)
{
    auto it = d.vin_fps.find(0);
    return it != d.vin_fps.end() && it->second ? it->second : kDefaultPeriod;
}

void register_vin_requests()
{
    iavsim_register(IAV_IOC_VIN_GET_DEVINFO, "IAV_IOC_VIN_GET_DEVINFO", get_devinfo, describe_vsrc);
    iavsim_register(IAV_IOC_VIN_GET_VIDEOINFO, "IAV_IOC_VIN_GET_VIDEOINFO", get_videoinfo, describe_videoinfo);
    iavsim_set_quiet(IAV_IOC_VIN_GET_VIDEOINFO, quiet_videoinfo);
    iavsim_register(IAV_IOC_VIN_GET_AAAINFO, "IAV_IOC_VIN_GET_AAAINFO", get_aaa_info, describe_vsrc);
    iavsim_set_quiet(IAV_IOC_VIN_GET_AAAINFO, [](uintptr_t) { return true; }); // once a second
    iavsim_register(IAV_IOC_VIN_SET_MODE, "IAV_IOC_VIN_SET_MODE", set_mode, describe_mode);
    iavsim_register(IAV_IOC_VIN_SET_MIRROR, "IAV_IOC_VIN_SET_MIRROR", set_mirror, describe_mirror);
    iavsim_register(IAV_IOC_VIN_GET_MIRROR, "IAV_IOC_VIN_GET_MIRROR", get_mirror, describe_vsrc);
    iavsim_register(IAV_IOC_VIN_SET_REG, "IAV_IOC_VIN_SET_REG", set_reg, describe_reg);
    iavsim_register(IAV_IOC_VIN_GET_CHIP_STATUS, "IAV_IOC_VIN_GET_CHIP_STATUS", get_chip_status, describe_vsrc);
    iavsim_register(IAV_IOC_VIN_SET_STREAM_MODE, "IAV_IOC_VIN_SET_STREAM_MODE", set_stream_mode, describe_vsrc);
}

void reset_vin(driver &d)
{
    d.vin = vin_state{};
    g_chip_status = 0;
    g_regs.clear();
}

} // namespace iavsim

using namespace iavsim;

// Gives the mode as kept: the automatic mode is already resolved, but bits and period may still be
// 0. Before the first set_mode the record is zeroed.
iav_vin_mode iavsim_vin_mode(void)
{
    IAVSIM_LOCKED;
    return drv().vin.configured ? drv().vin.mode : iav_vin_mode{};
}

uint32_t iavsim_vin_mirror(void)
{
    IAVSIM_LOCKED;
    return drv().vin.mirror.pattern;
}

// Sets what get_chip_status will answer; the value is passed through unchecked until the next
// reset_vin.
void iavsim_set_vin_chip_status(uint32_t status)
{
    IAVSIM_LOCKED;
    g_chip_status = status;
}

// Returns a copy, so the caller's list does not change with later writes or a reset.
std::vector<iav_vin_reg> iavsim_vin_regs(void)
{
    IAVSIM_LOCKED;
    return g_regs;
}
