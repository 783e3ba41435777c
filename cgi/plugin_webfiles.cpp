// Pages that reach files of the web interface itself: the debug-log archive (log), JSON
// files (json), settings files (path), the colour theme (color) and the TLS switch (https).
// A file named by the page is used only when it resolves (links followed) to one of the
// web's own files or to the upload folder.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "https_block.h"
#include "isocket.h"
#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "plugin_util.h"
#include "plugins.h"
#include "upload_dir.h"

namespace {

// Answers page requests about the debug archive, JSON files, settings files, the colour theme and
// the TLS switch. For each plugin a preHandle accepts the action together with its method, a
// postHandle fills the response and a print function sends it; the init functions at the end tie
// the three together. The post handlers lean on that filter, since their last branch takes
// whichever accepted action is left. A path sent by the page is resolved first, and the resolved
// name, not the page's text, is then opened. Colour and TLS saves go through a cgi_file_batch, so
// their files change together or are put back.
void print_reply(request *, response *resp, void *) { response_print(resp); }
// Used by the json, path and color plugins, whose handlers can set status 404; log and https never
// set it and end with print_reply. A handler that starts to set 404 needs this one in its init.
void print_reply_404(request *, response *resp, void *) { response_print(resp, true); }

const char PARAMETER_ERROR[] = "{\"Response\":{\"Result\":\"Parameter Error\"}}";
const char WEBCFG[] = "/data/webcfg.conf";
const char PROFILES[] = "/data/profiles.conf";
const char WEB_ROOT[] = "/home/www";

// The path is the page's own text, so it is escaped before it goes into the JSON answer: a bare
// quote in it would end the string early.
void not_found(response *resp, const char *path)
{
    resp->status_code = 404;
    std::string body = "{\"Response\":{\"Result\":\"Path " + cgi_json_escape(path) + " Not Found\"}}";
    response_set_content(resp, body.c_str());
}

// For a request that names no usable path. Its text is fixed, so it works where path is null and
// not_found would have nothing to show.
void parameter_error(response *resp)
{
    resp->status_code = 404;
    response_set_content(resp, PARAMETER_ERROR);
}

// An existing file of the web pages' folder or the upload folder; `resolved` is its device path.
bool web_or_upload_file(const char *path, std::string *resolved)
{
    return cgi_path_inside(path, {WEB_ROOT, KRV_WEB_UPLOAD_DIR}, resolved);
}

// The existing web settings file that `path` resolves to, one of the fixed ones.
bool fixed_file(const char *path, const char *fixed, std::string *resolved)
{
    // A relative path is refused here, because its meaning would depend on the working directory.
    if (path == nullptr || path[0] != '/')
        return false;
    // realpath fails for a missing file, so a fixed file that does not exist yet never matches;
    // path_postHandle deals with that case further down by comparing the text. Both results are
    // malloc'ed, and free accepts the null of a failed one.
    char *a = realpath(krv_cpath(path), nullptr);
    char *b = realpath(krv_cpath(fixed), nullptr);
    bool same = a != nullptr && b != nullptr && strcmp(a, b) == 0;
    free(a);
    free(b);
    // The constant is handed back, not the resolved name. A request for
    // "/data/../data/profiles.conf" therefore yields exactly PROFILES, and the comparison with
    // PROFILES in path_postHandle holds for every spelling or link that leads there. On a mismatch
    // `resolved` is left as it was.
    if (same)
        *resolved = fixed;
    return same;
}

// ---- log ----

handler_t log_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_GET, "get_log_status") || cgi_action_is(req, METHOD_POST, "post_log_pack");
}

