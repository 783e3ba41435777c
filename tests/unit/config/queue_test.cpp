/*
 * Checks the command rings, the frame queue split into two halves, the timestamped frame queue,
 * the buffer lists of the UVC cache and the shared memory calls. Queue records are allocated
 * zeroed and then go through a create call before frames are stored. Command frames are copied
 * into fixed slots, and the index a read returns leads to the length, source and context arrays.
 * The frame queues instead hand out heap blocks that the caller frees.
 */
#include "krv_test_root.h"
#include "config/queue.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

namespace {

// The records are large: the tests keep them on the heap like the static records they are.
template <typename T>
std::unique_ptr<T> make_zeroed()
{
    // The parentheses matter: new T() value-initialises a plain record to zeroes, while new T
    // would leave its counters and pointers indeterminate.
    return std::unique_ptr<T>(new T());
}

int write_byte(cmd_queue_t *q, uint8_t b)
{
    return queue_write(q, &b, 1, 0, 0, 0);
}

} // namespace

TEST(CmdQueue, CreateRejectsSizesThatDoNotFit)
{
    auto q = make_zeroed<cmd_queue_t>();
    // The limit has to stay below the slot count, so 32 slots pass with limit 31 and fail with 32.
    // 48 slots are accepted and 49 refused; for the USB variant the step lies between 64 and 65.
    EXPECT_EQ(queue_create(q.get(), 49, 31), -1);
    EXPECT_EQ(queue_create(q.get(), 32, 32), -1);
    EXPECT_EQ(queue_create(q.get(), 0, 0), -1);
    EXPECT_EQ(queue_create(q.get(), 48, 47), QUEUE_OK);
    EXPECT_EQ(queue_create(q.get(), 32, 31), QUEUE_OK);
    auto u = make_zeroed<usb_cmd_queue_t>();
    EXPECT_EQ(usb_queue_create(u.get(), 65, 63), -1);
    EXPECT_EQ(usb_queue_create(u.get(), 64, 63), QUEUE_OK);
}

// 31 frames fit a ring of 32 slots with limit 31, also once the filled slots wrap.
TEST(CmdQueue, HoldsLimitFramesAlsoAcrossTheWrap)
{
    auto q = make_zeroed<cmd_queue_t>();
    ASSERT_EQ(queue_create(q.get(), 32, 31), QUEUE_OK);
    uint8_t slot[CMD_QUEUE_SLOT_SIZE];
    // The first pass fills slots 0 to 30 and leaves both positions at 31. The 20 write and read
    // pairs of the second pass move them to 51 mod 32 = 19, so its 31 frames take slots 19 to 31
    // and then 0 to 17.
    for (int shift : {0, 20}) {
        for (int i = 0; i < shift; ++i) { // move both positions towards the end of the ring
            ASSERT_EQ(write_byte(q.get(), 0), QUEUE_OK);
            ASSERT_GE(queue_read(q.get(), slot), 0);
        }
        for (int i = 0; i < 31; ++i)
            ASSERT_EQ(write_byte(q.get(), (uint8_t)i), QUEUE_OK) << i;
        EXPECT_EQ(queue_count(q.get()), 31);
        EXPECT_EQ(write_byte(q.get(), 99), QUEUE_FULL);
        for (int i = 0; i < 31; ++i) {
            ASSERT_GE(queue_read(q.get(), slot), 0);
            EXPECT_EQ(slot[0], i);
        }
        EXPECT_EQ(queue_count(q.get()), 0);
    }
}

TEST(CmdQueue, ClearEmptiesAndKeepsTheLimit)
{
    auto q = make_zeroed<cmd_queue_t>();
    ASSERT_EQ(queue_create(q.get(), 32, 31), QUEUE_OK);
    for (int i = 0; i < 10; ++i)
        write_byte(q.get(), 1);
    queue_clear(q.get());
    EXPECT_EQ(queue_count(q.get()), 0);
    int stored = 0;
    while (write_byte(q.get(), 1) == QUEUE_OK)
        ++stored;
    EXPECT_EQ(stored, 31);
    // Unlike queue_clear, this also takes the limit away, so the queue refuses the next byte
    // although it is empty.
    queue_reset_empty(q.get());
    EXPECT_EQ(queue_count(q.get()), 0);
    EXPECT_EQ(write_byte(q.get(), 1), QUEUE_FULL);
}

