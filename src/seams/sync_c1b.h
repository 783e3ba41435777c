// Seam: the settings-sync sender, until the settings sync is built.
#pragma once

// Sends one `key = "value"` line (padded with zero bytes to `length`) to the settings-sync
// port. Returns 0 when sent or when the send failed, -1 when no socket could be created.
int send_web_sync_by_udp(const void *data, int length);
