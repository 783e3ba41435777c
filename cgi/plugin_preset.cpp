/*
 * Turns web requests about presets into camera commands, and stores a posted preset tour in its
 * settings file. A request passes preset_preHandle, which accepts three actions; preset_postHandle
 * then picks the function that builds the reply text, and preset_afterCompletion prints it. Preset
 * and speed requests are split into parameters and end in a web_send byte row. The tour takes
 * another path: its body is JSON, read by parse_tour into a Tour_t whose text fields stay empty
 * for values that fail their check, and only non-empty texts are saved before the tour observer is
 * notified.
 */
#include "plugin_preset.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "conhelper.h"
#include "observer.h"
#include "plugin_util.h"
#include "plugins.h"
#include "tour_range.h"
#include "utils.h"
#include "web_tables.h"

namespace {

// A null `s` gives false: cJSON leaves the name of an array element null, so a posted array simply
// matches no key.
bool starts_with(const char *s, const char *prefix) { return s && strncmp(s, prefix, strlen(prefix)) == 0; }

// A named number of the body: its value when all digits, else -1.
long long number_or_minus(request *req, const char *name)
{
    entry_t *e = req->getparameter(req, name);
    unsigned long long v;
    if (e == nullptr || !cgi_digits_value(e->value, &v))
        return -1;
    // The mask keeps the result from being negative, so -1 can only mean missing or not a number.
    // For example 4294967295 comes back as 2147483647.
    return static_cast<long long>(v & 0x7FFFFFFF);
}

// 81 01 04 3F t n P T Z FF when anything is above 0.
const char *speed_rule(int t, long long n, long long pan, long long tilt, long long zoom)
{
    // A parameter that is missing arrives as -1 and so does not count as above 0. When all four
    // are 0 or missing nothing is sent and the reply is the failure one.
    if (n > 0 || pan > 0 || tilt > 0 || zoom > 0) {
        web_send({0x81, 0x01, 0x04, 0x3F, t, static_cast<int>(n), static_cast<int>(pan), static_cast<int>(tilt),
                  static_cast<int>(zoom), 0xFF});
        return CGI_JSON_SUCCESS;
    }
    return CGI_JSON_FAILED;
}

const char *post_preset(request *req)
{
    cgi_split(req);
    // Stands when the form has no "speed"; only the plain commands at the end use it.
    unsigned long long speed = 10;
    if (entry_t *e = req->getparameter(req, "speed"))
        cgi_digits_value(e->value, &speed);

    if (req->getparameter(req, "poscallwithspeed") != nullptr) {
        long long n = number_or_minus(req, "poscallwithspeed"), p = number_or_minus(req, "panspeed"),
                  t = number_or_minus(req, "tiltspeed"), z = number_or_minus(req, "zoomspeed");
        // A recall that lacks even one of the three speeds goes out in the short form, which has
        // no speed bytes. With all three present, poscallwithspeed=3, panspeed=5, tiltspeed=6 and
        // zoomspeed=2 become 81 01 04 3F 02 03 05 06 02 FF.
        if (p == -1 || t == -1 || z == -1) {
            web_send({0x88, 0x01, 0x04, 0x3F, 0x02, static_cast<int>(n), 0xFF});
            return CGI_JSON_SUCCESS;
        }
        return speed_rule(0x02, n, p, t, z);
    }
    if (req->getparameter(req, "possetwithspeed") != nullptr)
        return speed_rule(0x01, number_or_minus(req, "possetwithspeed"), number_or_minus(req, "panspeed"),
                          number_or_minus(req, "tiltspeed"), number_or_minus(req, "zoomspeed"));

    static const struct {
        const char *name;
        int t;
    } KINDS[] = {{"posset", 0x01}, {"poscall", 0x02}, {"posclear", 0x00}};
    // The first name present in table order wins, so posset goes before poscall if both are
    // posted. With poscall=5 and speed=12 the row is 81 01 04 3F 02 05 0C 00 FF. Number and speed
    // are each cut to their low byte.
    for (const auto &k : KINDS) {
        entry_t *e = req->getparameter(req, k.name);
        if (e == nullptr)
            continue;
        unsigned long long n;
        if (!cgi_digits_value(e->value, &n))
            return CGI_JSON_FAILED;
        web_send({0x81, 0x01, 0x04, 0x3F, k.t, static_cast<int>(n & 0xFF), static_cast<int>(speed & 0xFF), 0x00,
                  0xFF});
        return CGI_JSON_SUCCESS;
    }
    return CGI_JSON_SUCCESS;
}

// set_preset_speed&presetSpd&s=12
const char *set_preset_speed(request *req)
{
    cgi_split(req);
    req->seek(req);
    entry_t *first = req->next(req);
    entry_t *second = req->next(req);
    unsigned long long s;
    // Parameters are taken by position: the first must be the word presetSpd, and the second
    // counts by its value alone, whatever its name. The null tests stand before the uses they
    // guard.
    if (first == nullptr || strcmp(first->key, "presetSpd") != 0 || second == nullptr ||
        !cgi_digits_value(second->value, &s))
        return CGI_JSON_FAILED;
    web_send({0x81, 0x01, 0x06, 0x01, static_cast<int>(s & 0xFF), 0xFF});
    return CGI_JSON_SUCCESS;
}

std::string post_preset_tour(request *req)
{
    Tour_t tour;
    // The raw body is parsed here, without cgi_split, because it is a JSON object and not a list
    // of parameters.
    if (!parse_tour(static_cast<const char *>(req->readqueue.ptr), &tour))
        return CGI_JSON_FAILED;
    configure *c = configure_init();
    // An empty text means parse_tour found the value missing or out of range; the setting is then
    // left out of what is saved.
    if (tour.timeinterval_str[0] != '\0' && cgi_all_digits(tour.timeinterval_str))
        c->put(c, "time_interval", tour.timeinterval_str);
    if (tour.presetspd_str[0] != '\0' && cgi_all_digits(tour.presetspd_str))
        c->put(c, "call_preset_speed", tour.presetspd_str);
    if (tour.preset_str[0] != '\0')
        c->put(c, "preset_range", tour.preset_str);
    std::string why;
    int saved = configure_parse2file(c, "/data/preset_tour.conf", &why);
    configure_free(c);
    if (saved != 0)
        return cgi_failed_reply(why + " (nothing saved)");
    // Reached only after a successful save, so the observer is not told of a tour that was
    // refused.
    notify_once(observer_tour);
    return CGI_JSON_SUCCESS;
}

handler_t preset_preHandle(request *req, response *)
{
    return cgi_action_is(req, METHOD_POST, "post_preset") || cgi_action_is(req, METHOD_POST, "post_preset_tour") ||
           cgi_action_is(req, METHOD_GET, "set_preset_speed");
}

void preset_postHandle(request *req, response *resp, void *)
{
    std::string body;
    // The last branch has no test of its own and relies on preset_preHandle having let in just
    // these three actions.
    if (cgi_action_is(req, METHOD_POST, "post_preset"))
        body = post_preset(req);
    else if (cgi_action_is(req, METHOD_POST, "post_preset_tour"))
        body = post_preset_tour(req);
    else
        body = set_preset_speed(req);
    response_set_content(resp, body.c_str());
}

void preset_afterCompletion(request *, response *resp, void *) { response_print(resp); }

} // namespace

