// Pages of particular editions: the cellular module and FOTA upgrade (wyv), the wireless and
// battery report (lurnsignal), and face registration of aicgi (ai).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "isocket.h"
#include "krv_delay.h"
#include "krv_path.h"
#include "plugin_util.h"
#include "plugins.h"

namespace {

void print_reply(request *, response *resp, void *) { response_print(resp); }
void print_reply_404(request *, response *resp, void *) { response_print(resp, true); }

void result_number(response *resp, int v)
{
    char text[64];
    snprintf(text, sizeof text, "{\"Response\":{\"Result\":\"%d\"}}", v);
    response_set_content(resp, text);
}

// ---- wyv ----

const char *const WYV_ACTIONS[] = {"get_wyv",           "post_wyv",           "post_5g_reset",     "post_5g_upgrade",
                                   "post_fota_upgrade", "query_fota_upgrade", "query_28181_status"};

handler_t wyv_preHandle(request *req, response *)
{
    for (const char *a : WYV_ACTIONS)
        if (cgi_action_is(req, req->method, a))
            return true;
    return false;
}

void remove_fota_flags()
{
    std::string dir = krv_path("/dev");
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, "fotapush_upgrade_", 17) == 0)
            unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}

void wyv_postHandle(request *req, response *resp, void *)
{
    static const struct {
        const char *action;
        unsigned char op;
    } frames[] = {{"post_5g_reset", 0x03}, {"post_5g_upgrade", 0x02}, {"post_fota_upgrade", 0x04}};
    for (const auto &f : frames) {
        if (cgi_action_is(req, req->method, f.action)) {
            unsigned char frame[] = {0x81, 0x0C, f.op, 0xFF};
            send_net_frame(frame, sizeof frame);
            response_set_content(resp, CGI_JSON_SUCCESS);
            return;
        }
    }
    if (cgi_action_is(req, req->method, "get_wyv")) {
        configure *c = configure_init();
        configure_parse2web(c, nullptr, "/data/wyv5g.conf");
        cgi_set_lines(resp, c);
        configure_free(c);
    } else if (cgi_action_is(req, req->method, "post_wyv")) {
        configure *c = cgi_params_list(req);
        std::string failed = cgi_save_settings(req, c, "/data/wyv5g.conf");
        configure_free(c);
        response_set_content(resp, failed.empty() ? CGI_JSON_SUCCESS : failed.c_str());
    } else if (cgi_action_is(req, req->method, "query_fota_upgrade")) {
        int v = cgi_exists("/dev/fotapush_upgrade_success_flag") ? 1
                : cgi_exists("/dev/fotapush_upgrade_fail_web")   ? 2
                                                                 : 0;
        if (v != 0)
            remove_fota_flags();
        result_number(resp, v);
    } else {
        result_number(resp, cgi_exists("/dev/28181_register_flag") ? 1 : 0);
    }
}

// ---- lurnsignal ----

handler_t lurnsignal_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_strength_wifi") ||
           cgi_action_is(req, METHOD_GET, "get_capacity_battery") || cgi_action_is(req, METHOD_POST, "post_report") ||
           cgi_action_is(req, METHOD_POST, "get_report");
}

void lurnsignal_postHandle(request *req, response *resp, void *)
{
    response_set_content(resp, cgi_action_is(req, METHOD_POST, "post_report") ? CGI_JSON_SUCCESS : "");
}

// ---- ai ----

handler_t ai_preHandle(request *req, response *) { return cgi_action_is(req, METHOD_GET, "set_ai_vip"); }

void ai_postHandle(request *req, response *resp, void *)
{
    cgi_split(req);
    const char *vip = cgi_param(req, "vip");
    if (vip == nullptr) {
        response_set_content(resp, "{\"Response\":{\"Result\":\"Failed\",\"Code\":202,\"Msg\":\"vip is null\"}}");
        return;
    }
    long n = atol(vip);
    unsigned char frame[] = {0x81, 0x0A, 0x0F, 0x06, 0x00, static_cast<unsigned char>(n & 0xFF), 0xFF};
    send_net_frame(frame, sizeof frame);
    krv_delay_s(1.5);
    FILE *f = fopen(krv_cpath("/dev/vip_feature"), "r");
    if (f == nullptr) {
        response_set_content(resp,
                             "{\"Response\":{\"Result\":\"Failed\",\"Code\":203,\"Msg\":\"Failed to read file\"}}");
        return;
    }
    int v = 0;
    char reply[160];
    bool success = false;
    if (fscanf(f, "%d", &v) != 1)
        snprintf(reply, sizeof reply, "{\"Response\":{\"Result\":\"Failed\",\"Code\":204,\"Msg\":\"Failed to read file\"}}");
    else if (v == 0 && (success = true))
        snprintf(reply, sizeof reply, "{\"Response\":{\"Result\":\"Success\",\"Code\":200}}");
    else
        snprintf(reply, sizeof reply,
                 "{\"Response\":{\"Result\":\"Failed\",\"Code\":%d,\"Msg\":\"Failed to recognize\"}}", v);
    fclose(f);
    unlink(krv_cpath("/dev/vip_feature"));
    if (!success) {
        std::string picture = "/data/vip_feature" + std::to_string(n) + ".jpg";
        unlink(krv_cpath(picture.c_str()));
    }
    response_set_content(resp, reply);
}

} // namespace

void wyv_plugin_init(plugin_t *p) { plugin_fill(p, wyv_preHandle, wyv_postHandle, print_reply_404); }
void lurnsignal_plugin_init(plugin_t *p) { plugin_fill(p, lurnsignal_preHandle, lurnsignal_postHandle, print_reply); }
void ai_plugin_init(plugin_t *p) { plugin_fill(p, ai_preHandle, ai_postHandle, print_reply); }
