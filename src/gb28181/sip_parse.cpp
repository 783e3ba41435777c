/*
 * Turns received SIP, SDP-bearing and XML text into fixed-size fields, and keeps the list of
 * requests that still wait for an answer. Sip_ParseHead fills a zeroed record through Sip_GetField
 * and the line helpers; only the body is on the heap, and Sip_FreeHead releases it. Pending
 * requests are copied into a growable array guarded by pending_request_lock, and the array
 * functions take no lock themselves. PendingReq_Add passes an entry's Extra text to the list, and
 * PendingReq_Take passes it on to the caller. The small text, date and number helpers keep no
 * state of their own.
 */
#include "gb28181/sip_parse.h"

#include "krv_log.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

VideoState_t media_session_table[GB_MEDIA_SESSIONS];
// Null until the first PendingReq_Init. Entries stand in the order they were added, so the first
// is the oldest.
cvector_t *pending_request_list = nullptr;
pthread_mutex_t pending_request_lock = PTHREAD_MUTEX_INITIALIZER;

namespace
{
// First occurrence of needle in hay, without regard to case.
const char *FindNoCase(const char *hay, const char *needle)
{
    size_t n = strlen(needle);
    if (n == 0)
        return hay;
    for (const char *p = hay; *p; p++)
        if (strncasecmp(p, needle, n) == 0)
            return p;
    return nullptr;
}

// Copies up to the first of the stop characters (or the end), cut to the field.
void CopyUntil(char *out, size_t out_size, const char *from, const char *stops)
{
    // The field must have at least one byte, since the terminator is always written.
    size_t n = strcspn(from, stops);
    if (n > out_size - 1)
        n = out_size - 1;
    memcpy(out, from, n);
    out[n] = '\0';
}

// The uri and the tag of a From or To value.
void SplitUriTag(const char *value, char *uri, size_t uri_size, char *tag, size_t tag_size)
{
    // For "<sip:1@x>;tag=ab" the uri is "<sip:1@x>" and the tag "ab". Without a semicolon or an
    // equals sign the tag field is left as the caller prepared it, which is empty in
    // Sip_ParseHead.
    CopyUntil(uri, uri_size, value, ";");
    const char *semi = strchr(value, ';');
    if (!semi)
        return;
    const char *eq = strchr(semi, '=');
    if (!eq)
        return;
    CopyUntil(tag, tag_size, eq + 1, " \t\r\n");
}

} // namespace

// The header lines named `name` (with its colon) of the header section, each whole with its
// line end, in order; with skip_first the first of them is left out (the top Via, which the
// record holds as cVia). A line that does not fit whole makes the copy stop before it.
void Sip_HeaderLines(const char *text, const char *name, bool skip_first, char *out, size_t out_size)
{
    const char *end = strstr(text, "\r\n\r\n");
    // Two bytes past the match keeps the CRLF of the last header line inside the section, so that
    // line is copied too. Text with no blank line is scanned to its end.
    const char *stop = end ? end + 2 : text + strlen(text);
    size_t used = 0, name_len = strlen(name);
    bool first = true;
    for (const char *line = text; line < stop;) {
        const char *eol = strstr(line, "\r\n");
        if (!eol || eol >= stop)
            break;
        size_t n = (size_t)(eol - line) + 2;
        if (strncasecmp(line, name, name_len) == 0) {
            if (!first || !skip_first) {
                // An exact fit is refused as well, because the terminator still needs a byte.
                if (used + n >= out_size)
                    break;
                memcpy(out + used, line, n);
                used += n;
            }
            first = false;
        }
        line = eol + 2;
    }
    out[used] = '\0';
}

void Sip_FreeHead(SipHead_t *head)
{
    if (head) {
        free(head->pBody);
        // Clearing the pointer makes a second call on the same record harmless.
        head->pBody = nullptr;
    }
}

