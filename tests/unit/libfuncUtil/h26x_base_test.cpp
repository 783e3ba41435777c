/*
 * Exercises the function table that splits an H.26x access unit into NAL units, reads bit fields
 * and saves streams to files. Synthetic access units go through three scanners that differ in
 * where results land: a struct owned by the caller, an array behind a pointer, or a linked list.
 * The array and linked forms pair each init with an exit call, while the fixed struct needs none.
 * The saver tests keep their progress in one h26x_stream_save_t across calls, so the order of
 * calls within a test matters.
 */
#include "krv_test_root.h"
#include "util_function.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <vector>

using ::testing::HasSubstr;

namespace {

const util_h26x_base_ops_t *ops() { return pUtilFunc->h26x_base; }

typedef std::vector<uint8_t> Bytes;

// An access unit of NAL units, each "00 00 00 01 <header> <body bytes 0x11...>".
struct Unit {
    // First byte after the start code, written as is. H.265 has a two-byte NAL header, so for such
    // units the first 0x11 of the body stands in the second header byte.
    uint8_t header;
    // Number of filler bytes after the header byte, so a unit occupies body + 5 bytes in total.
    // The filler 0x11 can't form a start code, which leaves the inserted ones as the only
    // boundaries.
    int body;
};
Bytes access_unit(std::initializer_list<Unit> units)
{
    Bytes b;
    for (const Unit &u : units) {
        b.insert(b.end(), {0x00, 0x00, 0x00, 0x01, u.header});
        b.insert(b.end(), (size_t)u.body, 0x11);
    }
    return b;
}

// The low five bits of an H.264 header give the type: 0x67 is 7 (SPS), 0x68 is 8 (PPS), 0x65 is 5
// (IDR), 0x06 is 6 (SEI) and 0x09 is 9 (access unit delimiter). With the five leading bytes the
// units take 15, 9, 45, 11 and 6 bytes, and the offsets expected below follow from these sums.
const Unit kSps = {0x67, 10}, kPps = {0x68, 4}, kIdr = {0x65, 40}, kSei = {0x06, 6}, kAud = {0x09, 1};

} // namespace

TEST(H26xBaseTest, FixedListOfSpsPpsIdr)
{
    Bytes au = access_unit({kSps, kPps, kIdr});
    h26x_frame_buf_info_t info{};
    // The fourth argument selects the codec, and the last one is the `all` flag: with 0 the scan
    // ends at a slice and fails if it finds none, with 1 it takes in the whole buffer.
    ASSERT_EQ(ops()->Func_V1_get_h26x_frame_buf_info_function(&info, au.data(), (int32_t)au.size(), 264, 0), 0);
    ASSERT_EQ(info.count, 3);
    EXPECT_EQ(info.nalu[0].header, 0x67u);
    EXPECT_EQ(info.nalu[1].header, 0x68u);
    EXPECT_EQ(info.nalu[2].header, 0x65u);
    // Offsets point at the start code, not the header, and sizes include it: the SPS spans 0 to
    // 15, the PPS 15 to 24 and the IDR 24 to 69.
    EXPECT_EQ(info.nalu[0].offset, 0);
    EXPECT_EQ(info.nalu[0].size, 15);
    EXPECT_EQ(info.nalu[1].offset, 15);
    EXPECT_EQ(info.nalu[1].size, 9);
    EXPECT_EQ(info.nalu[2].offset, 24);
    EXPECT_EQ(info.nalu[2].size, (int64_t)au.size() - 24); // runs to the end of the buffer
    EXPECT_EQ(info.nalu[3].offset, (int64_t)au.size());     // terminator
    EXPECT_EQ(info.nalu[3].size, 0);
}

