/*
 * Gives each sink-layer test the same starting point and the means to feed frames in and read
 * packets back. MyrtpTest::SetUp points the global bitstream base at the fixture's own buffer and
 * puts settings, frame counts and query hooks back to their defaults; TearDown checks that the
 * test destroyed its sinks, then resets the shared state again. Test frames are built by nal264
 * and nal265 and placed by put_frame, and the socket pairs' drain functions split what a sink sent
 * into packets.
 */
#include "myrtp_fixture.h"

#include "stream/rtp_conn_out.h"

#include "video/mpp_hal_sub.h"
#include "stream/myrtp_internal.h"
#include "config/parse_config.h"
#include "ptz/stm32_func.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace
{
const media_config_t kDefaults{};
}

void MyrtpTest::SetUp()
{
    media_sink_lists_init();
    g_media_config = kDefaults;
    stm32_func_reset();
    bsb_base = bsb_.data();
    memset(venc_frame_count, 0, sizeof venc_frame_count);
    rtp_set_sendq_query(nullptr);
    fanout_set_mediasend_err_handler(nullptr);
    rtp_conn_out_set_clock(nullptr);
    rtp_set_link_down_query(nullptr);
    video_form_reset();
}

void MyrtpTest::TearDown()
{
    // The sink lists are global, so a sink that a test forgets would still be there in the next
    // one; the slot number in the message tells where to look.
    for (int slot = 0; slot < STREAM_SINK_SLOTS; slot++)
        for (bool video : {true, false})
            EXPECT_TRUE(list_sinks(slot, video).empty()) << "sinks left on slot " << slot;
    bsb_base = nullptr;
    g_media_config = kDefaults;
    stm32_func_reset();
    rtp_set_sendq_query(nullptr);
    fanout_set_mediasend_err_handler(nullptr);
    rtp_conn_out_set_clock(nullptr);
    rtp_set_link_down_query(nullptr);
}

int64_t g_test_clock_ms = 1000;

void MyrtpTest::use_test_clock()
{
    g_test_clock_ms = 1000;
    rtp_conn_out_set_clock([] { return g_test_clock_ms; });
}

venc_frame_desc_t MyrtpTest::put_frame(const bytes &data, int stream, uint64_t pts, uint32_t frame_word)
{
    // Frames lie one after another, and one that would pass the end starts again at offset 0, over
    // the oldest. A descriptor holds an offset and no copy, so it is good only until the buffer
    // wraps over it.
    if (bsb_used_ + data.size() > bsb_.size())
        bsb_used_ = 0;
    memcpy(bsb_.data() + bsb_used_, data.data(), data.size());
    venc_frame_desc_t d{};
    d.arg.frame.id = (uint32_t)stream;
    d.arg.frame.size = (uint32_t)data.size();
    d.arg.frame.pts = pts;
    d.arg.frame.frame_word = frame_word;
    d.arg.frame.data_offset = bsb_used_;
    bsb_used_ += data.size();
    return d;
}

std::vector<stream_sink_t *> list_sinks(int slot, bool video)
{
    stream_sink_list_t &l = stream_sink_list[slot];
    list_head *head = video ? &l.vhead : &l.ahead;
    std::vector<stream_sink_t *> out;
    // The list is a ring, so an empty one has head->next equal to head. The cast needs the list
    // link to sit at the start of stream_sink_t.
    for (list_head *p = head->next; p != head; p = p->next)
        out.push_back(reinterpret_cast<stream_sink_t *>(p));
    return out;
}

dgram_pair::dgram_pair()
{
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, fd));
    int big = 4 << 20;
    setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
}

dgram_pair::~dgram_pair()
{
    for (int f : fd)
        if (f >= 0)
            close(f);
}

std::vector<bytes> dgram_pair::drain() const
{
    std::vector<bytes> out;
    bytes buf(70000);
    for (;;) {
        ssize_t n = recv(fd[1], buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0)
            return out;
        out.emplace_back(buf.begin(), buf.begin() + n);
    }
}

stream_pair::stream_pair()
{
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
    int big = 4 << 20;
    setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
}

stream_pair::~stream_pair()
{
    for (int f : fd)
        if (f >= 0)
            close(f);
}

std::vector<bytes> stream_pair::drain(std::vector<int> *channels, std::vector<int> *lengths) const
{
    bytes all, buf(65536);
    for (;;) {
        ssize_t n = recv(fd[1], buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0)
            break;
        all.insert(all.end(), buf.begin(), buf.begin() + n);
    }
    std::vector<bytes> out;
    size_t pos = 0;
    // Framing is '$', the channel, then a big-endian length: 24 00 01 2C announces 300 bytes, so
    // the next packet starts 304 further on. A cut last packet is clipped to what came, while
    // lengths still gets the announced size.
    while (pos + 4 <= all.size()) {
        EXPECT_EQ('$', all[pos]);
        int len = all[pos + 2] << 8 | all[pos + 3];
        if (channels)
            channels->push_back(all[pos + 1]);
        if (lengths)
            lengths->push_back(len);
        out.emplace_back(all.begin() + (long)pos + 4, all.begin() + (long)std::min(all.size(), pos + 4 + len));
        pos += 4 + (size_t)len;
    }
    return out;
}

static bytes nal(int h0, int h1, bool two, int size)
{
    bytes b = {0, 0, 0, 1, (uint8_t)h0};
    if (two)
        b.push_back((uint8_t)h1);
    // i starts at the number of header bytes already stored, 1 or 2, so a size of 12 gives 12
    // bytes behind the 4-byte start code, 16 in all.
    for (int i = (int)b.size() - 4; i < size; i++)
        b.push_back((uint8_t)(0x10 + i % 0x60)); // never 00 00
    return b;
}

bytes nal264(int type, int size)
{
    return nal(0x60 | type, 0, false, size);
}

bytes nal265(int type, int size)
{
    return nal(type << 1, 1, true, size);
}

bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

int udp_to_closed_port()
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one it
    // was.
    bool ok = sock >= 0 && probe >= 0 && bind(probe, (sockaddr *)&a, sizeof a) == 0 &&
              getsockname(probe, (sockaddr *)&a, &alen) == 0;
    if (probe >= 0)
        close(probe); // the port is free now
    if (ok && connect(sock, (sockaddr *)&a, sizeof a) == 0)
        return sock;
    if (sock >= 0)
        close(sock);
    return -1;
}

int sendq_over_sdk_limit(int, int *bytes)
{
    *bytes = SDK_SENDQ_LIMIT + 1;
    return 0;
}