TEST(CmdQueue, ReadOfEmptyQueueLeavesTheBufferAlone)
{
    auto q = make_zeroed<cmd_queue_t>();
    ASSERT_EQ(queue_create(q.get(), 32, 31), QUEUE_OK);
    uint8_t dst[CMD_QUEUE_SLOT_SIZE];
    memset(dst, 0xAB, sizeof dst);
    EXPECT_EQ(queue_read(q.get(), dst), -1);
    for (uint8_t b : dst)
        ASSERT_EQ(b, 0xAB);
}

// The whole 512-byte slot is handed over; length, source and context stay by slot index.
TEST(CmdQueue, SlotKeepsFrameLengthSourceAndContext)
{
    auto q = make_zeroed<cmd_queue_t>();
    ASSERT_EQ(queue_create(q.get(), 32, 31), QUEUE_OK);
    uint8_t full[CMD_QUEUE_SLOT_SIZE];
    for (size_t i = 0; i < sizeof full; ++i)
        full[i] = (uint8_t)(i * 7);
    const uint8_t visca[] = {0x81, 0x01, 0x04, 0x07, 0x02, 0xFF};
    EXPECT_EQ(queue_write(q.get(), full, 512, 3, 0x1111, 0x2222), QUEUE_OK);
    EXPECT_EQ(queue_write(q.get(), visca, sizeof visca, 5, 0xdeadbeefcafeULL, 42), QUEUE_OK);
    EXPECT_EQ(queue_write(q.get(), full, 513, 0, 0, 0), -1);
    EXPECT_EQ(queue_write(q.get(), nullptr, 4, 0, 0, 0), -1);

    uint8_t dst[CMD_QUEUE_SLOT_SIZE];
    int i = queue_read(q.get(), dst);
    ASSERT_EQ(i, 0);
    EXPECT_EQ(memcmp(dst, full, sizeof full), 0);
    EXPECT_EQ(q->len[i], 512);
    EXPECT_EQ(q->source[i], 3);
    // Filling dst with 0xEE first proves that the zeroes behind the six bytes come from the slot
    // and not from the buffer.
    memset(dst, 0xEE, sizeof dst);
    i = queue_read(q.get(), dst);
    ASSERT_EQ(i, 1);
    EXPECT_EQ(memcmp(dst, visca, sizeof visca), 0);
    for (size_t k = sizeof visca; k < sizeof dst; ++k)
        ASSERT_EQ(dst[k], 0) << "the slot was zeroed before the frame went in";
    EXPECT_EQ(q->len[i], sizeof visca);
    EXPECT_EQ(q->source[i], 5);
    EXPECT_EQ(q->context[i][0], 0xdeadbeefcafeULL);
    EXPECT_EQ(q->context[i][1], 42u);
}

TEST(UsbCmdQueue, SixtyFourByteSlotsAndLimit63)
{
    auto q = make_zeroed<usb_cmd_queue_t>();
    ASSERT_EQ(usb_queue_create(q.get(), 64, 63), QUEUE_OK);
    uint8_t frame[USB_CMD_QUEUE_SLOT_SIZE];
    memset(frame, 0x5A, sizeof frame);
    EXPECT_EQ(usb_queue_write(q.get(), frame, 65, 0, 0, 0), -1);
    for (int i = 0; i < 63; ++i)
        ASSERT_EQ(usb_queue_write(q.get(), frame, 64, i, i, 0), QUEUE_OK);
    // Fullness counts frames, not bytes: a one-byte frame is refused although it would easily fit
    // into a slot.
    EXPECT_EQ(usb_queue_write(q.get(), frame, 1, 0, 0, 0), QUEUE_FULL);
    EXPECT_EQ(usb_queue_count(q.get()), 63);
    uint8_t dst[USB_CMD_QUEUE_SLOT_SIZE];
    int i = usb_queue_read(q.get(), dst);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(memcmp(dst, frame, sizeof frame), 0);
    EXPECT_EQ(q->len[0], 64);
}

