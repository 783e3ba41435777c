// RTSP request parsing: the request line, the URI families the camera answers, and the header
// lines the server uses (CSeq, Session, Transport, Authorization, Accept, and the encoder keys
// of SET_PARAMETER). Every search stays inside the message and inside one header value: the
// message is not NUL-terminated where its length ends, and a NUL byte ends it early.
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_text.h"

#include "krv_log.h"

#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

// Turns one received message into the fields of an rtsp_request_t, or refuses it as a whole.
// unpack_rtsp_req resets the per-request fields, lets parse_request_line store method and URI,
// then hands line after line to detect_attr_req until the empty line, where request_complete
// weighs the fields against the method. The method has to be known before the header lines,
// because the encoder keys and the Range exception depend on it. Fields outside that reset, such
// as tcp, cast and the digest values, carry over from the record's previous request.
#define LOG_TAG "SOC"

// The order must match rtsp_method_index: lookup_word's result is stored directly as req->method.
const char *const rtsp_method[RTSP_METHOD_COUNT] = {"DESCRIBE", "PLAY",     "PAUSE",         "SETUP",
                                                     "TEARDOWN", "OPTIONS", "GET_PARAMETER", "SET_PARAMETER"};
const char *const rtsp_cast[2] = {"unicast", "multicast"};

namespace {

// Values are positions in kHeaders, so both lists must change together.
enum header_index { H_ACCEPT, H_CONTENT_TYPE, H_CONTENT_LENGTH, H_CSEQ, H_SESSION, H_TRANSPORT, H_AUTH, H_RANGE };
const char *const kHeaders[] = {"Accept",  "Content-Type", "Content-Length", "CSeq",
                                "Session", "Transport",    "Authorization",  "Range"};

// SET_PARAMETER keys in table order; a null field marks a number key.
struct brux_key {
    // Exactly one of number and text is set per entry; take_brux_key uses text without a check
    // whenever number is null.
    const char *name;
    uint32_t bit;
    int32_t rtsp_brux_t::*number;
    char (rtsp_brux_t::*text)[RTSP_BRUX_TEXT_SIZE];
};
// No two names share a first letter, so even a shortened key matches one entry at most and the
// order decides nothing.
const brux_key kBruxKeys[] = {
    {"profile", BRUX_FLAG_PROFILE, nullptr, &rtsp_brux_t::profile},
    {"width", BRUX_FLAG_WIDTH, &rtsp_brux_t::width, nullptr},
    {"height", BRUX_FLAG_HEIGHT, &rtsp_brux_t::height, nullptr},
    {"framerate", BRUX_FLAG_FRAMERATE, &rtsp_brux_t::framerate, nullptr},
    {"gop", BRUX_FLAG_GOP, &rtsp_brux_t::gop, nullptr},
    {"codec", BRUX_FLAG_CODEC, nullptr, &rtsp_brux_t::codec},
    {"bitrate", BRUX_FLAG_BITRATE, &rtsp_brux_t::bitrate, nullptr},
    {"keyframe", BRUX_FLAG_KEYFRAME, nullptr, &rtsp_brux_t::keyframe},
    {"ratecontrol", BRUX_FLAG_RATECONTROL, nullptr, &rtsp_brux_t::ratecontrol},
};
const int kBruxKeyCount = sizeof kBruxKeys / sizeof kBruxKeys[0];

// The two word_of overloads let lookup_word serve plain string tables and the key table alike.
// This one must stay declared above the template, since a const char * argument brings no later
// overload into view.
const char *word_of(const char *w)
{
    return w;
}

const char *word_of(const brux_key &k)
{
    return k.name;
}

// Index of the first entry whose word begins with the n characters at s (case-sensitive), -1.
template <typename T> int lookup_word(const T *table, int count, const char *s, size_t n)
{
    // Without this an empty word would match entry 0, as zero characters compare equal to
    // anything.
    if (n == 0)
        return -1;
    // The first match wins, so table order settles shortened words: "SET" gives SETUP (3), not
    // SET_PARAMETER (7).
    for (int i = 0; i < count; i++)
        if (strlen(word_of(table[i])) >= n && memcmp(word_of(table[i]), s, n) == 0)
            return i;
    return -1;
}

// end must not lie before s, or the length wraps to a huge size_t.
const char *find_in(const char *s, const char *end, const char *word)
{
    return bounded_strstr(s, word, (size_t)(end - s));
}

bool parse_transport(rtsp_request_t *req, const char *v, const char *ve)
{
    // Tested before plain RTP/AVP, which is also a prefix of the TCP form and would match it.
    if (find_in(v, ve, "RTP/AVP/TCP")) {
        req->tcp = 1;
        if (find_in(v, ve, "interleaved=0-1"))
            req->interleaved = 0;
        if (find_in(v, ve, "interleaved=2-3"))
            req->interleaved = 2;
        return true;
    }
    // Another transport is accepted here and leaves tcp, cast and client_port untouched.
    if (!find_in(v, ve, "RTP/AVP"))
        return true;
    req->tcp = 0;
    if (find_in(v, ve, "unicast"))
        req->cast = 0;
    else if (find_in(v, ve, "multicast"))
        req->cast = 1;
    else
        return false;
    // A missing client_port passes here; request_complete refuses it later for a SETUP over UDP.
    const char *cp = find_in(v, ve, "client_port=");
    if (cp) {
        int32_t port = 0;
        // No number, port 0, or one no UDP port can have.
        if (!rtsp_lead_number(cp + strlen("client_port="), ve, &port) || port == 0 || port > 65535)
            return false;
        req->client_port = (uint16_t)port;
    }
    return true;
}

// Digest parameters in their fixed order, each searched after the closing quote of the one
// before. The fields change only when all five were found and fit.
bool parse_authorization(rtsp_request_t *req, const char *v, const char *ve)
{
    // Basic credentials are not stored and leave the digest fields as they were; while those are
    // empty, rtsp_auth_check answers with a digest challenge.
    if (find_in(v, ve, "Basic ")) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "###########: Basic\n");
        return true;
    }
    static const char *const names[5] = {"username=\"", "realm=\"", "nonce=\"", "uri=\"", "response=\""};
    char *fields[5] = {req->username, req->realm, req->nonce, req->uri4authorization, req->response};
    char values[5][RTSP_AUTH_FIELD_SIZE];
    const char *p = v;
    for (int i = 0; i < 5; i++) {
        const char *s = find_in(p, ve, names[i]);
        if (!s)
            return false;
        s += strlen(names[i]);
        const char *q = (const char *)memchr(s, '"', (size_t)(ve - s));
        // At most 63 characters fit, leaving the last of the 64 bytes for the terminator written
        // below.
        if (!q || q - s >= RTSP_AUTH_FIELD_SIZE)
            return false;
        memcpy(values[i], s, (size_t)(q - s));
        values[i][q - s] = '\0';
        // q lies before ve, so p is at most ve and the next search length cannot go negative.
        p = q + 1;
    }
    for (int i = 0; i < 5; i++)
        memcpy(fields[i], values[i], RTSP_AUTH_FIELD_SIZE);
    return true;
}

