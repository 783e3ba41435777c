// The stand-in's data plane: the bitstream buffer mapped twice, frame descriptors, real
// encoded frames and what the encoder settings do to them.
#include "iav_ioctl.h"
#include "iavsim.h"
#include "krv_test_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pairs a frame descriptor with a private copy of its bytes. The copy lets a test compare frames
// with each other, or with the shared buffer later on; it stays empty for the descriptor that ends
// a stream.
struct fetched {
    iav_frame_desc d;
    std::vector<uint8_t> data;
};

// Every test starts in preview with live encoding on. A test then calls configure, item where
// needed, map, starts the encoder and calls fetch. map has to come before fetch, because fetch
// copies through `base`.
class IavMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        iavsim_reset();
        iavsim_set_encode_mode(IAVSIM_ENCODE_LIVE);
        // The device is an empty plain file under the test root. It must exist first, since open
        // is called without O_CREAT.
        krv_write_file(root.path("/dev/iav"), "");
        fd = open(root.path("/dev/iav").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        iav_enter_idle idle{};
        // Idle, input mode, preview is the order the driver insists on; iavsim_test.cpp shows the
        // other orders answering EPERM.
        ASSERT_EQ(iav_ioctl(fd, IAV_IOC_ENTER_IDLE, &idle), 0);
        iav_vin_mode m{};
        m.video_mode = 65;
        ASSERT_EQ(iav_ioctl(fd, IAV_IOC_VIN_SET_MODE, &m), 0);
        ASSERT_EQ(iav_ioctl(fd, IAV_IOC_ENABLE_PREVIEW, 0ul), 0);
    }
    void TearDown() override
    {
        iavsim_reset();
        iavsim_set_encode_mode(IAVSIM_ENCODE_AUTO);
        // Several tests shrink the buffer and one changes the encode mode, so both are set again
        // here for whichever test runs next.
        iavsim_set_bsb_size(32u << 20);
        // `base` stays null in a test that never maps. The length has to be the doubled one that
        // map passed to iav_mmap.
        if (base)
            munmap(base, 2 * (size_t)bsb_len);
        close(fd);
    }
    // A failed ASSERT in this helper leaves only the helper, not the test that called it; the same
    // goes for item and map.
    void configure(uint32_t stream, uint32_t type, uint32_t w, uint32_t h)
    {
        iav_stream_cfg c{};
        c.id = stream;
        c.item = IAV_ITEM_FORMAT;
        c.arg.format.type = type;
        c.arg.format.width = w;
        c.arg.format.height = h;
        c.arg.format.src_canvas = 3;
        ASSERT_EQ(iav_ioctl(fd, IAV_IOC_SET_STREAM_CONFIG, &c), 0);
    }
    // The bytes are copied into the argument as they are, so the caller must pass the record type
    // that belongs to the item, and `len` must fit in c.arg.raw.
    void item(uint32_t stream, uint32_t item, const void *data, size_t len)
    {
        iav_stream_cfg c{};
        c.id = stream;
        c.item = item;
        memcpy(c.arg.raw, data, len);
        ASSERT_EQ(iav_ioctl(fd, IAV_IOC_SET_STREAM_CONFIG, &c), 0);
    }
    // The length is asked of the driver, not assumed, so a test that wants another buffer size has
    // to set it before calling this. The returned address serves as the mapping's offset.
    void map()
    {
        iav_querymem q{};
        q.mid = IAV_PART_BSB;
        ASSERT_EQ(iav_ioctl(fd, IAV_IOC_QUERY_MEMBLOCK, &q), 0);
        bsb_len = q.length;
        void *p = iav_mmap(fd, 2 * (size_t)bsb_len, PROT_READ, (off_t)q.addr);
        ASSERT_NE(p, MAP_FAILED);
        base = static_cast<uint8_t *>(p);
    }
    // Fetches frames of `stream` (-1 any) until `count` arrived or the deadline passed.
    std::vector<fetched> fetch(uint32_t stream, size_t count, double seconds = 10)
    {
        std::vector<fetched> out;
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Either limit ends the loop, so the result can be shorter than `count`; callers check its
        // size before they index into it.
        while (out.size() < count && std::chrono::steady_clock::now() < until) {
            iav_query_desc q{};
            q.qid = IAV_DESC_FRAME;
            q.arg.frame.id = stream;
            q.arg.frame.wait = 1;
            if (iav_ioctl(fd, IAV_IOC_QUERY_DESC, &q) != 0) {
                // EAGAIN only means that no frame came within the wait, so the query is repeated
                // until the deadline. Any other error marks the test as failed, but the loop still
                // goes on.
                EXPECT_EQ(errno, EAGAIN);
                continue;
            }
            fetched f{q.arg.frame, {}};
            // The end descriptor carries no bytes, so nothing is copied for it. It is still
            // returned as the last element, and it stops the loop early: after a stop, asking for
            // 100 frames returns as soon as the stream has ended.
            bool end = f.d.flags & IAV_FRAME_NO_FRAME;
            if (!end)
                f.data.assign(base + f.d.data_offset, base + f.d.data_offset + f.d.size);
            out.push_back(std::move(f));
            if (end)
                break;
        }
        return out;
    }
    // Lists the NAL unit types behind four-byte start codes, in stream order. H.264 keeps the type
    // in the low five bits (0x67 gives 7), H.265 in the six bits above the lowest one (0x40 gives
    // 32). The loop bound guarantees that the header byte after the start code exists.
    static std::vector<int> nal_types(const std::vector<uint8_t> &d, bool h265)
    {
        std::vector<int> t;
        for (size_t i = 0; i + 4 < d.size(); i++)
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)
                t.push_back(h265 ? (d[i + 4] >> 1) & 0x3F : d[i + 4] & 0x1F);
        return t;
    }
    // Counts start codes of just three bytes. In 00 00 00 01 the match at the second zero is
    // rejected because a zero precedes it, so the four-byte form adds nothing to the count.
    static size_t start_codes3(const std::vector<uint8_t> &d)
    {
        size_t n = 0;
        for (size_t i = 0; i + 3 < d.size(); i++)
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (i == 0 || d[i - 1] != 0))
                n++;
        return n;
    }
    KrvTestRoot root;
    int fd = -1;
    uint8_t *base = nullptr;
    uint32_t bsb_len = 0;
};

