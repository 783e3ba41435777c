// The SDK and recorder-control servers in the test's own network namespace: their pure parts
// (frames, names, dates, parameter sets) and their sockets, driven by plain socket clients.
#include "record/mp4_file.h"
#include "record/mp4_read.h"
#include "record/reach_server.h"
#include "record/sdk_config.h"
#include "record/sdk_fileserver.h"
#include "record/sdk_playback.h"
#include "record/sdk_wire.h"
#include "record/sdk_server.h"

#include "config/parse_config.h"
#include "krv_test_root.h"
#include "stream/myrtp.h"
#include "stream/rtspserver/rtsp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using bytes = std::vector<uint8_t>;

void put32(bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A connection to the loopback port, from the loopback address `source` (127.0.0.source)
// when one is given.
int connect_to(int port, int source = 0)
{
    auto open_socket = [source] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + (uint32_t)source);
            bind(s, (const sockaddr *)&from, sizeof from);
        }
        return s;
    };
    int s = open_socket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200; i++) {
        if (connect(s, (const sockaddr *)&a, sizeof a) == 0)
            return s;
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s = open_socket();
    }
    close(s);
    return -1;
}

// Reads exactly n bytes within the time-out; fewer at the end of the stream or on time-out.
bytes read_n(int s, size_t n, int timeout_ms = 5000)
{
    bytes out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0)
            break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        uint8_t buf[65536];
        ssize_t r = recv(s, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0)
            break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

bool closed_within(int s, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            uint8_t b[4096];
            ssize_t r = recv(s, b, sizeof b, 0);
            if (r <= 0)
                return true;
        }
    }
    return false;
}

// ---- pure parts ----

TEST(SdkPtz, FramesFollowTheTable)
{
    uint8_t f[SDK_PTZ_MAX_FRAMES][16];
    int lens[SDK_PTZ_MAX_FRAMES];
    ASSERT_EQ(sdk_ptz_frames(0x3001, 63, 24, 20, f, lens), 1);
    EXPECT_EQ(bytes(f[0], f[0] + lens[0]), (bytes{0x88, 0x01, 0x06, 0x01, 0x18, 0x14, 0x03, 0x01, 0xFF}));
    ASSERT_EQ(sdk_ptz_frames(0x3001, 0, 24, 20, f, lens), 1);
    EXPECT_EQ(f[0][4], 0);
    EXPECT_EQ(f[0][5], 0);
    ASSERT_EQ(sdk_ptz_frames(0x3000, 10, 24, 20, f, lens), 3);
    EXPECT_EQ(bytes(f[0], f[0] + lens[0]), (bytes{0x88, 0x01, 0x06, 0x01, 0x03, 0x03, 0x03, 0x03, 0xFF}));
    EXPECT_EQ(bytes(f[2], f[2] + lens[2]), (bytes{0x88, 0x01, 0x04, 0x07, 0x00, 0xFF}));
    struct {
        uint32_t cmd;
        bytes frame;
    } table[] = {
        {0x3005, {0x88, 0x01, 0x04, 0x07, 0x23, 0xFF}}, {0x3006, {0x88, 0x01, 0x04, 0x07, 0x33, 0xFF}},
        {0x3007, {0x88, 0x01, 0x04, 0x08, 0x33, 0xFF}}, {0x3008, {0x88, 0x01, 0x04, 0x08, 0x23, 0xFF}},
        {0x3012, {0x88, 0x01, 0x04, 0x07, 0x00, 0xFF}}, {0x3027, {0x88, 0x01, 0x06, 0x04, 0xFF}},
        {0x3044, {0x88, 0x01, 0x04, 0x38, 0x02, 0xFF}}, {0x3043, {0x88, 0x01, 0x06, 0x01, 10, 8, 0x02, 0x02, 0xFF}},
    };
    for (const auto &row : table) {
        ASSERT_EQ(sdk_ptz_frames(row.cmd, 27, 24, 20, f, lens), 1) << std::hex << row.cmd;
        EXPECT_EQ(bytes(f[0], f[0] + lens[0]), row.frame) << std::hex << row.cmd;
    }
    EXPECT_EQ(sdk_ptz_frames(0x3099, 27, 24, 20, f, lens), 0);
    uint8_t p[16];
    ASSERT_EQ(sdk_preset_frame(0x3015, 0x105, p), 7);
    EXPECT_EQ(bytes(p, p + 7), (bytes{0x88, 0x01, 0x04, 0x3F, 0x02, 0x05, 0xFF}));
    EXPECT_EQ(sdk_preset_frame(0x3018, 1, p), 0);
}

