// Device information (device), live view (view) and NDI (ndi) pages: descriptive settings,
// firmware versions, serial number and model; the live player's names, presets and stream
// settings; the NDI settings and library version.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conhelper.h"
#include "isocket.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "utils.h"
#include "plugin_util.h"
#include "plugins.h"

namespace {

void print_reply(request *, response *resp, void *) { response_print(resp); }

// The first line of the file that starts with a letter ("" when none).
std::string first_letter_line(const char *device_path)
{
    FILE *f = fopen(krv_cpath(device_path), "r");
    if (f == nullptr)
        return "";
    char line[512];
    std::string found;
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned char c = static_cast<unsigned char>(line[0]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            found = line;
            break;
        }
    }
    fclose(f);
    return found;
}

void copy64(char *out, const std::string &s)
{
    size_t n = s.size() < 63 ? s.size() : 63;
    memcpy(out, s.data(), n);
    out[n] = '\0';
}

} // namespace

// Requests are taken only from a client that names itself while the gate flag exists.
bool is_zrn_ndi_hx1()
{
    return !cgi_exists("/dev/zrn_ndi_hx1_false") || getenv("HTTP_USER_AGENT") != nullptr;
}

void parse_soc_version(char *out)
{
    out[0] = '\0';
    std::string l = first_letter_line("/home/version_file");
    size_t i = l.find_first_not_of("SOC ");
    if (i == std::string::npos)
        return;
    size_t end = l.find_first_of(" \t\r\n\v\f", i);
    copy64(out, l.substr(i, end == std::string::npos ? std::string::npos : end - i));
}

void parse_arm_version(char *out)
{
    out[0] = '\0';
    std::string l = first_letter_line("/home/arm_version_file");
    size_t i = l.find_first_not_of("ARM :[");
    if (i == std::string::npos)
        return;
    size_t end = l.find(']', i);
    std::string v = l.substr(i, end == std::string::npos ? std::string::npos : end - i);
    // The scan stops at the end of the line as well.
    size_t nl = v.find('\n');
    copy64(out, v.substr(0, nl));
}

void parser_serial_version(char *out)
{
    out[0] = '\0';
    std::string l = first_letter_line("/data/serial_num_file");
    size_t end = l.find_first_of(" \t\r\n\v\f");
    copy64(out, l.substr(0, end));
}

void parse_model_version(char *out)
{
    out[0] = '\0';
    const char *file = cgi_exists("/data/device_model_file_custom") ? "/data/device_model_file_custom"
                                                                     : "/home/device_model_file";
    std::string l = first_letter_line(file);
    size_t open = l.find('[');
    if (open == std::string::npos)
        return;
    size_t close = l.find(']', open + 1);
    if (close == std::string::npos)
        return;
    copy64(out, l.substr(open + 1, close - open - 1));
}

namespace {

handler_t device_preHandle(request *req, response *)
{
    if (cgi_action_is(req, METHOD_GET, "get_device_conf") || cgi_action_is(req, METHOD_GET, "get_serial_number"))
        return is_zrn_ndi_hx1();
    return cgi_action_is(req, METHOD_POST, "post_devinfo_conf");
}

// Replaces the file with one line; a value that would break the line or add another is
// never written. "" when it was written, else what could not be saved.
std::string replace_single_line(const char *device_path, const char *value, const std::string &line)
{
    if (cgi_unsafe_setting_text(value)) {
        krv_syslog(LOG_WARNING, "cgi: %s not written: the value cannot be stored as it is\n", device_path);
        return std::string(device_path) + ": the value cannot be stored as it is";
    }
    if (krv_file_write_whole(device_path, line + "\n") != 0) {
        int err = errno;
        krv_syslog(LOG_ERR, "cgi: writing %s failed: %s\n", device_path, strerror(err));
        return std::string(device_path) + " could not be written: " + strerror(err);
    }
    return "";
}

void device_postHandle(request *req, response *resp, void *)
{
    char serial[64];
    parser_serial_version(serial);
    if (cgi_action_is(req, METHOD_GET, "get_serial_number")) {
        std::string text = std::string(serial) + "\n";
        response_set_content(resp, text.c_str());
        return;
    }
    if (req->method == METHOD_POST) {
        configure *c = cgi_params_list(req);
        std::string failed = cgi_save_settings(req, c, "/data/devinfo.conf");
        configure_free(c);
        if (!failed.empty()) {
            response_set_content(resp, failed.c_str());
            return;
        }
        std::string why;
        const char *mirrors = cgi_param(req, "mirrors");
        if (mirrors != nullptr)
            why = replace_single_line("/data/repository.conf", mirrors, std::string("mirrors = \"") + mirrors + "\"");
        const char *model = cgi_param(req, "device_model");
        if (model != nullptr && why.empty()) {
            // The model line holds at most 256 bytes.
            std::string m = std::string(model).substr(0, 256 - sizeof "MODEL: [  ]");
            why = replace_single_line("/data/device_model_file_custom", model, "MODEL: [" + m + "  ]");
        }
        unsigned char notice[] = {0x81, 0x0A, 0x01, 0x04, 0x1D, 0x16, 0xFF};
        send_net_frame(notice, sizeof notice);
        response_set_content(resp, why.empty() ? CGI_JSON_SUCCESS : cgi_failed_reply(why).c_str());
        return;
    }
    configure *c = configure_init();
    configure_parse2web(c, nullptr, "/data/devinfo.conf");
    configure_parse2web(c, nullptr, "/data/repository.conf");
    char soc[64], arm[64], model[64];
    parse_arm_version(arm);
    parse_soc_version(soc);
    if (soc[0] != '\0') {
        std::string v = std::string("SOC v") + soc;
        if (arm[0] != '\0')
            v += std::string(" - ARM ") + arm;
        c->put(c, "versioninfo", v.c_str());
    }
    if (serial[0] != '\0')
        c->put(c, "serial_num", serial);
    parse_model_version(model);
    if (model[0] != '\0')
        c->put(c, "device_model", model);
    cgi_set_lines(resp, c);
    configure_free(c);
}

// ---- view ----

const config_keys ACCOUNT_NAMES[] = {{"username", 8, 0}, {"guestname", 9, 0}, {nullptr, 0, 1}};

handler_t view_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_media_view") && is_zrn_ndi_hx1();
}

