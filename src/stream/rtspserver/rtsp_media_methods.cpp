// SETUP, PLAY and TEARDOWN: the media of a session, their RTP sinks and their removal.
// Media lists change under the server mutex (the media-send error handler walks them from the
// frame pump); sinks are made and destroyed outside it.
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_server.h"

#include "video/krv_avi/krv_encode_ctl.h"
#include "krv_log.h"
#include "video/krv_video.h"
#include "stream/myrtp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#define LOG_TAG "SOC"

namespace {

// The request's URI replaced by a malloc'd text (the worker frees it after the reply).
bool replace_uri(rtsp_request_t *req, const std::string &uri)
{
    char *copy = (char *)malloc(uri.size() + 1 + 32);
    if (!copy)
        return false;
    memcpy(copy, uri.c_str(), uri.size() + 1);
    free(req->uri);
    req->uri = copy;
    return true;
}

bool starts_with(const std::string &text, const char *prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

rtsp_response_t *setup_res(const INTERNAL_RTSP *info, const rtsp_media_t &m, const rtsp_request_t *req)
{
    return new_rtsp_setup_res((int)info->session, req->cast, (uint16_t)m.server_port, (uint16_t)m.client_port,
                              m.ssrc, (int)m.interleaved, req);
}

// The track a SETUP URI names after its first "/trackID=": 0 or 1, followed by the end of
// the URI or by '/', '?' or ';'. -1 for anything else (trackID=1000 is not track 1). *at is
// the "/trackID=" found, null when there is none.
int setup_track(const char *uri, const char **at)
{
    const char *t = strstr(uri, "/trackID=");
    *at = t;
    if (!t)
        return -1;
    const char *d = t + strlen("/trackID=");
    if ((d[0] != '0' && d[0] != '1') || (d[1] != '\0' && !strchr("/?;", d[1])))
        return -1;
    return d[0] - '0';
}

// The source of the session's described URI, or null.
rtsp_source_t *source_of(INTERNAL_RTSP *info)
{
    for (rtsp_source_t &s : info->sources)
        if (s.global_uri == info->described_uri)
            return &s;
    return nullptr;
}

rtsp_media_t *media_of(rtsp_source_t *src, int track)
{
    for (rtsp_media_t &m : src->medias)
        if (m.track == track)
            return &m;
    return nullptr;
}

size_t session_medias(const INTERNAL_RTSP *info)
{
    size_t n = 0;
    for (const rtsp_source_t &s : info->sources)
        n += s.medias.size();
    return n;
}

// The first channel of a pair for an interleaved media: the one asked for (0 or 2, -1 none)
// when no other interleaved media of the session uses it, else the lowest free even channel.
uint32_t free_channel(const INTERNAL_RTSP *info, const rtsp_media_t *self, int asked)
{
    auto used = [&](uint32_t ch) {
        for (const rtsp_source_t &s : info->sources)
            for (const rtsp_media_t &m : s.medias)
                if (&m != self && m.tcp && m.interleaved == ch)
                    return true;
        return false;
    };
    if (asked >= 0 && !used((uint32_t)asked))
        return (uint32_t)asked;
    uint32_t ch = 0;
    while (used(ch))
        ch += 2;
    return ch;
}

void start_media(rtsp_worker_t *slot, INTERNAL_RTSP *info, rtsp_media_t &m, int s, int codec)
{
    stream_sink_t *sink =
        m.tcp ? rtp_create_tcpsink(info->fd, m.ssrc, (int)m.interleaved, m.media_uri.c_str(), slot)
              : rtp_create_udpsink2(&info->peer_addr, (int)m.client_port, m.server_sock, m.ssrc, m.media_uri.c_str());
    if (!sink || sink == KRV_INVALID_SINK) {
        m.state = RTSP_MEDIA_SETUP; // a later PLAY may try again
        return;
    }
    sink_set_video_form(sink, info->video_form);
    // Only the streams the settings hold have an encoder to ask.
    if (s >= 0 && s < KRV_VIDEO_STREAMS && (codec == 96 || codec == 265))
        krv_force_idr_frame(s, codec == 265 ? 1 : 0);
    slot->streaming = 1;
    m.sink = sink;
    m.state = RTSP_MEDIA_STARTED;
}

} // namespace

rtsp_response_t *rtsp_server_setup(rtsp_worker_t *, rtsp_request_t *req, INTERNAL_RTSP *info)
{
    const char *at = nullptr;
    int track = setup_track(req->uri, &at);
    if (!at)
        return rtsp_res_404(req);
    if (!info || info->described_uri.empty()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "warning: rtsp_info is NULL! and return NULL\n");
        return nullptr;
    }
    if (track < 0 || !(info->tracks & (1u << track))) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "SETUP of a track the session does not describe\n");
        return rtsp_res_404(req);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "without stream number! try to fix it!\n");
    std::string uri = info->described_uri + at;
    if (!replace_uri(req, uri))
        return rtsp_res_501(req);
    if (req->cast == 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Multicast! Not support!\n");
        return rtsp_res_501(req);
    }
    // Only this worker changes the session's lists, so it reads them without the lock; its
    // changes are made under it (the media-send error handler walks them).
    rtsp_source_t *src = source_of(info);
    rtsp_media_t *have = src ? media_of(src, track) : nullptr;
    rtsp_media_t m;
    if (have) {
        if (have->tcp == req->tcp && (req->tcp || have->client_port == req->client_port))
            return setup_res(info, *have, req); // the same transport again
        if (have->state == RTSP_MEDIA_STARTED) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "the transport of a playing media is kept\n");
            return rtsp_res_status(455, req);
        }
        // Another transport for a media that does not play yet replaces the old one; the
        // media keeps its SSRC and server ports, so its old socket goes first.
        m = *have;
        int old = -1;
        {
            std::lock_guard<std::mutex> lk(rtsp_server_mutex);
            old = have->server_sock;
            have->server_sock = -1;
        }
        if (old >= 0)
            close(old);
    } else {
        if (session_medias(info) >= RTSP_SESSION_MEDIAS) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "session holds %d media, SETUP refused\n", RTSP_SESSION_MEDIAS);
            return rtsp_res_status(453, req);
        }
        m.media_uri = uri;
        m.track = track;
        m.ssrc = get_ssrc();
        m.server_port = get_server_port();
    }
    m.client_port = req->client_port;
    m.tcp = req->tcp;
    m.state = RTSP_MEDIA_SETUP;
    m.sink = nullptr;
    m.server_sock = -1;
    // An interleaved media gets a channel pair no other media of the session uses (the one
    // asked for when it is free): video and audio never share a channel.
    m.interleaved = m.tcp ? free_channel(info, have, req->interleaved) : 0;
    if (!m.tcp) {
        // A port the counter hands out may be taken by another socket of the camera: the
        // next pair is tried then.
        for (int tries = 0; m.server_sock < 0 && tries < 8; tries++) {
            if (tries > 0)
                m.server_port = get_server_port();
            m.server_sock = serversock_generator(&info->peer_addr, (uint16_t)m.server_port, req->client_port);
            if (m.server_sock < 0 && errno != EADDRINUSE)
                break;
        }
        if (m.server_sock < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "serversock_generator error\n");
            if (have) {
                std::lock_guard<std::mutex> lk(rtsp_server_mutex);
                src->medias.erase(src->medias.begin() + (have - src->medias.data()));
            }
            return rtsp_res_501(req);
        }
    }
    std::lock_guard<std::mutex> lk(rtsp_server_mutex);
    info->peer_addr.sin_port = htons(req->client_port);
    if (have) {
        *have = m;
        return setup_res(info, *have, req);
    }
    if (!src) {
        info->sources.emplace_back();
        src = &info->sources.back();
        src->global_uri = info->described_uri;
    }
    src->medias.push_back(m);
    return setup_res(info, m, req);
}