void take_brux_key(rtsp_brux_t *brux, const brux_key &key, const char *v, const char *ve)
{
    if (key.number) {
        int32_t n = 0;
        // A value without a number is stored as 0, and the key's flag bit is still set.
        if (!rtsp_lead_number(v, ve, &n))
            n = 0;
        brux->*key.number = n;
    } else {
        char *out = brux->*key.text;
        size_t n = (size_t)(ve - v);
        if (n > RTSP_BRUX_TEXT_SIZE - 1)
            n = RTSP_BRUX_TEXT_SIZE - 1; // longer texts are cut
        memcpy(out, v, n);
        out[n] = '\0';
    }
    // Bits are only added here, and unpack_rtsp_req does not clear them, so they add up over the
    // requests parsed into one record.
    brux->flag |= key.bit;
}

// The URI families the camera serves: /1../3, /11../13, /streamN, /live/avN and the
// .../av_stream paths; any track URI.
bool uri_acceptable(const char *uri)
{
    if (strstr(uri, "/trackID="))
        return true;
    const char *path = rtsp_uri_path(uri);
    if (!path)
        return true;
    // Lengths include the leading slash: "/2" is 2, "/12" is 3, "/stream1" is 8 and "/live/av0" is
    // 9. A bare "/" is refused, while a URI with no path at all was accepted above.
    switch (strlen(path)) {
    case 1:
        return false;
    case 2: {
        int v = atoi(path + 1);
        return v >= 1 && v <= 3;
    }
    case 3: {
        int v = atoi(path + 1);
        return v >= 11 && v <= 13;
    }
    case 8:
        return strstr(path, "stream1") || strstr(path, "stream2") || strstr(path, "stream3");
    case 9:
        return strstr(path, "live/av0") || strstr(path, "live/av1") || strstr(path, "live/av2");
    default:
        return strstr(uri, "/av_stream") != nullptr;
    }
}

bool request_complete(const rtsp_request_t *req)
{
    if (req->method < 0 || !req->uri || req->cseq == -1)
        return false;
    // These methods act on an existing session, so the request must carry its number.
    bool needs_session = req->method == RTSP_METHOD_PLAY || req->method == RTSP_METHOD_PAUSE ||
                         req->method == RTSP_METHOD_TEARDOWN;
    if (needs_session && req->session == -1)
        return false;
    // client_port is reset at each parse, so a UDP SETUP has to name its port every time.
    return !(req->method == RTSP_METHOD_SETUP && !req->tcp && req->client_port == 0);
}

