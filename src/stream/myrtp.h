// The stream sink layer: per encoder stream slot (0 main, 1 sub, 2 and 3 reached only by
// RTSP and SDK paths) one list of video sinks and one of audio sinks, each under its own
// mutex; one constructor and one destructor per sink kind; the fan-out that hands every
// encoded frame to each sink of its stream through the sender of the sink's kind; and the RTP
// senders (UDP and interleaved in the RTSP connection) of H.264, H.265, AAC, G.711 and MJPEG.
//
// Constructors return the new sink or KRV_INVALID_SINK (all bits set), never null.
// Destructors return 0, or -1 for a null sink or one of another kind (it then stays linked).
// Senders return 0 when a frame was sent or skipped at a start gate, -1 when it failed.
#pragma once
#include "stream/udp_outage.h"
#include "video/krv_avi/krv_encode_ctl.h" // venc_frame_desc_t

#include <netinet/in.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>

// ---- list primitives ----
struct list_head {
    list_head *next, *prev;
};

#define STREAM_SINK_SLOTS 4
struct stream_sink_list_t {
    pthread_mutex_t vmutex; // video list
    pthread_mutex_t amutex; // audio list
    list_head vhead;
    list_head ahead;
};
extern stream_sink_list_t stream_sink_list[STREAM_SINK_SLOTS];

int media_sink_lists_init(void);
void list_add_tail_mutex(list_head *node, list_head *head, pthread_mutex_t *mutex);
void list_del_mutex(list_head *node, pthread_mutex_t *mutex);

// ---- sinks ----
enum stream_sink_type : uint32_t {
    SINK_TYPE_RTP_UDP = 0x13579b01,
    SINK_TYPE_RTP_TCP = 0x13579b02,
    SINK_TYPE_SDK_TCP = 0x13579b03,
    SINK_TYPE_RTMP = 0x13579b04,
    SINK_TYPE_RTPTS_UDP = 0x13579b06,
    SINK_TYPE_MP4 = 0x13579b09,
    SINK_TYPE_TS = 0x13579b0a,
    SINK_TYPE_WS_H264 = 0x13579b0b,
    SINK_TYPE_NDI = 0x13579b0c,
    SINK_TYPE_SRT = 0x13579b0d,
    SINK_TYPE_WS_MJPEG = 0x13579b0e,
};

// RTP header, 12 bytes, fields in network byte order.
struct rtp_hdr_t {
    uint8_t vpxcc;   // version 2 (0x80)
    uint8_t mpt;     // marker (bit 7) and payload type
    uint16_t seq;
    uint32_t ts;
    uint32_t ssrc;
} __attribute__((packed));

struct rtp_udpsink_t {
    uint32_t ssrc;
    uint32_t timestamp; // frame time stamp store (H.265 slices)
    int32_t started;
    uint16_t seq;
    int32_t stream;
    int sock;           // owned by the RTSP session
    int32_t client_port;
    const sockaddr_in *peer; // kept for the session
    rtp_hdr_t hdr;
    uint8_t scratch[4];
    // Video frames as segmented sends (one message the kernel cuts into datagrams): 0 not yet
    // asked, 1 in use, -1 one message per datagram (no UDP socket, no kernel support, or refused).
    int8_t gso;
    // 1 while sends fail because the link or route is down (logged once; the session lives on).
    int8_t link_lost;
};

struct rtp_conn_out;
struct rtp_tcpsink_t {
    uint32_t ssrc;
    uint32_t timestamp;
    int32_t started;
    uint16_t seq;
    int32_t channel;
    int sock; // the RTSP connection socket
    int32_t stream;
    struct __attribute__((packed)) {
        uint8_t dollar;
        uint8_t channel;
        uint16_t len; // network order
        rtp_hdr_t hdr;
        uint8_t scratch[4];
    } buf;
    void *conn; // the RTSP connection slot, kept for the owner
    rtp_conn_out *out; // the connection's shared writer (a reference held by the sink)
    int8_t resync;     // 1 after video was dropped for a full queue, until the next key frame
};

struct sdk_tcpsink_t {
    int32_t started;
    int sock; // owned by the SDK server; -1 once a failed send shut the connection down
    int32_t stream;
    int32_t media;
    int32_t variant;
    uint8_t header[28];
    int64_t full_since_ms; // since when every message met a full send queue (peer_stall.h)
};

struct rtmp_sink_t {
    int32_t stream; // 1 main, 2 sub
    void *link;
};

struct rtpts_usink_t {
    uint32_t ssrc;
    uint32_t time_base;
    int32_t started;
    uint16_t seq;
    int32_t stream;
    int sock; // shared by the video and audio sink; the video sink owns it
    int32_t dst_port;
    int32_t src_port;
    const void *dst; // multicast destination record: second 32-bit field is the IPv4 address
    rtp_hdr_t hdr;
    udp_outage_t outage; // the link is down: the datagrams are lost, the output goes on
};

struct ndi_sink_t {
    int32_t stream;
    int32_t media; // 1 video, other audio
};

