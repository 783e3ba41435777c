// Account page (system) and navigation bar (navbar): the web account names, the system
// settings, the tally mode, password changes, the interface language and the bar's flags.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "conhelper.h"
#include "krv_account.h"
#include "isocket.h"
#include "password.h"
#include "plugin_util.h"
#include "plugins.h"
#include "web_tables.h"

namespace {

const char PASSWD_FILE[] = "/data/passwd.conf";
const char PASSWD_RUN_FILE[] = "/dev/passwd.conf";
const char REFUSED[] = "{\"Response\":{\"Result\":\"Success\",\"status\":416}}";
const char CHANGED[] = "{\"Response\":{\"Result\":\"Success\",\"status\":200}}";

const config_keys ACCOUNT_NAMES[] = {{"username", 8, 0}, {"guestname", 9, 0}, {nullptr, 0, 1}};

void print_reply(request *, response *resp, void *) { response_print(resp); }

// ---- system ----

void get_tally_mode_value(int len, void *reply, void *result)
{
    const char *mode = "redgreen";
    // Only an inquiry answer (90 5y ..) names a mode; an error answer is no answer.
    if (len >= 3 && (static_cast<unsigned char *>(reply)[1] & 0xF0) == 0x50) {
        switch (static_cast<unsigned char *>(reply)[2]) {
        case 2: mode = "redclosegreenclose"; break;
        case 3: mode = "redgreenclose"; break;
        case 4: mode = "redclosegreen"; break;
        default: break;
        }
    }
    strncpy(static_cast<char *>(result), mode, 31);
}

} // namespace

int validate_passwd(const char *username, const char *passwd)
{
    configure *c = configure_init();
    configure_parse2web(c, nullptr, PASSWD_FILE);
    int candidate = -1;
    const char *key = nullptr;
    entry_t *main_name = c->getparameter(c, "username");
    entry_t *guest_name = c->getparameter(c, "guestname");
    if (main_name != nullptr && strcmp(main_name->value, username) == 0) {
        candidate = 0;
        key = "userpasswd";
    } else if (guest_name != nullptr && strcmp(guest_name->value, username) == 0) {
        candidate = 1;
        key = "guestpasswd";
    }
    int result = -1;
    entry_t *stored = key != nullptr ? c->getparameter(c, key) : nullptr;
    if (stored != nullptr) {
        char plain[1025] = {0}; // room for the largest plain text decrypted() writes
        if (decrypted(stored->value, strlen(stored->value), plain) == 1) {
            if (strcmp(plain, passwd) == 0)
                result = candidate;
        } else if (stored->value[0] != '\0' && strcmp(stored->value, passwd) == 0) {
            // The factory account file holds its passwords in plain text, and the RTSP and ONVIF
            // logins take such a value as it stands: so does this check, or the factory password
            // could never be changed from the web pages.
            result = candidate;
        }
    }
    configure_free(c);
    return result;
}

static int store_password(const char *key, const char *fresh, std::string *why);

void validateAndUpdate(request *req, buffer *out)
{
    const char *user = cgi_param(req, "username");
    if (user == nullptr || strlen(user) > 127) {
        buffer_append_string(out, REFUSED);
        return;
    }
    const char *current = cgi_param(req, "cfmpasswd");
    if (current == nullptr) {
        buffer_append_string(out, REFUSED);
        return;
    }
    char current_plain[1025] = {0};
    if (decrypted(current, strlen(current), current_plain) != 1)
        return;
    const char *fresh = cgi_param(req, "passwd");
    if (fresh == nullptr) {
        buffer_append_string(out, REFUSED);
        return;
    }
    char fresh_plain[1025] = {0};
    if (decrypted(fresh, strlen(fresh), fresh_plain) != 1)
        return;
    int account = validate_passwd(user, current_plain);
    if (account < 0) {
        buffer_append_string(out, REFUSED);
        return;
    }
    const char *key = account == 0 ? "userpasswd" : "guestpasswd";
    std::string why;
    if (store_password(key, fresh, &why) != 0) {
        buffer_append_string(out, cgi_failed_reply(why + " (password not changed)").c_str());
        return;
    }
    buffer_append_string(out, CHANGED);
}

// Stores the new (encrypted) password in the account file, its running copy when there is one,
// and the web server's login, whose next request then asks for the new password. When one of
// them cannot be written, those already written get the old password back, so every login
// goes on taking the old one and none the new: 0, or -1 with `why` naming what failed.
static int store_password(const char *key, const char *fresh, std::string *why)
{
    configure *old = configure_init();
    configure_parse2web_single(old, key, static_cast<int>(strlen(key)), PASSWD_FILE);
    configure *c = configure_init();
    c->put(c, key, fresh);
    const bool run_copy = cgi_exists(PASSWD_RUN_FILE);
    int stored = 0; // files written so far
    int r = configure_parse2file(c, PASSWD_FILE, why);
    if (r == 0) {
        stored = 1;
        if (run_copy && (r = configure_parse2file(c, PASSWD_RUN_FILE, why)) == 0)
            stored = 2;
    }
    if (r == 0 && krv_account_write_login() != 0) {
        r = -1;
        *why = std::string(KRV_WEB_LOGIN_FILE) + " could not be written";
    }
    if (r != 0 && stored > 0 && old->getparameter(old, key) != nullptr) {
        configure_parse2file(old, PASSWD_FILE);
        if (stored == 2)
            configure_parse2file(old, PASSWD_RUN_FILE);
        krv_account_write_login();
    }
    configure_free(c);
    configure_free(old);
    return r;
}

namespace {

handler_t system_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_user_conf") || cgi_action_is(req, METHOD_POST, "post_user_conf");
}

