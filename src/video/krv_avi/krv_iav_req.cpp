/*
 * Sends single driver requests on the shared descriptor and turns a negative result into -1.
 * Nothing here opens the device, so the descriptor must be set beforehand.
 */
#include "video/krv_avi/krv_iav_req.h"

#include "video/krv_avi/krv_iav_dev.h"

#include <cstdio>

int krv_iav_request(const char *name, unsigned long request, void *arg, size_t size)
{
    if (iav_ioctl_record(get_iav_fd(), request, arg, size) < 0) {
        perror(name);
        return -1;
    }
    return 0;
}

int krv_iav_request_value(const char *name, unsigned long request, unsigned long value)
{
    if (iav_ioctl(get_iav_fd(), request, value) < 0) {
        perror(name);
        return -1;
    }
    return 0;
}
