// The fan-out: one encoded frame of one stream to the USB device and then to every sink on the
// stream's video or audio list, through the sender of the sink's kind, under the list's mutex.
// What a failed send does depends on the kind: an RTSP connection (RTP, WebSocket) is marked
// through the RTSP server's error hook, an RTMP link is torn down at once, the rest is logged.
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"

#include "audio/krv_audio.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
#include "video/krv_video.h"
#include "stream/rtspserver/rtsp_server.h"
#include "record/mp4_write.h"
#include "record/ts_write.h"
#include "stream/rtmp/rtmp_link.h"
#include "stream/rtmp_audio.h"
#include "stream/ts_output.h"
#include "stream/ndi/ndi_frames.h"
#include "stream/ndi/ndi_sender.h"
#include "usb/ucam_file.h"
#include "stream/websocket/websocket_sink.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace
{

mediasend_err_fn g_err_handler = rtspserver_mediasend_err_handler;
std::atomic<fanout_video_done_fn> g_video_done{nullptr};


struct snap_t {
    const uint8_t *data;
    int len;
};

enum fail_action {
    FAIL_LOG,    // log only
    FAIL_RTSP,   // the RTSP server's error hook with the sink's socket, then the log
    FAIL_RTMP,   // unlock, tear the link down, return -1
    FAIL_IGNORE, // nothing
};

template <typename F> struct sender_row {
    uint32_t type;
    int (*send)(int slot, F *frame, stream_sink_t *sink); // null: the sink gets nothing
    fail_action fail;
    const char *log;   // on -1 (before the teardown for RTMP)
    const char *after; // RTMP: after the teardown
};

int sink_socket(const stream_sink_t *sink)
{
    switch (sink->type) {
    case SINK_TYPE_RTP_UDP:
        return sink->u.rtp_usink.sock;
    case SINK_TYPE_RTP_TCP:
        return sink->u.rtp_tsink.sock;
    default:
        return sink->u.ws_sink.sock;
    }
}

// An audio sink made before the audio changed its encoding, rate or channels: a consumer whose
// description was given out of band (an RTSP session's SDP, an RTMP publish's sequence header)
// gets no frame of the new form. An RTSP session is ended through the error hook (its viewer
// can describe and play again); an RTMP link is published again by its restart; the consumers
// whose stream describes itself (TS with its PMT and ADTS headers, the recorders, the SDK and
// NDI) go on with the new form. True when the frame is not for this sink.
bool audio_form_stale(stream_sink_t *sink, uint32_t generation)
{
    if (sink->audio_form == generation)
        return false;
    switch (sink->type) {
    case SINK_TYPE_RTP_UDP:
    case SINK_TYPE_RTP_TCP:
    case SINK_TYPE_WS_H264:
        if (sink->audio_form != UINT32_MAX) {
            KRV_SYSLOG(LOG_INFO, SOC_TAG, "audio changed under the description of socket %d: the session ends\n",
                       sink_socket(sink));
            g_err_handler(sink_socket(sink));
            sink->audio_form = UINT32_MAX;
        }
        return true;
    case SINK_TYPE_RTMP:
        return true;
    default:
        sink->audio_form = generation;
        return false;
    }
}

// A sender whose peer stalls fails every frame (a full queue drops each one): its line comes
// at most once per 10 s per row, with the count held back since, never once per frame. RTSP
// and RTMP failures end their sink and are told at once.
void log_failure(const char *text)
{
    static std::mutex lock;
    static std::unordered_map<const char *, krv_log_every> every;
    unsigned skipped = 0;
    bool due;
    {
        std::lock_guard<std::mutex> hold(lock);
        due = every.try_emplace(text, 10).first->second.due(&skipped);
    }
    if (!due)
        return;
    if (skipped)
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "%s (%u more since)\n", text, skipped);
    else
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "%s\n", text);
}

