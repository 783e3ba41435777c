// PTZ plugin: the direction pad, OSD keys, zoom and focus buttons, positioning and the
// pan-tilt reset, each turned into a row of the PTZ table called with named parameters.
#include <cstring>
#include <string>

#include "conhelper.h"
#include "plugin_util.h"
#include "plugins.h"
#include "web_tables.h"

namespace {

// A command word may grow by "_withspeed" within the 64-byte name the table is searched for.
constexpr size_t MAX_COMMAND = 53;

const char *word(entry_t *e) { return e ? e->key : nullptr; }

// ptzcmd, osdcmd and navigate_mode: bare words, the first the command.
const char *method_get(request *req)
{
    cgi_split(req);
    req->seek(req);
    entry_t *first = req->next(req);
    if (first == nullptr || strlen(first->key) > MAX_COMMAND)
        return CGI_JSON_FAILED;
    const std::string cmd = first->key;
    const bool positioning = cmd == "rel" || cmd == "abs";
    const bool withspeed = req->list.used == 5 && !positioning;
    configure *params = configure_init();
    params->put(params, "navigate", withspeed ? (cmd + "_withspeed").c_str() : cmd.c_str());

    const char *w2 = word(req->next(req)), *w3 = word(req->next(req)), *w4 = word(req->next(req)),
               *w5 = word(req->next(req));
    auto put = [params](const char *name, const char *v) {
        if (v != nullptr)
            params->put(params, name, v);
    };
    if (positioning) {
        put("panspeed", w2);
        put("tiltspeed", w3);
        put("panpositon", w4);
        put("tiltposition", w5);
    } else if (withspeed) {
        put("position", w2);
        put("panspeed", w3);
        put("tiltspeed", w4);
        put("zoomspeed", w5);
    } else {
        for (const char *n : {"panspeed", "tiltspeed", "zoomspeed", "focusspeed", "zoomposition"})
            put(n, w2);
        put("tiltspeed", w3);
        put("zoomposition", w3);
    }
    const ptz_function *row = web_table_find(ptz_static_functions, params->getparameter(params, "navigate")->value);
    if (row != nullptr)
        row->ptz_call(params);
    configure_free(params);
    return row != nullptr ? CGI_JSON_SUCCESS : CGI_JSON_FAILED;
}

// post_ptz: named parameters; the first value that names a row chooses it, and the row sees
// every parameter, also those posted after the command word.
const char *method_post(request *req)
{
    cgi_split(req);
    req->seek(req);
    configure *params = configure_init();
    const ptz_function *row = nullptr;
    for (entry_t *e = req->next(req); e != nullptr; e = req->next(req)) {
        params->put(params, e->key, e->value);
        if (row == nullptr)
            row = web_table_find(ptz_static_functions, e->value);
    }
    if (row != nullptr)
        row->ptz_call(params);
    configure_free(params);
    return row != nullptr ? CGI_JSON_SUCCESS : CGI_JSON_FAILED;
}

handler_t ptz_preHandle(request *req, response *)
{
    for (const char *a : {"pan_tiltdrive_reset", "ptzcmd", "osdcmd", "navigate_mode"})
        if (cgi_action_is(req, METHOD_GET, a))
            return true;
    return cgi_action_is(req, METHOD_POST, "post_ptz");
}

void ptz_postHandle(request *req, response *resp, void *)
{
    const char *body;
    if (cgi_action_is(req, METHOD_GET, "pan_tiltdrive_reset")) {
        web_send({0x81, 0x01, 0x06, 0x05, 0xFF});
        body = CGI_JSON_SUCCESS;
    } else if (req->method == METHOD_POST) {
        body = method_post(req);
    } else {
        body = method_get(req);
    }
    response_set_content(resp, body);
}

void ptz_afterCompletion(request *, response *resp, void *) { response_print(resp); }

} // namespace

void ptz_plugin_init(plugin_t *p) { plugin_fill(p, ptz_preHandle, ptz_postHandle, ptz_afterCompletion); }