// The method alone tells the two actions apart, as log_preHandle lets the status through only as
// GET and the packing only as POST.
void log_postHandle(request *req, response *resp, void *)
{
    if (req->method == METHOD_POST) {
        // The old marker and archive go before the frame is sent. The other way round, a status
        // request could take the marker of an earlier pack for the new one, or a marker made
        // quickly could be deleted here.
        unlink(krv_cpath("/dev/krv_dbgout_pack_ok"));
        unlink(krv_cpath("/dev/krv_dbgout.tar"));
        unsigned char frame[] = {0x81, 0x0C, 0x06, 0xFF};
        send_net_frame(frame, sizeof frame);
        response_set_content(resp, CGI_JSON_SUCCESS);
        return;
    }
    // The page polls this: "1" once the marker file exists, "0" until then.
    response_set_content(resp, cgi_exists("/dev/krv_dbgout_pack_ok") ? "{\"Response\":{\"Result\":\"1\"}}"
                                                                       : "{\"Response\":{\"Result\":\"0\"}}");
}

} // namespace

// ---- json ----

cJSON *Load_File_JSON(const char *path)
{
    // Returns a tree the caller must release with cJSON_Delete, or null alike for a file that
    // cannot be opened, cannot be read or is no JSON.
    int fd = open(krv_cpath(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The lock waits for another holder of a flock on this file. A signal can break off the wait
    // with EINTR, and then it is simply taken up again.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string text;
    bool ok = krv_fd_read_all(fd, text);
    flock(fd, LOCK_UN);
    close(fd);
    return ok ? cJSON_Parse(text.c_str()) : nullptr;
}

// Writes the tree in cJSON's indented layout, so the spacing of the earlier file is not kept.
// Returns 0 or -1, with errno telling the reason of a failed write.
int Save_File_JSON(const cJSON *json, const char *path)
{
    char *text = cJSON_Print(json);
    if (text == nullptr)
        return -1;
    int r = krv_file_write_whole(path, text);
    // json_postHandle builds its message from errno, and releasing the text could change it, so it
    // is saved across the call.
    int err = errno;
    cJSON_free(text);
    errno = err;
    return r == 0 ? 0 : -1;
}

namespace {

// A JSON file of the web itself: a ".json" file in the web pages' folder or the upload folder
// (never one of the device's own files, such as those in /data).
bool web_json_file(const char *path, std::string *resolved)
{
    // The ending is tested on the resolved name, so a link called "x.json" that leads to a file of
    // another kind is refused. For "/a.json" (7 characters) the comparison starts at 2. It is
    // case-sensitive: ".JSON" does not pass.
    if (!web_or_upload_file(path, resolved))
        return false;
    const std::string &r = *resolved;
    return r.size() > 5 && r.compare(r.size() - 5, 5, ".json") == 0;
}

handler_t json_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_POST, "get_json_path") || cgi_action_is(req, METHOD_POST, "write_json_path");
}

void json_postHandle(request *req, response *resp, void *)
{
    const char *body = static_cast<const char *>(req->readqueue.ptr);
    // A missing or malformed body gives null here. The cJSON lookups, type tests and cJSON_Delete
    // accept null, so that case ends in the parameter_error branch without a test of its own.
    cJSON *request_json = body != nullptr ? cJSON_Parse(body) : nullptr;
    const cJSON *path_item = cJSON_GetObjectItem(request_json, "path");
    if (!cJSON_IsString(path_item) || path_item->valuestring == nullptr || strlen(path_item->valuestring) > 255) {
        parameter_error(resp);
        cJSON_Delete(request_json);
        return;
    }
    // Points into request_json, so that tree must live until the last use of path, the not_found
    // calls included.
    const char *path = path_item->valuestring;
    std::string file;
    cJSON *doc = web_json_file(path, &file) ? Load_File_JSON(file.c_str()) : nullptr;
    // A null doc can mean a refused path or a file that did not parse, so the path is tested
    // again. For get_json_path both end here; for write_json_path a file that did not parse goes
    // on to the branch for non-objects below and gets the same answer.
    if (!web_json_file(path, &file) || (doc == nullptr && cgi_action_is(req, METHOD_POST, "get_json_path"))) {
        if (!file.empty() && doc == nullptr)
            krv_syslog(LOG_INFO, "cgi: JSON file %s unreadable\n", file.c_str());
        not_found(resp, path);
        cJSON_Delete(request_json);
        return;
    }
    if (cgi_action_is(req, METHOD_POST, "get_json_path")) {
        char *text = cJSON_PrintUnformatted(doc);
        response_set_content(resp, text ? text : "");
        cJSON_free(text);
    } else if (doc == nullptr || !cJSON_IsObject(doc)) {
        // Only an object's numbers can be changed; anything else is left as it is.
        not_found(resp, path);
    } else {
        const cJSON *data = cJSON_GetObjectItem(request_json, "data");
        const cJSON *member = nullptr;
        // Without "data" the loop runs zero times and the file is written back with its values
        // unchanged. Members that are no number, or whose name the file does not have, are passed
        // over, so a request can change existing members but not add any.
        cJSON_ArrayForEach(member, data)
        {
            if (!cJSON_IsNumber(member) || member->string == nullptr ||
                cJSON_GetObjectItem(doc, member->string) == nullptr)
                continue;
            // The fraction is cut off toward zero: 7.9 is stored as 7 and -7.9 as -7.
            cJSON *fresh = cJSON_CreateNumber(static_cast<double>(static_cast<long long>(member->valuedouble)));
            // cJSON_GetObjectItem ignores case. With {"Speed":3} in the file and {"speed":7.9} in
            // the request, "Speed" is found, and the file ends up with {"speed":7}.
            cJSON *old = cJSON_GetObjectItem(doc, member->string);
            // The member takes the name as the request writes it.
            cJSON_ReplaceItemViaPointer(doc, old, fresh);
            // The name must be a copy, because member->string goes away with request_json. It
            // comes from cJSON_malloc because cJSON_Delete(doc) later releases it with cJSON's own
            // free.
            char *name = static_cast<char *>(cJSON_malloc(strlen(member->string) + 1));
            if (name != nullptr) {
                strcpy(name, member->string);
                // A name flagged as constant is not owned by the item and must not be freed.
                if (!(fresh->type & cJSON_StringIsConst))
                    cJSON_free(fresh->string);
                fresh->string = name;
            }
        }
        if (Save_File_JSON(doc, file.c_str()) != 0) {
            std::string why = file + " could not be written: " + strerror(errno);
            krv_syslog(LOG_ERR, "cgi: %s\n", why.c_str());
            response_set_content(resp, cgi_failed_reply(why + " (nothing saved)").c_str());
        } else {
            response_set_content(resp, CGI_JSON_SUCCESS);
        }
    }
    cJSON_Delete(doc);
    cJSON_Delete(request_json);
}

// ---- path ----

handler_t path_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_POST, "get_path") || cgi_action_is(req, METHOD_POST, "write_path");
}

