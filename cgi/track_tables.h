// Tracking, preset-tour and control-mode settings: which members each action accepts, the
// values each member may take, and what each member writes or sends.
#pragma once
#include <cstddef>
#include <cstdint>

#include "conhelper.h"

enum KType { K_TYPE_TEXT = 1, K_TYPE_NUMBER = 2, K_TYPE_COMPLEX = 3, K_TYPE_RANGE = 4, K_TYPE_UNSET = 5 };

struct config_key_t {
    const char *label;
    size_t llen;
    KType ktype;
};

struct config_valid_t {
    const char *key;
    size_t klen;
    KType ktype;
    union {
        struct {
            const char *label;
            size_t llen;
        } text;
        struct {
            uint8_t min, max;
        } pos;
        struct {
            uint8_t min, max;
        } complex;
    } v;
};

struct Track_backend_t {
    const char *key;
    size_t klen;
    void (*handle)(const char *value, size_t len, configure_t *list);
};

struct track_action_t {
    const char *action;
    const config_key_t *keys;
    const config_valid_t *valids;
    const Track_backend_t *backends;
};

extern const config_key_t track_keys[], tour_keys[], ctrl_mode_keys[];
extern const config_valid_t track_valids[], tour_valids[], ctrl_mode_valids[];
extern const Track_backend_t track_backends[], tour_backends[], ctrl_mode_backends[];
// The control-mode keys whose backends write a settings file (the others send the camera a
// frame at once), the files they write, and the key under which a failed write leaves why.
bool track_backend_saves(const char *key);
constexpr const char *TRACK_CTRL_FILES[2] = {"/data/webcfg.conf", "/data/netport.conf"};
constexpr const char TRACK_SAVE_FAILED[] = "save_failed";
// The three actions in order: "track_conf", "preset_tour_conf", "ctrl_mode_conf"; ends with a
// null row.
extern const track_action_t track_actions[];

// Parses the posted JSON object and fills `accepted` with the members the tables accept, in
// member order (a range stored normalised). False when the body is not JSON. Nothing is
// written or sent.
bool track_accept_members(const track_action_t *action, const char *json, configure *accepted);
