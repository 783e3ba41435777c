// Helpers of the firmware-update application side (uvc_upgrade_app.cpp).
#pragma once
#include <cstdint>

struct krv_upgrade_param_t;

// Parses "<prefix>[:][Vv]M.m.p" (one or two digits each) into three bytes: the index after
// the patch number, or -1.
int VersionString2Number(const char *text, const char *prefix, uint8_t out[3]);
// The package hand-over of the worker: the staged file renamed to /dev/upgrade.pkg, then the
// marker /dev/pkg_upgrade created. 0, or -1.
int32_t pkg_upgrade_process_callback(krv_upgrade_param_t *param);
// Tests: waits until the upgrade worker is idle; 0, or -1 after `timeout_ms`.
int uvc_upgrade_app_wait_idle(int timeout_ms);