// The answer for a settings file without entries, in the same key="value" form as real settings,
// so the page can parse it the same way.
const char UNSET_LINE[] = "unset=\"unset\"\n";

} // namespace

namespace {

configure *first_speeds()
{
    // The caller owns the list and must release it with configure_free. The seek at the end
    // rewinds it, so that the next reader starts at pan_speed.
    configure *c = configure_init();
    c->put(c, "pan_speed", "10");
    c->put(c, "tilt_speed", "10");
    c->put(c, "focus_speed", "5");
    c->put(c, "zoom_speed", "5");
    c->put(c, "tutorial_mode", "1");
    c->seek(c);
    return c;
}

} // namespace

// One list is both stored and sent back, so the page sees the values that went into the file. When
// storing fails it gets the reason instead of the values.
void initial_config_speeds(response *resp)
{
    configure *c = first_speeds();
    std::string why;
    if (configure_update2file(c, WEBCFG, MODIFY_ADD, &why) == 0)
        cgi_set_lines(resp, c);
    else
        response_set_content(resp, cgi_failed_reply(why + " (nothing saved)").c_str());
    configure_free(c);
}

namespace {

void path_postHandle(request *req, response *resp, void *)
{
    // The split has to come first, since cgi_param and the loop over the entries read the list it
    // fills.
    cgi_split(req);
    const char *path = cgi_param(req, "path");
    if (path == nullptr) {
        parameter_error(resp);
        return;
    }
    std::string file;
    // The two fixed settings files are tried by name because /data as a whole is not open to the
    // page; other paths must lie in the web or upload folder.
    bool allowed = fixed_file(path, WEBCFG, &file) || fixed_file(path, PROFILES, &file) ||
                   web_or_upload_file(path, &file);
    if (allowed) {
        configure *c = configure_init();
        if (cgi_action_is(req, METHOD_POST, "get_path")) {
            configure_parse2web(c, nullptr, file.c_str());
            if (c->list.used == 0)
                response_set_content(resp, UNSET_LINE);
            else
                cgi_set_lines(resp, c);
        } else {
            // The catalogue's path entries name the files the profile actions open and
            // delete: only those actions write them.
            const bool catalogue = file == PROFILES;
            req->seek(req);
            // The dot is part of the test: "path.1" is dropped, "pathname" is kept. A dropped
            // entry causes no error, and the rest of the request is still stored.
            for (entry_t *e = req->next(req); e != nullptr; e = req->next(req))
                if (!(catalogue && strncmp(e->key, "path.", 5) == 0))
                    c->put(c, e->key, e->value);
            std::string why;
            if (configure_parse2file(c, file.c_str(), &why) == 0)
                response_set_content(resp, CGI_JSON_SUCCESS);
            else
                response_set_content(resp, cgi_failed_reply(why + " (nothing saved)").c_str());
        }
        configure_free(c);
        return;
    }
    // A missing file of the two is made by a write; a read answers what it would hold and
    // changes nothing.
    const bool write = cgi_action_is(req, METHOD_POST, "write_path");
    // The file does not exist, so nothing can be resolved, and only the exact text of the constant
    // is accepted here.
    if (strcmp(path, PROFILES) == 0 && !cgi_exists(PROFILES)) {
        std::string why;
        if (write) {
            configure *c = configure_init();
            // An empty `why` selects the unset answer below, so a failure that came without a
            // reason is given one; otherwise it would look like a success.
            if (configure_update2file(c, PROFILES, MODIFY_ADD, &why) != 0 && why.empty())
                why = std::string(PROFILES) + " could not be written";
            configure_free(c);
        }
        response_set_content(resp, why.empty() ? UNSET_LINE : cgi_failed_reply(why + " (nothing saved)").c_str());
    } else if (strcmp(path, WEBCFG) == 0 && !cgi_exists(WEBCFG)) {
        if (write) {
            initial_config_speeds(resp);
        } else {
            configure *c = first_speeds();
            cgi_set_lines(resp, c);
            configure_free(c);
        }
    } else {
        not_found(resp, path);
    }
}

// ---- color ----

const struct {
    const char *key;
    const char *css;
} CSS_TEMPLATES[] = {
    {"highlight", ".nav_link:hover,\r\n.nav_link:active,\r\n.css_hightlight,\r\n.nav_link:focus,\r\n.nav_active,\r\n.btn_ir:hover,\r\n.btn_ir:active,\r\n.btn_ir:visited,\r\n.btn_ir:focus {\r\n\tbackground-color: %s !important;\r\n}\r\n\r\n"},
    {"fontcolor", "::-webkit-input-placeholder,\r\n \t.css_font,\r\n\tlabel.control-label,\r\n\t.nav_name > span,\r\n\t.locale_name > span,\r\n\t.powerby_name  > span,\r\n\t.title_div > span,\r\n\t.popover-content ul li,\r\n\tlegend,\r\n\t.fontbold,\r\n\t.div_ctrl label,\r\n\t.tabs-title,\r\n\t.add-on,\r\n\t.messager-body div,\r\n\t.messager-body,\r\n\ti.zrnicon,i.bx,\r\n\toption, select, input,input::placeholder,.l-btn-text,.btn-normal span, .btn_ctrl span,.btn i.zrnicon,.el-upload_btn, .slider-tip\r\n{\r\n\tcolor: %s !important;\r\n}\r\n\r\n.css_font_border{\r\n\tborder:1px solid %s !important;\r\n}\r\n\r\n"},
    {"backgroundcolor", "body,.popover{\r\n\tbackground-color: %s !important;\r\n}\r\n\r\n"},
    {"mediumgroundcolor", "sidebar ul,\r\ninput[disabled],.css_mediugroundcolor, input[disabled]:focus, select[disabled], textarea[disabled], input[readonly], input[readonly]:focus, select[readonly], textarea[readonly],\r\n.layout-panel-center {\r\n\tbackground: %s !important;\r\n}\r\n\r\ninput[disabled], input[disabled]:focus, select[disabled], textarea[disabled], input[readonly], input[readonly]:focus, select[readonly], textarea[readonly]{\r\n\tcolor: %s !important;\r\n}\r\n\r\n"},
    {"foregroundcolor", ".headquarter-tabs li.tabs-selected,\r\n.layout-panel-center .panel-body ,.css_foregroundcolor,.messager-body {\r\n\tbackground: %s !important;\r\n}\r\n.tabs li.tabs-selected a.tabs-inner {\r\n\tborder-bottom: 1px solid %s !important;\r\n}\r\n\r\ninput[disabled], input[disabled]:focus, select[disabled], textarea[disabled], input[readonly], input[readonly]:focus, select[readonly], textarea[readonly]{\r\n\tcolor: %s !important;\r\n}\r\n\r\n"},
    {"buttontextfield", "button.btn_label:focus-visible,\r\n.css_button,\r\nbutton.btn_label:visited,\r\nbutton.btn_label:active,\r\nbutton.btn_label:hover,button.btn-normal,button.onepushbtn,\r\nbutton.btn_label:focus,a.l-btn,button.btn_ctrl,button.btn_ctrl:focus-visible,button.btn_ctrl:visited,button.btn_ctrl:active,button.btn_ir,\r\nbutton.btn_label,option, select, input[type='text'],input[type='password'],input::placeholder{\r\n\tbackground-color : %s;\r\n}\r\n\r\nbutton.btn_arrowdown{\r\n\tborder-top: 20px solid %s;\r\n}\r\n\r\nbutton.btn_arrowup{\r\n\tborder-bottom: 20px solid %s;\r\n}\r\n\r\nbutton.btn_navdown{\r\n\tborder-top: 30px solid %s;\r\n}\r\n\r\nbutton.btn_navup{\r\n\tborder-bottom: 30px solid %s;\r\n}\r\n\r\nbutton.btn_navleft{\r\n\tborder-right: 30px solid %s;\r\n}\r\n\r\nbutton.btn_navright{\r\n\tborder-left: 30px solid %s;\r\n}\r\n\r\n"},
};

const char COLOR_CONF[] = "/data/color.conf";
const char CUSTOM_CONF[] = "/data/custom_css.conf";
const char STYLE_SHEET[] = "/home/www/css/zrn_hightlight.css";

} // namespace