// Request line: method word, URI, protocol. Returns the position after the line, or null.
const char *parse_request_line(rtsp_request_t *req, const char *text, const char *end)
{
    const char *sp = (const char *)memchr(text, ' ', (size_t)(end - text));
    if (!sp || sp == text)
        return nullptr;
    req->method = lookup_word(rtsp_method, RTSP_METHOD_COUNT, text, (size_t)(sp - text));
    if (req->method < 0)
        return nullptr;
    const char *u = sp + 1;
    const char *usp = (const char *)memchr(u, ' ', (size_t)(end - u));
    if (!usp)
        return nullptr;
    size_t ulen = (size_t)(usp - u);
    // calloc's zeros terminate the copy. From here on a null return leaves req->uri allocated, and
    // unpack_rtsp_req frees it.
    req->uri = (char *)calloc(ulen + 1 + 32, 1); // room to rewrite it onto a described URI
    if (!req->uri)
        return nullptr;
    memcpy(req->uri, u, ulen);
    if (!is_rtsp_uri(req->uri) || !uri_acceptable(req->uri))
        return nullptr;
    const char *proto = usp + 1;
    // The length test comes first so that memcmp stays inside the message.
    if (end - proto < 8 || memcmp(proto, "RTSP/1.0", 8) != 0)
        return nullptr;
    const char *le = rtsp_line_end(proto, end);
    // A request line that runs to the end of the message without a line end is refused.
    return le == end ? nullptr : rtsp_skip_line_end(le, end);
}

} // namespace

size_t safe_strlen(const char *s)
{
    return s ? strlen(s) : 0;
}

int is_rtsp_uri(const char *uri)
{
    return uri && strncmp(uri, "rtsp://", 7) == 0;
}

const char *rtsp_uri_path(const char *uri)
{
    if (!uri || strlen(uri) <= 8)
        return nullptr;
    return strchr(uri + 8, '/');
}

int rtsp_peer_is_local(const struct sockaddr *peer)
{
    if (!peer || peer->sa_family != AF_INET)
        return 0;
    const sockaddr_in *in = (const sockaddr_in *)peer;
    // s_addr is in network byte order, hence htonl. IPv6 peers, loopback included, were already
    // ruled out by the family test.
    return in->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

int get_uri_stream_index(const char *uri)
{
    if (!uri)
        return -1;
    const char *path = rtsp_uri_path(uri);
    if (!path)
        return 0;
    if (strstr(path, "11"))
        return 0;
    // Must precede the test for a lone '1', which "/12" would also pass: "/12" gives 1, "/13"
    // falls to the next test and gives 0, and "/2" reaches the last return and gives 1.
    if (strstr(path, "12"))
        return 1;
    if (strchr(path, '1'))
        return 0;
    if (strstr(path, "main"))
        return 0;
    return 1;
}

int detect_attr_req(rtsp_request_t *req, const char *line, int len)
{
    if (!req || !line || len <= 0)
        return 0;
    // len reaches to the end of the message, not of this line; the value's own end is found below.
    const char *end = line + strnlen(line, (size_t)len);
    const char *colon = (const char *)memchr(line, ':', (size_t)(end - line));
    if (!colon || colon == line)
        return 0;
    size_t name_len = (size_t)(colon - line);
    int h = lookup_word(kHeaders, sizeof kHeaders / sizeof kHeaders[0], line, name_len);
    int k = req->method == RTSP_METHOD_SET_PARAMETER ? lookup_word(kBruxKeys, kBruxKeyCount, line, name_len) : -1;

    const char *v = colon + 1;
    while (v < end && *v == ' ')
        v++;
    const char *ve = rtsp_line_end(v, end);
    // An empty or unterminated value refuses the whole request, except for the Range header of a
    // PLAY.
    if (ve == v || ve == end)
        return (h == H_RANGE && req->method == RTSP_METHOD_PLAY) ? 1 : 0;

    if (k >= 0)
        take_brux_key(&req->brux, kBruxKeys[k], v, ve);
    switch (h) {
    case H_ACCEPT:
        return find_in(v, ve, "application/sdp") ? 1 : 0;
    case H_CSEQ:
        rtsp_lead_number(v, ve, &req->cseq); // without a number CSeq stays absent
        return 1;
    case H_SESSION:
        rtsp_lead_number(v, ve, &req->session);
        return 1;
    case H_TRANSPORT:
        return parse_transport(req, v, ve) ? 1 : 0;
    case H_AUTH:
        return parse_authorization(req, v, ve) ? 1 : 0;
    default:
        // Unknown headers, and the encoder keys already taken above, are accepted.
        return 1;
    }
}

int unpack_rtsp_req(rtsp_request_t *req, const char *text, int len)
{
    if (!req)
        return 0;
    // The record must start out zeroed, or free would get an indeterminate pointer.
    free(req->uri);
    req->uri = nullptr;
    req->method = RTSP_METHOD_NONE;
    req->cseq = -1;
    req->session = -1;
    req->client_port = 0;
    if (!text || len <= 0)
        return 0;

    const char *end = text + strnlen(text, (size_t)len);
    const char *p = parse_request_line(req, text, end);
    // Running out of text before an empty line also ends in refusal, even when each header was
    // good.
    while (p && p < end) {
        if (*p == '\r' || *p == '\n') { // the empty line: a body after it is not read
            if (request_complete(req))
                return 1;
            break;
        }
        if (!detect_attr_req(req, p, (int)(end - p)))
            break;
        p = rtsp_skip_line_end(rtsp_line_end(p, end), end);
    }
    // Shared exit for every refusal after the reset. Only the URI is undone; other fields may keep
    // what was read before the failure.
    free(req->uri);
    req->uri = nullptr;
    return 0;
}