void view_postHandle(request *, response *resp, void *)
{
    configure *c = configure_init();
    configure_parse2web(c, ACCOUNT_NAMES, "/data/passwd.conf");
    configure_parse2web(c, nullptr, "/data/presets_conf");
    configure_parse2web_single(c, "rtspport", 8, "/data/netport.conf");
    configure_parse2web_single(c, "size_1", 6, "/data/video.conf");
    configure_parse2web_single(c, "protocol_2", 10, "/data/video.conf");
    cgi_set_lines(resp, c);
    configure_free(c);
}

// ---- ndi ----

handler_t ndi_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_ndi_info") || cgi_action_is(req, METHOD_GET, "post_ndi_info");
}

} // namespace

void parse_ndi_version(char *ndi)
{
    std::string l = first_letter_line("/home/ndi_version_file");
    const char *seps = " \t\r\n\"";
    size_t b = l.find_first_not_of(seps);
    size_t e = l.find_last_not_of(seps);
    std::string v = b == std::string::npos ? "" : l.substr(b, e - b + 1);
    if (v.empty())
        v = "0.0.0";
    size_t n = v.size() < 127 ? v.size() : 127;
    memcpy(ndi, v.data(), n);
    ndi[n] = '\0';
}

namespace {

void ndi_postHandle(request *req, response *resp, void *)
{
    if (cgi_action_is(req, METHOD_GET, "post_ndi_info")) {
        configure *c = cgi_params_list(req);
        std::string failed = cgi_save_settings(req, c, "/data/ndi_config.conf");
        configure_free(c);
        if (!failed.empty()) {
            response_set_content(resp, failed.c_str());
            return;
        }
        unsigned char notice[] = {0x81, 0x0A, 0x01, 0x04, 0x1D, 0x15, 0xFF};
        send_net_frame(notice, sizeof notice);
        response_set_content(resp, CGI_JSON_SUCCESS);
        return;
    }
    configure *c = configure_init();
    configure_parse2web(c, nullptr, "/data/ndi_config.conf");
    char version[128];
    parse_ndi_version(version);
    c->put(c, "ndi", version);
    // One setting a line, as JSON: every name and stored text escaped.
    buffer *b = buffer_init();
    buffer_append_string(b, "{");
    c->seek(c);
    bool first = true;
    for (entry_t *e = c->next(c); e != nullptr; e = c->next(c)) {
        buffer_append_printf(b, "%s\"%s\":\"%s\"", first ? "" : ",\n", cgi_json_escape(e->key).c_str(),
                             cgi_json_escape(e->value).c_str());
        first = false;
    }
    buffer_append_string(b, "\n}");
    response_set_content(resp, b->ptr);
    buffer_free(b);
    configure_free(c);
}

} // namespace

void device_plugin_init(plugin_t *p) { plugin_fill(p, device_preHandle, device_postHandle, print_reply); }
void view_plugin_init(plugin_t *p) { plugin_fill(p, view_preHandle, view_postHandle, print_reply); }
void ndi_plugin_init(plugin_t *p) { plugin_fill(p, ndi_preHandle, ndi_postHandle, print_reply); }
