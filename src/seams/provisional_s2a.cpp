// Provisional storage of the frame pump's parameter-set texts, so that the session
// descriptions link before the frame pump lands. Temporary: removed when the pump is merged.
#include "mpp_hal_sub.h"

char vps_base64[2][VENC_PARAM_SET_MAX];
char sps_base64[2][VENC_PARAM_SET_MAX];
char pps_base64[2][VENC_PARAM_SET_MAX];
char profile_level_id[2][8];
