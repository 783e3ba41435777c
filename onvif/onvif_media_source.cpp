// Media sources and option sets (video sources, audio sources and outputs, encoder and source
// configuration options), and the video source, audio source and audio encoder configurations
// of the media service with their setters.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_file_mng.h"
#include "onvif_media.h"
#include "onvif_media_ops.h"
#include "onvif_param.h"
#include "onvif_server.h"
#include "soapH.h"

#include "krv_path.h"

#include <cstring>
#include <strings.h>
#include <unistd.h>

// Describes the camera's sources and the value ranges it accepts, and reads and writes the video
// source, audio source and audio encoder configurations. Tokens are first mapped to a stream index
// or a profile slot, which then selects camera values and stored records. The media and media2
// variants share helpers and differ in fixed parts and in how strictly they check. The source
// setters follow one order: keep the old settings, check the token, store the name in memory,
// compare the remaining fields, then save. The audio encoder setter instead matches the request
// against two supported formats and drives the camera directly.
uint8_t g_dial_uhd4k_state = 0;

namespace {
// Uninitialised storage for n objects, suitable for plain structs and scalars. n must not be
// negative, since it is converted to size_t before the multiplication. Null stands for out of
// memory.
template <class T> T *alloc(struct soap *soap, int n = 1)
{
    return static_cast<T *>(sdk_soap_malloc(soap, sizeof(T) * size_t(n)));
}

// Returns null when out of memory. Callers place the pointer in the response without a test, so
// such a range is a null pointer there.
tt__IntRange *irange(struct soap *soap, int lo, int hi)
{
    auto *r = alloc<tt__IntRange>(soap);
    if (r) {
        r->Min = lo;
        r->Max = hi;
    }
    return r;
}

int sender_fault(struct soap *soap, const char *subcode, const char *subsub, const char *reason)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", subcode, subsub, reason);
}

int no_requested_config(struct soap *soap)
{
    return sender_fault(soap, "ter:InvalidArgVal", "ter:NoConfig ", "The requested configuration does not exist. ");
}

int no_requested_profile(struct soap *soap)
{
    return sender_fault(soap, "ter:InvalidArgVal", "ter:NoProfile ",
                        "The requested profile token ProfileToken does not exist. ");
}

int config_modify(struct soap *soap, const char *subcode, const char *subsub)
{
    return sender_fault(soap, subcode, subsub, "The configuration parameters are not possible to set. ");
}

// Case is ignored and the first matching slot wins. Returns -1 for an unknown token and for null,
// so callers that want to tell null apart must test it beforehand.
int profile_slot(const char *token)
{
    for (int i = 0; i < 10; ++i)
        if (token && strcasecmp(g_OnvifSysInfo.profile[i].token, token) == 0)
            return i;
    return -1;
}

// Looks at the dial line of video.conf and the 4K flag file.
void update_dial_uhd4k_state()
{
    // Leaves one of three values in the global: 0xFF when the dial line is not found, 1 when it is
    // found and the flag file exists, 0 when it is found without the file. A result other than
    // exactly 1 counts as not found.
    int dial = Check_exist_filestring("/data/video.conf", "vinorm = \"dial\"");
    TRACE_T("is_dial :%d \n\n", dial);
    if (dial != 1) {
        g_dial_uhd4k_state = 0xFF;
        return;
    }
    // The path string is a temporary that lives to the end of this condition, which is long enough
    // for access. Keeping its c_str in a variable for later use would leave a dangling pointer.
    if (access(krv_path("/dev/dial_uhd4k_flag").c_str(), F_OK) == 0) {
        TRACE_T("dial_uhd4k_flag is exist\n");
        g_dial_uhd4k_state = 1;
    } else {
        TRACE_T("dial_uhd4k_flag is not exist\n");
        g_dial_uhd4k_state = 0;
    }
}

// Copies the first n sizes, so n must not exceed the entries in l. For n of 0 one element is still
// requested and left unfilled; the caller has to send a count of 0 with it so that it is not read.
tt__VideoResolution *resolutions(struct soap *soap, const camera_resolution_list_t &l, int n)
{
    auto *r = alloc<tt__VideoResolution>(soap, n > 0 ? n : 1);
    for (int i = 0; r && i < n; ++i) {
        r[i].Width = l.stRes[i].iWidth;
        r[i].Height = l.stRes[i].iHeight;
    }
    return r;
}

