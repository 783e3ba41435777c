// The media side of the GB/T 28181 client: the live-video senders (MPEG-PS over RTP, UDP or
// TCP), the sessions the platform's INVITE, ACK and BYE set up, and the camera's own audio
// broadcast dialog.
#pragma once
#include "gb28181/gb_param.h"
#include "gb28181/sip_parse.h"
#include "stream/udp_outage.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// ---- media session signalling
struct SdpMedia_t {
    uint32_t m_nEnable;
    uint32_t m_nType; // 1 main, 2 slides
    uint32_t m_nPort;
    char m_cSSRC[12];
    uint32_t m_nTcp;
    uint32_t m_nSetupActive;
};
struct InviteSdp_t {
    char cPeerIP[20];
    uint32_t nMediaCount;
    SdpMedia_t m_media[2];
};
struct HostInfo_t {
    char cPeerIP[20];
    uint32_t nFirstPort;
    uint32_t nSecondPort; // 0 when none
};
static_assert(sizeof(InviteSdp_t) <= sizeof(((PendingRequest_t *)nullptr)->data), "offer fits the record");

// The encoder stream (1 main, 2 sub) feeding the first and second media; 0 not served.
extern std::atomic<int> g_nMainStreamChannelId, g_nSubStreamChannelId;
extern std::atomic<int> g_fps, g_fps_second;
// The transport of the audio broadcast (1 TCP, 0 UDP): the first media's of the last INVITE.
extern std::atomic<int> media_recv_type;
extern InviteSdp_t IncomingInviteSDP;

// The value of an SDP item (Algorithms of the session layer: 0 address of c=, 1 port of m= as a
// u32, 2 s=, 3 y=, 4 the m= value, 5 a=setup:, 6 a=content:m, 7 a=content:s) into out of
// `room` bytes (NUL added); its length (4 for item 1), or -1 when missing, empty or too long.
int SDP_GetItem(const char *sdp, int item, void *out, int room);
int gb28181_cfg_stream_fps_enctype(int stream);
int gb28181_cfg_second_stream_fps_enctype(int stream);
int Gb28181_Get_ResolutionCode(int stream);
int ResponseProc_INVITE(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
int ResponseProc_ACK(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
int ResponseProc_BYE(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
// Asks for the live-video session to be ended by the camera (its stream changed codec): takes
// no lock and sends nothing, so the frame pump may call it. The SIP main loop then stops the
// media and sends the dialog's BYE (Gb28181_EndLiveSessionIfAsked), at its next turn.
void Gb28181_AskLiveSessionEnd(void);
void Gb28181_EndLiveSessionIfAsked(void);
// Clears the stream numbers and the receive flag of the media (after a logout).
void Gb28181_ClearMediaState(void);

// ---- RTP media transport
struct PsSender_t {
    int32_t nPsStreamType; // 0 H.264, 1 H.265, -1 neither
    char cSSRC[12];
    uint32_t nFrameCount;
    uint16_t usSeq;
    uint8_t bKeyFrameSeen;
    int32_t nStreamId; // 0 while the media does not send
    // The media's one 90 kHz clock for audio: the RTP time stamp of the last video frame sent
    // (audio packets carry it, so every packet of the SSRC follows one clock), and the audio
    // PES time: set from the video PES time at the first audio frame, then advanced by each
    // frame's capture time.
    uint32_t uLastVideoTs;
    uint8_t bAudioClockSet;
    uint32_t uAudioCaptureTs;
    uint64_t ullAudioPts;
    // The stream's codec left the session's during it (logged once per session).
    uint8_t bOtherCodecLogged;
    // UDP: the link is down and datagrams are lost; the session lives on (its own end, a BYE
    // or the platform's silence, ends it).
    udp_outage_t stOutage;
};
#define GB_RTP_PAYLOAD 1400
#define GB_PIECE_MAX 65478
#define GB_SENDQ_LIMIT 3500000
#define GB_UDP_SNDBUF (2 << 20)
#define GB_AUDIO_FRAME_MAX 8192
// The two senders, their sockets, transports (1 TCP) and send locks. The fields of a sender
// and its socket change under its lock; the frame pump holds it while it sends one frame.
extern PsSender_t g_stPsSender[2];
extern char (&g_cSSRC)[12];
extern std::atomic<int> g_fdSend, g_fdSendSecond;
extern std::atomic<int> g_nMediaTcp[2];
extern std::mutex g_media_lock[2];
extern std::atomic<int> g_fdAudioRecv;

int SendVideoMedia(int stream, uint64_t pts, const uint8_t *data, int size);
// The same for a frame of a known codec (0 H.264, 1 H.265, -1 another, kSessionCodec as
// SendVideoMedia): a frame of another codec than the session's is never sent under its stream
// map; it ends the session with a BYE, and the platform's next INVITE gets the new codec.
constexpr int kSessionCodec = -2;
int SendVideoMediaCodec(int stream, int ps_type, uint64_t pts, const uint8_t *data, int size);
int SendAudioMedia(int unused, uint32_t timestamp, const uint8_t *data, int len);
// Whether a media sends (and so takes the audio of SendAudioMedia).
bool gb_media_sending(void);
// Whether a media that sends saw its stream change codec (a session started since has not).
bool gb_media_codec_changed(void);
int StartSendMedia(int session, const HostInfo_t *pHostInfo, const InviteSdp_t *sdp);
int StopSendMedia(int session, int which);
int StartRecvAudioMedia(int session, const HostInfo_t *pHostInfo);
// One buffer of headers and piece as RTP packets of media 0 or 1, header template `hdr`
// (12 bytes, its sequence number filled in here); 0, or -1 when a send failed.
int RTP_PackAndSend(int sock, uint8_t *hdr, const uint8_t *data, int len, int media);
int RTP_PackAndSend_Tcp(int sock, uint8_t *hdr, const uint8_t *data, int len, int media);
// Hands a connected socket to media 0 or 1 as the listener does after accept, with its stream
// number; packets carry the TCP length when it is a stream socket. 0, or -1 when the media has
// a socket already.
int Gb28181_Media_Attach(int media, int sock, int stream);
void *ser_tcp_conn_active_process(void *);
void *second_ser_tcp_conn_active_process(void *);
// 1 while the audio of the camera's own broadcast INVITE is received.
int Gb28181_AudioReceiving(void);
// Ends the audio receive: the receive flag and the saved ACK text are cleared, the socket
// stays open until the next StartRecvAudioMedia.
void Gb28181_StopAudioRecv(void);
// Clears the receive flag alone (the media state cleared after a logout).
void Gb28181_ClearAudioReceiving(void);

// ---- audio broadcast dialog
// The top Via line of a request the camera sends, with a fresh branch.
std::string Sip_DeviceVia(const ServerParameter_t *p);
extern char g_cInviteCallID[128];
extern char g_cSavedAck[1025];
int Send_INVITE(int sock, ServerParameter_t *p);
int Send_ACK(int sock, ServerParameter_t *p, SipHead_t *head);
int Send_BYE(void);
int ResponseProc_ResultForInvite(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
