#include "access.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "conhelper.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"

namespace {

// Every action of the two programs, what it does and, for a change, the method that makes it.
// Actions are looked up by name whatever the method: no action reads under one method and
// changes under another. A change is made by POST unless its row says otherwise: the commands
// that controllers, joysticks, booth boxes and the pages send as plain GET requests with their
// parameters in the query, and the actions taken by GET and POST alike (the camera's own origin
// checks, the guest's refusal and the replay check hold for them as for any change).
struct action_row {
    const char *action;
    cgi_action_kind kind;
    cgi_action_methods methods = CGI_BY_POST;
};
const action_row ACTIONS[] = {
    // audio and video
    {"get_media_audio", CGI_READS},
    {"get_mic_enable_flag ", CGI_READS},
    {"post_media_audio", CGI_CHANGES},
    {"get_media_video", CGI_READS},
    {"post_media_video", CGI_CHANGES},
    // language bar and login information
    {"get_language_conf", CGI_READS},
    {"get_login_info", CGI_READS},
    {"default_language", CGI_CHANGES, CGI_BY_GET}, // sets the OSD language and default_language
    {"post_language_conf", CGI_CHANGES},
    // image
    {"get_image_conf", CGI_READS},
    {"get_image_default", CGI_READS},
    {"get_image_default_conf", CGI_CHANGES, CGI_BY_GET}, // applies the factory image settings and saves them
    {"get_advance_image_conf", CGI_READS},
    {"post_image_value", CGI_CHANGES, CGI_BY_EITHER},
    {"post_image_conf", CGI_CHANGES},
    // device information, live view, NDI
    {"get_device_conf", CGI_READS},
    {"get_serial_number", CGI_READS},
    {"post_devinfo_conf", CGI_CHANGES},
    {"get_media_view", CGI_READS},
    {"get_ndi_info", CGI_READS},
    {"post_ndi_info", CGI_CHANGES, CGI_BY_GET},
    // ports and network
    {"get_netport_conf", CGI_READS},
    {"post_network_other_conf", CGI_CHANGES},
    {"get_network_conf", CGI_READS},
    {"get_ipcfg_conf", CGI_READS},
    {"get_draw_box_flag", CGI_READS},
    {"post_network_info_conf", CGI_CHANGES},
    // accounts
    {"get_user_conf", CGI_READS},
    {"post_user_conf", CGI_OWN_ACCOUNT},
    // pan, tilt, OSD keys, presets
    {"pan_tiltdrive_reset", CGI_CHANGES, CGI_BY_GET},
    {"ptzcmd", CGI_CHANGES, CGI_BY_GET},
    {"osdcmd", CGI_CHANGES, CGI_BY_GET},
    {"navigate_mode", CGI_CHANGES, CGI_BY_GET},
    {"post_ptz", CGI_CHANGES},
    {"post_preset", CGI_CHANGES},
    {"post_preset_tour", CGI_CHANGES},
    {"set_preset_speed", CGI_CHANGES, CGI_BY_GET},
    // zoom and focus
    {"focus_range", CGI_CHANGES, CGI_BY_GET}, // sets the focus range
    {"focus_range_query", CGI_READS},
    {"set_focus", CGI_CHANGES, CGI_BY_GET},
    {"calibration_query", CGI_READS},
    {"set_calibration", CGI_CHANGES, CGI_BY_GET},
    {"post_zoomfocus", CGI_CHANGES},
    // snapshot
    {"get_snapshot_conf", CGI_READS},
    {"post_snapshot_conf", CGI_CHANGES, CGI_BY_GET}, // sets the still's resolution
    // standby, reboot, reset, raw commands
    {"standby", CGI_CHANGES, CGI_BY_GET},
    {"get_vesko_reset", CGI_CHANGES, CGI_BY_GET}, // factory reset
    {"post_reboot", CGI_CHANGES},
    {"post_visca", CGI_CHANGES},
    // photo booth
    {"post_booth", CGI_CHANGES},
    {"get_booth", CGI_CHANGES, CGI_BY_GET}, // sends the booth command with the given settings
    {"booth_export", CGI_CHANGES, CGI_BY_GET},
    {"booth_umount", CGI_CHANGES, CGI_BY_GET},
    {"booth_query", CGI_READS},
    // streaming and overlay
    {"post_streaming", CGI_CHANGES, CGI_BY_EITHER}, // by GET its first word, by POST `streaming`
    {"get_overlay_conf", CGI_READS},
    {"set_overlay", CGI_CHANGES, CGI_BY_GET},
    {"post_overlay_conf", CGI_CHANGES},
    // web files: paths, JSON files, colour theme, TLS switch, log archive
    {"get_path", CGI_READS},
    {"write_path", CGI_CHANGES},
    {"get_json_path", CGI_READS},
    {"write_json_path", CGI_CHANGES},
    {"getColor", CGI_READS},
    {"writeColor", CGI_CHANGES},
    {"parserColor", CGI_CHANGES}, // rewrites the style sheet and the colour files
    {"https_switch", CGI_CHANGES},
    {"get_log_status", CGI_READS},
    {"post_log_pack", CGI_CHANGES}, // builds the log archive
    // status, tracking box, remote access
    {"get_tally_status", CGI_READS},
    {"post_ir_info", CGI_CHANGES, CGI_BY_EITHER},
    {"query_ir_info", CGI_READS},
    {"get_stream_status", CGI_READS}, // refreshes the stream status file the page reads
    {"get_switch_remote", CGI_CHANGES, CGI_BY_EITHER},
    {"change_lens", CGI_CHANGES, CGI_BY_EITHER},
    {"net_port_sign", CGI_CHANGES, CGI_BY_EITHER}, // applies port settings
    // customer editions and signal report
    {"get_wyv", CGI_READS},
    {"post_wyv", CGI_CHANGES, CGI_BY_EITHER},
    {"post_5g_reset", CGI_CHANGES, CGI_BY_EITHER},
    {"post_5g_upgrade", CGI_CHANGES, CGI_BY_EITHER},
    {"post_fota_upgrade", CGI_CHANGES, CGI_BY_EITHER},
    {"query_fota_upgrade", CGI_CHANGES, CGI_BY_EITHER}, // deletes the result flags it reports
    {"query_28181_status", CGI_READS},
    {"get_strength_wifi", CGI_READS},
    {"get_capacity_battery", CGI_READS},
    {"post_report", CGI_READS}, // answers Success and does nothing
    {"get_report", CGI_READS},
    // settings profiles
    {"save_profile", CGI_CHANGES},
    {"remove_profile", CGI_CHANGES},
    {"download_profilemenu", CGI_READS},
    {"download_quick_profile", CGI_READS},
    {"parser_profile", CGI_CHANGES}, // imports and applies a profile file
    {"apply_profile", CGI_CHANGES},
    {"count_profile", CGI_READS},
    // USB disk and recording
    {"get_udisk_info", CGI_READS},
    {"get_record_info", CGI_READS},
    {"post_udisk", CGI_CHANGES},
    {"udisk_save_record", CGI_CHANGES},
    {"udisk_save_time", CGI_CHANGES},
    // tracking, preset tour, control mode
    {"track_conf", CGI_CHANGES},
    {"preset_tour_conf", CGI_CHANGES},
    {"ctrl_mode_conf", CGI_CHANGES},
    // face registration (aicgi)
    {"set_ai_vip", CGI_CHANGES, CGI_BY_GET},
};

// Parts of a setting's name that tell it holds a secret (compared without regard to case).
const char *const SECRET_NAME_PARTS[] = {"passwd", "password", "passstr", "passphrase", "secret", "psk", "streamkey",
                                         "stream_key", "token", "streamid_str"};
// Endings that do.
const char *const SECRET_NAME_ENDS[] = {"_pw", "_pwd", "_key"};
// What a masked secret shows.
const char MASKED[] = "********";

const char GUEST_REFUSED[] = "The guest account may only look; this action changes the camera";
// The refusals of a change for the headers that name where it comes from or goes to: each
// says which header and, where a reverse proxy set up the usual way is the likely cause, how
// to set one up (it must pass on the browser's host and port as Host, and the proxy's name
// must be the camera's device name).
#define PROXY_SET_UP                                                                                           \
    "behind a reverse proxy, pass the browser's host and port on as Host (nginx: proxy_set_header Host "      \
    "$host:$server_port;) and set the proxy's name as the camera's device name (devname)"
const char FOREIGN_FETCH_REFUSED[] =
    "A change asked from another site's page is refused: the browser's Sec-Fetch-Site header marks it sent by "
    "another site";
const char FOREIGN_ORIGIN_REFUSED[] = "A change asked from another site's page is refused: its Origin header names "
                                      "another host or port than its Host header; " PROXY_SET_UP;
const char FOREIGN_REFERER_REFUSED[] = "A change asked from another site's page is refused: its Referer header (it "
                                       "sent no Origin) names another host or port than its Host header; " PROXY_SET_UP;
const char HOST_REFUSED[] = "A change sent to a host name that is not the camera's is refused: its Host header names "
                            "neither an address nor a name of the camera (localhost, its host name, its device "
                            "name); to reach the camera by a name, set that name as its device name; " PROXY_SET_UP;
const char NAVIGATION_REFUSED[] =
    "A change opened as a page (a link, another site's page or the address bar) is refused: send it from the camera's pages or a controller";

bool is_upload(const request *req)
{
    return req->method == METHOD_POST &&
           (check_content_type("application/octet-stream") || check_content_type("multipart/form-data"));
}

struct host_port {
    std::string host;
    std::string port;
};

// "host[:port]" or "[v6]:port"; the port is `default_port` when none is given.
bool split_host(const std::string &text, const char *default_port, host_port *out)
{
    std::string h = text, p;
    if (!h.empty() && h[0] == '[') {
        size_t close = h.find(']');
        if (close == std::string::npos)
            return false;
        if (close + 1 < h.size()) {
            if (h[close + 1] != ':')
                return false;
            p = h.substr(close + 2);
        }
        h = h.substr(0, close + 1);
    } else {
        size_t colon = h.find(':');
        if (colon != std::string::npos) {
            p = h.substr(colon + 1);
            h = h.substr(0, colon);
        }
    }
    if (h.empty() || p.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Numbers compare by value ("080" is 80).
    size_t nz = p.find_first_not_of('0');
    p = p.empty() ? default_port : nz == std::string::npos ? "0" : p.substr(nz);
    // A trailing dot names the same host.
    if (h.back() == '.')
        h.pop_back();
    out->host = h;
    out->port = p;
    return true;
}

// The host and port a URL names: "scheme://[user@]host[:port][/...]".
bool url_host(const char *url, host_port *out)
{
    std::string u = url;
    size_t sep = u.find("://");
    if (sep == std::string::npos)
        return false;
    std::string scheme = u.substr(0, sep);
    const char *default_port;
    if (strcasecmp(scheme.c_str(), "http") == 0)
        default_port = "80";
    else if (strcasecmp(scheme.c_str(), "https") == 0)
        default_port = "443";
    else
        return false;
    std::string rest = u.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string::npos)
        return false; // user names in the URL are not what a browser sends
    return split_host(rest, default_port, out);
}

} // namespace

