// Provisional: the fan-out of the stream sink layer and the RTSP accept thread, until they
// land. Temporary; removed when the real ones are merged.
#include "krv_log.h"
#include "myrtp.h"
#include "rtsp_server.h"

#define SEAM "seam"

int media_sink_lists_init(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "media_sink_lists_init\n");
    return 0;
}

int send_h264_pack(int, venc_frame_desc_t *) { return 0; }
int send_h265_pack(int, venc_frame_desc_t *) { return 0; }
int send_mjpeg_pack(int, venc_frame_desc_t *) { return 0; }
int send_aac_frame(int, audio_frame_t *) { return 0; }
int send_g711a_frame(int, audio_frame_t *) { return 0; }

void *rtspserver_main(void *)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "rtspserver_main\n");
    return nullptr;
}
