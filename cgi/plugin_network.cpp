// Network page (network) and further network settings (netport): the wired interface's
// addressing, the page's feature flags, the port settings and their side effects on the web
// server's port file, its mDNS announcement and its TLS block.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "https_block.h"
#include "ifconfig.h"
#include "isocket.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "plugin_util.h"
#include "plugins.h"
#include "utils.h"

namespace {

void print_reply(request *, response *resp, void *) { response_print(resp); }
const char *flag(const char *device_path) { return cgi_exists(device_path) ? "1" : "0"; }

} // namespace

// ---- network ----

int init_reg(regex_t *reg)
{
    return regcomp(reg, "^[0-9]{1,3}[.][0-9]{1,3}[.][0-9]{1,3}[.][0-9]{1,3}$", REG_EXTENDED | REG_NOSUB);
}

int check_ip_format(regex_t *reg, const char *text, int initial)
{
    if (initial != 0)
        return 0;
    return regexec(reg, text, 0, nullptr, 0);
}

void free_reg(regex_t *reg, int initial)
{
    if (initial == 0)
        regfree(reg);
}

namespace {

const char NET_FILE[] = "/data/net.conf";

// The four live values of eth0 over the file's; `keep_empty` stores unavailable ones as "".
void live_values(configure *c, bool keep_empty)
{
    static int (*const readers[])(const char *, char *) = {GetLocalIp, GetLocalNetMask, GetLocalGateWay,
                                                           GetLocalDns};
    static const char *const keys[] = {"ipaddr", "netmask", "gateway", "fdns"};
    for (int i = 0; i < 4; i++) {
        char value[24] = {0};
        readers[i]("eth0", value);
        value[23] = '\0';
        if (value[0] != '\0' || keep_empty)
            c->put(c, keys[i], value);
    }
}

bool dhcp_on(configure *c)
{
    entry_t *e = c->getparameter(c, "dhcp");
    return e != nullptr && strcmp(e->value, "1") == 0;
}

handler_t network_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_network_conf") || cgi_action_is(req, METHOD_GET, "get_ipcfg_conf") ||
           cgi_action_is(req, METHOD_GET, "get_draw_box_flag") ||
           cgi_action_is(req, METHOD_POST, "post_network_info_conf");
}

void network_postHandle(request *req, response *resp, void *)
{
    configure *c = configure_init();
    if (req->method == METHOD_POST) {
        // Every value is checked against its field when the file is written (the start scripts
        // read this file): a value outside it answers Failed naming the field, nothing written.
        cgi_split(req);
        req->seek(req);
        for (entry_t *e = req->next(req); e != nullptr; e = req->next(req))
            c->put(c, e->key, e->value);
        std::string failed = cgi_save_settings(req, c, NET_FILE);
        response_set_content(resp, failed.empty() ? CGI_JSON_SUCCESS : failed.c_str());
        configure_free(c);
        return;
    }
    configure_parse2web(c, nullptr, NET_FILE);
    if (cgi_action_is(req, METHOD_GET, "get_draw_box_flag")) {
        c->put(c, "istrackingbox", flag("/data/trackingbox_flag"));
        c->put(c, "danteswitch", flag("/data/dante_flag"));
        c->put(c, "issupport", flag("/data/record_support_flag"));
        c->put(c, "micenableflag", flag("/home/mic_enable_flag"));
        c->put(c, "isdialflag", flag("/dev/krv_dial_flag"));
        c->put(c, "istestflag", flag("/dev/test_mode_flag"));
    } else if (cgi_action_is(req, METHOD_GET, "get_ipcfg_conf")) {
        if (dhcp_on(c))
            live_values(c, true);
    } else {
        if (dhcp_on(c))
            live_values(c, false);
        c->put(c, "isgb28181", flag("/data/langeuage_flag"));
        configure_parse2web(c, nullptr, "/data/netport.conf");
        configure_parse2web_single(c, "enable_4", 8, "/data/video.conf");
    }
    cgi_set_lines(resp, c);
    configure_free(c);
}

} // namespace

// ---- netport ----

// The web server's port file takes only a port it can listen on: an empty or out-of-range
// value would leave "server.port = " without a number and the web server would not start.
// The web server's port file with the port, queued in the batch; false (logged, nothing
// queued) for a port that is not 1-65535.
bool queue_httpport(cgi_file_batch &batch, const char *port)
{
    unsigned long long v = 0;
    if (port == nullptr || port[0] == '\0' || strlen(port) > 5 || !cgi_digits_value(port, &v) || v < 1 ||
        v > 65535) {
        krv_syslog(LOG_WARNING, "cgi: web server port \"%.16s\" not written: not 1-65535\n", port ? port : "");
        return false;
    }
    batch.write("/data/port.conf", std::string("server.port = ") + port + "\r\n\n");
    return true;
}

