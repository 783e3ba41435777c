// The session-less methods and DESCRIBE: OPTIONS, GET_PARAMETER (keep-alive), the plain 200
// answer, and DESCRIBE, which makes the connection's session, checks the digest and fixes
// the described stream URI.
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_server.h"

#include "krv_log.h"
#include "stream/myrtp.h"
#include "video/krv_video.h"

#include <netinet/in.h>
#include <poll.h>

#include <cstring>
#include <string>

#define LOG_TAG "SOC"

namespace {

struct described_t {
    int n;         // stream digit of the described URI: 1, 2 or 3
    int alt;       // 1 the alternative (av_stream) description
    int alt_stream; // 0 main, 1 sub
};

// The stream digit by the request path (from the first '/' at or after the 9th character).
described_t describe_path(const char *path)
{
    size_t len = strlen(path);
    auto has = [&](const char *w) { return strstr(path, w) != nullptr; };
    if (len == 2)
        return {path[1] == '1' ? 1 : path[1] == '2' ? 2 : 3, 0, 0};
    if (len == 3)
        return {!strcmp(path, "/11") ? 1 : !strcmp(path, "/12") ? 2 : 3, 0, 0};
    if (len == 8)
        return {has("stream1") ? 1 : has("stream2") ? 2 : 3, 0, 0};
    if (len == 9)
        return {has("/live/av0") ? 1 : has("/live/av1") ? 2 : 3, 0, 0};
    if (has("sub"))
        return {2, 1, 1};
    if (has("main"))
        return {1, 1, 0};
    return {3, 0, 0};
}

INTERNAL_RTSP *make_session(rtsp_worker_t *slot, rtsp_request_t *req)
{
    INTERNAL_RTSP *info = new (std::nothrow) INTERNAL_RTSP();
    if (!info)
        return nullptr;
    get_session_id(&info->session);
    req->session = (int32_t)info->session;
    info->fd = slot->fd;
    memcpy(&info->peer_addr, &slot->peer_addr, sizeof(info->peer_addr));
    std::lock_guard<std::mutex> lk(rtsp_server_mutex);
    slot->rtsp_info = info;
    return info;
}

} // namespace

rtsp_response_t *rtsp_server_options(rtsp_worker_t *, rtsp_request_t *req)
{
    return rtsp_options_res(req);
}

rtsp_response_t *rtsp_server_ok(rtsp_worker_t *, rtsp_request_t *req)
{
    return rtsp_ok_res(req);
}

rtsp_response_t *rtsp_server_getparameter(rtsp_worker_t *slot, rtsp_request_t *req)
{
    if (!slot->rtsp_info) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "!rtsp_info\n");
        return rtsp_res_501(req);
    }
    return rtsp_ok_res(req);
}

namespace
{

uint64_t login_key(const rtsp_worker_t *slot)
{
    const sockaddr_in *a = (const sockaddr_in *)&slot->peer_addr;
    return a->sin_family == AF_INET ? (1ull << 32) | a->sin_addr.s_addr : 0;
}

// A login try of an address and account that failed too often waits its turn; false when the
// connection ended (or was taken over) meanwhile.
bool wait_login_turn(rtsp_worker_t *slot, const rtsp_request_t *req)
{
    bool a_try = req->realm[0] && req->nonce[0] && req->response[0] && slot->nonce.value[0] &&
                 strcmp(req->nonce, slot->nonce.value) == 0;
    if (!a_try)
        return true;
    for (;;) {
        long long wait = rtsp_login_backoff().turn(krv_login_backoff_t::key(login_key(slot)), req->username, rtsp_now_ms());
        if (wait <= 0)
            return true;
        pollfd p{slot->fd, POLLRDHUP, 0};
        if (poll(&p, 1, (int)(wait < 1000 ? wait : 1000)) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            return false;
    }
}

} // namespace

rtsp_response_t *rtsp_server_describe(rtsp_worker_t *slot, rtsp_request_t *req, INTERNAL_RTSP *info)
{
    if (!info && !(info = make_session(slot, req))) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "calloc INTERNAL_RTSP failed for %s\n", req->uri);
        return nullptr;
    }
    const sockaddr *peer = (const sockaddr *)&slot->peer_addr;
    if (get_rtsp_auth_en() == 1 && !rtsp_peer_is_local(peer)) {
        // Wrong logins slow their address's tries of their account down (only those): its next
        // tries of that account wait longer, another account's logins from there do not.
        if (!wait_login_turn(slot, req))
            return rtsp_unauthorized_res(&slot->nonce, req, rtsp_now_ms(), false);
        rtsp_response_t *challenge = nullptr;
        int outcome = RTSP_TRY_NONE;
        int login = rtsp_auth_check(&slot->nonce, req, rtsp_now_ms(), &challenge, &outcome);
        if (outcome == RTSP_TRY_RIGHT)
            rtsp_login_backoff().passed(krv_login_backoff_t::key(login_key(slot)), req->username);
        else if (outcome == RTSP_TRY_WRONG)
            rtsp_login_backoff().failed(krv_login_backoff_t::key(login_key(slot)), req->username, rtsp_now_ms());
        if (!login)
            return challenge;
        slot->login = login;
    }
    size_t uri_len = strlen(req->uri);
    if (uri_len >= 64) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "uri_len too long:%d\n", (int)uri_len);
        return rtsp_res_404(req);
    }
    const char *path = rtsp_uri_path(req->uri);
    described_t d = path ? describe_path(path) : described_t{1, 0, 0};
    std::string base = path ? std::string(req->uri, (size_t)(path - req->uri)) : std::string(req->uri);
    info->described_uri = base + "/" + std::to_string(d.n);
    // Taken before the description is built: a change meanwhile ends the session at its play.
    info->video_form = video_form_generation();
    rtsp_response_t *res = d.alt ? rtsp_alt_describe_res(slot->fd, peer, req, d.alt_stream)
                                 : rtsp_describe_res(slot->fd, peer, req);
    // SETUP takes the tracks this description offers (both when there is none to go by).
    info->tracks = 0x3;
    if (res && res->status == 200 && res->body)
        info->tracks = (strstr(res->body, "a=control:trackID=0") ? 1u : 0u) |
                       (strstr(res->body, "a=control:trackID=1") ? 2u : 0u);
    return res;
}
