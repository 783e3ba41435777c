#include "krv_test_root.h"
// The NDI sender against the library stand-in: frames as compressed packets with their
// parameter sets, the buffers' limits, the key-frame requests, audio, the source's name and
// configuration, PTZ metadata turned into VISCA frames, tally and the source search.
#include "myrtp_fixture.h"

#include "config/parse_config.h"
#include "core/led.h"
#include "stream/ndi/ndi_frames.h"
#include "stream/ndi/ndi_ptz.h"
#include "stream/ndi/ndi_sender.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace
{

bool wait_until(const std::function<bool()> &cond, double seconds = 10)
{
    // cond may run many times, so one that drains a socket has to collect what it took, or the
    // datagrams are lost.
    return krv_wait_until(cond, seconds);
}

std::string hex(const bytes &b)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// One member of a journal line: the text of a string or the digits of a number.
std::string field(const std::string &line, const std::string &name)
{
    std::smatch m;
    // Group 2 is set for a quoted value, even an empty one, and group 3 for a bare number or word.
    // Quoted text ends at the first quote, so a value with escaped quotes inside comes back cut,
    // and a missing member gives the same empty text as an empty value.
    if (std::regex_search(line, m, std::regex("\"" + name + "\":(\"([^\"]*)\"|([-0-9.e]+|true|false|null))")))
        return m[2].matched ? m[2].str() : m[3].str();
    return "";
}

size_t count_of(const std::string &text, const std::string &what)
{
    return krv_count_of(text, what);
}

// A UDP socket bound on 127.0.0.1 at `port` (this test's own network namespace).
struct udp_peer {
    int fd = -1;
    explicit udp_peer(uint16_t port)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
        // 150 ms of silence end a drain, so it normally blocks at least that long; a test that
        // measures time has to use poll instead.
        timeval tv{0, 150000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~udp_peer() { close(fd); }
    // Every datagram that arrives within the timeout, as hex.
    std::vector<std::string> drain()
    {
        std::vector<std::string> out;
        uint8_t buf[256];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
            out.push_back(hex(bytes(buf, buf + n)));
        return out;
    }
};

class NdiTest : public MyrtpTest
{
protected:
    void SetUp() override
    {
        MyrtpTest::SetUp();
        bsb_.assign(8 << 20, 0);
        // Growing the vector moves its storage, so the base pointer set by MyrtpTest::SetUp has to
        // be taken again.
        bsb_base = bsb_.data();
        g_media_config.gConfig_samplerate = 48000;
        receivers(1);
        // A source for the search every start runs, so the finder does not wait its 5 s.
        krv_write_file(root_.path("/sim/ndi/sources"), "Studio\t10.0.0.9:5961\n");
    }
    void TearDown() override
    {
        // The sender stops while its buffer and settings are still in place; MyrtpTest::TearDown
        // clears both.
        stop_ndi();
        MyrtpTest::TearDown();
    }
    void start()
    {
        ASSERT_EQ(start_ndi(), 0);
    }
    void receivers(int n) { krv_write_file(root_.path("/sim/ndi/connections"), std::to_string(n)); }
    std::string syslog() { return krv_read_file(root_.path("/sim/syslog.log")); }
    std::string journal_text() { return krv_read_file(root_.path("/sim/ndi/journal.jsonl")); }
    // The journal lines of one call.
    std::vector<std::string> journal(const std::string &call)
    {
        std::vector<std::string> out;
        std::istringstream lines(journal_text());
        std::string l;
        while (std::getline(lines, l))
            if (l.find("\"call\":\"" + call + "\"") != std::string::npos)
                out.push_back(l);
        return out;
    }
    venc_frame_desc_t frame(const bytes &data, int stream = 0, uint32_t word = 0)
    {
        // The descriptor's pts stays 0; the packet times that the H.264 test checks come from
        // venc_frame_count.
        return put_frame(data, stream, 0, word);
    }

    ndi_sink_t main_{0, 1}, sub_{1, 1}, audio_{0, 2};
    // With the 4-byte start code sps_ takes 16 bytes and pps_ 8, which the expected packet sizes
    // build on.
    bytes sps_ = nal264(7, 12), pps_ = nal264(8, 4);
};

TEST_F(NdiTest, H264KeyFrameCarriesItsParameterSetsAndPFramesNone)
{
    start();
    venc_frame_count[0] = 30;
    // The packet should hold 16 + 8 + 304 = 328 bytes: the SEI of 9 + 4 bytes is the part left
    // out.
    bytes idr = concat({sps_, pps_, nal264(6, 9), nal264(5, 300)});
    venc_frame_desc_t f = frame(idr);
    EXPECT_EQ(send_h264_pack_ndi(&f, &main_), 0);
    bytes p = nal264(1, 120);
    venc_frame_desc_t g = frame(p);
    EXPECT_EQ(send_h264_pack_ndi(&g, &main_), 0);
    f = frame(idr);
    EXPECT_EQ(send_h264_pack_ndi(&f, &main_), 0);

    auto v = journal("video");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(field(v[0], "fourcc"), "H264");
    EXPECT_EQ(field(v[0], "key"), "1");
    EXPECT_EQ(field(v[0], "version"), "44");
    // SPS, PPS and the slice as delivered, without the SEI; the sets also as extra data.
    EXPECT_EQ(field(v[0], "size"), std::to_string(sps_.size() + pps_.size() + 304));
    EXPECT_EQ(field(v[0], "extra"), hex(concat({sps_, pps_})));
    EXPECT_EQ(field(v[0], "consistent"), "true");
    // The time is the frame count in 100 ns units: at 30 frames a second, count 30 gives 10000000,
    // one second.
    EXPECT_EQ(field(v[0], "pts"), std::to_string(10000000ll * 30 / get_framerate(0)));
    EXPECT_EQ(field(v[0], "pts"), field(v[0], "dts"));
    EXPECT_EQ(field(v[1], "key"), "0");
    EXPECT_EQ(field(v[1], "flags"), "0");
    EXPECT_EQ(field(v[1], "size"), "124");
    EXPECT_EQ(field(v[1], "extra"), "");
    EXPECT_EQ(field(v[2], "extra"), hex(concat({sps_, pps_})));
    // Two key frames came but one change is logged, because the second brought the same sets as
    // the first.
    EXPECT_EQ(count_of(syslog(), "ndi-sps change or this is first time!"), 1u);
    EXPECT_TRUE(journal("buffer_modified").empty());
}

TEST_F(NdiTest, FrameStartingWithItsSliceIsSentInPlaceWithTheCachedSets)
{
    start();
    venc_frame_desc_t f = frame(concat({sps_, pps_, nal264(5, 100)}));
    send_h264_pack_ndi(&f, &main_);
    venc_frame_desc_t g = frame(nal264(5, 200));
    send_h264_pack_ndi(&g, &main_);
    auto v = journal("video");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(field(v[1], "key"), "1");
    // 200 + 4 bytes: the slice alone is the packet, and the 24 bytes of sets cached from the first
    // frame appear just as extra data.
    EXPECT_EQ(field(v[1], "size"), "204");
    EXPECT_EQ(field(v[1], "extra"), hex(concat({sps_, pps_})));
    EXPECT_NE(syslog().find("make p frame to I frame"), std::string::npos);
}

TEST_F(NdiTest, SubStreamIsTheLowBandwidthVideoAt640x360)
{
    g_media_config.gConfig_size[1] = 6; // 320 x 240: still announced as 640 x 360
    start();
    // Two bytes longer than sps_, so sets mixed up between the streams would show in the extra
    // data.
    bytes sps1 = nal264(7, 14);
    venc_frame_desc_t f = frame(concat({sps_, pps_, nal264(5, 50)}), 0);
    send_h264_pack_ndi(&f, &main_);
    venc_frame_desc_t g = frame(concat({sps1, pps_, nal264(5, 50)}), 1);
    send_h264_pack_ndi(&g, &sub_);
    auto v = journal("video");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(field(v[1], "fourcc"), "h264");
    EXPECT_EQ(field(v[1], "xres"), "640");
    EXPECT_EQ(field(v[1], "yres"), "360");
    EXPECT_EQ(field(v[1], "extra"), hex(concat({sps1, pps_}))); // its own sets
    EXPECT_EQ(field(v[0], "extra"), hex(concat({sps_, pps_})));
}

TEST_F(NdiTest, WithoutReceiversNothingIsCopiedOrSent)
{
    receivers(0);
    start();
    venc_frame_desc_t f = frame(concat({sps_, pps_, nal264(5, 50)}));
    EXPECT_EQ(send_h264_pack_ndi(&f, &main_), 0);
    audio_frame_t a{};
    a.len = 20;
    EXPECT_EQ(send_aac_frame_ndi(&a, &audio_), 0);
    EXPECT_TRUE(journal("video").empty());
    EXPECT_TRUE(journal("audio").empty());
    // The missing log line shows that the parameter sets were not cached either.
    EXPECT_EQ(syslog().find("ndi-sps change"), std::string::npos);
    EXPECT_EQ(ndi_has_connections(), 0);
}

TEST_F(NdiTest, H265FramesWithDelimiterAndInParts)
{
    start();
    bytes vps = nal265(32, 20), sps = nal265(33, 30), pps = nal265(34, 6);
    venc_frame_desc_t f = frame(concat({nal265(35, 3), vps, sps, pps, nal265(39, 8), nal265(19, 400)}));
    send_h265_pack_ndi(&f, &main_);
    // A frame in three parts: the first with the sets, then slices behind 3-byte start codes.
    const uint32_t sliced = 0xC0000;
    bytes first = concat({vps, sps, pps, nal265(19, 100)});
    bytes more = {0, 0, 1, 19 << 1, 1, 0xAA, 0xBB, 0xCC};
    // The part number sits from bit 16 up, so the three words are 0xC0000, 0xD0000 and 0xE0000.
    venc_frame_desc_t p0 = frame(first, 0, sliced), p1 = frame(more, 0, sliced | 1 << 16),
                      p2 = frame(more, 0, sliced | 2 << 16);
    send_h265_pack_ndi(&p0, &main_);
    send_h265_pack_ndi(&p1, &main_);
    send_h265_pack_ndi(&p2, &main_);
    auto v = journal("video");
    // Four calls but two packets: the parts are joined, and their packet goes out once the last
    // one is in.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(field(v[0], "fourcc"), "HEVC");
    EXPECT_EQ(field(v[0], "key"), "1");
    EXPECT_EQ(field(v[0], "extra"), hex(concat({vps, sps, pps})));
    EXPECT_EQ(field(v[1], "size"), std::to_string(first.size() + 2 * more.size()));
    EXPECT_TRUE(journal("buffer_modified").empty());
}

TEST_F(NdiTest, OversizeFramesAreDroppedAndLogged)
{
    start();
    // The slice with its start code is already 4 bytes over the buffer size, so the frame cannot
    // fit whatever the sets take.
    venc_frame_desc_t big = frame(concat({sps_, pps_, nal264(5, NDI_IDR_BUF_SIZE)}));
    // A dropped frame still returns 0; the log is where the drop shows.
    EXPECT_EQ(send_h264_pack_ndi(&big, &main_), 0);
    venc_frame_desc_t bigp = frame(nal264(1, NDI_P_BUF_SIZE + 10));
    EXPECT_EQ(send_h264_pack_ndi(&bigp, &main_), 0);
    venc_frame_desc_t big5 = frame(concat({nal265(32, 20), nal265(33, 30), nal265(34, 6), nal265(19, NDI_IDR_BUF_SIZE)}));
    EXPECT_EQ(send_h265_pack_ndi(&big5, &main_), 0);
    EXPECT_TRUE(journal("video").empty());
    std::string log = syslog();
    EXPECT_EQ(count_of(log, "##error##, ndi_iFrameSize:0"), 2u) << log;
    EXPECT_EQ(count_of(log, "##error##, ndi_pFrameSize:0"), 1u) << log;
    // The next frame that fits goes out.
    venc_frame_desc_t ok = frame(concat({sps_, pps_, nal264(5, 100)}));
    send_h264_pack_ndi(&ok, &main_);
    EXPECT_EQ(journal("video").size(), 1u);
}

TEST_F(NdiTest, ParameterSetsOverTheirSlotAreRefused)
{
    start();
    bytes huge = nal264(7, 200);
    venc_frame_desc_t f = frame(concat({huge, pps_, nal264(5, 50)}));
    send_h264_pack_ndi(&f, &main_);
    EXPECT_NE(syslog().find("len: 204 exceeds 128, refused"), std::string::npos);
    bytes a(100, 1), b(40, 2);
    // The sets of one call share the 128 bytes: 100 + 40 = 140 and 60 + 60 + 9 = 129 are refused,
    // while 100 + 28 = 128 just fits.
    EXPECT_EQ(ndi_set_h264_extradata(0, a.data(), 100, b.data(), 40), -1);
    EXPECT_EQ(ndi_set_h265_extradata(1, a.data(), 60, a.data(), 60, b.data(), 9), -1);
    EXPECT_EQ(ndi_set_h264_extradata(0, a.data(), 100, b.data(), 28), 0);
}

TEST_F(NdiTest, AacFramesLoseTheirHeaderAndCarryTheirConfiguration)
{
    start();
    audio_frame_t a{};
    a.seq = 75;
    // Seven header bytes and 200 of payload; a header passed on would make data_size 207.
    a.len = 7 + 200;
    memset(a.data, 0xff, 7);
    EXPECT_EQ(send_aac_frame_ndi(&a, &audio_), 0);
    auto v = journal("audio");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(field(v[0], "fourcc"), "255");
    EXPECT_EQ(field(v[0], "sample_rate"), "48000");
    EXPECT_EQ(field(v[0], "channels"), "2");
    EXPECT_EQ(field(v[0], "samples"), "1024");
    EXPECT_EQ(field(v[0], "data_size"), "200");
    EXPECT_EQ(field(v[0], "extra"), "1190");
    // 75 frames of 1024 samples at 48000 Hz last 1.6 s, which is 16000000 in 100 ns units.
    EXPECT_EQ(field(v[0], "pts"), std::to_string(75ll * 10240000000ll / 48000));
}

TEST_F(NdiTest, KeyFrameRequestedOnceUntilTheNextParameterSets)
{
    start();
    bytes p = nal264(1, 20), idr = concat({sps_, pps_, nal264(5, 20)});
    krv_write_file(root_.path("/sim/ndi/keyframe_required"), "H264");
    // Three P frames bring one request: it counts as pending until parameter sets arrive.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(ndi_check_h264_h265_idr_frame(0, 1, frame(p).arg.frame.data_offset + bsb_base), 0);
    EXPECT_EQ(count_of(syslog(), "krv_force_idr_frame(0, 0);"), 1u);
    // The sets end the pending request, but the library still asks for a key frame, so the same
    // call requests a new one and the count goes to 2.
    ndi_check_h264_h265_idr_frame(0, 1, bsb_base + frame(idr).arg.frame.data_offset);
    EXPECT_EQ(count_of(syslog(), "krv_force_idr_frame(0, 0);"), 2u);
    // Sub stream, H.265 behind a delimiter; another codec is no question.
    krv_write_file(root_.path("/sim/ndi/keyframe_required"), "hevc");
    EXPECT_EQ(ndi_check_h264_h265_idr_frame(0, 1, bsb_base + frame(p).arg.frame.data_offset), -1);
    bytes aud_vps = concat({nal265(35, 3), nal265(32, 10)});
    EXPECT_EQ(ndi_check_h264_h265_idr_frame(1, 3, bsb_base + frame(aud_vps, 1).arg.frame.data_offset), 0);
    EXPECT_EQ(count_of(syslog(), "krv_force_idr_frame(1, 1);"), 1u);
    EXPECT_EQ(ndi_check_h264_h265_idr_frame(0, 2, bsb_base), -1);
}

TEST_F(NdiTest, SourceNameConfigurationAndConnectionMetadata)
{
    g_media_config.gConfig_ndi_channelName = "cam";
    g_media_config.gConfig_ndi_transmit_protocol = NDI_TRANSMIT_PROTOCOL_MULTICAST;
    g_media_config.gConfig_ndi_multicast_ip = "239.1.0.0";
    g_media_config.gConfig_ndi_multicast_mask = "255.255.0.0";
    g_media_config.gConfig_ndi_multicast_ttl = 3;
    start();
    auto c = journal("send_create");
    ASSERT_EQ(c.size(), 1u);
    // rfind with position 0 matches at the start only, so the name must begin with the channel
    // name and a comma; what follows is left open.
    EXPECT_EQ(field(c[0], "name").rfind("cam, ", 0), 0u) << c[0];
    // The journal holds the configuration as a string inside JSON, so its quotes are escaped.
    // field() would stop at the first of them, hence the search in the raw line.
    EXPECT_NE(c[0].find("{\\\"ndi\\\": {\\\"multicast\\\": {\\\"send\\\": {\\\"enable\\\": true, \\\"netprefix\\\": "
                        "\\\"239.1.0.0\\\", \\\"netmask\\\": \\\"255.255.0.0\\\", \\\"ttl\\\": 3}, \\\"recv\\\": "
                        "{\\\"enable\\\": true}}}}"),
              std::string::npos)
        << c[0];
    auto m = journal("connection_metadata");
    ASSERT_EQ(m.size(), 3u);
    EXPECT_NE(m[0].find("<ndi_capabilities ntk_ptz=\\\"true\\\""), std::string::npos);
    EXPECT_EQ(field(m[1], "text"), " ");
    EXPECT_NE(m[2].find("on_program=\\\"false\\\" on_preview=\\\"false\\\""), std::string::npos);

    // The settings are read anew at each build, so clearing the mask shows without a restart, and
    // this one missing value drops the whole multicast part.
    g_media_config.gConfig_ndi_multicast_mask = nullptr; // no transport member then
    EXPECT_EQ(ndi_build_json_config(), "{\"ndi\": {}}");
    g_media_config.gConfig_ndi_channelName = nullptr;
    g_media_config.gConfig_ndi_transmit_protocol = 0;
}

TEST_F(NdiTest, TallyEchoAndStopWithNothingStarted)
{
    EXPECT_EQ(update_ndi_tally_status(NDI_TALLY_RED), 0); // stopped: nothing
    EXPECT_TRUE(journal("set_tally").empty());
    start();
    update_ndi_tally_status(NDI_TALLY_RED);
    update_ndi_tally_status(NDI_TALLY_GREEN);
    auto t = journal("set_tally");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(field(t[0], "program"), "true");
    EXPECT_EQ(field(t[1], "preview"), "true");
    auto m = journal("connection_metadata");
    EXPECT_NE(m.back().find("on_program=\\\"false\\\" on_preview=\\\"true\\\""), std::string::npos);
}

// ---- PTZ metadata ----

class NdiPtzTest : public NdiTest
{
protected:
    std::vector<std::string> sent(const char *xml)
    {
        // The handler runs in the test's own thread, so no start() is needed and the frames are
        // ready to drain when it returns.
        ndi_ptz_handle_metadata(xml, strlen(xml));
        return visca_.drain();
    }
    udp_peer visca_{1259};
};

TEST_F(NdiPtzTest, MetadataBecomesViscaFrames)
{
    // The rows run in order against state the handler keeps: the second repeats the first speed
    // and sends nothing, and the zero zoom speed sends nothing because no zoom is running yet. Pan
    // speeds of 0.5 and -0.5 give 0c and 0b, so the two signs do not scale alike. Both focus speed
    // rows expect 8101043803ff ahead of the drive frame, and preset 100 is refused for recall
    // while 255 can be stored.
    struct row {
        const char *xml;
        std::vector<std::string> frames;
    } rows[] = {
        {"<ntk_ptz_pan_tilt_speed pan_speed=\"0.5\" tilt_speed=\"0\"/>", {"810106010c000103ff"}},
        {"<ntk_ptz_pan_tilt_speed pan_speed=\"0.5\" tilt_speed=\"0\"/>", {}},
        {"<ntk_ptz_pan_tilt_speed pan_speed=\"-0.5\" tilt_speed=\"0.5\"/>", {"810106010b0a0201ff"}},
        {"<ntk_ptz_pan_tilt_speed pan_speed=\"0\" tilt_speed=\"0\"/>", {"8101060103030303ff"}},
        {"<ntk_ptz_zoom_speed zoom_speed=\"0\"/>", {}},
        {"<ntk_ptz_zoom_speed zoom_speed=\"-0.5\"/>", {"8101040734ff"}},
        {"<NTK_PTZ_ZOOM_SPEED zoom_speed=\"1\"/>", {"8101040727ff"}},
        {"<ntk_ptz_focus_speed distance=\"0.1\"/>", {"8101043803ff", "8101040821ff"}},
        {"<ntk_ptz_focus_speed distance=\"0.14\"/>", {"8101043803ff", "8101040822ff"}},
        // Focus distance 0.5 is position 2590 = 0x0A1E, one nibble per byte.
        {"<ntk_ptz_focus mode=\"manual\" distance=\"0.5\"/>", {"8101043803ff", "810a044805000a010eff"}},
        {"<ntk_ptz_focus/>", {"8101043802ff"}},
        {"<ntk_ptz_pan_tilt/>", {"81010604ff"}},
        {"<ntk_ptz_white_balance mode=\"one_push\"/>", {"8101043503ff"}},
        {"<ntk_ptz_white_balance mode=\"one_shot\"/>", {"8101041005ff"}},
        {"<ntk_ptz_white_balance mode=\"outdoor\"/>", {"8101043502ff"}},
        {"<ntk_ptz_exposure mode=\"auto\"/>", {"8101043900ff"}},
        {"<ntk_ptz_recall_preset index=\"100\"/>", {}},
        {"<ntk_ptz_recall_preset index=\"7\" speed=\"0.5\"/>", {"8101043f0207ff"}},
        {"<ntk_ptz_store_preset index=\"255\"/>", {"8101043f01ffff"}},
        {"<ntk_ptz_flip enabled=\"TRUE\"/>", {}},
        {"<ntk_ptz_zoom zoom=\"0.3\"/>", {}},
        {"<ntk_ptz_pan_tilt_speed pan_speed=\"0.5\"", {}},
        {"not xml at all", {}},
        {"", {}},
        {"<other_element a=\"1\"/>", {}},
    };
    for (const row &r : rows)
        EXPECT_EQ(sent(r.xml), r.frames) << r.xml;
    EXPECT_NE(syslog().find("Flip camera = true"), std::string::npos);
}

TEST_F(NdiPtzTest, TheThreadTakesReceiversMetadata)
{
    start();
    krv_write_file(root_.path("/sim/ndi/metadata/001.xml"), "<ntk_ptz_pan_tilt_speed pan_speed=\"0.5\" tilt_speed=\"0\"/>");
    std::vector<std::string> got;
    // drain() empties the socket, so each round moves its frames to got before testing it.
    ASSERT_TRUE(wait_until([&] {
        for (auto &f : visca_.drain())
            got.push_back(f);
        return !got.empty();
    }));
    EXPECT_EQ(got[0], "810106010c000103ff");
}

// Voluntary context switches of this process's threads named `name`.
long thread_switches(const char *name)
{
    long total = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (krv_read_file(task.path().string() + "/comm") != std::string(name) + "\n")
            continue;
        std::string status = krv_read_file(task.path().string() + "/status");
        // The leading newline keeps the search from matching inside nonvoluntary_ctxt_switches.
        // The text is 25 characters long, so an offset of 26 lands past the tab behind the colon.
        size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos)
            total += strtol(status.c_str() + at + 26, nullptr, 10);
    }
    return total;
}

