// The transport-stream sinks: the RTP-TS multicast sender (which opens its own socket) and the
// MPEG-TS over SRT connection.
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "video/krv_video.h"
#include "stream/ts_output.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

// A UDP socket bound to any address at src_port and connected to the destination: the
// socket, or -1 (logged, nothing left open).
int open_rtpts_socket(const void *dst, int dst_port, int src_port)
{
    // A datagram socket for IPv4. Each failure path below that follows a successful open closes it
    // before returning, so the caller only has to test for a negative result.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "bind fail for %s\n", strerror(errno));
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons((uint16_t)src_port);
    // Binding comes before connect so that the datagrams leave from src_port; an unbound socket
    // would be given a port by the kernel when it connects.
    if (bind(sock, (const sockaddr *)&local, sizeof local) < 0) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "bind fail for %s\n", strerror(errno));
        close(sock);
        return -1;
    }
    // The pump's sends never wait: room for a whole key frame's datagrams at once.
    int room = 2 << 20;
    // A request for 2 MiB whose result is not tested: the kernel may grant less, and the sink
    // still works with a smaller buffer.
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    int ttl = 10;
    // Multicast datagrams have a TTL of 1 by default and would not pass the first router. A
    // failure here is logged only, and the socket stays in use.
    if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0)
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "IP_MULTICAST_TTL failed\n");
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    memcpy(&peer.sin_addr.s_addr, (const uint8_t *)dst + 4, 4); // second 32-bit field, network order
    peer.sin_port = htons((uint16_t)dst_port);
    // On a UDP socket this sends nothing; it fixes the destination, so that later sends need no
    // address.
    if (connect(sock, (const sockaddr *)&peer, sizeof peer) < 0) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "connect fail for %s\n", strerror(errno));
        close(sock);
        return -1;
    }
    return sock;
}

// Fills one sink of a pair. The descriptor is stored, not duplicated, so both sinks of a pair
// share one socket. Of dst only the pointer is kept: its memory has to outlive any use through the
// sink.
stream_sink_t *rtpts_sink(int sock, const void *dst, int dst_port, int src_port, uint32_t ssrc, int slot)
{
    stream_sink_t *sink = sink_alloc(SINK_TYPE_RTPTS_UDP);
    if (!sink)
        return nullptr;
    rtpts_usink_t &u = sink->u.rtpts_usink;
    u.ssrc = ssrc;
    u.sock = sock;
    u.dst_port = dst_port;
    u.src_port = src_port;
    u.dst = dst;
    u.seq = 1;
    u.stream = slot;
    return sink;
}

} // namespace

// Makes a video and an audio sink over one socket and returns the video sink; the audio sink is
// handed to set_mcast_asink or freed. Failure is reported as KRV_INVALID_SINK, not as null.
stream_sink_t *rtpts_create_udpsink(const void *dst, int dst_port, int src_port, uint32_t ssrc, const char *mri)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "enter. client_port:%d server_port:%d ssrc:0x%x mri:%s\n", dst_port, src_port,
               ssrc, mri ? mri : "");
    if (!dst)
        return KRV_INVALID_SINK;
    // The track path picks the stream: a mri containing "/1/trackID=0" gives slot 0,
    // "/2/trackID=0" gives slot 1. Anything else, a null mri included, gives -1 and is refused
    // below.
    int slot = !mri ? -1 : strstr(mri, "/1/trackID=0") ? 0 : strstr(mri, "/2/trackID=0") ? 1 : -1;
    int sock = open_rtpts_socket(dst, dst_port, src_port);
    if (sock < 0)
        return KRV_INVALID_SINK;
    stream_sink_t *video = rtpts_sink(sock, dst, dst_port, src_port, ssrc, slot);
    stream_sink_t *audio = rtpts_sink(sock, dst, dst_port, src_port, ssrc, slot);
    // One exit for a bad slot and for either allocation failing. Neither sink is in a list yet, so
    // freeing is enough and no list lock is needed.
    if (slot < 0 || !video || !audio) {
        close(sock);
        if (video)
            sink_free(video);
        if (audio)
            sink_free(audio);
        return KRV_INVALID_SINK;
    }
    // The fixed header fields are written before sink_link, because from then on the sink can be
    // reached through its stream's list.
    rtp_hdr_t &h = video->u.rtpts_usink.hdr;
    memset(&h, 0, sizeof h);
    // RTP version 2 in the top two bits, with no padding, extension or contributing sources.
    h.vpxcc = 0x80;
    // Marker bit plus payload type 33, the static type for an MPEG-2 transport stream: 0x80 | 33
    // is 0xA1.
    h.mpt = 0x80 | 33;
    h.ssrc = htonl(ssrc);
    sink_link(video, slot, true);
    // With audio switched off the spare sink is freed, but the socket stays open because the video
    // sink sends through it.
    if (get_audio_switch_flag() == 1) {
        sink_link(audio, slot, false);
        set_mcast_asink(slot, audio);
    } else {
        sink_free(audio);
    }
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave\n");
    return video;
}