TEST(H26xBaseTest, EightUnitsOverflowTheFixedListOnly)
{
    // The unit sizes are 6, 15, 9, four times 11, and 45, so the IDR is entry 7 at offset 74 of
    // 119 bytes.
    Bytes au = access_unit({kAud, kSps, kPps, kSei, kSei, kSei, kSei, kIdr});
    h26x_frame_buf_info_t info{};
    testing::internal::CaptureStderr();
    // Eight units are refused by the fixed list even though a slice is present, while the two
    // dynamic forms below accept the same buffer.
    EXPECT_EQ(ops()->Func_V1_get_h26x_frame_buf_info_function(&info, au.data(), (int32_t)au.size(), 264, 0), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("error: max is out of range!!! max=8"));

    // The last two members are inputs, the buffer and its length. The init call fills in pnalu and
    // count, and the exit call resets both.
    h26x_frame_buf_info_list_t list{nullptr, 0, au.data(), (int32_t)au.size()};
    ASSERT_EQ(ops()->Func_V2_init_list_h26x_frame_buf_info_function(&list, 0), 0);
    ASSERT_EQ(list.count, 8);
    EXPECT_EQ(list.pnalu[7].header, 0x65u);
    EXPECT_EQ(list.pnalu[7].size, (int64_t)au.size() - list.pnalu[7].offset);
    // Each size is the distance to the next start code, so entry 6, the last SEI, is 74 - 63 = 11
    // bytes long.
    EXPECT_EQ(list.pnalu[6].size, list.pnalu[7].offset - list.pnalu[6].offset);
    ASSERT_EQ(ops()->Func_V2_init_list_h26x_frame_buf_info_function(&list, 0), 0); // refill frees first
    EXPECT_EQ(ops()->Func_V2_exit_list_h26x_frame_buf_info_function(&list), 0);
    EXPECT_EQ(list.pnalu, nullptr);
    EXPECT_EQ(list.count, 0);

    h26x_frame_buf_info_link_t link{nullptr, 0, au.data(), (int32_t)au.size()};
    ASSERT_EQ(ops()->Func_V3_init_link_h26x_frame_buf_info_function(&link, 0), 0);
    ASSERT_EQ(link.count, 8);
    const h26x_nalu_node_t *n = link.head;
    // Seven steps from the head lead to the eighth node, the IDR. The ASSERT on count above keeps
    // this walk from running off a shorter list.
    for (int i = 0; i < 7; ++i)
        n = n->next;
    EXPECT_EQ(n->header, 0x65u);
    EXPECT_EQ(n->size, (int64_t)au.size() - n->offset);
    // The terminator is an extra node that count leaves out: eight units give nine nodes, the
    // ninth holding the buffer size as its offset.
    ASSERT_NE(n->next, nullptr); // terminator node
    EXPECT_EQ(n->next->offset, (int64_t)au.size());
    EXPECT_EQ(n->next->size, 0);
    EXPECT_EQ(n->next->next, nullptr);
    EXPECT_EQ(ops()->Func_V3_exit_link_h26x_frame_buf_info_function(&link), 0);
    EXPECT_EQ(link.head, nullptr);
}

TEST(H26xBaseTest, ListsWithoutSliceFailUnlessAll)
{
    Bytes au = access_unit({kSps, kPps, kSei});
    h26x_frame_buf_info_t info{};
    testing::internal::CaptureStderr();
    // SPS, PPS and SEI are all recognised, but without a slice the scan has no end point, so the
    // call fails unless `all` is set.
    EXPECT_EQ(ops()->Func_V1_get_h26x_frame_buf_info_function(&info, au.data(), (int32_t)au.size(), 264, 0), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("error: no IDR or P frame nalu type!!!"));
    EXPECT_EQ(ops()->Func_V1_get_h26x_frame_buf_info_function(&info, au.data(), (int32_t)au.size(), 264, 1), 0);
    EXPECT_EQ(info.count, 3);

    h26x_frame_buf_info_list_t list{nullptr, 0, au.data(), (int32_t)au.size()};
    EXPECT_EQ(ops()->Func_V2_init_list_h26x_frame_buf_info_function(&list, 0), -1);
    // The same list struct is used again straight after the failed call, without an exit in
    // between.
    EXPECT_EQ(ops()->Func_V2_init_list_h26x_frame_buf_info_function(&list, 1), 0);
    EXPECT_EQ(list.count, 3);
    ops()->Func_V2_exit_list_h26x_frame_buf_info_function(&list);

    h26x_frame_buf_info_link_t link{nullptr, 0, au.data(), (int32_t)au.size()};
    EXPECT_EQ(ops()->Func_V3_init_link_h26x_frame_buf_info_function(&link, 0), -1);
    // Capture starts only now because the warning comes from the second init: the failed one left
    // its nodes in the list, so head is not null.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops()->Func_V3_init_link_h26x_frame_buf_info_function(&link, 1), 0); // the failed nodes go first
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("warning: phfbiLink head is not NULL"));
    EXPECT_EQ(link.count, 3);
    ops()->Func_V3_exit_link_h26x_frame_buf_info_function(&link);
}