// Appends the rules of one setting; a key without a template, such as colormode, adds nothing. The
// callers pass entries in list order, so that order, not the table's, is the order of the rules.
void assembleCss(entry *e, buffer *b)
{
    for (const auto &t : CSS_TEMPLATES) {
        if (strcmp(t.key, e->key) != 0)
            continue;
        std::string css = t.css;
        // The search goes on behind the inserted value. With "#fff" put in at position p it
        // resumes at p + 4, so a value that itself contains "%s" is not filled again and cannot
        // keep the loop running.
        for (size_t at = css.find("%s"); at != std::string::npos; at = css.find("%s", at + strlen(e->value))) {
            css.replace(at, 2, e->value);
        }
        buffer_append_string(b, css.c_str());
        return;
    }
}

namespace {

// "" when written, else what could not be saved. The file as it was is kept in the batch, so
// a later failure of the same save puts it back.
std::string replace_settings(configure *c, const char *file, cgi_file_batch &batch)
{
    // A custom save passes the same list through here twice, and each pass has to start at the
    // first entry.
    c->seek(c);
    std::string why;
    // Must stand before the update: keep records the file as it is now, and configure_update2file
    // changes it at once, outside the batch's queue.
    batch.keep(file);
    configure_update2file(c, file, cgi_exists(file) ? MODIFY_UPDATE : MODIFY_ADD, &why);
    return why;
}

// The style sheet is written last of a colour save, once its settings files took it.
void queue_css(cgi_file_batch &batch, const char *css) { batch.write(STYLE_SHEET, css); }

} // namespace

