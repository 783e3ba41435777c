// Seam: the network command handlers and helpers of the command interpreter that are not
// built yet. Every handler named in the command tables but not built answers "cannot
// execute" (code 5) after logging its name; the helpers below do what the processing thread
// needs of them.
#pragma once
#include <cstdint>

// Built for real: the network-info page, its timer and the interface address. The header
// comes in here for the callers that still include only this seam header.
#include "control/net_query.h"

// The pending full-reset request of the web interface: 0 none, 1 with the network settings
// (81 01 04 A0 20 FF), 2 keeping them (81 01 04 A0 1F FF). Set by the reset handlers once they
// are built; read and cleared by the reset-button watcher.
int get_web_full_reset_mode(void);
void set_web_full_reset_mode(int32_t mode);