namespace {

const action_row *find_action(const request *req)
{
    const char *a = static_cast<const char *>(req->path.ptr);
    if (a == nullptr)
        a = "";
    for (const auto &row : ACTIONS)
        if (strlen(row.action) == req->path.used && memcmp(row.action, a, req->path.used) == 0)
            return &row;
    return nullptr;
}

} // namespace

std::vector<std::string> cgi_action_names()
{
    std::vector<std::string> names;
    for (const auto &row : ACTIONS)
        names.emplace_back(row.action);
    return names;
}

bool cgi_action_listed(const request *req) { return find_action(req) != nullptr; }

cgi_action_kind cgi_request_kind(const request *req)
{
    if (is_upload(req))
        return CGI_CHANGES;
    const action_row *row = find_action(req);
    return row != nullptr ? row->kind : CGI_CHANGES;
}

cgi_action_methods cgi_request_methods(const request *req)
{
    const action_row *row = find_action(req);
    return row != nullptr ? row->methods : CGI_BY_POST;
}

const char *cgi_request_wrong_method(const request *req)
{
    const action_row *row = find_action(req);
    if (row == nullptr || row->kind == CGI_READS)
        return nullptr;
    switch (row->methods) {
    case CGI_BY_GET:
        return req->method == METHOD_GET ? nullptr : "GET";
    case CGI_BY_EITHER:
        return req->method == METHOD_GET || req->method == METHOD_POST ? nullptr : "GET, POST";
    case CGI_BY_POST:
        break;
    }
    return req->method == METHOD_POST ? nullptr : "POST";
}

