// Web command tables: the words of the web page turned into camera command frames sent to
// camcored's command loopback. Each table ends with a row whose name is null.
#pragma once
#include <initializer_list>

#include "conhelper.h"

struct image_function {
    const char *name;
    int (*image_call)(const char *value);
};
struct ptz_function {
    const char *name;
    int (*ptz_call)(configure *params);
};
struct overlay_function {
    const char *name;
    int (*overlay_call)(const char *value);
};
struct zoomfocus_function {
    const char *name;
    int (*zoomfocus_call)(configure *params);
};
struct locale_function {
    const char *name;
    int (*locale_call)();
};

extern const image_function image_static_functions[];
// While on, every frame an image row sends waits for the camera's first answer (2 s at
// most); image_frames_refused() then counts the frames the camera refused or left unanswered.
void image_frames_checked(bool on);
int image_frames_refused();
extern const ptz_function ptz_static_functions[];
extern const overlay_function overlay_static_functions[];
extern const zoomfocus_function zoomfocus_static_functions[];
extern const locale_function locale_static_functions[];

// The first row whose name has the same length and bytes as `word`, or null.
template <typename Row> const Row *web_table_find(const Row *rows, const char *word)
{
    if (word == nullptr)
        return nullptr;
    for (const Row *r = rows; r->name != nullptr; r++) {
        const char *a = r->name, *b = word;
        while (*a != '\0' && *a == *b)
            a++, b++;
        if (*a == '\0' && *b == '\0')
            return r;
    }
    return nullptr;
}

// Parameter rules of the list handlers.
int web_param_speed(configure *params, const char *name);    // decimal digits, else 5
unsigned web_param_hex(configure *params, const char *name); // hexadecimal digits, else 0
// Hexadecimal without a character check, 5 when absent; false for a negative number.
bool web_param_position(configure *params, const char *name, long long *out);

// Sends one frame of bytes.
int web_send(std::initializer_list<int> bytes);
