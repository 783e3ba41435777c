// Media SetVideoEncoderConfiguration: the changed values of one encoder go into the encoder
// table and, as settings-sync lines, into camcored's video.conf; one notification then makes
// camcored restart its encoders from that file.
#include "dbgout.h"
#include "krv_delay.h"
#include "onvif_common.h"
#include "onvif_device_ops.h"
#include "onvif_file_mng.h"
#include "krv_path.h"
#include "onvif_media.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

// The length sent includes the terminating zero, so a line of 21 characters goes out as 22 bytes.
// The text must therefore be zero-terminated and not null.
int onvif_sync_fixed_line(const char *line)
{
    return send_web_sync_by_udp(line, int(strlen(line) + 1));
}

// Unlike the fixed form, this sends the whole 32-byte buffer whatever the length of the text. The
// format must take exactly one int, and a text longer than 31 characters would be cut by snprintf.
int onvif_sync_number_line(const char *format, int value)
{
    char line[32];
    // All 32 bytes are sent, so the tail after the text has to be zero; without this, leftover
    // stack bytes would go out with the line.
    memset(line, 0, sizeof line);
    snprintf(line, sizeof line, format, value);
    return send_web_sync_by_udp(line, sizeof line);
}

namespace {
struct size_row {
    int w, h;
    // Indexed by the zero-based stream, so line[0] holds a size_1 text. A null entry means that
    // the stream has no line for this size.
    const char *line[3]; // streams 1, 2, 3
};
// Some keys have no blank before "=" and others do. conf_holds drops that blank before comparing,
// so both spellings can be found again in video.conf.
const size_row kSizes[] = {
    {3840, 2160, {"size_1 = \"PIC_UHD4K\"", nullptr, nullptr}},
    {1920, 1080, {"size_1 = \"PIC_HD1080\"", "size_2 = \"PIC_HD1080\"", "size_3 = \"PIC_HD1080\""}},
    {1280, 720, {"size_1 = \"PIC_HD720\"", "size_2= \"PIC_HD720\"", "size_3= \"PIC_HD720\""}},
    {1024, 576, {"size_1 = \"PIC_HD576\"", "size_2= \"PIC_HD576\"", "size_3= \"PIC_HD576\""}},
    {960, 540, {"size_1 = \"PIC_960_540\"", nullptr, nullptr}},
    {720, 576, {nullptr, "size_2= \"PIC_D1\"", "size_3= \"PIC_D1\""}},
    {720, 480, {"size_1 = \"PIC_D1\"", "size_2 = \"PIC_D1\"", nullptr}},
    {720, 408, {"size_1 = \"PIC_720_408\"", "size_2 = \"PIC_720_408\"", "size_3 = \"PIC_720_408\""}},
    {640, 480, {"size_1 = \"PIC_VGA\"", "size_2 = \"PIC_VGA\"", nullptr}},
    {640, 360, {"size_1 = \"PIC_640_360\"", "size_2 = \"PIC_640_360\"", "size_3 = \"PIC_640_360\""}},
    {480, 320, {nullptr, "size_2 = \"PIC_480_320\"", nullptr}},
    {480, 270, {nullptr, nullptr, "size_3 = \"PIC_480_270\""}},
    {320, 240, {nullptr, "size_2 = \"PIC_QVGA\"", "size_3 = \"PIC_QVGA\""}},
    {320, 184, {nullptr, "size_2 = \"PIC_320_184\"", "size_3 = \"PIC_320_184\""}},
};
} // namespace

// Looks for an exact match of width and height. Stream 1 at 1280x720 gives the size_2 line with
// PIC_HD720, while stream 0 at 720x576 gives null because that row serves only the other two
// streams. Callers must expect null for an unlisted size as well.
const char *onvif_size_line(int stream, int width, int height)
{
    if (stream < 0 || stream > 2)
        return nullptr;
    for (const size_row &r : kSizes) {
        if (r.w != width || r.h != height)
            continue;
        // The 3840x2160 row counts only while g_dial_uhd4k_state is set; otherwise the size is
        // treated as if it were not listed.
        if (r.w == 3840 && !g_dial_uhd4k_state)
            return nullptr;
        return r.line[stream];
    }
    return nullptr;
}

namespace {
// How long camcored may take to write the lines into video.conf, and how often it is looked at.
constexpr int kSaveWaitMs = 2000, kSaveCheckStepMs = 20;

// Quality as the options announce it; frame rate and bit rate (kbit/s) as camcored's video
// settings take them; the encoding interval as the options announce it.
constexpr float kQualityMin = 1, kQualityMax = 100;
constexpr int kFrameRateMin = 1, kFrameRateMax = 60;
constexpr int kBitrateMin = 32, kBitrateMax = 204800;
constexpr int kIntervalMin = 1, kIntervalMax = 1200;

// Every range error of the request ends in this one fault, and only the reason text differs. The
// result is the SOAP return code, which the caller hands straight back.
int no_config(struct soap *soap, const char *reason)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig", reason);
}

