// Seam: the USB camera device, until that subsystem is built. The INI file is read for real
// (a missing or unreadable file ends the start-up); the gadget itself is not there.
#pragma once

int nfc_init(void);              // opens /dev/nfc: 0, or -1 after "nfc init fail!"
int iniparser_ucam_config(void); // reads /home/ucam_config.ini: 0, non-zero on failure
void ucam_app_prepare(void);
int ucam_app_run(void);
void *get_ucam_handle(void);
int ucam_usb_reconnet(void *ucam);
void ucam_app_exit(void);
int ucam_file_init(void); // opens /dev/nfc once: 0, or -1
