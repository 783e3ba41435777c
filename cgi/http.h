// Request and response objects of the CGI programs, the environment reader and the
// standard response framing.
#pragma once
#include <cstddef>
#include <cstdint>

struct buffer_entry_t {
    void *ptr;
    uint32_t used;
    uint32_t sized;
    uint32_t curIdx;
};
typedef buffer_entry_t buffer_entry;

struct entry_t {
    char key[128];
    char value[384];
};
typedef entry_t entry;

enum method_e { METHOD_POST = 0, METHOD_GET = 1, METHOD_HEAD = 2, METHOD_UNSET = 3 };
typedef method_e METHOD;

enum content_type_e { HTML = 0, JSON = 1, UNSET = 2 };
typedef content_type_e CONTENT_TYPE;

// Largest ordinary (not upload) request body read; a longer announced body is refused.
constexpr long long CGI_MAX_BODY = 1024 * 1024;

struct request_t {
    METHOD method;
    buffer_entry_t path;      // the action text
    buffer_entry_t readqueue; // GET parameters or the raw POST body
    buffer_entry_t list;      // entry_t * array filled by split
    entry_t *(*getparameter)(request_t *, const char *key);
    entry_t *(*next)(request_t *);
    void (*seek)(request_t *);
    void (*put)(request_t *, const char *key, const char *value);
    void (*split)(request_t *, const char *kv);
    int body_refused; // the announced body exceeded CGI_MAX_BODY: answered Failed, not dispatched
    // Set when a parameter was left out because it is longer than a setting may be: what was
    // wrong with the first one ("" when none was). A save then stores nothing and answers Failed.
    char overlong[128];
};
typedef request_t request;

struct response_t {
    int32_t status_code;
    CONTENT_TYPE content_type;
    buffer_entry_t content;
};
typedef response_t response;

request *request_init();
void request_free(request *req);
response *response_init();
void response_free(response *resp);

// Fills method, path and readqueue from the CGI environment (and the body on stdin).
int parseEnvironment(request *req);
// 1 when the environment variable CONTENT_TYPE begins with `mime`.
int check_content_type(const char *mime);

// The `split` slot: cuts "k=v&k2=v2" into entries, URL-decoding non-empty values.
void splitParams(request *req, const char *kv);

// Hands a built body to the response (a copy of the text).
void response_set_content(response *resp, const char *text);
// Prints the standard framing with the 200 status line, or "404 No Found" when
// `allow_404` is set and status_code is 404.
void response_print(const response *resp, bool allow_404 = false);
// Prints the framing with the given body (used for fixed bodies). The content type is the
// given one, or when UNSET that of the body: application/json for a JSON answer, text/plain
// for anything else; every answer says X-Content-Type-Options: nosniff.
void http_print(bool not_found, const char *body, size_t len, CONTENT_TYPE type = UNSET);
// The same framing with another status line ("HTTP/1.1 403 Forbidden").
void http_print_status(const char *status_line, const char *body, size_t len, CONTENT_TYPE type = UNSET,
                       const char *extra_header = nullptr);

// The standard JSON results of POST replies.
extern const char *const CGI_JSON_SUCCESS;
extern const char *const CGI_JSON_FAILED;
