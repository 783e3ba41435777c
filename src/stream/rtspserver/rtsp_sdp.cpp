// Session descriptions (SDP) for DESCRIBE: the standard one, built from the stream's settings
// and the parameter sets the frame pump captured, and the alternative one of the av_stream
// URI family with its fixed attribute lines. Video is always track 0, audio track 1.
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_text.h"

#include "audio/krv_aacenc.h"
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "krv_log.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Writes session descriptions into a fixed-size buffer and wraps them in 200 replies. The standard
// path picks the stream from the URI, then appends session lines, a video block and, if wanted, an
// audio block; the alternative path is given its stream by the caller and uses its own video block
// but the same audio writer. The pieces append to one rtsp_text_out, so their order is the order
// of the SDP, and its ok flag is checked once at the end. Settings and parameter sets are read
// afresh for each description.
#define LOG_TAG "SOC"

namespace {

// Values of the audio setting as get_audio_type() returns them, not RTP payload types: PCMU is
// announced as payload 0 and PCMA as 8.
enum { AUDIO_PCMA = 19, AUDIO_PCMU = 20 };
// Values of the video setting. Both codecs are announced as dynamic payload type 96, so 265 never
// reaches the SDP.
enum { CODEC_H264 = 96, CODEC_H265 = 265 };

// A text of the frame pump's store, copied with a terminator whatever the pump is writing.
struct pset_text {
    char s[VENC_PARAM_SET_MAX];
};
pset_text copy_pset(const char *src)
{
    pset_text t;
    // The length is measured once and the copy gets its own terminator at that place, so a change
    // of the source in between cannot make the text run on.
    size_t n = strnlen(src, VENC_PARAM_SET_MAX - 1);
    memcpy(t.s, src, n);
    t.s[n] = '\0';
    return t;
}

// The camera address the client reached, as dotted text.
void local_address(int fd, char *out, size_t size)
{
    sockaddr_in in = {};
    socklen_t len = sizeof in;
    if (getsockname(fd, (sockaddr *)&in, &len) != 0 || in.sin_family != AF_INET ||
        !inet_ntop(AF_INET, &in.sin_addr, out, (socklen_t)size))
        snprintf(out, size, "0.0.0.0");
}

// Stream of the standard description: 0 main, 1 sub, 2 for a path naming neither.
int sdp_stream_of(const char *uri)
{
    const char *path = rtsp_uri_path(uri);
    // The two-digit names must be tested before the single digits: "12" also contains a '1' and
    // would otherwise be taken for the main stream. So "/12" gives 1, "/2" gives 1, "/1" gives 0
    // and "/live" gives 2. A URI without a path means the main stream.
    if (!path || strstr(path, "11"))
        return 0;
    if (strstr(path, "12"))
        return 1;
    if (strchr(path, '1'))
        return 0;
    if (strchr(path, '2'))
        return 1;
    return 2;
}

// s indexes the parameter-set arrays, so the caller must have checked its range. The media port is
// 0 because the real ports are agreed in SETUP.
void put_video(rtsp_text_out *o, int s)
{
    char size[32] = "";
    get_videosize_str(s, size);
    switch (get_config_enType(s)) {
    case CODEC_H265: {
        pset_text vps = copy_pset(vps_base64[s]), sps = copy_pset(sps_base64[s]), pps = copy_pset(pps_base64[s]);
        rtsp_put(o, "m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\na=rtpmap:96 H265/90000\r\n"
               "a=fmtp:96 sprop-vps=%s;sprop-sps=%s;sprop-pps=%s\r\na=framesize:96 %s\r\n",
            vps.s, sps.s, pps.s, size);
        break;
    }
    case CODEC_H264: {
        // The profile text is copied with a bound and its own terminator too, for the same reason
        // as the parameter sets.
        char plid[sizeof profile_level_id[0]];
        size_t n = strnlen(profile_level_id[s], sizeof plid - 1);
        memcpy(plid, profile_level_id[s], n);
        plid[n] = '\0';
        pset_text sps = copy_pset(sps_base64[s]), pps = copy_pset(pps_base64[s]);
        rtsp_put(o, "m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\na=rtpmap:96 H264/90000\r\n"
               "a=fmtp:96 packetization-mode=1;profile-level-id=%s;sprop-parameter-sets=%s,%s\r\n"
               "a=framesize:96 %s\r\n",
            plid, sps.s, pps.s, size);
        break;
    }
    // A codec that is neither H.264 nor H.265 is announced as JPEG, with its static payload type
    // 26.
    default:
        rtsp_put(o, "m=video 0 RTP/AVP 26\r\na=control:trackID=0\r\na=rtpmap:26 JPEG/90000\r\na=framesize:26 %s\r\n", size);
        break;
    }
}

// The audio block; alt adds the connection line of the alternative description's AAC block.
// It names what the audio frames carry (encoding, rate, channels), which a change of the
// settings alters only with the audio restart that makes such frames.
void put_audio(rtsp_text_out *o, int, bool alt)
{
    int type = KRV_AUDIO_AAC, channels = 2;
    unsigned rate = 0;
    krv_audio_carried_form(&type, &rate, &channels);
    // PCMU is settled first by the setting; its line is fixed at 8000 Hz and uses neither the rate
    // nor the channels read above.
    if (get_audio_type() == AUDIO_PCMU) {
        rtsp_put(o, "m=audio 0 RTP/AVP 0\r\na=control:trackID=1\r\na=rtpmap:0 PCMU/8000\r\n");
        return;
    }
    if (type != KRV_AUDIO_AAC) {
        char ch[16] = "";
        // The channel count is optional in rtpmap and means one when absent, so only more than one
        // channel adds a suffix, such as "/2".
        if (channels > 1)
            snprintf(ch, sizeof ch, "/%d", channels);
        rtsp_put(o, "m=audio 0 RTP/AVP 8\r\na=control:trackID=1\r\na=rtpmap:8 PCMA/%u%s\r\n", rate, ch);
        return;
    }
    // AAC-LC AudioSpecificConfig: object type 2, the rate's index, the channel configuration.
    int index = krv_adts_rate_index(rate);
    // Five bits of object type, four of rate index, four of channels, then three zero bits. 16000
    // Hz mono has index 8: 0x1000 | 0x400 | 0x08 gives config=1408.
    unsigned config = (2u << 11) | ((unsigned)(index < 0 ? 15 : index) << 7) | ((unsigned)channels << 3);
    rtsp_put(o, "m=audio 0 RTP/AVP 104\r\n%sa=control:trackID=1\r\na=rtpmap:104 MPEG4-GENERIC/%u/%d\r\n"
           "a=fmtp:104 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
           "indexdeltalength=3;config=%04X\r\n",
        alt ? "c=IN IP4 0.0.0.0\r\n" : "", rate, channels, config);
}

// Media_header lines of the alternative description by audio state and video codec.
const char *media_header(int codec, int audio)
{
    static const char *const headers[3][2] = {
        // H.264, H.265
        {"494D4B48010200000400000111710110401F000000FA000000000000000000000000000000000000",
         "494D4B48010200000400050011710110401F000000FA000000000000000000000000000000000000"}, // G.711
        {"494D4B4801020000040000010120011080BB0000803E000000000000000000000000000000000000",
         "494D4B4801020000040005000120011080BB0000803E000000000000000000000000000000000000"}, // AAC
        {"494D4B48010200000400000100000000000000000000000000000000000000000000000000000000",
         "494D4B48010200000400050000000000000000000000000000000000000000000000000000000000"}, // off
    };
    if (codec != CODEC_H264 && codec != CODEC_H265)
        return "494D4B48010100000400040010710110401F000000FA000000000000000000000000000000000000";
    // Audio switched off wins over the audio type, and a type that is not G.711 counts as AAC.
    // With audio on, PCMU and H.265 pick headers[0][1].
    int row = !get_audio_switch_flag() ? 2 : (audio == AUDIO_PCMA || audio == AUDIO_PCMU) ? 0 : 1;
    return headers[row][codec == CODEC_H265 ? 1 : 0];
}

void put_alt_video(rtsp_text_out *o, int m)
{
    int w = 0, h = 0;
    get_stream_pic_size(m, &w, &h);
    int codec = get_config_enType(m);
    rtsp_put(o, "m=video 0 RTP/AVP %d\r\nc=IN IP4 0.0.0.0\r\n", codec == CODEC_H264 || codec == CODEC_H265 ? 96 : 26);
    // The profile and parameter sets here are constants, unlike in put_video; only the picture
    // size follows the stream's settings.
    if (codec == CODEC_H264) {
        rtsp_put(o, "b=AS:2097\r\na=x-dimensions:%d,%d\r\na=control:trackID=0\r\na=rtpmap:96 H264/90000\r\n"
               "a=fmtp:96 packetization-mode=1;profile-level-id=4d001f;"
               "sprop-parameter-sets=Z00AKpY1QPAET8s3AQEBAg==,aO48gA==\r\n",
            w, h);
    } else if (codec == CODEC_H265) {
        rtsp_put(o, "b=AS:5000\r\na=recvonly\r\na=x-dimensions:%d,%d\r\na=control:trackID=0\r\na=rtpmap:96 H265/90000\r\n",
            w, h);
    } else {
        rtsp_put(o, "b=AS:5000\r\na=recvonly\r\na=x-dimensions:%d,%d\r\na=control:trackID=0\r\na=rtpmap:26 JPEG/90000\r\n"
               "a=appversion:1.0\r\n",
            w, h);
    }
}

} // namespace

