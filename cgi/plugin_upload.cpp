// Upload row: takes every POST whose body is a file (octet stream or multipart form), so
// no other plugin reads such a body. The file handling itself is not part of this program
// yet: the request is answered Failed and its body left unread.
#include "plugin.h"
#include "plugins.h"

static void *upload_init() { return nullptr; }
static void upload_cleanup(void *) {}

static handler_t upload_preHandle(request *req, response *)
{
    return req->method == METHOD_POST &&
           (check_content_type("application/octet-stream") || check_content_type("multipart/form-data"));
}

static void upload_postHandle(request *, response *resp, void *) { response_set_content(resp, CGI_JSON_FAILED); }
static void upload_afterCompletion(request *, response *resp, void *) { response_print(resp); }

void upload_plugin_init(plugin_t *p)
{
    p->init = upload_init;
    p->preHandle = upload_preHandle;
    p->postHandle = upload_postHandle;
    p->afterCompletion = upload_afterCompletion;
    p->cleanup = upload_cleanup;
}
