// The text layer of the RTSP server: one received message into an rtsp_request_t, the reply
// records and their texts, the session descriptions (SDP), digest authentication and the
// reading of one message from a connection.
//
// The connection slot itself (rtsp_worker_t) belongs to the server; the functions here that
// need it take what they use of it: the connection socket (its local address is the camera
// address the client reached) and the peer's socket address.
#pragma once
#include <sys/socket.h>

#include "krv_log_throttle.h"
#include "krv_login_backoff.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

// ---- word tables (the index is what requests store) ----
enum rtsp_method_index {
    RTSP_METHOD_NONE = -1,
    RTSP_METHOD_DESCRIBE = 0,
    RTSP_METHOD_PLAY = 1,
    RTSP_METHOD_PAUSE = 2,
    RTSP_METHOD_SETUP = 3,
    RTSP_METHOD_TEARDOWN = 4,
    RTSP_METHOD_OPTIONS = 5,
    RTSP_METHOD_GET_PARAMETER = 6,
    RTSP_METHOD_SET_PARAMETER = 7,
};
#define RTSP_METHOD_COUNT 8
extern const char *const rtsp_method[RTSP_METHOD_COUNT];
extern const char *const rtsp_cast[2]; // "unicast", "multicast"

// Key bits of brux.flag (SET_PARAMETER header lines).
#define BRUX_FLAG_WIDTH 0x1
#define BRUX_FLAG_HEIGHT 0x2
#define BRUX_FLAG_FRAMERATE 0x4
#define BRUX_FLAG_GOP 0x8
#define BRUX_FLAG_BITRATE 0x10
#define BRUX_FLAG_CODEC 0x20
#define BRUX_FLAG_PROFILE 0x40
#define BRUX_FLAG_KEYFRAME 0x80
#define BRUX_FLAG_RATECONTROL 0x100

#define RTSP_AUTH_FIELD_SIZE 64 // at most 63 characters and a terminator
#define RTSP_BRUX_TEXT_SIZE 12  // at most 11 characters and a terminator

// The encoder-parameter block of SET_PARAMETER. A text value longer than 11 characters is
// cut to 11.
struct rtsp_brux_t {
    int32_t width;
    int32_t height;
    int32_t framerate;
    int32_t gop;
    int32_t bitrate;
    char codec[RTSP_BRUX_TEXT_SIZE];
    char profile[RTSP_BRUX_TEXT_SIZE];
    char keyframe[RTSP_BRUX_TEXT_SIZE];
    char ratecontrol[RTSP_BRUX_TEXT_SIZE];
    uint32_t flag;
};

// One per connection, zeroed once when its worker starts. Each parse resets method, uri,
// cseq, session and client_port; every other field keeps the previous request's value until
// a header sets it again.
struct rtsp_request_t {
    int32_t method;       // rtsp_method_index, -1 none
    char *uri;            // malloc'd copy with 32 bytes to spare (see unpack_rtsp_req)
    int32_t cseq;         // -1 absent
    int32_t session;      // -1 absent
    int32_t cast;         // 0 unicast, 1 multicast
    int32_t tcp;          // 1 RTP/AVP/TCP, 0 RTP/AVP
    uint16_t client_port; // 0 absent
    int32_t interleaved;  // first interleaved channel, 0 or 2
    // Digest parameters of the Authorization header. A value that does not fit its field
    // refuses the request.
    char username[RTSP_AUTH_FIELD_SIZE];
    char realm[RTSP_AUTH_FIELD_SIZE];
    char nonce[RTSP_AUTH_FIELD_SIZE];
    char uri4authorization[RTSP_AUTH_FIELD_SIZE];
    char response[RTSP_AUTH_FIELD_SIZE];
    rtsp_brux_t brux;
};

// One per reply; made by new_rtsp_res and its shorthands, freed by free_rtsp_res.
struct rtsp_response_t {
    int32_t status;
    int32_t cseq;
    int32_t session; // -1 or 0: no Session header
    int32_t cast;    // index into rtsp_cast
    uint16_t client_port;
    uint16_t server_port;
    uint32_t ssrc;
    int32_t content_length; // bytes of body
    char *body;             // owned, or null
    int32_t public_flag;    // 1 adds the Public header
    int32_t interleaved;    // first channel
};

