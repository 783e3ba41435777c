// The JSON objects of the tracking, preset-tour and control-mode pages checked against their
// member tables, the tour object of the preset page, and the preset-list normaliser they share.
// Nothing is written or sent: only the parsing and validation run.
#include <cstdint>
#include <cstring>
#include <string>

#include "conhelper.h"
#include "plugin_preset.h"
#include "tour_range.h"
#include "track_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (const track_action_t *a = track_actions; a->action != nullptr; a++) {
        configure *c = configure_init();
        track_accept_members(a, text.c_str(), c);
        c->seek(c);
        while (entry_t *e = c->next(c))
            if (strlen(e->value) >= sizeof e->value)
                __builtin_trap();
        configure_free(c);
    }
    Tour_t tour;
    if (parse_tour(text.c_str(), &tour) && tour.preset_str[0] != '\0' &&
        parse_tour_range(tour.preset_str) != tour.preset_str)
        __builtin_trap(); // a normalised list normalises to itself
    std::string list = parse_tour_range(text.c_str());
    if (!list.empty() && parse_tour_range(list.c_str()) != list)
        __builtin_trap();
    return 0;
}