TEST(SdkConfig, DateTextsAreDatesOnly)
{
    struct {
        const char *text;
        int ok;
        const char *local;
    } table[] = {
        {"2024-01-05 09:30:00", 0, "2024-01-05 09:30:00"},
        {"2024.01.05-09:30:15", 0, "2024-01-05 09:30:15"},
        {"2024-01-05 09:30", 0, "2024-01-05 09:30:00"},
        {"2024-01-05", 0, "2024-01-05 00:00:00"},
        {"010509302024.07", 0, "2024-01-05 09:30:07"},
        {"-s", -1, nullptr},
        {"--set=2024-01-05", -1, nullptr},
        {"-d 2024-01-05", -1, nullptr},
        {"2024-13-05 09:30:00", -1, nullptr},
        {"2024-01-05 09:30:00; reboot", -1, nullptr},
        {"", -1, nullptr},
    };
    for (const auto &row : table) {
        long long t = 0;
        ASSERT_EQ(sdk_parse_date_text(row.text, &t), row.ok) << row.text;
        if (row.local) {
            time_t v = (time_t)t;
            tm lt{};
            localtime_r(&v, &lt);
            char buf[32];
            strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
            EXPECT_STREQ(buf, row.local) << row.text;
        }
    }
}

TEST(SdkConfig, ServerTimeGoesThroughTheClockHelper)
{
    KrvTestRoot root;
    EXPECT_EQ(sdk_record_control_syn_server_time("-s 2030-01-01"), -1);
    EXPECT_FALSE(krv_file_exists(root.path("/sim/clock")));
    EXPECT_EQ(sdk_record_control_syn_server_time("2024-01-05 09:30:00"), 0);
    std::string clock = krv_read_file(root.path("/sim/clock"));
    time_t set = (time_t)std::stoll(clock);
    tm lt{};
    localtime_r(&set, &lt);
    EXPECT_EQ(lt.tm_year + 1900, 2024);
    EXPECT_EQ(lt.tm_hour, 9);
}

// The RTMP settings command for link 0 (switched on or off, video and audio) with the URL.
int32_t set_rtmp_url(const char *url, int32_t enable)
{
    bytes b;
    put32(b, HI_NET_DEV_CMD_RTMP_PARAM);
    put32(b, 0);
    put32(b, 0);
    put32(b, (uint32_t)enable);
    put32(b, 1);
    put32(b, 1);
    b.insert(b.end(), url, url + strlen(url) + 1);
    b.resize(4084);
    return sdk_msgprocess_setconfig(b.data(), (int)strlen(url) + 25);
}

// The automatic-record settings command (on, 10 units, type 0) with the given file prefix.
int32_t set_auto_record_prefix(const char *prefix)
{
    bytes r;
    put32(r, HI_NET_DEV_CMD_MSG_AUTO_RECORD);
    put32(r, 0);
    put32(r, 1);
    put32(r, 10);
    bytes name(20, 0);
    memcpy(name.data(), prefix, strlen(prefix));
    r.insert(r.end(), name.begin(), name.end());
    put32(r, 0);
    r.resize(4084);
    return sdk_msgprocess_setconfig(r.data(), 40);
}

TEST(SdkConfig, RtmpUrlsThatBreakTheirLineAreRefused)
{
    KrvTestRoot root;
    g_media_config = media_config_t{};
    const char *before = g_media_config.gConfig_rtmp_outurl[0];
    for (const char *url : {"rtmp://h/live/a\"b", "rtmp://h/live/a\nrtmp1_en = \"1", "rtmp://h/live/a\rb"}) {
        EXPECT_EQ(set_rtmp_url(url, 1), -1) << url;
        EXPECT_EQ(g_media_config.gConfig_rtmp_outurl[0], before);
        EXPECT_EQ(g_media_config.gConfig_rtmp_enable[0], 0);
    }
    // A URL with no terminator inside the payload is refused as well.
    bytes b;
    put32(b, HI_NET_DEV_CMD_RTMP_PARAM);
    put32(b, 0);
    put32(b, 1);
    b.resize(4084, 'x');
    EXPECT_EQ(sdk_msgprocess_setconfig(b.data(), 4084), -1);
    // An automatic-record prefix with a quote or a line break: 0x54000.
    for (const char *prefix : {"a\"b", "a\nb", "a\rb"})
        EXPECT_EQ(set_auto_record_prefix(prefix), 0x54000) << prefix;
    g_media_config = media_config_t{};
}

