// The sink table and the list primitives, the RTP sinks of the RTSP server and the sinks of
// the SDK, RTMP, NDI and recorder consumers. The multicast and SRT sinks are in
// myrtp_sink_ts.cpp.
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "video/krv_video.h"
#include "stream/rtp_conn_out.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

// Keeps four slots, each with a video list and an audio list of consumers, and builds and tears
// down the sinks that hang in them. A create call checks its arguments, takes a zeroed sink, fills
// the part of the union for its kind and links the sink last, so that whoever walks the list under
// its mutex never meets a half-filled one. RTP sinks find their slot from the track path, the
// other kinds from a stream number or a fixed slot. A destroy call compares the sink's type first,
// then unlinks it under the mutex remembered in the sink, and only then frees it.
#define SINK_LIST(i)                                                                           \
    {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, {&stream_sink_list[i].vhead, &stream_sink_list[i].vhead}, \
     {&stream_sink_list[i].ahead, &stream_sink_list[i].ahead}}

// Usable before media_sink_lists_init too: the lists start empty.
stream_sink_list_t stream_sink_list[STREAM_SINK_SLOTS] = {SINK_LIST(0), SINK_LIST(1), SINK_LIST(2), SINK_LIST(3)};

int media_sink_lists_init(void)
{
    for (stream_sink_list_t &l : stream_sink_list) {
        pthread_mutex_init(&l.vmutex, nullptr);
        pthread_mutex_init(&l.amutex, nullptr);
        // An empty list is a head that points at itself both ways. Resetting the heads forgets
        // sinks already linked without freeing them, so this has to run before the first sink is
        // created.
        l.vhead.next = l.vhead.prev = &l.vhead;
        l.ahead.next = l.ahead.prev = &l.ahead;
    }
    return 0;
}

void list_add_tail_mutex(list_head *node, list_head *head, pthread_mutex_t *mutex)
{
    KRV_SYSLOG_TRACE(LOG_DEBUG, SOC_TAG, "Enter\n");
    pthread_mutex_lock(mutex);
    // The list is circular, so head->prev is the tail. On an empty list head->prev is the head
    // itself, and the last two writes then set head.next and head.prev to the node, with no
    // special case needed.
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
    pthread_mutex_unlock(mutex);
    KRV_SYSLOG_TRACE(LOG_DEBUG, SOC_TAG, "Leave\n");
}

void list_del_mutex(list_head *node, pthread_mutex_t *mutex)
{
    KRV_SYSLOG_TRACE(LOG_DEBUG, SOC_TAG, "Enter\n");
    pthread_mutex_lock(mutex);
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // The node ends up pointing at itself, so it keeps no way back into the list. The mutex passed
    // in must be the one of the list that holds the node, as nothing here can check it.
    node->next = node->prev = node;
    pthread_mutex_unlock(mutex);
    KRV_SYSLOG_TRACE(LOG_DEBUG, SOC_TAG, "Leave\n");
}

// ---- helpers of every kind ----

stream_sink_t *sink_alloc(uint32_t type)
{
    // Zeroed memory is part of the contract: the create functions set only what differs from zero,
    // and the senders rely on fields such as the started flag being 0 at first.
    auto *sink = static_cast<stream_sink_t *>(calloc(1, sizeof(stream_sink_t)));
    if (sink) {
        sink->type = type;
        sink->audio_form = krv_audio_form_generation();
        sink->video_form = video_form_generation();
    }
    return sink;
}

// For a sink that is not in a list, either not yet linked or already unlinked. Freeing a linked
// one would leave its neighbours pointing at released memory.
void sink_free(stream_sink_t *sink)
{
    memset(sink, 0, sizeof *sink);
    free(sink);
}

void sink_link(stream_sink_t *sink, int slot, bool video)
{
    stream_sink_list_t &l = stream_sink_list[slot];
    // Remembering the mutex lets the destroy functions unlink without knowing slot or media. The
    // slot is used as an index unchecked, so each caller must have brought it into 0 to 3.
    sink->mutex = video ? &l.vmutex : &l.amutex;
    list_add_tail_mutex(&sink->list, video ? &l.vhead : &l.ahead, sink->mutex);
}

void sink_unlink_free(stream_sink_t *sink)
{
    list_del_mutex(&sink->list, sink->mutex);
    sink_free(sink);
}

// ---- RTP sinks of the RTSP server ----

