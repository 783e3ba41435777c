// The simulated video driver: an in-process stand-in for /dev/iav, driven through
// iav_ioctl() and inspected by tests.
//
// What it models (the control plane):
// - The driver state: init (-1) until the first ENTER_IDLE, idle (0), preview (1) after
//   ENABLE_PREVIEW from idle, encoding (2) while a stream starts or encodes. ENTER_IDLE is
//   accepted in any state and aborts every stream. Requests out of order are refused:
//   EPERM for a request the driver state does not allow, EBUSY for a change to a stream
//   that encodes, EINVAL for a bad stream, item, codec or mask, and for a typed record
//   whose size is not the one the interface gives (iav_record_size.h), ENOTTY for a request
//   code the interface does not have (iav_ioc.h). Both are journaled and logged.
// - Per stream (13): its state (idle, starting, encoding, stopping), its items (format,
//   frame factor, GOP, rate control, slices... each kept as written and read back), its
//   H.264, H.265 and MJPEG configuration, and the key frames asked for. Items of the
//   H.264 family (0x1000..0x1FFF) are refused on an H.265 or MJPEG stream and the other
//   way round, except the forced-IDR items, which ask any configured stream for a key frame.
// - The system resource record, the input frame rate per source, the capture
//   configuration, the board's custom commands and the frame-sync processing.
// - A journal of every request, in memory (iavsim_journal) and, in simulation, one line per
//   request in $KRV_ROOT/sim/iav.log.
// - Fault injection: the next requests of one code fail with a chosen errno.
//
// - The video input (one sensor on source 0: its modes, frame rate, mirror pattern), the two
//   video outputs (0 SDI, 1 HDMI), the pyramid, the source buffers' video-proc items and
//   their scaling capability.
//   Input mode, resource, pyramid and output modes change only while idle; preview needs an
//   input mode.
// - The encoding data plane (iavsim_media.cpp): every stream that encodes runs a thread that
//   draws a moving test picture and encodes it with libavcodec (H.264, H.265, MJPEG) at the
//   stream's size, rate, GOP and bit rate, paced by the monotonic clock; the frames land in
//   the bitstream buffer (one ring shared by all streams, mapped twice in a row) and their
//   descriptors queue in time order for IAV_IOC_QUERY_DESC. A stream whose format item gives
//   no size encodes the whole picture of its source buffer (the buffer on its canvas). As
//   the SoC encoder does, the rate control budgets the average bit rate over the source's
//   frames: a stream that keeps num of every den frames (item 1) gets num/den of it.
#pragma once
#include "iav_api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One request as the driver saw it.
struct iavsim_entry {
    unsigned long request;
    std::string name; // "IAV_IOC_SET_STREAM_CONFIG"
    std::string text; // the name and what tells the request apart: "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x1001"
    int result;       // 0 or -1
    int error;        // errno of a failed request, else 0
};

// Back to a freshly loaded driver: state init, streams unconfigured and idle, built-in
// resource, no journal, no faults, no knobs, no hooks. The registered requests stay.
void iavsim_reset(void);

// ---- journal ----
std::vector<iavsim_entry> iavsim_journal(void);
std::vector<std::string> iavsim_journal_texts(void);
void iavsim_journal_clear(void);

// ---- fault injection ----
// The next `count` requests with this code fail with `error` (after `skip` of them
// passed). A later call for the same code replaces the earlier one.
void iavsim_fail(unsigned long request, int error, int count, int skip = 0);

// ---- driver state ----
int iavsim_state(void);
// Puts the driver into a state directly (tests that do not run a bring-up).
void iavsim_set_state(int state);