// The video.conf lines camcored keeps of the settings-sync lines sent: every line of streams 1
// and 2 but the sub stream's quality (camcored has no key for it, nor for stream 3).
struct sent_lines {
    // Zero-based, so the test "stream < 2" below covers the streams whose keys end in _1 and _2.
    // For stream 2 the list stays empty and nothing is waited for.
    int stream;
    std::vector<std::string> kept;

    void fixed(const char *line)
    {
        onvif_sync_fixed_line(line);
        if (stream < 2)
            kept.push_back(line);
    }
    // A false camcored_keeps still sends the line but leaves it out of the list. Were such a line
    // kept, lines_saved would wait its full time for it and the whole request would be refused.
    void number(const char *format, int value, bool camcored_keeps = true)
    {
        onvif_sync_number_line(format, value);
        // The text is built a second time because onvif_sync_number_line does not hand its own
        // back. Both buffers have 32 bytes, so the kept text equals the sent one even if it were
        // cut.
        char line[32];
        snprintf(line, sizeof line, format, value);
        if (stream < 2 && camcored_keeps)
            kept.push_back(line);
    }
};

// Whether the text holds the line `key = "value"` (a blank before "=" or not, as camcored
// reads it).
bool conf_holds(const std::string &text, const std::string &line)
{
    // Splits the line into a key and a value that keeps its quotes: size_2= "PIC_HD720" gives
    // size_2 and "PIC_HD720". A line without "=" or without two separate quotes can never be
    // found.
    const size_t eq = line.find('=');
    const size_t q1 = line.find('"'), q2 = line.rfind('"');
    if (eq == std::string::npos || q1 == std::string::npos || q2 <= q1)
        return false;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ')
        key.pop_back();
    const std::string value = line.substr(q1, q2 - q1 + 1);
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        // This compares only the start of the line. With the key fps_1, a line starting with
        // fps_10 passes here but is dropped below, where "=" must follow after optional blanks.
        if (l.compare(0, key.size(), key) != 0)
            continue;
        size_t i = key.size();
        while (i < l.size() && l[i] == ' ')
            ++i;
        if (i >= l.size() || l[i] != '=')
            continue;
        ++i;
        while (i < l.size() && l[i] == ' ')
            ++i;
        // The rest of the line must equal the quoted value exactly, so a trailing blank or
        // carriage return makes it a mismatch. A mismatch does not end the search, since a later
        // line with the same key may still match.
        if (l.compare(i, std::string::npos, value) == 0)
            return true;
    }
    return false;
}

// camcored rewrites video.conf from the lines on its own thread: they are saved once the file
// holds every one of them. A line that does not arrive within the wait was not saved (the
// file could not be written, or camcored did not take it).
bool lines_saved(const std::vector<std::string> &lines)
{
    // Without kept lines there is nothing to wait for, and an offline process reports success
    // without reading the file.
    if (lines.empty() || g_onvif_offline)
        return true;
    // The file is checked before the first sleep, so values already present return at once. With
    // 20 ms steps and a 2000 ms limit there are up to 101 checks and 100 sleeps. Only the sleeps
    // are counted, so the real time can be somewhat longer.
    for (int waited = 0;; waited += kSaveCheckStepMs) {
        std::string text;
        // Opened anew in each round to see the latest content. If it cannot be opened, the text
        // stays empty, no line is found and the wait goes on.
        std::ifstream f(krv_path("/data/video.conf"), std::ios::binary);
        if (f) {
            std::stringstream ss;
            ss << f.rdbuf();
            text = ss.str();
        }
        bool all = true;
        for (const std::string &l : lines)
            all = all && conf_holds(text, l);
        if (all)
            return true;
        if (waited >= kSaveWaitMs) {
            TRACE_T("the encoder settings did not reach video.conf\n\n");
            return false;
        }
        usleep(kSaveCheckStepMs * 1000);
    }
}

