// The least of the device layer's camera functions that the stream and snapshot operations
// call; the device-service change replaces this file.
#include "onvif_common.h"

#include "dbgout.h"
#include "onvif_param.h"
#include "onvif_server.h"

#include <cstdio>

// The stored stream URI of video encoder 0 (stream1) or 1 (stream2); nothing for others.
void CameraGetStreamUri(int index, char *out256)
{
    // Any other index leaves out256 untouched, so the caller must give it a starting value. The
    // table also holds slots 4 and 5, the multicast forms that new__trt__GetStreamUri picks.
    if (index == 0 || index == 1)
        snprintf(out256, 256, "%s", g_stMediaUri[index].aszUri);
}

// Asks camcored for a new JPEG snapshot; no reply is awaited.
int sendSnapshotcmd()
{
    TRACE_ENTRY();
    static const unsigned char frame[7] = {0x88, 0x0B, 0x01, 0x04, 0x08, 0x02, 0xFF};
    return send_ptz_cmd(frame, sizeof frame);
}

// ---- the camera functions of the media and analytics operations

#include "krv_path.h"
#include "onvif_media.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int32_t whole_number(float f)
{
    // The upper bound is strict because 2^31 itself does not fit an int32_t, and converting a
    // float out of range is undefined in C++. NaN fails both comparisons and gives 0. The fraction
    // is dropped: 29.97 becomes 29.
    return f > -2147483648.0f && f < 2147483648.0f ? int32_t(f) : 0;
}

// Fills one record per stored encoder, at most two, and returns how many it wrote; configs must
// have room for two.
int CameraGetVideoConfig(camera_video_config_t *configs)
{
    const int n = g_stVideoEncoderConfigurations.s32__size < 2 ? g_stVideoEncoderConfigurations.s32__size : 2;
    for (int i = 0; i < n; ++i) {
        const onvif_video_encoder_configuration_t &e = g_stVideoEncoderConfigurations.stVideoEncoderCfg[i];
        camera_video_config_t &c = configs[i];
        c.iFrameRateMin = 1;
        // The stored limit serves both as the current value and as the maximum, so a reader sees
        // no headroom above the present setting. The bit rate below is handled the same way.
        c.iFrameRateMax = c.iFrameRate = e.s32FrameRateLimit;
        c.iWidth = e.s32Width;
        c.iHeight = e.s32Height;
        c.iQualityMin = 1;
        c.iQualityMax = 100;
        c.iQuality = whole_number(e.f32Quality);
        c.iEncoding = e.s32Encoding;
        c.iBitrateMin = 32;
        c.iBitrateMax = c.iBitrate = e.s32BitrateLimit;
        c.iGovLengthMin = 1;
        c.iGovLengthMax = 60;
        c.iGovLength = e.s32H264GovLength;
        c.iH264Profile = e.s32H264Profile;
        TRACE_T("###VideoConfig: %d, iBitrate:%d, iBitrateMin:%d, iFrameRate:%d, iEncoding:%d, iQuality:%d, "
                "iGovLength:%d\n\n",
                i, c.iBitrate, c.iBitrateMin, c.iFrameRate, c.iEncoding, c.iQuality, c.iGovLength);
    }
    return n;
}

// For a stream other than 0 or 1 nothing is written, not even iCount, so the caller must have set
// the list up beforehand.
void CameraGetResolutionsAvailable(int stream, camera_resolution_list_t *list)
{
    static const int kMain[][2] = {{1920, 1080}, {1280, 720}, {1024, 576}, {720, 480},
                                   {720, 408},   {640, 480},  {640, 360}};
    static const int kSecond[][2] = {{720, 480}, {720, 408}, {640, 480}, {640, 360}, {480, 320}, {320, 240}};
    TRACE_ENTRY();
    auto put = [list](const int (*sizes)[2], int n) {
        for (int i = 0; i < n; ++i) {
            list->stRes[i].iWidth = sizes[i][0];
            list->stRes[i].iHeight = sizes[i][1];
        }
        list->iCount = n;
    };
    if (stream == 0) {
        TRACE_T("MAINSTREAM\n\n");
        TRACE_T("RAZE_4K\n\n");
        put(kMain, 7);
        // 3840x2160 takes the slot after the seven fixed sizes, which raises the count from 7 to
        // 8. It must follow put, which sets iCount back to 7.
        if (g_dial_uhd4k_state) {
            list->stRes[7].iWidth = 3840;
            list->stRes[7].iHeight = 2160;
            list->iCount = 8;
        }
    } else if (stream == 1) {
        put(kSecond, 6);
    }
    TRACE_T("leave\n\n");
}

camera_video_source_param_t *CameraGetVideoSourceParam(camera_video_source_param_t *p, int index)
{
    TRACE_ENTRY();
    // The index goes straight into the array, so the caller must pass an existing source.
    const onvif_video_source_t &s = g_stVideoSources.stVideoSource[index];
    p->iFrameRate = whole_number(s.f32Framerate);
    p->iWidth = s.s32Width;
    p->iHeight = s.s32Height;
    return p;
}

