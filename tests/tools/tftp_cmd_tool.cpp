// Test tool for the tftp transfer commands: builds the command frame and runs one handler.
//   tftp_cmd_tool up|down MODE FLAG ID A.B.C.D   prints "result=<N>" (a download that
//                                                installs ends in the simulated reboot)
//   tftp_cmd_tool check                          runs the boot script as at start
// The interface layer's log lines go to syslog (in simulation also $KRV_ROOT/sim/syslog.log).
#include "extern_libfuncUtil_interface.h"
#include "extern_libfuncUtil_interface_visca_function_cfg.h"
#include "krv_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    krv_openlog("tftp_cmd_tool", 0, LOG_USER);
    sample_util_function_syslog_init(6, 0, 0, 0);
    if (argc == 2 && strcmp(argv[1], "check") == 0) {
        printf("result=%d\n", sample_check_tftp_shell_file_func());
        return 0;
    }
    unsigned a[4];
    bool up = argc == 6 && strcmp(argv[1], "up") == 0;
    bool down = argc == 6 && strcmp(argv[1], "down") == 0;
    if ((!up && !down) || sscanf(argv[5], "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]) != 4) {
        fprintf(stderr, "usage: %s up|down MODE FLAG ID A.B.C.D | check\n", argv[0]);
        return 2;
    }
    uint8_t frame[12] = {0x81, 0x01, 0x0A, 0x01, 0x00};
    for (int i = 0; i < 3; ++i)
        frame[5 + i] = (uint8_t)strtoul(argv[2 + i], nullptr, 0);
    for (int i = 0; i < 4; ++i)
        frame[8 + i] = (uint8_t)a[i];
    int32_t r = up ? sample_visca_raze_enable_tftp_up_IP_cmd_func(frame)
                   : sample_visca_raze_enable_tftp_down_IP_cmd_func(frame);
    printf("result=%d\n", r);
    return 0;
}