// Holds exactly two entries, matching the count of 2 that callers put next to the pointer.
enum tt__H264Profile *profiles(struct soap *soap, enum tt__H264Profile a, enum tt__H264Profile b)
{
    auto *p = alloc<enum tt__H264Profile>(soap, 2);
    if (p) {
        p[0] = a;
        p[1] = b;
    }
    return p;
}

// A list of one token; the count field beside it in the caller has to be 1.
char **token_list(struct soap *soap, const char *token)
{
    char **t = alloc<char *>(soap);
    if (t)
        t[0] = soap_strdup(soap, token);
    return t;
}

// Wraps a single number as a list of one. The value is copied into its own block, so the caller
// may reuse its variable, and null is returned if either block is missing.
tt__IntList *int_list(struct soap *soap, int v)
{
    auto *l = alloc<tt__IntList>(soap);
    int *items = alloc<int>(soap);
    if (!l || !items)
        return nullptr;
    items[0] = v;
    l->__sizeItems = 1;
    l->Items = items;
    return l;
}
} // namespace

int GetVideoSources(struct soap *soap, struct _trt__GetVideoSourcesResponse *resp)
{
    TRACE_ENTRY();
    // The number of stored sources sets the array size, the loop and the reported count. Camera
    // parameters and the stored imaging record are both picked by the same index.
    const int n = g_stVideoSources.s32__sizeVideoSources;
    onvif_imaging_refresh(); // the picture values the camera holds, as GetImagingSettings reports them
    auto *list = alloc<tt__VideoSource>(soap, n);
    if (!list)
        return SOAP_EOM;
    for (int i = 0; i < n; ++i) {
        camera_video_source_param_t p;
        CameraGetVideoSourceParam(&p, i);
        // The device layer hands over whole numbers: fractions of the stored values drop.
        const onvif_imaging_settings_t &im = g_stVideoSources.stVideoSource[i].stImaging;
        auto w = [](float f) { return float(whole_number(f)); };
        tt__VideoSource &v = list[i];
        v.token = soap_strdup(soap, "VideoStream");
        v.Framerate = float(p.iFrameRate);
        auto *res = v.Resolution = alloc<tt__VideoResolution>(soap);
        auto *img = v.Imaging = alloc<tt__ImagingSettings>(soap);
        auto *blc = alloc<tt__BacklightCompensation>(soap);
        auto *exp = alloc<tt__Exposure>(soap);
        auto *win = alloc<tt__Rectangle>(soap);
        auto *wdr = alloc<tt__WideDynamicRange>(soap);
        auto *wb = alloc<tt__WhiteBalance>(soap);
        // The optional float fields are pointers in gSOAP, so they need storage that outlives this
        // function. One block of eight serves them: 0 to 3 are brightness, saturation, contrast
        // and sharpness, 4 to 7 the edges of the exposure window.
        auto *floats = alloc<float>(soap, 8);
        auto *ir = alloc<enum tt__IrCutFilterMode>(soap);
        // Checked once for the whole group, before the first write through one of the pointers.
        if (!res || !img || !blc || !exp || !win || !wdr || !wb || !floats || !ir)
            return SOAP_EOM;
        res->Width = p.iWidth;
        res->Height = p.iHeight;
        blc->Mode = tt__BacklightCompensationMode(im.s32BacklightCompensationMode);
        blc->Level = w(im.f32BacklightCompensationLevel);
        floats[0] = w(im.f32Brightness);
        floats[1] = w(im.f32ColorSaturation);
        floats[2] = w(im.f32Contrast);
        floats[3] = w(im.f32Sharpness);
        floats[4] = w(im.stWindow.f32bottom);
        floats[5] = w(im.stWindow.f32top);
        floats[6] = w(im.stWindow.f32right);
        floats[7] = w(im.stWindow.f32left);
        win->bottom = &floats[4];
        win->top = &floats[5];
        win->right = &floats[6];
        win->left = &floats[7];
        exp->Mode = tt__ExposureMode(im.s32ExposureMode);
        exp->Priority = tt__ExposurePriority(im.s32ExposurePriority);
        exp->Window = win;
        exp->MinExposureTime = w(im.f32MinExposureTime);
        exp->MaxExposureTime = w(im.f32MaxExposureTime);
        exp->MinGain = w(im.f32MaxGain); // the gain bounds cross, as the device layer hands them over
        exp->MaxGain = w(im.f32MinGain);
        exp->MinIris = w(im.f32MinIris);
        exp->MaxIris = w(im.f32MaxIris);
        exp->ExposureTime = w(im.f32ExposureTime);
        exp->Gain = w(im.f32Gain);
        exp->Iris = w(im.f32Iris);
        *ir = tt__IrCutFilterMode(im.s32IrCutFilter);
        wdr->Mode = tt__WideDynamicMode(im.s32WideDynamicRangeMode);
        wdr->Level = w(im.f32WideDynamicRangeLevel);
        wb->Mode = tt__WhiteBalanceMode(im.s32WhiteBalanceMode);
        wb->CrGain = w(im.f32CbGain); // crossed likewise
        wb->CbGain = w(im.f32CrGain);
        img->BacklightCompensation = blc;
        img->Brightness = &floats[0];
        img->ColorSaturation = &floats[1];
        img->Contrast = &floats[2];
        img->Exposure = exp;
        img->IrCutFilter = ir;
        img->Sharpness = &floats[3];
        img->WideDynamicRange = wdr;
        img->WhiteBalance = wb;
    }
    // Count and pointer are set after the loop, so a failure halfway leaves the response without a
    // partly filled list.
    resp->__sizeVideoSources = n;
    resp->VideoSources = list;
    return SOAP_OK;
}