// Removes one sink; the socket is closed only when owner is 0. As a pair shares one descriptor,
// just one of its two destroy calls may pass 0, and it has to be the later one, or the other sink
// is left with a closed descriptor.
int rtpts_destroy_udpsink(int dst_port, int owner, uint32_t ssrc, stream_sink_t *sink)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "enter. client_port:%d server_port:%d ssrc:0x%x sink_handle:0x%x\n", dst_port,
               owner, ssrc, (unsigned)(uintptr_t)sink);
    if (!sink)
        return -1;
    // Order matters: the sink leaves its list under the list's mutex, then the muxer drops its
    // reference, and only then is the memory freed.
    list_del_mutex(&sink->list, sink->mutex);
    ts_mux_forget_sink(sink->u.rtpts_usink.stream, &sink->u.rtpts_usink);
    if (owner == 0) {
        KRV_SYSLOG(LOG_INFO, SOC_TAG, "close(sink->u.rtpts_usink.sock)\n");
        close(sink->u.rtpts_usink.sock);
    }
    sink_free(sink);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave\n");
    return 0;
}

// ---- SRT sinks ----

stream_sink_t *srt_create_udpsink(int stream, int media, int srt_sock, ts_mux_context_t *ctx, const char *peer)
{
    KRV_SYSLOG_TRACE(LOG_INFO, SOC_TAG, "enter stream: %d, type: %d fd=%d\n", stream, media, srt_sock);
    // Media 1 is video; any other value is handled as audio.
    bool video = media == 1;
    // Only video uses the stream number to pick a list, so only video is range-checked.
    if (video && (stream < 0 || stream > 1))
        return KRV_INVALID_SINK;
    stream_sink_t *sink = sink_alloc(SINK_TYPE_SRT);
    if (!sink)
        return KRV_INVALID_SINK;
    // The context is kept by pointer and is wiped by srt_destroy_udpsink, so it has to stay valid
    // until then.
    srt_sink_t &s = sink->u.srt_sink;
    s.stream = stream;
    s.media = media;
    s.sock = srt_sock;
    s.ctx = ctx;
    if (peer)
        snprintf(s.peer, sizeof s.peer, "%s", peer); // at most 15 characters
    // Linked last, with all fields set. Audio goes to slot 0 whatever its stream: audio of stream
    // 1 is in list 0, while s.stream still says 1.
    sink_link(sink, video ? stream : 0, video);
    KRV_SYSLOG_TRACE(LOG_INFO, SOC_TAG, "leave sink:%p\n", (void *)sink);
    return sink;
}

// Makes the two sinks of a connection point at each other, which lets srt_destroy_udpsink find the
// survivor and clear its pointer. Both sinks must be valid; otherwise neither is changed.
int srt_sync_video_audio_sink(stream_sink_t *video, stream_sink_t *audio)
{
    if (!video || !audio || video == KRV_INVALID_SINK || audio == KRV_INVALID_SINK)
        return -1;
    video->u.srt_sink.tmpSink = &audio->u.srt_sink;
    audio->u.srt_sink.tmpSink = &video->u.srt_sink;
    KRV_SYSLOG_TRACE(LOG_INFO, SOC_TAG, "video_sink: 0x%x, audio_sink: 0x%x\n", (unsigned)(uintptr_t)video,
               (unsigned)(uintptr_t)audio);
    KRV_SYSLOG_TRACE(LOG_INFO, SOC_TAG, "video srt_sink: 0x%x, audio srt_sink: 0x%x\n",
               (unsigned)(uintptr_t)&video->u.srt_sink, (unsigned)(uintptr_t)&audio->u.srt_sink);
    KRV_SYSLOG_TRACE(LOG_INFO, SOC_TAG, "video tmpSink: 0x%x, audio tmpSink: 0x%x\n",
               (unsigned)(uintptr_t)video->u.srt_sink.tmpSink, (unsigned)(uintptr_t)audio->u.srt_sink.tmpSink);
    return 0;
}

// Removes one SRT sink and detaches its partner. The SRT socket is not closed here.
int srt_destroy_udpsink(stream_sink_t *sink, int srt_sock)
{
    if (!sink) {
        DBG_ERR("sink null. leave\n");
        return -1;
    }
    // The type is tested first, so the SRT fields are read only from an SRT sink. The socket must
    // match too, so a sink of another connection is refused.
    if (sink->type != SINK_TYPE_SRT || sink->u.srt_sink.sock != srt_sock) {
        DBG_ERR("something wrong. leave\n");
        return -1;
    }
    list_del_mutex(&sink->list, sink->mutex);
    ts_mux_forget_sink(sink->u.srt_sink.stream, &sink->u.srt_sink);
    // The partner of the connection must not reach this sink once it is gone: its pointer is
    // cleared between two walks of the partner's list.
    if (srt_sink_t *partner = sink->u.srt_sink.tmpSink) {
        bool video = partner->media == 1;
        // Repeats the slot choice of srt_create_udpsink, since the mutex must be the one of the
        // list the partner is in: its stream for video, 0 for audio.
        int slot = video && partner->stream >= 0 && partner->stream < STREAM_SINK_SLOTS ? partner->stream : 0;
        pthread_mutex_t *m = video ? &stream_sink_list[slot].vmutex : &stream_sink_list[slot].amutex;
        pthread_mutex_lock(m);
        // Cleared only if it still points here; a partner since paired with another sink keeps its
        // new link.
        if (partner->tmpSink == &sink->u.srt_sink)
            partner->tmpSink = nullptr;
        pthread_mutex_unlock(m);
    }
    // The context is zeroed, not freed: its storage is not the sink's.
    if (sink->u.srt_sink.ctx)
        memset(sink->u.srt_sink.ctx, 0, sizeof(ts_mux_context_t));
    sink_free(sink);
    KRV_SYSLOG_TRACE(LOG_INFO, SOC_TAG, "leave\n");
    return 0;
}
