// The simulated driver's states: idle and preview, encode start, stop and abort of stream
// masks, and the state queries that report them.
#include "iavsim_internal.h"
#include "iavsim_transcode.h"

#include <cerrno>

namespace iavsim {

namespace {

// Moves the driver between idle, preview and encoding, and starts, stops, aborts and reports
// single streams. A stream mask is checked in full first; then each selected stream changes state,
// and update_driver_state() derives the driver's state from what is left running. Transitions have
// no timer: starting and stopping streams settle while IAV_INFO_STREAM is queried. Streams end
// through set_stream_idle(), which also ends memory encoding and the encoder thread and calls the
// hook. The usual order is an input mode, idle, preview, then start.
const uint32_t kAllStreams = (1u << IAV_MAX_ENCODE_STREAMS) - 1;

// Starting and stopping count as busy too, so such a stream cannot be started again and keeps the
// driver in the encoding state.
bool busy(int state)
{
    return state != IAV_STREAM_STATE_IDLE;
}

// A stream that encodes from memory is fed by IAV_IOC_SET_RAW_ENCODE; the others draw the
// input's pictures.
void call_started(uint32_t id)
{
    if (!encode_from_memory())
        media_stream_started(id);
    // The hook is optional. It runs with the driver's lock held; the lock is recursive, so a hook
    // may use the inspection calls from the same thread.
    if (drv().hooks.stream_started)
        drv().hooks.stream_started((int)id);
}

int get_state(uintptr_t arg)
{
    int *state = record<int>(arg);
    if (!state)
        return EFAULT;
    *state = drv().state;
    return 0;
}

// Idle from any state; streams still encoding are cut off. The boot parameters are kept
// for inspection.
int enter_idle(uintptr_t arg)
{
    const iav_enter_idle *r = record<iav_enter_idle>(arg);
    if (!r)
        return EFAULT;
    // Streams go first, so a stop hook called from here still reads the former driver state.
    for (uint32_t i = 0; i < IAV_MAX_ENCODE_STREAMS; i++)
        set_stream_idle(i);
    drv().boot = *r;
    // Set directly, because update_driver_state() chooses only between encoding and preview.
    drv().state = IAV_STATE_IDLE;
    return 0;
}

std::string describe_idle(uintptr_t arg)
{
    const iav_enter_idle *r = record<iav_enter_idle>(arg);
    return r ? fmt(" flags=0x%x", r->flags) : std::string();
}

// Preview needs an input mode; the source buffers as configured in idle take effect.
int enable_preview(uintptr_t)
{
    driver &d = drv();
    // A second request while already in preview gets EPERM as well.
    if (d.state != IAV_STATE_IDLE || !d.vin.configured)
        return EPERM;
    apply_configured_bodies(d);
    d.state = IAV_STATE_PREVIEW;
    return 0;
}

// Refuses an empty mask and bits past the last stream. The constant is widened before it is
// inverted: a 32-bit inversion would have zeros in the upper half, and a stray bit 40 would pass
// on a 64-bit build.
bool valid_mask(uintptr_t mask)
{
    return mask != 0 && (mask & ~(uintptr_t)kAllStreams) == 0;
}

// Checks the whole mask before any stream changes, so a refused request leaves the stream states
// as they were. It is accepted while encoding too, which lets streams join those already running.
int start_encode(uintptr_t mask)
{
    driver &d = drv();
    if (d.state != IAV_STATE_PREVIEW && d.state != IAV_STATE_ENCODING)
        return EPERM;
    if (!valid_mask(mask))
        return EINVAL;
    for (uint32_t i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        if (!(mask & (1u << i)))
            continue;
        // The lowest failing stream decides the error. With mask 0x6, stream 1 busy and stream 2
        // without a codec, the answer is EBUSY.
        if (stream_codec(d.streams[i]) == IAV_STREAM_TYPE_NONE)
            return EINVAL;
        if (busy(d.streams[i].state))
            return EBUSY;
    }
    if (encode_from_memory()) {
        for (uint32_t i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
            // A refusal undoes the streams accepted before it. With mask 0xB and stream 3 refused,
            // j runs from 0 to 2, stops 0 and 1 and skips 2, which was not asked for.
            if ((mask & (1u << i)) && !rawenc_stream_start(i)) {
                for (uint32_t j = 0; j < i; j++)
                    if (mask & (1u << j))
                        rawenc_stream_stop(j);
                return EINVAL;
            }
        }
    }
    for (uint32_t i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        if (!(mask & (1u << i)))
            continue;
        stream &s = d.streams[i];
        // With starting_queries at 2, two queries answer "starting" and the third "encoding"; with
        // 0 the stream encodes at once.
        s.pending = s.starting_queries;
        s.state = s.pending > 0 ? IAV_STREAM_STATE_STARTING : IAV_STREAM_STATE_ENCODING;
        // Called after the stream's state is set, so a hook sees the stream started; the driver's
        // own state follows after the loop.
        call_started(i);
    }
    d.state = IAV_STATE_ENCODING;
    return 0;
}

int stop_encode(uintptr_t mask)
{
    driver &d = drv();
    if (d.state != IAV_STATE_ENCODING)
        return EPERM;
    if (!valid_mask(mask))
        return EINVAL;
    // One selected stream that is idle, starting or already stopping refuses the whole request
    // before anything changes. A starting stream can be ended with abort instead.
    for (uint32_t i = 0; i < IAV_MAX_ENCODE_STREAMS; i++)
        if ((mask & (1u << i)) && d.streams[i].state != IAV_STREAM_STATE_ENCODING)
            return EINVAL;
    for (uint32_t i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        if (!(mask & (1u << i)))
            continue;
        stream &s = d.streams[i];
        // A stream with stopping queries keeps its encoder thread for now; the query that settles
        // it calls set_stream_idle().
        if (s.stopping_queries > 0) {
            s.state = IAV_STREAM_STATE_STOPPING;
            s.pending = s.stopping_queries;
        } else {
            set_stream_idle(i);
        }
    }
    update_driver_state();
    return 0;
}

// Any stream of the mask, whatever its state, is idle afterwards.
int abort_encode(uintptr_t mask)
{
    driver &d = drv();
    if (d.state != IAV_STATE_PREVIEW && d.state != IAV_STATE_ENCODING)
        return EPERM;
    if (!valid_mask(mask))
        return EINVAL;
    for (uint32_t i = 0; i < IAV_MAX_ENCODE_STREAMS; i++)
        if (mask & (1u << i))
            set_stream_idle(i);
    update_driver_state();
    return 0;
}

std::string describe_mask(uintptr_t mask)
{
    return fmt(" mask=0x%lx", (unsigned long)mask);
}

// A stream in a transitional state reports it `pending` more times, then settles.
uint32_t report_stream_state(stream &s, uint32_t id)
{
    // Copied before the change, so the query that uses up the last pending count still reports the
    // transitional state.
    uint32_t reported = (uint32_t)s.state;
    if (s.state == IAV_STREAM_STATE_STARTING || s.state == IAV_STREAM_STATE_STOPPING) {
        // The test also covers a state forced by iavsim_set_stream_state() with pending at 0: the
        // count drops to -1 and the stream settles after one query.
        if (--s.pending <= 0) {
            if (s.state == IAV_STREAM_STATE_STARTING)
                s.state = IAV_STREAM_STATE_ENCODING;
            else
                set_stream_idle(id);
            // When the last busy stream has just gone idle, this returns the driver to preview.
            update_driver_state();
        }
    }
    return reported;
}

int query_info(uintptr_t arg)
{
    iav_query_info *q = record<iav_query_info>(arg);
    if (!q)
        return EFAULT;
    switch (q->qid) {
    case IAV_INFO_STREAM:
        // The id comes from the caller and indexes the stream array below, so it is checked first.
        if (!valid_stream(q->arg.stream.id))
            return EINVAL;
        q->arg.stream.state = report_stream_state(drv().streams[q->arg.stream.id], q->arg.stream.id);
        return 0;
    case IAV_INFO_DRIVER:
    case IAV_INFO_CANVAS:
        for (uint32_t &w : q->arg.words)
            w = 0;
        return 0;
    case IAV_INFO_CHANNEL:
        return osd_channel_info(q);
    case IAV_INFO_FRAME_FLUSH:
        for (uint32_t &w : q->arg.words)
            w = 0;
        q->arg.words[0] = frame_drops();
        return 0;
    default:
        return EINVAL;
    }
}

std::string describe_query_info(uintptr_t arg)
{
    const iav_query_info *q = record<iav_query_info>(arg);
    if (!q)
        return std::string();
    if (q->qid == IAV_INFO_STREAM)
        return fmt(" query=%u stream=%u", q->qid, q->arg.stream.id);
    return fmt(" query=%u", q->qid);
}

} // namespace

// Common end of every stream. It may be called for a stream that is already idle: the thread and
// the hook are told only if the stream was busy, so a stop is not announced twice.
void set_stream_idle(uint32_t id)
{
    stream &s = drv().streams[id];
    // Must be read before the state is overwritten on the next line.
    bool was_busy = busy(s.state);
    s.state = IAV_STREAM_STATE_IDLE;
    s.pending = 0;
    rawenc_stream_stop(id);
    if (was_busy)
        media_stream_stopped(id);
    if (was_busy && drv().hooks.stream_stopped)
        drv().hooks.stream_stopped((int)id);
}

// Leaves the initial and idle states alone, so ending streams during an idle request cannot lift
// the driver into preview.
void update_driver_state()
{
    driver &d = drv();
    if (d.state != IAV_STATE_ENCODING && d.state != IAV_STATE_PREVIEW)
        return;
    bool any = false;
    for (const stream &s : d.streams)
        any = any || busy(s.state);
    d.state = any ? IAV_STATE_ENCODING : IAV_STATE_PREVIEW;
}

void register_encode_requests()
{
    iavsim_register(IAV_IOC_GET_IAV_STATE, "IAV_IOC_GET_IAV_STATE", get_state, nullptr);
    iavsim_register(IAV_IOC_ENTER_IDLE, "IAV_IOC_ENTER_IDLE", enter_idle, describe_idle);
    iavsim_register(IAV_IOC_ENABLE_PREVIEW, "IAV_IOC_ENABLE_PREVIEW", enable_preview, nullptr);
    iavsim_register(IAV_IOC_START_ENCODE, "IAV_IOC_START_ENCODE", start_encode, describe_mask);
    iavsim_register(IAV_IOC_STOP_ENCODE, "IAV_IOC_STOP_ENCODE", stop_encode, describe_mask);
    iavsim_register(IAV_IOC_ABORT_ENCODE, "IAV_IOC_ABORT_ENCODE", abort_encode, describe_mask);
    iavsim_register(IAV_IOC_QUERY_INFO, "IAV_IOC_QUERY_INFO", query_info, describe_query_info);
}

} // namespace iavsim

using namespace iavsim;

int iavsim_state(void)
{
    IAVSIM_LOCKED;
    return drv().state;
}

// Forces the driver state without the handlers' checks; streams, threads and hooks are not
// touched.
void iavsim_set_state(int state)
{
    IAVSIM_LOCKED;
    drv().state = state;
}

int iavsim_stream_state(int stream)
{
    IAVSIM_LOCKED;
    return valid_stream((uint32_t)stream) ? drv().streams[stream].state : IAV_STREAM_STATE_INVALID;
}

// Writes only the state field: no thread starts or stops, no hook runs, and the driver state is
// not updated.
void iavsim_set_stream_state(int stream, int state)
{
    IAVSIM_LOCKED;
    if (valid_stream((uint32_t)stream))
        drv().streams[stream].state = state;
}

// Takes effect at the next start or stop, which copies the value into `pending`; a transition
// already under way keeps its count.
void iavsim_set_transition_queries(int stream, int starting, int stopping)
{
    IAVSIM_LOCKED;
    if (!valid_stream((uint32_t)stream))
        return;
    drv().streams[stream].starting_queries = starting;
    drv().streams[stream].stopping_queries = stopping;
}
