/*
 * Turns the JSON of a settings request into stored settings, driven by tables. An action row names
 * three tables: the member names it knows, the values they may take, and the functions that carry
 * them out. track_accept_members uses the first two to filter the request into a list; the backend
 * functions then translate an accepted value into configuration keys, an immediate camera command
 * or a settings file of its own. The backends do not check values again and treat an unexpected
 * one as their last case, so filtering has to come first.
 */
#include "track_tables.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "plugin_util.h"
#include "tour_range.h"
#include "web_tables.h"

// The lengths come from sizeof less the NUL, so these macros need string literals; a pointer would
// give the size of the pointer instead.
#define KEY(l) {l, sizeof l - 1, K_TYPE_TEXT}
#define KEYS_END {nullptr, 0, K_TYPE_UNSET}
#define TEXT(k, t) {k, sizeof k - 1, K_TYPE_TEXT, {.text = {t, sizeof t - 1}}}
#define NUMBER(k, lo, hi) {k, sizeof k - 1, K_TYPE_NUMBER, {.pos = {lo, hi}}}
#define COMPLEX(k, lo, hi) {k, sizeof k - 1, K_TYPE_COMPLEX, {.complex = {lo, hi}}}
// The bounds here are informative only: row_accepts leaves this type to parse_tour_range, which
// has its own limit of 254. Changing the range means changing it there.
#define RANGE(k) {k, sizeof k - 1, K_TYPE_RANGE, {.pos = {0, 254}}}
// The loops over the tables stop at K_TYPE_UNSET, so each table must end with its closing row.
#define VALIDS_END {nullptr, 0, K_TYPE_UNSET, {.pos = {0, 0}}}
#define BACKEND(k, f) {k, sizeof k - 1, f}
#define BACKENDS_END {nullptr, 0, nullptr}

