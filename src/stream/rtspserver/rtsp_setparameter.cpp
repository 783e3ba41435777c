// SET_PARAMETER: encoder control over RTSP is not part of this build; the request is answered
// as an unsupported method and changes nothing.
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_server.h"

#include "krv_log.h"

#define LOG_TAG "SOC"

rtsp_response_t *rtsp_server_setparameter(rtsp_worker_t *, rtsp_request_t *req)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "unsupported message!\n");
    req->brux.flag = 0;
    return rtsp_res_501(req);
}