namespace
{

struct path_row {
    const char *path;
    int slot;
    bool video;
};
const path_row kPaths[] = {
    {"/1/trackID=0", 0, true}, {"/1/trackID=1", 0, false}, {"/2/trackID=0", 1, true},
    {"/2/trackID=1", 1, false}, {"/3/trackID=0", 2, true}, {"/3/trackID=1", 2, false},
};

// The path may stand anywhere in the mri, so a full URL matches as well as a bare path, and the
// first matching row wins. An mri containing "/2/trackID=1" gives slot 1, audio. A null mri
// matches no row.
const path_row *find_path(const char *mri)
{
    for (const path_row &r : kPaths)
        if (mri && strstr(mri, r.path))
            return &r;
    return nullptr;
}

// The audio payload type of the audio the frames carry (as the description names it).
uint8_t audio_payload_type(void)
{
    // Type 20 is answered before the carried form is asked for. 0 and 8 are the static RTP types
    // of PCMU and PCMA.
    if (get_audio_type() == 20)
        return 0;
    // Preset to AAC, so the answer is 104 if the call leaves the type alone. The 104 must stay
    // equal to the number aac_frame passes for its packets, while g711_frame takes its number from
    // the template.
    int type = KRV_AUDIO_AAC;
    krv_audio_carried_form(&type, nullptr, nullptr);
    return type == KRV_AUDIO_AAC ? 104 : 8;
}

void video_template(rtp_hdr_t *hdr, uint32_t ssrc)
{
    memset(hdr, 0, sizeof *hdr);
    // RTP version 2 with no padding, extension or CSRC entries.
    hdr->vpxcc = 0x80;
    hdr->mpt = 96;
    hdr->ssrc = htonl(ssrc);
}

void audio_template(rtp_hdr_t *hdr, uint32_t ssrc, uint8_t *scratch)
{
    memset(hdr, 0, sizeof *hdr);
    hdr->vpxcc = 0x80;
    // The top bit is the RTP marker, so AAC gives 0x80 | 104 = 0xE8. Readers of the payload type
    // have to mask with 0x7f, as g711_frame does.
    hdr->mpt = 0x80 | audio_payload_type();
    hdr->ssrc = htonl(ssrc);
    // The AU-headers-length of RFC 3640, 0x0010 = 16 bits, which is one AU header.
    scratch[0] = 0x00;
    scratch[1] = 0x10;
}

} // namespace

stream_sink_t *rtp_create_udpsink2(const sockaddr_in *peer, int client_port, int sock, uint32_t ssrc, const char *mri)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "client_port:%d server_sock:%d ssrc:0x%x mri:%s\n", client_port, sock, ssrc,
               mri ? mri : "");
    stream_sink_t *sink = sink_alloc(SINK_TYPE_RTP_UDP);
    if (!sink)
        return KRV_INVALID_SINK;
    rtp_udpsink_t &u = sink->u.rtp_usink;
    u.ssrc = ssrc;
    u.sock = sock;
    u.client_port = client_port;
    // Only the pointer is kept, so the caller's address must stay valid for as long as the sink
    // exists.
    u.peer = peer;
    u.seq = 1;
    const path_row *row = find_path(mri);
    if (!row) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "free sink\n");
        // Not linked yet, so plain sink_free: the list pointers and the mutex pointer are still
        // null and an unlink would follow them.
        sink_free(sink);
        return KRV_INVALID_SINK;
    }
    u.stream = row->slot;
    if (row->video)
        video_template(&u.hdr, ssrc);
    else
        audio_template(&u.hdr, ssrc, u.scratch);
    sink_link(sink, row->slot, row->video);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave sink:%p\n", (void *)sink);
    return sink;
}

int rtp_destroy_udpsink2(int client_port, int, uint32_t ssrc, stream_sink_t *sink)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "client_port:%d ssrc:0x%x sink_handle:0x%x\n", client_port, ssrc,
               (unsigned)(uintptr_t)sink);
    if (!sink)
        return -1;
    const rtp_udpsink_t &u = sink->u.rtp_usink;
    // The caller has to repeat the ssrc and port given at creation. On a mismatch the sink stays
    // linked and goes on being served.
    if (sink->type != SINK_TYPE_RTP_UDP || u.ssrc != ssrc || u.client_port != client_port) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "something wrong:\n");
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "client_port:%d ssrc:0x%x sink type:%d\n", u.client_port, u.ssrc, (int)sink->type);
        return -1;
    }
    list_del_mutex(&sink->list, sink->mutex); // from now on the pump does not send to it
    // Needs link_lost and the socket from the sink, so it comes before sink_free wipes them, which
    // is why sink_unlink_free is not used here.
    rtp_udp_outage_forget(&sink->u.rtp_usink.link_lost, sink->u.rtp_usink.sock);
    sink_free(sink);
    return 0;
}

