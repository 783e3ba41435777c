/*
 * Turns the CGI environment and stdin into a request object, and prints a response to stdout with
 * its status line and headers. request_init wires the function slots, parseEnvironment then fills
 * method, path and readqueue, and the split slot cuts parameter text into the list that
 * getparameter and next read. The buffers are heap blocks owned by their request or response and
 * released with it. Parameter text too long for its place is left out whole and noted in overlong,
 * so a caller has to look there before saving anything.
 */
#include "http.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krv_conf_line.h"
#include "krv_log.h"
#include "utils.h"

const char *const CGI_JSON_SUCCESS = "{\"Response\":{\"Result\":\"Success\"}}";
const char *const CGI_JSON_FAILED = "{\"Response\":{\"Result\":\"Failed\"}}";

// An unset variable reads as empty text because a std::string must not be built from a null
// pointer; callers therefore cannot tell unset from empty.
static const char *env_or_empty(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

// Replaces the content with a NUL-terminated copy that the buffer owns. The old pointer is freed,
// so it must be null or a heap block. used leaves out the terminator and sized counts it: "abc"
// gives 3 and 4.
static void entry_buffer_set(buffer_entry_t *b, const std::string &text)
{
    free(b->ptr);
    char *p = static_cast<char *>(malloc(text.size() + 1));
    assert(p != nullptr);
    memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    b->ptr = p;
    b->used = static_cast<uint32_t>(text.size());
    b->sized = static_cast<uint32_t>(text.size() + 1);
}

// snprintf cuts a key at 127 and a value at 383 characters without any notice, which is why
// splitParams checks lengths before calling put.
static entry_t *entry_init(const char *key, const char *value)
{
    auto *e = static_cast<entry_t *>(calloc(1, sizeof(entry_t)));
    assert(e != nullptr);
    snprintf(e->key, sizeof e->key, "%s", key);
    snprintf(e->value, sizeof e->value, "%s", value);
    return e;
}

// Length and bytes must both match, so "ip" does not find "ip2". With duplicate keys the first one
// stored wins. The entry still belongs to the request.
static entry_t *req_getparameter(request *req, const char *key)
{
    auto **arr = static_cast<entry_t **>(req->list.ptr);
    size_t klen = strlen(key);
    for (uint32_t i = 0; i < req->list.used; i++)
        if (strlen(arr[i]->key) == klen && memcmp(arr[i]->key, key, klen) == 0)
            return arr[i];
    return nullptr;
}

// Moves the shared cursor curIdx, so a second walk needs seek first; getparameter leaves the
// cursor alone.
static entry_t *req_next(request *req)
{
    if (req->list.curIdx >= req->list.used)
        return nullptr;
    return static_cast<entry_t **>(req->list.ptr)[req->list.curIdx++];
}

static void req_seek(request *req) { req->list.curIdx = 0; }

// Appends without looking for an equal key, so duplicates stay in order. The pointer array grows
// by 8 slots when full; entries are separate blocks, so a pointer handed out earlier survives the
// move by realloc.
static void req_put(request *req, const char *key, const char *value)
{
    if (req->list.used == req->list.sized) {
        uint32_t n = req->list.sized + 8;
        void *p = realloc(req->list.ptr, n * sizeof(entry_t *));
        assert(p != nullptr);
        req->list.ptr = p;
        req->list.sized = n;
    }
    static_cast<entry_t **>(req->list.ptr)[req->list.used++] = entry_init(key, value);
}

// Notes the first parameter left out for its length.
static void note_overlong(request *req, const std::string &key, const char *why)
{
    krv_syslog(LOG_WARNING, "cgi: parameter %.64s left out: %s\n", key.c_str(), why);
    // An empty first byte means nothing is noted yet. A note made by parseEnvironment is kept too,
    // and later ones reach only the log.
    if (req->overlong[0] == '\0')
        snprintf(req->overlong, sizeof req->overlong, "%.64s: %s", key.c_str(), why);
}

// Works on copies, so kv stays unchanged. Only the first '=' splits: "a=1&b=x=y&c" gives a="1",
// b="x=y" and c="". Empty text, or a trailing '&', adds an entry with empty key and value. Keys
// are not decoded.
void splitParams(request *req, const char *kv)
{
    if (kv == nullptr)
        return;
    const char *p = kv;
    for (;;) {
        const char *amp = strchr(p, '&');
        size_t tlen = amp ? static_cast<size_t>(amp - p) : strlen(p);
        std::string token(p, tlen);
        size_t eq = token.find('=');
        std::string key = eq == std::string::npos ? token : token.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
        if (eq == 0)
            key.clear(), value.clear();
        // The length that counts is the decoded one: that is what a settings file would hold.
        urldecode(&value[0]);
        // The decoding went through a raw pointer, so the string still has its old size; "a%20b"
        // shrinks from 5 to 3 here.
        value.resize(strlen(value.c_str()));
        if (key.size() > 127)
            note_overlong(req, key, "a key longer than 127 characters");
        else if (value.size() > KRV_CONF_VALUE_MAX)
            note_overlong(req, key, "longer than 383 characters");
        else
            req->put(req, key.c_str(), value.c_str());
        if (amp == nullptr)
            break;
        p = amp + 1;
    }
}

request *request_init()
{
    auto *req = static_cast<request *>(calloc(1, sizeof(request)));
    assert(req != nullptr);
    // Zero from calloc would mean METHOD_POST, so the unset state has to be written. The other
    // zeroes are relied on: null buffers can be freed and overlong starts empty.
    req->method = METHOD_UNSET;
    req->getparameter = req_getparameter;
    req->next = req_next;
    req->seek = req_seek;
    req->put = req_put;
    req->split = splitParams;
    return req;
}

void request_free(request *req)
{
    if (req == nullptr)
        return;
    auto **arr = static_cast<entry_t **>(req->list.ptr);
    for (uint32_t i = 0; i < req->list.used; i++)
        free(arr[i]);
    free(req->list.ptr);
    free(req->path.ptr);
    free(req->readqueue.ptr);
    free(req);
}

response *response_init()
{
    auto *r = static_cast<response *>(calloc(1, sizeof(response)));
    assert(r != nullptr);
    // Zero would mean HTML; UNSET makes body_type choose by looking at the body.
    r->content_type = UNSET;
    return r;
}

void response_free(response *resp)
{
    if (resp == nullptr)
        return;
    free(resp->content.ptr);
    resp->content_type = UNSET;
    free(resp);
}

int check_content_type(const char *mime)
{
    const char *ct = getenv("CONTENT_TYPE");
    // Comparing only the prefix lets "multipart/form-data; boundary=..." match.
    return ct != nullptr && strncmp(ct, mime, strlen(mime)) == 0;
}

// CONTENT_LENGTH as a decimal number: -1 when it is missing, not a number or negative,
// CGI_MAX_BODY + 1 for anything above the cap (however large).
static long long content_length()
{
    const char *s = getenv("CONTENT_LENGTH");
    if (s == nullptr)
        return -1;
    while (*s == ' ' || *s == '\t')
        s++;
    if (*s == '+')
        s++;
    if (*s < '0' || *s > '9')
        return -1;
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        // Checking after each digit stops the loop long before v could overflow. Text after the
        // digits is ignored: "12abc" gives 12.
        if (v > CGI_MAX_BODY)
            return CGI_MAX_BODY + 1;
    }
    return v;
}

