// The firmware-upgrade extension unit (unit 23): identity, state and error controls, the
// 3085-byte data control that moves files, serial numbers, commands and read-outs over
// endpoint 0, the log control and the flash-write status. What it asks of the application
// (flash writing, serial-number file, read-outs) is declared at the end.
#pragma once
#include <cstdint>
#include <cstdio>

#include "uvc.h"
#include "uvc_ctrl.h"

enum {
    UPGRADE_IDLE = 0, UPGRADE_TEST = 1, UPGRADE_REBOOT = 2, UPGRADE_DFU = 3, UPGRADE_NFU = 4,
    UPGRADE_UFU = 6, UPGRADE_MTD = 32, UPGRADE_PKG = 33, UPGRADE_CONFIG = 34,
    UPGRADE_DNLOAD_FILE = 35, UPGRADE_UPLOAD_FILE = 36, UPGRADE_GET_DATA = 37,
    UPGRADE_SET_DATA = 38, UPGRADE_GET_SN = 39, UPGRADE_SET_SN = 40, UPGRADE_CMD = 41,
    UPGRADE_GET_HW_INFO = 42, UPGRADE_GET_SOF_INFO = 43, UPGRADE_GET_APP_CONFIG = 44,
    UPGRADE_GET_USB_CONFIG = 45, UPGRADE_GET_UVC_CONFIG = 46, UPGRADE_GET_UAC_CONFIG = 47,
    UPGRADE_START = 128, UPGRADE_SYNC = 129, UPGRADE_BUSY = 130, UPGRADE_DONE = 131,
    UPGRADE_ERROR = 132, UPGRADE_WAIT_RST = 133, UPGRADE_STATE_ERROR = 255
};
enum { DATA_STATE_START = 0, DATA_STATE_SYNC = 1, DATA_STATE_BUSY = 2, DATA_STATE_DONE = 3,
       DATA_STATE_ERROR = 4 };
enum {
    ERROR_STATUS_OK = 0, ERROR_STATUS_FILE = 2, ERROR_STATUS_WRITE = 3, ERROR_STATUS_NOTDONE = 9,
    ERROR_STATUS_UNKNOWN = 14, ERROR_STATUS_STATE = 16, ERROR_STATUS_MEMORY = 17,
    ERROR_STATUS_FOPEN = 18, ERROR_STATUS_CHECK_DATA = 19, ERROR_STATUS_SIZE = 20
};

#define UPGRADE_PACKET_SIZE 3085
#define UPGRADE_CHUNK_MAX 3072
#define UPGRADE_HEADER_SIZE 165
#define UPGRADE_NAME_MAX 128

// The unit's state (one record for the process).
struct uvc_xu_upgrade_t {
    volatile uint8_t error_status;
    volatile uint8_t upgrade_state;
    volatile uint8_t data_state;
    volatile uint32_t timeout_ms;
    uint16_t version;
    uint32_t payload_size;
    uint8_t *buf;          // transfer buffer (header, serial number, command, read-out)
    uint32_t buf_len;      // its expected length
    uint8_t *buf2;         // upload content, or a firmware image in memory mode
    uint32_t file_len;
    uint32_t sent;
    FILE *fp;
    char path[256];
    uint8_t md5[16];
    uint32_t crc;
    uint8_t mem_mode;
    uint32_t cmd_class, cmd_command;
    uint8_t challenge[256];
    uint32_t handshake;
    uint32_t handshake_failures;
    void *(*alloc)(size_t);
    void (*release)(void *);
};

// The unit's registration for the application's extension-unit list, and its parts.
uvc_xu_ctrl_t *uvc_xu_upgrade_unit();
extern uvc_ctrl_handler uvc_xu_upgrade_handlers[8];
int init_ctrls_xu_upgrade(uvc_dev_t *dev);
uvc_xu_upgrade_t *uvc_xu_upgrade_state();
int uvc_xu_upgrade_set_handshake_key(uint32_t key);
int uvc_xu_upgrade_security_disable();
// 0 when the file's MD5 equals `md5`, -1 otherwise.
int uvc_xu_upgrade_file_md5_check(const char *path, const uint8_t md5[16]);
const char *uvc_xu_upgrade_state_name(uint32_t state);
const char *uvc_xu_upgrade_data_state_name(uint32_t state);
const char *uvc_xu_upgrade_error_status_name(uint32_t status);
// The directory host-named files are staged in and read from (a device path).
const char *uvc_xu_upgrade_stage_dir();
// 0 when `name` may name a staged file (letters, digits, ".", "_", "-"; not "", "." or "..").
int uvc_xu_upgrade_name_ok(const char *name, size_t max);
// The handshake's answer to a challenge with a key: the MD5 of the mixed challenge.
void uvc_xu_upgrade_handshake_answer(const uint8_t challenge[256], uint32_t key, uint8_t out[16]);
// The handshake key built in when no setting names one.
#define UVC_XU_UPGRADE_DEFAULT_KEY 0x1F2E3D4Cu

// Application side (a program without one gets stand-ins that fail).
int KRV_COMM_WatchdogReboot();
int uvc_xu_upgrade_init_process(uvc_xu_upgrade_t *state);
int uvc_xu_upgrade_stop_upgrade_process();
int uvc_xu_upgrade_stream_off_process();
int check_device_model(const char *name);
int uvc_xu_upgrade_mtd_mem_upgrade_process(uvc_xu_upgrade_t *state, uint8_t *buf, uint32_t len);
int uvc_xu_upgrade_mtd_upgrade_process(uvc_xu_upgrade_t *state, const char *path);
int uvc_xu_upgrade_pkg_upgrade_process(uvc_xu_upgrade_t *state, const char *path);
int uvc_xu_upgrade_config_upgrade_process(uvc_xu_upgrade_t *state, const char *path);
int uvc_xu_upgrade_write_sn_to_file_process(uvc_xu_upgrade_t *state, const char *sn);
int uvc_xu_upgrade_get_hw_info_process(uvc_xu_upgrade_t *state, uint8_t *out45);
int uvc_xu_upgrade_get_sof_info_process(uvc_xu_upgrade_t *state, uint8_t *out111);
int uvc_xu_upgrade_get_app_config_process(uvc_xu_upgrade_t *state, uint8_t *out9);
uint32_t uvc_xu_upgrade_get_flash_write_status_process();
int ucam_chmod_file(const char *path);
// The application object's USB connect operations and audio queries.
void *get_ucam_handle(void);
int ucam_usb_connet(void *ucam);
int ucam_usb_disconnet(void *ucam);
int ucam_usb_reconnet(void *ucam);
int get_ucam_uac_mic_on(void);
int get_ucam_uac_speak_on(void);