TEST_F(IavMedia, H264FramesAreAnnexBWithOneSliceAndKeyFramesEveryGop)
{
    configure(0, IAV_STREAM_TYPE_H264, 320, 240);
    // The first value is the stream and the second is N, the distance between key frames.
    iav_stream_gop gop{0, 10, 1, 0};
    item(0, IAV_ITEM_H264_GOP, &gop, sizeof gop);
    map();
    // The argument is a bit mask of streams: 1 starts stream 0, 2 starts stream 1 and 4 starts
    // stream 2.
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 1ul), 0);
    // With N = 10, 21 frames take in the key frames at 0, 10 and 20, that is two complete GOPs and
    // the start of a third.
    std::vector<fetched> f = fetch(0, 21);
    ASSERT_EQ(f.size(), 21u);
    for (size_t i = 0; i < f.size(); i++) {
        std::vector<int> t = nal_types(f[i].data, false);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(start_codes3(f[i].data), 0u) << i;
        EXPECT_EQ(f[i].d.id, 0u);
        EXPECT_EQ(f[i].d.stream_type, (uint32_t)IAV_STREAM_TYPE_H264);
        if (f[i].d.pic_type == IAV_PIC_IDR) {
            EXPECT_EQ(t.front(), 7) << i; // SPS, PPS (maybe SEI), then the IDR slice
            EXPECT_EQ(t[1], 8);
            EXPECT_EQ(t.back(), 5);
        } else {
            EXPECT_THAT(t, ::testing::ElementsAre(1)) << i;
        }
        if (i > 0) {
            EXPECT_GT(f[i].d.pts, f[i - 1].d.pts);
        }
    }
    EXPECT_EQ(f[0].d.pic_type, (uint32_t)IAV_PIC_IDR);
    // Key frames every 10 encoded frames.
    for (size_t i = 1; i < f.size(); i++)
        EXPECT_EQ(f[i].d.pic_type == IAV_PIC_IDR, i % 10 == 0) << i;
}