namespace {
// Reports the first bit rate and the first sample rate of the option's lists as the single value
// of each. Entry 0 of the option table is AAC and entry 1 is G.711, as the two wrappers below rely
// on.
camera_audio_config_t *audio_option(camera_audio_config_t *c, int entry)
{
    TRACE_ENTRY();
    const onvif_audio_encoder_option_t &o = g_stAudioEncoderOptions.stOptions[entry];
    c->iEncoding = o.s32Encoding;
    c->iBitrate = o.s32BitrateList[0];
    c->iSampleRate = o.s32SampleRateList[0];
    return c;
}
} // namespace

camera_audio_config_t *get_aac_enc_opts(camera_audio_config_t *c) { return audio_option(c, 0); }
camera_audio_config_t *get_g711_enc_opts(camera_audio_config_t *c) { return audio_option(c, 1); }

void CameraGetAudioConfig(camera_audio_config_t *c)
{
    const onvif_audio_encoder_configuration_t &a = g_stAudioEncoderConfigurations.stAudioEncoderCfg[0];
    c->iEncoding = a.s32Encoding;
    c->iBitrate = a.s32Bitrate;
    c->iSampleRate = a.s32SampleRate;
}

// Changes the same entry 0 that CameraGetAudioConfig reads. Only the record in memory changes
// here: no sync line is sent and nothing is saved.
void CameraSetAudioConfig(const camera_audio_config_t *c)
{
    onvif_audio_encoder_configuration_t &a = g_stAudioEncoderConfigurations.stAudioEncoderCfg[0];
    a.s32Encoding = c->iEncoding;
    a.s32Bitrate = c->iBitrate;
    a.s32SampleRate = c->iSampleRate;
}

// Audio counts as always enabled (second byte of the property record).
void CameraGetAudioProperty(unsigned char *prop6) { prop6[1] = 1; }

// A setting as one byte of a whole number; a value no unsigned number holds counts as 0.
static unsigned char setting_byte(float f)
{
    // The range test comes first because converting a negative or too large float to uint32_t is
    // undefined; NaN fails it too. The outer cast keeps the low eight bits, so 50.7 gives 50.
    return static_cast<unsigned char>(f >= 0.0f && f < 4294967296.0f ? static_cast<uint32_t>(f) : 0);
}

// Writes four bytes in the order brightness, saturation, contrast, sharpness, and returns buf
// itself. Saturation comes before contrast, and readers of the buffer depend on that order.
unsigned char *CameraGetImageConfig(unsigned char *buf)
{
    const onvif_imaging_settings_t &im = g_stVideoSources.stVideoSource[0].stImaging;
    buf[0] = setting_byte(im.f32Brightness);
    buf[1] = setting_byte(im.f32ColorSaturation);
    buf[2] = setting_byte(im.f32Contrast);
    buf[3] = setting_byte(im.f32Sharpness);
    return buf;
}

