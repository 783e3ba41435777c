// The driver's debug options that the encode start applies (do_debug_setup): option 0 and 4,
// the wait-next-frame test and the audits. Each is a byte value with a byte "set" flag;
// cleared by the reset of the pipeline bring-up. In this system only option 4 is set.
#pragma once
#include <cstdint>

struct krv_opt8 {
    uint8_t value;
    uint8_t set;
};

struct debug_audit_opt_t {
    krv_opt8 enable; // sent as the audit's enable bit
    krv_opt8 report; // read back and printed
};

struct debug_options_t {
    krv_opt8 option0;
    krv_opt8 option4;
    krv_opt8 wait_next_frame;
    debug_audit_opt_t audit_int, audit_ioctl, audit_yuv_delay, audit_vout_vin_delay, audit_idsp_drop,
        audit_enc_drop, audit_vout_underflow, audit_enc_sync_fail, audit_eis_sync_fail;
    struct {
        uint32_t value32;
        uint8_t value8;
        uint8_t set;
    } option11;
};
extern debug_options_t debug_options;

void debug_options_reset(void);
// Each item whose switch is set, in order; 0, or -1 at the first failed request.
int do_debug_setup(void);
// 30 passes of two frame waits, timing the second: 0, or -1 when a wait fails.
int wait_next_frame_test(void);