// Returns "" or the reason of the failure. The settings files are changed straight away, while the
// style sheet is only queued until commit.
std::string handleWriteColor(request *req)
{
    cgi_file_batch batch;
    configure *c = configure_init();
    buffer *css = buffer_init();
    req->seek(req);
    for (entry_t *e = req->next(req); e != nullptr; e = req->next(req)) {
        c->put(c, e->key, e->value);
        assembleCss(e, css);
    }
    // With no colour key in the request there are no rules, and the style sheet stays as it is
    // instead of being emptied.
    if (!buffer_string_is_empty(css))
        queue_css(batch, css->ptr);
    std::string why = replace_settings(c, COLOR_CONF, batch);
    entry_t *mode = c->getparameter(c, "colormode");
    // The custom theme has its own file, so choosing another mode later does not overwrite it;
    // getColor reads it back from there.
    if (why.empty() && mode != nullptr && strcmp(mode->value, "Custom") == 0)
        why = replace_settings(c, CUSTOM_CONF, batch);
    // A failing commit puts back what was changed before it. When a settings file failed, commit
    // never runs, and undo has to restore the files recorded with keep.
    if (why.empty())
        why = batch.commit();
    else
        batch.undo();
    buffer_free(css);
    configure_free(c);
    return why;
}

// Takes the theme from a settings file instead of the request. `path` must already be resolved and
// allowed, as color_postHandle does before the call.
std::string handleParseColor(request *, const char *path)
{
    cgi_file_batch batch;
    configure *file = configure_init();
    configure_parse2web(file, nullptr, path);
    configure *c = configure_init();
    // An imported theme counts as custom, so the mode is set here, and CUSTOM_CONF is written
    // without the test that handleWriteColor makes.
    c->put(c, "colormode", "Custom");
    buffer *css = buffer_init();
    file->seek(file);
    for (entry_t *e = file->next(file); e != nullptr; e = file->next(file)) {
        c->put(c, e->key, e->value);
        assembleCss(e, css);
    }
    if (!buffer_string_is_empty(css))
        queue_css(batch, css->ptr);
    std::string why = replace_settings(c, COLOR_CONF, batch);
    if (why.empty())
        why = replace_settings(c, CUSTOM_CONF, batch);
    if (why.empty())
        why = batch.commit();
    else
        batch.undo();
    buffer_free(css);
    configure_free(c);
    configure_free(file);
    return why;
}

