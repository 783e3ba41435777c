// Temporary: definitions that other parts of camcored provide once they are merged (the frame
// pump's bitstream-buffer base and frame counters, the RTSP server's media-send error hook).
#include "mpp_hal_sub.h"
#include "rtspserver/rtsp_server.h"

#include "krv_log.h"

uint8_t *bsb_base = nullptr;
int venc_frame_count[4] = {0, 0, 0, 0};

int rtspserver_mediasend_err_handler(int sock)
{
    KRV_SYSLOG(LOG_INFO, "seam", "rtspserver_mediasend_err_handler(%d)\n", sock);
    return 0;
}