// Messages and tally come only from receivers: with none connected the PTZ and tally threads
// sleep (they looked five and two times a second), and a receiver that the frame senders see
// wakes them at once.
TEST_F(NdiPtzTest, WithoutReceiversTheThreadsSleepUntilOneIsSeen)
{
    receivers(0);
    start();
    // Both threads must already be waiting, or the switches of their start would fall into the
    // counted window.
    ASSERT_TRUE(wait_until([] { return ndi_receiver_waiters() == 2; }));
    long ptz = thread_switches("ndi_ptz_main"), tally = thread_switches("ndi_tally_main");
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the window counted
    ptz = thread_switches("ndi_ptz_main") - ptz;
    tally = thread_switches("ndi_tally_main") - tally;
    // One look a second makes about two switches in the window, so 4 leaves a margin; five looks a
    // second would make ten.
    EXPECT_LE(ptz, 4);
    EXPECT_LE(tally, 4);
    for (int round = 0; round < 3; round++) {
        // A new round needs both threads asleep again, and its preset number tells its frame from
        // the last round's.
        receivers(0);
        ASSERT_TRUE(wait_until([] { return ndi_receiver_waiters() == 2; }));
        // The message is in place before the receiver appears, so the thread finds it when it
        // wakes.
        krv_write_file(root_.path("/sim/ndi/metadata/001.xml"), "<ntk_ptz_store_preset index=\"" +
                                                                    std::to_string(round + 1) + "\"/>");
        receivers(1);
        auto seen = std::chrono::steady_clock::now();
        EXPECT_EQ(ndi_has_connections(), 1); // as the frame senders ask at every frame
        // poll with no timeout just peeks; drain() would add its 150 ms to the measured time. The
        // datagram stays queued for the drain below.
        ASSERT_TRUE(wait_until([&] {
            pollfd p{visca_.fd, POLLIN, 0};
            return poll(&p, 1, 0) > 0;
        }));
        // Well before the once-a-second look.
        EXPECT_LT(std::chrono::steady_clock::now() - seen, std::chrono::milliseconds(300)) << round;
        std::vector<std::string> got = visca_.drain();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], "8101043f010" + std::to_string(round + 1) + "ff");
    }
}

