// RTSP reply records and their texts. A reply text is written piece by piece; as soon as a
// piece does not fit, the whole reply is given up (length 0) and nothing is sent.
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>


namespace {

// Builds reply records from a parsed request and turns them into text in the caller's buffer. The
// short constructors end in new_rtsp_res, which fills gaps from the request and copies the body;
// pack_rtsp_res writes the record out, and free_rtsp_res releases it. While packing, the pieces
// share one rtsp_text_out, whose ok flag tells at the end whether the text is whole.
// pack_rtsp_fixed_res needs no record: it takes only the CSeq from the raw request text.
void put_bytes(rtsp_text_out *o, const char *p, int n)
{
    if (!o->ok || n <= 0)
        return;
    // One byte stays reserved for the terminator: with size 10 and len 6, three more bytes fit and
    // four do not.
    if (n > o->size - 1 - o->len) {
        o->ok = false;
        return;
    }
    memcpy(o->buf + o->len, p, (size_t)n);
    o->len += n;
    o->buf[o->len] = '\0';
}

void put_transport(rtsp_text_out *o, const rtsp_response_t *res, const rtsp_request_t *req)
{
    // The request decides the form: over TCP the pair names interleaved channels on the RTSP
    // connection itself, otherwise UDP ports on both sides.
    if (req->tcp) {
        rtsp_put(o, "Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n", res->interleaved, res->interleaved + 1);
        return;
    }
    const char *cast = rtsp_cast[res->cast == 1 ? 1 : 0];
    rtsp_put(o, "Transport: RTP/AVP;%s;mode=play;client_port=%d-%d;server_port=%d-%d;ssrc=%x\r\n", cast,
        res->client_port, res->client_port + 1, res->server_port, res->server_port + 1, res->ssrc);
}

} // namespace

// Works on raw text that may lack a terminator, so everything is bounded by end. The first CSeq
// line decides: if its value is no number the result is -1, and later lines are not tried.
int rtsp_find_cseq(const char *text, size_t len)
{
    const char *end = text + strnlen(text, len);
    for (const char *p = text; p < end; p = rtsp_skip_line_end(rtsp_line_end(p, end), end)) {
        // The length test comes first, so that the comparison cannot run past end on a short last
        // line.
        if (end - p < 5 || strncasecmp(p, "CSeq:", 5) != 0)
            continue;
        const char *v = p + 5;
        while (v < end && (*v == ' ' || *v == '\t'))
            v++;
        int32_t n = 0;
        return rtsp_lead_number(v, rtsp_line_end(v, end), &n) ? n : -1;
    }
    return -1;
}

// extra goes in directly before the empty line, so it must hold complete header lines, each with
// its own CRLF. A request without a usable CSeq is answered with 0.
int pack_rtsp_fixed_res(int status, const char *extra, const char *request, size_t len, char *buf, int size)
{
    int cseq = request ? rtsp_find_cseq(request, len) : -1;
    int n = snprintf(buf, (size_t)size, "RTSP/1.0 %d %s\r\nCSeq: %d\r\n%s\r\n", status, rtsp_reason(status),
                     cseq < 0 ? 0 : cseq, extra ? extra : "");
    // snprintf returns the length without the terminator, so n equal to size already means a cut
    // text: 80 characters need a size of 81.
    return n > 0 && n < size ? n : 0;
}

const char *rtsp_reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 500:
        return "Internal server error";
    case 404:
        return "Not found";
    case 401:
        return "Unauthorized";
    case 405:
        return "Method Not Allowed";
    case 453:
        return "Not Enough Bandwidth";
    case 454:
        return "Session Not Found";
    case 455:
        return "Method Not Valid in This State";
    case 503:
        return "Service Unavailable";
    default:
        // An empty text, not null, because the callers pass the result straight to %s.
        return "";
    }
}

