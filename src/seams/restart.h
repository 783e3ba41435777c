// Seam: what the video restart's freeze and tracking steps call of the services that are not
// built yet. Each logs its call; the freeze state is kept.
#pragma once

int get_freeze_state(void);
void set_freeze_state(int state);
#include "ptz/visca_system.h" // restart_tracking is built
