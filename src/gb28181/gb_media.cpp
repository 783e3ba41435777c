// The live-video media of the GB/T 28181 client: every encoded frame of the stream a media is
// fed by goes out as MPEG-PS in RTP packets of payload type 96, over a connected UDP socket or
// over TCP with a 2-byte length before each packet. A TCP media never blocks the frame pump:
// its socket sends without waiting, and a platform that stops reading loses its media once its
// send queue is full instead of stalling every other viewer.
#include "gb28181/gb_media.h"

#include "gb28181/gb_client.h"
#include "gb28181/ps_pack.h"

#include "krv_log.h"
#include "video/krv_avi/krv_encode_ctl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

PsSender_t g_stPsSender[2];
char (&g_cSSRC)[12] = g_stPsSender[0].cSSRC;
std::atomic<int> g_fdSend{-1}, g_fdSendSecond{-1};
std::atomic<int> g_nMediaTcp[2];
std::mutex g_media_lock[2];

namespace
{
const int kRtpHeader = 12;
const uint8_t kPayloadType = 96;

std::atomic<int> &MediaSock(int m) { return m == 0 ? g_fdSend : g_fdSendSecond; }
std::atomic<int> &MediaStream(int m) { return m == 0 ? g_nMainStreamChannelId : g_nSubStreamChannelId; }

// Whether the media's packets carry the 2-byte length: that of the socket actually opened,
// which a later INVITE's transport does not change while the media runs. Under the media lock.
int g_framing_tcp[2];

// A media whose platform connects (setup active) waits for it from the ACK until it connects or
// the media stops, and takes it only from the offer's address: the listeners run for the
// client's life, and a connection outside a session gets no video. Under the media lock.
bool g_tcp_awaited[2];
in_addr g_tcp_awaited_peer[2];

// One frame piece with its headers; the pump sends one media at a time.
uint8_t g_piece[GB_PIECE_MAX + 70];
uint8_t g_audio[PS_PES_HEADER_LEN + GB_AUDIO_FRAME_MAX];

void StopLocked(int m)
{
    PsSender_t &s = g_stPsSender[m];
    s.nStreamId = 0;
    int fd = MediaSock(m).exchange(-1);
    if (Socket_IsSocket(fd)) {
        close(fd);
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "close media socket success\n");
    }
    s.nFrameCount = 0;
    s.usSeq = 0;
    s.bKeyFrameSeen = 0;
    s.bAudioClockSet = 0;
    s.bOtherCodecLogged = 0;
    s.stOutage = udp_outage_t{};
    s.uLastVideoTs = 0;
    g_framing_tcp[m] = 0;
    g_tcp_awaited[m] = false;
}

void SetNonBlocking(int sock)
{
    int fl = fcntl(sock, F_GETFL, 0);
    if (fl >= 0)
        fcntl(sock, F_SETFL, fl | O_NONBLOCK);
}

int IsStreamSocket(int sock)
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

