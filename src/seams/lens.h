// Seam: what the autofocus link and the lens command handlers use of the serial interpreter's
// handlers and the video outputs that are not built yet.
#pragma once

// 81 50 00 vv FF to the pan-tilt microcontroller: the lens stopped.
void send_af_stop_signal_to_stm32(int value);
// Built for real: the HDMI/DVI mode and the SDI level.
#include "ptz/visca_system.h"
