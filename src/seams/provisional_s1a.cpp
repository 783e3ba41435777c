// Temporary: the RTSP server's accept thread and media-send error hook, until it is merged.
#include "rtspserver/rtsp_server.h"

#include "krv_log.h"

int rtspserver_mediasend_err_handler(int sock)
{
    KRV_SYSLOG(LOG_INFO, "seam", "rtspserver_mediasend_err_handler(%d)\n", sock);
    return 0;
}

void *rtspserver_main(void *)
{
    KRV_SYSLOG(LOG_INFO, "seam", "rtspserver_main\n");
    return nullptr;
}
