// One mixer control of the card "default" set from a value text: the audio capture set-up
// and the USB audio controls use it for input volume and gain.
#include "video/krv_avi/krv_iav_dev.h"

#include "alsactl.h"
#include "krv_log.h"

#include <cstdlib>

namespace {
const char kCard[] = "default";
} // namespace

int krv_volume_cset(const char *identifier, const char *value, int read_only)
{
    snd_ctl_elem_id_t *id;
    snd_ctl_elem_id_alloca(&id);
    if (!identifier || !value || snd_ctl_ascii_elem_id_parse(id, identifier) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "Wrong control identifier: %s\n", identifier ? identifier : "");
        return -1;
    }
    alsactl *handle = nullptr;
    int err = alsactl_open(&handle, kCard);
    if (err < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "Control %s open error: %s\n", kCard, snd_strerror(err));
        return err;
    }
    err = alsactl_elem_info(handle, id);
    if (err < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "Cannot find the given element from control %s\n", kCard);
    } else if (read_only) {
        alsactl_close(handle);
        return 0;
    } else if ((err = alsactl_elem_read(handle, id)) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "Cannot read the given element from control %s\n", kCard);
    } else {
        err = alsactl_value_parse(handle, value);
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "sound value is %d\n", atoi(value));
        if (err >= 0)
            err = alsactl_elem_write(handle);
    }
    alsactl_close(handle);
    return err < 0 ? err : 0;
}
