// Profile plugin, first half: capturing the current settings into a profile file, the
// catalogue of quick profiles, downloading, counting and removing profiles.
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "buffer.h"
#include "krv_log.h"
#include "krv_path.h"
#include "param_records.h"
#include "plugin_image.h"
#include "plugin_util.h"
#include "plugins.h"
#include "krv_profile_files.h"
#include "profile.h"

const char *const PROFILE_GROUPS[6] = {"imageSettings",   "audioSettings", "videoSettings",
                                       "networkSettings", "ipcfgSettings", "deviceSettings"};
const char *const PROFILE_PARAMETER_ERROR = "{\"Response\":{\"Result\":\"Parameter Error\"}}";

namespace {

const char ID_CHARS[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Pairs the setting name used in a profile with the position of its number in a binary record.
struct field {
    const char *key;
    int index;
};

// Builds the dotted name that tells the groups apart in one flat profile: group "audioSettings"
// and key "volume" would give "audioSettings.volume". The buffer holds 255 characters and the
// terminator.
void put_group(configure *c, const char *group, const char *key, const char *value)
{
    char k[256];
    snprintf(k, sizeof k, "%s.%s", group, key);
    c->put(c, k, value);
}

// The group is fixed to imageSettings, so this and put_fields serve the image group alone. Sixteen
// bytes are enough for the longest 32-bit number, "-2147483648".
void put_int(configure *c, const char *key, int32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "%d", v);
    put_group(c, "imageSettings", key, text);
}

// `rec` carries no length, so each index must lie inside the array passed; the callers pair a
// record with constants of that same record.
void put_fields(configure *c, const int32_t *rec, std::initializer_list<field> fields)
{
    for (const field &f : fields)
        put_int(c, f.key, rec[f.index]);
}

// The named keys of a settings file, copied when present.
void copy_keys(configure *c, const char *file, std::initializer_list<const char *> keys)
{
    configure *src = configure_init();
    configure_parse2web(src, nullptr, file);
    // A key that the file lacks adds no line at all, so the profile does not hold an empty value
    // for it.
    for (const char *k : keys)
        if (entry_t *e = src->getparameter(src, k))
            put_group(c, "imageSettings", k, e->value);
    configure_free(src);
}

// Collects the image group from several sources: six binary records, read as arrays of 32-bit
// numbers, and a few keys of two text settings files. All of it ends up under the imageSettings
// prefix.
void capture_image(configure *c)
{
    // The records start zeroed, so any number that a read leaves untouched is captured as 0 and
    // not as stack garbage.
    int32_t img[IMG_COUNT] = {0}, exp[EXP_COUNT] = {0}, col[COL_COUNT] = {0}, nr[NR_COUNT] = {0};
    int32_t af[AF_COUNT] = {0}, menu[MENU_COUNT] = {0};
    get_binary_value("/dev/krv_image.dat", img, sizeof img);
    get_binary_value("/dev/krv_exposure.dat", exp, sizeof exp);
    get_binary_value("/dev/krv_color.dat", col, sizeof col);
    get_binary_value("/dev/krv_noise_reduction.dat", nr, sizeof nr);
    get_binary_value("/dev/krv_autofocus_mode.dat", af, sizeof af);
    get_binary_value("/data/krv_arm_menu.dat", menu, sizeof menu);

    put_fields(c, img, {{"blackwhite_mode", IMG_BW}, {"luminance", IMG_LUMINANCE}, {"contrast", IMG_CONTRAST},
                        {"sharpness", IMG_SHARPNESS}});
    // Folds two flip settings into one number, horizontal as the 2 and vertical as the 1. The XOR
    // turns a stored 3 into 0 and a stored 2 into 1: horizontal 2 and vertical 3 give 1 * 2 + 0 =
    // 2, and both at 2 give 3.
    put_int(c, "imageOrientation", (img[IMG_FLIP_H] ^ 3) * 2 + (img[IMG_FLIP_V] ^ 3));
    // These ports are stored as imageSettings.ptzport and so on; capture_file saves the same file
    // separately under networkSettings when that group is asked for.
    copy_keys(c, "/data/netport.conf", {"ptzport", "udpport", "httpport"});
    put_fields(c, exp, {{"aemode", EXP_MODE}, {"expcomp_mode", EXP_COMP_SWITCH}, {"expcomp_level", EXP_COMP_LEVEL},
                        {"backlight", EXP_BACKLIGHT}, {"antiflicker", EXP_ANTIFLICKER}, {"cambright", EXP_BRIGHT},
                        {"gainLimit", EXP_GAIN_LIMIT}, {"gain", EXP_MANUAL_GAIN}, {"meter", EXP_METER},
                        {"drc", EXP_DRC}, {"shutter", EXP_SHUTTER}, {"iris", EXP_IRIS}});
    put_fields(c, col, {{"wbmode", COL_WB}, {"rgaintuning", COL_RTUNE}, {"bgaintuning", COL_BTUNE},
                        {"rgain", COL_RGAIN}, {"bgain", COL_BGAIN}, {"saturation", COL_SAT}, {"hue", COL_HUE},
                        {"colortemp", COL_TEMP}});
    put_fields(c, nr, {{"noise3d", NR_3D}, {"noise2d", NR_2D}});
    put_fields(c, af, {{"focusmode", AF_MODE}, {"focusregion", AF_REGION}, {"focussense", AF_SENSITIVITY},
                       {"focuslimit", AF_LIMIT_EN}, {"furthestpos", AF_LIMIT_FAR}, {"nearestpos", AF_LIMIT_NEAR}});
    copy_keys(c, "/data/param.conf", {"focus_mode_status"});
    put_fields(c, menu, {{"presetautoscan", MENU_AUTO_SCAN}, {"presetfreeze", MENU_FREEZE},
                         {"presetinspection", MENU_INSPECTION}, {"tallymode", MENU_TALLY},
                         {"trackbox", MENU_TRACK_BOX}, {"autotrack", MENU_TRACK_EN},
                         {"digitalzoom", MENU_DZOOM_LIMIT}, {"motionsync", MENU_MOTIONSYNC},
                         {"inversionMode", MENU_INVERSION}});
}

// Every setting of a file under the group's prefix, except "bright".
void capture_file(configure *c, const char *group, const char *file)
{
    configure *src = configure_init();
    configure_parse2web(src, nullptr, file);
    // Rewinds before the walk, since next() continues from the list's current position.
    src->seek(src);
    for (entry_t *e = src->next(src); e != nullptr; e = src->next(src))
        if (strcmp(e->key, "bright") != 0)
            put_group(c, group, e->key, e->value);
    configure_free(src);
}

// The settings asked for, in the order of the profile file; `groups` gets the names captured.
configure *capture(request *req, std::string &groups)
{
    // The caller owns the returned list and must free it. The order of the puts below is the order
    // of the lines, so moving a block changes the layout of the profile.
    configure *c = configure_init();
    // For the groups and quickSettings the presence of the parameter decides, whatever its value;
    // only profileName and profilePreset pass their value on.
    auto posted = [req](const char *name) { return req->getparameter(req, name); };
    if (entry_t *e = posted("profileName"))
        c->put(c, "profileName", e->value);
    if (entry_t *e = posted("profilePreset"))
        c->put(c, "profilePreset", e->value);
    if (posted("quickSettings"))
        c->put(c, "quickSettings", "true");
    // Builds the comma-separated group list that handle_save_profile stores as the description,
    // for example "imageSettings,audioSettings".
    auto note = [&groups](const char *g) {
        if (!groups.empty())
            groups += ",";
        groups += g;
    };
    if (posted("imageSettings")) {
        capture_image(c);
        note("imageSettings");
    }
    if (posted("audioSettings")) {
        capture_file(c, "audioSettings", "/data/audio.conf");
        note("audioSettings");
    }
    if (posted("videoSettings")) {
        capture_file(c, "videoSettings", "/data/video.conf");
        note("videoSettings");
    }
    // One request parameter yields two groups, because the ports and the address settings live in
    // separate files. Both names are noted, so the description lists ipcfgSettings although it was
    // not posted by that name.
    if (posted("networkSettings")) {
        capture_file(c, "networkSettings", "/data/netport.conf");
        capture_file(c, "ipcfgSettings", "/data/net.conf");
        note("networkSettings");
        note("ipcfgSettings");
    }
    if (posted("deviceSettings")) {
        // Only the device name is taken from this file; its other settings stay out of the
        // profile.
        configure *src = configure_init();
        configure_parse2web(src, nullptr, "/data/devinfo.conf");
        if (entry_t *e = src->getparameter(src, "devname"))
            put_group(c, "deviceSettings", "devname", e->value);
        configure_free(src);
        note("deviceSettings");
    }
    return c;
}

std::string lines_of(configure *c)
{
    buffer *b = buffer_init();
    buffer_append_lines(b, c);
    // The text is copied into a string before the buffer is freed, and a null `ptr` becomes an
    // empty text.
    std::string out = b->ptr ? b->ptr : "";
    buffer_free(b);
    return out;
}

// Captures the posted groups and stores them under a new random identifier. With quickSettings
// posted, four catalogue lines are prepared as well; without it the profile exists as a file only,
// and `cat` stays null through all the steps below.
std::string handle_save_profile(request *req, response *)
{
    entry_t *name = req->getparameter(req, "profileName");
    if (name == nullptr)
        return PROFILE_PARAMETER_ERROR;
    std::string id;
    if (!profile_new_id(id))
        return CGI_JSON_FAILED;
    const std::string path = profile_path(id);
    std::string groups;
    configure *c = capture(req, groups);
    configure *cat = nullptr;
    if (req->getparameter(req, "quickSettings") != nullptr) {
        entry_t *preset = req->getparameter(req, "profilePreset");
        // A preset that is missing or empty is recorded as "unset", the same word
        // handle_download_quick_profile uses when the catalogue has no preset line.
        cat = profile_catalogue_lines(id, name->value, path, preset && preset->value[0] ? preset->value : "unset",
                                      groups);
    }
    // Every line is checked before anything is written; the profile file is created whole or
    // not at all, and should its catalogue entry fail, the file goes again: a failed save
    // leaves neither an empty profile nor an entry naming one.
    std::string why;
    // Stored under the profile lock, after the profile files no catalogue entry names have
    // gone (a profile saved without a catalogue entry is kept until the next save or import).
    int lock = krv_profile_lock();
    // Must come before the new file is written: until its catalogue entry is added, that file is
    // itself one that no entry names, and a later prune would remove it.
    krv_profile_prune("/data", PROFILE_CATALOGUE);
    // The chain stops at the first failure, so `why` comes from the step that failed. The profile
    // file is written before the catalogue entry that names it, so the entry never points at a
    // file still to be created.
    bool saved = !configure_refused(c, path.c_str(), &why) &&
                 (cat == nullptr || !configure_refused(cat, PROFILE_CATALOGUE, &why)) &&
                 configure_update2file(c, path.c_str(), MODIFY_ADD, &why) == 0;
    // The undo runs while the lock is still held, and only for a file this request has just
    // created.
    if (saved && cat != nullptr && configure_update2file(cat, PROFILE_CATALOGUE, MODIFY_ADD, &why) != 0) {
        saved = false;
        unlink(krv_cpath(path.c_str()));
    }
    krv_profile_unlock(lock);
    configure_free(cat);
    configure_free(c);
    if (!saved)
        return cgi_failed_reply(why + " (profile not saved)");
    return "{\"Response\":{\"Result\":\"Success\",\"profileId\":\"" + id + "\"}}";
}

// Gives the same lines a saved profile would hold, but as the reply text; nothing is written and
// no identifier is made. The group names are collected only because capture needs somewhere to put
// them.
std::string handle_download_profile(request *req, response *)
{
    std::string groups;
    configure *c = capture(req, groups);
    std::string out = lines_of(c);
    configure_free(c);
    return out;
}

// The catalogue settings of one identifier (name, path and preset keys).
configure *catalogue_entry(const std::string &id)
{
    // The filter below keeps bare pointers into these strings, so they have to live until
    // configure_parse2web has returned.
    const std::string keys[3] = {profile_key("name", id), profile_key("path", id), profile_key("preset", id)};
    config_keys filter[4];
    // The length field is a single byte, hence the cap at 255: without it a key of 260 characters
    // would wrap to a length of 4.
    for (int i = 0; i < 3; i++)
        filter[i] = {keys[i].c_str(), static_cast<uint8_t>(keys[i].size() > 255 ? 255 : keys[i].size()), 0};
    // The entry with the null key closes the filter, which is why the array has four places for
    // three keys.
    filter[3] = {nullptr, 0, 1};
    configure *c = configure_init();
    configure_parse2web(c, filter, PROFILE_CATALOGUE);
    return c;
}

// Rebuilds a quick profile as text: a head of three lines from the catalogue, then the lines of
// the profile file that the catalogue names. An unknown identifier gets status 404 and the
// parameter error.
std::string handle_download_quick_profile(request *req, response *resp)
{
    entry_t *idp = req->getparameter(req, "profileId");
    if (idp == nullptr) {
        resp->status_code = 404;
        return PROFILE_PARAMETER_ERROR;
    }
    const std::string id = idp->value;
    configure *cat = catalogue_entry(id);
    entry_t *name = cat->getparameter(cat, profile_key("name", id).c_str());
    entry_t *path = cat->getparameter(cat, profile_key("path", id).c_str());
    entry_t *preset = cat->getparameter(cat, profile_key("preset", id).c_str());
    // Name and path are required for an entry to count as found; a missing preset is tolerated and
    // filled in below.
    if (name == nullptr || path == nullptr) {
        configure_free(cat);
        resp->status_code = 404;
        return PROFILE_PARAMETER_ERROR;
    }
    configure *out = configure_init();
    out->put(out, "profileName", name->value);
    out->put(out, "profilePreset", preset ? preset->value : "unset");
    out->put(out, "quickSettings", "true");
    // The path comes out of the catalogue, so it is checked before being read: an entry naming
    // "/data/net.conf" would otherwise put the network settings into the download. When the check
    // fails the reply still goes out, with just the three head lines.
    if (profile_file_ok(path->value))
        configure_parse2web(out, nullptr, path->value);
    else if (cgi_exists(path->value))
        krv_syslog(LOG_WARNING, "profile: catalogue entry %s names %s, not a profile file: not read\n", id.c_str(),
                   path->value);
    std::string text = lines_of(out);
    configure_free(out);
    configure_free(cat);
    return text;
}

std::string handle_count_profile(request *, response *)
{
    configure *c = configure_init();
    configure_parse2web(c, nullptr, PROFILE_CATALOGUE);
    int n = 0;
    c->seek(c);
    // Counts path lines because each catalogue entry has exactly one of them beside its name,
    // preset and desc lines; counting every line would give four per profile.
    for (entry_t *e = c->next(c); e != nullptr; e = c->next(c))
        if (strstr(e->key, "path.") != nullptr)
            n++;
    configure_free(c);
    return "count=\"" + std::to_string(n) + "\"\n";
}

// Takes the lines out of the catalogue first and deletes the file second. If the catalogue cannot
// be changed the file is left alone, so the entry that remains still has its profile.
std::string handle_remove_profile(request *req, response *resp)
{
    entry_t *idp = req->getparameter(req, "profileId");
    if (idp == nullptr) {
        resp->status_code = 404;
        return PROFILE_PARAMETER_ERROR;
    }
    const std::string id = idp->value;
    configure *c = configure_init();
    // The values are left empty because the keys say which lines to remove. All four kinds written
    // by profile_catalogue_lines must be listed here, or a stray line would stay behind.
    for (const char *kind : {"name", "path", "preset", "desc"})
        c->put(c, profile_key(kind, id).c_str(), "");
    std::string why;
    // Without a catalogue there is nothing to take out: the step is skipped, the path keeps its
    // empty value, no file is touched and the reply is success.
    if (cgi_exists(PROFILE_CATALOGUE) && configure_update2file(c, PROFILE_CATALOGUE, MODIFY_RM, &why) != 0) {
        configure_free(c);
        return cgi_failed_reply(why + " (profile not removed)");
    }
    // The removal hands back the values of the lines it took out.
    entry_t *path = c->getparameter(c, profile_key("path", id).c_str());
    if (path != nullptr && path->value[0] != '\0' && cgi_exists(path->value)) {
        // The path must look like a profile file before it is deleted, so that a catalogue line
        // naming, say, "/data/net.conf" cannot cost the camera its settings. Neither this case nor
        // a failed unlink changes the reply, since the entry itself is gone by now; both are only
        // logged.
        if (!profile_file_ok(path->value))
            krv_syslog(LOG_WARNING, "profile: catalogue entry %s named %s, not a profile file: not removed\n",
                       id.c_str(), path->value);
        else if (unlink(krv_cpath(path->value)) != 0)
            krv_syslog(LOG_WARNING, "profile: %s not removed: %s\n", path->value, strerror(errno));
    }
    configure_free(c);
    return CGI_JSON_SUCCESS;
}

// Both profile_preHandle and profile_postHandle walk this table, so one new row makes an action
// accepted and handled. A handler returns the reply body and may set the status code on the
// response.
const struct {
    const char *action;
    std::string (*handler)(request *, response *);
} ROWS[] = {
    {"save_profile", handle_save_profile},
    {"remove_profile", handle_remove_profile},
    {"download_profilemenu", handle_download_profile},
    {"download_quick_profile", handle_download_quick_profile},
    {"parser_profile", handle_parse_profile},
    {"apply_profile", handle_apply_profile},
    {"count_profile", handle_count_profile},
};

handler_t profile_preHandle(request *req, response *)
{
    for (const auto &r : ROWS)
        if (cgi_action_is(req, METHOD_POST, r.action))
            return true;
    return false;
}

void profile_postHandle(request *req, response *resp, void *)
{
    // Has to come before the handler runs: the handlers in this file look up parameters by name
    // without splitting the request themselves.
    cgi_split(req);
    for (const auto &r : ROWS) {
        if (cgi_action_is(req, METHOD_POST, r.action)) {
            std::string body = r.handler(req, resp);
            response_set_content(resp, body.c_str());
            return;
        }
    }
}

void profile_afterCompletion(request *, response *resp, void *) { response_print(resp, true); }

} // namespace