// A video sink whose session was described under an older form of its stream (another codec,
// picture size or profile): the RTSP session is ended through the error hook, once, and gets
// no frame of the new form. True when the frame is not for this sink. The other consumers
// describe themselves in band (TS with its PMT, the recorders, SDK, NDI), follow a change by
// themselves (an SRT connection, the RTMP publish) or carry only one codec.
bool video_form_ended(stream_sink_t *sink, int slot)
{
    if (sink->type != SINK_TYPE_RTP_UDP && sink->type != SINK_TYPE_RTP_TCP)
        return false;
    if (!video_form_stale(sink, slot))
        return false;
    if (__atomic_load_n(&sink->video_form, __ATOMIC_RELAXED) != kVideoFormEnded) {
        KRV_SYSLOG(LOG_INFO, SOC_TAG, "video changed under the description of socket %d: the session ends\n",
                   sink_socket(sink));
        sink_set_video_form(sink, kVideoFormEnded);
        g_err_handler(sink_socket(sink));
    }
    return true;
}

// Walks one list: every sink of a row's type gets the frame; a type without a row is logged
// when `log_unknown`.
template <typename F, size_t N>
int walk(int slot, F *frame, bool video, const sender_row<F> (&rows)[N], bool log_unknown)
{
    if (slot < 0 || slot >= STREAM_SINK_SLOTS)
        return 0;
    stream_sink_list_t &l = stream_sink_list[slot];
    pthread_mutex_t *mutex = video ? &l.vmutex : &l.amutex;
    list_head *head = video ? &l.vhead : &l.ahead;
    uint32_t generation = video ? 0 : krv_audio_form_generation();
    pthread_mutex_lock(mutex);
    for (list_head *p = head->next; p != head; p = p->next) {
        auto *sink = reinterpret_cast<stream_sink_t *>(p);
        if (video ? video_form_ended(sink, slot) : audio_form_stale(sink, generation))
            continue;
        const sender_row<F> *row = nullptr;
        for (const sender_row<F> &r : rows)
            if (r.type == sink->type) {
                row = &r;
                break;
            }
        if (!row) {
            if (log_unknown)
                KRV_SYSLOG(LOG_ERR, SOC_TAG, " wrong sink type 0x%x\n", sink->type);
            continue;
        }
        if (!row->send || row->send(slot, frame, sink) != -1)
            continue;
        switch (row->fail) {
        case FAIL_RTSP:
            g_err_handler(sink_socket(sink));
            [[fallthrough]];
        case FAIL_LOG:
            log_failure(row->log);
            break;
        case FAIL_RTMP: {
            KRV_SYSLOG(LOG_ERR, SOC_TAG, "%s\n", row->log);
            void *link = sink->u.rtmp_sink.link;
            pthread_mutex_unlock(mutex);
            rtmp_link_teardown(slot, link);
            KRV_SYSLOG(LOG_ERR, SOC_TAG, "%s\n", row->after);
            return -1;
        }
        case FAIL_IGNORE:
            break;
        }
    }
    pthread_mutex_unlock(mutex);
    return 0;
}

// The RTP sinks of one video frame share its cut into packets (RTP senders); the bench hook
// learns when every sink had the frame.
template <size_t N> int walk_video(int slot, venc_frame_desc_t *frame, const sender_row<venc_frame_desc_t> (&rows)[N])
{
    rtp_plan_scope(frame);
    int r = walk(slot, frame, true, rows, true);
    rtp_plan_scope(nullptr);
    if (fanout_video_done_fn done = g_video_done.load(std::memory_order_relaxed))
        done(slot, frame);
    return r;
}

typedef venc_frame_desc_t V;
typedef audio_frame_t A;

// A live-view sink whose stream changed to a codec its view cannot carry: its client is told
// and let go (the H.264 view carries H.264 only, the MJPEG view JPEG pictures only).
int ws_now_h264(int, V *, stream_sink_t *s)
{
    return ws_close_uncarried(&s->u.ws_sink, "the stream changed to H.264; ask for /first or /second");
}
int ws_now_h265(int, V *, stream_sink_t *s)
{
    return ws_close_uncarried(&s->u.ws_sink, "the stream changed to H.265; the live view carries H.264 or MJPEG");
}
int ws_now_mjpeg(int, V *, stream_sink_t *s)
{
    return ws_close_uncarried(&s->u.ws_sink, "the stream changed to MJPEG; ask for /mjpeg");
}