// Copies the text between key and term and returns its length, or -1. No terminator is written, so
// the caller has to pass a zeroed buffer. A null key starts at the beginning of the text, and a
// null or empty term runs to its end; at least one of the two must be given.
int Sip_GetField(const char *text, const char *key, char *out, int out_size, const char *term)
{
    if (!text || !out || out_size <= 0)
        return -1;
    const char *start = text;
    if (key) {
        const char *k = FindNoCase(text, key);
        if (!k)
            return -1;
        start = k + strlen(key);
    }
    const char *end;
    if (term && *term) {
        // The search starts at the key itself, so a terminator that lies within the key gives an
        // end before start, which is refused below.
        end = strstr(key ? start - strlen(key) : text, term);
        if (!end)
            return -1;
    } else {
        if (!key)
            return -1;
        end = start + strlen(start);
    }
    if (end < start)
        return -1;
    size_t n = (size_t)(end - start);
    // An empty value or one too long for the buffer is refused whole, never cut, and out stays
    // untouched.
    if (n < 1 || n > (size_t)out_size - 1)
        return -1;
    memcpy(out, start, n);
    return (int)n;
}

int Sip_GetIntField(const char *text, const char *key, const char *term)
{
    // Room for 11 characters, counting the blank that usually follows the colon: " 123" gives 123.
    // A missing or longer value gives -1, and text that is not a number gives 0.
    char buf[12] = {0};
    if (Sip_GetField(text, key, buf, sizeof buf, term) < 0)
        return -1;
    return atoi(Str_SkipBlanks(buf));
}

// Missing headers are no error: their fields stay empty, the two numbers become -1 and the result
// is still 0. Only a null argument gives -1.
int Sip_ParseHead(const char *text, SipHead_t *head)
{
    if (!text || !head)
        return -1;
    // The zeros terminate every field that Sip_GetField fills. They also overwrite pBody, so a
    // record that is used again must go through Sip_FreeHead first.
    memset(head, 0, sizeof *head);
    Sip_GetField(text, nullptr, head->cFirstLine, sizeof head->cFirstLine, "\r\n");
    struct {
        const char *key;
        char *field;
        size_t size;
    } fields[] = {
        {"Via:", head->cVia, sizeof head->cVia},
        {"From:", head->cFrom, sizeof head->cFrom},
        {"To:", head->cTo, sizeof head->cTo},
        {"Call-ID:", head->CallID, sizeof head->CallID},
        {"CSeq:", head->cCSeq, sizeof head->cCSeq},
        {"Contact:", head->cContact, sizeof head->cContact},
        {"Content-Type:", head->cContentType, sizeof head->cContentType},
        {"WWW-Authenticate:", head->cWWWAuthenticate, sizeof head->cWWWAuthenticate},
        {"Date:", head->cDate, sizeof head->cDate},
        {"User-Agent:", head->cUserAgent, sizeof head->cUserAgent},
    };
    for (auto &f : fields)
        Sip_GetField(text, f.key, f.field, (int)f.size, "\r\n");
    Sip_HeaderLines(text, "Via:", true, head->cViaRest, sizeof head->cViaRest);
    Sip_HeaderLines(text, "Record-Route:", false, head->cRecordRoute, sizeof head->cRecordRoute);
    SplitUriTag(head->cFrom, head->cFromUri, sizeof head->cFromUri, head->cFromTag,
                sizeof head->cFromTag);
    SplitUriTag(head->cTo, head->cToUri, sizeof head->cToUri, head->cToTag, sizeof head->cToTag);
    head->nContentLength = Sip_GetIntField(text, "Content-Length:", "\r\n");
    head->nMaxForwards = Sip_GetIntField(text, "Max-Forwards:", "\r\n");
    if (head->nContentLength > 0) {
        const char *blank = strstr(text, "\r\n\r\n");
        const char *rest = blank ? blank + 4 : "";
        size_t rest_len = strlen(rest);
        // The block is bounded by what was received, whatever the announced length.
        size_t cap = (size_t)head->nContentLength < rest_len ? (size_t)head->nContentLength : rest_len;
        // The extra zeroed byte keeps the body a terminated string. An announced length of 0, or
        // none at all, leaves pBody null.
        head->pBody = (char *)calloc(cap + 1, 1);
        if (head->pBody && rest_len >= 1 && rest_len <= (size_t)head->nContentLength)
            memcpy(head->pBody, rest, rest_len);
    }
    return 0;
}