// The field rules of one stream (0, 1 or 2); true when the encoders must restart.
bool apply_encoder(int s, const tt__VideoEncoderConfiguration *c, sent_lines &out)
{
    onvif_video_encoder_configuration_t &e = g_stVideoEncoderConfigurations.stVideoEncoderCfg[s];
    static const char *const kProtocol[3] = {"protocol_1", "protocol_2", "protocol_3"};
    static const char *const kQfactor[3] = {"qfactor_1 = \"%d\"", "qfactor_2= \"%d\"", "qfactor_3= \"%d\""};
    static const char *const kFps[3] = {"fps_1 = \"%d\"", "fps_2 = \"%d\"", "fps_3 = \"%d\""};
    static const char *const kBps[3] = {"bps_1 = \"%d\"", "bps_2 = \"%d\"", "bps_3 = \"%d\""};
    static const char *const kGop[3] = {"gop_1 = \"%d\"", "gop_2 = \"%d\"", "gop_3 = \"%d\""};
    bool changed = false;
    char line[32];

    const int encoding = int(c->Encoding);
    if (encoding != e.s32Encoding) {
        e.s32Encoding = encoding;
        changed = true;
        const char *name = nullptr;
        // Value 0 is sent as MJPEG only for the first two streams, and 2 as H264 for all three.
        // Any other encoding changes the table and asks for a restart without a line.
        if (encoding == 0 && s < 2)
            name = "MJPEG";
        else if (encoding == 2)
            name = "H264";
        if (name) {
            snprintf(line, sizeof line, "%s = \"%s\"", kProtocol[s], name);
            out.fixed(line);
        }
    }
    if (c->Quality != e.f32Quality) {
        e.f32Quality = c->Quality;
        changed = true;
        int q = whole_number(c->Quality);
        // The line carries at most 99 while the table keeps the requested value: 100 is stored as
        // 100 and sent as 99. Comparing later requests with the stored 100 therefore shows no
        // change. Only the main stream's line is waited for.
        out.number(kQfactor[s], q > 99 ? 99 : q, s == 0);
    }
    if (c->Resolution && (c->Resolution->Width != e.s32Width || c->Resolution->Height != e.s32Height)) {
        e.s32Width = c->Resolution->Width;
        e.s32Height = c->Resolution->Height;
        changed = true;
        if (const char *size = onvif_size_line(s, e.s32Width, e.s32Height))
            out.fixed(size);
    }
    if (const tt__VideoRateControl *rc = c->RateControl) {
        if (rc->FrameRateLimit != e.s32FrameRateLimit) {
            e.s32FrameRateLimit = rc->FrameRateLimit;
            // The main stream's frame rate goes to camcored's file without a restart.
            if (s != 0)
                changed = true;
            out.number(kFps[s], rc->FrameRateLimit);
            if (s == 0)
                g_video_framerate = rc->FrameRateLimit;
            else if (s == 1)
                g_sub_video_framerate = rc->FrameRateLimit;
        }
        // The interval lives only in the table; no line is sent for it, though a change still asks
        // for a restart.
        if (rc->EncodingInterval != e.s32EncodingInterval) {
            e.s32EncodingInterval = rc->EncodingInterval;
            changed = true;
        }
        if (rc->BitrateLimit != e.s32BitrateLimit) {
            e.s32BitrateLimit = rc->BitrateLimit;
            changed = true;
            out.number(kBps[s], rc->BitrateLimit);
        }
    }
    // A GovLength below 2 is passed over without a fault and the stored value stays. The upper
    // limit of 60 was enforced by the caller.
    if (c->H264 && c->H264->GovLength >= 2 && c->H264->GovLength != e.s32H264GovLength) {
        e.s32H264GovLength = c->H264->GovLength;
        changed = true;
        out.number(kGop[s], c->H264->GovLength);
    }
    if (const tt__MulticastConfiguration *m = c->Multicast) {
        // A new IPv4 text is copied, cut to the field's size if need be, but does not by itself
        // ask for a restart; a changed address type does.
        if (m->Address) {
            if (m->Address->IPv4Address)
                snprintf(e.stMulticast.aszIPv4Address, sizeof e.stMulticast.aszIPv4Address, "%s",
                         m->Address->IPv4Address);
            if (int(m->Address->Type) != e.stMulticast.s32Type) {
                e.stMulticast.s32Type = int(m->Address->Type);
                changed = true;
            }
        }
        // Port, TTL and auto-start are stored together when one of them differs. They go into the
        // table only, with no settings-sync line.
        if (m->Port != e.stMulticast.s32Port || m->TTL != e.stMulticast.s32TTL ||
            int(m->AutoStart) != e.stMulticast.s32AutoStart) {
            e.stMulticast.s32Port = m->Port;
            e.stMulticast.s32TTL = m->TTL;
            e.stMulticast.s32AutoStart = m->AutoStart ? 1 : 0;
            changed = true;
        }
    }
    return changed;
}
} // namespace

