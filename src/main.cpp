// camcored: the camera application.
#include "conf_compare.h"
#include "dbgout.h"
#include "extern_libfuncUtil_interface.h"
#include "krv_log.h"
#include "parse_config.h"

#define LOG_TAG "main"

int main(void)
{
    krv_openlog("camcored", LOG_PID | LOG_CONS, LOG_USER);
    sample_util_function_syslog_init(6, 0, 0, 0);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "camcored start\n");
    TRACE("camcored start\n");
    // Working configuration files restored from the factory copies where needed, then read.
    conf_file_copy_process();
    load_all_config("/data");
    sample_util_function_exit();
    return 0;
}
