// Program-stream headers of the GB/T 28181 media against their byte layouts: the example
// first piece of an SPS-led H.264 frame, time stamps, lengths, the G.711 variants and the map's
// MPEG-2 CRC.
#include "config/parse_config.h"
#include "gb28181/gb_media.h"
#include "gb28181/ps_pack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string Hex(const uint8_t *b, int n)
{
    std::string s;
    char t[4];
    for (int i = 0; i < n; i++) {
        snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

class PsPack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_media_config.gConfig_aeformat = 37;
        g_fps = 25;
        g_fps_second = 25;
        g_stPsSender[0].nPsStreamType = 0;
        g_stPsSender[1].nPsStreamType = 0;
    }
    uint8_t buf[80] = {};
};

TEST_F(PsPack, KeyFrameHeadOfTheExample)
{
    ASSERT_EQ(PS_PackKeyFrameHead(buf, 1, 1000, 0), 70);
    EXPECT_EQ(Hex(buf, 14), "00 00 01 BA 44 00 04 70 84 01 02 80 03 F8");
    EXPECT_EQ(Hex(buf + 14, 18), "00 00 01 BB 00 0C 81 38 81 04 E1 7F E0 E8 00 C0 C0 40");
    EXPECT_EQ(Hex(buf + 32, 24), "00 00 01 BC 00 12 E1 FF 00 00 00 08 1B E0 00 00 0F C0 00 00 0D B2 09 C9");
    EXPECT_EQ(Hex(buf + 56, 14), "00 00 01 E0 03 F0 80 80 05 21 00 01 1C 21");
}

TEST_F(PsPack, StampsAndLengths)
{
    struct Case {
        uint32_t n;
        int fps;
        int len;
        const char *pack;
        const char *pes;
    } cases[] = {
        {0, 25, 1000, "00 00 01 BA 44 00 04 00 04 01 02 80 03 F8", "00 00 01 E0 03 F0 80 80 05 21 00 01 00 01"},
        {1, 30, 1000, "00 00 01 BA 44 00 04 5D C4 01 02 80 03 F8", "00 00 01 E0 03 F0 80 80 05 21 00 01 17 71"},
        {2, 25, 65478, "00 00 01 BA 44 00 04 E1 04 01 02 80 03 F8", "00 00 01 E0 FF CE 80 80 05 21 00 01 38 41"},
        {5, 0, 0, "00 00 01 BA 44 00 04 00 04 01 02 80 03 F8", "00 00 01 E0 00 00 80 80 05 21 00 01 00 01"},
    };
    for (const Case &c : cases) {
        g_fps = c.fps;
        ASSERT_EQ(PS_PackFrameHead(buf, c.n, c.len), 28);
        EXPECT_EQ(Hex(buf, 14), c.pack) << c.n << "@" << c.fps;
        EXPECT_EQ(Hex(buf + 14, 14), c.pes) << c.n << "@" << c.fps;
    }
    EXPECT_EQ(PS_FrameTick(29), 3103u);
    EXPECT_EQ(PS_FrameTick(60), 1500u);
    // 33 bits are kept: 2^33 / 3600 frames later the stamp wraps.
    g_fps = 25;
    PS_PackPesHead(buf, 2386093, 0, 10); // 2386093 * 3600 = 8589934800 = 2^33 + 208
    EXPECT_EQ(Hex(buf + 9, 5), "21 00 01 01 A1");
}

TEST_F(PsPack, PesKinds)
{
    EXPECT_EQ(PS_PackPesHead(buf, 1, 1, 320), 14);
    EXPECT_EQ(Hex(buf, 6), "00 00 01 C0 01 48");
    EXPECT_EQ(PS_PackPesHead(buf, 1, 2, 320), -1);
    EXPECT_EQ(PS_PackPesHead(buf, 1, -1, 320), -1);
}

TEST_F(PsPack, G711AndPerMediaStreamTypes)
{
    g_media_config.gConfig_aeformat = 19;
    g_stPsSender[1].nPsStreamType = 1; // H.265 on the second media, H.264 on the first
    ASSERT_EQ(PS_PackKeyFrameHead(buf, 1, 1000, 1), 70);
    EXPECT_EQ(Hex(buf + 10, 3), "00 00 03"); // program_mux_rate 0
    EXPECT_EQ(Hex(buf + 14, 18), "00 00 01 BB 00 0C 80 A0 01 04 21 FF E0 E1 90 C0 C0 14");
    EXPECT_EQ(Hex(buf + 32, 24), "00 00 01 BC 00 12 E0 FF 00 00 00 08 24 E0 00 00 90 C0 00 00 5E 5F 92 C2");
    EXPECT_EQ(buf[56 + 6], 0x84); // data_alignment_indicator, also on video
    ASSERT_EQ(PS_PackKeyFrameHead(buf, 1, 1000, 0), 70);
    EXPECT_EQ(buf[32 + 12], 0x1B);
}

TEST_F(PsPack, MapCrcIsTheMpeg2One)
{
    for (int aeformat : {37, 19})
        for (int type : {0, 1}) {
            g_media_config.gConfig_aeformat = aeformat;
            g_stPsSender[0].nPsStreamType = type;
            ASSERT_EQ(PS_MakeStreamMap(buf, 0), 24);
            EXPECT_EQ(PS_Crc32(buf, 24), 0u) << aeformat << "/" << type; // the CRC over the whole map
        }
    // Not zlib's CRC-32 of the same bytes (E5 2F A9 F3 for the AAC and H.264 map).
    g_media_config.gConfig_aeformat = 37;
    g_stPsSender[0].nPsStreamType = 0;
    PS_MakeStreamMap(buf, 0);
    EXPECT_EQ(Hex(buf + 20, 4), "0D B2 09 C9");
}
} // namespace