int CameraGetFocusMode(int32_t *mode)
{
    int fd = open(krv_path("/dev/krv_autofocus_mode.dat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        TRACE_T("open autofocus mode file failed\n\n");
        return -1;
    }
    // The record starts as zeros, and the test below also wants at least four bytes read. An empty
    // or failed read therefore gives mode 1, as does any first word other than 1; a first word of
    // 1 gives mode 0.
    int32_t rec[3] = {0, 0, 0};
    ssize_t n = read(fd, rec, sizeof rec);
    close(fd);
    *mode = (n >= 4 && rec[0] == 1) ? 0 : 1;
    return 0;
}

// The motion and alarm stores of the device layer keep nothing in this build.
void CameraGetMotionDetectionEx(camera_motion_detection_t *) { TRACE_T("CameraGetMotionDetectionEx\n\n"); }
void CameraSetMotionDetectionEx(const camera_motion_detection_t *m)
{
    TRACE_T("CameraSetMotionDetectionEx enable %u link %u sensitivity %u row0 %llx\n\n", m->ucEnable, m->ucAlarmLink,
            m->ucSensitivity, static_cast<unsigned long long>(m->u64Rows[0]));
}
// Both records are left as they came, so a caller that reads them afterwards must have initialised
// them.
void CameraGetAlarmPropertyEx(camera_alarm_property_t *, camera_alarm_property_t *)
{
    TRACE_T("CameraGetAlarmPropertyEx\n\n");
}
void CameraSetAlarmPropertyEx(const camera_alarm_property_t *p)
{
    // Only the first schedule entry is traced; the others are not looked at.
    const camera_alarm_schedule_t &d = p->stSchedule[0];
    TRACE_T("CameraSetAlarmPropertyEx %02u:%02u:%02u-%02u:%02u:%02u\n\n", d.ucStartHour, d.ucStartMinute,
            d.ucStartSecond, d.ucEndHour, d.ucEndMinute, d.ucEndSecond);
}

namespace {
// Sends one line of the form key = "value". The length n leaves out the terminating NUL, unlike
// the fixed lines, which are sent with theirs. Key and value together must stay under 59
// characters to fit the 64-byte buffer; the longest line sent from here, size_1 = "PIC_960_540",
// has 22.
void send_sync_line(const char *key, const char *value)
{
    char line[64];
    int n = snprintf(line, sizeof line, "%s = \"%s\"", key, value);
    send_web_sync_by_udp(line, n);
}
} // namespace

void CameraSetEncodingType(int stream, int encoding)
{
    TRACE_T("i = %d entype = %d\n\n", stream, encoding);
    if (stream != 0 && stream != 1)
        return;
    // The codes are those kept in s32Encoding: 0, 2 and 3 have a name for the sync line, and any
    // other value sends no line.
    const char *name = encoding == 0 ? "MJPEG" : encoding == 2 ? "H264" : encoding == 3 ? "H265" : nullptr;
    if (!name) {
        TRACE_T("entype error!!\n\n");
    } else {
        send_sync_line(stream == 0 ? "protocol_1" : "protocol_2", name);
    }
    g_stVideoEncoderConfigurations.stVideoEncoderCfg[stream].s32Encoding = encoding;
}

// Stores the size first and then looks for its name, so a size without a name changes the stored
// record but sends no line. Streams other than 0 and 1 are ignored.
void CameraSetResolution2(int stream, int width, int height)
{
    if (stream != 0 && stream != 1)
        return;
    onvif_video_encoder_configuration_t &e = g_stVideoEncoderConfigurations.stVideoEncoderCfg[stream];
    e.s32Width = width;
    e.s32Height = height;
    static const struct {
        int w, h;
        const char *name;
    } kSizes[] = {{1920, 1080, "PIC_HD1080"}, {1280, 720, "PIC_HD720"},   {1024, 576, "PIC_HD576"},
                  {960, 540, "PIC_960_540"},  {720, 480, "PIC_D1"},       {720, 408, "PIC_720_408"},
                  {640, 480, "PIC_VGA"},      {640, 360, "PIC_640_360"}, {3840, 2160, "PIC_UHD4K"}};
    for (const auto &s : kSizes) {
        if (s.w != width || s.h != height)
            continue;
        // While the 4K input is off, the camera application is not told of a 4K size, although the
        // record above already holds it.
        if (s.w == 3840 && !g_dial_uhd4k_state)
            return;
        send_sync_line(stream == 0 ? "size_1" : "size_2", s.name);
        return;
    }
}

// The camera application takes profile, GOP, frame rate and bit rate from its own settings.
void CameraSetVideoProfile(int, int) { TRACE_T("CameraSetVideoProfile\n\n"); }
void CameraSetGovLength(int, int) { TRACE_T("CameraSetGovLength\n\n"); }
void CameraSetFrameRate(int, int) { TRACE_T("CameraSetFrameRate\n\n"); }
void CameraSetBitRate(int, int) { TRACE_T("CameraSetBitRate\n\n"); }

// ---- media GetStreamUri, in the least form the stream tests need: the stored RTSP address of
// the profile's encoder (multicast form for a multicast request), or the HTTP tunnel address.

#include "onvif_file_mng.h"
#include "soapH.h"

int new__trt__GetStreamUri(struct soap *soap, struct _trt__GetStreamUri *req, struct _trt__GetStreamUriResponse *resp)
{
    TRACE_ENTRY();
    // The credentials are checked before the request is looked at, so a refused caller learns
    // nothing about which profiles exist.
    if (int r = wsse_verify(soap))
        return r;
    if (!req || !resp)
        return 12;
    const int n = onvif_profile_index(req->ProfileToken);
    if (n < 0)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                              "The requested profile token ProfileToken does not exist. ");
    auto *m = static_cast<tt__MediaUri *>(sdk_soap_malloc(soap, sizeof(tt__MediaUri)));
    // The response keeps a pointer to this buffer, so it comes from the soap context; a local
    // array would be gone before the answer is written.
    char *uri = static_cast<char *>(sdk_soap_malloc(soap, 256));
    if (!m || !uri)
        return SOAP_EOM;
    const int encoder = g_OnvifSysInfo.profile[n].video_encoder;
    const tt__StreamSetup *setup = req->StreamSetup;
    const bool multicast = setup && setup->Stream == tt__StreamType__RTP_Multicast;
    const bool http = setup && setup->Transport && setup->Transport->Protocol == tt__TransportProtocol__HTTP;
    // HTTP is tested first and so wins over multicast. Its address is only host and port, without
    // a stream path.
    if (http) {
        char eth0[16] = {0};
        get_eth0_ip(eth0);
        snprintf(uri, 256, "http://%s:%d", eth0, Onvif_GetServerPort());
    } else if (encoder == 0 || encoder == 1) {
        // Multicast addresses lie four slots above the unicast ones: encoder 1 uses slot 1 for
        // unicast and slot 5 for multicast.
        snprintf(uri, 256, "%s", g_stMediaUri[multicast ? 4 + encoder : encoder].aszUri);
    }
    m->Uri = uri;
    // An XML duration of 60 seconds.
    m->Timeout = soap_strdup(soap, "PT60S");
    resp->MediaUri = m;
    return SOAP_OK;
}