// The TS packing state of one SRT connection, shared by its video and audio sink; owned by
// the SRT connection, zeroed when its sinks are made and again when they are destroyed.
#define TS_MUX_BLOCK_SIZE 1316
struct ts_mux_context_t {
    int8_t psi_cc; // continuity counter of PAT and PMT
    int8_t unused;
    int8_t video_cc;
    int8_t audio_cc;
    uint32_t psi_count;
    uint32_t block_packets;
    int32_t started;
    uint8_t block[TS_MUX_BLOCK_SIZE];
    // Blocks the connection's socket refused (its peer gone); counted, not logged one by one.
    uint32_t send_failures;
    // The video codec the connection opened on (0 before): frames of another end it.
    int32_t codec;
};
struct srt_sink_t {
    int32_t stream;
    int32_t media; // 1 video, other audio
    int32_t sock;
    uint32_t timestamp_base;
    char peer[16];
    ts_mux_context_t *ctx;
    srt_sink_t *tmpSink; // the partner sink of the same connection
};

struct ws_sink_t {
    int sock;
    int32_t stream;
    int32_t client_type;
    int32_t started;
    int32_t closed; // the client was let go (a codec the view cannot carry, or it took nothing)
    int64_t full_since_ms; // since when every frame met a full send queue (0: it takes frames)
};

// The older WebSocket variant that carries RTP packets with the interleaved "$" framing; its
// socket is in the same place as the live sink's.
struct ws_rtp_sink_t {
    int sock;
    int32_t stream;
    uint32_t ssrc;
    int32_t started;
    uint16_t seq;
    int32_t channel;
    struct __attribute__((packed)) {
        uint8_t dollar;
        uint8_t channel;
        uint16_t len; // network order
        rtp_hdr_t hdr;
        uint8_t scratch[4];
    } buf;
};

struct stream_sink_t {
    list_head list;
    pthread_mutex_t *mutex; // the mutex of the list the sink is on
    uint32_t type;          // stream_sink_type
    uint32_t audio_form;    // the audio form generation it was made under (krv_audio_form_generation)
    uint32_t video_form;    // the video form generation its consumer was described under (video_form_generation)
    union {
        rtp_udpsink_t rtp_usink;
        rtp_tcpsink_t rtp_tsink;
        sdk_tcpsink_t sdk_tsink;
        rtmp_sink_t rtmp_sink;
        rtpts_usink_t rtpts_usink;
        ndi_sink_t ndi_sink;
        srt_sink_t srt_sink;
        ws_sink_t ws_sink;
        ws_rtp_sink_t ws_rtp_sink;
    } u;
};

#define KRV_INVALID_SINK ((stream_sink_t *)~(uintptr_t)0)

stream_sink_t *rtp_create_udpsink2(const sockaddr_in *peer, int client_port, int sock, uint32_t ssrc,
                                   const char *mri);
int rtp_destroy_udpsink2(int client_port, int unused, uint32_t ssrc, stream_sink_t *sink);
// How long the sends of the RTP/UDP sink on this socket have been lost to a link or route
// that is down (0: they go): the RTSP server asks it of a player that may have vanished.
long long rtp_udp_lost_for_ms(int sock);
stream_sink_t *rtp_create_tcpsink(int sock, uint32_t ssrc, int channel, const char *mri, void *conn);
int rtp_destroy_tcpsink(int sock, uint32_t ssrc, int channel, stream_sink_t *sink);
stream_sink_t *sdk_create_tcpsink(int sock, int stream, int media, int variant);
int sdk_destroy_tcpsink(stream_sink_t *sink);
stream_sink_t *rtmpclient_create_sink(int stream, void *link, int media);
int rtmpclient_destroy_sink(stream_sink_t *sink);
stream_sink_t *rtpts_create_udpsink(const void *dst, int dst_port, int src_port, uint32_t ssrc, const char *mri);
int rtpts_destroy_udpsink(int dst_port, int owner, uint32_t ssrc, stream_sink_t *sink);
stream_sink_t *srt_create_udpsink(int stream, int media, int srt_sock, ts_mux_context_t *ctx, const char *peer);
int srt_sync_video_audio_sink(stream_sink_t *video, stream_sink_t *audio);
int srt_destroy_udpsink(stream_sink_t *sink, int srt_sock);
stream_sink_t *ndi_create_sink(int stream, int media);
int ndi_destroy_sink(stream_sink_t *sink);
stream_sink_t *mp4_create_sink(int media);
int mp4_destroy_sink(stream_sink_t *sink);
stream_sink_t *ts_create_sink(int media);
int ts_destroy_sink(stream_sink_t *sink);

// ---- frames ----
// One encoded audio frame of the audio encoder (AAC with its 7-byte ADTS header, or G.711).
#define AUDIO_FRAME_DATA_MAX (8200 - 8)
struct audio_frame_t {
    uint32_t seq;
    int32_t len;
    uint8_t data[AUDIO_FRAME_DATA_MAX];
};

