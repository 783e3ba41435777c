/*
 * Answers the USB camera calls without a gadget: running the application fails and the handle
 * stays null, while the NFC device and the INI file are really opened. The NFC descriptor is kept
 * in a static, so a repeated nfc_init or ucam_file_init reuses it.
 */
#include "seams/usb.h"

#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <iniparser.h>
#include <unistd.h>

#define SEAM "seam"

static int g_nfc_fd = -1;
static int g_ucam_object = 0; // stands for the application object once "run"

int nfc_init(void)
{
    if (g_nfc_fd >= 0)
        return 0;
    // A failed open leaves the descriptor negative, so a later call tries again.
    g_nfc_fd = open(krv_cpath("/dev/nfc"), O_RDWR | O_CLOEXEC);
    if (g_nfc_fd < 0) {
        KRV_SYSLOG(LOG_ERR, SEAM, "nfc init fail!\n");
        return -1;
    }
    return 0;
}

int iniparser_ucam_config(void)
{
    dictionary *ini = iniparser_load(krv_cpath("/home/ucam_config.ini"));
    if (!ini) {
        KRV_SYSLOG(LOG_ERR, "ucam", "iniparser_ucam_config fail!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SEAM, "ucam_config.ini: %d sections\n", iniparser_getnsec(ini));
    iniparser_freedict(ini);
    return 0;
}

void ucam_app_prepare(void) { KRV_SYSLOG(LOG_INFO, SEAM, "ucam_app_prepare\n"); }

int ucam_app_run(void)
{
    KRV_SYSLOG(LOG_ERR, SEAM, "ucam_app_init error\n");
    return -1; // no USB gadget in this build
}

// Nothing sets g_ucam_object, so this returns null, and ucam_usb_reconnet answers that with -12.
void *get_ucam_handle(void) { return g_ucam_object ? &g_ucam_object : nullptr; }

int ucam_usb_reconnet(void *ucam)
{
    if (!ucam) {
        KRV_SYSLOG(LOG_ERR, SEAM, "error ucam == NULL\n");
        return -12;
    }
    return 0;
}

void ucam_app_exit(void) { KRV_SYSLOG(LOG_INFO, SEAM, "ucam free\n"); }

int ucam_file_init(void)
{
    int r = nfc_init();
    KRV_SYSLOG(LOG_INFO, SEAM, "ucam_file_init %d\n", r);
    return r;
}
