// The NDI sender: the camera's encoded streams as one NDI source (stream 0 the high-bandwidth
// video, stream 1 the low-bandwidth video, the main stream's AAC audio), its capabilities and
// tally echo as connection metadata, failover and genlock sources, and the three companion
// threads (PTZ metadata, source discovery, tally) of ndi_ptz.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

// The transport of the sender (ndi_config.conf "transmit_protocol").
enum ndi_transmit_protocol_e {
    NDI_TRANSMIT_PROTOCOL_RUDP = 0,
    NDI_TRANSMIT_PROTOCOL_TCP = 1,
    NDI_TRANSMIT_PROTOCOL_UDP = 2,
    NDI_TRANSMIT_PROTOCOL_MULTICAST = 3,
};

// Tally states of update_ndi_tally_status.
enum ndi_tally_state_e { NDI_TALLY_GREEN = 1, NDI_TALLY_RED = 2, NDI_TALLY_CLOSE = 3 };

// Parameter sets of one stream travel with its key frames; all of them must fit this slot.
#define NDI_EXTRADATA_MAX 128

// 0, or -1 after logging the step that failed (what was created stays for stop_ndi).
int start_ndi(void);
// Stops the companion threads (bounded waits), removes the sinks and releases the sender. 0.
int stop_ndi(void);
// Restarts the sender once the DHCP client has obtained an address.
void *check_ndi_dhcp_state_thread(void *arg);

// 1 when the sender exists and at least one receiver is connected.
int ndi_has_connections(void);
// For a companion thread whose work comes only from receivers: true at once while a receiver
// is connected; otherwise sleeps until one is seen (by any caller of ndi_has_connections,
// the frame senders once per frame), the thread's run flag leaves 1, or `timeout_ms` pass,
// and returns false.
bool ndi_wait_for_receivers(const std::atomic<int> &run_flag, int timeout_ms);
// Wakes the threads waiting in ndi_wait_for_receivers to look at their run flags.
void ndi_wake_receiver_waiters(void);
// Tests: how many threads sleep in ndi_wait_for_receivers now.
int ndi_receiver_waiters(void);
// Store a stream's parameter sets (start codes included) as the extra data of its key frames:
// 0, or -1 when they do not fit NDI_EXTRADATA_MAX together (logged; the slot stays as it was).
int ndi_set_h264_extradata(int stream, const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len);
int ndi_set_h265_extradata(int stream, const uint8_t *vps, int vps_len, const uint8_t *sps, int sps_len,
                           const uint8_t *pps, int pps_len);
// One compressed frame (codec 0 H.264, 1 H.265; NAL type 5 or 19 marks a key frame), time in
// 100 ns units. Returns once the library no longer reads `data`. 0.
int ndi_send_video_frame(int codec, int stream, int nal_type, uint64_t timestamp, const uint8_t *data, int len);
// One raw AAC frame (no ADTS header) of 1024 samples. 0.
int ndi_send_audio_frame(const uint8_t *data, int len, uint64_t timestamp);
// 0 when a receiver waits for a key frame on the stream's video, else -1.
int get_ndi_need_iframe_flag_ext(int stream);
// 1 preview, 2 program, 3 off: the tally echo to receivers. 0.
int update_ndi_tally_status(int state);
void ndi_set_failover_source(const char *name, const char *url);
void ndi_clear_failover_source(void);
void ndi_set_genlock_source(const char *name, const char *url);
void ndi_clear_genlock_source(void);
// The IPv4 address of "eth0" as dotted text into out (16 bytes at least); out is left as it
// was when the interface has none.
void ndi_get_local_ip(char *out);

// The library configuration text built from the NDI settings (start_ndi uses it).
std::string ndi_build_json_config(void);

// The companion threads' run flags: 1 running, 0 asked to stop, 2 left the loop.
extern std::atomic<int> ndi_ptz_running_flag, ndi_find_running_flag, ndi_tally_running_flag;