bool cgi_request_restricted()
{
    const char *user = getenv("REMOTE_USER");
    if (user == nullptr || user[0] == '\0')
        return false;
    configure *c = configure_init();
    configure_parse2web_single(c, "username", 8, "/data/passwd.conf");
    entry_t *e = c->getparameter(c, "username");
    bool main_account = e != nullptr && e->value[0] != '\0' && strcmp(e->value, user) == 0;
    configure_free(c);
    return !main_account;
}

namespace {

// The request's own host and port (its Host header); false without a readable one.
bool request_host(host_port *camera)
{
    const char *host = getenv("HTTP_HOST");
    const char *https = getenv("HTTPS");
    return host != nullptr &&
           split_host(host, https != nullptr && strcasecmp(https, "on") == 0 ? "443" : "80", camera);
}

// True when the URL (an Origin or a Referer) names the host and port the request was sent to.
bool names_request_host(const char *url)
{
    host_port camera, named;
    // "null" (an opaque origin) and anything that is not an http(s) URL name no host of ours.
    return request_host(&camera) && url_host(url, &named) &&
           strcasecmp(named.host.c_str(), camera.host.c_str()) == 0 && named.port == camera.port;
}

bool header_is(const char *name, const char *value)
{
    const char *v = getenv(name);
    if (v == nullptr)
        return false;
    while (*v == ' ' || *v == '\t')
        v++;
    size_t n = strlen(value);
    if (strncasecmp(v, value, n) != 0)
        return false;
    for (v += n; *v == ' ' || *v == '\t'; v++) {
    }
    return *v == '\0';
}

// True when the Accept header asks for an HTML page (a media range text/html or
// application/xhtml+xml whose weight is not 0), as a browser's navigation does.
bool accepts_a_page()
{
    const char *accept = getenv("HTTP_ACCEPT");
    if (accept == nullptr)
        return false;
    std::string a = accept;
    size_t at = 0;
    while (at <= a.size()) {
        size_t end = a.find(',', at);
        std::string range = a.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? a.size() + 1 : end + 1;
        std::string type = range.substr(0, range.find(';'));
        type.erase(0, type.find_first_not_of(" \t"));
        type.erase(type.find_last_not_of(" \t") + 1);
        if (strcasecmp(type.c_str(), "text/html") != 0 && strcasecmp(type.c_str(), "application/xhtml+xml") != 0)
            continue;
        std::string params = range.find(';') == std::string::npos ? "" : range.substr(range.find(';'));
        for (char &c : params)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        params.erase(std::remove_if(params.begin(), params.end(), [](char c) { return c == ' ' || c == '\t'; }),
                     params.end());
        size_t q = params.find(";q=");
        if (q == std::string::npos || strtod(params.c_str() + q + 3, nullptr) > 0)
            return true;
    }
    return false;
}

} // namespace