namespace {

// The lengths are compared first, so memcmp never reads past either text and "on" does not match
// "one".
bool is(const char *v, size_t len, const char *text) { return len == strlen(text) && memcmp(v, text, len) == 0; }

void put(configure *l, const char *k, const char *v) { l->put(l, k, v); }

// A preset position: the number itself, -1 for home, -2 for now.
const char *preset_position(const char *v, size_t len)
{
    return is(v, len, "home") ? "-1" : is(v, len, "now") ? "-2" : v;
}

void automation(const char *v, size_t len, configure *l)
{
    // Both keys are written each time. "off" stores track 0 together with the mode "tracking", so
    // an earlier "autoframe" does not outlive switching off.
    put(l, "common.track", is(v, len, "off") ? "0" : "1");
    put(l, "common.track_mode", is(v, len, "autoframe") ? "autoframe" : "tracking");
}

void bounding(const char *v, size_t len, configure *l)
{
    // "debug" is the remaining case and gives 3.
    put(l, "common.debug_mode", is(v, len, "off") ? "2" : is(v, len, "select") ? "4" : "3");
}

void sensitivity(const char *v, size_t, configure *l) { put(l, "tracking.websensitivity", v); }

void zoomlevel(const char *v, size_t len, configure *l)
{
    // Dynamic leaves tracking.body_thresh out of the list; the fixed framings below set it along
    // with the mode and turn auto_zoom on.
    if (is(v, len, "dynamic")) {
        put(l, "tracking.body_mode", "4");
        put(l, "tracking.auto_zoom", "0");
        return;
    }
    // "longshot" is the case left over in both lines: mode 0 with threshold 80. The two choices
    // must stay in step, as mode and threshold belong together.
    const char *mode = is(v, len, "closeup") ? "2" : is(v, len, "mediumshot") ? "1" : "0";
    const char *thresh = is(v, len, "closeup") ? "290" : is(v, len, "mediumshot") ? "141" : "80";
    put(l, "tracking.body_mode", mode);
    put(l, "tracking.body_thresh", thresh);
    put(l, "tracking.auto_zoom", "1");
}

void delayswitch(const char *v, size_t len, configure *l) { put(l, "delay.switch", is(v, len, "on") ? "1" : "0"); }
void delaytime(const char *v, size_t, configure *l) { put(l, "delay.time", v); }
void startpos(const char *v, size_t len, configure *l) { put(l, "tracking.preset", preset_position(v, len)); }
void stoppos(const char *v, size_t len, configure *l) { put(l, "tracking.stoppreset", preset_position(v, len)); }
void timeout(const char *v, size_t, configure *l) { put(l, "tracking.return_preset_time", v); }
void lostpos(const char *v, size_t len, configure *l) { put(l, "tracking.losspreset", preset_position(v, len)); }

// The tour keys carry no section prefix, unlike the "common.", "tracking." and "delay." keys
// above.
void tour(const char *v, size_t len, configure *l) { put(l, "preset_tour", is(v, len, "on") ? "1" : "0"); }
void interval(const char *v, size_t, configure *l) { put(l, "time_interval", v); }
void range(const char *v, size_t, configure *l) { put(l, "preset_range", v); }
void speed(const char *v, size_t, configure *l) { put(l, "call_preset_speed", v); }

// Control modes act at once through the image table or their own settings file.
void image_row(const char *row, const char *value)
{
    // A name without a row in the image table is passed over silently, so a misspelt row name
    // shows up only as a command that has no effect.
    const image_function *r = web_table_find(image_static_functions, row);
    if (r != nullptr)
        r->image_call(value);
}

// The image rows take "2" for on and "3" for off, not the "1" and "0" of the stored settings.
void on_off_row(const char *row, const char *v, size_t len) { image_row(row, is(v, len, "on") ? "2" : "3"); }

void presetfreeze(const char *v, size_t len, configure *) { on_off_row("presetfreeze", v, len); }
void motionsync(const char *v, size_t len, configure *) { on_off_row("motionsync", v, len); }
void displayinfo(const char *v, size_t len, configure *) { on_off_row("displayinfo", v, len); }
void tallymode(const char *v, size_t len, configure *) { on_off_row("tallymode", v, len); }

void zoommode(const char *v, size_t len, configure *)
{
    // The numbers do not follow the zoom factor: "2x" is 1 and "16x" is 4, while "hybrid" is 5.
    // The labels differ, so at most one command is sent.
    static const char *const MAP[][2] = {{"optical", "0"}, {"hybrid", "5"}, {"2x", "1"},
                                         {"4x", "2"},      {"8x", "3"},     {"16x", "4"}};
    for (const auto &m : MAP)
        if (is(v, len, m[0]))
            image_row("digitalzoom", m[1]);
}

// A setting of the control-mode page kept in a settings file of its own; one that cannot be
// written leaves why under TRACK_SAVE_FAILED in the list.
void file_setting(const char *file, const char *key, const char *value, configure *l)
{
    // The list holds just this one key, so nothing else from the request reaches the file.
    configure *c = configure_init();
    c->put(c, key, value);
    std::string why;
    // The backends return nothing, so the list itself is the way for a failed save to be reported.
    if (configure_parse2file(c, file, &why) != 0)
        put(l, TRACK_SAVE_FAILED, why.c_str());
    configure_free(c);
}

void compatibility(const char *v, size_t len, configure *l)
{
    file_setting(TRACK_CTRL_FILES[0], "compatibility", is(v, len, "on") ? "1" : "0", l);
}

// The accepted text is stored as it is: "off", "d0" or "a4".
void freedmode(const char *v, size_t, configure *l) { file_setting(TRACK_CTRL_FILES[1], "freedmode", v, l); }

// Decimal digits only (the empty text reads 0) within the bounds; leading zeros are fine.
bool number_in(const char *v, unsigned lo, unsigned hi)
{
    unsigned n = 0;
    for (const char *p = v; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
        // Holding n at 1000 keeps a long number from wrapping round into the range: 4294967297
        // would otherwise read as 1 in 32 bits. It works only while the upper bounds stay below
        // 1000.
        if (n > 1000)
            n = 1000;
    }
    // Empty text counts as 0, so it passes for a range of 0-60 and fails for 1-60.
    return n >= lo && n <= hi;
}

// The value the row accepts, or false.
bool row_accepts(const config_valid_t &row, const char *v, std::string &stored)
{
    size_t len = strlen(v);
    switch (row.ktype) {
    case K_TYPE_TEXT:
        // Exact match, including case and length.
        if (len != row.v.text.llen || memcmp(v, row.v.text.label, len) != 0)
            return false;
        break;
    case K_TYPE_NUMBER:
        if (!number_in(v, row.v.pos.min, row.v.pos.max))
            return false;
        break;
    case K_TYPE_COMPLEX:
        // The words "home" and "now" are taken besides the numbers; preset_position later turns
        // them into -1 and -2.
        if (!number_in(v, row.v.complex.min, row.v.complex.max) && strcmp(v, "home") != 0 && strcmp(v, "now") != 0)
            return false;
        break;
    case K_TYPE_RANGE:
        // The one type whose stored text can differ from the posted one: "1,,3" is kept as "1,3".
        // An empty result means a bad token or no token at all, and both are refused.
        stored = parse_tour_range(v);
        return !stored.empty();
    default:
        return false;
    }
    // Numbers are kept as typed, leading zeros included, so "007" stays "007".
    stored = v;
    return true;
}

} // namespace

// Names the keys whose backends write through file_setting. A new backend that does so has to be
// added here too.
bool track_backend_saves(const char *key)
{
    return strcmp(key, "compatibility") == 0 || strcmp(key, "freedmode") == 0;
}

const config_key_t track_keys[] = {KEY("automation"), KEY("bounding"), KEY("composition"), KEY("sensitivity"),
                                   KEY("zoomlevel"),  KEY("delayswitch"), KEY("delaytime"), KEY("startpos"),
                                   KEY("stoppos"),    KEY("timeout"),  KEY("lostpos"),     KEYS_END};

