// The GB/T 28181 media senders on socket pairs standing in for the platform's end: the split of
// a frame into pieces and RTP packets over UDP and TCP, the key-frame gate, audio on both
// media, restarts, and a TCP platform that stops reading, which must not hold up the frame pump.
#include "config/parse_config.h"
#include "gb28181/gb_client.h"
#include "gb28181/gb_media.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <string>
#include <vector>

namespace
{
typedef std::vector<uint8_t> bytes;

struct Packet {
    bool tcp_prefix = false;
    uint16_t prefix = 0;
    uint8_t v_pt[2];
    uint16_t seq;
    uint32_t ts, ssrc;
    bytes payload;
};

uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

Packet Parse(const uint8_t *b, size_t n)
{
    Packet p;
    p.v_pt[0] = b[0], p.v_pt[1] = b[1];
    p.seq = (uint16_t)(b[2] << 8 | b[3]);
    p.ts = Be32(b + 4);
    p.ssrc = Be32(b + 8);
    p.payload.assign(b + 12, b + n);
    return p;
}

// An SPS-led H.264 frame of `size` bytes (start code, SPS header byte, filler).
bytes Frame(int size, uint8_t nal = 0x67)
{
    bytes f((size_t)size, 0x5A);
    f[0] = f[1] = f[2] = 0, f[3] = 1, f[4] = nal;
    return f;
}

class GbMedia : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_media_config.gConfig_aeformat = 37;
        g_fps = 25;
        g_fps_second = 25;
        StopSendMedia(0, 2);
        for (PsSender_t &s : g_stPsSender) {
            s.nPsStreamType = 0;
            snprintf(s.cSSRC, sizeof s.cSSRC, "0100001001");
        }
        snprintf(g_stPsSender[1].cSSRC, sizeof g_stPsSender[1].cSSRC, "0100001002");
    }
    void TearDown() override
    {
        StopSendMedia(0, 2);
        for (int fd : peers)
            close(fd);
    }
    // Attaches a socket pair as media m fed by encoder stream `stream`; the platform's end.
    int Attach(int m, int stream, bool tcp)
    {
        int sp[2];
        EXPECT_EQ(socketpair(AF_UNIX, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0, sp), 0);
        int big = 4 << 20;
        setsockopt(sp[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        setsockopt(sp[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        EXPECT_EQ(Gb28181_Media_Attach(m, sp[0], stream), 0);
        peers.push_back(sp[1]);
        return sp[1];
    }
    std::vector<Packet> ReadUdp(int fd)
    {
        std::vector<Packet> out;
        uint8_t buf[2048];
        pollfd pfd = {fd, POLLIN, 0};
        while (poll(&pfd, 1, 0) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 12)
                break;
            out.push_back(Parse(buf, (size_t)n));
        }
        return out;
    }
    std::vector<Packet> ReadTcp(int fd)
    {
        bytes all;
        uint8_t buf[65536];
        pollfd pfd = {fd, POLLIN, 0};
        while (poll(&pfd, 1, 0) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            all.insert(all.end(), buf, buf + n);
        }
        std::vector<Packet> out;
        for (size_t off = 0; off + 2 <= all.size();) {
            uint16_t len = (uint16_t)(all[off] << 8 | all[off + 1]);
            EXPECT_LE(off + 2 + len, all.size());
            if (off + 2 + len > all.size())
                break;
            Packet p = Parse(all.data() + off + 2, len);
            p.tcp_prefix = true;
            p.prefix = len;
            out.push_back(p);
            off += 2 + len;
        }
        return out;
    }
    std::vector<int> peers;
};

// Piece 0 is 70 header bytes + 65478 frame bytes in 47 packets, piece 1 14 + 34522 in 25.
void CheckBigFrame(const std::vector<Packet> &pk, uint32_t ts)
{
    ASSERT_EQ(pk.size(), 72u);
    size_t bytes0 = 0, bytes1 = 0;
    for (size_t i = 0; i < pk.size(); i++) {
        EXPECT_EQ(pk[i].v_pt[0], 0x80);
        EXPECT_EQ(pk[i].v_pt[1], 96); // marker 0, also on the last packet
        EXPECT_EQ(pk[i].seq, (uint16_t)i);
        EXPECT_EQ(pk[i].ts, ts);
        EXPECT_EQ(pk[i].ssrc, 100001001u);
        (i < 47 ? bytes0 : bytes1) += pk[i].payload.size();
    }
    EXPECT_EQ(bytes0, 70u + 65478u);
    EXPECT_EQ(bytes1, 14u + 34522u);
    EXPECT_EQ(pk[0].payload[3], 0xBA);
    EXPECT_EQ(pk[47].payload[3], 0xE0); // the second piece has its own PES header
    EXPECT_EQ(pk[47].payload[4] << 8 | pk[47].payload[5], 34522 + 8);
}

TEST_F(GbMedia, BigFrameOverUdp)
{
    int peer = Attach(0, 1, false);
    bytes f = Frame(100000);
    ASSERT_EQ(SendVideoMedia(0, 0x1234567890ull, f.data(), (int)f.size()), 0);
    CheckBigFrame(ReadUdp(peer), 0x34567890u);
}

TEST_F(GbMedia, BigFrameOverTcpHasLengthsOf1412)
{
    int peer = Attach(0, 1, true);
    bytes f = Frame(100000);
    ASSERT_EQ(SendVideoMedia(0, 90000, f.data(), (int)f.size()), 0);
    std::vector<Packet> pk = ReadTcp(peer);
    CheckBigFrame(pk, 90000);
    for (size_t i = 0; i < pk.size(); i++) {
        bool last_of_piece = i == 46 || i == 71;
        EXPECT_EQ(pk[i].prefix == 1412, !last_of_piece) << i;
    }
}

TEST_F(GbMedia, FramesBeforeTheFirstKeyFrameAreNotSent)
{
    int peer = Attach(0, 1, false);
    bytes p = Frame(500, 0x41), key = Frame(500, 0x67);
    EXPECT_EQ(SendVideoMedia(0, 1, p.data(), (int)p.size()), 0);
    EXPECT_TRUE(ReadUdp(peer).empty());
    EXPECT_EQ(SendVideoMedia(1, 1, key.data(), (int)key.size()), 0); // another stream's
    EXPECT_TRUE(ReadUdp(peer).empty());
    EXPECT_EQ(SendVideoMedia(0, 2, key.data(), (int)key.size()), 0);
    EXPECT_EQ(SendVideoMedia(0, 3, p.data(), (int)p.size()), 0);
    std::vector<Packet> pk = ReadUdp(peer);
    ASSERT_EQ(pk.size(), 2u);
    EXPECT_EQ(pk[0].payload.size(), 70u + 500u); // key frame: pack, system, map, PES
    EXPECT_EQ(pk[1].payload.size(), 28u + 500u); // then pack and PES
}

TEST_F(GbMedia, H265KeyFramesAreVpsLedAlsoAfterADelimiter)
{
    int peer = Attach(0, 1, false);
    g_stPsSender[0].nPsStreamType = 1;
    bytes sps = Frame(100, 0x67);
    EXPECT_EQ(SendVideoMedia(0, 1, sps.data(), (int)sps.size()), 0);
    EXPECT_TRUE(ReadUdp(peer).empty());
    bytes aud = Frame(100, 35 << 1); // delimiter, then the VPS header at offset 11
    aud[7] = aud[8] = aud[9] = 0, aud[10] = 1, aud[11] = 32 << 1;
    EXPECT_EQ(SendVideoMedia(0, 1, aud.data(), (int)aud.size()), 0);
    std::vector<Packet> pk = ReadUdp(peer);
    ASSERT_EQ(pk.size(), 1u);
    EXPECT_EQ(pk[0].payload[32 + 12], 0x24); // the map names H.265
}

uint64_t PesPts(const bytes &pes)
{
    const uint8_t *b = pes.data() + 9;
    return (uint64_t)((b[0] >> 1) & 7) << 30 | (uint64_t)b[1] << 22 | (uint64_t)(b[2] >> 1) << 15 |
           (uint64_t)b[3] << 7 | (uint64_t)(b[4] >> 1);
}

TEST_F(GbMedia, AudioGoesOnBothMediaWithTheirOwnCounts)
{
    int a = Attach(0, 1, false), b = Attach(1, 2, true);
    bytes key = Frame(200);
    SendVideoMedia(0, 10, key.data(), (int)key.size());
    SendVideoMedia(0, 20, key.data(), (int)key.size());
    SendVideoMedia(1, 30, key.data(), (int)key.size());
    ReadUdp(a), ReadTcp(b);
    bytes audio(320, 0x11);
    ASSERT_EQ(SendAudioMedia(0, 7200, audio.data(), (int)audio.size()), 0);
    std::vector<Packet> pa = ReadUdp(a), pb = ReadTcp(b);
    ASSERT_EQ(pa.size(), 1u);
    ASSERT_EQ(pb.size(), 1u);
    EXPECT_EQ(pa[0].ssrc, 100001001u);
    EXPECT_EQ(pb[0].ssrc, 100001002u);
    EXPECT_EQ(pa[0].seq, 2);
    EXPECT_EQ(pb[0].seq, 1);
    // The RTP time stamp of each media's last video frame: one clock per SSRC.
    EXPECT_EQ(pa[0].ts, 20u);
    EXPECT_EQ(pb[0].ts, 30u);
    EXPECT_EQ(pa[0].payload[3], 0xC0);
    EXPECT_EQ(pa[0].payload.size(), 14u + 320u);
    // The first audio frame starts at the media's video time: 2 x 3600 on the first media,
    // 1 x 3600 on the second.
    EXPECT_EQ(PesPts(pa[0].payload), 7200u);
    EXPECT_EQ(PesPts(pb[0].payload), 3600u);
    // A 0-length frame: a PES header with length 0.
    ASSERT_EQ(SendAudioMedia(0, 7200 + 1920, nullptr, 0), 0);
    pa = ReadUdp(a);
    ASSERT_EQ(pa.size(), 1u);
    ASSERT_EQ(pa[0].payload.size(), 14u);
    EXPECT_EQ(pa[0].payload[4] << 8 | pa[0].payload[5], 0);
    EXPECT_EQ(SendAudioMedia(0, 0, audio.data(), GB_AUDIO_FRAME_MAX + 1), -1);
}

TEST_F(GbMedia, AudioKeepsItsOwnClockBetweenVideoFrames)
{
    // 48 kHz AAC: a frame every 1920 ticks, 25 fps video every 3600. The audio PES times step
    // by the capture time, also across a lost capture period, whatever the video count does;
    // the RTP time stamps of the one SSRC never go back.
    int a = Attach(0, 1, false);
    bytes key = Frame(200), p = Frame(100, 0x41);
    bytes audio(300, 0x22);
    uint32_t capture = 4000000000u; // the capture clock wraps during the run
    uint64_t video_ts = 900000;
    std::vector<uint64_t> audio_pts;
    std::vector<uint32_t> rtp;
    for (int frame = 0; frame < 12; frame++) {
        SendVideoMedia(0, video_ts, frame == 0 ? key.data() : p.data(), frame == 0 ? (int)key.size() : (int)p.size());
        video_ts += 3600;
        for (int k = 0; k < 2; k++) {
            ASSERT_EQ(SendAudioMedia(0, capture, audio.data(), (int)audio.size()), 0);
            capture += (frame == 5 && k == 0) ? 3840 : 1920; // one period dropped by the capture
        }
        for (const Packet &pk : ReadUdp(a)) {
            rtp.push_back(pk.ts);
            if (pk.payload[3] == 0xC0)
                audio_pts.push_back(PesPts(pk.payload));
        }
    }
    ASSERT_EQ(audio_pts.size(), 24u);
    EXPECT_EQ(audio_pts[0], 3600u); // after the first video frame
    for (size_t i = 1; i < audio_pts.size(); i++)
        EXPECT_EQ(audio_pts[i] - audio_pts[i - 1], i == 11 ? 3840u : 1920u) << i;
    for (size_t i = 1; i < rtp.size(); i++)
        EXPECT_GE(rtp[i], rtp[i - 1]) << i;
    // A restarted media starts its audio clock again at its video time.
    StopSendMedia(0, 0);
    a = Attach(0, 1, false);
    SendVideoMedia(0, 50, key.data(), (int)key.size());
    ASSERT_EQ(SendAudioMedia(0, capture, audio.data(), (int)audio.size()), 0);
    std::vector<Packet> pk = ReadUdp(a);
    ASSERT_EQ(pk.size(), 2u);
    EXPECT_EQ(PesPts(pk[1].payload), 3600u);
    EXPECT_EQ(pk[1].ts, 50u);
}

TEST_F(GbMedia, RestartCountsFromZeroAndStopClosesTheSocket)
{
    int peer = Attach(0, 1, false);
    bytes key = Frame(200);
    SendVideoMedia(0, 1, key.data(), (int)key.size());
    SendVideoMedia(0, 2, key.data(), (int)key.size());
    ASSERT_EQ(ReadUdp(peer).size(), 2u);
    StopSendMedia(0, 0);
    EXPECT_EQ(g_fdSend, -1);
    EXPECT_EQ(g_stPsSender[0].nStreamId, 0);
    EXPECT_EQ(g_stPsSender[0].nFrameCount, 0u);
    EXPECT_STREQ(g_stPsSender[0].cSSRC, "0100001001"); // stays
    peer = Attach(0, 1, false);
    SendVideoMedia(0, 3, key.data(), (int)key.size());
    std::vector<Packet> pk = ReadUdp(peer);
    ASSERT_EQ(pk.size(), 1u);
    EXPECT_EQ(pk[0].seq, 0);
    EXPECT_EQ(pk[0].payload[56 + 12], 0x1C); // PTS of frame 1 again (3600)
}

TEST_F(GbMedia, SendErrorStopsOnlyThatMedia)
{
    int a = Attach(0, 1, false), b = Attach(1, 1, false);
    close(b);
    peers.pop_back();
    bytes key = Frame(200);
    EXPECT_EQ(SendVideoMedia(0, 1, key.data(), (int)key.size()), -1);
    EXPECT_EQ(g_fdSendSecond, -1);
    EXPECT_GE(g_fdSend, 0);
    EXPECT_EQ(ReadUdp(a).size(), 1u);
    EXPECT_EQ(SendVideoMedia(0, 2, key.data(), (int)key.size()), 0);
}

// A UDP platform whose socket takes nothing for a while (its link down, its buffer full): the
// pump's calls never wait, the packets are lost and the session lives on, and once the
// platform takes packets again it gets the stream without a new call.
TEST_F(GbMedia, UdpPlatformThatTakesNothingLosesPacketsNotTheSession)
{
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sp), 0);
    peers.push_back(sp[1]);
    ASSERT_EQ(Gb28181_Media_Attach(0, sp[0], 1), 0);
    bytes key = Frame(100000);
    auto pump = std::async(std::launch::async, [&] {
        int worst = 0;
        for (int i = 0; i < 50; i++)
            worst = std::min(worst, SendVideoMedia(0, (uint64_t)i, key.data(), (int)key.size()));
        return worst;
    });
    bool ended = pump.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended)
        close(sp[1]); // unblocks a sender that waits, so the test ends either way
    ASSERT_TRUE(ended) << "the frame pump waited for a platform that takes nothing";
    EXPECT_EQ(pump.get(), 0);
    EXPECT_GE(g_fdSend, 0);
    EXPECT_EQ(g_stPsSender[0].nStreamId, 1);
    EXPECT_TRUE(g_stPsSender[0].stOutage.down);
    ReadUdp(sp[1]); // the platform reads again
    EXPECT_EQ(SendVideoMedia(0, 50, key.data(), (int)key.size()), 0);
    EXPECT_FALSE(g_stPsSender[0].stOutage.down);
    EXPECT_FALSE(ReadUdp(sp[1]).empty());
}