namespace {

// The refusal of a change for the header that shows it comes from another site, or null.
const char *foreign_refusal()
{
    // A browser also says where a request comes from when it sends neither Origin nor
    // Referer (an image or link of another page with no referrer).
    const char *site = getenv("HTTP_SEC_FETCH_SITE");
    if (site != nullptr && (strcasecmp(site, "cross-site") == 0 || strcasecmp(site, "same-site") == 0))
        return FOREIGN_FETCH_REFUSED;
    const char *origin = getenv("HTTP_ORIGIN");
    const bool by_origin = origin != nullptr && origin[0] != '\0';
    const char *from = by_origin ? origin : getenv("HTTP_REFERER");
    if (from == nullptr || from[0] == '\0' || names_request_host(from))
        return nullptr;
    return by_origin ? FOREIGN_ORIGIN_REFUSED : FOREIGN_REFERER_REFUSED;
}

} // namespace

bool cgi_request_foreign()
{
    return foreign_refusal() != nullptr;
}

bool cgi_request_navigation()
{
    // What a browser sends for a page it opens (top level or in a frame): an upgrade offer and
    // an Accept that asks for HTML, and where it sends them, the fetch mode and destination.
    // Controllers and the pages' own requests send none of them.
    bool navigation = (header_is("HTTP_UPGRADE_INSECURE_REQUESTS", "1") && accepts_a_page()) ||
                      header_is("HTTP_SEC_FETCH_MODE", "navigate");
    for (const char *dest : {"document", "iframe", "frame", "embed", "object"})
        navigation = navigation || header_is("HTTP_SEC_FETCH_DEST", dest);
    if (!navigation)
        return false;
    // One of the camera's own pages that opens it says so (its Referer or Origin, or the
    // browser's same-origin mark); another site's page with no referrer, a bookmark and the
    // address bar say nothing.
    if (header_is("HTTP_SEC_FETCH_SITE", "same-origin"))
        return false;
    for (const char *name : {"HTTP_ORIGIN", "HTTP_REFERER"}) {
        const char *v = getenv(name);
        if (v != nullptr && v[0] != '\0' && names_request_host(v))
            return false;
    }
    return true;
}