const sender_row<V> kH264[] = {
    {SINK_TYPE_RTP_UDP, [](int, V *f, stream_sink_t *s) { return send_h264_pack_rtpudp(f, &s->u.rtp_usink); },
     FAIL_RTSP, "send_h264_pack_rtpudp return -1", nullptr},
    {SINK_TYPE_RTP_TCP, [](int, V *f, stream_sink_t *s) { return send_h264_pack_rtptcp(f, &s->u.rtp_tsink); },
     FAIL_RTSP, "send_h264_pack_rtptcp return -1", nullptr},
    {SINK_TYPE_SDK_TCP, [](int i, V *f, stream_sink_t *s) { return send_h264_pack_sdktcp(i, f, &s->u.sdk_tsink); },
     FAIL_LOG, "send_h264_pack_sdktcp return -1", nullptr},
    {SINK_TYPE_RTMP, [](int, V *f, stream_sink_t *s) { return send_h264_pack_rtmpclient(f, &s->u.rtmp_sink); },
     FAIL_RTMP, "send_h264_pack_rtmpclient return -1. begin to list_del", "leave"},
    {SINK_TYPE_RTPTS_UDP,
     [](int i, V *f, stream_sink_t *s) { return send_h264_pack_rtptsudp(i, f, &s->u.rtpts_usink); }, FAIL_LOG,
     "send_h264_pack_rtptsudp return -1", nullptr},
    {SINK_TYPE_MP4, [](int, V *f, stream_sink_t *) { return saving_mp4_video(f); }, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_TS, [](int, V *f, stream_sink_t *) { return saving_ts_video(f); }, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_WS_H264, [](int, V *f, stream_sink_t *s) { return send_h264_pack_websocket(f, &s->u.ws_sink); },
     FAIL_RTSP, "send_h264_pack_websocket return -1", nullptr},
    {SINK_TYPE_NDI, [](int, V *f, stream_sink_t *s) { return send_h264_pack_ndi(f, &s->u.ndi_sink); }, FAIL_LOG,
     "send_h264_pack_ndi return -1", nullptr},
    {SINK_TYPE_SRT, [](int i, V *f, stream_sink_t *s) { return send_h264_pack_tsudp(i, f, &s->u.srt_sink); },
     FAIL_LOG, "send_h264_pack_tsudp return -1", nullptr},
    {SINK_TYPE_WS_MJPEG, ws_now_h264, FAIL_IGNORE, nullptr, nullptr},
};

const sender_row<V> kH265[] = {
    {SINK_TYPE_RTP_UDP, [](int, V *f, stream_sink_t *s) { return send_h265_rtpudp(f, &s->u.rtp_usink); }, FAIL_RTSP,
     "send_h265_rtpudp return -1", nullptr},
    {SINK_TYPE_RTP_TCP, [](int, V *f, stream_sink_t *s) { return send_h265_rtptcp(f, &s->u.rtp_tsink); }, FAIL_RTSP,
     "send_h265_rtptcp return -1", nullptr},
    {SINK_TYPE_RTPTS_UDP,
     [](int i, V *f, stream_sink_t *s) { return send_h265_pack_rtptsudp(i, f, &s->u.rtpts_usink); }, FAIL_LOG,
     "send_h265_pack_rtptsudp return -1", nullptr},
    {SINK_TYPE_NDI, [](int, V *f, stream_sink_t *s) { return send_h265_pack_ndi(f, &s->u.ndi_sink); }, FAIL_LOG,
     "send_h265_pack_ndi return -1", nullptr},
    {SINK_TYPE_SRT, [](int i, V *f, stream_sink_t *s) { return send_h265_pack_tsudp(i, f, &s->u.srt_sink); },
     FAIL_LOG, "send_h265_pack_tsudp return -1", nullptr},
    {SINK_TYPE_WS_H264, ws_now_h265, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_WS_MJPEG, ws_now_h265, FAIL_IGNORE, nullptr, nullptr},
};