int GetAudioSources(struct soap *soap, struct _trt__GetAudioSourcesResponse *resp)
{
    TRACE_ENTRY();
    TRACE_ENTRY();
    // -1 reports a missing response structure without building a fault, unlike the token errors
    // elsewhere, which go through sender_fault.
    if (!resp)
        return -1;
    auto *s = alloc<tt__AudioSource>(soap);
    if (!s)
        return SOAP_EOM;
    // The same token is given as SourceToken by GetAudioConfig, offered by GetAudioConfigOptions
    // and expected by the audio source setters.
    s->token = soap_strdup(soap, "AudioStream");
    s->Channels = 1;
    resp->__sizeAudioSources = 1;
    resp->AudioSources = s;
    return SOAP_OK;
}

int GetAudioOutputs(struct soap *soap, struct _trt__GetAudioOutputsResponse *resp)
{
    TRACE_ENTRY();
    if (!resp)
        return -1;
    auto *o = alloc<tt__AudioOutput>(soap);
    if (!o)
        return SOAP_EOM;
    // Matches the output token that the audio output configurations refer to.
    o->token = soap_strdup(soap, "AudioOutput0");
    resp->__sizeAudioOutputs = 1;
    resp->AudioOutputs = o;
    TRACE_T("leave\n\n");
    return SOAP_OK;
}