// ---- streams ----
int iavsim_stream_state(int stream);
// Puts a stream into a state directly, without starting or stopping anything (tests of the
// requests that only look at the state).
void iavsim_set_stream_state(int stream, int state);
// Knobs: after a start the stream answers "starting" to its next `starting` state queries
// before it encodes; after a stop it answers "stopping" to `stopping` queries before it is
// idle. 0 (the default) makes both immediate.
void iavsim_set_transition_queries(int stream, int starting, int stopping);
// The item data as the driver holds it (its built-in value when never written).
iav_stream_cfg iavsim_stream_item(int stream, uint32_t item);
// Replaces the item data the driver holds, as if the driver had changed it itself.
void iavsim_put_stream_item(int stream, uint32_t item, const iav_stream_cfg &cfg);
// Whether the item was ever written by a request.
bool iavsim_stream_item_written(int stream, uint32_t item);
iav_h26x_cfg iavsim_h26x_config(int stream, int type); // type IAV_STREAM_TYPE_H264 or _H265
void iavsim_put_h26x_config(int stream, int type, const iav_h26x_cfg &cfg);
iav_mjpeg_cfg iavsim_mjpeg_config(int stream);
// Key frames asked for since the reset.
int iavsim_idr_requests(int stream);

// ---- other records ----
iav_system_resource iavsim_resource(void);
void iavsim_put_resource(const iav_system_resource &res);
uint32_t iavsim_vin_fps(uint32_t vsrc_id); // ticks of the 512 MHz clock, 0 when never set
iav_vcap_cfg iavsim_vcap_cfg(void);
iav_custom_cmd iavsim_custom_cmd(uint32_t cmd); // the data last written with that command

// ---- input, outputs, source buffers ----
iav_vin_mode iavsim_vin_mode(void); // all zero before a mode was set
uint32_t iavsim_vin_mirror(void);
void iavsim_set_vin_chip_status(uint32_t status); // what IAV_IOC_VIN_GET_CHIP_STATUS reports
std::vector<iav_vin_reg> iavsim_vin_regs(void);   // calibration rows written
struct iavsim_vout {
    bool mode_set;
    iav_vout_mode mode;
    iav_vout_params params;
    uint32_t video_on;
    bool halted;
};
iavsim_vout iavsim_vout_state(int id);
// Knob: an output that is not present answers its requests with ENODEV (kept over resets).
void iavsim_set_vout_present(int id, bool present);
iav_buf_body iavsim_buffer(int chan, int buf); // the body in effect
iav_pyramid_cfg iavsim_pyramid(int chan);
bool iavsim_debug_option(uint32_t option, iav_debug_cfg *out); // whether it was set, and how
iav_enter_idle iavsim_boot_params(void);                        // of the last ENTER_IDLE

// ---- bitstream buffer and encoding ----
// Knob: the size of the bitstream buffer (default 32 MiB, again at each reset; 0: not
// allocated). Takes effect for the next mapping; earlier mappings keep the old buffer.
void iavsim_set_bsb_size(uint32_t bytes);
// Knob: how the encoder threads work. Live encodes every frame when it is due; loop encodes
// one stretch of whole GOPs once and plays it again and again with running time stamps (for
// sizes live encoding cannot keep up with); auto chooses by codec and pixel rate; off
// encodes nothing (tests of the control plane). The environment variable IAVSIM_ENCODE
// (live, loop, auto, off) sets the starting value. A change applies to streams started after it.
enum iavsim_encode_mode {
    IAVSIM_ENCODE_AUTO = 0,
    IAVSIM_ENCODE_LIVE = 1,
    IAVSIM_ENCODE_LOOP = 2,
    IAVSIM_ENCODE_OFF = 3,
};
void iavsim_set_encode_mode(iavsim_encode_mode mode);
struct iavsim_stats {
    uint64_t frames;     // frames put into the bitstream buffer
    uint64_t key_frames;
    uint64_t bytes;
    uint64_t reopened;   // encoder re-opened for a changed setting
    bool looping;        // playing a pre-encoded loop
    double fps;          // the rate the stream runs at
};
iavsim_stats iavsim_stream_stats(int stream);
uint32_t iavsim_frame_drops(void); // descriptors dropped because nobody fetched them in time

