// Stand-ins of the application side of the firmware-upgrade unit for programs that link none
// (the library's tools): every operation fails, so the host reads an error status, and the
// queries answer "off". The application's definitions replace these at link time.
#include "uvc_xu_upgrade.h"

#define WEAK __attribute__((weak))

WEAK int KRV_COMM_WatchdogReboot() { return -1; }
WEAK int uvc_xu_upgrade_init_process(uvc_xu_upgrade_t *state)
{
    if (state)
        state->mem_mode = 0;
    return 0;
}
WEAK int uvc_xu_upgrade_stop_upgrade_process() { return 0; }
WEAK int uvc_xu_upgrade_stream_off_process() { return -1; }
WEAK int check_device_model(const char *) { return -1; }
WEAK int uvc_xu_upgrade_mtd_mem_upgrade_process(uvc_xu_upgrade_t *, uint8_t *, uint32_t) { return -1; }
WEAK int uvc_xu_upgrade_mtd_upgrade_process(uvc_xu_upgrade_t *, const char *) { return -1; }
WEAK int uvc_xu_upgrade_pkg_upgrade_process(uvc_xu_upgrade_t *, const char *) { return -1; }
WEAK int uvc_xu_upgrade_config_upgrade_process(uvc_xu_upgrade_t *, const char *) { return -1; }
WEAK int uvc_xu_upgrade_write_sn_to_file_process(uvc_xu_upgrade_t *, const char *) { return -1; }
WEAK int uvc_xu_upgrade_get_hw_info_process(uvc_xu_upgrade_t *, uint8_t *) { return -1; }
WEAK int uvc_xu_upgrade_get_sof_info_process(uvc_xu_upgrade_t *, uint8_t *) { return -1; }
WEAK int uvc_xu_upgrade_get_app_config_process(uvc_xu_upgrade_t *, uint8_t *) { return -1; }
WEAK uint32_t uvc_xu_upgrade_get_flash_write_status_process() { return 0; }
WEAK int ucam_chmod_file(const char *) { return -1; }
WEAK void *get_ucam_handle(void) { return nullptr; }
WEAK int ucam_usb_connet(void *) { return -1; }
WEAK int ucam_usb_disconnet(void *) { return -1; }
WEAK int ucam_usb_reconnet(void *) { return -1; }
WEAK int get_ucam_uac_mic_on(void) { return 0; }
WEAK int get_ucam_uac_speak_on(void) { return 0; }
