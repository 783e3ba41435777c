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

void start_media(rtsp_worker_t *slot, INTERNAL_RTSP *info, rtsp_media_t &m, int s, int codec)
{
    stream_sink_t *sink =
        m.tcp ? rtp_create_tcpsink(info->fd, m.ssrc, (int)m.interleaved, m.media_uri.c_str(), slot)
              : rtp_create_udpsink2(&info->peer_addr, (int)m.client_port, m.server_sock, m.ssrc, m.media_uri.c_str());
    if (!sink || sink == KRV_INVALID_SINK) {
        m.state = RTSP_MEDIA_SETUP; // a later PLAY may try again
        return;
    }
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
    const char *track = strstr(req->uri, "/trackID=0");
    if (!track)
        track = strstr(req->uri, "/trackID=1");
    if (!track)
        return rtsp_res_404(req);
    if (!info || info->described_uri.empty()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "warning: rtsp_info is NULL! and return NULL\n");
        return nullptr;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "without stream number! try to fix it!\n");
    std::string uri = info->described_uri + track;
    if (!replace_uri(req, uri))
        return rtsp_res_501(req);
    if (req->cast == 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Multicast! Not support!\n");
        return rtsp_res_501(req);
    }
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        for (const rtsp_source_t &src : info->sources) {
            if (src.global_uri.compare(0, info->described_uri.size(), info->described_uri) != 0)
                continue;
            for (const rtsp_media_t &m : src.medias)
                if (starts_with(m.media_uri, req->uri))
                    return setup_res(info, m, req);
            break;
        }
    }
    rtsp_media_t m;
    m.media_uri = uri;
    m.ssrc = get_ssrc();
    m.client_port = req->client_port;
    m.server_port = get_server_port();
    m.tcp = req->tcp;
    m.interleaved = (uint32_t)req->interleaved;
    if (!m.tcp) {
        m.server_sock = serversock_generator(&info->peer_addr, (uint16_t)m.server_port, req->client_port);
        if (m.server_sock < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "serversock_generator error\n");
            return rtsp_res_501(req);
        }
    }
    std::lock_guard<std::mutex> lk(rtsp_server_mutex);
    info->peer_addr.sin_port = htons(req->client_port);
    rtsp_source_t *src = nullptr;
    for (rtsp_source_t &s : info->sources)
        if (s.global_uri.compare(0, info->described_uri.size(), info->described_uri) == 0) {
            src = &s;
            break;
        }
    if (!src) {
        info->sources.emplace_back();
        src = &info->sources.back();
        src->global_uri = info->described_uri;
    }
    src->medias.push_back(m);
    return setup_res(info, m, req);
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