int GetVideoEncoderConfigOptions(struct soap *soap, const char *config_token, const char *profile_token,
                                 tt__VideoEncoderConfigurationOptions **out)
{
    camera_video_config_t cfg[3];
    // Zeroed so that maxima the camera does not supply come out as 0.
    memset(cfg, 0, sizeof cfg);
    CameraGetVideoConfig(cfg);
    // Refreshes the global as a side effect; nothing below in this function reads it.
    update_dial_uhd4k_state();
    int stream;
    // The configuration token takes precedence, and the profile token is looked at only when it is
    // null. With neither one given, the main stream is described.
    if (config_token) {
        stream = onvif_token_index(kVideoEncoderTokens, config_token);
        if (stream < 0)
            return sender_fault(soap, "ter:InvalidArgVal", "ter:NoConfig ",
                                "The VideoEncoderConfiguration indicated by the ConfigurationToken does not exist. ");
    } else if (!profile_token || strcasecmp(profile_token, "mainStream_Profile_Token") == 0) {
        stream = 0;
    } else {
        // A profile token is not checked against the profile table here:
        // "secondStream_Profile_Token" gives stream 1, and another name that is not the main
        // stream's gives stream 2.
        stream = strcasecmp(profile_token, "secondStream_Profile_Token") == 0 ? 1 : 2;
    }
    // The third stream has no settings record and no resolution list: its ranges stay empty
    // (all zero) rather than borrow another stream's values.
    const camera_video_config_t &c = cfg[stream];
    camera_resolution_list_t list;
    // Gives a count of 0 if the camera call leaves the list alone, as the stream without a
    // resolution list needs.
    memset(&list, 0, sizeof list);
    CameraGetResolutionsAvailable(stream, &list);
    const int n = list.iCount;
    auto *o = alloc<tt__VideoEncoderConfigurationOptions>(soap);
    auto *jpeg = alloc<tt__JpegOptions>(soap);
    auto *h264 = alloc<tt__H264Options>(soap);
    auto *ext = alloc<tt__VideoEncoderOptionsExtension>(soap);
    auto *jpeg2 = alloc<tt__JpegOptions2>(soap);
    auto *h2642 = alloc<tt__H264Options2>(soap);
    if (!o || !jpeg || !h264 || !ext || !jpeg2 || !h2642)
        return SOAP_EOM;
    o->QualityRange = irange(soap, 1, 100);
    // The condition keeps an empty list at 0, where the subtraction would give a count of -1.
    jpeg->__sizeResolutionsAvailable = n > 0 ? n - 1 : 0;
    jpeg->ResolutionsAvailable = resolutions(soap, list, n);
    jpeg->FrameRateRange = irange(soap, 1, c.iFrameRateMax);
    jpeg->EncodingIntervalRange = irange(soap, 1, 1200);
    h264->__sizeResolutionsAvailable = n;
    h264->ResolutionsAvailable = resolutions(soap, list, n);
    h264->GovLengthRange = irange(soap, 1, 60);
    h264->FrameRateRange = irange(soap, 1, c.iFrameRateMax);
    h264->EncodingIntervalRange = irange(soap, 1, 1200);
    h264->__sizeH264ProfilesSupported = 2;
    // The basic options name Main and High, while the extension below names Baseline and Main. A
    // client has to read both places to see the three profiles.
    h264->H264ProfilesSupported = profiles(soap, tt__H264Profile__Main, tt__H264Profile__High);
    // The extension repeats the figures from above and adds a bitrate range from 32 up to the
    // camera's maximum, for which the basic types have no field set here.
    jpeg2->__sizeResolutionsAvailable = n;
    jpeg2->ResolutionsAvailable = resolutions(soap, list, n);
    jpeg2->FrameRateRange = irange(soap, 1, c.iFrameRateMax);
    jpeg2->EncodingIntervalRange = irange(soap, 1, 1200);
    jpeg2->BitrateRange = irange(soap, 32, c.iBitrateMax);
    h2642->__sizeResolutionsAvailable = n;
    h2642->ResolutionsAvailable = resolutions(soap, list, n);
    h2642->GovLengthRange = irange(soap, 1, 60);
    h2642->FrameRateRange = irange(soap, 1, c.iFrameRateMax);
    h2642->EncodingIntervalRange = irange(soap, 1, 1200);
    h2642->__sizeH264ProfilesSupported = 2;
    h2642->H264ProfilesSupported = profiles(soap, tt__H264Profile__Baseline, tt__H264Profile__Main);
    // iBitrateMax belongs to the stream chosen above, so the same camera can report different
    // upper limits for different tokens.
    h2642->BitrateRange = irange(soap, 32, c.iBitrateMax);
    ext->JPEG = jpeg2;
    ext->H264 = h2642;
    o->JPEG = jpeg;
    o->H264 = h264;
    o->Extension = ext;
    *out = o;
    TRACE_T("leave\n\n");
    return SOAP_OK;
}

