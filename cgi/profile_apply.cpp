// Profile plugin, second half: bringing a profile back. The preset is recalled first, the
// file groups are written into their settings files as one step, then the image group is
// replayed as camera commands one at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krv_file.h"
#include "krv_log.h"
#include "krv_path.h"
#include "plugin_util.h"
#include "krv_profile_files.h"
#include "profile.h"
#include "upload_dir.h"
#include "web_tables.h"

namespace {

enum { G_IMAGE, G_AUDIO, G_VIDEO, G_NETWORK, G_IPCFG, G_DEVICE, G_COUNT };

const char *const GROUP_FILES[G_COUNT] = {nullptr, "/data/audio.conf", "/data/video.conf", "/data/netport.conf",
                                          "/data/net.conf", "/data/devinfo.conf"};

struct groups_t {
    configure *list[G_COUNT];
    groups_t()
    {
        for (auto &l : list)
            l = configure_init();
    }
    ~groups_t()
    {
        for (auto &l : list)
            configure_free(l);
    }
    groups_t(const groups_t &) = delete;
    groups_t &operator=(const groups_t &) = delete;
};

// Files the key into the first group whose name it contains, under the part after its first
// "." up to the first white space.
void sort_key(groups_t &g, const entry_t *e)
{
    for (int i = 0; i < G_COUNT; i++) {
        if (strstr(e->key, PROFILE_GROUPS[i]) == nullptr)
            continue;
        const char *dot = strchr(e->key, '.');
        std::string name = dot ? dot + 1 : "";
        name = name.substr(0, name.find_first_of(" \t\n\v\f\r"));
        g.list[i]->put(g.list[i], name.c_str(), e->value);
        return;
    }
}

// At most 23 characters of a value set aside.
std::string aside(const char *v) { return std::string(v).substr(0, 23); }

long decimal(const std::string &s) { return strtol(s.c_str(), nullptr, 10); }

bool is_port_key(const std::string &k) { return k == "ptzport" || k == "udpport" || k == "httpport"; }

// The port keys of the image group, which go into /data/netport.conf.
configure *image_ports(configure *image)
{
    configure *ports = configure_init();
    image->seek(image);
    for (entry_t *e = image->next(image); e != nullptr; e = image->next(image))
        if (is_port_key(e->key))
            ports->put(ports, e->key, e->value);
    return ports;
}

// The image group as camera commands, 0.2 s apart, then the focus limits and the focus lock.
// Its ports are written with the file groups.
void config_pro2device(configure *image)
{
    std::string focus_mode, limit, far, near;
    image->seek(image);
    for (entry_t *e = image->next(image); e != nullptr; e = image->next(image)) {
        const std::string k = e->key;
        if (k == "focus_mode_status") {
            focus_mode = aside(e->value);
        } else if (is_port_key(k)) {
            continue;
        } else if (k == "focuslimit") {
            limit = aside(e->value);
        } else if (k == "furthestpos") {
            far = aside(e->value);
        } else if (k == "nearestpos") {
            near = aside(e->value);
        } else if (const image_function *row = web_table_find(image_static_functions, e->key)) {
            row->image_call(e->value);
            usleep(200 * 1000);
        }
    }
    if (!limit.empty() && !far.empty() && !near.empty())
        web_send({0x81, 0x0A, 0x11, 0x42, decimal(limit) == 1 ? 0x01 : 0x00,
                  static_cast<int>(std::min(decimal(far), 20L)), static_cast<int>(std::min(decimal(near), 20L)),
                  0xFF});
    if (focus_mode == "unlock") {
        web_send({0x81, 0x0A, 0x04, 0x68, 0x03, 0xFF});
        cgi_touch("/dev/mfocus_unlock");
    } else if (focus_mode == "lock") {
        web_send({0x81, 0x0A, 0x04, 0x68, 0x02, 0xFF});
        cgi_touch("/dev/mfocus_lock");
    }
}

// "" when every value of the profile can be stored in its file (texts the file can hold,
// numbers inside their readers' ranges), else "key: why" for the first that cannot: then
// nothing of the profile is applied.
std::string groups_refused(groups_t &g)
{
    std::string why;
    configure *ports = image_ports(g.list[G_IMAGE]);
    bool refused = configure_refused(ports, "/data/netport.conf", &why);
    configure_free(ports);
    for (int i = G_AUDIO; i < G_COUNT && !refused; i++)
        refused = configure_refused(g.list[i], GROUP_FILES[i], &why);
    return refused ? why : "";
}

// Writes the file groups (with the image group's ports) as one step: every file is rewritten
// aside and then all are renamed, so the settings files hold all of the profile or none of
// it, also when the run is killed half-way. "" when written, else what could not be saved.
std::string write_file_groups(groups_t &g)
{
    configure *ports = image_ports(g.list[G_IMAGE]);
    std::vector<krv_file_edit> edits;
    for (int i = G_AUDIO; i < G_COUNT; i++) {
        configure *l = g.list[i];
        const bool with_ports = i == G_NETWORK && ports->list.used > 0;
        if (l->list.used == 0 && !with_ports)
            continue;
        const char *file = GROUP_FILES[i];
        // The Part's own rule for a missing file: not created, its group skipped.
        if (!cgi_exists(file))
            continue;
        edits.push_back({file, [l, file, with_ports, ports](const std::string &old, std::string &updated) {
                             bool found = false;
                             std::string text = old;
                             if (with_ports) {
                                 std::string next;
                                 found = configure_parse2text(ports, file, text, next);
                                 text = next;
                             }
                             updated.clear();
                             found = configure_parse2text(l, file, text, updated) || found;
                             return found;
                         }});
    }
    std::string failed, why;
    if (!edits.empty() && krv_file_rewrite_set(edits, &failed) != 0) {
        int err = errno;
        krv_syslog(LOG_ERR, "profile: settings not applied: %s could not be written: %s\n", failed.c_str(),
                   strerror(err));
        why = failed + " could not be written: " + strerror(err);
    }
    configure_free(ports);
    if (why.empty()) {
        configure *ipcfg = g.list[G_IPCFG];
        if (entry_t *dns = ipcfg->getparameter(ipcfg, "fdns"))
            setDns(dns->value);
    }
    return why;
}

// Applies the groups: every file group at once, then, when they were written, the image
// group's commands, so a profile whose files cannot be written changes nothing in the camera
// either. `noted` gets the names of the groups that had keys. "" or what could not be saved.
std::string apply_groups(groups_t &g, std::string *noted)
{
    for (int i = 0; i < G_COUNT && noted != nullptr; i++) {
        if (g.list[i]->list.used == 0)
            continue;
        if (!noted->empty())
            *noted += ",";
        *noted += PROFILE_GROUPS[i];
    }
    std::string why = write_file_groups(g);
    if (why.empty() && g.list[G_IMAGE]->list.used > 0)
        config_pro2device(g.list[G_IMAGE]);
    return why;
}

void send_preset_settings(const char *preset)
{
    unsigned long long n;
    if (preset == nullptr || preset[0] == '\0' || !cgi_digits_value(preset, &n))
        return;
    web_send({0x81, 0x0A, 0x04, 0x3F, 0x02, static_cast<int>(n & 0xFF), 0x00, 0xFF});
}

std::string path_failure(response *resp, const char *path)
{
    resp->status_code = 404;
    return "{\"Response\":{\"Result\":\"Path " + cgi_json_escape(path) + " Not Found\"}}";
}

std::string parameter_error(response *resp)
{
    resp->status_code = 404;
    return PROFILE_PARAMETER_ERROR;
}

// The upload folder's device path of a posted file: only a regular file whose resolved path
// lies inside the upload folder is taken, so no other file of the device can be applied and
// carried off.
bool uploaded_file(const char *posted, std::string &device_path)
{
    char dir[PATH_MAX], file[PATH_MAX];
    if (posted[0] != '/' || realpath(krv_web_upload_dir().c_str(), dir) == nullptr ||
        realpath(krv_cpath(posted), file) == nullptr)
        return false;
    const size_t n = strlen(dir);
    if (strncmp(file, dir, n) != 0 || file[n] != '/')
        return false;
    // A second name (hard link) of a file elsewhere is not an uploaded file.
    struct stat st;
    if (stat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
    device_path = std::string(KRV_WEB_UPLOAD_DIR) + (file + n);
    return true;
}

// Moves a file without a shell; across file systems (the upload folder is usually on another
// one than /data) it is copied and the original removed.
bool move_file(const std::string &from, const std::string &to)
{
    const std::string src = krv_path(from), dst = krv_path(to);
    if (rename(src.c_str(), dst.c_str()) == 0)
        return true;
    if (errno != EXDEV) {
        krv_syslog(LOG_ERR, "profile: %s not moved to %s: %s\n", from.c_str(), to.c_str(), strerror(errno));
        return false;
    }
    int fd = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    std::string data;
    bool ok = fd >= 0 && krv_fd_read_all(fd, data);
    if (fd >= 0)
        close(fd);
    ok = ok && krv_file_write_whole(to.c_str(), data) == 0 && unlink(src.c_str()) == 0;
    if (!ok)
        krv_syslog(LOG_ERR, "profile: %s not copied to %s: %s\n", from.c_str(), to.c_str(), strerror(errno));
    return ok;
}

// Files an applied quick profile under a new identifier with its catalogue entry: the reply.
std::string store_import(const std::string &file, const std::string &name, const std::string &preset,
                         const std::string &noted)
{
    std::string id, why;
    if (!profile_new_id(id))
        return CGI_JSON_FAILED;
    const std::string target = profile_path(id);
    if (!move_file(file, target))
        return cgi_failed_reply(target + " could not be written (profile applied, not stored)");
    if (profile_catalogue_add(id, name.c_str(), target, preset.empty() ? "unset" : preset.c_str(), noted, &why) != 0) {
        unlink(krv_cpath(target.c_str()));
        return cgi_failed_reply(why + " (profile applied, not stored)");
    }
    return CGI_JSON_SUCCESS;
}

} // namespace

std::string handle_apply_profile(request *req, response *resp)
{
    entry_t *idp = req->getparameter(req, "profileId");
    if (idp == nullptr)
        return parameter_error(resp);
    const std::string id = idp->value;
    configure *cat = configure_init();
    configure_parse2web(cat, nullptr, PROFILE_CATALOGUE);
    entry_t *path = cat->getparameter(cat, profile_key("path", id).c_str());
    entry_t *preset = cat->getparameter(cat, profile_key("preset", id).c_str());
    if (path == nullptr) {
        configure_free(cat);
        return parameter_error(resp);
    }
    if (preset != nullptr)
        send_preset_settings(preset->value);
    const std::string file = path->value;
    configure_free(cat);
    if (!profile_file_ok(file.c_str())) {
        if (cgi_exists(file.c_str()))
            krv_syslog(LOG_WARNING, "profile: catalogue entry %s names %s, not a profile file: not applied\n",
                       id.c_str(), file.c_str());
        return path_failure(resp, file.c_str());
    }

    configure *profile = configure_init();
    configure_parse2web(profile, nullptr, file.c_str());
    groups_t g;
    profile->seek(profile);
    for (entry_t *e = profile->next(profile); e != nullptr; e = profile->next(profile))
        sort_key(g, e);
    configure_free(profile);
    std::string why = groups_refused(g);
    if (why.empty())
        why = apply_groups(g, nullptr);
    return why.empty() ? CGI_JSON_SUCCESS : cgi_failed_reply(why + " (profile not applied)");
}

std::string handle_parse_profile(request *req, response *resp)
{
    entry_t *posted = req->getparameter(req, "path");
    if (posted == nullptr)
        return parameter_error(resp);
    std::string file;
    if (!uploaded_file(posted->value, file)) {
        krv_syslog(LOG_WARNING, "profile: %s refused: not an uploaded file\n", posted->value);
        return path_failure(resp, posted->value);
    }
    configure *profile = configure_init();
    configure_parse2web(profile, nullptr, file.c_str());
    std::string name, preset;
    bool quick = false;
    groups_t g;
    profile->seek(profile);
    for (entry_t *e = profile->next(profile); e != nullptr; e = profile->next(profile)) {
        if (strcmp(e->key, "profileName") == 0)
            name = e->value;
        else if (strcmp(e->key, "profilePreset") == 0)
            preset = e->value;
        else if (strcmp(e->key, "quickSettings") == 0)
            quick = true;
        else
            sort_key(g, e);
    }
    configure_free(profile);
    // A profile with one value its file cannot hold is refused whole, before anything is sent
    // or written; the uploaded file stays where it is.
    std::string why = groups_refused(g);
    if (!why.empty())
        return cgi_failed_reply(why + " (profile not applied)");
    send_preset_settings(preset.c_str());
    std::string noted;
    why = apply_groups(g, &noted);
    if (!why.empty())
        return cgi_failed_reply(why + " (profile not applied)");

    // Only a quick profile is kept: it is filed under a new identifier with its catalogue
    // entry, under the profile lock; a profile the catalogue would not name is applied and
    // not kept (its file could never be found again).
    if (!quick) {
        unlink(krv_cpath(file.c_str()));
        return CGI_JSON_SUCCESS;
    }
    int lock = krv_profile_lock();
    krv_profile_prune("/data", PROFILE_CATALOGUE);
    std::string reply = store_import(file, name, preset, noted);
    krv_profile_unlock(lock);
    return reply;
}
