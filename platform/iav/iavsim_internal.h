// What the simulated video driver keeps, shared by its request handlers. Every handler
// runs with the driver locked (see iavsim_core.cpp), so none of this needs its own lock.
#pragma once
#include "iavsim.h"

#include <sys/types.h>

#include <array>
#include <utility>
#include <map>
#include <mutex>
#include <string>

namespace iavsim {

struct stream {
    int state = IAV_STREAM_STATE_IDLE;
    int starting_queries = 0; // knobs: state queries answered "starting" / "stopping"
    int stopping_queries = 0;
    int pending = 0;                          // queries left in the transitional state
    std::map<uint32_t, iav_stream_cfg> items; // items written by requests
    iav_h26x_cfg h264{};
    iav_h26x_cfg h265{};
    iav_mjpeg_cfg mjpeg{};
    int idr_requests = 0;
};

// The video input (source 0; the camera has one sensor).
struct vin_state {
    bool configured = false; // a mode was set since the driver was loaded
    iav_vin_mode mode{};
    iav_vin_mirror mirror{0, 0, 255};
};

struct vout_state {
    bool present = true; // knob: an output that is not detected answers ENODEV
    bool mode_set = false;
    iav_vout_mode mode{};
    iav_vout_params params{};
    uint32_t video_on = 0;
    bool halted = false;
    uint32_t fb_id = 0;
};

struct driver {
    int state = IAV_STATE_INIT;
    std::array<stream, IAV_MAX_ENCODE_STREAMS> streams;
    iav_system_resource resource{};
    vin_state vin;
    std::array<vout_state, IAV_VOUT_NUM> vout;
    std::array<iav_pyramid_cfg, IAV_MAX_CHANNELS> pyramid{};
    std::array<iav_custom_pyramid_cfg, IAV_MAX_CHANNELS> custom_pyramid{};
    iav_buf_body bufs[IAV_MAX_CHANNELS][IAV_MAX_SRC_BUFFERS]{}; // configured bodies
    iav_buf_body applied[IAV_MAX_CHANNELS][IAV_MAX_SRC_BUFFERS]{}; // bodies in effect
    std::map<std::pair<uint32_t, uint32_t>, iav_video_proc> proc_items; // other items by {cid, first word}
    std::map<uint32_t, iav_debug_cfg> debug;                            // by option id
    iav_enter_idle boot{};                                              // the last idle request
    std::map<uint32_t, uint32_t> vin_fps;
    iav_vcap_cfg vcap{};
    std::map<uint32_t, iav_custom_cmd> custom;
    iavsim_hooks hooks{};
};

// The request itself (iav_ioctl in simulation): 0, or -1 with errno. `size` is the size of
// the caller's record when it is known, else 0.
int dispatch(unsigned long request, uintptr_t arg, size_t size = 0);
// The driver's lock, for the inspection calls of iavsim.h; the driver is loaded on first use.
std::recursive_mutex &driver_lock();
#define IAVSIM_LOCKED std::lock_guard<std::recursive_mutex> iavsim_guard(iavsim::driver_lock())

// The driver; only with the lock held (inside a handler or an iavsim_* call).
driver &drv();
// Fresh driver content (called by iavsim_reset with the lock held).
void reset_streams(driver &d);
void reset_resource(driver &d);

void reset_io(driver &d);
// The bodies configured while idle take effect (entering preview).
void apply_configured_bodies(driver &d);

// Registration of the built-in requests, one function per group.
void register_encode_requests();
void register_stream_requests();
void register_misc_requests();
void register_vin_requests();
void register_vout_requests();
void register_vproc_requests();
void register_frame_requests();
void register_osd_requests();

// The on-screen display's requests that other handlers pass on (iavsim_osd.cpp).
int osd_channel_info(iav_query_info *q);
int osd_get_privacy_mask(iav_video_proc *v);
int osd_cfg_privacy_mask(const iav_video_proc *v);
int osd_apply_privacy_mask(uint32_t chan_map);
void osd_reset();
struct picture;
// Blends the stream's enabled overlay areas and the applied privacy mask into a picture of
// the stream (called by the encoder threads without the driver lock).
void osd_blend(uint32_t stream, picture &p);

// The encoding data plane (iavsim_media.cpp). The notifications run with the driver lock
// held and never wait; media_reset ends every encoder thread and must be called without it.
void media_stream_started(uint32_t id);
void media_stream_stopped(uint32_t id);
void media_idr_requested(uint32_t id);
void media_settings_changed(int id); // -1: every stream (the input changed)
void media_reset();
// The input's frame period in ticks of the 512 MHz clock (the mode's own when none was set).
uint32_t vin_frame_period(const driver &d);
// Frames dropped from the descriptor queue since the driver was loaded.
uint32_t frame_drops();
// The bitstream buffer as iav_mmap() maps it in simulation.
void *map_bsb(size_t length, int prot, off_t offset);
// IAV_IOC_QUERY_DESC query 6 (with the lock held).
int query_canvas_desc(iav_query_desc *q);

// Shared helpers of the handlers.
bool valid_stream(uint32_t id);
int stream_codec(const stream &s);
// The item data the stream holds: what was written, else the driver's built-in value.
iav_stream_cfg stream_item(uint32_t id, uint32_t item);
// Whether the driver state allows changing stream configuration (preview or encoding).
bool configurable_state();
// After stream states changed: encoding while any stream starts, encodes or stops, else
// preview (when the driver was encoding).
void update_driver_state();
void set_stream_idle(uint32_t id);
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

template <typename T> T *record(uintptr_t arg)
{
    return reinterpret_cast<T *>(arg);
}

} // namespace iavsim
