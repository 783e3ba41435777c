// Pass-through plugin (any command frame the web page composes, as hexadecimal text) and
// power plugin (standby, factory reset, reboot).
#include <cstring>
#include <string>

#include "isocket.h"
#include "plugin_util.h"
#include "plugins.h"
#include "visca_hex.h"
#include "web_tables.h"

namespace {

constexpr int MAX_FRAME = 24;   // bytes, the final FF included
constexpr size_t MAX_ECHO = 127; // characters of the posted text

handler_t isocket_preHandle(request *req, response *) { return cgi_action_is(req, METHOD_POST, "post_visca"); }

// The reply text: the posted text when a frame went out, else "failed".
std::string post_visca(request *req)
{
    cgi_split(req);
    entry_t *len_e = req->getparameter(req, "len");
    entry_t *visca = req->getparameter(req, "visca");
    unsigned long long len = 0;
    if (len_e == nullptr || !cgi_digits_value(len_e->value, &len))
        len = 0;
    // A len that is missing, not a number or zero arrives here as 0 and is refused. The sizes are
    // checked before decoding because frame has room for MAX_FRAME bytes plus one.
    if (len == 0 || visca == nullptr || len > MAX_FRAME || strlen(visca->value) > MAX_ECHO)
        return "failed";
    unsigned char frame[MAX_FRAME + 1];
    int n = visca_hex_read(visca->value, static_cast<int>(len), frame, MAX_FRAME);
    // A frame without its closing FF gets one if there is room: 23 bytes become 24, while 24 bytes
    // not ending in FF are refused, since the limit counts that byte.
    if (frame[n - 1] != 0xFF) {
        if (n == MAX_FRAME)
            return "failed";
        frame[n++] = 0xFF;
    }
    send_net_cmd(reinterpret_cast<char *>(frame), n);
    // The answer repeats the text as posted, so an FF added above does not show in it.
    return visca->value;
}

void isocket_postHandle(request *req, response *resp, void *)
{
    // The posted text returns inside a JSON string, so it is escaped to keep a quote from ending
    // that string early.
    std::string body = "{\"Response\":{\"Result\":\"" + cgi_json_escape(post_visca(req).c_str()) + "\"}}";
    response_set_content(resp, body.c_str());
}

handler_t resetreboot_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "standby") || cgi_action_is(req, METHOD_GET, "get_vesko_reset") ||
           cgi_action_is(req, METHOD_POST, "post_reboot");
}

// The last branch needs no test: resetreboot_preHandle admits three actions, which leaves
// post_reboot. Only standby can answer Failed, when power is missing or is not exactly on, ON, off
// or OFF, so "On" fails too. Success says that a frame was handed to web_send, not that the camera
// acted on it.
void resetreboot_postHandle(request *req, response *resp, void *)
{
    const char *body = CGI_JSON_SUCCESS;
    if (cgi_action_is(req, METHOD_GET, "standby")) {
        cgi_split(req);
        entry_t *power = req->getparameter(req, "power");
        const char *v = power ? power->value : "";
        if (strcmp(v, "on") == 0 || strcmp(v, "ON") == 0)
            web_send({0x81, 0x01, 0x04, 0x00, 0x02, 0xFF});
        else if (strcmp(v, "off") == 0 || strcmp(v, "OFF") == 0)
            web_send({0x81, 0x01, 0x04, 0x00, 0x03, 0xFF});
        else
            body = CGI_JSON_FAILED;
    } else if (cgi_action_is(req, METHOD_GET, "get_vesko_reset")) {
        web_send({0x81, 0x01, 0x04, 0xA0, 0x20, 0xFF});
    } else {
        web_send({0x88, 0x0B, 0x01, 0xAA, 0xFF});
    }
    response_set_content(resp, body);
}

void print_reply(request *, response *resp, void *) { response_print(resp); }

} // namespace

void isocket_plugin_init(plugin_t *p) { plugin_fill(p, isocket_preHandle, isocket_postHandle, print_reply); }
void resetreboot_plugin_init(plugin_t *p)
{
    plugin_fill(p, resetreboot_preHandle, resetreboot_postHandle, print_reply);
}