// Rows with the same key are alternatives: a value is accepted when one of them takes it. A new
// text value needs its row here and its case in the backend, or the backend handles it as the last
// case.
const config_valid_t track_valids[] = {
    TEXT("automation", "off"),   TEXT("automation", "tracking"), TEXT("automation", "autoframe"),
    TEXT("bounding", "off"),     TEXT("bounding", "select"),     TEXT("bounding", "debug"),
    TEXT("composition", "left"), TEXT("composition", "median"),  TEXT("composition", "right"),
    TEXT("sensitivity", "low"),  TEXT("sensitivity", "median"),  TEXT("sensitivity", "high"),
    TEXT("zoomlevel", "dynamic"), TEXT("zoomlevel", "closeup"),  TEXT("zoomlevel", "mediumshot"),
    TEXT("zoomlevel", "longshot"), TEXT("delayswitch", "off"),   TEXT("delayswitch", "on"),
    NUMBER("delaytime", 0, 60),  COMPLEX("startpos", 0, 254),    COMPLEX("stoppos", 0, 254),
    NUMBER("timeout", 0, 60),    COMPLEX("lostpos", 0, 254),     VALIDS_END};

const Track_backend_t track_backends[] = {
    BACKEND("automation", automation), BACKEND("bounding", bounding), BACKEND("sensitivity", sensitivity),
    BACKEND("zoomlevel", zoomlevel),   BACKEND("delayswitch", delayswitch), BACKEND("delaytime", delaytime),
    BACKEND("startpos", startpos),     BACKEND("stoppos", stoppos),   BACKEND("timeout", timeout),
    BACKEND("lostpos", lostpos),       BACKENDS_END};

const config_key_t tour_keys[] = {KEY("tour"), KEY("interval"), KEY("range"), KEY("speed"), KEYS_END};

const config_valid_t tour_valids[] = {TEXT("tour", "off"),       TEXT("tour", "on"), NUMBER("interval", 1, 60),
                                      RANGE("range"),            NUMBER("speed", 1, 24), VALIDS_END};

const Track_backend_t tour_backends[] = {BACKEND("tour", tour), BACKEND("interval", interval), BACKEND("range", range),
                                         BACKEND("speed", speed), BACKENDS_END};

const config_key_t ctrl_mode_keys[] = {KEY("presetfreeze"), KEY("zoommode"),      KEY("motionsync"), KEY("displayinfo"),
                                       KEY("tallymode"),    KEY("compatibility"), KEY("freedmode"),  KEYS_END};

const config_valid_t ctrl_mode_valids[] = {
    TEXT("presetfreeze", "off"), TEXT("presetfreeze", "on"), TEXT("zoommode", "optical"), TEXT("zoommode", "hybrid"),
    TEXT("zoommode", "2x"),      TEXT("zoommode", "4x"),     TEXT("zoommode", "8x"),      TEXT("zoommode", "16x"),
    TEXT("motionsync", "off"),   TEXT("motionsync", "on"),   TEXT("displayinfo", "off"),  TEXT("displayinfo", "on"),
    TEXT("tallymode", "off"),    TEXT("tallymode", "on"),    TEXT("compatibility", "off"), TEXT("compatibility", "on"),
    TEXT("freedmode", "off"),    TEXT("freedmode", "d0"),    TEXT("freedmode", "a4"),     VALIDS_END};

const Track_backend_t ctrl_mode_backends[] = {
    BACKEND("presetfreeze", presetfreeze), BACKEND("zoommode", zoommode),
    BACKEND("motionsync", motionsync),     BACKEND("displayinfo", displayinfo),
    BACKEND("tallymode", tallymode),       BACKEND("compatibility", compatibility),
    BACKEND("freedmode", freedmode),       BACKENDS_END};

// Joins the three tables under the action's name; the null row ends the list.
const track_action_t track_actions[] = {
    {"track_conf", track_keys, track_valids, track_backends},
    {"preset_tour_conf", tour_keys, tour_valids, tour_backends},
    {"ctrl_mode_conf", ctrl_mode_keys, ctrl_mode_valids, ctrl_mode_backends},
    {nullptr, nullptr, nullptr, nullptr},
};

// False means only that the text is missing or is not JSON. Unknown names and refused values are
// dropped without a word, so true can come with an empty list.
bool track_accept_members(const track_action_t *action, const char *json, configure *accepted)
{
    cJSON *root = json ? cJSON_Parse(json) : nullptr;
    if (root == nullptr)
        return false;
    for (cJSON *m = root->child; m != nullptr; m = m->next) {
        // Only strings count, so a delay must be posted as "60"; a bare 60 is skipped. Elements of
        // an array have no name and are skipped as well.
        if (!cJSON_IsString(m) || m->string == nullptr)
            continue;
        const size_t nlen = strlen(m->string);
        bool known = false;
        for (const config_key_t *k = action->keys; k->ktype != K_TYPE_UNSET; k++)
            if (k->llen == nlen && memcmp(k->label, m->string, nlen) == 0)
                known = true;
        if (!known)
            continue;
        for (const config_valid_t *r = action->valids; r->ktype != K_TYPE_UNSET; r++) {
            std::string stored;
            // The list gets the value as row_accepts returned it, not the posted text, so a tour
            // range arrives there already normalised.
            if (r->klen == nlen && memcmp(r->key, m->string, nlen) == 0 && row_accepts(*r, m->valuestring, stored))
                accepted->put(accepted, m->string, stored.c_str());
        }
    }
    cJSON_Delete(root);
    return true;
}
