// The preset list of a preset tour: "1,3-5,9" with presets 0-254, written back without empty
// tokens or a trailing comma.
#pragma once
#include <string>

// The normalised list, or the empty text when one token is not a preset or a range of two.
std::string parse_tour_range(const char *text);