int pack_rtsp_res(const rtsp_response_t *res, char *buf, int size, const rtsp_request_t *req)
{
    if (!res || !buf || size < 2 || !req)
        return 0;
    rtsp_text_out o = {buf, size, 0, true};
    buf[0] = '\0';
    rtsp_put(&o, "RTSP/1.0 %d %s\r\n", res->status, rtsp_reason(res->status));
    rtsp_put(&o, "CSeq: %d\r\n", res->cseq);
    if (res->public_flag)
        rtsp_put(&o, "Public: OPTIONS,DESCRIBE,SETUP,TEARDOWN,PLAY,SET_PARAMETER,GET_PARAMETER\r\n");
    // Both 0 (none known) and -1 (deliberately hidden, as for DESCRIBE) leave the Session line
    // out.
    if (res->session != -1 && res->session != 0)
        rtsp_put(&o, "Session: %d\r\n", res->session);
    if (req->method == RTSP_METHOD_SETUP)
        put_transport(&o, res, req);
    // A 401 gets neither content headers nor the closing empty line here; its body follows the
    // headers directly and so has to bring the remaining header lines and the empty line.
    if (res->status != 401) {
        if (res->content_length > 0) {
            rtsp_put(&o, "Content-Type: application/sdp\r\n");
            rtsp_put(&o, "Cache-Control: must-revalidate\r\n");
            rtsp_put(&o, "Content-Length: %d\r\n", res->content_length);
            // The SDP names its tracks by relative controls such as trackID=0, which the client
            // resolves against this base.
            rtsp_put(&o, "Content-Base: %s\r\n", req->uri ? req->uri : "");
        }
        rtsp_put(&o, "\r\n");
    }
    if (res->body)
        put_bytes(&o, res->body, res->content_length);
    return o.ok ? o.len : 0;
}

// Zero for session, cast or client_port means "take it from the request"; a session of -1 is kept
// as it is. The body is copied, so the caller's buffer may be on its stack. Null when memory runs
// out; otherwise the caller frees the record with free_rtsp_res.
rtsp_response_t *new_rtsp_res(int status, int session, int cast, uint16_t server_port, uint16_t client_port,
                              int body_len, const char *body, int public_flag, const rtsp_request_t *req)
{
    rtsp_response_t *res = (rtsp_response_t *)calloc(1, sizeof *res);
    if (!res)
        return nullptr;
    res->status = status;
    res->cseq = req ? req->cseq : -1;
    res->session = (session == 0 && req) ? req->session : session;
    res->cast = (cast == 0 && req) ? req->cast : cast;
    res->client_port = (client_port == 0 && req) ? req->client_port : client_port;
    res->server_port = server_port;
    res->public_flag = public_flag;
    if (body_len > 0 && body) {
        res->body = (char *)malloc((size_t)body_len + 1);
        if (!res->body) {
            free(res);
            return nullptr;
        }
        memcpy(res->body, body, (size_t)body_len);
        res->body[body_len] = '\0';
        res->content_length = body_len;
    }
    return res;
}

rtsp_response_t *new_rtsp_setup_res(int session, int cast, uint16_t server_port, uint16_t client_port,
                                    uint32_t ssrc, int interleaved, const rtsp_request_t *req)
{
    rtsp_response_t *res = new_rtsp_res(200, session, cast, server_port, client_port, 0, nullptr, 0, req);
    if (res) {
        // Only the Transport line uses these two: ssrc in its UDP form, interleaved in its TCP
        // form.
        res->ssrc = ssrc;
        res->interleaved = interleaved;
    }
    return res;
}

rtsp_response_t *rtsp_res_404(const rtsp_request_t *req)
{
    return new_rtsp_res(404, 0, 0, 0, 0, 0, nullptr, 0, req);
}

rtsp_response_t *rtsp_res_501(const rtsp_request_t *req)
{
    return new_rtsp_res(501, 0, 0, 0, 0, 0, nullptr, 0, req);
}

rtsp_response_t *rtsp_res_status(int status, const rtsp_request_t *req)
{
    return new_rtsp_res(status, 0, 0, 0, 0, 0, nullptr, 0, req);
}

rtsp_response_t *rtsp_res_403(const rtsp_request_t *req)
{
    return new_rtsp_res(403, 0, 0, 0, 0, 0, nullptr, 0, req);
}

rtsp_response_t *rtsp_ok_res(const rtsp_request_t *req)
{
    return new_rtsp_res(200, 0, 0, 0, 0, 0, nullptr, 0, req);
}

rtsp_response_t *rtsp_options_res(const rtsp_request_t *req)
{
    return new_rtsp_res(200, 0, 0, 0, 0, 0, nullptr, 1, req);
}

void free_rtsp_res(rtsp_response_t *res)
{
    if (!res)
        return;
    free(res->body);
    free(res);
}
