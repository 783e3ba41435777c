// Re-reading on apply: after the web interface saved a page, the command interpreter calls one
// of these so that camcored re-reads only that part of its configuration and restarts only the
// service whose settings changed.
//
// The section readers re-read /data/netport.conf with the key table of parse_netport_config,
// compare their own keys with the settings record, take the new values and return 1 when at
// least one key changed, 0 when none did, -1 when the file cannot be opened (or, for the SRT,
// multicast and ONVIF sections, when one of their keys is missing).
#pragma once
#include <cstdint>

// The SRT switch and mode as they were when an SRT thread was last started (by the first media
// start, then by each SRT apply).
struct srt_applied_state_t {
    int32_t srt_en;
    uint8_t srt_mode; // 0 listener, 1 caller, 2 rendezvous
};
extern srt_applied_state_t srt_last_applied_state;

int parse_netport_srt_config(const char *config_path);
int parse_netport_multicast_config(const char *config_path);
int parse_netport_freed_config(const char *config_path);
// 1 only when ntp_en changed; the zone, server and interval are taken without comparison.
int parse_netport_ntp_config(const char *config_path);
int parse_netport_onvif_config(const char *config_path);
// Only parses the file: 0, or -1 when it cannot be opened.
int parse_netport_gb28181_config(const char *config_path);

// Re-readers of /data/netport.conf; 0 unless stated.
int krv_parse_valid_netport_srt_config(void);       // -1 when the new SRT thread cannot start
int krv_parse_valid_netport_multicast_config(void); // -1 when the sinks cannot be started
int krv_parse_valid_netport_freed_config(void);
int krv_parse_valid_netport_ntp_config(void); // always asks the NTP client to refresh
int krv_parse_valid_netport_onvif_config(void);
int krv_parse_valid_netport_gb28181_config(void);
// The GB/T 28181 server keys into their fields; -1 when the file cannot be opened.
int reload_netport_28181_config(void);

// Re-readers of the other files.
int krv_parse_valid_ndisdk_config(int32_t flag);   // NDI restarted when flag is not 0
int krv_parse_valid_devinfo_config(int32_t flag);  // nothing with flag 0
void reload_overlay_config(void);
void reload_record_config(void);
// Writes the eight text-overlay keys (text 1) or else the eight time-overlay keys (time 1) of
// both streams back to /data/overlay.conf; 0.
int krv_update_overlay_config(int32_t text, int32_t time);

// Test hook: no SRT thread started.
void parse_config_apply_reset(void);