// The SDK's settings take the forms of the settings table: a URL that is no RTMP URL, a
// recording prefix with a slash and an overlay text with a control character are refused, and
// their in-form values are taken.
TEST(SdkConfig, SettingsOutsideTheirFormsAreRefused)
{
    KrvTestRoot root;
    g_media_config = media_config_t{};
    const char *before = g_media_config.gConfig_rtmp_outurl[0];
    for (const char *url : {"http://h/live/a", "$(reboot)", "rtmp://<b>/live", "rtmp://h/live/a b"}) {
        EXPECT_EQ(set_rtmp_url(url, 0), -1) << url;
        EXPECT_EQ(g_media_config.gConfig_rtmp_outurl[0], before) << url;
    }
    EXPECT_EQ(set_rtmp_url("rtmps://cdn.example.com:443/app/key", 0), 0);
    EXPECT_STREQ(g_media_config.gConfig_rtmp_outurl[0], "rtmps://cdn.example.com:443/app/key");

    krv_write_file(root.path("/data/record.conf"), "auto_record = \"1\"\nduration = \"15\"\nprename = \"\"\ntype = \"0\"\n");
    for (const char *prefix : {"../x", "a b", "-rf"})
        EXPECT_EQ(set_auto_record_prefix(prefix), 0x54000) << prefix;
    EXPECT_NE(krv_read_file(root.path("/data/record.conf")).find("prename = \"\"\n"), std::string::npos);
    EXPECT_EQ(set_auto_record_prefix("HALL-2"), 0);
    EXPECT_NE(krv_read_file(root.path("/data/record.conf")).find("prename = \"HALL-2\"\n"), std::string::npos);

    bytes o;
    put32(o, HI_NET_DEV_CMD_OSD_PARAM);
    put32(o, 0);
    put32(o, 0);
    put32(o, 1);
    put32(o, 0);
    put32(o, 0);
    // An audio bit rate the audio reader does not know (64 kbit/s) is refused, a known one sent.
    for (uint32_t rate : {64000u, 128000u}) {
        bytes a;
        put32(a, HI_NET_DEV_CMD_AUDIO_PARAM_EXT);
        put32(a, 0);
        put32(a, 1); // channel
        put32(a, 0); // stream
        put32(a, 0);
        put32(a, 0);
        put32(a, 48000);
        put32(a, rate);
        put32(a, 20);
        a.resize(4084);
        EXPECT_EQ(sdk_msgprocess_setconfig(a.data(), 36), rate == 64000u ? -1 : 0) << rate;
    }

    // The text is GB2312: a control character in it, or bytes no GB2312 text holds, are refused.
    for (const char *text : {"Hall\x1b[2J", "\xc9\xe3\x80", "\xc9", "\x81\x40"}) {
        bytes t = o;
        t.insert(t.end(), text, text + strlen(text) + 1);
        t.resize(4084);
        EXPECT_EQ(sdk_msgprocess_setconfig(t.data(), 200), -1) << text;
    }
    EXPECT_EQ(g_media_config.gConfig_overlay_text_osd_str[0][0], '\0');
    g_media_config = media_config_t{};
}

