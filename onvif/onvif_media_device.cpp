// The device layer's camera functions of the media, media2, imaging and analytics operations
// (stream URIs, snapshot request, video source and encoder values, resolution lists, audio
// adapters, image values, motion and alarm stores, encoder setters) and media GetStreamUri.
#include "onvif_common.h"

#include "dbgout.h"
#include "onvif_param.h"
#include "onvif_server.h"

#include <cstdio>

// The stored unicast stream URI of stream index 0 (stream1) or 1 (stream2) into a 128-byte
// destination; nothing for other indexes.
void CameraGetStreamUri(int index, char *out128)
{
    // The text is cut to 127 characters plus the terminator. Records 0 and 1 are the unicast ones
    // that new__trt__GetStreamUri rewrites; for another index out128 keeps its old bytes, so the
    // caller should set it beforehand.
    if (index == 0 || index == 1)
        snprintf(out128, 128, "%s", g_stMediaUri[index].aszUri);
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
#include "onvif_device_ops.h"
#include "onvif_media.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Converting a float outside the int32_t range is undefined in C++, so both bounds are tested
// first and such values become 0. NaN fails both comparisons and gives 0 too. The fraction is
// dropped: 29.97 becomes 29.
int32_t whole_number(float f)
{
    return f > -2147483648.0f && f < 2147483648.0f ? int32_t(f) : 0;
}

// Fills one entry per stored encoder configuration, two at most, and returns how many were filled.
// The caller needs room for two and should read only the returned number.
int CameraGetVideoConfig(camera_video_config_t *configs)
{
    const int n = g_stVideoEncoderConfigurations.s32__size < 2 ? g_stVideoEncoderConfigurations.s32__size : 2;
    for (int i = 0; i < n; ++i) {
        const onvif_video_encoder_configuration_t &e = g_stVideoEncoderConfigurations.stVideoEncoderCfg[i];
        camera_video_config_t &c = configs[i];
        c.iFrameRateMin = 1;
        // The stored limit serves both as the current value and as the upper end of the range: a
        // limit of 25 is reported as 25 within 1 to 25. The bit rate below works the same way with
        // 32 as its lower end.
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

// The caller's list needs room for eight entries. A stream other than 0 or 1 leaves the list as it
// was, iCount included, so the caller has to initialise it.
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
        // The 4K size goes behind the seven fixed ones, at index 7, so the list is not sorted by
        // size; code looking for the largest resolution must scan all iCount entries.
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

// Index is used directly and must name an existing entry of stVideoSource. The returned pointer is
// the caller's own p.
camera_video_source_param_t *CameraGetVideoSourceParam(camera_video_source_param_t *p, int index)
{
    TRACE_ENTRY();
    const onvif_video_source_t &s = g_stVideoSources.stVideoSource[index];
    p->iFrameRate = whole_number(s.f32Framerate);
    p->iWidth = s.s32Width;
    p->iHeight = s.s32Height;
    return p;
}

namespace {
// Reduces an option record to a single choice: the first bit rate and the first sample rate of its
// lists stand for the whole record.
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

// These two wrappers fix the order of the option table: entry 0 has to be the AAC record and entry
// 1 the G711 one. Reordering the table would swap their answers.
camera_audio_config_t *get_aac_enc_opts(camera_audio_config_t *c) { return audio_option(c, 0); }
camera_audio_config_t *get_g711_enc_opts(camera_audio_config_t *c) { return audio_option(c, 1); }

void CameraGetAudioConfig(camera_audio_config_t *c)
{
    const onvif_audio_encoder_configuration_t &a = g_stAudioEncoderConfigurations.stAudioEncoderCfg[0];
    c->iEncoding = a.s32Encoding;
    c->iBitrate = a.s32Bitrate;
    c->iSampleRate = a.s32SampleRate;
}

// Writes the same entry 0 that CameraGetAudioConfig reads, so a later get returns these values.
// Only the record in memory is changed here.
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
    // The range test comes before the cast because an out-of-range conversion is undefined. The
    // cast to a byte then keeps the low eight bits: 50.9 gives 50, while 300 gives 300 - 256 = 44.
    return static_cast<unsigned char>(f >= 0.0f && f < 4294967296.0f ? static_cast<uint32_t>(f) : 0);
}

// Writes exactly four bytes in a fixed order that the reader of buf must share: brightness,
// saturation, contrast, sharpness. They come from video source 0.
unsigned char *CameraGetImageConfig(unsigned char *buf)
{
    const onvif_imaging_settings_t &im = g_stVideoSources.stVideoSource[0].stImaging;
    buf[0] = setting_byte(im.f32Brightness);
    buf[1] = setting_byte(im.f32ColorSaturation);
    buf[2] = setting_byte(im.f32Contrast);
    buf[3] = setting_byte(im.f32Sharpness);
    return buf;
}

// Mode becomes 0 when the file's first 32-bit word is 1, and 1 for any other content. If the file
// cannot be opened, the result is -1 and mode is left untouched.
int CameraGetFocusMode(int32_t *mode)
{
    int fd = open(krv_path("/dev/krv_autofocus_mode.dat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        TRACE_T("open autofocus mode file failed\n\n");
        return -1;
    }
    int32_t rec[3] = {0, 0, 0};
    // A read error or a file shorter than four bytes is not reported as a failure: the n >= 4 test
    // sends both to mode 1 with result 0.
    ssize_t n = read(fd, rec, sizeof rec);
    close(fd);
    *mode = (n >= 4 && rec[0] == 1) ? 0 : 1;
    return 0;
}

// The motion and alarm stores of the device layer keep nothing in this build.
void CameraGetMotionDetectionEx(camera_motion_detection_t *) { TRACE_T("CameraGetMotionDetectionEx\n\n"); }
void CameraSetMotionDetectionEx(const camera_motion_detection_t *m)
{
    // The cast makes the argument match %llx whatever 64-bit type the row field has.
    TRACE_T("CameraSetMotionDetectionEx enable %u link %u sensitivity %u row0 %llx\n\n", m->ucEnable, m->ucAlarmLink,
            m->ucSensitivity, static_cast<unsigned long long>(m->u64Rows[0]));
}
void CameraGetAlarmPropertyEx(camera_alarm_property_t *, camera_alarm_property_t *)
{
    TRACE_T("CameraGetAlarmPropertyEx\n\n");
}
void CameraSetAlarmPropertyEx(const camera_alarm_property_t *p)
{
    // Only the first schedule entry shows up in the trace line.
    const camera_alarm_schedule_t &d = p->stSchedule[0];
    TRACE_T("CameraSetAlarmPropertyEx %02u:%02u:%02u-%02u:%02u:%02u\n\n", d.ucStartHour, d.ucStartMinute,
            d.ucStartSecond, d.ucEndHour, d.ucEndMinute, d.ucEndSecond);
}

// Keeps two places in step: the settings line for the stream, passed to onvif_sync_fixed_line, and
// the encoding number in the encoder record. An encoding without a name writes no line, but its
// number still goes into the record.
void CameraSetEncodingType(int stream, int encoding)
{
    TRACE_T("i = %d entype = %d\n\n", stream, encoding);
    if (stream != 0 && stream != 1)
        return;
    const char *name = encoding == 0 ? "MJPEG" : encoding == 2 ? "H264" : encoding == 3 ? "H265" : nullptr;
    if (!name) {
        TRACE_T("entype error!!\n\n");
    } else {
        char line[32];
        // Stream 0 with encoding 2 gives protocol_1 = "H264". The longest text, with MJPEG, takes
        // 20 characters plus the terminator, so 32 bytes are enough.
        snprintf(line, sizeof line, "%s = \"%s\"", stream == 0 ? "protocol_1" : "protocol_2", name);
        onvif_sync_fixed_line(line);
    }
    g_stVideoEncoderConfigurations.stVideoEncoderCfg[stream].s32Encoding = encoding;
}

void CameraSetResolution2(int stream, int width, int height)
{
    if (stream != 0 && stream != 1)
        return;
    onvif_video_encoder_configuration_t &e = g_stVideoEncoderConfigurations.stVideoEncoderCfg[stream];
    e.s32Width = width;
    e.s32Height = height;
    // onvif_size_line may return null; then no line is synced and the new size lives only in the
    // encoder record.
    if (const char *line = onvif_size_line(stream, width, height))
        onvif_sync_fixed_line(line);
}

// The camera application takes profile, GOP, frame rate and bit rate from its own settings.
void CameraSetVideoProfile(int, int) { TRACE_T("CameraSetVideoProfile\n\n"); }
void CameraSetGovLength(int, int) { TRACE_T("CameraSetGovLength\n\n"); }
void CameraSetFrameRate(int, int) { TRACE_T("CameraSetFrameRate\n\n"); }
void CameraSetBitRate(int, int) { TRACE_T("CameraSetBitRate\n\n"); }

// ---- media GetStreamUri: the RTSP address of the profile's stream (unicast or multicast),
// stored in the stream's URI record, or the HTTP address of the stream.

#include "onvif_file_mng.h"
#include "soapH.h"

int new__trt__GetStreamUri(struct soap *soap, struct _trt__GetStreamUri *req, struct _trt__GetStreamUriResponse *resp)
{
    TRACE_ENTRY();
    if (int r = wsse_verify(soap))
        return r;
    // Every pointer followed further down is tested here, so later steps can read the transport,
    // the stream type and the token without more checks.
    if (!req || !req->StreamSetup || !req->StreamSetup->Transport || !req->ProfileToken || !resp)
        return SOAP_FAULT;
    bool known = false;
    // Slots with an empty token are skipped as unused, so a request with an empty token matches
    // none of them and gets the NoProfile fault.
    for (const auto &p : g_OnvifSysInfo.profile)
        if (p.token[0] && strcmp(p.token, req->ProfileToken) == 0) {
            known = true;
            break;
        }
    if (!known)
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                              "The requested ProfileToken does not exist. ");
    // The address is fetched for each request and has to be in place before either URI is
    // formatted below.
    get_eth0_ip(g_local_ipaddr);
    auto *m = static_cast<tt__MediaUri *>(sdk_soap_malloc(soap, sizeof(tt__MediaUri)));
    char *uri = static_cast<char *>(sdk_soap_malloc(soap, 128));
    if (!m || !uri)
        return SOAP_EOM;
    m->Uri = uri;
    m->InvalidAfterConnect = false;
    m->InvalidAfterReboot = false;
    m->Timeout = soap_strdup(soap, "PT60S");
    // Only the token of the second stored profile selects stream 1. Every other known token, that
    // of a created profile included, is answered with stream 0.
    const int stream = strcmp(req->ProfileToken, g_stProfiles.stProfile[1].asztoken) == 0 ? 1 : 0;
    if (req->StreamSetup->Transport->Protocol == tt__TransportProtocol__HTTP) {
        // Streams are numbered from 1 in the path, so stream 0 becomes /1. This form is not stored
        // in g_stMediaUri, and both Invalid flags stay false.
        snprintf(uri, 128, "http://%s:%d/%d", g_local_ipaddr, 80, stream + 1);
    } else {
        const bool multicast = req->StreamSetup->Stream == tt__StreamType__RTP_Multicast;
        // Records 0 and 1 hold the unicast addresses and 4 and 5 the multicast ones: multicast for
        // stream 1 uses record 4 + 1 = 5 and ends in /multicast2.
        onvif_media_uri_t &rec = g_stMediaUri[multicast ? 4 + stream : stream];
        snprintf(rec.aszUri, sizeof rec.aszUri, multicast ? "rtsp://%s:%d/multicast%d" : "rtsp://%s:%d/stream%d",
                 g_local_ipaddr, g_rtsp_port, stream + 1);
        // The reply gets its own copy, so it does not point into the shared record, which the next
        // request may overwrite.
        snprintf(uri, 128, "%s", rec.aszUri);
        m->InvalidAfterConnect = rec.s32InvalidAfterConnect != 0;
        m->InvalidAfterReboot = rec.s32InvalidAfterReboot != 0;
    }
    resp->MediaUri = m;
    wsse_delete_security_header(soap);
    return SOAP_OK;
}

// The encoding scope text "h264" in the text field after the record's first three bytes.
void CameraGetEncodingScope(unsigned char *record)
{
    // The five bytes are the four letters and the terminator, filling record[3] to record[7]; the
    // record must therefore be at least eight bytes long.
    memcpy(record + 3, "h264", 5);
}
