// Seam: what the video restart's tracking step calls of the services that are not built yet.
// It logs its call. The freeze state is the picture commands' own.
#pragma once
#include "ptz/visca_picture.h"

void restart_tracking(void);