TEST(SdkConfig, CpuIdleIsTopsEighthWordWithoutAShell)
{
    KrvTestRoot root;
    char text[32] = "";
    get_cpu_idle_info(text);
    EXPECT_STREQ(text, "query failed"); // no top in the root
    std::string top = root.path("/bin/top");
    krv_write_file(top, "#!/bin/sh\n[ \"$1 $2\" = \"-n 1\" ] || exit 3\n"
                        "echo 'Mem: 1K used'\n"
                        "echo 'CPU:  1% usr  2% sys  0% nic 97% idle  0% io  0% irq  0% sirq'\n"
                        "echo '  PID  PPID USER     STAT   VSZ %VSZ %CPU COMMAND'\n");
    chmod(top.c_str(), 0755);
    text[0] = 0;
    get_cpu_idle_info(text);
    EXPECT_STREQ(text, "97%\n");
    std::string log = krv_read_file(root.path("/sim/cmd.log"));
    EXPECT_NE(log.find("top -n 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("sh -c"), std::string::npos) << log;
}

TEST(Mp4Read, EveryLengthPrefixBecomesAStartCode)
{
    // A sample of three NAL units (as the recorder writes frames with several slices).
    bytes sample = {0, 0, 0, 3, 0x65, 0xAA, 0xBB, 0, 0, 0, 2, 0x41, 0xCC, 0, 0, 0, 1, 0x06};
    std::vector<uint8_t> out;
    ASSERT_EQ(mp4_sample_to_annexb(sample.data(), sample.size(), &out), 0);
    EXPECT_EQ(out, (bytes{0, 0, 0, 1, 0x65, 0xAA, 0xBB, 0, 0, 0, 1, 0x41, 0xCC, 0, 0, 0, 1, 0x06}));
    // A length running past the sample keeps what was whole.
    bytes bad = {0, 0, 0, 1, 0x65, 0, 0, 0, 9, 0x41};
    out.clear();
    EXPECT_EQ(mp4_sample_to_annexb(bad.data(), bad.size(), &out), -1);
    EXPECT_EQ(out, (bytes{0, 0, 0, 1, 0x65}));
}

TEST(Mp4Read, ReadsTheRecordersFilesBack)
{
    KrvTestRoot root;
    std::string path = root.path("/rec.mp4");
    const uint8_t sps[] = {0x67, 0x42, 0xC0, 0x1E, 0x95, 0xA0, 0x50, 0x1E, 0xD0};
    const uint8_t pps[] = {0x68, 0xCE, 0x3C, 0x80};
    mp4_file *f = mp4_file_create(path.c_str(), 90000);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(mp4_file_add_h264(f, 90000, 3000, 640, 480, sps, sizeof sps, pps, sizeof pps), 1);
    uint8_t cfg[2];
    ASSERT_EQ(mp4_aac_config(48000, 1, cfg), 2);
    ASSERT_EQ(mp4_file_add_aac(f, 48000, 1, 1024, cfg, 2), 2);
    bytes idr = {0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 3, 0x65, 0x00, 0x11};
    bytes slice = {0, 0, 0, 2, 0x41, 0x9A};
    ASSERT_EQ(mp4_file_write_sample(f, 1, idr.data(), (int)idr.size(), true), 0);
    ASSERT_EQ(mp4_file_write_sample(f, 1, slice.data(), (int)slice.size(), false), 0);
    ASSERT_EQ(mp4_file_write_sample(f, 1, slice.data(), (int)slice.size(), false), 0);
    bytes aac = {0x21, 0x10, 0x05};
    ASSERT_EQ(mp4_file_write_sample(f, 2, aac.data(), (int)aac.size(), true), 0);
    ASSERT_EQ(mp4_file_close(f), 0);

    mp4_reader *r = mp4_read_open(path.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(mp4_read_samples(r, 1), 3u);
    EXPECT_EQ(mp4_read_samples(r, 2), 1u);
    EXPECT_EQ(mp4_read_time_scale(r, 1), 90000u);
    EXPECT_EQ(mp4_read_time_scale(r, 2), 48000u);
    EXPECT_EQ(mp4_read_sample_time(r, 1, 1), 0);
    EXPECT_EQ(mp4_read_sample_time(r, 1, 3), 6000);
    EXPECT_EQ(mp4_read_sample_time(r, 1, 4), -1);
    int w, h;
    double fps;
    mp4_read_video_format(r, &w, &h, &fps);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_NEAR(fps, 30.0, 0.01);
    std::vector<uint8_t> s, p, sample;
    ASSERT_EQ(mp4_read_param_sets(r, &s, &p), 0);
    EXPECT_EQ(s, bytes(sps, sps + sizeof sps));
    EXPECT_EQ(p, bytes(pps, pps + sizeof pps));
    ASSERT_EQ(mp4_read_sample(r, 1, 1, &sample), 0);
    EXPECT_EQ(sample, idr);
    ASSERT_EQ(mp4_read_sample(r, 2, 1, &sample), 0);
    EXPECT_EQ(sample, aac);
    mp4_read_close(r);
    EXPECT_EQ(mp4_read_open(root.path("/missing.mp4").c_str()), nullptr);
}

TEST(SdkDownload, NamesAreServedFromTheStorageOnly)
{
    EXPECT_EQ(download_path("cam_20240105_080000.mp4"), "/mnt/usb/cam_20240105_080000.mp4");
    for (const char *bad : {"", "a/b", "../x", "/etc/passwd", ".", ".."})
        EXPECT_EQ(download_path(bad), "") << bad;
    EXPECT_EQ(download_path(std::string(246, 'a').c_str()).size(), 9u + 246);
    EXPECT_EQ(download_path(std::string(247, 'a').c_str()), "");
}

// One request handled on a packet socket, so each write of the server arrives as its own
// record: the answer, then the chunks of 4096 bytes.
TEST(SdkDownload, TheFileComesInChunksOf4096)
{
    KrvTestRoot root;
    mkdir(root.path("/mnt").c_str(), 0755);
    mkdir(root.path("/mnt/usb").c_str(), 0755);
    std::string data(10000, 0);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7);
    krv_write_file(root.path("/mnt/usb/f.bin"), data);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    uint8_t req[DOWNLOAD_REQUEST_SIZE] = {};
    req[0] = 'U';
    req[8] = 9;
    strcpy((char *)req + 16, "f.bin");
    std::thread t([&] { EXPECT_EQ(unpack(sv[0], req), 1); });
    std::vector<size_t> sizes;
    std::string got;
    uint8_t buf[8192];
    for (int i = 0; i < 4; i++) {
        ssize_t n = recv(sv[1], buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        sizes.push_back((size_t)n);
        if (i == 0) {
            EXPECT_EQ(get32(buf + 4), 10000u);
            EXPECT_EQ(get32(buf + 8), 4u);
            EXPECT_STREQ((const char *)buf + 16, "/mnt/usb/f.bin");
        } else {
            got.append((const char *)buf, (size_t)n);
        }
    }
    t.join();
    EXPECT_EQ(sizes, (std::vector<size_t>{2312, 4096, 4096, 1808}));
    EXPECT_EQ(got, data);
    // A name with a directory part: status 3, nothing follows, the connection ends.
    strcpy((char *)req + 16, "../f.bin");
    EXPECT_EQ(unpack(sv[0], req), 0);
    ssize_t n = recv(sv[1], buf, sizeof buf, 0);
    EXPECT_EQ(n, 2312);
    EXPECT_EQ(get32(buf + 8), 3u);
    EXPECT_EQ(get32(buf + 4), 0u);
    close(sv[0]);
    close(sv[1]);
}

// ---- connection limits of the file servers ----

// Connections that send nothing: each server keeps at most its few, both together at most the
// total, and every one beyond is closed at once; a kept one that stays silent is ended after
// the idle time-out, and its place serves the next client.
TEST(SdkFileServers, ConnectionsAreCappedAndIdleOnesTimedOut)
{
    KrvTestRoot root;
    setenv("KRV_DELAY_SCALE", "0.05", 1); // the 60 s idle time-out becomes 3 s
    mkdir(root.path("/mnt").c_str(), 0755);
    mkdir(root.path("/mnt/usb").c_str(), 0755);
    krv_write_file(root.path("/mnt/usb/f.bin"), "12345");
    std::thread download([] { sdk_fileserver_main(nullptr); });
    std::thread playback([] { sdk_recordserver_main(nullptr); });
    // Opens n connections, from five addresses in turn (one address keeps only two places of
    // a server), and waits until `refused` of them are closed by the server; the others are
    // kept. The count of those closed.
    auto open_and_count = [](int port, int n, int refused, std::vector<int> &kept) {
        std::vector<int> open;
        for (int i = 0; i < n; i++)
            open.push_back(connect_to(port, 2 + i % 5));
        int closed = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (closed < refused && std::chrono::steady_clock::now() < deadline) {
            for (int &s : open) {
                pollfd p{s, POLLIN, 0};
                uint8_t b[16];
                if (s >= 0 && poll(&p, 1, 0) > 0 && recv(s, b, sizeof b, MSG_DONTWAIT) <= 0) {
                    close(s);
                    s = -1;
                    closed++;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int s : open)
            if (s >= 0)
                kept.push_back(s);
        return closed;
    };
    std::vector<int> kept;
    const int playback_places = SDK_FILE_CONNECTIONS_TOTAL - SDK_FILE_CONNECTIONS_PER_SERVER;
    // (A newcomer may take the place of a holder idle past the short grace of this scale: the
    // counts of places hold all the same.)
    EXPECT_GE(open_and_count(SDK_DOWNLOAD_PORT, 10, 10 - SDK_FILE_CONNECTIONS_PER_SERVER, kept),
              10 - SDK_FILE_CONNECTIONS_PER_SERVER);
    // The playback connections find every place taken once two of them are in: the others are
    // refused, or take the places of download holders idle past the grace.
    const int at_least_refused = 10 - playback_places - SDK_FILE_CONNECTIONS_PER_SERVER;
    EXPECT_GE(open_and_count(SDK_RECORD_PLAYBACK_PORT, 10, at_least_refused, kept), at_least_refused);
    EXPECT_EQ(sdk_wire::connections_open(), SDK_FILE_CONNECTIONS_TOTAL);
    EXPECT_GE(kept.size(), (size_t)SDK_FILE_CONNECTIONS_TOTAL);
    for (int s : kept)
        EXPECT_TRUE(closed_within(s, 5000));
    for (int s : kept)
        close(s);
    for (int i = 0; i < 100 && sdk_wire::connections_open() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sdk_wire::connections_open(), 0);
    // The places are free again: a download is served.
    int s = connect_to(SDK_DOWNLOAD_PORT);
    uint8_t req[DOWNLOAD_REQUEST_SIZE] = {};
    req[0] = 'U';
    req[8] = 9;
    strcpy((char *)req + 16, "f.bin");
    ASSERT_EQ(send(s, req, sizeof req, 0), (ssize_t)sizeof req);
    bytes answer = read_n(s, DOWNLOAD_REQUEST_SIZE + 5);
    ASSERT_EQ(answer.size(), DOWNLOAD_REQUEST_SIZE + 5u);
    EXPECT_EQ(get32(answer.data() + 8), 4u);
    EXPECT_EQ(std::string(answer.end() - 5, answer.end()), "12345");
    close(s);
    sdk_fileserver_stop();
    sdk_recordserver_stop();
    download.join();
    playback.join();
    unsetenv("KRV_DELAY_SCALE");
}

// ---- accept ----

// A shortage of descriptors makes accept() fail for a while; the server waits it out and takes
// the connection once descriptors are free again, instead of ending.
TEST(AcceptRetry, OutOfDescriptorsDoesNotEndTheServer)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, (const sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(l, 4), 0);
    socklen_t len = sizeof a;
    getsockname(l, (sockaddr *)&a, &len);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    // The server thread starts before the descriptors run out (starting a thread with none
    // left would test the thread library, not the server), but calls accept only once they
    // have: the kernel takes the new connection's descriptor when accept is entered, so an
    // accept already waiting would still get one.
    std::atomic<int> got{-2};
    std::atomic<bool> go{false};
    std::thread t([&] {
        while (!go.load())
            std::this_thread::yield();
        sockaddr_storage peer{};
        got = accept_retry(l, &peer, "TEST");
    });
    // Fill every descriptor below a lowered limit, then the connection arrives.
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    int top = dup(0);
    std::vector<int> fillers;
    rlimit low = old;
    low.rlim_cur = (rlim_t)top + 1;
    close(top);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
        int f = dup(0);
        if (f < 0)
            break;
        fillers.push_back(f);
    }
    go = true;
    ASSERT_EQ(connect(c, (const sockaddr *)&a, sizeof a), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(got.load(), -2); // still waiting, not ended
    for (int f : fillers)
        close(f);
    setrlimit(RLIMIT_NOFILE, &old);
    t.join();
    EXPECT_GE(got.load(), 0);
    if (got >= 0)
        close(got);
    close(c);
    close(l);
}

// ---- the SDK control server ----

class SdkServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        media_sink_lists_init();
        g_media_config = media_config_t{};
        server = std::thread([] { sdkserver_main(nullptr); });
    }
    void TearDown() override
    {
        sdk_server_stop();
        server.join();
    }
    int client()
    {
        int s = connect_to(SDK_CONTROL_PORT);
        EXPECT_GE(s, 0);
        return s;
    }
    static void send_msg(int s, uint32_t type, const bytes &payload, uint32_t arg = 0)
    {
        bytes m;
        put32(m, type);
        put32(m, (uint32_t)payload.size());
        put32(m, arg);
        m.insert(m.end(), payload.begin(), payload.end());
        ASSERT_EQ(send(s, m.data(), m.size(), MSG_NOSIGNAL), (ssize_t)m.size());
    }
    KrvTestRoot root;
    std::thread server;
};

// A client gone while its audio sink still has frames to send: the sink's failed write only
// shuts the connection down; the worker unlinks the sinks and closes the socket once. A new
// connection that gets the same descriptor number receives nothing meant for the old one.
TEST_F(SdkServerTest, AFailedSinkWriteNeverReachesTheNextConnection)
{
    int a = client();
    bytes start;
    put32(start, 0);
    put32(start, 2); // audio only
    send_msg(a, 0x1001, start, 7);
    bytes reply = read_n(a, 16 + 40);
    ASSERT_EQ(reply.size(), 56u);
    EXPECT_EQ(get32(reply.data()), 0x1002u);
    EXPECT_EQ(get32(reply.data() + 8), 7u);
    audio_frame_t frame{};
    frame.len = 200;
    bytes media; // the sink is linked just after the system header has gone out
    for (int i = 0; i < 200 && media.empty(); i++) {
        send_aac_frame(0, &frame);
        media = read_n(a, 28 + 200, 20);
    }
    ASSERT_EQ(media.size(), 228u);
    EXPECT_EQ(get32(media.data()), 0x1100u);
    EXPECT_EQ(memcmp(media.data() + 12, "HXAF", 4), 0);
    // The client resets the connection; the next writes fail.
    linger lg{1, 0};
    setsockopt(a, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(a);
    for (int i = 0; i < 200 && sdk_workers_in_use() > 0; i++) {
        send_aac_frame(0, &frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(sdk_workers_in_use(), 0);
    // The audio list is empty again.
    EXPECT_EQ(stream_sink_list[0].ahead.next, &stream_sink_list[0].ahead);
    int b = client();
    bytes ka;
    send_msg(b, 0x1021, ka, 3);
    bytes r = read_n(b, 16);
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(get32(r.data()), 0x1022u);
    for (int i = 0; i < 5; i++)
        send_aac_frame(0, &frame);
    EXPECT_TRUE(read_n(b, 1, 300).empty()); // no media for a connection that asked for none
    send_msg(b, 0x1021, ka, 4);
    r = read_n(b, 16);
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(get32(r.data() + 8), 4u);
    close(b);
}

bool list_empty(const list_head &h)
{
    return h.next == &h;
}

// Sinks per request: 0x1003 puts stream 1's video on sink B; a selective stop of stream 0's
// video and audio keeps the audio while sink B remains; a stop of all leaves sink B alone.
TEST_F(SdkServerTest, SelectiveStopsKeepWhatIsStillUsed)
{
    int c = client();
    auto ask = [&](uint32_t type, uint32_t stream, uint32_t kind, size_t reply) {
        bytes p;
        put32(p, stream);
        put32(p, kind);
        send_msg(c, type, p);
        EXPECT_EQ(read_n(c, reply).size(), reply);
    };
    ask(0x1003, 1, 3, 16 + 40); // video B and audio, both on stream 1
    ask(0x1003, 0, 1, 16 + 40); // video A on stream 0
    // The sinks are made just after the system header has gone out; the next request is
    // handled after them.
    ask(0x1021, 0, 0, 16);
    EXPECT_FALSE(list_empty(stream_sink_list[0].vhead));
    EXPECT_FALSE(list_empty(stream_sink_list[1].vhead));
    EXPECT_FALSE(list_empty(stream_sink_list[1].ahead));
    ask(0x1013, 0, 3, 16);
    EXPECT_TRUE(list_empty(stream_sink_list[0].vhead));
    EXPECT_FALSE(list_empty(stream_sink_list[1].vhead));
    EXPECT_FALSE(list_empty(stream_sink_list[1].ahead)); // kept: video B still streams
    ask(0x1013, 1, 1, 16);
    EXPECT_TRUE(list_empty(stream_sink_list[1].vhead));
    EXPECT_FALSE(list_empty(stream_sink_list[1].ahead));
    ask(0x1013, 1, 2, 16);
    EXPECT_TRUE(list_empty(stream_sink_list[1].ahead));
    close(c);
    for (int i = 0; i < 200 && sdk_workers_in_use() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sdk_workers_in_use(), 0);
}

TEST_F(SdkServerTest, TheTableHoldsFourAndDeclaredLengthsAreClamped)
{
    int c[4];
    for (int &s : c) {
        s = client();
        send_msg(s, 0x1021, {}, 1);
        ASSERT_EQ(read_n(s, 16).size(), 16u);
    }
    int fifth = client();
    EXPECT_TRUE(closed_within(fifth, 3000));
    close(fifth);
    // 5000 declared: 4084 bytes are the payload; the rest is read as the next message.
    bytes m;
    put32(m, 0x1051);
    put32(m, 5000);
    put32(m, 2);
    m.resize(12 + 4084);
    put32(m, 0x1021);
    put32(m, 904);
    put32(m, 77);
    m.resize(12 + 5000);
    ASSERT_EQ(send(c[0], m.data(), m.size(), MSG_NOSIGNAL), (ssize_t)m.size());
    bytes r = read_n(c[0], 32);
    ASSERT_EQ(r.size(), 32u);
    EXPECT_EQ(get32(r.data()), 0x1052u);
    EXPECT_EQ(get32(r.data() + 16), 0x1022u);
    EXPECT_EQ(get32(r.data() + 24), 77u);
    // A download request is neither answered nor counted; an unknown type is not answered.
    send_msg(c[1], 0x1101, {});
    send_msg(c[1], 0x7777, {});
    EXPECT_TRUE(read_n(c[1], 1, 300).empty());
    for (int s : c)
        close(s);
}

// ---- the recorder-control server ----

class ReachTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reach_set_master_password("pondik");
        reach_set_account_password("k7q");
        ASSERT_EQ(reach_register_serverModul(), 0);
        reach_set_video_param(1, 0, 0, 0, 0, 0); // opens the far-control socket only
        // The command loopback, to see the far-control frames.
        loop = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(1259);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(loop, (const sockaddr *)&a, sizeof a), 0);
    }
    void TearDown() override
    {
        reach_server_stop();
        close(loop);
    }
    static void send_msg(int s, uint8_t type, const std::string &payload = "")
    {
        bytes m = {(uint8_t)((payload.size() + 8) >> 8), (uint8_t)(payload.size() + 8), 0, 0, type, 0, 0, 0};
        m.insert(m.end(), payload.begin(), payload.end());
        ASSERT_EQ(send(s, m.data(), m.size(), MSG_NOSIGNAL), (ssize_t)m.size());
    }
    static int login(const std::string &password)
    {
        int s = connect_to(REACH_CONTROL_PORT);
        send_msg(s, REACH_MSG_LOGIN, password + std::string(1, '\0'));
        return s;
    }
    KrvTestRoot root;
    int loop = -1;
};

TEST_F(ReachTest, LoginsParametersAndPieces)
{
    // Before a login nothing but LOGIN is taken.
    int s = connect_to(REACH_CONTROL_PORT);
    send_msg(s, REACH_MSG_REBOOT);
    send_msg(s, REACH_GET_VIDEOPARAM);
    EXPECT_TRUE(read_n(s, 1, 300).empty());
    send_msg(s, REACH_MSG_LOGIN, std::string("Uk7q") + '\0');
    bytes r = read_n(s, 8 + 88);
    ASSERT_EQ(r.size(), 96u);
    EXPECT_EQ(r[4], REACH_LOGIN_SUCCESS);
    EXPECT_EQ((r[8] << 8 | r[9]), 88);
    EXPECT_EQ(r[12], REACH_MSG_SYSTEM_PARAM);
    EXPECT_EQ(r[16 + 48], 6);

    // Parameters before any are set: the defaults, which become the stored values.
    send_msg(s, REACH_GET_VIDEOPARAM);
    r = read_n(s, 36);
    ASSERT_EQ(r.size(), 36u);
    EXPECT_EQ(r[4], REACH_GET_VIDEOPARAM);
    EXPECT_EQ(memcmp(r.data() + 8, "H264", 4), 0);
    EXPECT_EQ(get32(r.data() + 12), 25u);
    EXPECT_EQ(get32(r.data() + 16), 1920u);
    EXPECT_EQ(get32(r.data() + 20), 1080u);
    EXPECT_EQ(r[34] | r[35] << 8, 4096);

    // A slice before any SPS is dropped; then SPS, PPS and a 30000-byte IDR go as one key
    // frame in three pieces.
    bytes unit(30000, 0x55);
    int dropped = 0;
    for (int i = 0; i < 200 && dropped != -1; i++) { // the request flag follows the answer
        dropped = reach_send_video(0, 1, 100, unit.data());
        if (dropped != -1)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(dropped, -1);
    EXPECT_EQ(reach_send_video(0, 7, 10, unit.data()), 0);
    EXPECT_EQ(reach_send_video(0, 8, 4, unit.data()), 0);
    EXPECT_EQ(reach_send_video(0, 5, 30000 - 14, unit.data()), 0);
    std::vector<int> sizes, flags;
    for (int i = 0; i < 3; i++) {
        bytes h = read_n(s, 8 + 48);
        ASSERT_EQ(h.size(), 56u);
        int total = h[0] << 8 | h[1];
        EXPECT_EQ((h[2] << 8 | h[3]), 2012);
        EXPECT_EQ(h[4], REACH_MSG_VIDEO_DATA);
        EXPECT_EQ(memcmp(h.data() + 8, "4DSV", 4), 0);
        EXPECT_EQ(get32(h.data() + 16), 30000u);
        EXPECT_EQ(get32(h.data() + 8 + 36), 16u);
        sizes.push_back(total - 56);
        flags.push_back((int)get32(h.data() + 8 + 32));
        ASSERT_EQ(read_n(s, (size_t)(total - 56)).size(), (size_t)(total - 56));
    }
    EXPECT_EQ(sizes, (std::vector<int>{14544, 14544, 912}));
    EXPECT_EQ(flags, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(reach_send_video(0, 1, 100, unit.data()), 0);
    bytes h = read_n(s, 56 + 100);
    ASSERT_EQ(h.size(), 156u);
    EXPECT_EQ(get32(h.data() + 8 + 32), 3u);
    EXPECT_EQ(get32(h.data() + 8 + 36), 0u);

    // Far control: preset 5 recalled through the command loopback.
    send_msg(s, REACH_MSG_FARCTRL, std::string("\x0a\x01\x05", 3));
    uint8_t d[64];
    pollfd p{loop, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    ssize_t n = recv(loop, d, sizeof d, 0);
    EXPECT_EQ(bytes(d, d + n), (bytes{0x88, 0x01, 0x04, 0x3F, 0x02, 0x05, 0xFF}));

    // A message of total length 4 ends the connection.
    bytes bad = {0, 4, 0, 0, 0x0B, 0, 0, 0};
    send(s, bad.data(), bad.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(closed_within(s, 3000));
    close(s);
}

TEST_F(ReachTest, PasswordsAreSettingsAndNeverLogged)
{
    int m = login("pondik");
    bytes r = read_n(m, 8);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[4], REACH_LOGIN_SUCCESS);
    close(m);
    int w = login("Uwrong");
    r = read_n(w, 8);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[4], REACH_LOGIN_REFUSED);
    EXPECT_TRUE(closed_within(w, 3000));
    close(w);
    // Changed settings take effect; the old master password no longer logs in.
    reach_set_master_password("n3wmaster");
    int o = login("pondik");
    r = read_n(o, 8);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[4], REACH_LOGIN_REFUSED);
    close(o);
    int n = login("n3wmaster");
    r = read_n(n, 8);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[4], REACH_LOGIN_SUCCESS);
    close(n);
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    for (const char *secret : {"pondik", "n3wmaster", "k7q"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    reach_set_master_password("pondik");
}

} // namespace
