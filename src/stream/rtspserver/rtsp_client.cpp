// Client-side pieces of the RTSP text layer (a request text, reading a reply) and small
// helpers kept with it: the RTCP sender report and the resident-memory report.
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_text.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The number after word inside [v, ve), 0 without one.
int32_t number_after(const char *v, const char *ve, const char *word)
{
    const char *p = bounded_strstr(v, word, (size_t)(ve - v));
    int32_t n = 0;
    // A missing word and a word with no number after it both give 0, so callers cannot tell either
    // from a real 0.
    if (!p || !rtsp_lead_number(p + strlen(word), ve, &n))
        return 0;
    return n;
}

} // namespace

// The result is the length of the text, or 0 for a refusal. A refusal can come after the first
// lines are written, so buf counts only when the result is not 0.
int pack_rtsp_req(const rtsp_request_t *req, char *buf, int size)
{
    if (!req || !buf || size <= 0 || req->method < 0 || req->method >= RTSP_METHOD_COUNT)
        return 0;
    const char *cast = rtsp_cast[req->cast == 1 ? 1 : 0];
    rtsp_text_out o = {buf, size, 0, true};
    rtsp_put(&o, "%s %s RTSP/1.0\r\n", rtsp_method[req->method], req->uri ? req->uri : "");
    rtsp_put(&o, "CSeq: %d\r\n", req->cseq);
    if (req->session > 0)
        rtsp_put(&o, "Session: %d\r\n", req->session);
    else if (req->method == RTSP_METHOD_PLAY || req->method == RTSP_METHOD_PAUSE || req->method == RTSP_METHOD_TEARDOWN)
        return 0;
    if (req->method == RTSP_METHOD_DESCRIBE)
        rtsp_put(&o, "Accept: application/sdp\r\n");
    if (req->method == RTSP_METHOD_SETUP)
        rtsp_put(&o, req->tcp ? "Transport: RTP/AVP/TCP;%s;client_port=%d-%d\r\n" : "Transport: RTP/AVP;%s;client_port=%d-%d\r\n",
                 cast, req->client_port, req->client_port + 1);
    rtsp_put(&o, "\r\n");
    return o.ok ? o.len : 0;
}

int detect_attr_res(rtsp_response_t *res, const char *line, int len)
{
    const char *end = line + strnlen(line, (size_t)len);
    const char *colon = (const char *)memchr(line, ':', (size_t)(end - line));
    if (!colon || colon == line)
        return 0;
    size_t nlen = (size_t)(colon - line);
    const char *v = colon + 1;
    while (v < end && *v == ' ')
        v++;
    const char *ve = rtsp_line_end(v, end);
    // An empty value is refused, and so is one that runs to the end of the text without a line
    // end, since its number may be cut short.
    if (ve == v || ve == end)
        return 0;
    // Case matters. The length test comes first so that memcmp stays inside name.
    auto is = [&](const char *name) { return strlen(name) >= nlen && memcmp(name, line, nlen) == 0; };
    if (is("CSeq")) {
        res->cseq = number_after(v, ve, "");
    } else if (is("Session")) {
        res->session = number_after(v, ve, "");
    } else if (is("Content-Type")) {
        return (ve - v == 15 && memcmp(v, "application/sdp", 15) == 0) ? 1 : 0;
    } else if (is("Content-Length")) {
        res->content_length = number_after(v, ve, "");
        // A Content-Length of 0 fails the whole reply; one without a body has to leave the header
        // out.
        return res->content_length != 0;
    } else if (is("Transport")) {
        if (!bounded_strstr(v, "RTP/AVP", (size_t)(ve - v)))
            return 0;
        if (bounded_strstr(v, "unicast", (size_t)(ve - v)))
            res->cast = 0;
        else if (bounded_strstr(v, "multicast", (size_t)(ve - v)))
            res->cast = 1;
        else
            return 0;
        int32_t cp = number_after(v, ve, "client_port="), sp = number_after(v, ve, "server_port=");
        // The range is checked before the cast to 16 bits, which would turn 70000 into 4464. A
        // port out of range leaves the field at 0.
        if (cp > 0 && cp <= 65535)
            res->client_port = (uint16_t)cp;
        if (sp > 0 && sp <= 65535)
            res->server_port = (uint16_t)sp;
    }
    return 1;
}

// On success the caller owns res->body and frees it. The struct is cleared without freeing an
// earlier body, so release that before reusing res.
int unpack_rtsp_res(rtsp_response_t *res, const char *text, int len)
{
    if (!res || !text || len <= 0)
        return 0;
    memset(res, 0, sizeof *res);
    // -1 marks a header not seen: a reply without CSeq is refused below, one without Session is
    // accepted.
    res->cseq = res->session = -1;
    const char *end = text + strnlen(text, (size_t)len);
    if (end - text < 10 || memcmp(text, "RTSP/1.0 ", 9) != 0 || text[9] != '2')
        return 0;
    res->status = atoi(text + 9);
    const char *p = rtsp_skip_line_end(rtsp_line_end(text, end), end);
    while (p < end && *p != '\r' && *p != '\n') {
        if (!detect_attr_res(res, p, (int)(end - p)))
            return 0;
        p = rtsp_skip_line_end(rtsp_line_end(p, end), end);
    }
    // Reaching the end here means the blank line that closes the headers never came.
    if (p == end || res->cseq < 0)
        return 0;
    p = rtsp_skip_line_end(p, end);
    if (res->content_length > 0) {
        // A body shorter than announced fails; bytes beyond the announced length are ignored.
        if (end - p < res->content_length)
            return 0;
        res->body = (char *)malloc((size_t)res->content_length + 1);
        if (!res->body)
            return 0;
        memcpy(res->body, p, (size_t)res->content_length);
        res->body[res->content_length] = '\0';
    }
    return 1;
}

// Returns a malloc'd 28-byte packet that the caller frees, or null when memory runs out.
uint8_t *make_rtcp_sr(uint32_t ssrc, uint32_t ntp_sec, uint32_t ntp_frac, uint32_t rtp_ts, uint32_t packets,
                      uint32_t octets)
{
    uint8_t *sr = (uint8_t *)malloc(28);
    if (!sr)
        return nullptr;
    sr[0] = 0x80;
    sr[1] = 200;
    sr[2] = 0;
    // The RTCP length counts 32-bit words minus one: 28 / 4 - 1 = 6.
    sr[3] = 6;
    const uint32_t words[6] = {ssrc, ntp_sec, ntp_frac, rtp_ts, packets, octets};
    for (int i = 0; i < 6; i++) {
        uint32_t be = htonl(words[i]);
        memcpy(sr + 4 + 4 * i, &be, 4);
    }
    return sr;
}

int make_rtcp_bye(uint32_t ssrc, uint8_t out[RTCP_BYE_SIZE])
{
    // V=2 with no report block, type 201, one word after the header; V=2 with one source,
    // type 203, one word.
    const uint8_t heads[2][4] = {{0x80, 201, 0, 1}, {0x81, 203, 0, 1}};
    uint32_t be = htonl(ssrc);
    for (int i = 0; i < 2; i++) {
        // Packet i starts at byte 8 * i, so out receives 16 bytes. The empty receiver report goes
        // first because a compound RTCP packet must begin with a report.
        memcpy(out + 8 * i, heads[i], 4);
        memcpy(out + 8 * i + 4, &be, 4);
    }
    return RTCP_BYE_SIZE;
}

void print_rss_line(void)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)getpid());
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    while (fgets(line, sizeof line, f))
        if (strstr(line, "RSS"))
            fputs(line, stdout);
    fclose(f);
}
