// Media profile composition on the settings record's profile table, the resolution lists and
// their check, and the audio encoder as media and media2 name it: tables from the edge cases.
#include "krv_test_root.h"
#include "onvif_file_mng.h"
#include "onvif_media.h"
#include "onvif_media_ops.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// Exercises the media and media2 operations against global state, mainly the profile table in
// g_OnvifSysInfo, and reads back both the return code and the changed fields. SetUp refills that
// table and starts a new soap context before a test body runs, so slots 0 to 2 hold the main,
// second and third stream profiles and slot 3 is the first free one. Operations return 0 on
// success; on failure they return non-zero and leave a fault in the context, which subsub() reads.
class MediaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetOnvifSysInfoDefault(&g_OnvifSysInfo);
        soap_init(&soap);
    }
    void TearDown() override
    {
        // The order matters in gSOAP: soap_destroy deletes the managed class instances, soap_end
        // frees the remaining managed memory, and soap_done then closes the context itself. Fault
        // texts and answers allocated on the context are gone after this.
        soap_destroy(&soap);
        soap_end(&soap);
        soap_done(&soap);
    }
    // The ten configuration indexes of a slot.
    std::vector<int> indexes(int slot)
    {
        // Reads ten int32_t values in a row starting at video_source, so the index fields must
        // stay adjacent and in this order. Adding or moving one changes the vectors expected
        // below.
        const int32_t *p = &g_OnvifSysInfo.profile[slot].video_source;
        return std::vector<int>(p, p + 10);
    }
    std::string subsub()
    {
        // The specific reason sits in the inner of two nested subcodes. The chain is tested from
        // the outside in, so a context without a fault gives an empty string and a comparison
        // simply fails. The result is a copy, independent of the context's memory.
        return soap.fault && soap.fault->SOAP_ENV__Code && soap.fault->SOAP_ENV__Code->SOAP_ENV__Subcode &&
                       soap.fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Subcode
                   ? soap.fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Subcode->SOAP_ENV__Value
                   : "";
    }
    tr2__ConfigurationRef ref(const char *type, const char *token)
    {
        // The struct holds plain char pointers, hence the casts from literals: the called code
        // must not write through them. A null token is allowed and is used below for removals by
        // type.
        tr2__ConfigurationRef r;
        soap_default_tr2__ConfigurationRef(&soap, &r);
        r.Type = const_cast<char *>(type);
        r.Token = const_cast<char *>(token);
        return r;
    }
    KrvTestRoot root;
    struct soap soap;
};
} // namespace

TEST_F(MediaTest, ProfileLookupIgnoresCaseAndEmptyTokenFindsAFreeSlot)
{
    // Neither token is spelled with the stored capitals, yet the profile resolves to slot 1 and
    // the encoder to index 2.
    ASSERT_EQ(AddVideoEncToProfile(&soap, "SECONDSTREAM_PROFILE_TOKEN", "thirdvideostream_encoder_token"), 0);
    EXPECT_EQ(g_OnvifSysInfo.profile[1].video_encoder, 2);
    // A free slot has an empty token, so the empty string matches the first one. Slots 0 to 2 are
    // taken, which makes it slot 3.
    ASSERT_EQ(AddPtzToProfile(&soap, "", "my onvif_ptz_2"), 0); // the first free slot
    EXPECT_EQ(g_OnvifSysInfo.profile[3].ptz, 0);
    EXPECT_NE(CreateProfile(&soap, "", nullptr), 0); // an empty name meets a free slot's
    EXPECT_EQ(subsub(), "ter:ProfileExists");
}

TEST_F(MediaTest, CreateAndDeleteProfiles)
{
    // With a null token the name serves as the token too, and a new profile starts with all ten
    // indexes at -1, meaning nothing is attached.
    ASSERT_EQ(CreateProfile(&soap, "Front", nullptr), 0);
    EXPECT_STREQ(g_OnvifSysInfo.profile[3].token, "Front");
    EXPECT_EQ(indexes(3), std::vector<int>(10, -1));
    // The token x is new, so it is the name alone that collides, compared without regard to case.
    EXPECT_NE(CreateProfile(&soap, "FRONT", "x"), 0);
    EXPECT_EQ(subsub(), "ter:ProfileExists");
    // Three default profiles, Front and these six fill all ten slots, with p0 landing in slot 4.
    // The next create therefore finds no free slot.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(CreateProfile(&soap, ("p" + std::to_string(i)).c_str(), nullptr), 0);
    EXPECT_EQ(CreateProfile(&soap, "one too many", nullptr), 400);
    EXPECT_EQ(subsub(), "ter:MaxNVTProfiles");
    EXPECT_STREQ(soap.fault->SOAP_ENV__Code->SOAP_ENV__Value, "SOAP-ENV:Receiver");
    EXPECT_EQ(DeleteProfile(&soap, "mainStream_Profile_Token"), 400);
    EXPECT_EQ(subsub(), "ter:DeletionOfFixedProfile");
    // A slot that held a media2 audio decoder keeps it through delete and create.
    g_OnvifSysInfo.profile[4].audio_decoder = 0;
    // Deleting empties the name, which frees the slot. As the other nine are still in use, the
    // following create must land in slot 4 again.
    ASSERT_EQ(DeleteProfile(&soap, "p0"), 0);
    EXPECT_STREQ(g_OnvifSysInfo.profile[4].name, "");
    ASSERT_EQ(CreateProfile(&soap, "again", nullptr), 0);
    EXPECT_STREQ(g_OnvifSysInfo.profile[4].token, "again");
    EXPECT_EQ(g_OnvifSysInfo.profile[4].audio_decoder, 0);
}