// A platform that connected and then stops reading: the pump's calls stay short and the media
// stops once the kernel holds as much as it will take, instead of waiting for the platform.
TEST_F(GbMedia, PlatformThatStopsReadingDoesNotStallThePump)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(ls, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    socklen_t al = sizeof a;
    getsockname(ls, (sockaddr *)&a, &al);
    strcpy(g_running_param.cDeviceIP, "127.0.0.1");
    g_nMainStreamChannelId = 1;
    g_nSubStreamChannelId = 0;
    g_nMediaTcp[0] = 1;
    InviteSdp_t sdp = {};
    sdp.m_media[0].m_nEnable = 1, sdp.m_media[0].m_nType = 1, sdp.m_media[0].m_nTcp = 1;
    HostInfo_t h = {};
    strcpy(h.cPeerIP, "127.0.0.1");
    h.nFirstPort = ntohs(a.sin_port);
    ASSERT_EQ(StartSendMedia(0, &h, &sdp), 0);
    int conn = accept(ls, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    bytes key = Frame(300000);
    auto pump = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; i++)
            if (SendVideoMedia(0, (uint64_t)i, key.data(), (int)key.size()) == -1)
                return i;
        return -1;
    });
    bool ended = pump.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    close(conn); // unblocks a sender that waits, so the test ends either way
    close(ls);
    ASSERT_TRUE(ended) << "the frame pump waited for a platform that does not read";
    EXPECT_GE(pump.get(), 0);
    EXPECT_EQ(g_fdSend, -1);
    EXPECT_EQ(g_stPsSender[0].nStreamId, 0);
}
} // namespace

