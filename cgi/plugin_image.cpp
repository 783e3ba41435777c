/*
 * Reads and changes the camera's picture settings for the web pages. image_preHandle claims a
 * request by method and action, image_postHandle lets one helper fill a buffer with the answer,
 * and image_afterCompletion prints it. Reads combine binary records of 32-bit integers, the
 * tracking file and a text settings file into lines of the form name="value". Changes take two
 * paths: a single value goes straight to the camera through its row in image_static_functions,
 * while a posted form is saved to /data/image.conf before camcored is notified. Restoring the
 * defaults uses both, saving before it sends.
 */
#include "plugin_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "buffer.h"
#include "conhelper.h"
#include "krv_path.h"
#include "observer.h"
#include "param_records.h"
#include "plugin_util.h"
#include "utils.h"
#include "web_tables.h"

namespace {

// Reply names of the menu records' fields, in the records' order.
const char *const PTZ_MENU_NAMES[] = {"speedByZoom",       "focusregion",       "focussensitivity",
                                      "ptleftrightset",    "presetdisplayinfo", "presetimagefreeze",
                                      "digitalzoom",       "presetptspeed",     "presetzoomspeed"};
// Names pair with record fields by position alone, so a name inserted here relabels those after
// it. The 19 entries must match the setup array and the count in advanced_values.
const char *const SETUP_MENU_NAMES[] = {"language",       "dvimode",      "autopatrolswitch", "autopatrolresidencetime",
                                        "autopatrolpresetspeed", "sdi3gmode", "videooutput",   "ledtallyen",
                                        "osdflip",        "autofocuslock", "osdtimeout",      "motionsyncen",
                                        "motionsyncmaxspeed", "focuslimiten", "focuslimitfar", "focuslimitnear",
                                        "usbaudioen",     "usb20function", "autoscanshoot"};
const char *const COMM_NAMES[] = {"protocol",      "viscaaddress",  "viscaaddrFix", "viscanetworkmode",
                                  "pelcodaddress", "pelcopaddress", "baudrate"};

void line_int(buffer *b, const char *name, int32_t v) { buffer_append_printf(b, "%s=\"%d\"\n", name, v); }
void line_text(buffer *b, const char *name, const char *v) { buffer_append_printf(b, "%s=\"%s\"\n", name, v); }

void image_block(buffer *b, const int32_t *img)
{
    line_int(b, "style", img[IMG_STYLE]);
    line_int(b, "luminance", img[IMG_LUMINANCE]);
    line_int(b, "sharpness", img[IMG_SHARPNESS]);
    line_int(b, "contrast", img[IMG_CONTRAST]);
    line_int(b, "blackwhite_mode", img[IMG_BW]);
    // Two flip fields are packed into one number. XOR with 3 turns a stored 3 into 0 and a stored
    // 2 into 1; the horizontal flip then weighs 2 and the vertical 1. With IMG_FLIP_H at 2 and
    // IMG_FLIP_V at 3 the result is 2 * 1 + 0 = 2; with both at 2 it is 3.
    line_int(b, "imageOrientation", 2 * (img[IMG_FLIP_H] ^ 3) + (img[IMG_FLIP_V] ^ 3));
}

void menu_block(buffer *b, const int32_t *m)
{
    line_int(b, "presetautoscan", m[MENU_AUTO_SCAN]);
    line_int(b, "presetfreeze", m[MENU_FREEZE]);
    line_int(b, "tallymode", m[MENU_TALLY]);
    line_int(b, "presetinspection", m[MENU_INSPECTION]);
    line_int(b, "trackbox", m[MENU_TRACK_BOX]);
    line_int(b, "autotrack", m[MENU_TRACK_EN]);
    line_int(b, "zoommode", m[MENU_DZOOM_MODE]);
    line_int(b, "digitalzoom", m[MENU_DZOOM_LIMIT]);
    line_int(b, "motionsync", m[MENU_MOTIONSYNC]);
    line_int(b, "inversionMode", m[MENU_INVERSION]);
}

// Some reply names differ from the fields: debug_mode goes out as boundingbox, zoom_level as
// trackzoom. A key absent from the tracking file is still listed, with an empty value.
void tracking_block(buffer *b, const krv_tracking_t &t)
{
    line_text(b, "trackswitch", t.track);
    line_text(b, "trackmode", t.track_mode);
    line_text(b, "boundingbox", t.debug_mode);
    line_text(b, "trackcomposition", t.composition);
    line_text(b, "tracksens", t.sensitivity);
    line_text(b, "trackzoom", t.zoom_level);
    line_text(b, "trackdelay", t.delay_switch);
    line_text(b, "trackdelaytime", t.delay_time);
    line_text(b, "trackstart", t.start_pos);
    line_text(b, "trackstop", t.stop_pos);
    line_text(b, "losstimeout", t.loss_timeout);
    line_text(b, "losspreset", t.loss_pos);
}

void file_block(buffer *b, configure *c)
{
    // The walk keeps its position inside the configure object, so it is rewound first.
    c->seek(c);
    for (entry_t *e = c->next(c); e != nullptr; e = c->next(c))
        line_text(b, e->key, e->value);
}

void named_block(buffer *b, const char *const *names, const int32_t *v, size_t n)
{
    for (size_t i = 0; i < n; i++)
        line_int(b, names[i], v[i]);
}

// get_image_conf and get_image_default: records, then every setting of `file`.
void current_values(buffer *b, const char *file)
{
    configure *c = configure_init();
    configure_parse2web(c, nullptr, file);
    // Zeroed because get_binary_value may fill only part of an array: fields past the end of a
    // shorter record are then listed as 0.
    int32_t img[IMG_COUNT] = {0}, menu[MENU_COUNT] = {0};
    // A record that cannot be opened drops its whole block from the reply; the other blocks still
    // follow.
    if (get_binary_value("/dev/krv_image.dat", img, sizeof img) == 0)
        image_block(b, img);
    if (get_binary_value("/data/krv_arm_menu.dat", menu, sizeof menu) == 0)
        menu_block(b, menu);
    krv_tracking_t t;
    if (get_tracking_value("/data/track.conf", &t) == 0)
        tracking_block(b, t);
    file_block(b, c);
    configure_free(c);
}

// Answers get_image_default_conf, which changes the saved file and the camera although it is a
// GET. The reply lists the image record and then the factory settings.
void restore_defaults(buffer *b)
{
    configure *c = configure_init();
    configure_parse2web(c, nullptr, "/home/image_default.conf");
    // The factory values are saved first: when image.conf cannot take them the camera is
    // sent none of them and the answer names the file.
    std::string why;
    if (configure_parse2file(c, "/data/image.conf", &why) != 0) {
        buffer_append_string(b, cgi_failed_reply(why + " (nothing saved)").c_str());
        configure_free(c);
        return;
    }
    int32_t img[IMG_COUNT] = {0};
    if (get_binary_value("/dev/krv_image.dat", img, sizeof img) == 0)
        image_block(b, img);
    c->seek(c);
    for (entry_t *e = c->next(c); e != nullptr; e = c->next(c)) {
        // Keys without a row in the table are saved and listed, but no call is made for them.
        const image_function *row = web_table_find(image_static_functions, e->key);
        if (row != nullptr) {
            row->image_call(e->value);
            // A pause of 200 ms follows each call and delays the reply by the sum: ten settings
            // with a row add 2 seconds.
            usleep(200 * 1000);
        }
        line_text(b, e->key, e->value);
    }
    notify_once(observer_image);
    configure_free(c);
}

// Unlike current_values, this ignores the results of the record reads, so a record that cannot be
// opened is listed from its zeroed array and its keys stay in the reply.
void advanced_values(buffer *b)
{
    int32_t exp[EXP_COUNT] = {0}, col[COL_COUNT] = {0}, img[IMG_COUNT] = {0}, nr[NR_COUNT] = {0};
    // The lengths of ptz, setup and comm must equal those of PTZ_MENU_NAMES, SETUP_MENU_NAMES and
    // COMM_NAMES. sizeof turns them into bytes to read, so setup asks for 19 * 4 = 76.
    int32_t ptz[9] = {0}, setup[19] = {0}, comm[7] = {0}, cam[1] = {0};
    get_binary_value("/dev/krv_exposure.dat", exp, sizeof exp);
    get_binary_value("/dev/krv_color.dat", col, sizeof col);
    get_binary_value("/dev/krv_image.dat", img, sizeof img);
    get_binary_value("/dev/krv_noise_reduction.dat", nr, sizeof nr);
    get_binary_value("/dev/krv_menu_ptz.dat", ptz, sizeof ptz);
    get_binary_value("/dev/krv_menu_setup.dat", setup, sizeof setup);
    get_binary_value("/dev/krv_menu_communication_setup.dat", comm, sizeof comm);
    get_binary_value("/dev/krv_camera_setup.dat", cam, sizeof cam);

    line_int(b, "exposure_mode", exp[EXP_MODE]);
    line_int(b, "expcomp_mode", exp[EXP_COMP_SWITCH]);
    line_int(b, "expcomp_level", exp[EXP_COMP_LEVEL]);
    line_int(b, "backlight", exp[EXP_BACKLIGHT]);
    line_int(b, "antiflicker", exp[EXP_ANTIFLICKER]);
    line_int(b, "bright", exp[EXP_BRIGHT]);
    line_int(b, "gain_limit", exp[EXP_GAIN_LIMIT]);
    line_int(b, "manual_gain", exp[EXP_MANUAL_GAIN]);
    line_int(b, "meter", exp[EXP_METER]);
    line_int(b, "drc", exp[EXP_DRC]);
    line_int(b, "shutter", exp[EXP_SHUTTER]);
    line_int(b, "iris", exp[EXP_IRIS]);

    line_int(b, "wb_mode", col[COL_WB]);
    line_int(b, "rgain_tuning", col[COL_RTUNE]);
    line_int(b, "bgain_tuning", col[COL_BTUNE]);
    line_int(b, "rgain", col[COL_RGAIN]);
    line_int(b, "bgain", col[COL_BGAIN]);
    line_int(b, "saturation", col[COL_SAT]);
    line_int(b, "hue", col[COL_HUE]);
    line_int(b, "temperature", col[COL_TEMP]);

    image_block(b, img);
    line_int(b, "nr3d", nr[NR_3D]);
    line_int(b, "nr2d", nr[NR_2D]);

    configure *c = configure_init();
    configure_parse2web(c, nullptr, "/data/param.conf");
    file_block(b, c);
    configure_free(c);

    named_block(b, PTZ_MENU_NAMES, ptz, 9);
    named_block(b, SETUP_MENU_NAMES, setup, 19);
    named_block(b, COMM_NAMES, comm, 7);
    line_int(b, "autofocusmode", cam[0]);
}

// GET post_image_value&<name>&<value>: one setting applied at once. A number goes to the
// camera as it is (the camera clamps it to the setting's range); a value that is neither a
// number nor a word the row takes, an unknown name or a missing value answers Failed with why.
std::string apply_value(request *req)
{
    // The parts of the query carry no = sign, so the text of each is the key of its entry:
    // post_image_value&luminance&7 gives name->key "luminance" and value->key "7".
    req->split(req, static_cast<const char *>(req->readqueue.ptr));
    req->seek(req);
    entry_t *name = req->next(req);
    entry_t *value = req->next(req);
    if (name == nullptr)
        return cgi_failed_reply("no setting name");
    const image_function *row = web_table_find(image_static_functions, name->key);
    if (row == nullptr)
        return cgi_failed_reply(std::string(name->key) + ": no such setting");
    if (value == nullptr)
        return cgi_failed_reply(std::string(name->key) + ": no value");
    // The camera applies and saves the setting before it answers: a setting it could not
    // save (a full or read-only /data) is refused and answered Failed here too.
    image_frames_checked(true);
    // The call must stay between the two image_frames_checked lines, with the refusals read before
    // checking is switched off. A return added in between would leave checking on.
    int sent = row->image_call(value->key);
    int refused = image_frames_refused();
    image_frames_checked(false);
    // Both conditions are needed: a word the row takes gives a non-zero result and passes, and a
    // value made of digits is not faulted for a result of 0.
    if (sent == 0 && !cgi_all_digits(value->key))
        return cgi_failed_reply(std::string(name->key) + ": not a number");
    if (refused > 0)
        return cgi_failed_reply(std::string(name->key) + " " + value->key +
                                " could not be saved: the camera refused it or did not answer");
    return CGI_JSON_SUCCESS;
}

// Whether get_image_conf shows `name` beside the file's own keys (its image, menu and
// tracking blocks): a page that posts back the form it read sends these too.
bool shown_beside_the_file(const char *name)
{
    // Repeats the 6 names of image_block, the 10 of menu_block and the 12 of tracking_block. A
    // name added to one of them belongs here too: if the image table knows it and the file does
    // not hold it, a form posted back whole would be refused.
    static const char *const SHOWN[] = {
        "style", "luminance", "sharpness", "contrast", "blackwhite_mode", "imageOrientation",
        "presetautoscan", "presetfreeze", "tallymode", "presetinspection", "trackbox", "autotrack",
        "zoommode", "digitalzoom", "motionsync", "inversionMode",
        "trackswitch", "trackmode", "boundingbox", "trackcomposition", "tracksens", "trackzoom",
        "trackdelay", "trackdelaytime", "trackstart", "trackstop", "losstimeout", "losspreset",
    };
    for (const char *s : SHOWN)
        if (strcmp(s, name) == 0)
            return true;
    return false;
}

// POST: the posted settings that /data/image.conf holds saved into it (all or nothing), then
// camcored told to reload; the answer. The values get_image_conf shows from the records and
// the tracking file are not stored by this save (they are set through post_image_value and
// their own pages): a form posted back whole leaves them as they are and saves the rest. A
// picture setting that no read shows and no file stores would be stored nowhere: it is
// refused, not answered as saved. Other names are no settings and are passed over, as by
// every save.
std::string save_settings(request *req)
{
    const char *const path = "/data/image.conf";
    configure *posted = cgi_params_list(req);
    configure *saved = configure_init();
    std::string failed;
    struct stat st;
    // True only for a regular file. Without one, every posted key is kept and the write decides
    // the outcome; with one, only keys it already holds are kept.
    bool settings_file = stat(krv_cpath(path), &st) == 0 && S_ISREG(st.st_mode);
    configure *held = configure_init();
    if (settings_file)
        configure_parse2web(held, nullptr, path);
    posted->seek(posted);
    for (entry_t *e = posted->next(posted); e != nullptr && failed.empty(); e = posted->next(posted)) {
        if (!settings_file || held->getparameter(held, e->key) != nullptr)
            saved->put(saved, e->key, e->value); // a folder in the file's place fails the write, naming it
        else if (!shown_beside_the_file(e->key) && web_table_find(image_static_functions, e->key) != nullptr)
            failed = cgi_failed_reply(std::string(e->key) +
                                      ": not stored in /data/image.conf, set it through post_image_value "
                                      "(nothing saved)");
    }
    configure_free(held);
    // From here failed carries the state: empty means go on, anything else is already the reply
    // text.
    if (failed.empty())
        failed = cgi_save_settings(req, saved, path);
    configure_free(saved);
    configure_free(posted);
    if (!failed.empty())
        return failed;
    notify_once(observer_image);
    return CGI_JSON_SUCCESS;
}

void *image_init() { return nullptr; }
void image_cleanup(void *) {}

handler_t image_preHandle(request *req, response *)
{
    static const char *const GETS[] = {"get_image_conf", "get_image_default", "get_image_default_conf",
                                       "post_image_value", "get_advance_image_conf"};
    for (const char *a : GETS)
        if (cgi_action_is(req, METHOD_GET, a))
            return true;
    // post_image_value is taken under both methods: as a GET it applies one value, as a POST it
    // saves a form just as post_image_conf does.
    return cgi_action_is(req, METHOD_POST, "post_image_value") || cgi_action_is(req, METHOD_POST, "post_image_conf");
}

void image_postHandle(request *req, response *resp, void *)
{
    buffer *b = buffer_init();
    // The method alone selects the save, so both POST actions share it. A GET action added to
    // image_preHandle needs a branch here, or its reply is empty.
    if (req->method == METHOD_POST) {
        buffer_append_string(b, save_settings(req).c_str());
    } else if (cgi_action_is(req, METHOD_GET, "get_image_conf")) {
        current_values(b, "/data/image.conf");
    } else if (cgi_action_is(req, METHOD_GET, "get_image_default")) {
        current_values(b, "/home/image_default.conf");
    } else if (cgi_action_is(req, METHOD_GET, "get_image_default_conf")) {
        restore_defaults(b);
    } else if (cgi_action_is(req, METHOD_GET, "post_image_value")) {
        buffer_append_string(b, apply_value(req).c_str());
    } else if (cgi_action_is(req, METHOD_GET, "get_advance_image_conf")) {
        advanced_values(b);
    }
    response_set_content(resp, b->ptr ? b->ptr : "");
    buffer_free(b);
}

void image_afterCompletion(request *, response *resp, void *) { response_print(resp); }

} // namespace

