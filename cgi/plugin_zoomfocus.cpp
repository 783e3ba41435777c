// Zoom and focus plugin: lens moves and focus modes through the zoom/focus table, the focus
// limits (set and read back) and the lens calibration (start and progress).
#include <cstdio>
#include <cstring>
#include <string>

#include "buffer.h"
#include "conhelper.h"
#include "plugin_util.h"
#include "plugins.h"
#include "web_tables.h"

namespace {

// Turns lens requests from the page into calls of zoomfocus_static_functions rows or into frames
// for the camera. zoomfocus_postHandle picks one function by action; each returns its whole JSON
// answer as a string, which is set as the content and printed afterwards. Moves, focus modes and
// the focus range look up a table row by name and pass it a parameter list, which the function
// creates and frees itself. The two queries ask the camera with cgi_ask and read fixed positions
// of its answer, while set_calibration sends a frame without waiting for one.
void call_row(const char *name, configure *params)
{
    const zoomfocus_function *row = web_table_find(zoomfocus_static_functions, name);
    if (row != nullptr)
        row->zoomfocus_call(params);
}

// focus_range&enable&15&3
std::string set_focus_range(request *req)
{
    // The parameters count by position and stand in the keys, not the values: enable&15&3 gives
    // enable "1", far "15" and near "3".
    cgi_split(req);
    req->seek(req);
    configure *params = configure_init();
    // Names the table row that is looked up below; the row receives this same list.
    params->put(params, "navigate", "focusrange");
    entry_t *first = req->next(req);
    if (first == nullptr) {
        params->put(params, "enable", "0");
        configure_free(params);
        return CGI_JSON_FAILED;
    }
    entry_t *far = req->next(req);
    entry_t *near = req->next(req);
    // Any first word other than "enable" means off. Missing limits become "0", so enable&15 gives
    // far "15" and near "0".
    params->put(params, "enable", strcmp(first->key, "enable") == 0 ? "1" : "0");
    params->put(params, "far", far ? far->key : "0");
    params->put(params, "near", near ? near->key : "0");
    call_row(params->getparameter(params, "navigate")->value, params);
    configure_free(params);
    return CGI_JSON_SUCCESS;
}

std::string get_focus_range()
{
    // Exactly 6 bytes are accepted, which also rejects the -1 of a camera that did not answer.
    // Byte 2 is the switch, byte 3 far and byte 4 near.
    cgi_answer a = cgi_ask({0x81, 0x09, 0x06, 0x69, 0xFF});
    if (a.n != 6)
        return CGI_JSON_FAILED;
    char out[160];
    // The limits are shown in hexadecimal without padding, so 15 reads "0xf". Even with two-digit
    // limits the text stays under 90 characters and fits the buffer.
    snprintf(out, sizeof out,
             "{\"Response\":{\"Result\":\"Success\",\"Data\":{\"enable\":\"%s\",\"far\":\"0x%x\",\"near\":\"0x%x\"}}}",
             a.bytes[2] ? "enable" : "disable", a.bytes[3], a.bytes[4]);
    return out;
}

std::string set_focus(request *req)
{
    cgi_split(req);
    req->seek(req);
    entry_t *first = req->next(req);
    // The mode is the key of the first parameter. Without a parameter or a matching row nothing is
    // called, and the answer is Failed with an empty mode.
    const zoomfocus_function *row = first ? web_table_find(zoomfocus_static_functions, first->key) : nullptr;
    std::string mode;
    if (row != nullptr) {
        // Only a name found in the table is echoed, so arbitrary text from the page does not reach
        // the JSON answer, which is built without escaping.
        mode = first->key;
        configure *params = configure_init();
        row->zoomfocus_call(params);
        configure_free(params);
    }
    buffer *b = buffer_init();
    buffer_append_printf(b, "{\"Response\":{\"Result\":\"%s\",\"data\":{\"mode\":\"%s\"}}}",
                         row ? "Success" : "Failed", mode.c_str());
    std::string out = b->ptr;
    buffer_free(b);
    return out;
}

// post_zoomfocus: the first value that names a row chooses it; the row sees every parameter.
std::string post_zoomfocus(request *req)
{
    cgi_split(req);
    req->seek(req);
    configure *params = configure_init();
    const zoomfocus_function *row = nullptr;
    for (entry_t *e = req->next(req); e != nullptr; e = req->next(req)) {
        // Later values are no longer looked up once a row is found, but their parameters are still
        // collected. The call waits until after the loop, so the row also sees what follows its
        // name in the request.
        if (row == nullptr)
            row = web_table_find(zoomfocus_static_functions, e->value);
        params->put(params, e->key, e->value);
    }
    if (row != nullptr)
        row->zoomfocus_call(params);
    configure_free(params);
    return row ? CGI_JSON_SUCCESS : CGI_JSON_FAILED;
}

std::string calibration_query()
{
    // 1 means still running, and it stays so when the camera gives no answer, a short one or one
    // that does not begin with 90 50. The page then goes on waiting. An answer 90 50 00 FF gives
    // state 0 and "Success".
    unsigned state = 1;
    cgi_answer a = cgi_ask({0x81, 0x0B, 0x11, 0x03, 0xFF});
    if (a.n >= 4 && a.bytes[0] == 0x90 && a.bytes[1] == 0x50)
        state = a.bytes[2];
    char out[96];
    snprintf(out, sizeof out, "{\"Response\":{\"Status\":%u,\"Result\":\"%s\"}}", state,
             state == 1 ? "Proceduring" : "Success");
    return out;
}

// The whole parameter text, not split: exactly "restore" or "initial".
std::string set_calibration(request *req)
{
    // The comparison covers the whole text, so "restore&x" fails, as does a request without
    // parameters. The two frames differ only in their fifth byte.
    const char *text = static_cast<const char *>(req->readqueue.ptr);
    if (text != nullptr && strcmp(text, "restore") == 0) {
        web_send({0x81, 0x0A, 0x01, 0x03, 0x00, 0x10, 0xFF});
        return CGI_JSON_SUCCESS;
    }
    if (text != nullptr && strcmp(text, "initial") == 0) {
        web_send({0x81, 0x0A, 0x01, 0x03, 0x01, 0x10, 0xFF});
        return CGI_JSON_SUCCESS;
    }
    return CGI_JSON_FAILED;
}

// A new action has to be added here and in zoomfocus_postHandle. Added only here, it would fall
// through to post_zoomfocus, which takes whatever no GET test matched.
handler_t zoomfocus_preHandle(request *req, response *)
{
    for (const char *a : {"focus_range", "focus_range_query", "set_focus", "calibration_query", "set_calibration"})
        if (cgi_action_is(req, METHOD_GET, a))
            return true;
    return cgi_action_is(req, METHOD_POST, "post_zoomfocus");
}

void zoomfocus_postHandle(request *req, response *resp, void *)
{
    std::string body;
    if (cgi_action_is(req, METHOD_GET, "focus_range"))
        body = set_focus_range(req);
    else if (cgi_action_is(req, METHOD_GET, "focus_range_query"))
        body = get_focus_range();
    else if (cgi_action_is(req, METHOD_GET, "set_focus"))
        body = set_focus(req);
    else if (cgi_action_is(req, METHOD_GET, "calibration_query"))
        body = calibration_query();
    else if (cgi_action_is(req, METHOD_GET, "set_calibration"))
        body = set_calibration(req);
    else
        body = post_zoomfocus(req);
    response_set_content(resp, body.c_str());
}

void zoomfocus_afterCompletion(request *, response *resp, void *) { response_print(resp); }

} // namespace

void zoomfocus_plugin_init(plugin_t *p)
{
    plugin_fill(p, zoomfocus_preHandle, zoomfocus_postHandle, zoomfocus_afterCompletion);
}