TEST(H26xBaseTest, SliceStopsTheScanPerCodec)
{
    // H.265: VPS, SPS, PPS, IDR_W_RADL (type 19, header 0x26), then a unit that must not be seen.
    Bytes au = access_unit({{0x40, 8}, {0x42, 8}, {0x44, 8}, {0x26, 20}, {0x4E, 8}});
    // H.265 keeps the type in bits 1 to 6 of the first header byte: 0x26 >> 1 is 19.
    h26x_frame_buf_info_t info{};
    ASSERT_EQ(ops()->Func_V1_get_h26x_frame_buf_info_function(&info, au.data(), (int32_t)au.size(), 265, 0), 0);
    EXPECT_EQ(info.count, 4);
    // The IDR starts at 3 * 13 = 39 in a buffer of 77 bytes, so its size is 38: its own 25 bytes
    // plus the 13 of the trailing unit, which the scan never split off.
    EXPECT_EQ(info.nalu[3].size, (int64_t)au.size() - info.nalu[3].offset);
    // Another codec value: nothing stops the scan, so without `all` it fails.
    EXPECT_EQ(ops()->Func_V1_get_h26x_frame_buf_info_function(&info, au.data(), (int32_t)au.size(), 266, 0), -1);
    EXPECT_EQ(ops()->Func_V1_get_h26x_frame_buf_info_function(&info, au.data(), (int32_t)au.size(), 266, 1), 0);
    EXPECT_EQ(info.count, 5);
}

TEST(H26xBaseTest, ThreeByteStartCodesAreNotBoundaries)
{
    // No slice yet, as the short start code has to land inside the PPS before the IDR is appended.
    Bytes au = access_unit({kSps, kPps});
    au.insert(au.end(), {0x00, 0x00, 0x01, 0x06, 0x11, 0x11}); // 3-byte start code inside the PPS
    Bytes idr = access_unit({kIdr});
    au.insert(au.end(), idr.begin(), idr.end());
    h26x_frame_buf_info_t info{};
    ASSERT_EQ(ops()->Func_V1_get_h26x_frame_buf_info_function(&info, au.data(), (int32_t)au.size(), 264, 0), 0);
    EXPECT_EQ(info.count, 3);
    // The PPS grows from 9 to 15 bytes because 00 00 01 06 11 11 counts as its data. A scanner
    // that accepted short start codes would report four units here.
    EXPECT_EQ(info.nalu[1].size, 9 + 6);
}

TEST(H26xBaseTest, SliceInTheLastEightBytesFails)
{
    Bytes au = access_unit({kSps, {0x65, 3}}); // the slice's start code begins 8 bytes before the end
    h26x_frame_buf_info_t info{};
    EXPECT_EQ(ops()->Func_V1_get_h26x_frame_buf_info_function(&info, au.data(), (int32_t)au.size(), 264, 0), -1);
    // One more byte puts the slice's start code 9 bytes before the end, at offset 15 of 24, and
    // the scan finds it. The pair of calls pins down the exact limit.
    au.push_back(0x11);
    EXPECT_EQ(ops()->Func_V1_get_h26x_frame_buf_info_function(&info, au.data(), (int32_t)au.size(), 264, 0), 0);
}

TEST(H26xBaseTest, ListArgumentErrors)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(ops()->Func_V2_init_list_h26x_frame_buf_info_function(nullptr, 0), -1);
    EXPECT_EQ(ops()->Func_V2_exit_list_h26x_frame_buf_info_function(nullptr), -1);
    EXPECT_EQ(ops()->Func_V3_exit_link_h26x_frame_buf_info_function(nullptr), -1);
    // The size of 7 is there to show up in the message: a link with a null buffer reports its own
    // frame_size, whereas a null list pointer reports 0.
    h26x_frame_buf_info_link_t link{nullptr, 0, nullptr, 7};
    EXPECT_EQ(ops()->Func_V3_init_link_h26x_frame_buf_info_function(&link, 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("error: phfbiList or frame_buf is NULL, frame_size:0!!!"));
    EXPECT_THAT(err, HasSubstr("error: phfbiList is NULL!"));
    EXPECT_THAT(err, HasSubstr("error: phfbiLink is NULL!"));
    EXPECT_THAT(err, HasSubstr("error: phfbiLink or frame_buf is NULL, frame_size:7!!!"));
}

TEST(H26xBaseTest, ReadBits)
{
    const uint8_t data[] = {0xA5, 0x3C, 0xFF, 0x01};
    uint32_t v = 0;
    // `bit` counts down from 7, the most significant bit, to 0, and reading runs on into the next
    // byte. `end` is the byte index at which the data stops, exclusive, so {3, 0, 4, 1} reads the
    // very last bit.
    struct Case {
        int32_t byte;
        int8_t bit;
        int32_t end;
        uint8_t count;
        int32_t ret;
        uint32_t want;
    };
    const Case cases[] = {
        {0, 3, 4, 12, 0, 0x53C}, // low four bits of byte 0, all of byte 1
        {0, 7, 4, 32, 0, 0xA53CFF01},
        {1, 0, 2, 1, 0, 0},
        {3, 0, 4, 1, 0, 1},
        {0, 7, 1, 0, 0, 0},
        {3, 0, 4, 2, -1, 0}, // one bit left
        {0, 8, 4, 1, -1, 0}, // bit position outside 0 to 7
        {0, 7, 4, 33, -1, 0},
    };
    for (const Case &c : cases) {
        // A preset that matches no expected value, so a successful call that failed to write its
        // result would be noticed, even where 0 is wanted.
        v = 0xDEAD;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ops()->Func_h26x_base_readBitsToU32(data, c.byte, c.bit, c.end, c.count, &v), c.ret);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.ret == 0) {
            EXPECT_EQ(v, c.want) << c.byte << "/" << (int)c.bit << "/" << (int)c.count;
        }
        // Only a read past `end` is checked for this message. The cases with bit 8 and count 33
        // are checked by return value alone.
        if (c.ret == -1 && c.count <= 32 && c.bit <= 7) {
            EXPECT_THAT(err, HasSubstr("error: readBits outrange data array"));
        }
    }
}

