// The application's extension units: the OSD menu unit (19) and the zoom-preset unit (20),
// whose requests become VISCA frames for the pan-tilt microcontroller.
#pragma once
#include "uvc_ctrl.h"

// Null-terminated: the menu unit, the library's firmware-update unit (23), the zoom unit.
uvc_xu_ctrl_t **ucam_app_xu_list(void);
uvc_xu_ctrl_t *uvc_xu_menu_unit(void);
uvc_xu_ctrl_t *uvc_xu_zoom_unit(void);