// All range checks come before the first store, so a refused request leaves the table and
// video.conf as they were. After that the order is fixed: find the stream, copy the old values,
// apply, wait for the file, then notify. The quality needs its own finite test because a NaN
// passes both range comparisons.
int nvt__trt__SetVideoEncoderConfiguration(struct soap *soap, struct _trt__SetVideoEncoderConfiguration *req,
                                           struct _trt__SetVideoEncoderConfigurationResponse *)
{
    TRACE_T("ForcePersistence:%d\n\n", req ? int(req->ForcePersistence) : 0);
    const tt__VideoEncoderConfiguration *c = req ? req->Configuration : nullptr;
    if (!c)
        return SOAP_FAULT;
    if ((c->H264 && c->H264->GovLength > 60) || (c->MPEG4 && c->MPEG4->GovLength > 60))
        return no_config(soap, "The H264 GovLength is out of the range. ");
    if (c->Resolution) {
        // The larger limit applies only when the request carries an H264 part: a width of 3840
        // passes with it and is refused without it, where 1920 is the most.
        const int max_w = c->H264 ? 3840 : 1920, max_h = c->H264 ? 2160 : 1080;
        if (c->Resolution->Width > max_w || c->Resolution->Width < 1)
            return no_config(soap, "The width is out of the range. ");
        if (c->Resolution->Height > max_h || c->Resolution->Height < 1)
            return no_config(soap, "The height is out of the range. ");
    }
    // The other values within what the encoder options announce and camcored's video settings
    // hold, so nothing is stored or sent that the camera would not take.
    if (!std::isfinite(c->Quality) || c->Quality < kQualityMin || c->Quality > kQualityMax)
        return no_config(soap, "The quality is out of the range. ");
    if (const tt__VideoRateControl *rc = c->RateControl) {
        if (rc->FrameRateLimit < kFrameRateMin || rc->FrameRateLimit > kFrameRateMax)
            return no_config(soap, "The frame rate is out of the range. ");
        if (rc->EncodingInterval < kIntervalMin || rc->EncodingInterval > kIntervalMax)
            return no_config(soap, "The encoding interval is out of the range. ");
        if (rc->BitrateLimit < kBitrateMin || rc->BitrateLimit > kBitrateMax)
            return no_config(soap, "The bitrate is out of the range. ");
    }
    if (const tt__MulticastConfiguration *m = c->Multicast) {
        if (m->Port < 0 || m->Port > 65535 || m->TTL < 0 || m->TTL > 255)
            return no_config(soap, "The multicast port or TTL is out of the range. ");
        // A missing or empty address skips the check; an empty one is still copied later and
        // clears the stored text.
        if (m->Address && m->Address->IPv4Address && m->Address->IPv4Address[0] &&
            !ipv4_text_check(m->Address->IPv4Address))
            return no_config(soap, "The multicast address is invalid. ");
    }
    if (!c->token)
        return SOAP_OK;
    krv_delay_s(3);
    int stream = -1;
    // The first entry whose token matches wins, as the loop stops once stream is set. An unknown
    // token, like a missing one, is answered with SOAP_OK and changes nothing.
    for (int i = 0; i < 3 && stream < 0; ++i)
        if (strcmp(c->token, g_stVideoEncoderConfigurations.stVideoEncoderCfg[i].asztoken) == 0)
            stream = i;
    if (stream < 0)
        return SOAP_OK;
    onvif_video_encoder_configuration_t &entry = g_stVideoEncoderConfigurations.stVideoEncoderCfg[stream];
    // A full copy, taken before apply_encoder writes through to the same entry. The two frame rate
    // globals lie outside the entry and need their own copies to be put back.
    const onvif_video_encoder_configuration_t before = entry;
    const int32_t framerates[2] = {g_video_framerate, g_sub_video_framerate};
    sent_lines lines{stream, {}};
    const bool restart = apply_encoder(stream, c, lines);
    // The wait must come before the notification, because camcored restarts its encoders from
    // video.conf and would otherwise read the old values. It also runs when no restart is due, as
    // after a change of the main stream's frame rate alone.
    if (!lines_saved(lines.kept)) {
        // Not saved: the table keeps the old values and the encoders are not restarted.
        entry = before;
        g_video_framerate = framerates[0];
        g_sub_video_framerate = framerates[1];
        return onvif_not_saved(soap);
    }
    if (restart) {
        usleep(30 * 1000);
        static const unsigned char kRestart[6] = {0x88, 0x0B, 0x01, 0x04, 0x10, 0xFF};
        send_ptz_cmd(kRestart, sizeof kRestart);
        // The SOAP answer is held back for this half second after the notification.
        usleep(500 * 1000);
    }
    return SOAP_OK;
}

// Authentication comes first: a nonzero result is returned as it is, before the request is looked
// at.
int __trt__SetVideoEncoderConfiguration(struct soap *soap, struct _trt__SetVideoEncoderConfiguration *req,
                                        struct _trt__SetVideoEncoderConfigurationResponse *resp)
{
    onvif_entry_line(__LINE__, __func__);
    if (int r = onvif_entry_auth(soap, false))
        return r;
    return nvt__trt__SetVideoEncoderConfiguration(soap, req, resp);
}