// ---- extension points ----
// A request handler runs with the driver locked and returns 0 or an errno; `arg` is the
// record's address or the value. A describer gives what tells one request of its code
// apart from another (the journal puts the name in front); it may be null.
typedef int (*iavsim_handler)(uintptr_t arg);
typedef std::string (*iavsim_describer)(uintptr_t arg);
// Whether a request stays out of the journal whatever its result (asked before it runs).
typedef bool (*iavsim_quiet_fn)(uintptr_t arg);
// Adds or replaces the handler of a request code. `quiet` requests are counted but not
// journaled (enumerations that run to millions of requests).
void iavsim_register(unsigned long request, const char *name, iavsim_handler handler, iavsim_describer describe,
                     bool quiet = false);
// A finer quiet rule for a request code: requests it names are counted, not journaled.
void iavsim_set_quiet(unsigned long request, iavsim_quiet_fn quiet);
// The handler of this code runs without the driver lock (it may wait for frames); it takes
// the lock itself where it reads driver state.
void iavsim_set_unlocked(unsigned long request);
// How many times a request code was handled (also the quiet ones).
unsigned long iavsim_request_count(unsigned long request);

// Called with the driver locked, so they must not send requests themselves.
struct iavsim_hooks {
    void (*stream_started)(int stream);   // the stream encodes
    void (*stream_stopped)(int stream);   // the stream is idle again (stop, abort, idle)
    void (*idr_requested)(int stream);    // a forced-IDR item
    void (*item_written)(int stream, uint32_t item);
};
void iavsim_set_hooks(const iavsim_hooks &hooks);

// ---- on-screen display ----
// The overlay insert last handed over for a stream (all zero before).
overlay_insert_t iavsim_overlay_insert(int stream);
// Reads the overlay partition (palettes from 0, pixel buffers from 0x4000).
bool iavsim_overlay_read(uint32_t offset, void *out, size_t len);
struct iavsim_privacy_mask_state {
    iav_privacy_mask cfg;     // as last configured
    bool configured;
    iav_privacy_mask applied; // what the pictures show
    uint32_t applies;
};
iavsim_privacy_mask_state iavsim_privacy_mask(int chan);
// One cell of a channel's privacy mask.
bool iavsim_mask_bit(int chan, uint32_t row, uint32_t cell);
// The stream's overlay composited over a mid-grey picture of the given size (RGB PNG), and
// a channel's mask bits as a grey PNG (one pixel per cell): 0, or -1.
int iavsim_overlay_write_png(int stream, int width, int height, const std::string &path);
int iavsim_mask_write_png(int chan, const std::string &path);

// ---- decoding and encoding from memory (the transcode tool's requests) ----
// The decoder decodes each access unit it is handed with libavcodec and writes NV12
// pictures into the frame buffer named by IAV_IOC_ENTER_DECODE_MODE. Streams started while
// the encode-from-memory switches of the system resource are set (IAV_RESOURCE_ENC_FROM_MEMORY)
// encode the pictures fed by IAV_IOC_SET_RAW_ENCODE into $KRV_ROOT/sim/stream<N>.*, instead
// of drawing the input's pictures.
// Knob: the size of the bitstream buffer (memory part 1), which the decoder reads as the
// encoder fills it: the same as iavsim_set_bsb_size(). Back to 32 MiB at the next reset.
void iavsim_set_decode_bsb_size(uint32_t bytes);
// Reads simulated physical memory (bitstream buffer, high memory, anonymous parts); false
// when the range does not lie inside one of them.
bool iavsim_phys_read(uint64_t addr, void *out, size_t len);
uint32_t iavsim_decoded_pictures(void);      // written to the frame buffer since decode mode was entered
uint32_t iavsim_decode_lost_pictures(void);  // decoded but with no room in the frame buffer
uint32_t iavsim_raw_encoded(int stream);     // pictures encoded for the stream since it started