// One writer and one reader thread without a lock: every frame arrives once, in order.
TEST(CmdQueue, OneWriterOneReaderLoseNothing)
{
    auto q = make_zeroed<cmd_queue_t>();
    ASSERT_EQ(queue_create(q.get(), 32, 31), QUEUE_OK);
    const uint32_t kFrames = 20000;
    std::thread writer([&] {
        // n moves on only after QUEUE_OK, so a refused frame is built again and retried. With
        // 20000 frames over 32 slots the ring is passed 625 times.
        for (uint32_t n = 0; n < kFrames;) {
            uint32_t frame[4] = {n, ~n, n * 3, n ^ 0x5555};
            if (queue_write(q.get(), frame, sizeof frame, (int)(n & 0xff), n, ~(uint64_t)n) == QUEUE_OK)
                ++n;
            else
                std::this_thread::yield();
        }
    });
    uint8_t slot[CMD_QUEUE_SLOT_SIZE];
    for (uint32_t n = 0; n < kFrames;) {
        int i = queue_read(q.get(), slot);
        if (i < 0) {
            std::this_thread::yield();
            continue;
        }
        uint32_t frame[4];
        memcpy(frame, slot, sizeof frame);
        ASSERT_EQ(frame[0], n);
        ASSERT_EQ(frame[1], ~n);
        ASSERT_EQ(frame[3], n ^ 0x5555);
        // These arrays are read after the slot has been given back. The writer can be at most 31
        // frames ahead, which are the slots i + 1 to i + 31 modulo 32, so slot i is not written
        // again until the next read. A limit equal to the slot count would break this.
        ASSERT_EQ(q->len[i], sizeof frame);
        ASSERT_EQ(q->source[i], n & 0xff);
        ASSERT_EQ(q->context[i][0], n);
        ++n;
    }
    writer.join();
}

// Pairs two frame_queue_t records as the halves of one queue. Writes go to b, and reads take from
// a, into which the frames of b are handed over in batches. The mutex and condition belong to the
// caller and are passed in with the calls.
class FrameQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Zeroed halves let TearDown clear them even if a test never created them, as happens to b
        // in CreateChecksCapacity.
        a = make_zeroed<frame_queue_t>();
        b = make_zeroed<frame_queue_t>();
    }
    void TearDown() override
    {
        queue_clear2(a.get());
        queue_clear2(b.get());
    }
    int write(int type, uint8_t nal = 0x65)
    {
        // Four start code bytes, the NAL header at index 4 and one payload byte make 6 bytes, the
        // length the reader test expects.
        const uint8_t frame[] = {0, 0, 0, 1, nal, 0x88};
        return queue_write2(&mutex, &cond, b.get(), frame, sizeof frame, type);
    }
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    std::unique_ptr<frame_queue_t> a; // read half
    std::unique_ptr<frame_queue_t> b; // write half
};

TEST_F(FrameQueue, CreateChecksCapacity)
{
    EXPECT_EQ(queue_create2(a.get(), 513), -1);
    EXPECT_EQ(queue_create2(nullptr, 10), -1);
    EXPECT_EQ(queue_create2(a.get(), 512), QUEUE_OK);
    EXPECT_EQ(queue_clear2(nullptr), -1);
}

// The 32nd frame wakes a waiting reader, which then takes the frames in order.
TEST_F(FrameQueue, ThirtySecondFrameWakesTheReader)
{
    ASSERT_EQ(queue_create2(a.get(), 512), QUEUE_OK);
    ASSERT_EQ(queue_create2(b.get(), 512), QUEUE_OK);
    auto reader = std::async(std::launch::async, [&] {
        int32_t len = 0, type = -1;
        void *f = queue_read2(&mutex, &cond, a.get(), b.get(), &len, &type);
        int nal = f ? ((uint8_t *)f)[4] : -1;
        free(f);
        return std::make_tuple(nal, len, type);
    });
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(write(i == 0 ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO, (uint8_t)(0x40 + i)), QUEUE_OK);
    // The timeout is the expected result: 31 frames are one short of a batch, so the reader must
    // still be blocked.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_EQ(write(FRAME_TYPE_AUDIO), QUEUE_OK);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), std::make_tuple(0x40, 6, FRAME_TYPE_VIDEO));
    // The whole batch moved to a and one frame was read from it: 32 - 1 = 31, all audio because
    // the single video frame went first.
    EXPECT_EQ(queue_get_count2(a.get()), 31);
    EXPECT_EQ(queue_get_audio_num2(a.get()), 31);
    EXPECT_EQ(queue_get_video_num2(&mutex, nullptr, a.get(), b.get()), 0);
}