int rtsp_session_known(const INTERNAL_RTSP *info, int32_t client_session)
{
    return info && client_session == (int32_t)info->session && session_medias(info) > 0;
}

rtsp_response_t *rtsp_server_play(rtsp_worker_t *slot, rtsp_request_t *req, INTERNAL_RTSP *info)
{
    if (info->described_uri.empty() || !replace_uri(req, info->described_uri))
        return rtsp_res_501(req);
    const std::string &uri = info->described_uri;
    bool whole = false;
    for (size_t i = 0; i < info->sources.size(); i++) {
        rtsp_source_t &src = info->sources[i];
        if (src.global_uri != uri)
            continue;
        whole = true;
        for (size_t j = 0; j < src.medias.size(); j++) {
            if (src.medias[j].state == RTSP_MEDIA_STARTED)
                KRV_SYSLOG(LOG_INFO, LOG_TAG, " source %d media %d already start\n", (int)i, (int)j);
            else
                src.medias[j].state = RTSP_MEDIA_PENDING;
        }
        break;
    }
    for (rtsp_source_t &src : info->sources) {
        for (rtsp_media_t &m : src.medias)
            if (!whole && m.media_uri == uri) {
                if (m.state != RTSP_MEDIA_STARTED)
                    m.state = RTSP_MEDIA_PENDING;
                whole = true; // the first match only
            }
    }
    // Media to start need a player place; without one nothing starts and the client is told.
    bool starts = false;
    for (rtsp_source_t &src : info->sources)
        for (rtsp_media_t &m : src.medias)
            starts |= m.state == RTSP_MEDIA_PENDING;
    if (starts && !rtsp_worker_take_player(slot)) {
        for (rtsp_source_t &src : info->sources)
            for (rtsp_media_t &m : src.medias)
                if (m.state == RTSP_MEDIA_PENDING)
                    m.state = RTSP_MEDIA_SETUP;
        return rtsp_res_status(503, req);
    }
    int s = get_uri_stream_index(uri.c_str());
    int codec = get_config_enType(s);
    for (rtsp_source_t &src : info->sources)
        for (rtsp_media_t &m : src.medias)
            if (m.state == RTSP_MEDIA_PENDING)
                start_media(slot, info, m, s, codec);
    if (starts && !slot->streaming)
        rtsp_worker_drop_player(slot); // no sink could be made: the place goes back
    return rtsp_ok_res(req);
}