namespace
{
// The first media's listener on port 8412: a connection waits until a session's ACK asks for
// the platform's connection, and only one from the offer's address becomes the media's socket;
// a second one waits until the first media's socket is closed and a session asks again.
TEST_F(GbMedia, ListenerTakesOneConnectionAtATime)
{
    strcpy(g_running_param.cDeviceIP, "127.0.0.1");
    g_nMainStreamChannelId = 1;
    g_nSubStreamChannelId = 0;
    g_nMediaTcp[0] = 1;
    g_gb_running = 1;
    g_FdEpoll = 1000; // any value not negative keeps the listener running
    std::thread listener([] { ser_tcp_conn_active_process(nullptr); });
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(8412);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto dial = [&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        for (int i = 0; i < 200 && connect(s, (sockaddr *)&a, sizeof a) != 0; i++) {
            close(s);
            usleep(20 * 1000);
            s = socket(AF_INET, SOCK_STREAM, 0);
        }
        return s;
    };
    auto wait_for = [](auto cond) {
        for (int i = 0; i < 500 && !cond(); i++)
            usleep(10 * 1000);
        return cond();
    };
    // The ACK of an offer with setup active from `peer`.
    auto ack = [](const char *peer) {
        InviteSdp_t sdp = {};
        sdp.m_media[0].m_nEnable = 1, sdp.m_media[0].m_nType = 1, sdp.m_media[0].m_nTcp = 1;
        sdp.m_media[0].m_nSetupActive = 1;
        HostInfo_t h = {};
        strcpy(h.cPeerIP, peer);
        h.nFirstPort = 9000;
        return StartSendMedia(0, &h, &sdp);
    };
    int first = dial(); // before the ACK: waits in the backlog
    ASSERT_EQ(ack("127.0.0.1"), 0);
    ASSERT_TRUE(wait_for([] { return g_fdSend >= 0; }));
    int taken = g_fdSend;
    {
        // The listener stores the socket and then the stream number under the media lock.
        std::lock_guard<std::mutex> hold(g_media_lock[0]);
        EXPECT_EQ(g_stPsSender[0].nStreamId, 1);
    }
    int second = dial(); // completes in the backlog, not accepted
    usleep(300 * 1000);
    EXPECT_EQ(g_fdSend, taken);
    StopSendMedia(0, 0);
    // A session for another address: the waiting connection is closed without a byte.
    ASSERT_EQ(ack("127.0.0.2"), 0);
    uint8_t buf[256];
    pollfd pfd = {second, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    ssize_t got = recv(second, buf, sizeof buf, 0);
    EXPECT_LE(got, 0);
    EXPECT_EQ(g_fdSend, -1);
    StopSendMedia(0, 0);
    // The next session of the right address takes the next connection; the media sends to it.
    int third = dial();
    ASSERT_EQ(ack("127.0.0.1"), 0);
    ASSERT_TRUE(wait_for([] { return g_fdSend >= 0; }));
    uint8_t key[64] = {0, 0, 0, 1, 0x67};
    SendVideoMedia(0, 1, key, sizeof key);
    pfd = {third, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    EXPECT_EQ(recv(third, buf, sizeof buf, 0), 2 + 12 + 70 + 64);
    g_FdEpoll = -1;
    listener.join();
    g_gb_running = 0;
    close(first);
    close(second);
    close(third);
}

// The listener starts at the same moment as the thread that fills in the device address: one
// that finds no address yet keeps trying and listens once the address is there.
TEST_F(GbMedia, ListenerWaitsForTheDeviceAddress)
{
    g_running_param.cDeviceIP[0] = '\0';
    g_nMainStreamChannelId = 1;
    g_nMediaTcp[0] = 1;
    g_gb_running = 1;
    g_FdEpoll = 1000;
    std::thread listener([] { ser_tcp_conn_active_process(nullptr); });
    usleep(300 * 1000);
    strcpy(g_running_param.cDeviceIP, "127.0.0.1");
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(8412);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int s = -1;
    for (int i = 0; i < 1000 && s < 0; i++) {
        s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, (sockaddr *)&a, sizeof a) != 0) {
            close(s);
            s = -1;
            usleep(20 * 1000);
        }
    }
    EXPECT_GE(s, 0) << "nothing listens on 8412 after the address came";
    g_FdEpoll = -1;
    listener.join();
    g_gb_running = 0;
    if (s >= 0)
        close(s);
}
} // namespace