// ---- request parsing (parse_rtsp.cpp) ----
// 1 accepted, 0 refused (answer with rtsp_res_405). The URI copy left in req->uri by the
// previous parse is freed here, so the caller either leaves it or frees it and sets it to
// null; anything put there must come from malloc. On refusal req->uri is null.
int unpack_rtsp_req(rtsp_request_t *req, const char *text, int len);
// One header line at line, with len bytes of the message left from there: 1 accepted, 0 the
// request is refused.
int detect_attr_req(rtsp_request_t *req, const char *line, int len);
// Encoder stream of a URI: 0 or 1, -1 for no URI.
int get_uri_stream_index(const char *uri);
int is_rtsp_uri(const char *uri); // 1 when it begins with "rtsp://"
size_t safe_strlen(const char *s); // 0 for null
// The path of a URI: from the first '/' at or after its 9th character, or null.
const char *rtsp_uri_path(const char *uri);
// 1 when the peer's address is IPv4 127.0.0.1 (no digest check, no audio in the SDP).
int rtsp_peer_is_local(const struct sockaddr *peer);

// ---- replies (rtsp_reply.cpp) ----
// The CSeq of a request text (the first line that begins "CSeq:", in any case), -1 without one.
int rtsp_find_cseq(const char *text, size_t len);
// The text of an answer without a reply record (a refused request, a refused connection):
// the status line, the CSeq of the request text (0 when it has none), the extra header lines
// (each ending in CR LF) and the empty line. Its length, 0 when it does not fit.
int pack_rtsp_fixed_res(int status, const char *extra, const char *request, size_t len, char *buf, int size);
// The extra lines of the answer to a request that unpack_rtsp_req refused (status 405).
#define RTSP_405_EXTRA "Server: Rtsp Server\r\nAllow: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, SET_PARAMETER\r\n"
const char *rtsp_reason(int status); // "OK", ... ; "" for statuses without a text
// Text of a reply into buf (at most size - 1 bytes and a terminator): its length, 0 when it
// does not fit (nothing is to be sent then).
int pack_rtsp_res(const rtsp_response_t *res, char *buf, int size, const rtsp_request_t *req);
// cseq from the request; session, cast and client_port from the arguments, each replaced by
// the request's value when the argument is 0; ssrc 0, interleaved 0; a copy of the body when
// body_len > 0 and body is given. Null when memory runs out.
rtsp_response_t *new_rtsp_res(int status, int session, int cast, uint16_t server_port, uint16_t client_port,
                              int body_len, const char *body, int public_flag, const rtsp_request_t *req);
// The 200 answer to SETUP: Session, cast, ports, SSRC and first interleaved channel as given.
rtsp_response_t *new_rtsp_setup_res(int session, int cast, uint16_t server_port, uint16_t client_port,
                                    uint32_t ssrc, int interleaved, const rtsp_request_t *req);
rtsp_response_t *rtsp_res_404(const rtsp_request_t *req);
rtsp_response_t *rtsp_res_501(const rtsp_request_t *req);
rtsp_response_t *rtsp_res_403(const rtsp_request_t *req);
rtsp_response_t *rtsp_res_status(int status, const rtsp_request_t *req); // no header beyond CSeq
rtsp_response_t *rtsp_ok_res(const rtsp_request_t *req);
rtsp_response_t *rtsp_options_res(const rtsp_request_t *req);
void free_rtsp_res(rtsp_response_t *res); // null is fine