// Turns Record-Route lines into the Route lines of the caller's requests: "Record-Route:
// <sip:a>,<sip:b>" gives a line for sip:b and then one for sip:a. It is all or nothing, and false
// leaves a usable out empty. No Record-Route text counts as success with an empty result.
bool Sip_RouteSet(const char *record_route, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return false;
    out[0] = '\0';
    if (!record_route)
        return true;
    // The entries in order: each line's value split at the commas outside <...> and quotes.
    std::vector<std::string> entries;
    for (const char *line = record_route; *line;) {
        const char *eol = strstr(line, "\r\n");
        std::string value(line, eol ? (size_t)(eol - line) : strlen(line));
        line = eol ? eol + 2 : line + strlen(line);
        size_t colon = value.find(':');
        if (colon == std::string::npos)
            continue;
        std::string cur;
        bool angle = false, quote = false;
        for (char c : value.substr(colon + 1)) {
            if (c == '"' && !angle)
                quote = !quote;
            else if (c == '<' && !quote)
                angle = true;
            else if (c == '>' && !quote)
                angle = false;
            if (c == ',' && !angle && !quote) {
                entries.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        entries.push_back(cur);
    }
    std::string lines;
    // Backwards, because the side that sent the INVITE has to visit the recorded proxies in
    // reverse order.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const char *v = Str_SkipBlanks(it->c_str());
        std::string entry(v);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
            entry.pop_back();
        if (!entry.empty())
            lines += "Route: " + entry + "\r\n";
    }
    if (lines.size() >= out_size)
        return false;
    memcpy(out, lines.c_str(), lines.size() + 1);
    return true;
}

const char *Sip_CSeqMethod(const char *cseq)
{
    if (!cseq)
        return "";
    // "1 INVITE" gives "INVITE". The result points into cseq and lives only as long as it does.
    const char *sp = strrchr(cseq, ' ');
    return sp ? sp + 1 : "";
}

// The tag is passed with its brackets, as "<Name>", and the closing form "</Name>" is built from
// it. As with Sip_GetField, out is not terminated, and an empty or oversized content gives -1.
int Xml_GetElement(const char *xml, const char *tag, char *out, int out_size)
{
    if (!xml || !out || !tag || tag[0] != '<')
        return -1;
    char closing[102];
    // Two characters of "</", up to 99 of the tag and the terminator fill the 102 bytes exactly.
    snprintf(closing, sizeof closing, "</%.99s", tag + 1);
    // The content runs from the opening tag to its own closing tag, found without regard to
    // case as the opening one is.
    const char *k = FindNoCase(xml, tag);
    if (!k)
        return -1;
    const char *start = k + strlen(tag);
    const char *end = FindNoCase(start, closing);
    if (!end)
        return -1;
    size_t n = (size_t)(end - start);
    if (out_size <= 0 || n < 1 || n > (size_t)out_size - 1)
        return -1;
    memcpy(out, start, n);
    return (int)n;
}

int Xml_GetIntElement(const char *xml, const char *tag)
{
    char buf[21] = {0};
    if (Xml_GetElement(xml, tag, buf, sizeof buf) < 0)
        return -1;
    return atoi(buf);
}

// 0 means found and -1 not found, so the result must not be tested as a boolean.
int Str_Contains(const char *text, const char *pattern)
{
    if (!text || !pattern)
        return -1;
    return FindNoCase(text, pattern) ? 0 : -1;
}

// Works in place, so when the replacement is longer the buffer needs spare room for the difference
// at each hit. The result is a flag, not a count.
int Str_Replace(char *text, const char *word, const char *replacement)
{
    if (!text || !word || !*word || !replacement)
        return 0;
    size_t wl = strlen(word), rl = strlen(replacement);
    int replaced = 0;
    char *p = text;
    while ((p = strstr(p, word)) != nullptr) {
        // The tail moves together with its terminator before the replacement is written, otherwise
        // a longer replacement would overwrite text still to be kept.
        memmove(p + rl, p + wl, strlen(p + wl) + 1);
        memcpy(p, replacement, rl);
        // Going on behind the inserted text keeps the loop finite when the replacement contains
        // the word, as with "a" replaced by "aa".
        p += rl;
        replaced = 1;
    }
    return replaced;
}

int DateTime_To_Str(const DateTime_t *dt, char *out, int out_size)
{
    if (!dt || !out)
        return -1;
    char buf[50];
    // The numbers carry no leading zeros: hour 7, minute 5, second 9 ends in "T7:5:9".
    snprintf(buf, sizeof buf, "%d-%d-%dT%d:%d:%d", dt->year, dt->month, dt->day, dt->hour,
             dt->minute, dt->second);
    if ((int)strlen(buf) >= out_size)
        return -1;
    strcpy(out, buf);
    return 0;
}

// Only the leading letters are compared, without regard to case. Null, empty and unknown text all
// give 3.
int RecordType_FromStr(const char *text)
{
    if (!text || !*text)
        return 3;
    if (strncasecmp(text, "Time", 4) == 0)
        return 0;
    if (strncasecmp(text, "alarm", 5) == 0)
        return 1;
    if (strncasecmp(text, "manual", 6) == 0)
        return 2;
    return 3;
}

unsigned HexStr_To_UInt(const char *text)
{
    unsigned v = 0;
    // Expects digits and upper-case letters: "1F" gives 1 and then 1 * 16 + 15 = 31. More than
    // eight digits push the leading ones out, and null gives 0.
    for (const char *p = text; p && *p; p++)
        v = v * 16 + (unsigned)(*p <= '9' ? *p - 48 : *p - 55);
    return v;
}

int Gb28181_Rand(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    srand((unsigned)(tv.tv_sec + tv.tv_usec));
    return rand();
}

const char *Str_SkipBlanks(const char *text)
{
    if (!text)
        return nullptr;
    while (*text == ' ' || *text == '\t')
        text++;
    return text;
}

VideoState_t *VideoState_Get_FromCallID(const char *call_id, int *index)
{
    if (!call_id)
        return nullptr;
    size_t n = strlen(call_id);
    for (int i = 0; i < GB_MEDIA_SESSIONS; i++) {
        // The lowest matching slot wins. The index is written only on a match.
        if (strncasecmp(media_session_table[i].CallID, call_id, n) == 0) {
            if (index) {
                *index = i;
                KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "channel from call id is %d\n", i);
            }
            return &media_session_table[i];
        }
    }
    return nullptr;
}