// Stores a new socket and then the stream number, under the lock; the TCP socket is made
// non-blocking so that no send waits. -1 when the media has a socket already.
int AttachLocked(int m, int sock, int stream)
{
    if (Socket_IsSocket(MediaSock(m)))
        return -1;
    g_framing_tcp[m] = IsStreamSocket(sock);
    if (g_framing_tcp[m]) {
        SetNonBlocking(sock);
        // Room for the queue the limit allows, so that a key frame after a quiet spell is
        // taken whole and the queue check, not a full buffer, decides when the media stops
        // (the system's wmem_max caps it).
        int room = GB_SENDQ_LIMIT + (1 << 20);
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    } else {
        // The sends never wait: room for a whole key frame's datagrams at once.
        int room = GB_UDP_SNDBUF;
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    PsSender_t &s = g_stPsSender[m];
    s.nFrameCount = 0;
    s.usSeq = 0;
    s.bKeyFrameSeen = 0;
    s.bAudioClockSet = 0;
    s.bOtherCodecLogged = 0;
    s.stOutage = udp_outage_t{};
    s.uLastVideoTs = 0;
    MediaSock(m) = sock;
    s.nStreamId = stream;
    return 0;
}

void ForceKeyFrame(int stream)
{
    if (stream > 0)
        krv_force_idr_frame(stream - 1, 0);
}

// A key frame of the media's codec: an H.265 frame led by a VPS (after an access unit
// delimiter, the NAL header at offset 11), any other a frame led by an SPS.
bool IsKeyFrame(const uint8_t *data, int size, int ps_type)
{
    if (!data || size < 5)
        return false;
    if (ps_type == 1) {
        int type = (data[4] >> 1) & 0x3F;
        if (type == 35) {
            if (size < 12)
                return false;
            type = (data[11] >> 1) & 0x3F;
        }
        return type == 32;
    }
    return (data[4] & 0x1F) == 7;
}

void MakeRtpHeader(uint8_t *h, const PsSender_t &s, uint32_t ts)
{
    uint32_t ssrc = (uint32_t)strtoull(s.cSSRC, nullptr, 10);
    h[0] = 0x80;
    h[1] = kPayloadType; // marker 0 in every packet
    h[2] = h[3] = 0;
    h[4] = (uint8_t)(ts >> 24), h[5] = (uint8_t)(ts >> 16), h[6] = (uint8_t)(ts >> 8), h[7] = (uint8_t)ts;
    h[8] = (uint8_t)(ssrc >> 24), h[9] = (uint8_t)(ssrc >> 16), h[10] = (uint8_t)(ssrc >> 8), h[11] = (uint8_t)ssrc;
}

int SendPacked(int m, int sock, uint8_t *hdr, const uint8_t *data, int len)
{
    return g_framing_tcp[m] ? RTP_PackAndSend_Tcp(sock, hdr, data, len, m) : RTP_PackAndSend(sock, hdr, data, len, m);
}

// The bytes the kernel still holds for the peer; more than the limit stops the media.
int SendQueueFull(int sock)
{
    int bytes = 0;
    if (ioctl(sock, SIOCOUTQ, &bytes) != 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "ioctl SIOCOUTQ fail for [%s]\n", strerror(errno));
        return 0;
    }
    if (bytes > GB_SENDQ_LIMIT) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send queue > %d bytes!!!\n", GB_SENDQ_LIMIT);
        return 1;
    }
    return 0;
}

// One frame on media m, under its lock: 1 sent, 0 skipped, -2 gate closed (the call ends),
// -1 send failed (the media is stopped). ps_type is the frame's codec (0 H.264, 1 H.265, -1
// one the program stream does not carry, kSessionCodec the session's own).
int SendVideoOn(int m, int stream, int ps_type, uint64_t pts, const uint8_t *data, int size)
{
    std::lock_guard<std::mutex> lock(g_media_lock[m]);
    PsSender_t &s = g_stPsSender[m];
    if (s.nStreamId <= 0 || s.nStreamId != stream + 1)
        return 0;
    if (ps_type != kSessionCodec && ps_type != s.nPsStreamType) {
        // The stream changed codec during the session: its pictures are left out, since the
        // session's answer named the other codec (and players keep the codec of the first
        // stream map). The session is ended with a BYE, so that the platform invites again and
        // gets the new codec; the SIP loop sends it, the pump never waits for the network.
        if (!s.bOtherCodecLogged) {
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "media %d: stream %d changed codec, the session ends\n", m, stream);
            s.bOtherCodecLogged = 1;
            Gb28181_AskLiveSessionEnd();
        }
        return 0;
    }
    bool key = IsKeyFrame(data, size, s.nPsStreamType);
    if (!s.bKeyFrameSeen) {
        if (!key)
            return -2;
        s.bKeyFrameSeen = 1;
    }
    int sock = MediaSock(m);
    if (g_framing_tcp[m] && SendQueueFull(sock)) {
        StopLocked(m);
        return -1;
    }
    uint8_t hdr[kRtpHeader];
    MakeRtpHeader(hdr, s, (uint32_t)pts);
    s.uLastVideoTs = (uint32_t)pts;
    s.nFrameCount += 1;
    // Pieces of at most GB_PIECE_MAX bytes; every piece's PES length covers that piece only.
    int pieces = size == 0 ? 1 : (size + GB_PIECE_MAX - 1) / GB_PIECE_MAX;
    for (int piece = 0; piece < pieces; piece++) {
        int off = piece * GB_PIECE_MAX;
        int n = size - off < GB_PIECE_MAX ? size - off : GB_PIECE_MAX;
        int h;
        if (piece == 0)
            h = key ? PS_PackKeyFrameHead(g_piece, s.nFrameCount, n, m)
                    : PS_PackFrameHead(g_piece, s.nFrameCount, n, m);
        else
            h = PS_PackPesHead(g_piece, s.nFrameCount, 0, n, m);
        memcpy(g_piece + h, data + off, (size_t)n);
        if (SendPacked(m, sock, hdr, g_piece, h + n) == -1) {
            StopLocked(m);
            return -1;
        }
    }
    return 1;
}