const sender_row<V> kMjpeg[] = {
    {SINK_TYPE_RTP_UDP,
     [](int i, V *f, stream_sink_t *s) { return send_mjpeg_pack_rtpudp(i, f, &s->u.rtp_usink); }, FAIL_RTSP,
     "send_mjpeg_pack_rtpudp return -1", nullptr},
    {SINK_TYPE_RTP_TCP,
     [](int i, V *f, stream_sink_t *s) { return send_mjpeg_pack_rtptcp(i, f, &s->u.rtp_tsink); }, FAIL_RTSP,
     "send_mjpeg_pack_rtptcp return -1", nullptr},
    {SINK_TYPE_WS_MJPEG,
     [](int i, V *f, stream_sink_t *s) { return send_mjpeg_pack_websocket(i, f, &s->u.ws_sink); }, FAIL_RTSP,
     "send_mjpeg_pack_websocket return -1", nullptr},
    {SINK_TYPE_WS_H264, ws_now_mjpeg, FAIL_IGNORE, nullptr, nullptr},
};

const sender_row<snap_t> kSnap[] = {
    {SINK_TYPE_WS_MJPEG,
     [](int i, snap_t *j, stream_sink_t *s) { return send_snap_mjpeg_pack_websocket(i, j->data, j->len, &s->u.ws_sink); },
     FAIL_RTSP, "send_snap_mjpeg_pack_websocket return -1", nullptr},
};

// RTP-TS and SRT audio sinks take audio only while the audio switch is on.
int aac_rtpts(int i, A *f, stream_sink_t *s)
{
    return get_audio_switch_flag() == 1 ? send_aac_frame_rtptsudp(i, f, &s->u.rtpts_usink) : 0;
}
int aac_srt(int i, A *f, stream_sink_t *s)
{
    return get_audio_switch_flag() == 1 ? send_aac_frame_tsudp(i, f, &s->u.srt_sink) : 0;
}

const sender_row<A> kAac[] = {
    {SINK_TYPE_RTP_UDP, [](int, A *f, stream_sink_t *s) { return send_aac_frame_rtpudp(f, &s->u.rtp_usink); },
     FAIL_LOG, "send_aac_frame_rtpudp return -1", nullptr},
    {SINK_TYPE_RTP_TCP, [](int, A *f, stream_sink_t *s) { return send_aac_frame_rtptcp(f, &s->u.rtp_tsink); },
     FAIL_LOG, "send_aac_frame_rtptcp return -1", nullptr},
    {SINK_TYPE_SDK_TCP, [](int, A *f, stream_sink_t *s) { return send_aac_frame_sdktcp(f, &s->u.sdk_tsink); },
     FAIL_LOG, "send_aac_frame_sdktcp return -1", nullptr},
    {SINK_TYPE_RTMP, [](int, A *f, stream_sink_t *s) { return send_aac_frame_rtmpclient(f, &s->u.rtmp_sink); },
     FAIL_RTMP, "send_aac_frame_rtmpclient return -1. begin to list_del", "return"},
    {SINK_TYPE_RTPTS_UDP, aac_rtpts, FAIL_LOG, "send_aac_frame_rtptsudp return -1", nullptr},
    {SINK_TYPE_MP4, [](int, A *f, stream_sink_t *) { return saving_mp4_audio(f); }, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_TS, [](int, A *f, stream_sink_t *) { return saving_ts_audio(f); }, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_WS_H264, [](int, A *f, stream_sink_t *s) { return send_aac_frame_websocket(f, &s->u.ws_rtp_sink); },
     FAIL_LOG, "send_aac_frame_websocket return -1", nullptr},
    {SINK_TYPE_NDI, [](int, A *f, stream_sink_t *s) { return send_aac_frame_ndi(f, &s->u.ndi_sink); }, FAIL_LOG,
     "send_aac_frame_ndi return -1", nullptr},
    {SINK_TYPE_SRT, aac_srt, FAIL_LOG, "send_aac_frame_tsudp return -1", nullptr},
};