// Media and media2 video source configuration options differ in their fixed parts only.
int video_source_options(struct soap *soap, const char *config_token, const char *profile_token, bool media2,
                         tt__VideoSourceConfigurationOptions **out)
{
    camera_video_config_t cfg[3];
    // An entry the camera does not fill gives a width and height range of 0 to 0.
    memset(cfg, 0, sizeof cfg);
    CameraGetVideoConfig(cfg);
    int index = 0; // neither token, or a profile without a source: the main stream bounds
    if (config_token) {
        // The configuration token decides alone if it is present; the profile token is then not
        // even checked. The index must stay below 3 to suit cfg.
        index = onvif_token_index(kVideoSourceConfigTokens, config_token);
        if (index < 0)
            return media2 ? no_requested_config(soap)
                          : sender_fault(soap, "ter:InvalidArgVal", "ter:NoConfig ",
                                         "The requested configuration does not exist. ");
    } else if (profile_token) {
        // Goes from the profile to its video source. An unknown profile is a fault, but a known
        // one whose source lies outside 0 to 2, such as -1 for none, falls back to index 0.
        int slot = profile_slot(profile_token);
        if (slot < 0)
            return sender_fault(soap, "ter:InvalidArgVal", "ter:NoConfig ",
                                "The requested profile token ProfileToken does not exist. ");
        index = g_OnvifSysInfo.profile[slot].video_source;
        if (index < 0 || index > 2)
            index = 0;
    }
    auto *o = alloc<tt__VideoSourceConfigurationOptions>(soap);
    auto *b = alloc<tt__IntRectangleRange>(soap);
    auto *maxp = alloc<int>(soap);
    if (!o || !b || !maxp)
        return SOAP_EOM;
    // X and Y are pinned to 0, so the bounds can only start at the top left corner. With a stream
    // of 1920 by 1080 the width range is 0 to 1920 and the height range 0 to 1080.
    b->XRange = irange(soap, 0, 0);
    b->YRange = irange(soap, 0, 0);
    b->WidthRange = irange(soap, 0, cfg[index].iWidth);
    b->HeightRange = irange(soap, 0, cfg[index].iHeight);
    o->BoundsRange = b;
    o->__sizeVideoSourceTokensAvailable = 1;
    // Media2 names the fixed source "VideoStream"; the older service names the entry from the
    // token table that belongs to the index.
    o->VideoSourceTokensAvailable = token_list(soap, media2 ? "VideoStream" : kVideoSourceTokens[index]);
    *maxp = media2 ? 1 : 0;
    o->MaximumNumberOfProfiles = maxp;
    // Only media2 gets this extension, which offers a single rotate mode, off, and a single scene
    // orientation mode, manual.
    if (media2) {
        auto *e = alloc<tt__VideoSourceConfigurationOptionsExtension>(soap);
        auto *rot = alloc<tt__RotateOptions>(soap);
        auto *mode = alloc<enum tt__RotateMode>(soap);
        auto *e2 = alloc<tt__VideoSourceConfigurationOptionsExtension2>(soap);
        auto *scene = alloc<enum tt__SceneOrientationMode>(soap);
        if (!e || !rot || !mode || !e2 || !scene)
            return SOAP_EOM;
        *mode = tt__RotateMode__OFF;
        rot->__sizeMode = 1;
        rot->Mode = mode;
        *scene = tt__SceneOrientationMode__MANUAL;
        e2->__sizeSceneOrientationMode = 1;
        e2->SceneOrientationMode = scene;
        e->Rotate = rot;
        e->Extension = e2;
        o->Extension = e;
    }
    *out = o;
    return SOAP_OK;
}

int GetVideoConfigOptions(struct soap *soap, const char *config_token, const char *profile_token,
                          tt__VideoSourceConfigurationOptions **out)
{
    TRACE_ENTRY();
    return video_source_options(soap, config_token, profile_token, false, out);
}

int Tr2GetVideoConfigOptions(struct soap *soap, const char *config_token, const char *profile_token,
                             tt__VideoSourceConfigurationOptions **out)
{
    TRACE_ENTRY();
    return video_source_options(soap, config_token, profile_token, true, out);
}

int GetAudioEncoderOptions(struct soap *soap, const char *config_token, const char *profile_token,
                           tt__AudioEncoderConfigurationOptions **out)
{
    // Each token is optional and checked separately. If both are wrong, the configuration fault is
    // the one returned.
    if (config_token && strcasecmp(config_token, "AudioStream_Encoder_Token") != 0)
        return no_requested_config(soap);
    if (profile_token && profile_slot(profile_token) < 0)
        return no_requested_profile(soap);
    TRACE_ENTRY();
    auto *o = alloc<tt__AudioEncoderConfigurationOptions>(soap);
    // Exactly 2 stored options give the AAC and G711 pair; another count, including 0, is answered
    // with the first option alone.
    const int n = g_stAudioEncoderOptions.s32__sizeOptions == 2 ? 2 : 1;
    auto *opts = alloc<tt__AudioEncoderConfigurationOption>(soap, n);
    if (!o || !opts)
        return SOAP_EOM;
    camera_audio_config_t a;
    get_aac_enc_opts(&a);
    opts[0].Encoding = tt__AudioEncoding(a.iEncoding);
    opts[0].BitrateList = int_list(soap, a.iBitrate);
    opts[0].SampleRateList = int_list(soap, a.iSampleRate);
    if (n == 2) {
        // Reuses the same struct, which works because int_list has already copied the first
        // option's numbers out of it.
        get_g711_enc_opts(&a);
        opts[1].Encoding = tt__AudioEncoding__G711;
        opts[1].BitrateList = int_list(soap, a.iBitrate);
        opts[1].SampleRateList = int_list(soap, a.iSampleRate);
    }
    o->__sizeOptions = n;
    o->Options = opts;
    *out = o;
    TRACE_ENTRY();
    return SOAP_OK;
}