namespace {

// An address literal of the Host header (IPv4, or IPv6 in brackets, an IPv4-mapped one as
// IPv4) in binary form; false for a name.
bool host_address(const std::string &host, int *family, unsigned char addr[16])
{
    if (inet_pton(AF_INET, host.c_str(), addr) == 1) {
        *family = AF_INET;
        return true;
    }
    if (host.size() < 2 || host.front() != '[' || host.back() != ']')
        return false;
    std::string inner = host.substr(1, host.size() - 2);
    inner = inner.substr(0, inner.find('%')); // a zone names the interface, not the address
    if (inet_pton(AF_INET6, inner.c_str(), addr) != 1)
        return false;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(addr, mapped, 12) == 0) {
        memmove(addr, addr + 12, 4);
        *family = AF_INET;
    } else {
        *family = AF_INET6;
    }
    return true;
}

bool same_name(const std::string &host, std::string name)
{
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return false;
    return strcasecmp(host.c_str(), name.c_str()) == 0 || strcasecmp(host.c_str(), (name + ".local").c_str()) == 0;
}

} // namespace

bool cgi_request_host_foreign()
{
    const char *host = getenv("HTTP_HOST");
    if (host == nullptr || host[0] == '\0')
        return false; // no browser sends a request without its host
    host_port named;
    if (!split_host(host, "80", &named))
        return true;
    int family = 0;
    unsigned char addr[16];
    // An address literal names no other site (a rebinding page has a name of its own): the
    // camera's addresses, and the public address of a router that forwards a port to it.
    if (host_address(named.host, &family, addr))
        return false;
    // Names: the loopback's, the camera's host name (and its mDNS form), its device name.
    if (strcasecmp(named.host.c_str(), "localhost") == 0 || strcasecmp(named.host.c_str(), "localhost.localdomain") == 0)
        return false;
    char hostname[256] = "";
    if (gethostname(hostname, sizeof hostname - 1) == 0 && same_name(named.host, hostname))
        return false;
    configure *c = configure_init();
    configure_parse2web_single(c, "devname", 7, "/data/devinfo.conf");
    entry_t *e = c->getparameter(c, "devname");
    bool device = e != nullptr && same_name(named.host, e->value);
    configure_free(c);
    return !device;
}

