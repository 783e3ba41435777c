#include "plugin.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access.h"
#include "login_check.h"
#include "krv_log.h"

int plugins_load(server *srv, const plugin_functions *functions)
{
    for (const plugin_functions *row = functions; row->name != nullptr; row++) {
        auto *p = static_cast<plugin_t *>(calloc(1, sizeof(plugin_t)));
        assert(p != nullptr);
        if (row->plugin_init)
            row->plugin_init(p);
        if (srv->plugins.used == srv->plugins.sized) {
            uint32_t n = srv->plugins.sized + 4;
            void *arr = realloc(srv->plugins.ptr, n * sizeof(plugin_t *));
            assert(arr != nullptr);
            srv->plugins.ptr = static_cast<plugin_t **>(arr);
            srv->plugins.sized = n;
        }
        srv->plugins.ptr[srv->plugins.used++] = p;
    }
    return 0;
}

int plugins_call_init(server *srv)
{
    for (uint32_t i = 0; i < srv->plugins.used; i++) {
        plugin_t *p = srv->plugins.ptr[i];
        if (p->init)
            p->data = p->init();
    }
    return 0;
}

// True when a plugin before the last (the not-found one, which takes everything) takes the
// request. Asking does nothing else: preHandle only looks at the method and the action.
static bool offered(server *srv, request *req)
{
    response *probe = response_init();
    bool taken = false;
    for (uint32_t i = 0; i + 1 < srv->plugins.used && !taken; i++) {
        plugin_t *p = srv->plugins.ptr[i];
        taken = p->preHandle != nullptr && p->preHandle(req, probe);
    }
    response_free(probe);
    return taken;
}

// True when the request announces a body (CONTENT_LENGTH above 0).
static bool has_body()
{
    const char *v = getenv("CONTENT_LENGTH");
    return v != nullptr && strtoll(v, nullptr, 10) > 0;
}

// A read of another account than the main one, or sent under a name that is not the camera's
// (a rebinding page), shows no secret: the reply's secret settings and the secrets of its URLs
// are masked (a text reply only; the still is a picture).
static void mask_for_guest(request *req, response *resp)
{
    if (resp->content.ptr == nullptr || resp->content.used == 0 || cgi_request_kind(req) != CGI_READS ||
        !(cgi_request_restricted() || cgi_request_host_foreign()))
        return;
    std::string body(static_cast<const char *>(resp->content.ptr), resp->content.used);
    if (body.find('\0') != std::string::npos)
        return;
    response_set_content(resp, cgi_masked_reply(body).c_str());
}