bool parse_tour(const char *json, Tour_t *tour)
{
    // Zeroing gives each missing member a defined state: 0 for the numbers, which is below both
    // accepted ranges, and an empty string for the texts.
    memset(tour, 0, sizeof *tour);
    cJSON *root = json ? cJSON_Parse(json) : nullptr;
    if (root == nullptr)
        return false;
    bool too_long = false;
    // Only the top-level members are looked at. Names are matched by their beginning, and a later
    // match overwrites an earlier one.
    for (cJSON *m = root->child; m != nullptr; m = m->next) {
        if (cJSON_IsNumber(m) && starts_with(m->string, "timeinterval"))
            tour->timeinterval = m->valueint;
        // "presetspd" begins with "preset" too; the type test keeps a numeric speed out of the
        // list.
        if (cJSON_IsString(m) && starts_with(m->string, "preset")) {
            // A list longer than the record's field is refused whole rather than cut.
            too_long = strlen(m->valuestring) >= sizeof tour->preset;
            snprintf(tour->preset, sizeof tour->preset, "%s", too_long ? "" : m->valuestring);
        }
        if (cJSON_IsNumber(m) && starts_with(m->string, "presetspd"))
            tour->presetspd = m->valueint;
    }
    // The strings belong to the JSON tree, so it can go only now that the list has been copied
    // into the record.
    cJSON_Delete(root);
    if (tour->preset[0] != '\0') {
        std::string list = parse_tour_range(tour->preset);
        // A result that does not fit with its terminator is dropped whole, leaving preset_str
        // empty, so no list cut in mid-token can be saved.
        if (list.size() < sizeof tour->preset_str)
            snprintf(tour->preset_str, sizeof tour->preset_str, "%s", list.c_str());
    }
    // Out-of-range numbers leave the text empty and do not make the parse fail: a speed of 24
    // becomes "24", while 25 leaves presetspd_str empty and the function still returns true.
    if (tour->presetspd >= 1 && tour->presetspd <= 24)
        snprintf(tour->presetspd_str, sizeof tour->presetspd_str, "%d", tour->presetspd);
    if (tour->timeinterval >= 1 && tour->timeinterval <= 60)
        snprintf(tour->timeinterval_str, sizeof tour->timeinterval_str, "%d", tour->timeinterval);
    return true;
}

void preset_plugin_init(plugin_t *p) { plugin_fill(p, preset_preHandle, preset_postHandle, preset_afterCompletion); }