// One audio frame on media m: 1 sent, 0 skipped, -1 send failed (the caller stops the media).
int SendAudioOn(int m, uint32_t ts, const uint8_t *data, int len)
{
    std::lock_guard<std::mutex> lock(g_media_lock[m]);
    PsSender_t &s = g_stPsSender[m];
    if (s.nStreamId <= 0 || !s.bKeyFrameSeen)
        return 0;
    // The frame's PES time is its capture time on the program stream's clock: the first frame
    // after the media started is placed at the current video time, every later one after it by
    // the capture time between them (so the steps are the frames' durations, whatever the
    // video does). Its packets carry the video's last RTP time stamp: one clock per SSRC.
    if (!s.bAudioClockSet) {
        s.ullAudioPts = (uint64_t)s.nFrameCount * PS_FrameTick(m == 1 ? g_fps_second.load() : g_fps.load());
        s.bAudioClockSet = 1;
    } else {
        s.ullAudioPts += (uint32_t)(ts - s.uAudioCaptureTs);
    }
    s.uAudioCaptureTs = ts;
    uint8_t hdr[kRtpHeader];
    MakeRtpHeader(hdr, s, s.uLastVideoTs);
    int h = PS_MakePesHeaderPts(g_audio, s.ullAudioPts, 1, len);
    if (len > 0)
        memcpy(g_audio + h, data, (size_t)len);
    return SendPacked(m, MediaSock(m), hdr, g_audio, h + len) == -1 ? -1 : 1;
}
} // namespace

int SendVideoMedia(int stream, uint64_t pts, const uint8_t *data, int size)
{
    return SendVideoMediaCodec(stream, kSessionCodec, pts, data, size);
}

int SendVideoMediaCodec(int stream, int ps_type, uint64_t pts, const uint8_t *data, int size)
{
    if (!data || size < 0)
        return -1;
    for (int m = 0; m < 2; m++) {
        int rc = SendVideoOn(m, stream, ps_type, pts, data, size);
        if (rc == -2)
            return 0;
        if (rc == -1)
            return -1;
    }
    return 0;
}

int SendAudioMedia(int, uint32_t timestamp, const uint8_t *data, int len)
{
    if (len < 0 || len > GB_AUDIO_FRAME_MAX || (len > 0 && !data)) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "audio frame of %d bytes refused\n", len);
        return -1;
    }
    int rc = 0;
    for (int m = 0; m < 2; m++) {
        if (SendAudioOn(m, timestamp, data, len) == -1) {
            StopSendMedia(0, m);
            if (m == 1)
                rc = -1;
        }
    }
    return rc;
}

bool gb_media_codec_changed(void)
{
    for (int m = 0; m < 2; m++) {
        std::lock_guard<std::mutex> lock(g_media_lock[m]);
        if (g_stPsSender[m].nStreamId > 0 && g_stPsSender[m].bOtherCodecLogged)
            return true;
    }
    return false;
}

bool gb_media_sending(void)
{
    for (int m = 0; m < 2; m++) {
        std::lock_guard<std::mutex> lock(g_media_lock[m]);
        if (g_stPsSender[m].nStreamId > 0)
            return true;
    }
    return false;
}

int RTP_PackAndSend(int sock, uint8_t *hdr, const uint8_t *data, int len, int media)
{
    PsSender_t &s = g_stPsSender[media];
    for (int off = 0; off < len;) {
        int n = len - off < GB_RTP_PAYLOAD ? len - off : GB_RTP_PAYLOAD;
        hdr[2] = (uint8_t)(s.usSeq >> 8), hdr[3] = (uint8_t)s.usSeq;
        s.usSeq++;
        iovec iov[2] = {{hdr, kRtpHeader}, {const_cast<uint8_t *>(data + off), (size_t)n}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = 2;
        // Never waits under the pump. While the link is down the packet is lost and the
        // session goes on; a closed peer port (or any other error) ends the media at once.
        if (sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 1) {
            udp_outage_sent(&s.stOutage, "gb28181 media");
        } else if (!udp_outage_failed(&s.stOutage, errno, "gb28181 media")) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "sendto: errno %d - %s\n", errno, strerror(errno));
            return -1;
        }
        off += n;
    }
    return 0;
}