int plugins_doService(server *srv)
{
    request *req = request_init();
    if (parseEnvironment(req) == 0) {
        request_free(req);
        return 0;
    }
    response *resp = response_init();
    // An action that no plugin takes, by its method or (a POST) in its GET form, changes
    // nothing: it gets the not-found answer whoever asks.
    bool known = cgi_action_listed(req) || offered(srv, req);
    if (!known && req->method == METHOD_POST) {
        req->method = METHOD_GET;
        known = offered(srv, req);
        req->method = METHOD_POST;
    }
    const char *refusal = known ? cgi_request_refusal(req) : nullptr;
    if (refusal != nullptr) {
        // Refused before any plugin sees it: nothing is read, changed or sent.
        const char *user = getenv("REMOTE_USER");
        krv_syslog(LOG_WARNING, "cgi: %.64s by %.64s refused: %s\n", static_cast<const char *>(req->path.ptr),
                   user ? user : "-", refusal);
        std::string body = std::string("{\"Response\":{\"Result\":\"Failed\",\"Msg\":\"") + refusal + "\"}}";
        http_print_status("HTTP/1.1 403 Forbidden", body.c_str(), body.size(), JSON);
    } else if (const char *allow = cgi_request_wrong_method(req)) {
        std::string body = strcmp(allow, "POST") == 0
                               ? "{\"Response\":{\"Result\":\"Failed\",\"Msg\":\"A change is made by POST only\"}}"
                               : std::string("{\"Response\":{\"Result\":\"Failed\",\"Msg\":\"This action is taken by ") +
                                     allow + " only\"}}";
        http_print_status("HTTP/1.1 405 Method Not Allowed", body.c_str(), body.size(), JSON,
                          (std::string("Allow: ") + allow).c_str());
    } else if (cgi_login_replayed(req)) {
        // The same login (nonce and count) was already used for a change: a request captured
        // and sent again. Nothing is read, changed or sent.
        krv_syslog(LOG_WARNING, "cgi: %.64s refused: its digest login was already used for a change\n",
                   static_cast<const char *>(req->path.ptr));
        // It is asked to log in again, which a digest client does by itself.
        cgi_print_login_again(
            "{\"Response\":{\"Result\":\"Failed\",\"Msg\":\"This login was already used for a change\"}}");
    } else if (req->body_refused) {
        // A body above the cap is never read: the request is answered Failed at once.
        http_print(false, CGI_JSON_FAILED, strlen(CGI_JSON_FAILED));
    } else {
        // A change by POST that the plugins take in its GET form (its parameters in the query)
        // is handed over in that form when no plugin takes the POST, or when the POST carries
        // its parameters in the query and has no body (an action taken both ways with a body
        // is the POST one).
        if (req->method == METHOD_POST && cgi_request_kind(req) != CGI_READS &&
            cgi_request_methods(req) != CGI_BY_GET) {
            req->method = METHOD_GET;
            bool get_form = offered(srv, req);
            req->method = METHOD_POST;
            if (get_form && (!offered(srv, req) || (!has_body() && req->readqueue.used > 0)))
                req->method = METHOD_GET;
        }
        for (uint32_t i = 0; i < srv->plugins.used; i++) {
            plugin_t *p = srv->plugins.ptr[i];
            if (p->preHandle == nullptr)
                continue;
            if (p->preHandle(req, resp)) {
                if (p->postHandle)
                    p->postHandle(req, resp, p->data);
                mask_for_guest(req, resp);
                if (p->afterCompletion)
                    p->afterCompletion(req, resp, p->data);
                if (p->cleanup)
                    p->cleanup(p->data);
                break;
            }
            if (p->cleanup)
                p->cleanup(p->data);
        }
    }
    request_free(req);
    response_free(resp);
    return 0;
}

int plugins_free(server *srv)
{
    for (uint32_t i = 0; i < srv->plugins.used; i++)
        free(srv->plugins.ptr[i]);
    free(srv->plugins.ptr);
    srv->plugins.ptr = nullptr;
    srv->plugins.used = srv->plugins.sized = 0;
    return 0;
}

int cgi_main(const plugin_functions *functions, const char *ident)
{
    krv_openlog(ident, LOG_PID, LOG_USER);
    server srv{};
    plugins_load(&srv, functions);
    plugins_call_init(&srv);
    plugins_doService(&srv);
    plugins_free(&srv);
    return 0;
}

bool cgi_action_is(const request *req, METHOD method, const char *action)
{
    if (req->method != method || req->path.ptr == nullptr)
        return false;
    size_t n = strlen(action);
    return req->path.used == n && memcmp(req->path.ptr, action, n) == 0;
}

void cgi_reply(response *resp, const char *body)
{
    response_set_content(resp, body);
    response_print(resp);
}

// ---- not found ----

static const char NOTFOUND_BODY[] = "<h1>404 Not Found</h1><hr>";

static void *notfound_init() { return nullptr; }
static handler_t notfound_preHandle(request *, response *) { return true; }
static void notfound_postHandle(request *, response *, void *) {}
static void notfound_afterCompletion(request *, response *, void *)
{
    http_print(true, NOTFOUND_BODY, sizeof NOTFOUND_BODY - 1, HTML);
}
static void notfound_cleanup(void *) {}

void notfound_plugin_init(plugin_t *p)
{
    p->init = notfound_init;
    p->preHandle = notfound_preHandle;
    p->postHandle = notfound_postHandle;
    p->afterCompletion = notfound_afterCompletion;
    p->cleanup = notfound_cleanup;
}

