// What the simulated video driver keeps, shared by its request handlers. Every handler
// runs with the driver locked (see iavsim_core.cpp), so none of this needs its own lock.
#pragma once
#include "iavsim.h"

#include <array>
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

struct driver {
    int state = IAV_STATE_INIT;
    std::array<stream, IAV_MAX_ENCODE_STREAMS> streams;
    iav_system_resource resource{};
    std::map<uint32_t, uint32_t> vin_fps;
    iav_vcap_cfg vcap{};
    std::map<uint32_t, iav_custom_cmd> custom;
    iavsim_hooks hooks{};
};

// The request itself (iav_ioctl in simulation): 0, or -1 with errno.
int dispatch(unsigned long request, uintptr_t arg);
// The driver's lock, for the inspection calls of iavsim.h; the driver is loaded on first use.
std::recursive_mutex &driver_lock();
#define IAVSIM_LOCKED std::lock_guard<std::recursive_mutex> iavsim_guard(iavsim::driver_lock())

// The driver; only with the lock held (inside a handler or an iavsim_* call).
driver &drv();
// Fresh driver content (called by iavsim_reset with the lock held).
void reset_streams(driver &d);
void reset_resource(driver &d);

// Registration of the built-in requests, one function per group.
void register_encode_requests();
void register_stream_requests();
void register_misc_requests();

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