int RTP_PackAndSend_Tcp(int sock, uint8_t *hdr, const uint8_t *data, int len, int media)
{
    PsSender_t &s = g_stPsSender[media];
    if (len <= 0)
        return 0;
    for (int off = 0; off < len;) {
        int n = len - off < GB_RTP_PAYLOAD ? len - off : GB_RTP_PAYLOAD;
        hdr[2] = (uint8_t)(s.usSeq >> 8), hdr[3] = (uint8_t)s.usSeq;
        s.usSeq++;
        uint8_t prefix[2] = {(uint8_t)((kRtpHeader + n) >> 8), (uint8_t)(kRtpHeader + n)};
        iovec iov[3] = {{prefix, 2}, {hdr, kRtpHeader}, {const_cast<uint8_t *>(data + off), (size_t)n}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = 3;
        // Never waits: a packet the kernel cannot take whole means the platform has stopped
        // reading, and the rest of it would follow another packet's bytes.
        ssize_t sent = sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent != 2 + kRtpHeader + n) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send failed or server close socket\n");
            return -1;
        }
        off += n;
    }
    return SendQueueFull(sock) ? -1 : 0;
}

int StopSendMedia(int session, int which)
{
    if (session == 1) {
        Gb28181_StopAudioRecv();
        return 0;
    }
    for (int m = 0; m < 2; m++) {
        if (which == m || which == 2) {
            std::lock_guard<std::mutex> lock(g_media_lock[m]);
            StopLocked(m);
        }
    }
    return 0;
}

int Gb28181_Media_Attach(int media, int sock, int stream)
{
    if (media != 0 && media != 1)
        return -1;
    std::lock_guard<std::mutex> lock(g_media_lock[media]);
    return AttachLocked(media, sock, stream);
}

namespace
{
// Opens and stores media m's socket to the peer: 1 done, 0 the platform connects (active),
// -1 failed.
int StartOne(int m, const HostInfo_t *h, const SdpMedia_t &slot, int stream)
{
    int port = m == 0 ? (int)h->nFirstPort : (int)h->nSecondPort;
    int local = m == 0 ? 8413 : 8415;
    int sock;
    if (g_nMediaTcp[m] == 1) {
        if (slot.m_nSetupActive) {
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send media by tcp, server tcp active\n");
            std::lock_guard<std::mutex> lock(g_media_lock[m]);
            g_tcp_awaited[m] = inet_pton(AF_INET, h->cPeerIP, &g_tcp_awaited_peer[m]) == 1;
            return 0;
        }
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send media by tcp, server tcp passive\n");
        sock = CreateTCPSocket(local, g_running_param.cDeviceIP, h->cPeerIP, port, 0);
        if (sock == -1) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "create media tcp socket failed\n");
            return -1;
        }
    } else {
        sock = CreateUDPConnSocket(local, g_running_param.cDeviceIP, h->cPeerIP, port);
        if (sock == -1) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "create media udp conn socket failed\n");
            return -1;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_media_lock[m]);
        if (AttachLocked(m, sock, stream) == -1) {
            close(sock);
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "media socket has been create!!\n");
            return -1;
        }
    }
    ForceKeyFrame(stream);
    return 1;
}

bool MakePeer(const char *ip, uint32_t port, sockaddr_in *a)
{
    memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    a->sin_port = htons((uint16_t)port);
    return inet_pton(AF_INET, ip, &a->sin_addr) == 1;
}
} // namespace

int StartSendMedia(int session, const HostInfo_t *h, const InviteSdp_t *sdp)
{
    if (!h || !sdp) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%s pHostInfo == NULL\n", __func__);
        return -1;
    }
    int main_stream = g_nMainStreamChannelId, sub_stream = g_nSubStreamChannelId;
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "peer %s port %u second port %u main %d sub %d\n", h->cPeerIP, h->nFirstPort,
               h->nSecondPort, main_stream, sub_stream);
    if (session >= 0 && session < GB_MEDIA_SESSIONS) {
        VideoState_t &v = media_session_table[session];
        MakePeer(h->cPeerIP, h->nFirstPort, &v.first_peer);
        if (h->nSecondPort != 0)
            MakePeer(h->cPeerIP, h->nSecondPort, &v.second_peer);
    }
    if (Socket_IsSocket(g_fdSend) || Socket_IsSocket(g_fdSendSecond)) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "media socket has been create!!\n");
        return -1;
    }
    if (sdp->m_media[0].m_nEnable && main_stream > 0) {
        int rc = StartOne(0, h, sdp->m_media[0], main_stream);
        if (rc <= 0)
            return rc;
    }
    if (sdp->m_media[1].m_nEnable && sub_stream >= 1) {
        int rc = StartOne(1, h, sdp->m_media[1], sub_stream);
        if (rc <= 0)
            return rc;
    }
    return 0;
}

