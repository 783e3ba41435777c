// Seam: the network command handlers and helpers of the command interpreter that are not
// built yet. Every handler named in the command tables but not built answers "cannot
// execute" (code 5) after logging its name; the helpers below do what the processing thread
// needs of them.
#pragma once

// The network-information page's timer: nothing to show or hide yet.
void show_net_query_timer(void);
void stop_net_query_timer(void);
// The dotted IPv4 address of an interface into buffer (at least 16 bytes): 0, or -1.
int get_net_ipaddr(const char *interface, char *buffer);
// 1 while a factory lens calibration runs (none runs yet).
int get_lens_calibration_flag(void);