// A full half refuses the frame and wakes the waiting reader.
TEST_F(FrameQueue, FullHalfRefusesAndWakesTheReader)
{
    ASSERT_EQ(queue_create2(a.get(), 4), QUEUE_OK);
    ASSERT_EQ(queue_create2(b.get(), 4), QUEUE_OK);
    auto reader = std::async(std::launch::async, [&] {
        int32_t len, type;
        free(queue_read2(&mutex, &cond, a.get(), b.get(), &len, &type));
        return type;
    });
    // With room for four frames the batch of 32 cannot be reached, so the refused fifth write is
    // what wakes the reader.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(write(FRAME_TYPE_VIDEO), QUEUE_OK);
    EXPECT_EQ(write(FRAME_TYPE_VIDEO), QUEUE_FULL);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), FRAME_TYPE_VIDEO);
    EXPECT_EQ(queue_get_video_num2(&mutex, nullptr, a.get(), b.get()), 3);

    auto full512 = make_zeroed<frame_queue_t>();
    ASSERT_EQ(queue_create2(full512.get(), 512), QUEUE_OK);
    uint8_t f = 0;
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(queue_write2(&mutex, &cond, full512.get(), &f, 1, FRAME_TYPE_AUDIO), QUEUE_OK);
    EXPECT_EQ(queue_write2(&mutex, &cond, full512.get(), &f, 1, FRAME_TYPE_AUDIO), QUEUE_FULL);
    EXPECT_EQ(queue_clear2(full512.get()), QUEUE_OK);
    EXPECT_EQ(queue_get_count2(full512.get()), 0);
}

TEST_F(FrameQueue, PeekOfEmptyHalvesGivesUpAfterOneSecond)
{
    ASSERT_EQ(queue_create2(a.get(), 512), QUEUE_OK);
    ASSERT_EQ(queue_create2(b.get(), 512), QUEUE_OK);
    int32_t type = 7;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(queue_peek_nal_type2(&mutex, &cond, a.get(), b.get(), &type), -1);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The bounds leave slack around the one-second wait: the lower one rules out an immediate
    // return, the upper one several waits in a row.
    EXPECT_GE(s, 0.9);
    EXPECT_LT(s, 2.5);
}

// A partial batch is handed over by the peek's timed wait; the peek tells the NAL unit type
// of video (the byte after the start code), -2 for audio.
TEST_F(FrameQueue, PeekTellsTheNextFrameWithoutTakingIt)
{
    ASSERT_EQ(queue_create2(a.get(), 512), QUEUE_OK);
    ASSERT_EQ(queue_create2(b.get(), 512), QUEUE_OK);
    ASSERT_EQ(write(FRAME_TYPE_VIDEO, 0x67), QUEUE_OK);
    ASSERT_EQ(write(FRAME_TYPE_AUDIO), QUEUE_OK);
    int32_t type = -1, len = 0;
    // 0x67 & 0x1f is 7: the low five bits of an H.264 NAL header hold the type. The second call
    // gives the same answer because the frame stays queued.
    EXPECT_EQ(queue_peek_nal_type2(&mutex, &cond, a.get(), b.get(), &type), 7);
    EXPECT_EQ(queue_peek_nal_type2(&mutex, &cond, a.get(), b.get(), &type), 7);
    // Two frames are far below a batch of 32, so this read can return at once only because the
    // peek has already moved them into a.
    free(queue_read2(&mutex, &cond, a.get(), b.get(), &len, &type));
    EXPECT_EQ(queue_peek_nal_type2(&mutex, &cond, a.get(), b.get(), &type), -2);
    EXPECT_EQ(type, FRAME_TYPE_AUDIO);
}

TEST(TsFrameQueue, ReadsInOrderAndClears)
{
    auto q = make_zeroed<ts_frame_queue_t>();
    EXPECT_EQ(queue_create3(q.get(), 513), -1);
    ASSERT_EQ(queue_create3(q.get(), 256), QUEUE_OK);
    int32_t len, type;
    uint64_t ts;
    EXPECT_EQ(queue_read3(q.get(), &len, &type, &ts), nullptr);
    // Filled by hand across the wrap.
    q->queue_out = q->queue_in = 255;
    // Slots 255, 0 and 1 are used, with lengths 4, 5, 6, types 0, 1, 0 and timestamps 1000 to
    // 1002. queue_in and queue_length have to advance together.
    for (int i = 0; i < 3; ++i) {
        int32_t k = q->queue_in;
        q->frame[k] = malloc(4);
        q->length[k] = 4 + i;
        q->type[k] = i % 2;
        q->timestamp[k] = 1000u + i;
        q->queue_in = (k + 1) % 256;
        q->queue_length++;
    }
    void *f = queue_read3(q.get(), &len, &type, &ts);
    ASSERT_NE(f, nullptr);
    free(f);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(ts, 1000u);
    f = queue_read3(q.get(), &len, &type, &ts);
    free(f);
    EXPECT_EQ(ts, 1001u);
    EXPECT_EQ(type, FRAME_TYPE_AUDIO);
    EXPECT_EQ(q->queue_out, 1);
    EXPECT_EQ(queue_clear3(q.get()), QUEUE_OK);
    EXPECT_EQ(q->queue_length, 0);
    EXPECT_EQ(q->timestamp[1], 0u);
    EXPECT_EQ(queue_read3(q.get(), &len, &type, &ts), nullptr);
    EXPECT_EQ(queue_clear3(nullptr), -1);
    // This queue keeps its mutex inside the record, and deleting the record does not destroy the
    // mutex.
    pthread_mutex_destroy(&q->mutex);
}

