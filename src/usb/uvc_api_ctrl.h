// Helpers of the standard controls (uvc_api_ctrl.cpp), for tests.
#pragma once
#include <cstdint>

// The VISCA iris position of a host iris value (f-number x 100): 0, or 6 to 17.
int uvc_iris_position(int value);
// The VISCA pan or tilt position of arc seconds (250 arc seconds a step, rounded away from 0).
int16_t uvc_pantilt_position(int32_t arcsec);
// Tests: the cached AE mode, the exposure-time toggle and the pan/tilt request back to start.
void uvc_api_ctrl_forget(void);