// ---- client-side pieces (rtsp_client.cpp) ----
int pack_rtsp_req(const rtsp_request_t *req, char *buf, int size);
// A reply as a client reads it into res (body malloc'd): 1 accepted, 0 refused.
int unpack_rtsp_res(rtsp_response_t *res, const char *text, int len);
int detect_attr_res(rtsp_response_t *res, const char *line, int len);
// An RTCP sender report (28 bytes, malloc'd; null when memory runs out).
uint8_t *make_rtcp_sr(uint32_t ssrc, uint32_t ntp_sec, uint32_t ntp_frac, uint32_t rtp_ts, uint32_t packets,
                      uint32_t octets);
// The RTCP packet that tells a receiver a source left: an empty receiver report then a BYE
// of the SSRC (a compound packet begins with a report), into out; its length.
#define RTCP_BYE_SIZE 16
int make_rtcp_bye(uint32_t ssrc, uint8_t out[RTCP_BYE_SIZE]);
void print_rss_line(void);

// ---- session descriptions (rtsp_sdp.cpp) ----
#define RTSP_SDP_SIZE 1024
// The standard description of the request's stream into buf: its length, 0 when a piece does
// not fit, -1 when the URI names a stream the settings do not hold.
int mypack_sdp(int fd, const struct sockaddr *peer, const rtsp_request_t *req, char *buf, int size);
// 200 with the standard description, no Session header; 404 for a stream the settings do not
// hold; null when the description does not fit (no reply).
rtsp_response_t *rtsp_describe_res(int fd, const struct sockaddr *peer, const rtsp_request_t *req);
// 200 with the alternative (av_stream) description of stream 0 (main) or 1 (sub).
rtsp_response_t *rtsp_alt_describe_res(int fd, const struct sockaddr *peer, const rtsp_request_t *req, int stream);

struct sdp_media_t {
    int video;   // 1 video, 0 audio
    int port;
    int payload; // RTP payload type
    char *control; // owned
};
struct sdp_medias_t {
    char *control; // owned, the session's a=control value
    sdp_media_t *medias; // owned
    int n_medias;
};
int pack_sdp_medias(const sdp_medias_t *m, char *buf, int size); // length, 0 when it does not fit
void free_sdp_medias(sdp_medias_t *m);

// ---- digest authentication (rtsp_auth.cpp) ----
#define RTSP_AUTH_REALM "HD Camera/V1.0"
#define RTSP_NONCE_SIZE 33
// Nominal life of a nonce (scaled in simulation): a response made with an older one gets a
// 401 with stale=true and a fresh nonce, which players answer without asking the user.
#define RTSP_NONCE_LIFETIME_MS 60000

// The nonce of one connection: drawn from the kernel's random source at its first
// challenge, valid for RTSP_NONCE_LIFETIME_MS. A response is checked against this nonce
// only, so credentials captured on one connection open no other.
struct rtsp_nonce_t {
    char value[RTSP_NONCE_SIZE]; // empty until the connection's first challenge
    long long issued_ms;         // rtsp_now_ms() when drawn
};

// The accounts a digest login passes for (the value rtsp_auth_check gives on a pass).
#define RTSP_LOGIN_MAIN 1  // the user account: may change the camera's settings
#define RTSP_LOGIN_GUEST 2 // the guest account: may only watch

// The check of a DESCRIBE (or SET_PARAMETER) when authentication applies: RTSP_LOGIN_MAIN or
// RTSP_LOGIN_GUEST for the account it passes for; 0 refused,
// with the 401 reply in *reply (null when memory ran out). The request's realm must be the
// server's, its uri= must name the request's resource and its nonce the connection's
// current one. now_ms is rtsp_now_ms() time (a parameter so tests can age a nonce).
// *outcome (when given) tells a login try apart from a challenge: RTSP_TRY_WRONG when
// credentials for the connection's nonce failed, RTSP_TRY_RIGHT when they were right (also
// when the nonce had just expired), RTSP_TRY_NONE otherwise.
enum { RTSP_TRY_WRONG = -1, RTSP_TRY_NONE = 0, RTSP_TRY_RIGHT = 1 };
int rtsp_auth_check(rtsp_nonce_t *nonce, const rtsp_request_t *req, long long now_ms, rtsp_response_t **reply,
                    int *outcome = nullptr);