cvector_t *cvector_new(size_t elem_size)
{
    cvector_t *v = (cvector_t *)malloc(sizeof *v);
    if (!v)
        return nullptr;
    v->data = malloc(10 * elem_size);
    if (!v->data) {
        free(v);
        return nullptr;
    }
    v->len = 0;
    v->tot = 10;
    v->size = elem_size;
    return v;
}

void cvector_free(cvector_t *v)
{
    if (v) {
        free(v->data);
        free(v);
    }
}

// Stores a copy of the element and returns 0, or 1 when the array cannot grow. Growing may move
// the block, so iterators taken earlier are no longer valid.
int cvector_push(cvector_t *v, const void *elem)
{
    if (v->len >= v->tot) {
        // The result goes to a separate pointer first, so after a failure the old block and its
        // elements are still there.
        void *grown = realloc(v->data, v->tot * 2 * v->size);
        if (!grown)
            return 1;
        v->data = grown;
        v->tot *= 2;
    }
    memcpy((char *)v->data + v->len * v->size, elem, v->size);
    v->len++;
    return 0;
}

citerator cvector_first(cvector_t *v) { return v->data; }
citerator cvector_past_end(cvector_t *v) { return (char *)v->data + v->len * v->size; }
citerator cvector_step(cvector_t *v, citerator it) { return (char *)it + v->size; }

int cvector_copy_out(cvector_t *v, citerator it, void *dest)
{
    memcpy(dest, it, v->size);
    return 0;
}

int cvector_rm(cvector_t *v, citerator it)
{
    char *p = (char *)it, *first = (char *)v->data, *end = (char *)cvector_past_end(v);
    if (p < first || p >= end) {
        fprintf(stderr, "var(iter) warng out of range, at file:%s func:%s line:%d!!\n", __FILE__,
                __func__, __LINE__);
        return -1;
    }
    // Closing the gap keeps the order, and the same iterator then stands on the element that
    // followed, or on the end.
    memmove(p, p + v->size, (size_t)(end - p) - v->size);
    v->len--;
    // Halving only at a quarter full leaves spare room, so alternating adds and removals do not
    // reallocate each time: 40 slots shrink to 20 when 10 elements remain. Smaller arrays keep
    // their size.
    if (v->tot >= 40 && v->len <= v->tot / 4) {
        void *shrunk = realloc(v->data, v->tot / 2 * v->size);
        if (!shrunk)
            return 4;
        v->data = shrunk;
        v->tot /= 2;
    }
    return 0;
}