stream_sink_t *rtp_create_tcpsink(int sock, uint32_t ssrc, int channel, const char *mri, void *conn)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "interleaved:%d ssrc:0x%x mri:%s\n", channel, ssrc, mri ? mri : "");
    const path_row *row = find_path(mri);
    if (!row)
        return KRV_INVALID_SINK;
    stream_sink_t *sink = sink_alloc(SINK_TYPE_RTP_TCP);
    if (!sink)
        return KRV_INVALID_SINK;
    rtp_tcpsink_t &t = sink->u.rtp_tsink;
    t.ssrc = ssrc;
    t.channel = channel;
    t.sock = sock;
    t.stream = row->slot;
    t.conn = conn;
    // The connection's writer, shared with its worker's replies; a socket without a worker
    // gets one of the sink's own.
    t.out = rtp_conn_out_find(sock);
    if (!t.out)
        t.out = rtp_conn_out_new(sock);
    t.seq = 0;
    // Interleaved framing of RTSP: each packet on the shared connection starts with a dollar sign
    // and the channel number.
    t.buf.dollar = '$';
    t.buf.channel = (uint8_t)channel;
    if (row->video) {
        video_template(&t.buf.hdr, ssrc);
    } else {
        audio_template(&t.buf.hdr, ssrc, t.buf.scratch);
        KRV_SYSLOG(LOG_INFO, SOC_TAG, "rtp_hdr->payload is %d#######\n", t.buf.hdr.mpt & 0x7f);
    }
    sink_link(sink, row->slot, row->video);
    return sink;
}

int rtp_destroy_tcpsink(int, uint32_t ssrc, int channel, stream_sink_t *sink)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "interleaved:%d ssrc:0x%x sink_handle:0x%x\n", channel, ssrc,
               (unsigned)(uintptr_t)sink);
    if (!sink)
        return -1;
    const rtp_tcpsink_t &t = sink->u.rtp_tsink;
    if (sink->type != SINK_TYPE_RTP_TCP || t.ssrc != ssrc || t.channel != channel) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "error: interleaved:%d ssrc:0x%x sink type:%d\n", t.channel, t.ssrc,
                   (int)sink->type);
        return -1;
    }
    // Copied out first, because t refers into the sink and is gone after the next call.
    rtp_conn_out *out = t.out;
    sink_unlink_free(sink);
    rtp_conn_out_unref(out); // after the unlink: the pump no longer writes through it
    return 0;
}

// ---- SDK sinks ----

stream_sink_t *sdk_create_tcpsink(int sock, int stream, int media, int variant)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "sock:%d stream:%d type:%d\n", sock, stream, media);
    // The stream number is used directly as the list slot, hence the limit of 3.
    if (sock <= 0 || stream < 0 || stream > 3 || media < 1 || media > 4)
        return KRV_INVALID_SINK;
    stream_sink_t *sink = sink_alloc(SINK_TYPE_SDK_TCP);
    if (!sink)
        return KRV_INVALID_SINK;
    sdk_tcpsink_t &s = sink->u.sdk_tsink;
    s.sock = sock;
    s.stream = stream;
    s.media = media;
    s.variant = variant;
    // Only media 2 goes to the audio list; 1, 3 and 4 all count as video.
    bool video = media != 2;
    // The H.264 sender skips everything for a new sink until a frame whose first NAL unit is of
    // type 7, so a key frame is requested to shorten that wait.
    if (video)
        krv_force_idr_frame(stream, 0);
    sink_link(sink, stream, video);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave, sink:%p\n", (void *)sink);
    return sink;
}

namespace
{

// The checks of the SDK and NDI destructors.
int destroy_checked(stream_sink_t *sink, uint32_t type)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "enter sink:%p\n", (void *)sink);
    if (!sink) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, " sink == NULL \n");
        return -1;
    }
    if (sink->type != type) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "something wrong:\n");
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "sink type:0x%x\n", sink->type);
        return -1;
    }
    sink_unlink_free(sink);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "Leave\n");
    return 0;
}

} // namespace

int sdk_destroy_tcpsink(stream_sink_t *sink)
{
    return destroy_checked(sink, SINK_TYPE_SDK_TCP);
}

// ---- RTMP sinks ----