// Failed logins by address: after RTSP_LOGIN_FREE_FAILURES wrong logins in a row an address
// waits before its next login is checked, 1 s, then twice as long after every further
// failure, up to RTSP_LOGIN_MAX_WAIT_MS (nominal times, scaled in simulation); its tries are
// checked one at a time, however many connections it has. Each account counts apart at an
// address, and every name that is no account together, so made-up names never slow an
// account's login. A right login clears its account's count, and so do RTSP_LOGIN_FORGET_MS
// without a failure. Other addresses are never slowed.
#define RTSP_LOGIN_FREE_FAILURES 3
#define RTSP_LOGIN_FIRST_WAIT_MS 1000
#define RTSP_LOGIN_MAX_WAIT_MS 60000
#define RTSP_LOGIN_FORGET_MS 600000
// The server's table: keyed by the peer's address (64 bits), its tries waiting their turn for
// as long as the wait of its failures.
struct rtsp_login_backoff_t : krv_login_backoff_t {
    explicit rtsp_login_backoff_t(size_t capacity = 1024);
};
rtsp_login_backoff_t &rtsp_login_backoff(void);
// Expected responses for the request's own nonce (32 lower-case hex digits, malloc'd 33
// bytes), null when the account cannot be read.
char *compute_response(const rtsp_request_t *req);
char *compute_response_md5(const rtsp_request_t *req);
char *compute_response_guest(const rtsp_request_t *req);
char *compute_response_guest_md5(const rtsp_request_t *req);
void get_md5_of_string(const char *text, char *out33);
// A fresh nonce (32 lower-case hex digits from getrandom) into nonce33: 0, or -1 when the
// kernel gives no randomness (nonce33 is then empty).
int make_nonce(char *nonce33);
// The 401 challenge with the connection's nonce, drawn first when it has none or it expired;
// stale adds stale=true.
rtsp_response_t *rtsp_unauthorized_res(rtsp_nonce_t *nonce, const rtsp_request_t *req, long long now_ms, bool stale);
char *md5_string_hex(const void *buf, size_t len, char *out33); // out33 or a new 33-byte text
char *md5_file_hex(const char *path, char *out33);              // null when the file cannot be read
// 1 when uri (the uri= of an Authorization header) names the resource of request_uri: the same
// text, or the same path (an absolute path, or a URI whose path is the request's).
int rtsp_auth_uri_matches(const char *uri, const char *request_uri);

// ---- one message from a connection (rtsp_receive.cpp) ----
// 0 with *len set: a request (and its body) in buf, NUL-terminated. 2: an interleaved '$'
// frame was read and dropped. 0 with *len unchanged: the message did not fit buf_size (it is
// read to its end and dropped). -1: end of stream, read error or short interleaved frame.
// A Content-Length beyond INT_MAX (the end of the message cannot be found) also gives -1.
int receive_message(int sock, char *buf, int buf_size, int *len);
// The same, with every wait for data bounded by deadline_ms (rtsp_now_ms() time; 0 none): a
// unit not complete by then gives -1 (errno ETIMEDOUT).
int receive_message_until(int sock, char *buf, int buf_size, int *len, long long deadline_ms);
long long rtsp_now_ms(void); // monotonic milliseconds
// 1 when errno err, left by a failed receive, means the client closed or reset the connection
// (0 is the end of the stream): its ordinary end, logged by nobody.
int rtsp_peer_went(int err);
// First occurrence of word within the first n characters of text (a NUL ends it earlier).
const char *bounded_strstr(const char *text, const char *word, size_t n);

// ---- logging ----
// A line that many connections (many threads) may hit at once, as under a crowd of clients:
// due at most once per interval for all of them; *skipped tells how many were held back.
class rtsp_log_limit
{
public:
    explicit rtsp_log_limit(int interval_s) : every_(interval_s) {}
    bool due(unsigned *skipped)
    {
        std::lock_guard<std::mutex> lk(lock_);
        return every_.due(skipped);
    }

private:
    std::mutex lock_;
    krv_log_every every_;
};