// Draws random identifiers until one has no profile file yet, at most eight times. On false, `id`
// may hold a partial or already used identifier and must not be used.
bool profile_new_id(std::string &id)
{
    for (int attempt = 0; attempt < 8; attempt++) {
        id.clear();
        // Loops because one draw may not be enough: getrandom can return fewer bytes than asked
        // for, and some bytes are thrown away below.
        while (id.size() < PROFILE_ID_LEN) {
            unsigned char bytes[32];
            ssize_t n = getrandom(bytes, sizeof bytes, 0);
            // An interrupted call is simply repeated; any other failure, or no bytes at all, ends
            // the attempt with a log line.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                krv_syslog(LOG_ERR, "profile: no random bytes: %s\n", strerror(errno));
                return false;
            }
            // 252 is the largest multiple of 36 below 256: no character is favoured.
            for (ssize_t i = 0; i < n && id.size() < PROFILE_ID_LEN; i++)
                if (bytes[i] < 252)
                    id += ID_CHARS[bytes[i] % 36];
        }
        if (!cgi_exists(profile_path(id).c_str()))
            return true;
    }
    return false;
}

std::string profile_path(const std::string &id) { return "/data/profile_" + id + ".conf"; }

// Decides whether a path from the catalogue may be read or deleted as a profile. The name is
// checked first, character by character, and the file system is asked only about a name that has
// passed.
bool profile_file_ok(const char *path)
{
    // A null path becomes an empty string, which fails the length test, so lstat is never reached
    // with null.
    const std::string p = path != nullptr ? path : "";
    const std::string head = profile_path(""), tail = ".conf";
    // With an empty identifier the path is "/data/profile_.conf", 19 characters; less the 5 of
    // ".conf" this gives 14, the place where the identifier starts. Deriving it from profile_path
    // keeps the check in step with how paths are built.
    const size_t id_at = head.size() - tail.size();
    // The length is tested first because compare throws when its start lies beyond the end of the
    // string. An exact length also leaves no room for extra path parts.
    if (p.size() != id_at + PROFILE_ID_LEN + tail.size() || p.compare(0, id_at, head, 0, id_at) != 0 ||
        p.compare(id_at + PROFILE_ID_LEN, tail.size(), tail) != 0)
        return false;
    for (size_t i = id_at; i < id_at + PROFILE_ID_LEN; i++)
        if (strchr(ID_CHARS, p[i]) == nullptr || p[i] == '\0')
            return false;
    // A plain file of its own: not a link, and not a second name (hard link) of another file.
    struct stat st;
    return lstat(krv_cpath(path), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Catalogue names put the kind before the identifier, as in "path.<id>"; handle_count_profile
// depends on this form when it looks for "path.".
std::string profile_key(const char *kind, const std::string &id) { return std::string(kind) + "." + id; }

// Only builds the four lines in memory, so that handle_save_profile can have them checked before
// it writes anything. The caller frees the list.
configure *profile_catalogue_lines(const std::string &id, const char *name, const std::string &path,
                                   const char *preset, const std::string &description)
{
    configure *cat = configure_init();
    cat->put(cat, profile_key("name", id).c_str(), name);
    cat->put(cat, profile_key("path", id).c_str(), path.c_str());
    cat->put(cat, profile_key("preset", id).c_str(), preset);
    cat->put(cat, profile_key("desc", id).c_str(), description.c_str());
    return cat;
}

// Builds and writes the entry in one step, without a separate check beforehand. It returns the
// result of the update, where 0 means success, with the reason for a failure in `why`. It takes no
// profile lock itself.
int profile_catalogue_add(const std::string &id, const char *name, const std::string &path, const char *preset,
                          const std::string &description, std::string *why)
{
    configure *cat = profile_catalogue_lines(id, name, path, preset, description);
    int r = configure_update2file(cat, PROFILE_CATALOGUE, MODIFY_ADD, why);
    configure_free(cat);
    return r;
}

void profile_plugin_init(plugin_t *p)
{
    plugin_fill(p, profile_preHandle, profile_postHandle, profile_afterCompletion);
}