namespace {

const char *const SERVICE_DIRS[] = {"/home/wbq/ndi_lib/avahi/etc/avahi/services/",
                                    "/home/ndilib/avahi/etc/avahi/services/"};
const char SERVICE_FILE[] = "dnm_skelto_web.service";

const char *service_dir()
{
    for (const char *d : SERVICE_DIRS) {
        struct stat st;
        if (stat(krv_cpath(d), &st) == 0 && S_ISDIR(st.st_mode))
            return d;
    }
    return nullptr;
}

} // namespace

// The announcement of the web page over mDNS, queued in the batch: its service file written, or
// removed when it is not announced.
void queue_avahi(cgi_file_batch &batch, const char *announce, const char *port)
{
    if (port == nullptr || !cgi_all_digits(port) || strlen(port) > 64)
        return;
    const char *dir = service_dir();
    if (dir == nullptr)
        return;
    std::string file = std::string(dir) + SERVICE_FILE;
    if (announce == nullptr || strcmp(announce, "1") != 0) {
        batch.remove(file);
        return;
    }
    configure *c = configure_init();
    configure_parse2web_single(c, "Model", 5, "/home/api_version_file");
    entry_t *e = c->getparameter(c, "Model");
    std::string model = e != nullptr ? std::string(e->value).substr(0, 127) : "TM710";
    configure_free(c);
    std::string text = "<?xml version=\"1.0\" standalone='no'?>\r\n"
                       "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\r\n"
                       "<service-group>\r\n"
                       "\t<name replace-wildcards=\"yes\">%h</name>\r\n"
                       "\t<service>\r\n"
                       "\t\t<type>_dnm_skelto_web._tcp</type>\r\n"
                       "\t\t<port>" +
                       std::string(port) +
                       "</port>\r\n"
                       "\t\t<txt-record>model=RW-" +
                       model +
                       "</txt-record>\r\n"
                       "\t</service>\r\n"
                       "</service-group>\r\n";
    batch.write(file, text);
}

std::string https_pem_data_line() { return "ssl.pemfile= \"" + krv_path(HTTPS_PEM_DATA_FILE) + "\""; }

namespace {

// A key protected by a pass phrase cannot be loaded by the web server at start: no phrase.
int no_pass_phrase(char *, int, int, void *) { return 0; }

} // namespace

bool https_pem_loads(const char *device_path)
{
    BIO *bio = BIO_new_file(krv_cpath(device_path), "r");
    if (bio == nullptr)
        return false;
    X509 *cert = PEM_read_bio_X509(bio, nullptr, no_pass_phrase, nullptr);
    EVP_PKEY *key = nullptr;
    // The key may stand before or after the certificate.
    if (cert != nullptr && BIO_reset(bio) == 0)
        key = PEM_read_bio_PrivateKey(bio, nullptr, no_pass_phrase, nullptr);
    bool ok = cert != nullptr && key != nullptr && X509_check_private_key(cert, key) == 1;
    EVP_PKEY_free(key);
    X509_free(cert);
    BIO_free(bio);
    return ok;
}

std::string https_conf_text(const char *pem_line)
{
    if (pem_line == nullptr)
        return "";
    return std::string("$SERVER[\"socket\"] == \":443\" {\r\n"
                       "\tssl.engine= \"enable\"\r\n\t") +
           pem_line +
           "\r\n"
           "\tssl.read-ahead= \"disable\"\r\n"
           "\tserver.document-root= server_root\r\n"
           "}\r\n";
}