TEST_F(NdiPtzTest, TallyLightsTheLensLampWhenEnabled)
{
    udp_peer af(6789);
    tally_led_set_enable(0);
    start();
    krv_write_file(root_.path("/sim/ndi/tally"), "0 1"); // preview, lamp disabled: nothing
    // Waits until the thread has read the tally, so the silence checked next is a decision and not
    // a late start.
    ASSERT_TRUE(wait_until([&] { return !journal("tally_read").empty(); }));
    EXPECT_TRUE(af.drain().empty());
    EXPECT_EQ(tally_report_mode, 3);
    tally_led_set_enable(1);
    // Program and preview are both on, and program wins: the log names red.
    krv_write_file(root_.path("/sim/ndi/tally"), "1 1");
    std::vector<std::string> got;
    ASSERT_TRUE(wait_until([&] {
        for (auto &f : af.drain())
            got.push_back(f);
        return !got.empty();
    }));
    EXPECT_EQ(got[0], "771021");
    EXPECT_NE(syslog().find("tally red"), std::string::npos);
    EXPECT_EQ(tally_report_color, 1);
    EXPECT_EQ(tally_report_mode, 2);
    tally_led_set_enable(0);
}

// ---- source search ----

TEST_F(NdiTest, FoundSourcesGoToTheResultFile)
{
    // Replaces the source from SetUp and must be written before the start. The third line has no
    // name: it is skipped but keeps its number, so the result goes from 1 to 3.
    krv_write_file(root_.path("/sim/ndi/sources"),
                   "Studio A (cam1)\t10.0.0.5:5961\nStudio B (cam2)\t10.0.0.6:5961\n\t10.0.0.8:5961\nHall\t10.0.0.7:5961\n");
    start();
    // The test takes the finish file as the sign that the result is complete, so the sender has to
    // create it last.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(root_.path("/dev/ndi_find_finish")); }));
    EXPECT_EQ(krv_read_file(root_.path("/dev/ndi_find_sources_result")),
              "{\n\t\"0\": \"Studio A (cam1)\",\n\t\"1\": \"Studio B (cam2)\",\n\t\"3\": \"Hall\",\n}");
    char url[32] = "unchanged";
    EXPECT_EQ(get_find_src_url_for_name("", url, sizeof url), 0);
    EXPECT_STREQ(url, "10.0.0.5:5961");
    EXPECT_EQ(get_find_src_url_for_name("Studio B", url, sizeof url), 0);
    EXPECT_STREQ(url, "10.0.0.6:5961");
    // The address needs 14 bytes with its end mark, so 8 are too few: the buffer stays as it was,
    // yet the return is still 0. A caller cannot tell this case from the return value.
    char small[8] = "keep";
    EXPECT_EQ(get_find_src_url_for_name("Hall", small, sizeof small), 0);
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(get_find_src_url_for_name(nullptr, url, sizeof url), -1);
}

} // namespace
