// The stream statistics file: entry order, the " " entries, RTSP peers in the order their
// sinks were made (at most four, video only), SRT peer texts, the default names.
#include "myrtp_fixture.h"

#include "config/parse_config.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace
{

using NetstatTest = MyrtpTest;

// Reads the file strictly: an entry is a name, an equals sign and a quoted value, followed by an
// empty line. Entries stay in file order, so a caller can check the order as well as the values.
std::vector<std::pair<std::string, std::string>> read_entries(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find("\n\n", at);
        EXPECT_NE(nl, std::string::npos) << "every entry ends with an empty line";
        // Leaves the loop after the recorded failure; nl + 2 would wrap to 1 and the text would be
        // read again.
        if (nl == std::string::npos)
            break;
        std::string line = text.substr(at, nl - at);
        size_t eq = line.find(" = \"");
        EXPECT_NE(eq, std::string::npos) << line;
        // eq + 4 skips the separator with its quote, and the length leaves out the closing one:
        // srt_0 = " " has 11 characters with eq at 5, which gives one character from position 9.
        out.emplace_back(line.substr(0, eq), line.substr(eq + 4, line.size() - eq - 5));
        at = nl + 2;
    }
    return out;
}

std::string value(const std::vector<std::pair<std::string, std::string>> &e, const std::string &key)
{
    for (const auto &kv : e)
        if (kv.first == key)
            return kv.second;
    // Differs from the single space that the file itself holds for a free place, so a missing
    // entry cannot pass for an empty one.
    return "<none>";
}

// A UDP socket connected to 127.0.0.<n>:9.
int peer_socket(int n)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9);
    a.sin_addr.s_addr = htonl(0x7f000000 | (uint32_t)n);
    // connect on a UDP socket sends nothing; it just fixes the peer address that the statistics
    // read back.
    connect(s, (sockaddr *)&a, sizeof a);
    return s;
}

TEST_F(NetstatTest, NoClientsKeyOrder)
{
    save_stream_netstat_conf();
    auto e = read_entries(root_.path("/dev/stream_netstat.conf"));
    std::vector<std::string> keys;
    for (const auto &kv : e)
        keys.push_back(kv.first);
    // The two streams differ in order: size_1 comes before protocol_1, but protocol_2 before
    // size_2. The whole list is compared, so a new entry in the file needs its place here.
    std::vector<std::string> expected = {"vinorm", "size_1", "protocol_1", "bps_1", "fps_1", "gop_1", "rcmode_1",
                                         "qfactor_1", "protocol_2", "size_2", "bps_2", "fps_2", "gop_2", "rcmode_2",
                                         "qfactor_2", "srt_0", "srt_1", "srt_2", "srt_3", "rtsp_0", "rtsp_1",
                                         "rtsp_2", "rtsp_3", "rtsp_sub_0", "rtsp_sub_1", "rtsp_sub_2", "rtsp_sub_3"};
    EXPECT_EQ(keys, expected);
    for (const char *k : {"srt_0", "srt_3", "rtsp_0", "rtsp_3", "rtsp_sub_0", "rtsp_sub_3"})
        EXPECT_EQ(value(e, k), " ") << k;
    EXPECT_EQ(value(e, "size_1"), "PIC_HD1080");
    EXPECT_EQ(value(e, "protocol_1"), "H264");
}

TEST_F(NetstatTest, PeersInOrderAtMostFourVideoOnly)
{
    std::vector<int> socks;
    std::vector<stream_sink_t *> sinks;
    for (int i = 1; i <= 5; i++) {
        socks.push_back(peer_socket(i));
        sinks.push_back(rtp_create_udpsink2(nullptr, 9, socks.back(), 0x100u + (uint32_t)i, "/1/trackID=0"));
    }
    socks.push_back(peer_socket(9));
    stream_sink_t *audio = rtp_create_udpsink2(nullptr, 9, socks.back(), 0x200, "/1/trackID=1");
    socks.push_back(peer_socket(7));
    stream_sink_t *sub = rtp_create_udpsink2(nullptr, 9, socks.back(), 0x300, "/2/trackID=0");
    ts_mux_context_t ctx{};
    stream_sink_t *srt = srt_create_udpsink(0, 1, 42, &ctx, "10.0.0.8:5000");
    save_stream_netstat_conf();
    auto e = read_entries(root_.path("/dev/stream_netstat.conf"));
    EXPECT_EQ(value(e, "rtsp_0"), "127.0.0.1");
    EXPECT_EQ(value(e, "rtsp_3"), "127.0.0.4");
    EXPECT_EQ(value(e, "rtsp_sub_0"), "127.0.0.7");
    EXPECT_EQ(value(e, "rtsp_sub_1"), " ");
    EXPECT_EQ(value(e, "srt_0"), "10.0.0.8:5000");
    EXPECT_EQ(value(e, "srt_1"), " ");
    for (const auto &kv : e)
        EXPECT_NE(kv.second, "127.0.0.9") << "audio-only client listed";
    // The ids start at 0x101, hence the + 1. Sinks go before their sockets are closed, and
    // TearDown fails the test if one is left.
    for (size_t i = 0; i < sinks.size(); i++)
        EXPECT_EQ(rtp_destroy_udpsink2(9, 0, 0x100u + (uint32_t)i + 1, sinks[i]), 0);
    rtp_destroy_udpsink2(9, 0, 0x200, audio);
    rtp_destroy_udpsink2(9, 0, 0x300, sub);
    srt_destroy_udpsink(srt, 42);
    for (int s : socks)
        close(s);
}

TEST_F(NetstatTest, DefaultsForUnknownCodes)
{
    g_media_config.gConfig_enType[1] = 269;
    g_media_config.gConfig_size[0] = 3; // no such size code
    // Saved here and put back by hand once the file is written, so the changed format does not
    // reach later tests.
    int format = get_video_format_for_stm32();
    set_video_format_for_stm32(8);
    save_stream_netstat_conf();
    set_video_format_for_stm32(format);
    auto e = read_entries(root_.path("/dev/stream_netstat.conf"));
    EXPECT_EQ(value(e, "vinorm"), "IMG_1080P60");
    EXPECT_EQ(value(e, "protocol_2"), "<none>");
    EXPECT_EQ(value(e, "size_1"), "PIC_HD1080");
    char line[28];
    // The expected text takes 25 bytes with its end mark, so the 28 of line are enough.
    get_stream_size(2, 33, line);
    EXPECT_STREQ(line, "size_2 = \"PIC_640_360\"\n\n");
    char buf[18] = "unchanged";
    EXPECT_EQ(getpeer_information(-1, buf), -1);
    // This socket is not connected and so has no peer: the call fails and the buffer keeps its
    // text.
    int lonely = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(getpeer_information(lonely, buf), -1);
    EXPECT_STREQ(buf, "unchanged");
    close(lonely);
}

} // namespace