namespace {

handler_t color_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_POST, "getColor") || cgi_action_is(req, METHOD_POST, "writeColor") ||
           cgi_action_is(req, METHOD_POST, "parserColor");
}

void color_postHandle(request *req, response *resp, void *)
{
    cgi_split(req);
    if (cgi_action_is(req, METHOD_POST, "getColor")) {
        configure *c = configure_init();
        configure_parse2web(c, nullptr, COLOR_CONF);
        // Without a stored colour setting the page gets the unset line alone, even if a custom
        // theme file exists.
        if (c->list.used == 0) {
            response_set_content(resp, UNSET_LINE);
            configure_free(c);
            return;
        }
        buffer *b = buffer_init();
        buffer_append_lines(b, c);
        configure *custom = configure_init();
        configure_parse2web(custom, nullptr, CUSTOM_CONF);
        custom->seek(custom);
        // The prefix keeps the custom theme apart from the active colours in one answer:
        // fontcolor="#fff" from the custom file becomes theme_fontcolor="#fff" next to the active
        // fontcolor.
        for (entry_t *e = custom->next(custom); e != nullptr; e = custom->next(custom))
            buffer_append_printf(b, "theme_%s=\"%s\"\n", e->key, e->value);
        response_set_content(resp, b->ptr);
        buffer_free(b);
        configure_free(custom);
        configure_free(c);
    } else if (cgi_action_is(req, METHOD_POST, "writeColor")) {
        std::string why = handleWriteColor(req);
        response_set_content(resp, why.empty() ? CGI_JSON_SUCCESS : cgi_failed_reply(why).c_str());
    } else {
        // Only parserColor is left here, as color_preHandle admits no fourth action.
        const char *path = cgi_param(req, "path");
        std::string file;
        if (path == nullptr) {
            parameter_error(resp);
        } else if (!web_or_upload_file(path, &file)) {
            not_found(resp, path);
        } else {
            std::string why = handleParseColor(req, file.c_str());
            response_set_content(resp, why.empty() ? CGI_JSON_SUCCESS : cgi_failed_reply(why).c_str());
        }
    }
}

