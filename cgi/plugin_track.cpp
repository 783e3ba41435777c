// Track plugin: tracking, preset-tour and control-mode settings posted as JSON objects,
// validated and applied through the tables of track_tables.
#include <cstring>

#include "buffer.h"
#include "observer.h"
#include "plugin_util.h"
#include "plugins.h"
#include "track_tables.h"

namespace {

// Walks the table up to its null entry. track_postHandle uses the result unchecked, so it may run
// only for requests that track_preHandle accepted.
const track_action_t *action_of(request *req)
{
    for (const track_action_t *a = track_actions; a->action != nullptr; a++)
        if (cgi_action_is(req, METHOD_POST, a->action))
            return a;
    return nullptr;
}

handler_t track_preHandle(request *req, response *) { return action_of(req) != nullptr; }

void track_postHandle(request *req, response *resp, void *)
{
    const track_action_t *action = action_of(req);
    configure *accepted = configure_init();
    // The body is read as raw JSON, so it must not be split into parameters first. An object that
    // yields no accepted member is refused as well.
    if (!track_accept_members(action, static_cast<const char *>(req->readqueue.ptr), accepted) ||
        accepted->list.used == 0) {
        configure_free(accepted);
        response_set_content(resp, CGI_JSON_FAILED);
        return;
    }
    // The success reply is built before anything is applied; it is sent only if why is still empty
    // at the end.
    buffer *b = buffer_init();
    buffer_append_string(b, "{\"Response\":{\"Result\":\"Success\",\"data\":{");
    configure *settings = configure_init();
    accepted->seek(accepted);
    bool first = true;
    for (entry_t *e = accepted->next(accepted); e != nullptr; e = accepted->next(accepted)) {
        buffer_append_printf(b, "%s\"%s\":\"%s\"", first ? "" : ",", cgi_json_escape(e->key).c_str(),
                             cgi_json_escape(e->value).c_str());
        first = false;
    }
    buffer_append_string(b, "}}}");
    // The settings that write a file go first: when one cannot be saved, the files written
    // before it are put back and the camera is sent nothing.
    cgi_file_batch written;
    for (const char *file : TRACK_CTRL_FILES)
        written.keep(file);
    std::string why;
    // Pass 0 takes the keys that save a file, pass 1 the rest. A non-empty why ends both loops, so
    // a failure in pass 0 means pass 1 never starts.
    for (int pass = 0; pass < 2 && why.empty(); pass++) {
        accepted->seek(accepted);
        for (entry_t *e = accepted->next(accepted); e != nullptr && why.empty(); e = accepted->next(accepted)) {
            if (track_backend_saves(e->key) != (pass == 0))
                continue;
            // Lengths are compared first, so a key that is merely the beginning of another does
            // not match it.
            const size_t klen = strlen(e->key);
            for (const Track_backend_t *be = action->backends; be->key != nullptr; be++)
                if (be->klen == klen && memcmp(be->key, e->key, klen) == 0)
                    be->handle(e->value, strlen(e->value), settings);
            // Handlers report a failed save as an entry in settings, so it is looked for after
            // each key.
            if (entry_t *failed = settings->getparameter(settings, TRACK_SAVE_FAILED)) {
                why = failed->value;
                written.undo();
            }
        }
    }
    // The key table of the action, compared by address, picks the file for the collected settings.
    // Observers are told only after the file is saved.
    if (why.empty() && settings->list.used > 0) {
        if (action->keys == track_keys) {
            if (configure_parse2file(settings, "/data/track.conf", &why) == 0)
                notify_once(observer_track);
        } else if (action->keys == tour_keys) {
            if (configure_parse2file(settings, "/data/preset_tour.conf", &why) == 0)
                notify_once(observer_tour);
        }
    }
    configure_free(settings);
    configure_free(accepted);
    // The temporary failure text lives until the end of this statement, long enough for the call.
    response_set_content(resp, why.empty() ? b->ptr : cgi_failed_reply(why + " (nothing saved)").c_str());
    buffer_free(b);
}

void track_afterCompletion(request *, response *resp, void *) { response_print(resp); }

} // namespace

void track_plugin_init(plugin_t *p) { plugin_fill(p, track_preHandle, track_postHandle, track_afterCompletion); }