// Returns 1 on every path, so problems show only in body_refused and overlong. For an ordinary
// POST with a body, readqueue ends up holding the body instead of the query parameters.
int parseEnvironment(request *req)
{
    std::string query = env_or_empty("QUERY_STRING");
    std::string uri = env_or_empty("REQUEST_URI");
    std::string method = env_or_empty("REQUEST_METHOD");
    std::string script = env_or_empty("SCRIPT_NAME");

    if (method == "GET")
        req->method = METHOD_GET;
    else if (method == "POST")
        req->method = METHOD_POST;
    else
        req->method = METHOD_UNSET;

    std::string action, params;
    if (script.find("booth.cgi") != std::string::npos && req->method == METHOD_GET) {
        action = "get_booth";
        params = query;
    } else if (script == "/snapshot.jpg" || query == "/snapshot.jpg") {
        action = "get_snapshot_conf";
    } else if (query.empty()) {
        // Without a query string the action comes from the URI: "/x?get_a&b=1" gives "get_a", and
        // the parameters stay empty.
        size_t q = uri.find('?');
        if (q != std::string::npos) {
            std::string rest = uri.substr(q + 1);
            action = rest.substr(0, rest.find('&'));
        }
        // An action longer than its 511-byte buffer is kept whole: it matches no plugin.
    } else {
        // "get_a&k=v" gives action "get_a" and parameters "k=v", which end at the first
        // whitespace.
        size_t amp = query.find('&');
        action = query.substr(0, amp);
        if (amp != std::string::npos) {
            std::string rest = query.substr(amp + 1);
            params = rest.substr(0, rest.find_first_of(" \t\n\v\f\r"));
        }
    }
    // A parameter string longer than its 511-byte buffer is dropped whole rather than cut,
    // so no value is ever saved cut short.
    if (params.size() > 511) {
        krv_syslog(LOG_WARNING, "cgi: parameter string of %zu bytes ignored\n", params.size());
        params.clear();
        snprintf(req->overlong, sizeof req->overlong, "parameters: longer than 511 characters");
    }
    entry_buffer_set(&req->path, action);
    if (!params.empty())
        entry_buffer_set(&req->readqueue, params);

    if (req->method == METHOD_POST &&
        (check_content_type("application/octet-stream") || check_content_type("multipart/form-data"))) {
        // Upload bodies stay unread on stdin. The action is blanked, though used keeps its length;
        // ptr is never null here because path was set above, even for an empty action.
        memset(req->path.ptr, 0, req->path.used);
        return 1;
    }
    if (req->method != METHOD_POST)
        return 1;

    long long len = content_length();
    if (len <= 0)
        return 1;
    if (len > CGI_MAX_BODY) {
        krv_syslog(LOG_WARNING, "cgi: request body of more than %lld bytes refused\n", CGI_MAX_BODY);
        req->body_refused = 1;
        return 1;
    }
    free(req->readqueue.ptr);
    // The extra zero byte terminates the body so that it can be read as text.
    char *body = static_cast<char *>(calloc(1, static_cast<size_t>(len) + 1));
    assert(body != nullptr);
    size_t got = 0;
    while (got < static_cast<size_t>(len)) {
        size_t n = fread(body + got, 1, static_cast<size_t>(len) - got, stdin);
        if (n == 0) {
            // The error flag is sticky, so it must be cleared before an interrupted read is tried
            // again. End of input or another error ends the loop, and the unread rest stays zero.
            if (ferror(stdin) && errno == EINTR) {
                clearerr(stdin);
                continue;
            }
            break;
        }
        got += n;
    }
    req->readqueue.ptr = body;
    req->readqueue.used = static_cast<uint32_t>(len);
    req->readqueue.sized = static_cast<uint32_t>(len + 1);
    return 1;
}