TEST_F(IavMedia, H265KeyFramesAreIdrWithRadlAndParameterSetsFirst)
{
    configure(1, IAV_STREAM_TYPE_H265, 320, 240);
    iav_stream_gop gop{1, 5, 1, 0};
    item(1, IAV_ITEM_H265_GOP, &gop, sizeof gop);
    map();
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 2ul), 0);
    // With N = 5, key frames are due at 0, 5 and 10; the check at the end asks for only two of
    // them.
    std::vector<fetched> f = fetch(1, 11);
    ASSERT_EQ(f.size(), 11u);
    int keys = 0;
    for (const fetched &x : f) {
        std::vector<int> t = nal_types(x.data, true);
        EXPECT_EQ(start_codes3(x.data), 0u);
        if (x.d.pic_type == IAV_PIC_IDR) {
            keys++;
            // VPS, SPS, PPS and then the IDR slice of the kind that may have RADL pictures (type
            // 19), with nothing in between.
            EXPECT_THAT(t, ::testing::ElementsAre(32, 33, 34, 19));
        } else {
            EXPECT_THAT(t, ::testing::ElementsAre(1));
        }
    }
    EXPECT_GE(keys, 2);
}

TEST_F(IavMedia, ForcedKeyFrameComesNext)
{
    configure(0, IAV_STREAM_TYPE_H264, 320, 240);
    map();
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 1ul), 0);
    // These reads take the stream past its opening key frame, which would otherwise satisfy the
    // check below without any request. No GOP is set here, and the default N of 30 seen in
    // iavsim_test.cpp puts the next regular key frame far beyond the six frames read.
    ASSERT_EQ(fetch(0, 3).size(), 3u);
    iav_stream_cfg idr{};
    idr.id = 0;
    idr.item = IAV_ITEM_H264_FORCE_IDR;
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_SET_STREAM_CONFIG, &idr), 0);
    // Frames already queued came before the request; the first one made after it is a key frame.
    std::vector<fetched> f = fetch(0, 3);
    ASSERT_EQ(f.size(), 3u);
    bool key = false;
    for (const fetched &x : f)
        key = key || x.d.pic_type == IAV_PIC_IDR;
    EXPECT_TRUE(key);
}

TEST_F(IavMedia, MjpegFramesAreBaselineJpegs)
{
    configure(2, IAV_STREAM_TYPE_MJPEG, 320, 240);
    map();
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 4ul), 0);
    std::vector<fetched> f = fetch(2, 2);
    ASSERT_EQ(f.size(), 2u);
    const std::vector<uint8_t> &j = f[0].data;
    // This must be an ASSERT: the checks below index from both ends of the data.
    ASSERT_GT(j.size(), 100u);
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_EQ(j[1], 0xD8);
    EXPECT_EQ(j[j.size() - 2], 0xFF);
    EXPECT_EQ(j[j.size() - 1], 0xD9);
    bool sof0 = false;
    // FF C0 is the marker of a baseline frame header. Inside coded image data a JPEG encoder
    // follows each FF with a 00 byte, so picture content does not produce this pair.
    for (size_t i = 0; i + 1 < j.size(); i++)
        sof0 = sof0 || (j[i] == 0xFF && j[i + 1] == 0xC0);
    EXPECT_TRUE(sof0);
    EXPECT_EQ(f[0].d.pic_type, (uint32_t)IAV_PIC_JPEG);
}

TEST_F(IavMedia, StopEndsWithADescriptorWithoutFrame)
{
    configure(0, IAV_STREAM_TYPE_H264, 320, 240);
    map();
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 1ul), 0);
    ASSERT_FALSE(fetch(0, 1).empty());
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_STOP_ENCODE, 1ul), 0);
    std::vector<fetched> f = fetch(0, 100, 1);
    ASSERT_FALSE(f.empty());
    EXPECT_TRUE(f.back().d.flags & IAV_FRAME_NO_FRAME);
    iav_query_desc q{};
    q.qid = IAV_DESC_FRAME;
    // All ones asks for any stream. `wait` stays 0, so the query answers at once, and EAGAIN shows
    // that nothing was queued behind the end descriptor.
    q.arg.frame.id = 0xFFFFFFFFu;
    EXPECT_EQ(iav_ioctl(fd, IAV_IOC_QUERY_DESC, &q), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// A waiting query sleeps until the encoder queues a frame: the pump asks about once per frame
// (at most once more while the gap between frames outlasts the wait), not hundreds of times a
// second. A query that finds nothing answers EAGAIN only after its wait.
TEST_F(IavMedia, WaitingQuerySleepsUntilAFrame)
{
    configure(0, IAV_STREAM_TYPE_H264, 320, 240);
    map();
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 1ul), 0);
    // Taking the first frame before counting keeps the encoder's start-up time out of the number
    // of queries.
    ASSERT_FALSE(fetch(0, 1).empty());
    int frames = 0, queries = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames < 15 && std::chrono::steady_clock::now() < until) {
        iav_query_desc q{};
        q.qid = IAV_DESC_FRAME;
        q.arg.frame.id = 0;
        q.arg.frame.wait = 1;
        queries++;
        if (iav_ioctl(fd, IAV_IOC_QUERY_DESC, &q) == 0)
            frames++;
        else
            ASSERT_EQ(errno, EAGAIN);
    }
    ASSERT_EQ(frames, 15);
    // For 15 frames the limit is 32 queries: two per frame and two to spare.
    EXPECT_LE(queries, 2 * frames + 2);
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_STOP_ENCODE, 1ul), 0);
    fetch(0, 100, 1); // up to the end descriptor
    iav_query_desc q{};
    q.qid = IAV_DESC_FRAME;
    q.arg.frame.id = 0xFFFFFFFFu;
    q.arg.frame.wait = 1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(iav_ioctl(fd, IAV_IOC_QUERY_DESC, &q), -1);
    EXPECT_EQ(errno, EAGAIN);
    // An answer in less than 10 ms would mean that the query returned without sleeping.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(10));
}