int GetAudioConfigOptions(struct soap *soap, const char *config_token, const char *profile_token,
                          tt__AudioSourceConfigurationOptions **out)
{
    if (!out)
        return -1;
    // Both tokens serve as checks only; the answer is the same single input token whichever of
    // them is given.
    if (config_token && strcasecmp(config_token, "AudioStream_Config_Token") != 0)
        return no_requested_config(soap);
    if (profile_token && profile_slot(profile_token) < 0)
        return no_requested_profile(soap);
    auto *o = alloc<tt__AudioSourceConfigurationOptions>(soap);
    if (!o)
        return SOAP_EOM;
    o->__sizeInputTokensAvailable = 1;
    o->InputTokensAvailable = token_list(soap, "AudioStream");
    *out = o;
    return SOAP_OK;
}

// ---- video source, audio source and audio encoder configurations

int GetVideoConfig(struct soap *soap, const char *token, tt__VideoSourceConfiguration *c)
{
    camera_video_config_t cfg[3];
    memset(cfg, 0, sizeof cfg);
    CameraGetVideoConfig(cfg);
    // This index ties together the camera size, the stored name, the use count and the two token
    // tables, so these must keep the same order.
    const int i = onvif_token_index(kVideoSourceConfigTokens, token);
    if (i < 0)
        return sender_fault(soap, "ter:InvalidArgs", "ter:NoConfig ",
                            "The requested configuration indicated with ConfigurationToken does not exist. ");
    auto *b = alloc<tt__IntRectangle>(soap);
    auto *e = alloc<tt__VideoSourceConfigurationExtension>(soap);
    auto *rot = alloc<tt__Rotate>(soap);
    if (!b || !e || !rot)
        return SOAP_EOM;
    c->Name = soap_strdup(soap, video_source_config_name(i));
    c->UseCount = profile_use_count(0, i);
    c->token = soap_strdup(soap, kVideoSourceConfigTokens[i]);
    c->SourceToken = soap_strdup(soap, kVideoSourceTokens[i]);
    // The bounds are the stream's current encoded size. SetVideoConfig compares against the same
    // numbers, so a client that sends back what it read here passes that test.
    b->width = cfg[i].iWidth;
    b->height = cfg[i].iHeight;
    c->Bounds = b;
    rot->Mode = tt__RotateMode__OFF;
    e->Rotate = rot;
    c->Extension = e;
    return SOAP_OK;
}

int GetVideoConfigs(struct soap *soap, int n, tt__VideoSourceConfiguration *list)
{
    // Counts outside 1 to 3 leave the list untouched and still report success.
    if (n < 1 || n > 3)
        return SOAP_OK;
    for (int i = 0; i < n; ++i) {
        int r = GetVideoConfig(soap, kVideoSourceConfigTokens[i], &list[i]);
        if (r)
            return r;
    }
    return SOAP_OK;
}

// Shared by the media and media2 video source setters: index, name copied, use count and
// source token compared. Returns the index, or -1 after building the fault.
static int video_config_checks(struct soap *soap, const tt__VideoSourceConfiguration *c, int *result, bool *same)
{
    // Exactly one outcome is written: result when -1 is returned, same when an index is returned.
    // The caller must test the index before using same.
    if (!c) {
        *result = sender_fault(soap, "ter:InvalidArgVal", "ter:NoConfig",
                               "The requested configuration indicated with ConfigurationToken does not exist. ");
        return -1;
    }
    int i = onvif_token_index(kVideoSourceConfigTokens, c->token);
    // Configuration 2 can be read but not set, so it ends in the same fault as an unknown token.
    if (i != 0 && i != 1) {
        *result = sender_fault(soap, "ter:InvalidArgVal", "ter:NoConfig", "The configuration does not exist. ");
        return -1;
    }
    // The name is stored before the comparison, so it is already changed in memory when the caller
    // goes on to refuse the other fields.
    copy_name64(video_source_config_name(i), c->Name);
    *same = c->UseCount == profile_use_count(0, i) && c->SourceToken && strcmp(c->SourceToken, kVideoSourceTokens[i]) == 0;
    return i;
}

int SetVideoConfig(struct soap *soap, struct _trt__SetVideoSourceConfiguration *req)
{
    onvif_settings_before before;
    // Has to run before video_config_checks, which overwrites the stored name; otherwise before
    // would hold the new name instead of the old one when it reaches onvif_settings_save.
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    if (!req)
        return -1;
    int result = SOAP_OK;
    bool same = false;
    int i = video_config_checks(soap, req->Configuration, &result, &same);
    if (i < 0)
        return result;
    camera_video_config_t cfg[3];
    memset(cfg, 0, sizeof cfg);
    CameraGetVideoConfig(cfg);
    const tt__IntRectangle *b = req->Configuration->Bounds;
    // Nothing but the name can really change here. The use count, source token and bounds must
    // repeat the current state: with a 1920 by 1080 stream, bounds of 1280 by 720 or an x of 8
    // fail this test.
    if (same && b && b->x == 0 && b->y == 0 && b->width == cfg[i].iWidth && b->height == cfg[i].iHeight) {
        return onvif_settings_save(soap, before);
    }
    if (req->ForcePersistence)
        return SOAP_OK; // the new name stays in memory, unsaved
    return config_modify(soap, "ter:InvalidArgVal", "ter:ConfigModify");
}