void response_set_content(response *resp, const char *text)
{
    std::string t = text ? text : "";
    entry_buffer_set(&resp->content, t);
}

// The type of a body the printer was not told: the JSON answers begin with an object or an
// array, everything else (settings lines, echoed text, empty bodies) is plain text. HTML is
// only ever printed when asked for, so no text a client wrote can become a page.
static const char *body_type(const char *body, size_t len, CONTENT_TYPE type)
{
    if (type == HTML)
        return "text/html";
    if (type == JSON)
        return "application/json";
    // Leading whitespace is skipped and one character decides; the body is not parsed.
    size_t i = 0;
    while (body != nullptr && i < len && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n'))
        i++;
    return body != nullptr && i < len && (body[i] == '{' || body[i] == '[') ? "application/json" : "text/plain";
}

// The body is printed up to its NUL while Content-Length takes len, so the two must agree.
// extra_header is passed without its line end.
void http_print_status(const char *status_line, const char *body, size_t len, CONTENT_TYPE type,
                       const char *extra_header)
{
    fprintf(stdout, "%s\r\n", status_line);
    if (extra_header != nullptr)
        fprintf(stdout, "%s\r\n", extra_header);
    fprintf(stdout, "Content-Type: %s;charset=utf-8\n", body_type(body, len, type));
    fputs("X-Content-Type-Options: nosniff\r\n", stdout);
    fputs("Cache-Control: no-cache\r\n", stdout);
    fputs("Pragma: no-cache\r\n", stdout);
    printf("Content-Length: %d\r\n\r\n%s", static_cast<int>(len), body ? body : "");
    fflush(stdout);
}

void http_print(bool not_found, const char *body, size_t len, CONTENT_TYPE type)
{
    http_print_status(not_found ? "HTTP/1.1 404 No Found" : "HTTP/1.1 200 OK", body, len, type);
}

void response_print(const response *resp, bool allow_404)
{
    // Any status_code prints as 200 unless it is 404 and the caller allowed that.
    http_print(allow_404 && resp->status_code == 404, static_cast<const char *>(resp->content.ptr),
               resp->content.used, resp->content_type);
}
