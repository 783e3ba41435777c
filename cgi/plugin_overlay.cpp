// Overlay plugin (the overlay settings file and single OSD and menu keys) and streaming plugin
// (all streams on or off with one camera command).
#include <cstring>

#include "buffer.h"
#include "conhelper.h"
#include "plugin_util.h"
#include "plugins.h"
#include "web_tables.h"

namespace {

// The same actions are told apart again in overlay_postHandle, whose last branch takes whatever is
// not one of the two GET actions. An action added here needs its own branch there, or it is
// handled as a posted settings form.
handler_t overlay_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_overlay_conf") || cgi_action_is(req, METHOD_GET, "set_overlay") ||
           cgi_action_is(req, METHOD_POST, "post_overlay_conf");
}

// set_overlay&<row>&<value>
const char *set_overlay(request *req)
{
    cgi_split(req);
    // Rewinds the list so that the first next() gives the row name and the second its value. Both
    // are bare words without "=", so their text is in `key`, not in `value`.
    req->seek(req);
    entry_t *name = req->next(req);
    entry_t *value = req->next(req);
    if (name == nullptr || value == nullptr)
        return CGI_JSON_FAILED;
    // The name only selects a row of the table; a name without a row is refused before anything is
    // called.
    const overlay_function *row = web_table_find(overlay_static_functions, name->key);
    if (row == nullptr)
        return CGI_JSON_FAILED;
    row->overlay_call(value->key);
    return CGI_JSON_SUCCESS;
}

void overlay_postHandle(request *req, response *resp, void *)
{
    if (cgi_action_is(req, METHOD_GET, "get_overlay_conf")) {
        configure *c = configure_init();
        configure_parse2web(c, nullptr, "/data/overlay.conf");
        buffer *b = buffer_init();
        buffer_append_lines(b, c);
        // `ptr` may be null when no line was appended, so an empty text stands in for it.
        response_set_content(resp, b->ptr ? b->ptr : "");
        buffer_free(b);
        configure_free(c);
    } else if (cgi_action_is(req, METHOD_GET, "set_overlay")) {
        response_set_content(resp, set_overlay(req));
    } else {
        configure *c = cgi_params_list(req);
        std::string failed = cgi_save_settings(req, c, "/data/overlay.conf");
        configure_free(c);
        // A non-empty text is the finished error reply. The camera command below is skipped then,
        // so it goes out only after the settings were saved.
        if (!failed.empty()) {
            response_set_content(resp, failed.c_str());
            return;
        }
        web_send({0x81, 0x0A, 0x0B, 0x05, 0x01, 0x01, 0xFF});
        response_set_content(resp, CGI_JSON_SUCCESS);
    }
}

handler_t streaming_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "post_streaming") || cgi_action_is(req, METHOD_POST, "post_streaming");
}

// Exactly "1" switches the streams on; anything else, or nothing, switches them off.
void streaming_postHandle(request *req, response *resp, void *)
{
    cgi_split(req);
    req->seek(req);
    const char *v = nullptr;
    // The two methods carry the switch differently: a GET has it as a bare word
    // (post_streaming&1), read from `key`, a POST as the named parameter streaming=1, read from
    // `value`.
    if (req->method == METHOD_GET) {
        entry_t *first = req->next(req);
        v = first ? first->key : nullptr;
    } else {
        entry_t *e = req->getparameter(req, "streaming");
        v = e ? e->value : nullptr;
    }
    const bool on = v != nullptr && strcmp(v, "1") == 0;
    // The two commands differ in one byte: "1" gives 81 01 04 00 A2 FF, while "0", "01" or a
    // missing value gives 81 01 04 00 A3 FF.
    web_send({0x81, 0x01, 0x04, 0x00, on ? 0xA2 : 0xA3, 0xFF});
    response_set_content(resp, CGI_JSON_SUCCESS);
}

void print_reply(request *, response *resp, void *) { response_print(resp); }

} // namespace

void overlay_plugin_init(plugin_t *p) { plugin_fill(p, overlay_preHandle, overlay_postHandle, print_reply); }
void streaming_plugin_init(plugin_t *p) { plugin_fill(p, streaming_preHandle, streaming_postHandle, print_reply); }