// May be called repeatedly; the check under the lock creates the list only once.
int PendingReq_Init(void)
{
    pthread_mutex_lock(&pending_request_lock);
    if (!pending_request_list)
        pending_request_list = cvector_new(sizeof(PendingRequest_t));
    int rc = pending_request_list ? 0 : -1;
    pthread_mutex_unlock(&pending_request_lock);
    return rc;
}

int PendingReq_Add(const PendingRequest_t *entry)
{
    // PendingReq_Init takes the lock itself, so it has to finish before the lock is taken here.
    // The result is 1 for added and 0 for failed, unlike the 0 for success of PendingReq_Init.
    if (!entry || PendingReq_Init() != 0)
        return 0;
    pthread_mutex_lock(&pending_request_lock);
    // Requests whose answers never came would otherwise pile up for the life of the process.
    if (pending_request_list->len >= GB_PENDING_MAX) {
        PendingRequest_t old;
        citerator it = cvector_first(pending_request_list);
        // The oldest entry is copied out before it is removed, because its Extra block still has
        // to be freed.
        cvector_copy_out(pending_request_list, it, &old);
        cvector_rm(pending_request_list, it);
        free(old.Extra);
    }
    int rc = cvector_push(pending_request_list, entry) == 0 ? 1 : 0;
    pthread_mutex_unlock(&pending_request_lock);
    return rc;
}

// Removes the first entry with this Call-ID and returns 1, or returns 0 if none matches. With out
// given, the caller owns out->Extra and must free it; with a null out it is freed here.
int PendingReq_Take(const char *call_id, PendingRequest_t *out)
{
    if (!call_id || !pending_request_list)
        return 0;
    // Parsed fields keep the blank after the header's colon while stored ids may lack it, so
    // leading blanks are skipped on both sides.
    const char *want = Str_SkipBlanks(call_id);
    pthread_mutex_lock(&pending_request_lock);
    cvector_t *v = pending_request_list;
    for (citerator it = cvector_first(v); it != cvector_past_end(v); it = cvector_step(v, it)) {
        PendingRequest_t e;
        cvector_copy_out(v, it, &e);
        if (strcmp(Str_SkipBlanks(e.CallID), want) == 0) {
            if (out)
                *out = e;
            else
                free(e.Extra);
            // The function returns right after the removal, since the iterator and the end have
            // shifted.
            cvector_rm(v, it);
            pthread_mutex_unlock(&pending_request_lock);
            return 1;
        }
    }
    pthread_mutex_unlock(&pending_request_lock);
    return 0;
}

int PendingReq_Count(void)
{
    pthread_mutex_lock(&pending_request_lock);
    int n = pending_request_list ? (int)pending_request_list->len : 0;
    pthread_mutex_unlock(&pending_request_lock);
    return n;
}

// Returns len once everything is sent, otherwise -1, possibly after part of the data has already
// left. A length of 0 returns 0 without a call to send.
ssize_t send_N(int sock, const void *data, size_t len)
{
    const char *p = (const char *)data;
    size_t left = len;
    while (left > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a
        // SIGPIPE, which by default ends the process.
        ssize_t n = send(sock, p, left, MSG_NOSIGNAL);
        if (n == 0) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send: peer close socket, errno %d - %s\n", errno,
                       strerror(errno));
            return -1;
        }
        if (n < 0) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send: errno %d - %s\n", errno, strerror(errno));
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd pfd = {sock, POLLOUT, 0};
                // Waits up to a second for buffer space, so a full non-blocking socket does not
                // make the loop spin.
                poll(&pfd, 1, 1000);
                continue;
            }
            return -1;
        }
        p += n;
        left -= (size_t)n;
    }
    return (ssize_t)len;
}