TEST(H26xBaseTest, StdioSaverWritesWholeChunksUpToTheLimitThenCloses)
{
    KrvTestRoot root;
    Bytes chunk(400, 0x42);
    h26x_stream_save_t save{};
    save.path = "/dev/stream.h264";
    save.limit = 1000;
    // The limit is compared before writing, not after: the third call sees 800 of 1000 bytes and
    // still writes its full 400, which makes 1200.
    for (int i = 0; i < 3; ++i) {
        ops()->Func_h26x_base_fw_save_stream_bySize(chunk.data(), (int32_t)chunk.size(), &save);
        EXPECT_NE(save.fp, nullptr);
    }
    // With 1200 bytes already written this call closes the file and drops its chunk. The one after
    // it must not open the file again, or the size check below would fail.
    ops()->Func_h26x_base_fw_save_stream_bySize(chunk.data(), (int32_t)chunk.size(), &save);
    EXPECT_EQ(save.fp, nullptr);
    ops()->Func_h26x_base_fw_save_stream_bySize(chunk.data(), (int32_t)chunk.size(), &save);
    EXPECT_EQ(krv_read_file(root.path("/dev/stream.h264")).size(), 1200u);
    EXPECT_EQ(save.written, 1200u);
}

TEST(H26xBaseTest, DescriptorSaverAppends)
{
    KrvTestRoot root;
    krv_write_file(root.path("/dev/stream.h265"), "old");
    Bytes chunk(10, 0x42);
    h26x_stream_save_t save{};
    save.path = "/dev/stream.h265";
    save.limit = 15;
    // Marks the descriptor as not open. The zero from the initialiser would be a valid descriptor,
    // standard input.
    save.fd = -1;
    ops()->Func_h26x_base_w_save_stream_bySize(chunk.data(), 10, &save);
    EXPECT_GE(save.fd, 3);
    // The limit of 15 lets two chunks through, since 0 and 10 are both below it, so 20 bytes
    // follow the existing "old".
    ops()->Func_h26x_base_w_save_stream_bySize(chunk.data(), 10, &save);
    ops()->Func_h26x_base_w_save_stream_bySize(chunk.data(), 10, &save); // limit reached: closes
    EXPECT_EQ(save.fd, -1);
    EXPECT_EQ(krv_read_file(root.path("/dev/stream.h265")), "old" + std::string(20, 0x42));
}

TEST(H26xBaseTest, FlagSaverFollowsStartAndStopFlags)
{
    KrvTestRoot root;
    Bytes chunk(10, 0x42);
    h26x_stream_save_t save{};
    save.path = "/dev/cap.h264";
    save.limit = 1000;
    save.stop_flag = "/dev/cap_stop";
    save.start_flag = "/dev/cap_start";
    // Without the start flag file the call writes nothing and doesn't even create the output.
    ops()->Func_h26x_base_flag_save_stream_bySize(chunk.data(), 10, &save);
    EXPECT_FALSE(krv_file_exists(root.path("/dev/cap.h264")));
    krv_write_file(root.path("/dev/cap_start"), "");
    ops()->Func_h26x_base_flag_save_stream_bySize(chunk.data(), 10, &save);
    ops()->Func_h26x_base_flag_save_stream_bySize(chunk.data(), 10, &save);
    EXPECT_NE(save.fp, nullptr);
    // The start flag still exists at this point, so stop has to win over it. The call that sees
    // the stop flag closes the output, removes both flag files and drops its own chunk, which is
    // why 20 bytes remain and not 30.
    krv_write_file(root.path("/dev/cap_stop"), "");
    ops()->Func_h26x_base_flag_save_stream_bySize(chunk.data(), 10, &save);
    EXPECT_EQ(save.fp, nullptr);
    EXPECT_FALSE(krv_file_exists(root.path("/dev/cap_stop")));
    EXPECT_FALSE(krv_file_exists(root.path("/dev/cap_start")));
    EXPECT_EQ(krv_read_file(root.path("/dev/cap.h264")).size(), 20u);
    EXPECT_EQ(save.written, 20u);
}