TEST_F(MediaTest, Media2AddStopsAtTheFirstBadReferenceAndRemoveNeverTouchesMediaAnalytics)
{
    // The first reference is valid and the second names an unknown encoder, which shows that
    // references are applied in order and that a failure does not roll back those before it.
    tr2__ConfigurationRef refs[2] = {ref("VideoSource", "secondVideoStream_Config_Token"), ref("VideoEncoder", "x")};
    _tr2__AddConfiguration add;
    soap_default__tr2__AddConfiguration(&soap, &add);
    add.ProfileToken = const_cast<char *>("thirdStream_Profile_Token");
    add.__sizeConfiguration = 2;
    add.Configuration = refs;
    EXPECT_EQ(Tr2AddConfiguration(&soap, &add), 400);
    EXPECT_EQ(g_OnvifSysInfo.profile[2].video_source, 1); // kept in memory
    EXPECT_EQ(g_OnvifSysInfo.profile[2].video_encoder, 2);

    // Removal goes by type, so no token is needed. Afterwards position 7 is the sole -1 and the
    // nine others still hold 0.
    tr2__ConfigurationRef analytics = ref("Analytics", nullptr);
    _tr2__RemoveConfiguration remove;
    soap_default__tr2__RemoveConfiguration(&soap, &remove);
    remove.ProfileToken = const_cast<char *>("mainStream_Profile_Token");
    remove.__sizeConfiguration = 1;
    remove.Configuration = &analytics;
    ASSERT_EQ(Tr2RemoveConfiguration(&soap, &remove), 0);
    EXPECT_EQ(indexes(0), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, -1, 0, 0}));
    // The type All detaches everything at once, including what the Analytics removal left in
    // place.
    tr2__ConfigurationRef all = ref("All", nullptr);
    remove.Configuration = &all;
    ASSERT_EQ(Tr2RemoveConfiguration(&soap, &remove), 0);
    EXPECT_EQ(indexes(0), std::vector<int>(10, -1));
}

TEST_F(MediaTest, AudioOutputFlag)
{
    // The token is searched for AudioOutput0 anywhere in the text: a hit sets the flag to 1,
    // anything else, even an empty token, sets it to 2. Removing sets it back to 0.
    struct {
        const char *token;
        int want;
    } cases[] = {{"AudioOutput0", 1}, {"xAudioOutput0y", 1}, {"AudioOutput1", 2}, {"", 2}};
    for (auto &c : cases) {
        AddAudioOutputConfiguration(c.token);
        EXPECT_EQ(EventSourceState[AUDIO_OUTPUT_FLAG], c.want) << c.token;
    }
    RemoveAudioOutputConfiguration();
    EXPECT_EQ(EventSourceState[AUDIO_OUTPUT_FLAG], 0);
}

TEST_F(MediaTest, ResolutionListsAndTheirCheck)
{
    camera_resolution_list_t list;
    // Any non-zero state, 0xFF included, adds an eighth entry 3840 wide at the end; with 0 the
    // list ends at 640. The last pass leaves the state at 0xFF for the checks below.
    for (uint8_t state : {uint8_t(0), uint8_t(1), uint8_t(0xFF)}) {
        g_dial_uhd4k_state = state;
        memset(&list, 0, sizeof list);
        CameraGetResolutionsAvailable(0, &list);
        EXPECT_EQ(list.iCount, state ? 8 : 7);
        EXPECT_EQ(list.stRes[list.iCount - 1].iWidth, state ? 3840 : 640);
    }
    memset(&list, 0, sizeof list);
    CameraGetResolutionsAvailable(2, &list);
    EXPECT_EQ(list.iCount, 0);
    // Streams 0 and 1 are checked against their own lists, so a size valid for one can fail for
    // the other. Stream 2 has an empty list and accepts any size tried here, while 3 and -1 are
    // refused even with an ordinary size.
    struct {
        int stream, w, h, want;
    } cases[] = {{0, 1920, 1080, 0}, {0, 320, 240, -1}, {1, 320, 240, 0}, {1, 1920, 1080, -1},
                 {2, 1, 1, 0},       {2, 1921, 7, 0},    {3, 640, 360, -1}, {-1, 640, 360, -1}};
    for (auto &c : cases)
        EXPECT_EQ(CheckResolutionsAvailableParam(c.stream, c.w, c.h), c.want) << c.stream << " " << c.w;
}

