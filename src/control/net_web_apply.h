// The GB/T 28181 check of the web apply: a snapshot of the eleven running client settings
// taken before the server keys are re-read, compared after it.
#pragma once

// 1 when the last comparison found a change (the client was restarted), else 0.
extern int gsipserver_NeedReboot;

// Copies the running values into the snapshot: 0, or -1 when one is missing (the snapshot
// stays as it was).
int get_gb28181_settings(void);
// 1 when a running value differs from its snapshot, 0 when none does, -1 when one is missing.
int gb28181_settings_changed(void);
// Compares, and restarts the client when something changed: 0.
int gb28181_process(void);