void system_postHandle(request *req, response *resp, void *)
{
    if (req->method == METHOD_POST) {
        cgi_split(req);
        buffer *b = buffer_init();
        validateAndUpdate(req, b);
        response_set_content(resp, b->ptr ? b->ptr : "");
        buffer_free(b);
        return;
    }
    configure *c = configure_init();
    configure_parse2web(c, ACCOUNT_NAMES, PASSWD_FILE);
    configure_parse2web(c, nullptr, "/data/system.conf");
    char mode[32] = {0};
    // The tally-mode inquiry of camcored's command table.
    unsigned char inquiry[] = {0x81, 0x09, 0x11, 0x47, 0xFF};
    send_net_cmd_callback(reinterpret_cast<char *>(inquiry), sizeof inquiry, mode, get_tally_mode_value);
    c->put(c, "tallymode", mode);
    cgi_set_lines(resp, c);
    configure_free(c);
}

// ---- navbar ----

const char *flag(const char *device_path, bool when_present)
{
    return cgi_exists(device_path) == when_present ? "1" : "0";
}

// The main account is recognised by the user the web server itself authenticated
// (REMOTE_USER), never by the user name a client writes into its Authorization header.
const char *is_root_user()
{
    const char *user = getenv("REMOTE_USER");
    if (user == nullptr || user[0] == '\0')
        return "0";
    configure *c = configure_init();
    configure_parse2web_single(c, "username", 8, PASSWD_FILE);
    entry_t *e = c->getparameter(c, "username");
    bool root = e != nullptr && e->value[0] != '\0' && strcmp(e->value, user) == 0;
    configure_free(c);
    return root ? "1" : "0";
}

} // namespace

void get_focus(configure *c)
{
    cgi_answer a = cgi_ask({0x81, 0x09, 0x04, 0x38, 0xFF});
    c->put(c, "focusmode", a.n >= 4 && a.bytes[2] != 2 ? "mfocus" : "afocus");
}

namespace {

const char PARAM_FILE[] = "/data/param.conf";
const char LANGUAGE_SAVED[] = "{\"Response\":{\"Result\":\"Success\"}}";

handler_t navbar_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_language_conf") ||
           cgi_action_is(req, METHOD_GET, "default_language") || cgi_action_is(req, METHOD_GET, "get_login_info") ||
           cgi_action_is(req, METHOD_POST, "post_language_conf");
}

void set_reply(response *resp, const std::string &text)
{
    response_set_content(resp, text.c_str());
}

// Saves the language settings into the parameter file, then switches the camera's menu to
// the languages named: the camera hears of a language only once it is saved. The answer:
// Success, or Failed naming why nothing was saved or sent (a missing parameter file included,
// which is never created).
std::string save_languages(configure *c, const std::vector<const locale_function *> &rows)
{
    std::string why;
    if (!cgi_exists(PARAM_FILE))
        return cgi_failed_reply(std::string(PARAM_FILE) + " could not be written: No such file or directory "
                                "(nothing saved)");
    if (configure_parse2file(c, PARAM_FILE, &why) != 0)
        return cgi_failed_reply(why + " (nothing saved)");
    for (const locale_function *row : rows)
        row->locale_call();
    return LANGUAGE_SAVED;
}

void navbar_postHandle(request *req, response *resp, void *)
{
    configure *c = configure_init();
    if (cgi_action_is(req, METHOD_GET, "get_language_conf")) {
        configure_parse2web(c, nullptr, PARAM_FILE);
        c->put(c, "isndi", flag("/dev/ndi_board_enable_true", true));
        c->put(c, "isdante", flag("/data/dante_flag", true));
        c->put(c, "streaming", flag("/dev/web_video_all_off_flag", false));
        c->put(c, "standby", flag("/dev/standby_all_off_flag", false));
        c->put(c, "is_root_user", is_root_user());
        get_focus(c);
        cgi_set_lines(resp, c);
    } else if (cgi_action_is(req, METHOD_GET, "get_login_info")) {
        c->put(c, "is_login", flag("/dev/login_success", true));
        cgi_set_lines(resp, c);
    } else if (cgi_action_is(req, METHOD_GET, "default_language")) {
        cgi_split(req);
        const char *text = static_cast<const char *>(req->readqueue.ptr);
        const locale_function *row = web_table_find(locale_static_functions, text ? text : "");
        if (row == nullptr) {
            set_reply(resp, cgi_failed_reply("no language of the menu named (nothing saved)"));
        } else {
            c->put(c, "default_language", row->name);
            set_reply(resp, save_languages(c, {row}));
        }
    } else {
        // Saved only when a parameter names a language and the default language, when given,
        // is one: a refused request writes nothing and sends nothing.
        cgi_split(req);
        std::vector<const locale_function *> rows;
        const char *refused = nullptr;
        req->seek(req);
        for (entry_t *e = req->next(req); e != nullptr; e = req->next(req)) {
            c->put(c, e->key, e->value);
            const locale_function *row = web_table_find(locale_static_functions, e->value);
            if (row != nullptr)
                rows.push_back(row);
            else if (strcmp(e->key, "default_language") == 0)
                refused = "default_language names no language of the menu (nothing saved)";
        }
        if (refused == nullptr && rows.empty())
            refused = "no language of the menu named (nothing saved)";
        set_reply(resp, refused != nullptr ? cgi_failed_reply(refused) : save_languages(c, rows));
    }
    configure_free(c);
}

} // namespace

void system_plugin_init(plugin_t *p) { plugin_fill(p, system_preHandle, system_postHandle, print_reply); }
void navbar_plugin_init(plugin_t *p) { plugin_fill(p, navbar_preHandle, navbar_postHandle, print_reply); }