// ---- fan-out (frame pump and snapshot thread) ----
int send_h264_pack(int slot, venc_frame_desc_t *frame);
int send_h265_pack(int slot, venc_frame_desc_t *frame);
int send_mjpeg_pack(int slot, venc_frame_desc_t *frame);
int send_snap_mjpeg_pack(int slot, const uint8_t *jpeg, int len);
int send_aac_frame(int slot, audio_frame_t *frame);
int send_g711a_frame(int slot, audio_frame_t *frame);
// Whether a sink on the slot's audio list takes audio now: any sink but an NDI sink with no
// receiver connected.
bool fanout_audio_wanted(int slot);
// Ends at once the consumers whose description names an audio form older than the one in force
// (as the audio fan-out would at their next frame), so that they get no more pictures than audio.
void fanout_end_stale_audio_viewers(void);

// ---- video form (codec, picture size, profile) of each stream ----
// The generation now: a sink made or described now carries it.
uint32_t video_form_generation(void);
// The pump notes the streams' forms before the first frame after a pause; a stream whose form
// changed makes the RTP sinks described before stale.
void video_form_note(void);
void video_form_reset(void); // test hook
// The generation an RTSP session was described under, given to its sink when it plays.
void sink_set_video_form(stream_sink_t *sink, uint32_t generation);
constexpr uint32_t kVideoFormEnded = UINT32_MAX;
// The generation of the stream's last change of form (0: none since the start).
uint32_t video_form_changed_at(int stream);
// True when the sink's consumer was described under an older form of the slot's stream (or
// was ended for that already).
bool video_form_stale(const stream_sink_t *sink, int slot);

// ---- SDK stream media (framing of the SDK control protocol) ----
// The system header of a stream request, then media messages: a 28-byte header and the frame.
// A failed or short write shuts the client's connection down and marks the sink dead (-1);
// the socket itself stays open for the SDK server, which owns and closes it.
#define SDK_SENDQ_LIMIT 2424832
#define SDK_SEND_TIMEOUT_MS 20 // the longest a message that started may take to go out whole
int send_sdkmsg_sysheader(int stream, int sock);
int send_h264_pack_sdktcp(int slot, venc_frame_desc_t *frame, sdk_tcpsink_t *sink);
int iovec_send_h264_pack_sdktcp(int slot, int type, int len, uint32_t time, const uint8_t *data, sdk_tcpsink_t *sink);
int send_aac_frame_sdktcp(audio_frame_t *frame, sdk_tcpsink_t *sink);
uint32_t sdk_video_time(int slot, const venc_frame_desc_t *frame);
unsigned sdk_video_drops(void);
unsigned sdk_audio_drops(void);

// ---- stream statistics file ----
// The RTSP or SRT sockets found on one stream's video list (at most four).
struct netstat_record_t {
    int count;
    int socks[4];
};
void save_stream_netstat_conf(void);
void get_stream_netstat(FILE *f, int slot, netstat_record_t *srt, netstat_record_t *rtp);
int get_stream_size(int n, int size_code, char *buf); // the size_n line, at most 28 bytes
int getpeer_information(int sock, char *buf);          // dotted IPv4 peer: its length, or -1

// ---- RTP senders ----
int send_h264_pack_rtpudp(venc_frame_desc_t *frame, rtp_udpsink_t *sink);
int send_h264_pack_rtptcp(venc_frame_desc_t *frame, rtp_tcpsink_t *sink);
int iovec_send_h264_pack_rtpudp(int type, int size, uint32_t ts, const uint8_t *nal, rtp_udpsink_t *sink);
int iovec_send_h264_pack_rtptcp(int type, int size, uint32_t ts, const uint8_t *nal, rtp_tcpsink_t *sink);
int send_h265_rtpudp(venc_frame_desc_t *frame, rtp_udpsink_t *sink);
int send_h265_rtptcp(venc_frame_desc_t *frame, rtp_tcpsink_t *sink);
int send_h265_pack_rtpudp(int slice_mode, int pos, int type, int size, uint32_t ts, const uint8_t *nal,
                          rtp_udpsink_t *sink);
int send_h265_pack_rtptcp(int slice_mode, int pos, int type, int size, uint32_t ts, const uint8_t *nal,
                          rtp_tcpsink_t *sink);
int send_aac_frame_rtpudp(audio_frame_t *frame, rtp_udpsink_t *sink);
int send_aac_frame_rtptcp(audio_frame_t *frame, rtp_tcpsink_t *sink);
int send_g711a_frame_rtpudp(audio_frame_t *frame, rtp_udpsink_t *sink);
int send_g711a_frame_rtptcp(audio_frame_t *frame, rtp_tcpsink_t *sink);
int send_mjpeg_pack_rtpudp(int slot, venc_frame_desc_t *frame, rtp_udpsink_t *sink);
int send_mjpeg_pack_rtptcp(int slot, venc_frame_desc_t *frame, rtp_tcpsink_t *sink);
uint32_t rtp_video_timestamp(uint32_t clock, uint32_t count, uint32_t rate);
uint32_t rtp_sync_timestamp(const venc_frame_desc_t *frame, uint32_t counted);