namespace
{
struct Listener {
    const char *name;
    int port;
    int media;
};

void *ListenLoop(const Listener &l)
{
    pthread_setname_np(pthread_self(), l.media == 0 ? "ser_tcp_conn" : "second_ser_tcp");
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "%s start\n", l.name);
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ls < 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "failed create socket\n");
        return nullptr;
    }
    int on = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(ls, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    linger lg = {1, 0};
    if (setsockopt(ls, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0)
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "set SO_LINGER failed\n");
    // The device address is filled in by the SIP socket's thread, started at the same moment:
    // until it is there (or while the address cannot be bound) the bind is tried again each
    // second, so the listener does not end for good on a start-up race.
    sockaddr_in a;
    bool logged = false;
    while (!MakePeer(g_running_param.cDeviceIP, (uint32_t)l.port, &a) || bind(ls, (sockaddr *)&a, sizeof a) != 0) {
        if (!logged)
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "failed bind\n");
        logged = true;
        if (g_FdEpoll < 0 || !g_gb_running) {
            close(ls);
            return nullptr;
        }
        gb_sleep(1);
    }
    if (listen(ls, 8) != 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "failed listen\n");
        close(ls);
        return nullptr;
    }
    bool declined = false;
    while (g_FdEpoll >= 0) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(ls, &rd);
        timeval tv = {1, 0};
        int n = select(ls + 1, &rd, nullptr, nullptr, &tv);
        if (n < 0) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "select fail!\n");
            usleep(10 * 1000);
            continue;
        }
        if (n == 0)
            continue;
        bool connected, awaited;
        {
            // The media's socket is looked at under its lock, where a stop closes it.
            std::lock_guard<std::mutex> lock(g_media_lock[l.media]);
            connected = Socket_IsSocket(MediaSock(l.media));
            awaited = g_tcp_awaited[l.media];
        }
        if (connected) {
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "media tcp socket has been connected!!\n");
            gb_sleep(1);
            continue;
        }
        if (!awaited) {
            // Left waiting, like a second connection, until a session's ACK asks for it.
            if (!declined)
                KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "no media session waits for a tcp connection\n");
            declined = true;
            gb_sleep(1);
            continue;
        }
        declined = false;
        sockaddr_in peer{};
        socklen_t peer_len = sizeof peer;
        int c = accept4(ls, (sockaddr *)&peer, &peer_len, SOCK_CLOEXEC);
        if (c <= 0) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "accept failed\n");
            continue;
        }
        setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        int stream = MediaStream(l.media);
        bool from_platform;
        {
            // Checked and taken under one lock, so that a BYE in between leaves it refused.
            std::lock_guard<std::mutex> lock(g_media_lock[l.media]);
            from_platform = g_tcp_awaited[l.media] && peer.sin_family == AF_INET &&
                            peer.sin_addr.s_addr == g_tcp_awaited_peer[l.media].s_addr;
            // The stream number stays 0 for a media the INVITE did not serve: nothing is sent.
            if (from_platform && AttachLocked(l.media, c, stream > 0 ? stream : 0) == -1)
                close(c);
            else if (from_platform)
                g_tcp_awaited[l.media] = false;
        }
        if (!from_platform) {
            char ip[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "media tcp connection from %s refused\n", ip);
            close(c);
            continue;
        }
        if (l.media == 0)
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "accept success\n");
        else
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "accept success,g_nSubStreamChannelId=%d\n", g_nSubStreamChannelId.load());
        ForceKeyFrame(stream);
    }
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "g_FdEpoll < 0, %s thread exit!!\n", l.name);
    close(ls);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "%s exit\n", l.name);
    return nullptr;
}
} // namespace

void *ser_tcp_conn_active_process(void *)
{
    return ListenLoop(Listener{"ser_tcp_conn_active_process", 8412, 0});
}

void *second_ser_tcp_conn_active_process(void *)
{
    return ListenLoop(Listener{"second_ser_tcp_conn_active_process", 8414, 1});
}