const sender_row<A> kG711[] = {
    {SINK_TYPE_RTP_UDP, [](int, A *f, stream_sink_t *s) { return send_g711a_frame_rtpudp(f, &s->u.rtp_usink); },
     FAIL_LOG, "send_g711a_frame_rtpudp return -1", nullptr},
    {SINK_TYPE_RTP_TCP, [](int, A *f, stream_sink_t *s) { return send_g711a_frame_rtptcp(f, &s->u.rtp_tsink); },
     FAIL_LOG, "send_g711a_frame_rtptcp return -1", nullptr},
    {SINK_TYPE_RTMP, [](int, A *f, stream_sink_t *s) { return send_g711a_frame_rtmpclient(f, &s->u.rtmp_sink); },
     FAIL_RTMP, "send_g711a_frame_rtmpclient return -1. begin to list_del", "return"},
    // The transport streams, the recorders and the SDK stream carry AAC only: G.711 leaves
    // their audio out (the TS PMT then announces no audio track).
    {SINK_TYPE_RTPTS_UDP, nullptr, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_MP4, nullptr, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_TS, nullptr, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_SDK_TCP, nullptr, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_WS_H264, nullptr, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_NDI, nullptr, FAIL_IGNORE, nullptr, nullptr},
    {SINK_TYPE_SRT, nullptr, FAIL_IGNORE, nullptr, nullptr},
};

} // namespace

void fanout_set_video_done_hook(fanout_video_done_fn fn)
{
    g_video_done.store(fn);
}

void fanout_set_mediasend_err_handler(mediasend_err_fn fn)
{
    g_err_handler = fn ? fn : rtspserver_mediasend_err_handler;
}

int send_h264_pack(int slot, venc_frame_desc_t *frame)
{
    send_pack2usb(slot, frame);
    return walk_video(slot, frame, kH264);
}

int send_h265_pack(int slot, venc_frame_desc_t *frame)
{
    send_pack2usb(slot, frame);
    return walk_video(slot, frame, kH265);
}

int send_mjpeg_pack(int slot, venc_frame_desc_t *frame)
{
    send_pack2usb(slot, frame);
    return walk(slot, frame, true, kMjpeg, false);
}

int send_snap_mjpeg_pack(int slot, const uint8_t *jpeg, int len)
{
    snap_t snap{jpeg, len};
    return walk(slot, &snap, true, kSnap, false);
}

int send_aac_frame(int slot, audio_frame_t *frame)
{
    return walk(slot, frame, false, kAac, true);
}

int send_g711a_frame(int slot, audio_frame_t *frame)
{
    return walk(slot, frame, false, kG711, true);
}

void fanout_end_stale_audio_viewers(void)
{
    uint32_t generation = krv_audio_form_generation();
    for (int slot = 0; slot < STREAM_SINK_SLOTS; slot++) {
        stream_sink_list_t &l = stream_sink_list[slot];
        pthread_mutex_lock(&l.amutex);
        for (list_head *p = l.ahead.next; p != &l.ahead; p = p->next)
            audio_form_stale(reinterpret_cast<stream_sink_t *>(p), generation);
        pthread_mutex_unlock(&l.amutex);
    }
}

bool fanout_audio_wanted(int slot)
{
    if (slot < 0 || slot >= STREAM_SINK_SLOTS)
        return false;
    stream_sink_list_t &l = stream_sink_list[slot];
    bool ndi = false, other = false;
    pthread_mutex_lock(&l.amutex);
    for (list_head *p = l.ahead.next; p != &l.ahead && !other; p = p->next) {
        if (reinterpret_cast<stream_sink_t *>(p)->type == SINK_TYPE_NDI)
            ndi = true;
        else
            other = true;
    }
    pthread_mutex_unlock(&l.amutex);
    // The NDI sender's own sink stays registered while NDI runs; it sends only to receivers.
    return other || (ndi && ndi_has_connections() != 0);
}