// The mapping is twice the buffer: a frame that runs past the end reads on in the copy.
TEST_F(IavMedia, TheBufferIsMappedTwiceInARow)
{
    // Set before map, which reads the length. A small buffer makes a frame cross its end after few
    // frames.
    iavsim_set_bsb_size(256 * 1024);
    configure(0, IAV_STREAM_TYPE_MJPEG, 640, 480);
    map();
    ASSERT_EQ(bsb_len, 256u * 1024);
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 1ul), 0);
    bool wrapped = false;
    for (int i = 0; i < 200 && !wrapped; i++) {
        std::vector<fetched> f = fetch(0, 1);
        ASSERT_EQ(f.size(), 1u);
        const iav_frame_desc &d = f[0].d;
        ASSERT_LT(d.data_offset, bsb_len);
        EXPECT_EQ(f[0].data[0], 0xFF);
        EXPECT_EQ(f[0].data[d.size - 1], 0xD9); // the frame is whole, also across the end
        EXPECT_EQ(memcmp(base + d.data_offset, base + d.data_offset + bsb_len, 64), 0);
        // True once a frame crosses the end. With 262144 bytes, a frame at 250000 of 20000 bytes
        // ends at 270000, so its last 7856 bytes are read from the second copy.
        wrapped = d.data_offset + d.size > bsb_len;
    }
    EXPECT_TRUE(wrapped);
    // Only the bitstream buffer's address is mapped; a writable mapping (a decoder's feeder)
    // sees the same memory.
    uint8_t *w = static_cast<uint8_t *>(iav_mmap(fd, bsb_len, PROT_READ | PROT_WRITE, 0x40000000));
    ASSERT_NE(w, MAP_FAILED);
    EXPECT_EQ(memcmp(w, base, 64), 0);
    munmap(w, bsb_len);
    EXPECT_EQ(iav_mmap(fd, bsb_len, PROT_READ, 0), MAP_FAILED);
}

TEST_F(IavMedia, UnreadFramesAreDroppedOldestFirst)
{
    iavsim_set_bsb_size(64 * 1024);
    configure(0, IAV_STREAM_TYPE_MJPEG, 640, 480);
    map();
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 1ul), 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Nothing is fetched while this waits, so the 64 KiB buffer fills up and the encoder has to
    // drop queued frames to go on.
    while (iavsim_frame_drops() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(iavsim_frame_drops(), 3u);
    std::vector<fetched> f = fetch(0, 2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].data[0], 0xFF); // what is still queued is intact
    EXPECT_EQ(f[0].data[f[0].d.size - 1], 0xD9);
}

