// Preset plugin: store, recall and clear presets, the recall speed and the preset tour.
#pragma once
#include <cstdint>

struct Tour_t {
    char preset_str[512];       // the validated list, tokens joined by ","
    char preset[512];           // the list as received
    char timeinterval_str[128]; // seconds between presets as text, or empty
    int32_t timeinterval;
    char presetspd_str[128]; // recall speed as text, or empty
    int32_t presetspd;
};

// Reads a posted tour object into the record (zeroed first) and checks its values; false
// when the text is not JSON.
bool parse_tour(const char *json, Tour_t *tour);
