/*
 * Defines the application's hooks for the test program. They ignore the device and stream
 * arguments, so all devices share g_app and its values carry over until reset() is called.
 */
#include "app_doubles.h"

#include "uvc_api.h"

app_double_state g_app;

int uvc_api_set_stream_status(uvc_dev_t *, uint32_t, int on)
{
    g_app.on = on;
    return 0;
}
int uvc_api_get_stream_status(uvc_dev_t *, uint32_t, int *on)
{
    *on = g_app.on;
    return 0;
}
int uvc_api_set_resolution(uvc_dev_t *, uint32_t, uint16_t, uint16_t)
{
    g_app.resolution_calls++;
    return 0;
}
int uvc_api_set_frame_interval(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_format(uvc_dev_t *, uint32_t, uint32_t)
{
    // Counted before the answer is chosen, so a refused format is counted too.
    g_app.format_calls++;
    return g_app.fail_format ? -1 : 0;
}
int uvc_api_set_h264_profile(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_h264_frame_requests(uvc_dev_t *, uint32_t, uint32_t)
{
    g_app.key_frame_requests++;
    return 0;
}
int uvc_api_set_h264_rate_control_mode(uvc_dev_t *, uint32_t, uint32_t mode)
{
    g_app.rate_mode_given = mode;
    return 0;
}