// Loop: whole GOPs encoded once and played again; time stamps run on, a forced key frame
// jumps to the loop's next key frame.
TEST_F(IavMedia, LoopPlaysWholeGopsAgainWithRunningTimeStamps)
{
    iavsim_set_encode_mode(IAVSIM_ENCODE_LOOP);
    configure(0, IAV_STREAM_TYPE_H265, 320, 240);
    iav_stream_gop gop{0, 10, 1, 0};
    item(0, IAV_ITEM_H265_GOP, &gop, sizeof gop);
    map();
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 1ul), 0);
    // 75 frames are one loop of 60 and 15 more, so frames 60 to 74 are compared with frames 0 to
    // 14.
    std::vector<fetched> f = fetch(0, 75);
    ASSERT_EQ(f.size(), 75u);
    EXPECT_TRUE(iavsim_stream_stats(0).looping);
    // About two seconds of whole GOPs: 60 frames at 30 frames/s, the same bytes again after.
    for (size_t i = 0; i < f.size(); i++) {
        EXPECT_EQ(f[i].d.pic_type == IAV_PIC_IDR, i % 10 == 0) << i;
        if (i >= 60) {
            EXPECT_EQ(f[i].data, f[i - 60].data) << i;
        }
        if (i > 0) {
            EXPECT_GT(f[i].d.pts, f[i - 1].d.pts) << i;
        }
    }
    iav_stream_cfg idr{};
    idr.id = 0;
    idr.item = IAV_ITEM_H265_FORCE_IDR;
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_SET_STREAM_CONFIG, &idr), 0);
    // The next frames would be 75 to 78, while the next regular key frame is number 80. A key
    // frame among these four therefore comes from the request.
    std::vector<fetched> g = fetch(0, 4);
    bool key = false;
    for (const fetched &x : g)
        key = key || x.d.pic_type == IAV_PIC_IDR;
    EXPECT_TRUE(key);
    // A new mirror encodes a new loop, starting with a key frame.
    iav_vin_mirror m{0, IAV_MIRROR_HORIZONTAL, 255};
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_VIN_SET_MIRROR, &m), 0);
    g = fetch(0, 5);
    ASSERT_EQ(g.size(), 5u);
    key = false;
    // A key frame alone could still belong to the old loop, so its bytes must also differ from the
    // frame that opened that loop.
    for (const fetched &x : g)
        key = key || (x.d.pic_type == IAV_PIC_IDR && x.data != f[0].data);
    EXPECT_TRUE(key);
}

// The frame a stream fetched last stays as it was while newer frames come and go.
TEST_F(IavMedia, AFetchedFrameIsNotOverwritten)
{
    iavsim_set_bsb_size(128 * 1024);
    configure(0, IAV_STREAM_TYPE_MJPEG, 640, 480);
    map();
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 1ul), 0);
    std::vector<fetched> f = fetch(0, 1);
    ASSERT_EQ(f.size(), 1u);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ten drops without another fetch mean that newer frames keep taking buffer space while the
    // fetched one is held.
    while (iavsim_frame_drops() < 10 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(iavsim_frame_drops(), 10u);
    // Compares the shared memory with the copy made at fetch time; a newer frame written over it
    // would show up here.
    EXPECT_EQ(memcmp(base + f[0].d.data_offset, f[0].data.data(), f[0].d.size), 0);
}

// A live GOP change: key frames every new N from the next one on.
TEST_F(IavMedia, GopChangeWhileEncoding)
{
    configure(0, IAV_STREAM_TYPE_H264, 320, 240);
    iav_stream_gop gop{0, 30, 1, 0};
    item(0, IAV_ITEM_H264_GOP, &gop, sizeof gop);
    map();
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_START_ENCODE, 1ul), 0);
    ASSERT_EQ(fetch(0, 2).size(), 2u);
    gop.N = 4;
    item(0, IAV_ITEM_H264_GOP, &gop, sizeof gop);
    // Frames queued before the change may come first. Sixteen frames still hold three key frames
    // if the first is at index 7 or earlier: 7, 11 and 15.
    std::vector<fetched> f = fetch(0, 16);
    ASSERT_EQ(f.size(), 16u);
    std::vector<size_t> keys;
    for (size_t i = 0; i < f.size(); i++)
        if (f[i].d.pic_type == IAV_PIC_IDR)
            keys.push_back(i);
    ASSERT_GE(keys.size(), 3u);
    for (size_t k = 1; k < keys.size(); k++)
        EXPECT_EQ(keys[k] - keys[k - 1], 4u);
}

TEST_F(IavMedia, NoBufferWhenNotAllocated)
{
    // A buffer of size 0 is reported as a successful query with length 0, not as an error. map is
    // not called, so TearDown has nothing to unmap.
    iavsim_set_bsb_size(0);
    iav_querymem q{};
    q.mid = IAV_PART_BSB;
    ASSERT_EQ(iav_ioctl(fd, IAV_IOC_QUERY_MEMBLOCK, &q), 0);
    EXPECT_EQ(q.length, 0u);
}

} // namespace
