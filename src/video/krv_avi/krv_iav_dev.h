// Process-wide access to the IAV video driver (/dev/iav) and the board identity the
// pipeline plan depends on; the chip's OTP identity and the sound card's mixer controls.
#pragma once
#include "video/krv_avi/krv_iav_req.h"

#include <cstdint>

// ---- the IAV descriptor ----
// Opens /dev/iav read-write unless it is open already; the descriptor, or -1 after perror
// "/dev/iav". A start after a failed one calls it again to get the driver back.
int krv_open_iav(void);
// Closes the descriptor if open: 0, or -1 after perror "/dev/iav" (the descriptor is kept).
int krv_close_iav(void);
int get_iav_fd(void); // -1 while closed
void set_iav_fd(int fd);

// ---- board identity ----
int krv_set_iav_custom_type(int type); // 0..7: stored, 0; else -1
int krv_get_iav_custom_type(void);
int set_ndi_hx3_enable(int flag); // returns 0
int get_ndi_hx3_enable(void);

// ---- small driver queries and settings ----
// The encode mode the resource set-up configures; queries of the system resource ask for
// it when set, else for the current one.
extern krv_opt g_resource_encode_mode;
// The capture value sent for each of the seven channels by set_vcap_cfg.
extern uint32_t g_vcap_value;

int get_resource_channel_num(void); // byte 3 of the system resource, or -1
int set_vcap_cfg(void);
int krv_get_low_delay(void);
// Input frame rate (frames/s or a fractional code) in ticks of the 512 MHz clock.
uint32_t krv_vin_fps_ticks(uint32_t rate);
int krv_set_vin_fps(uint32_t id, uint32_t rate);

// ---- OTP identity ----
// A length word followed by up to 32 bytes.
struct krv_otp_data_t {
    int32_t length;
    uint8_t data[32];
};
int krv_read_raze_unique_id(krv_otp_data_t *out);
int krv_read_krv_unique_id(krv_otp_data_t *out, int slot);
int krv_write_krv_unique_id(const krv_otp_data_t *in, int slot);

// ---- mixer ----
// Sets the control named by an ASCII identifier ("numid=N") of the card "default" to the
// value text: 0, or a negative ALSA error (-1 for a bad identifier).
int krv_volume_cset(const char *identifier, const char *value, int read_only);
