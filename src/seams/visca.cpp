// Seam: the serial-table handlers whose subsystems are not built yet, and the few services of
// those subsystems that the serial interpreter, the start-up exchange and the preset table
// call. A handler not built yet logs its name and answers "cannot execute" (code 5, which
// puts nothing on the microcontroller's line); the rows that do nothing at all are complete.
#include "seams/visca.h"

#include "krv_log.h"
#include "control/net_reply.h"
#include "ptz/visca_handlers.h"

#include <atomic>

#define SEAM "seam"

#define SERIAL_NOT_BUILT(name)                                                \
    int name(uint8_t *, uint32_t, int)                                        \
    {                                                                         \
        KRV_SYSLOG(LOG_INFO, SEAM, "%s: not built, cannot execute\n", #name); \
        return VISCA_REPLY_NOT_EXECUTABLE;                                    \
    }

// Rows that do nothing; their code is the one the rows will keep.
#define SERIAL_NOP(name, code) \
    int name(uint8_t *, uint32_t, int) { return code; }

// Exposure
SERIAL_NOT_BUILT(visca_wdr_to_strength_func)
SERIAL_NOT_BUILT(visca_wdr_strength_func)
SERIAL_NOT_BUILT(visca_wdr_query_func)
SERIAL_NOT_BUILT(visca_exposure_mode_func)
SERIAL_NOT_BUILT(visca_exposure_mode_query_func)
SERIAL_NOT_BUILT(visca_shutter_func)
SERIAL_NOT_BUILT(visca_shutter_query_func)
SERIAL_NOT_BUILT(visca_shutter_to_func)
SERIAL_NOT_BUILT(visca_bright_func)
SERIAL_NOT_BUILT(visca_bright_query_func)
SERIAL_NOT_BUILT(visca_bright_to_func)
SERIAL_NOT_BUILT(visca_iris_func)
SERIAL_NOT_BUILT(visca_iris_query_func)
SERIAL_NOT_BUILT(visca_iris_to_func)
SERIAL_NOT_BUILT(visca_me_gain_to_func)
SERIAL_NOT_BUILT(visca_me_gain_func)
SERIAL_NOT_BUILT(visca_me_gain_query_func)
SERIAL_NOT_BUILT(visca_gain_limit_query_func)
SERIAL_NOT_BUILT(visca_exposure_com_mode_func)
SERIAL_NOT_BUILT(visca_exposure_com_mode_query_func)
SERIAL_NOT_BUILT(visca_exposure_com_to_func)
SERIAL_NOT_BUILT(visca_exposure_com_func)
SERIAL_NOT_BUILT(visca_exposure_com_query_func)
SERIAL_NOT_BUILT(visca_backlight_func)
SERIAL_NOT_BUILT(visca_backlight_query_func)
SERIAL_NOT_BUILT(visca_antiflicker_func)
SERIAL_NOT_BUILT(visca_antiflicker_query_func)
SERIAL_NOT_BUILT(visca_gain_limit_to_func)
SERIAL_NOT_BUILT(visca_drc_func)

// Colour and picture
SERIAL_NOT_BUILT(visca_wb_mode_func)
SERIAL_NOT_BUILT(visca_wb_mode_query_func)
SERIAL_NOT_BUILT(visca_wb_one_push_func)
SERIAL_NOT_BUILT(visca_rg_func)
SERIAL_NOT_BUILT(visca_rg_query_func)
SERIAL_NOT_BUILT(visca_rg_to_func)
SERIAL_NOT_BUILT(visca_bg_func)
SERIAL_NOT_BUILT(visca_bg_query_func)
SERIAL_NOT_BUILT(visca_bg_to_func)
SERIAL_NOT_BUILT(visca_color_gain_to_func)
SERIAL_NOT_BUILT(visca_hue_to_func)
SERIAL_NOT_BUILT(visca_hue_query_func)
SERIAL_NOT_BUILT(visca_black_white_mode_func)
SERIAL_NOT_BUILT(visca_black_white_query_func)
SERIAL_NOT_BUILT(visca_brightness_to_func)
SERIAL_NOT_BUILT(visca_sharpness_mode_func)
SERIAL_NOT_BUILT(visca_sharpness_func)
SERIAL_NOT_BUILT(visca_sharpness_query_func)
SERIAL_NOT_BUILT(visca_sharpness_to_func)
SERIAL_NOT_BUILT(visca_contrast_to_func)
SERIAL_NOT_BUILT(visca_flip_h_func)
SERIAL_NOT_BUILT(visca_flip_h_query_func)
SERIAL_NOT_BUILT(visca_flip_v_func)
SERIAL_NOT_BUILT(visca_flip_v_query_func)
SERIAL_NOT_BUILT(visca_flip_hv_func)
SERIAL_NOT_BUILT(visca_gamma_to_func)
SERIAL_NOT_BUILT(visca_gamma_query_func)
SERIAL_NOT_BUILT(visca_freeze_func)
SERIAL_NOT_BUILT(visca_noise3d_func)
SERIAL_NOT_BUILT(visca_noise3d_query_func)
SERIAL_NOT_BUILT(visca_dynamic_func)

SERIAL_NOP(visca_nop_0b0118_func, VISCA_REPLY_ACK_COMPLETION)
SERIAL_NOP(visca_nop_0a0119_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0b013306_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0b013307_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0b01330a_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0c_func, VISCA_REPLY_NONE)

namespace {
std::atomic<int> g_image_reset_flag{0xFF};
}

int get_image_reset_flag(void) { return g_image_reset_flag; }
void set_image_reset_flag(int flag) { g_image_reset_flag = flag & 0xFF; }