int Tr2SetVideoConfig(struct soap *soap, tt__VideoSourceConfiguration *c)
{
    onvif_settings_before before;
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    int result = SOAP_OK;
    bool same = false;
    int i = video_config_checks(soap, c, &result, &same);
    if (i < 0)
        return result;
    // A mismatch is refused outright, as this request has no ForcePersistence flag to soften the
    // answer.
    if (!same)
        return config_modify(soap, "ter:InvalidArgVal", "ter:ConfigModify");
    // Bounds are optional here and not compared with the camera. When given, their width and
    // height go into the stored encoder record of the same index, 0 or 1, and x and y are ignored.
    if (c->Bounds) {
        g_stVideoEncoderConfigurations.stVideoEncoderCfg[i].s32Width = c->Bounds->width;
        g_stVideoEncoderConfigurations.stVideoEncoderCfg[i].s32Height = c->Bounds->height;
    }
    return onvif_settings_save(soap, before);
}

int GetAudioConfig(struct soap *soap, const char *token, tt__AudioSourceConfiguration *c)
{
    // The same fault answers a null and an unknown token; upper and lower case are treated alike.
    if (!token || strcasecmp(token, "AudioStream_Config_Token") != 0)
        return sender_fault(soap, "ter:InvalidArgs", "ter:NoConfig ",
                            "The requested configuration indicated with ConfigurationToken does not exist. ");
    c->Name = soap_strdup(soap, audio_source_config_name());
    c->UseCount = profile_use_count(1, 0);
    c->token = soap_strdup(soap, "AudioStream_Config_Token");
    c->SourceToken = soap_strdup(soap, "AudioStream");
    return SOAP_OK;
}

int GetAudioConfigs(struct soap *soap, int, tt__AudioSourceConfiguration *list)
{
    // There is one audio source configuration, so the count is ignored and list needs room for at
    // least one entry.
    return GetAudioConfig(soap, "AudioStream_Config_Token", &list[0]);
}

// c is tested for null and not looked into, hence the void pointer that suits both source and
// encoder configurations. SOAP_OK means the token matched, so callers can return a nonzero result
// directly.
static int audio_config_token_fault(struct soap *soap, const void *c, const char *token, const char *expected)
{
    if (!c)
        return sender_fault(soap, "ter:InvalidArgs", "ter:NoConfig ",
                            "The requested configuration indicated with ConfigurationToken does not exist. ");
    if (!token || strcasecmp(token, expected) != 0)
        return sender_fault(soap, "ter:InvalidArgs", "ter:NoConfig ", "The configuration does not exist. ");
    return SOAP_OK;
}

int SetAudioConfig(struct soap *soap, struct _trt__SetAudioSourceConfiguration *req)
{
    onvif_settings_before before;
    // Taken before copy_name64 below, so that the old name is still in the snapshot.
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    if (!req)
        return -1;
    const tt__AudioSourceConfiguration *c = req->Configuration;
    // The condition guards the token access, because c may still be null here and the helper is
    // what turns that into a fault.
    if (int r = audio_config_token_fault(soap, c, c ? c->token : nullptr, "AudioStream_Config_Token"))
        return r;
    copy_name64(audio_source_config_name(), c->Name);
    if (c->SourceToken && strcmp(c->SourceToken, "AudioStream") == 0) {
        return onvif_settings_save(soap, before);
    }
    // As with the video source setter, a source token that does not match is answered with success
    // if ForcePersistence is set, leaving the name changed in memory but unsaved.
    if (req->ForcePersistence)
        return SOAP_OK;
    return config_modify(soap, "ter:InvalidArgVal", "ter:ConfigModify ");
}

