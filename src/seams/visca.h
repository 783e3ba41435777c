// What the serial interpreter, the start-up exchange and the preset table use of the serial
// handler groups: the picture state and the system services.
#pragma once
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