TEST_F(MediaTest, AudioEncoderNamesAndRatesAsStored)
{
    // Media2 names the codec by text and media by the stored number, so one record must give both.
    // Bitrate and sample rate pass through without conversion.
    struct {
        int encoding, bitrate, rate;
        const char *media2;
    } cases[] = {{2, 128, 48, "MP4A-LATM"}, {0, 16, 48, "PCMU"}, {1, 32, 8, "G726"}};
    for (auto &c : cases) {
        onvif_audio_encoder_configuration_t &a = g_stAudioEncoderConfigurations.stAudioEncoderCfg[0];
        a.s32Encoding = c.encoding;
        a.s32Bitrate = c.bitrate;
        a.s32SampleRate = c.rate;
        tt__AudioEncoder2Configuration m2;
        soap_default_tt__AudioEncoder2Configuration(&soap, &m2);
        // This token is all lower case and the one for media below has capitals; both must find
        // entry 0.
        ASSERT_EQ(GetAudioEncoder2Config(&soap, "audiostream_encoder_token", &m2), 0);
        EXPECT_STREQ(m2.Encoding, c.media2);
        EXPECT_EQ(m2.Bitrate, c.bitrate);
        EXPECT_EQ(m2.SampleRate, c.rate);
        tt__AudioEncoderConfiguration m1;
        soap_default_tt__AudioEncoderConfiguration(&soap, &m1);
        ASSERT_EQ(GetAudioEncoderConfig(&soap, "AudioStream_Encoder_Token", &m1), 0);
        EXPECT_EQ(int(m1.Encoding), c.encoding);
        EXPECT_EQ(m1.Bitrate, c.bitrate);
    }
}

TEST_F(MediaTest, PresetListMarksEverySlotFree)
{
    // The table has 128 entries. Names and tokens are built from the index, and -1 marks a
    // position as not set.
    ASSERT_EQ(InitPresetList(), 0);
    EXPECT_STREQ(g_ptz_preset_list[0].aszName, "Nousd0");
    EXPECT_STREQ(g_ptz_preset_list[0].asztoken, "preset0");
    EXPECT_STREQ(g_ptz_preset_list[127].aszName, "Nousd127");
    EXPECT_STREQ(g_ptz_preset_list[127].asztoken, "preset127");
    EXPECT_EQ(g_ptz_preset_list[5].stPTZPosition.stPanTilt.f32y, -1.0f);
    EXPECT_EQ(g_ptz_preset_list[5].stPTZPosition.stZoom.f32x, -1.0f);
}

TEST_F(MediaTest, OsdAnswerSwitchesOnceCreated)
{
    tt__OSDConfiguration osd;
    soap_default_tt__OSDConfiguration(&soap, &osd);
    // Until an OSD is created the answer is a fixed default with size 32 and an extension. An
    // unknown configuration token is refused, whereas a null one is accepted further down.
    ASSERT_EQ(GetOSDs(&soap, "videostream_config_token", &osd), 0);
    EXPECT_STREQ(osd.token, "OsdToken");
    EXPECT_EQ(*osd.TextString->FontSize, 32);
    EXPECT_NE(osd.TextString->Extension, nullptr);
    EXPECT_EQ(GetOSDs(&soap, "other", &osd), 400);
    _tr2__CreateOSDResponse resp;
    soap_default__tr2__CreateOSDResponse(&soap, &resp);
    tt__OSDConfiguration *none = nullptr;
    ASSERT_EQ(CreateOSD(&soap, &none, &resp), 0); // no OSD in the request: nothing changes
    EXPECT_EQ(g_osd_created, 0);
    // What is passed in is not what comes back: this OSD carries OsdToken and size 32, but the
    // later answer is testOSD with size 12. Creating just switches between two fixed answers.
    tt__OSDConfiguration *given = &osd;
    ASSERT_EQ(CreateOSD(&soap, &given, &resp), 0);
    _tr2__DeleteOSDResponse deleted;
    // Deleting reports success but does not switch the answer back, as the next GetOSDs call
    // shows.
    EXPECT_EQ(DeleteOSD(&soap, nullptr, &deleted), 0);
    // Clears the earlier answer so that the checks below cannot pass on leftover pointers.
    soap_default_tt__OSDConfiguration(&soap, &osd);
    ASSERT_EQ(GetOSDs(&soap, nullptr, &osd), 0);
    EXPECT_STREQ(osd.token, "testOSD");
    EXPECT_EQ(*osd.TextString->FontSize, 12);
    EXPECT_EQ(*osd.Position->Pos->y, -1.0f);
    EXPECT_EQ(osd.TextString->Extension, nullptr);
}