namespace {

// The port settings the camera application applies while it runs: a saved change of one of
// these keys is followed by the apply frame of its section, 81 0A 01 04 1D 04 nn FF, as the
// port-group signal sends it, so the change takes effect without a restart.
struct port_section {
    const char *prefix; // a key equal to it, or beginning with it when it ends in '_'
    unsigned char section;
};
const port_section LIVE_SECTIONS[] = {
    {"rtmp1_", 0x03},   {"rtmp2_", 0x03}, {"srt_", 0x04}, {"rtsp_auth_en", 0x05},
    {"onvif_en", 0x06}, {"mcast_", 0x07}, {"ntp_", 0x08}, {"sip", 0x09},          {"freed", 0x0A},
};
// Keys read only when their program starts: the answer says so.
const struct {
    const char *key, *when;
} NEXT_START[] = {
    {"httpport", "the next start of the web server"},
    {"https_en", "the next start of the web server"},
    {"rtspport", "the next start of the camera"},
    {"ptzport", "the next start of the camera"},
    {"udpport", "the next start of the camera"},
    {"onvif_auth_en", "the next start of the ONVIF service"},
};

bool key_in(const char *key, const char *prefix)
{
    size_t n = strlen(prefix);
    bool family = prefix[n - 1] == '_' || strcmp(prefix, "sip") == 0 || strcmp(prefix, "freed") == 0;
    return family ? strncmp(key, prefix, n) == 0 : strcmp(key, prefix) == 0;
}

// Sends the apply frame of every section whose keys the save changed (each once, in section
// order); the Msg naming the changed keys that wait for a start, or "".
std::string apply_changes(configure *before, configure *saved)
{
    bool send[16] = {false};
    std::string later;
    saved->seek(saved);
    for (entry_t *e = saved->next(saved); e != nullptr; e = saved->next(saved)) {
        entry_t *old = before->getparameter(before, e->key);
        if (old == nullptr || strcmp(old->value, e->value) == 0)
            continue; // not a key of the file, or unchanged
        for (const port_section &s : LIVE_SECTIONS)
            if (key_in(e->key, s.prefix))
                send[s.section] = true;
        for (const auto &n : NEXT_START)
            if (strcmp(e->key, n.key) == 0)
                later += std::string(later.empty() ? "" : "; ") + n.key + " takes effect at " + n.when;
    }
    for (unsigned char section = 1; section < 16; section++) {
        if (!send[section])
            continue;
        const unsigned char frame[] = {0x81, 0x0A, 0x01, 0x04, 0x1D, 0x04, section, 0xFF};
        send_net_frame(frame, sizeof frame);
    }
    return later;
}

std::string success_with(const std::string &msg)
{
    if (msg.empty())
        return CGI_JSON_SUCCESS;
    return "{\"Response\":{\"Result\":\"Success\",\"Msg\":\"" + cgi_json_escape(msg.c_str()) + "\"}}";
}

handler_t netport_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_netport_conf") ||
           cgi_action_is(req, METHOD_POST, "post_network_other_conf");
}

void netport_postHandle(request *req, response *resp, void *)
{
    if (req->method == METHOD_GET) {
        configure *c = configure_init();
        configure_parse2web(c, nullptr, "/data/netport.conf");
        cgi_set_lines(resp, c);
        configure_free(c);
        return;
    }
    configure *c = cgi_params_list(req);
    const char *https = cgi_param(req, "https_en");
    bool tls_on = https != nullptr && strcmp(https, "1") == 0;
    if (tls_on && !https_pem_loads(HTTPS_PEM_CERTS_DIR_FILE)) {
        // The web server would not start with this block: nothing of the request is saved.
        krv_syslog(LOG_WARNING, "cgi: TLS not switched on: %s holds no usable certificate and key\n",
                   HTTPS_PEM_CERTS_DIR_FILE);
        configure_free(c);
        response_set_content(resp, CGI_JSON_FAILED);
        return;
    }
    configure *before = configure_init();
    configure_parse2web(before, nullptr, "/data/netport.conf");
    // The files the web server reads beside netport.conf: saved with it or not at all, and
    // the camera told of the change only once all of them are saved.
    std::string old_netport;
    const bool had_netport = krv_file_read_whole("/data/netport.conf", old_netport) == 0;
    cgi_file_batch beside;
    const char *port = cgi_param(req, "httpport");
    if (port == nullptr || !queue_httpport(beside, port))
        port = port == nullptr ? "80" : port;
    const char *announce = cgi_param(req, "announce");
    if (announce != nullptr)
        queue_avahi(beside, announce, port);
    if (https != nullptr)
        beside.write(HTTPS_CONF, https_conf_text(tls_on ? HTTPS_PEM_CERTS_DIR : nullptr));
    std::string failed = cgi_save_settings(req, c, "/data/netport.conf");
    if (failed.empty()) {
        std::string why = beside.commit();
        if (!why.empty()) {
            if (had_netport && krv_file_write_whole("/data/netport.conf", old_netport) != 0)
                krv_syslog(LOG_ERR, "cgi: /data/netport.conf could not be put back\n");
            failed = cgi_failed_reply(why + " (nothing saved)");
        }
    }
    std::string later = failed.empty() ? apply_changes(before, c) : "";
    configure_free(before);
    configure_free(c);
    if (!failed.empty()) {
        response_set_content(resp, failed.c_str());
        return;
    }
    sync();
    response_set_content(resp, success_with(later).c_str());
}

} // namespace

void network_plugin_init(plugin_t *p) { plugin_fill(p, network_preHandle, network_postHandle, print_reply); }
void netport_plugin_init(plugin_t *p) { plugin_fill(p, netport_preHandle, netport_postHandle, print_reply); }