stream_sink_t *rtmpclient_create_sink(int stream, void *link, int media)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "stream:%d srs_rtmp_handle:%p\n", stream, link);
    // Streams count from 1 here, unlike the SDK and NDI sinks: stream 2 goes to slot 1.
    if ((stream != 1 && stream != 2) || (media != 1 && media != 2))
        return KRV_INVALID_SINK;
    stream_sink_t *sink = sink_alloc(SINK_TYPE_RTMP);
    if (!sink)
        return KRV_INVALID_SINK;
    sink->u.rtmp_sink.stream = stream;
    sink->u.rtmp_sink.link = link;
    sink_link(sink, stream - 1, media == 1);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave sink:%p stream[%d] type[%d]\n", (void *)sink, stream, media);
    return sink;
}

int rtmpclient_destroy_sink(stream_sink_t *sink)
{
    if (!sink) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "sink == NULL\n");
        return -1;
    }
    if (sink->type != SINK_TYPE_RTMP) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "something wrong:\n");
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "sink type:%d\n", (int)sink->type);
        return -1;
    }
    // Frees the sink only; the link handed over at creation is left to its owner.
    sink_unlink_free(sink);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave sink:%p\n", (void *)sink);
    return 0;
}

// ---- NDI sinks ----

stream_sink_t *ndi_create_sink(int stream, int media)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "enter stream: %d, type: %d\n", stream, media);
    bool video = media == 1;
    if (video && (stream < 0 || stream > 1))
        return KRV_INVALID_SINK;
    stream_sink_t *sink = sink_alloc(SINK_TYPE_NDI);
    if (!sink)
        return KRV_INVALID_SINK;
    sink->u.ndi_sink.stream = stream;
    sink->u.ndi_sink.media = media;
    // Audio goes to slot 0 whatever the stream number, which is why the range check above covers
    // video alone. Any media other than 1 counts as audio.
    sink_link(sink, video ? stream : 0, video);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave sink:%p\n", (void *)sink);
    return sink;
}

int ndi_destroy_sink(stream_sink_t *sink)
{
    return destroy_checked(sink, SINK_TYPE_NDI);
}

// ---- MP4 and TS recorder sinks ----

namespace
{

// What sets the two recorders apart: the type decides which sinks a destroy call accepts, the
// names serve only the log.
struct recorder_kind {
    uint32_t type;
    const char *create, *destroy;
};
const recorder_kind kMp4 = {SINK_TYPE_MP4, "mp4_create_sink", "mp4_destroy_sink"};
const recorder_kind kTs = {SINK_TYPE_TS, "ts_create_sink", "ts_destroy_sink"};

stream_sink_t *recorder_create(const recorder_kind &k, int media)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "enter %s\n", k.create);
    stream_sink_t *sink = sink_alloc(k.type);
    if (!sink)
        return KRV_INVALID_SINK;
    // Recorders are fed from slot 0 only. Media 1 is video and any other value lands in the audio
    // list unchecked.
    sink_link(sink, 0, media == 1);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave sink:%p\n", (void *)sink);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave %s\n", k.create);
    return sink;
}

int recorder_destroy(const recorder_kind &k, stream_sink_t *sink)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "enter %s\n", k.destroy);
    if (k.type == SINK_TYPE_MP4)
        KRV_SYSLOG(LOG_INFO, SOC_TAG, "enter sink: %p, sink_handle:%p\n", (void *)sink, (void *)sink);
    else
        KRV_SYSLOG(LOG_INFO, SOC_TAG, "enter sink_handle:%p\n", (void *)sink);
    if (!sink) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "sink == NULL\n");
        return -1;
    }
    if (sink->type != k.type) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "something wrong:\n");
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "sink type:%d\n", (int)sink->type);
        return -1;
    }
    sink_unlink_free(sink);
    if (k.type == SINK_TYPE_TS)
        KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave sink:%p\n", (void *)sink);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave %s\n", k.destroy);
    return 0;
}

} // namespace

stream_sink_t *mp4_create_sink(int media)
{
    return recorder_create(kMp4, media);
}

int mp4_destroy_sink(stream_sink_t *sink)
{
    return recorder_destroy(kMp4, sink);
}

stream_sink_t *ts_create_sink(int media)
{
    return recorder_create(kTs, media);
}

// A sink from mp4_create_sink fails the type test and gets -1, still linked, so each handle must
// go back to the destroy function of its own kind.
int ts_destroy_sink(stream_sink_t *sink)
{
    return recorder_destroy(kTs, sink);
}