const char *cgi_request_refusal(request *req)
{
    cgi_action_kind kind = cgi_request_kind(req);
    if (kind == CGI_READS)
        return nullptr;
    if (const char *foreign = foreign_refusal())
        return foreign;
    if (cgi_request_navigation())
        return NAVIGATION_REFUSED;
    if (cgi_request_host_foreign())
        return HOST_REFUSED;
    if (!cgi_request_restricted())
        return nullptr;
    if (kind == CGI_OWN_ACCOUNT) {
        // The account the request changes is the one it names; the guest may name only its own.
        request *own = request_init();
        splitParams(own, static_cast<const char *>(req->readqueue.ptr));
        entry_t *e = own->getparameter(own, "username");
        const char *user = getenv("REMOTE_USER");
        bool self = e != nullptr && user != nullptr && strcmp(e->value, user) == 0;
        request_free(own);
        if (self)
            return nullptr;
    }
    return GUEST_REFUSED;
}

bool cgi_secret_setting(const char *key)
{
    std::string k;
    for (const char *c = key; *c != '\0'; c++)
        k += static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    for (const char *part : SECRET_NAME_PARTS)
        if (k.find(part) != std::string::npos)
            return true;
    for (const char *end : SECRET_NAME_ENDS) {
        size_t n = strlen(end);
        if (k.size() > n && k.compare(k.size() - n, n, end) == 0)
            return true;
    }
    return false;
}

namespace {

// The end of the JSON string that begins at `at` (a double quote): the index of its closing
// quote, or npos.
size_t json_string_end(const std::string &t, size_t at)
{
    for (size_t i = at + 1; i < t.size(); i++) {
        if (t[i] == '\\')
            i++;
        else if (t[i] == '"')
            return i;
    }
    return std::string::npos;
}

// The text with the value of every JSON member `"name":"value"` of a secret's name masked.
std::string mask_json_members(const std::string &text)
{
    std::string out;
    size_t copied = 0, at = text.find('"');
    while (at != std::string::npos) {
        size_t key_end = json_string_end(text, at);
        if (key_end == std::string::npos)
            break;
        size_t v = text.find_first_not_of(" \t\r\n", key_end + 1);
        if (v == std::string::npos || text[v] != ':') {
            at = text.find('"', key_end + 1);
            continue;
        }
        v = text.find_first_not_of(" \t\r\n", v + 1);
        if (v == std::string::npos || text[v] != '"') {
            at = v == std::string::npos ? v : text.find('"', v);
            continue;
        }
        size_t value_end = json_string_end(text, v);
        if (value_end == std::string::npos)
            break;
        if (value_end > v + 1 && cgi_secret_setting(text.substr(at + 1, key_end - at - 1).c_str())) {
            out.append(text, copied, v + 1 - copied);
            out += MASKED;
            copied = value_end;
        }
        at = text.find('"', value_end + 1);
    }
    out.append(text, copied, std::string::npos);
    return out;
}

} // namespace

std::string cgi_masked_reply(const std::string &reply)
{
    std::string out;
    size_t at = 0;
    while (at < reply.size()) {
        size_t end = reply.find('\n', at);
        std::string line = reply.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? reply.size() : end + 1;
        // The setting's name: the text before the first "=" or ":", blanks and a leading "{"
        // (the NDI listing's first line) aside.
        size_t sep = line.find_first_of("=:");
        if (sep != std::string::npos) {
            size_t from = line.find_first_not_of("{ \t");
            size_t to = line.find_last_not_of(" \t", sep == 0 ? 0 : sep - 1);
            std::string key = from != std::string::npos && to != std::string::npos && from <= to && to < sep
                                  ? line.substr(from, to - from + 1)
                                  : "";
            size_t open = line.find('"', sep);
            size_t close = open == std::string::npos ? std::string::npos : line.rfind('"');
            if (!key.empty() && cgi_secret_setting(key.c_str())) {
                // The quoted value becomes the mask (an empty one stays empty: nothing is set).
                if (open != std::string::npos && close > open + 1)
                    line = line.substr(0, open + 1) + MASKED + line.substr(close);
                else if (open == std::string::npos && sep + 1 < line.size())
                    line = line.substr(0, sep + 1) + MASKED;
            }
        }
        out += krv_log_mask_urls(line.c_str());
        if (end != std::string::npos)
            out += '\n';
    }
    return mask_json_members(out);
}