TEST(TsFrameQueue, WritesCopiesUntilFull)
{
    auto q = make_zeroed<ts_frame_queue_t>();
    // Here capacity 2 means two stored frames, with no slot held back as in the command rings.
    ASSERT_EQ(queue_create3(q.get(), 2), QUEUE_OK);
    uint8_t a[3] = {1, 2, 3}, b[1] = {9};
    EXPECT_EQ(queue_write3(q.get(), a, sizeof a, FRAME_TYPE_VIDEO, 90000), QUEUE_OK);
    a[0] = 7; // the queue holds its own copy
    EXPECT_EQ(queue_write3(q.get(), b, sizeof b, FRAME_TYPE_AUDIO, 91920), QUEUE_OK);
    EXPECT_EQ(queue_write3(q.get(), b, sizeof b, FRAME_TYPE_AUDIO, 93840), QUEUE_FULL);
    EXPECT_EQ(queue_write3(nullptr, b, sizeof b, FRAME_TYPE_AUDIO, 0), -1);
    int32_t len, type;
    uint64_t ts;
    auto *f = (uint8_t *)queue_read3(q.get(), &len, &type, &ts);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(f, f + len), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(type, FRAME_TYPE_VIDEO);
    EXPECT_EQ(ts, 90000u);
    free(f);
    EXPECT_EQ(queue_write3(q.get(), b, sizeof b, FRAME_TYPE_AUDIO, 93840), QUEUE_OK); // room again, across the wrap
    free(queue_read3(q.get(), &len, &type, &ts));
    f = (uint8_t *)queue_read3(q.get(), &len, &type, &ts);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ts, 93840u);
    free(f);
    EXPECT_EQ(queue_read3(q.get(), &len, &type, &ts), nullptr);
    pthread_mutex_destroy(&q->mutex);
}

TEST(UvcCache, ThreeBuffersPassBetweenTheLists)
{
    uvc_cache_t *c = uvc_cache_create();
    ASSERT_NE(c, nullptr);
    uvc_cache_node_t *n[3];
    for (auto &node : n) {
        ASSERT_EQ(uvc_cache_get(&c->free_list, &node), 0);
        EXPECT_EQ(node->capacity, (uint32_t)UVC_CACHE_BUFFER_SIZE);
    }
    uvc_cache_node_t *none;
    EXPECT_EQ(uvc_cache_get(&c->free_list, &none), -1);
    // n[1] goes in before n[0] and comes out first, so the list is first in, first out.
    EXPECT_EQ(uvc_cache_put(&c->used_list, n[1]), 0);
    EXPECT_EQ(uvc_cache_put(&c->used_list, n[0]), 0);
    uvc_cache_node_t *got;
    ASSERT_EQ(uvc_cache_get(&c->used_list, &got), 0);
    EXPECT_EQ(got, n[1]);
    uvc_cache_put(&c->free_list, got);
    // Destroy now meets one buffer in each place: n[2] as the current node, n[0] in the used list
    // and n[1] in the free list.
    c->current = n[2];
    uvc_cache_destroy(c); // frees the node in hand and both lists
}

// The segment key comes from the working folder: work in the test's own root.
TEST(SharedMemory, CreateOpenRemove)
{
    KrvTestRoot root;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(root.dir().c_str()), 0);
    int id = shm_create_excl(4096);
    ASSERT_GE(id, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(shm_create_excl(4096), -2);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shm_open_existing(4096), id);
    shm_set_id(id);
    EXPECT_EQ(shm_get_id(), id);
    EXPECT_EQ(shm_remove(id), 0);
    // The working folder belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    ASSERT_EQ(chdir(old), 0);
}