int Tr2SetAudioConfig(struct soap *soap, tt__AudioSourceConfiguration *c)
{
    onvif_settings_before before;
    onvif_settings_keep(&before);
    TRACE_ENTRY();
    // With c null the helper stops at its first test, so the remaining arguments play no part.
    if (!c)
        return audio_config_token_fault(soap, c, nullptr, "");
    // More lenient than SetAudioConfig: a missing token or source token is accepted, and only one
    // that is present and different is refused.
    if (c->token && strcasecmp(c->token, "AudioStream_Config_Token") != 0)
        return audio_config_token_fault(soap, c, c->token, "AudioStream_Config_Token");
    copy_name64(audio_source_config_name(), c->Name);
    if (c->SourceToken && strcmp(c->SourceToken, "AudioStream") != 0)
        return config_modify(soap, "ter:InvalidArgVal", "ter:ConfigModify ");
    return onvif_settings_save(soap, before);
}

int SetAudioEncoderConfig(struct soap *soap, struct _trt__SetAudioEncoderConfiguration *req)
{
    TRACE_ENTRY();
    if (!req)
        return -1;
    const tt__AudioEncoderConfiguration *c = req->Configuration;
    if (int r = audio_config_token_fault(soap, c, c ? c->token : nullptr, "AudioStream_Encoder_Token"))
        return r;
    copy_name64(audio_encoder_config_name(), c->Name);
    camera_audio_config_t aac, g711;
    // Asks for the two formats the camera offers, the same ones GetAudioEncoderOptions lists. A
    // request has to equal one of them in encoding, bitrate and sample rate together; values are
    // not rounded to the nearest.
    get_aac_enc_opts(&aac);
    get_g711_enc_opts(&g711);
    const camera_audio_config_t *match = nullptr;
    // The byte at position 5 is the only one that varies: 0x13 for AAC and 0x12 for G711. Its
    // initial 0x00 is not sent, because a request without a match returns before the command goes
    // out.
    unsigned char notice[7] = {0x81, 0x0A, 0x01, 0x04, 0x1D, 0x00, 0xFF};
    if (c->Encoding == tt__AudioEncoding__AAC && c->Bitrate == aac.iBitrate && c->SampleRate == aac.iSampleRate) {
        match = &aac;
        notice[5] = 0x13;
    } else if (c->Encoding == tt__AudioEncoding__G711 && c->Bitrate == g711.iBitrate &&
               c->SampleRate == g711.iSampleRate) {
        match = &g711;
        notice[5] = 0x12;
    }
    // Without a match neither the command nor the camera setting is issued; ForcePersistence
    // decides merely whether the client sees success or a fault.
    if (!match)
        return req->ForcePersistence ? SOAP_OK : config_modify(soap, "ter:InvalidArgs", "ter:ConfigModify ");
    send_ptz_cmd(notice, sizeof notice);
    // The initialiser depends on the member order encoding, bitrate, sample rate. Reordering the
    // struct would silently mix up the values.
    camera_audio_config_t set = {int32_t(c->Encoding), c->Bitrate, c->SampleRate};
    CameraSetAudioConfig(&set);
    // Holds the answer back for half a second after the camera call, blocking the calling thread
    // for that time.
    usleep(500 * 1000);
    return SOAP_OK;
}

// The request pointer is ignored. The list has one entry, with the same name and token that
// GetProfile and GetAudioDecoderConfiguration give.
int GetAudioDecoderConfigurations(struct soap *soap, void *, int *size, tt__AudioDecoderConfiguration **out)
{
    TRACE_ENTRY();
    auto *c = alloc<tt__AudioDecoderConfiguration>(soap);
    if (!c)
        return SOAP_EOM;
    c->Name = soap_strdup(soap, "AudioDecoderConfigToken");
    c->UseCount = 1;
    c->token = soap_strdup(soap, "AudioDecoderConfigToken");
    *size = 1;
    *out = c;
    return SOAP_OK;
}

int GetCompatibleAudioDecoderConfigurations(struct soap *soap, void *req, int *size,
                                            tt__AudioDecoderConfiguration **out)
{
    // The single decoder configuration suits every profile, so the compatible list equals the full
    // list.
    return GetAudioDecoderConfigurations(soap, req, size, out);
}

int CheckResolutionsAvailableParam(int stream, int width, int height)
{
    // Stream 2 has no resolution list to compare with, so it accepts whatever size is asked for.
    if (stream == 2)
        return 0;
    camera_resolution_list_t list;
    // With the count cleared, a camera call that fills nothing makes the check fail with -1
    // instead of walking garbage.
    memset(&list, 0, sizeof list);
    CameraGetResolutionsAvailable(stream, &list);
    for (int i = 0; i < list.iCount; ++i)
        if (list.stRes[i].iWidth == width && list.stRes[i].iHeight == height)
            return 0;
    return -1;
}