// Returns the length of the text, 0 for bad arguments or a text that does not fit, and -1 when the
// URI names no stream. Callers need the last two apart, as only -1 becomes a 404.
int mypack_sdp(int fd, const struct sockaddr *peer, const rtsp_request_t *req, char *buf, int size)
{
    if (!req || !buf || size <= 0)
        return 0;
    int s = sdp_stream_of(req->uri);
    if (s < 0 || s >= KRV_VIDEO_STREAMS) // the settings hold the main and the sub stream only
        return -1;
    char addr[INET_ADDRSTRLEN];
    local_address(fd, addr, sizeof addr);
    rtsp_text_out o = {buf, size, 0, true};
    buf[0] = '\0';
    rtsp_put(&o, "v=0\r\no=CameraStreaming 3132335948 1236907222000 IN IP4 %s\r\n", addr);
    rtsp_put(&o, "s=10\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n");
    put_video(&o, s);
    // A local peer gets a description with video only, even when audio is switched on.
    if (rtsp_peer_is_local(peer))
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "H5 sdp do not need audio!\n");
    else if (get_audio_switch_flag() == 1)
        put_audio(&o, s, false);
    return o.ok ? o.len : 0;
}

rtsp_response_t *rtsp_describe_res(int fd, const struct sockaddr *peer, const rtsp_request_t *req)
{
    char sdp[RTSP_SDP_SIZE];
    int n = mypack_sdp(fd, peer, req, sdp, sizeof sdp);
    if (n < 0) {
        // req cannot be null here: mypack_sdp answers a null request with 0, not with -1.
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "no such stream: %s\n", req->uri);
        return rtsp_res_404(req);
    }
    if (n == 0)
        return nullptr;
    rtsp_response_t *res = new_rtsp_res(200, 0, 0, 0, 0, n, sdp, 0, req);
    if (res)
        res->session = -1;
    return res;
}

