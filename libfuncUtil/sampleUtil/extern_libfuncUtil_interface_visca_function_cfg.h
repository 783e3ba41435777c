// Tftp transfer commands of the interface layer: upload of the trace log "/dev/krv.log" to
// the tftp server named in a command frame (now, or at every start through a boot script),
// and download of a component, command script or package with its installation and a forced
// reboot. Frame bytes read: 5 mode, 6 flag, 7 id, 8 to 11 the server's IPv4 address.
#pragma once
#include <cstdint>

#define SAMPLE_TFTP_BOOT_SCRIPT "/home/modules/fileFlag/tftp_up_when_reboot.sh"
#define SAMPLE_TFTP_FINISH_FLAG "/dev/tftp_shell_finish_flag"
#define SAMPLE_TFTP_DOWN_FILE "/dev/_tmp_tftp_dwon_file"
#define SAMPLE_TFTP_DOWN_CMD "/dev/_tmp_tftp_down_cmd.sh"
#define SAMPLE_TFTP_DOWN_PKG "/dev/_tmp_tftp_down_pkg"
#define SAMPLE_TFTP_RESET_FLAG "/dev/_tmp_tftp_down_reboot_cmd_flag"

// Runs the boot script when it exists and waits up to 15 s for its finish flag; 0.
int32_t sample_check_tftp_shell_file_func(void);

// Upload: mode 2 flag 1 now; mode 2 flag 0 now and at every start; mode 3 flag 0 stops the
// uploads at start. The transfer's status, 0, or -1.
int32_t sample_visca_raze_enable_tftp_up_IP_cmd_func(const uint8_t *frame);

// Download (mode 2) of the component the flag names, checked against its signature, then
// installed and the camera rebooted (the call does not return then). The last status, or -1.
int32_t sample_visca_raze_enable_tftp_down_IP_cmd_func(const uint8_t *frame);
