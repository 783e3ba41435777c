// Temporary: definitions that other parts of camcored provide once they are merged (the frame
// pump's bitstream-buffer base and frame counters).
#include "mpp_hal_sub.h"

#include "krv_log.h"

uint8_t *bsb_base = nullptr;
int venc_frame_count[4] = {0, 0, 0, 0};