rtsp_response_t *rtsp_alt_describe_res(int fd, const struct sockaddr *peer, const rtsp_request_t *req, int stream)
{
    (void)peer; // the alternative description carries audio for local clients too
    // A stream out of range gives a 404, but without a request there is nothing to answer, so the
    // result is null, as it is when the text does not fit.
    if (!req || stream < 0 || stream >= KRV_VIDEO_STREAMS)
        return req ? rtsp_res_404(req) : nullptr;
    const char *name = stream == 0 ? "main" : "sub";
    char addr[INET_ADDRSTRLEN], sdp[RTSP_SDP_SIZE];
    local_address(fd, addr, sizeof addr);
    rtsp_text_out o = {sdp, sizeof sdp, 0, true};
    rtsp_put(&o, "v=0\r\no=- 1375660804183720 1 IN IP4 %s\r\n", addr);
    rtsp_put(&o, "s=mpeg4/ch01/%s/av_stream\r\ni=mpeg4/ch01/%s/av_stream\r\n", name, name);
    rtsp_put(&o, "t=0 0\r\na=tool:Super Streaming Media v2015.03.14\r\na=type:broadcast\r\na=control:*\r\n"
            "a=range:npt=0-\r\n");
    rtsp_put(&o, "a=x-qt-text-nam:mpeg4/ch01/%s/av_stream\r\na=x-qt-text-inf:mpeg4/ch01/%s/av_stream\r\n", name, name);
    put_alt_video(&o, stream);
    // Audio must come after the video block: attribute lines belong to the m= line before them.
    if (get_audio_switch_flag() == 1)
        put_audio(&o, 0, true);
    rtsp_put(&o, "a=Media_header:MEDIAINFO=%s;\r\n", media_header(get_config_enType(stream), get_audio_type()));
    rtsp_put(&o, "a=appversion:1.0\r\n");
    if (!o.ok)
        return nullptr;
    rtsp_response_t *res = new_rtsp_res(200, 0, 0, 0, 0, o.len, sdp, 0, req);
    if (res)
        res->session = -1;
    return res;
}

// Writes only the control line of the session and, for each media, its m= line and control, with
// no v= or o= lines. A missing session control becomes "*", a missing media control an empty
// value.
int pack_sdp_medias(const sdp_medias_t *m, char *buf, int size)
{
    if (!m || !buf || size <= 0)
        return 0;
    rtsp_text_out o = {buf, size, 0, true};
    buf[0] = '\0';
    rtsp_put(&o, "a=control:%s\r\n", m->control ? m->control : "*");
    for (int i = 0; i < m->n_medias; i++) {
        const sdp_media_t &md = m->medias[i];
        rtsp_put(&o, "m=%s %d RTP/AVP %d\r\n", md.video ? "video" : "audio", md.port, md.payload);
        rtsp_put(&o, "a=control:%s\r\n", md.control ? md.control : "");
    }
    return o.ok ? o.len : 0;
}

// Frees what the struct owns but not the struct itself, which stays with the caller. Clearing the
// pointers and the count makes a second call free nothing.
void free_sdp_medias(sdp_medias_t *m)
{
    if (!m)
        return;
    for (int i = 0; i < m->n_medias; i++)
        free(m->medias[i].control);
    free(m->medias);
    free(m->control);
    m->medias = nullptr;
    m->control = nullptr;
    m->n_medias = 0;
}
