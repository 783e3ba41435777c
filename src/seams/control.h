// Seam: the network command handlers and helpers of the command interpreter that are not
// built yet. Every handler named in the command tables but not built answers "cannot
// execute" (code 5) after logging its name; the helpers below do what the processing thread
// needs of them.
#pragma once
#include <cstdint>

// Built for real: the network-info page, its timer and the interface address. The header
// comes in here for the callers that still include only this seam header.
#include "control/net_query.h"

// Built for real: the full-reset request of the web interface, read and cleared by the
// reset-button watcher.
#include "control/net_command_reset.h"

// The VISCA-over-IP device-search responder thread (logs and returns).
void *visca_ip_search_main(void *arg);

// The answer the network freeze command waits for, given by the serial freeze command with
// the reply code (3 or 5). No network freeze command waits yet: logs and returns -1.
int arm_send_freeze_to_net_func(int code);
