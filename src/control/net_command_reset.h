// The network reset and service-switch handlers' state other parts read: the full-reset
// request of the web interface, carried out by the reset-button watcher.
#pragma once
#include <cstdint>

// The pending full-reset request: 0 none, 1 with the network settings (81 01 04 A0 20 FF),
// 2 keeping them (81 01 04 A0 1F FF). Set by the reset handler; read and cleared by the
// reset-button watcher once it has carried the reset out.
int get_web_full_reset_mode(void);
void set_web_full_reset_mode(int32_t mode);

// The first step of the network reset: /data/net.conf becomes the factory address lines and
// its macaddr line (the file is removed when it has none). 0 rewritten, 1 removed, -1 when
// the file cannot be opened.
int net_conf_reset_to_factory(void);