// Copies raw bytes, so the caller's array must match the record's layout. The result tells only
// whether the file opened; the number of bytes read is dropped, and fields not reached keep the
// caller's values.
int get_binary_value(const char *path, void *buf, size_t size)
{
    int fd = open(krv_cpath(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, size);
    (void)n;
    close(fd);
    return 0;
}

// On -1 the struct is left untouched, so a caller may read it only after 0. Then each field holds
// its key's value, or an empty string when the file lacks the key.
int get_tracking_value(const char *path, krv_tracking_t *t)
{
    int fd = open(krv_cpath(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    close(fd);
    memset(t, 0, sizeof *t);
    // Ties each key to the offset of its field so that one loop can fill the struct. Names do not
    // always agree: tracking.stop_direction fills composition and tracking.body_mode fills
    // zoom_level.
    static const struct {
        const char *key;
        size_t offset;
    } MAP[] = {
        {"common.track", offsetof(krv_tracking_t, track)},
        {"common.track_mode", offsetof(krv_tracking_t, track_mode)},
        {"common.debug_mode", offsetof(krv_tracking_t, debug_mode)},
        {"tracking.stop_direction", offsetof(krv_tracking_t, composition)},
        {"tracking.sensitivity", offsetof(krv_tracking_t, sensitivity)},
        {"tracking.body_mode", offsetof(krv_tracking_t, zoom_level)},
        {"delay.switch", offsetof(krv_tracking_t, delay_switch)},
        {"delay.time", offsetof(krv_tracking_t, delay_time)},
        {"tracking.preset", offsetof(krv_tracking_t, start_pos)},
        {"tracking.stoppreset", offsetof(krv_tracking_t, stop_pos)},
        {"tracking.return_preset_time", offsetof(krv_tracking_t, loss_timeout)},
        {"tracking.losspreset", offsetof(krv_tracking_t, loss_pos)},
    };
    // Twelve rows in MAP plus the closing entry make 13; a row added to MAP needs this array one
    // longer.
    config_keys keys[13];
    size_t i = 0;
    for (const auto &m : MAP)
        keys[i++] = {m.key, static_cast<uint8_t>(strlen(m.key)), 0};
    keys[i] = {nullptr, 0, 1};
    configure *c = configure_init();
    configure_parse2web(c, keys, path);
    for (const auto &m : MAP) {
        entry_t *e = c->getparameter(c, m.key);
        // The fixed 128 fits because every field of krv_tracking_t is a char array of that size. A
        // longer value is cut to 127 characters, leaving room for the terminator.
        if (e != nullptr)
            snprintf(reinterpret_cast<char *>(t) + m.offset, 128, "%.127s", e->value);
    }
    configure_free(c);
    return 0;
}

void image_plugin_init(plugin_t *p)
{
    p->init = image_init;
    p->preHandle = image_preHandle;
    p->postHandle = image_postHandle;
    p->afterCompletion = image_afterCompletion;
    p->cleanup = image_cleanup;
}
