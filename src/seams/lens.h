// Seam: the lens operations and the lens-block readers (lens_control.h) and the network
// focus handlers' range-limit memory, until the lens control is built. Each logs its call
// ("lens: <name> <arguments>"); the readers read the lens block file.
#pragma once
#include "lens_control.h"

// Keeps the autofocus range-limit triple for the network inquiry.
void save_af_range_limit(int enable, int far, int near);