// ---- https ----

handler_t https_preHandle(request *req, response *) { return cgi_action_is(req, METHOD_POST, "https_switch"); }

void https_postHandle(request *req, response *resp, void *)
{
    cgi_split(req);
    const char *sw = cgi_param(req, "switch");
    if (sw == nullptr) {
        response_set_content(resp, CGI_JSON_FAILED);
        return;
    }
    // The block file and the switch flag change together or not at all.
    cgi_file_batch batch;
    // Only the exact text "on" switches TLS on; any other value takes the branch that switches it
    // off.
    if (strcmp(sw, "on") == 0) {
        // Tested before anything is queued, so a refusal leaves both files untouched.
        if (!https_pem_loads(HTTPS_PEM_DATA_FILE)) {
            // The web server would not start with this block: TLS stays as it is.
            krv_syslog(LOG_WARNING, "cgi: TLS not switched on: %s holds no usable certificate and key\n",
                       HTTPS_PEM_DATA_FILE);
            response_set_content(resp, CGI_JSON_FAILED);
            return;
        }
        batch.write(HTTPS_CONF, https_conf_text(https_pem_data_line().c_str()));
        // The flag works by its presence: the file is removed for on and written for off.
        batch.remove("/data/https_switch");
    } else {
        batch.write(HTTPS_CONF, https_conf_text(nullptr));
        std::string flag;
        // An existing flag file is written back with its own content, and a missing one is created
        // empty, so switching off twice does not change its text.
        batch.write("/data/https_switch", krv_file_read_whole("/data/https_switch", flag) == 0 ? flag : "");
    }
    std::string why = batch.commit();
    if (!why.empty()) {
        response_set_content(resp, cgi_failed_reply(why + " (nothing saved)").c_str());
        return;
    }
    // Success is answered only after the changes were handed to the disk, so that a power cut soon
    // afterwards does not bring back the old state.
    sync();
    response_set_content(resp, CGI_JSON_SUCCESS);
}

} // namespace

void log_plugin_init(plugin_t *p) { plugin_fill(p, log_preHandle, log_postHandle, print_reply); }
void json_plugin_init(plugin_t *p) { plugin_fill(p, json_preHandle, json_postHandle, print_reply_404); }
void path_plugin_init(plugin_t *p) { plugin_fill(p, path_preHandle, path_postHandle, print_reply_404); }
void color_plugin_init(plugin_t *p) { plugin_fill(p, color_preHandle, color_postHandle, print_reply_404); }
void https_plugin_init(plugin_t *p) { plugin_fill(p, https_preHandle, https_postHandle, print_reply); }