rtsp_response_t *rtsp_server_teardown(rtsp_worker_t *slot, rtsp_request_t *req)
{
    INTERNAL_RTSP *info = slot->rtsp_info;
    std::vector<rtsp_media_t> removed;
    bool session_gone = false;
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        if (strstr(req->uri, "/trackID")) {
            for (size_t i = 0; i < info->sources.size(); i++) {
                std::vector<rtsp_media_t> &medias = info->sources[i].medias;
                for (size_t j = 0; j < medias.size();) {
                    if (!starts_with(medias[j].media_uri, req->uri)) {
                        j++;
                        continue;
                    }
                    KRV_SYSLOG(LOG_INFO, LOG_TAG, "delete media: s:%d m:%d uri:%s\n", (int)i, (int)j,
                               medias[j].media_uri.c_str());
                    removed.push_back(medias[j]);
                    medias.erase(medias.begin() + (long)j);
                }
            }
            std::erase_if(info->sources, [](const rtsp_source_t &s) { return s.medias.empty(); });
            session_gone = info->sources.empty();
        } else {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "delete all medias !\n");
            session_gone = true;
        }
        if (session_gone)
            slot->rtsp_info = nullptr;
    }
    for (rtsp_media_t &m : removed)
        rtsp_media_take_down(info, &m);
    if (session_gone) {
        for (rtsp_source_t &src : info->sources)
            for (rtsp_media_t &m : src.medias)
                rtsp_media_take_down(info, &m);
        rtsp_session_free(info);
    }
    return rtsp_ok_res(req);
}
