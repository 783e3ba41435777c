// The configuration bodies of the SDK control protocol: SETCONFIG applies a setting to the
// running camera and persists most of them as settings-sync lines; GETCONFIG fills a
// 3140-byte answer. Record control, storage and deletion answer with the recorder's codes.
#pragma once
#include <cstdint>

#define SDK_FILELIST_TEXT_SIZE 3072
#define SDK_FILELIST_PAGE 55
#define SDK_SYNC_LINE_SIZE 300

enum sdk_config_cmd : uint32_t {
    HI_NET_DEV_CMD_DISPLAY = 0x1001,
    HI_NET_DEV_CMD_DISPLAY_EXT = 0x1002,
    HI_NET_DEV_CMD_OSD_PARAM = 0x1005,
    HI_NET_DEV_CMD_RTMP_PARAM = 0x1006,
    HI_NET_DEV_CMD_RESOLUTION = 0x1008,
    HI_NET_DEV_CMD_SERVER_TIME = 0x1017,
    HI_NET_DEV_CMD_REBOOT = 0x1018,
    HI_NET_DEV_CMD_RESET = 0x1019,
    HI_NET_DEV_CMD_VIDEO_PARAM_EXT = 0x1047,
    HI_NET_DEV_CMD_AUDIO_PARAM_EXT = 0x1048,
    HI_NET_DEV_CMD_AUDIO_VOLUME_IN = 0x1070,
    HI_NET_DEV_CMD_RECORD_START = 0x2001,
    HI_NET_DEV_CMD_RECORD_STOP = 0x2002,
    HI_NET_DEV_CMD_FILE_LIST = 0x2003,
    HI_NET_DEV_CMD_READ_FILE = 0x2004,
    HI_NET_DEV_CMD_STORAGE_SIZE = 0x2005,
    HI_NET_DEV_CMD_UMOUNT = 0x2006,
    HI_NET_DEV_CMD_MOUNT = 0x2007,
    HI_NET_DEV_CMD_FORMAT = 0x2008,
    HI_NET_DEV_CMD_MSG_AUTO_RECORD = 0x2010,
    HI_NET_DEV_CMD_RECORD_DELETE = 0x2011,
    HI_NET_DEV_CMD_TRACK_PARAM = 0x3082,
    HI_NET_DEV_CMD_CALL_PANO = 0x3084,
    HI_NET_DEV_CMD_SET_FEATURE = 0x3085,
    HI_NET_DEV_CMD_CALL_FEATURE = 0x3086,
    HI_NET_DEV_CMD_TRACK_STUDENT_PARAM = 0x3087,
    HI_NET_DEV_CMD_MAX_SDK_WORKERS = 0x3090,
    HI_NET_DEV_CMD_MSG_RECORD_STATUS = 0x3093,
    HI_NET_DEV_CMD_NET_CPU_IDLE_STATUS = 0x3097,
};

// `body` holds `len` payload bytes (at most 4084) followed by zeros up to 4084. The result
// code of the 0x1062 reply. A reboot request does not return.
int32_t sdk_msgprocess_setconfig(const uint8_t *body, int len);
// `request` is the 3140-byte request body; `answer` (3140 bytes, cleared) is filled. The
// result code, which the caller stores at byte 4 of the answer.
int32_t sdk_msgprocess_getconfig(const uint8_t *request, uint8_t *answer);
// The settings-sync lines of a DISPLAY, RTMP_PARAM, VIDEO_PARAM_EXT or AUDIO_PARAM_EXT body.
int sync_param_web(const uint8_t *body);
// The file list of /mnt/usb for one page: 0, or -1 when /mnt/usb cannot be opened.
int get_filelist_mp4_ts(const uint8_t *request, uint8_t *answer, char *text);
// Appends the CPU idle text (at most 31 characters) to `text`.
void get_cpu_idle_info(char *text);
// Sets the camera's clock from a date text through the clock helper: 0, or -1 when the text is
// not a date this function reads (a text beginning with "-" never is).
int sdk_record_control_syn_server_time(const char *text);
// Parses a date text ("YYYY-MM-DD hh:mm[:ss]", "YYYY.MM.DD-hh:mm[:ss]", "YYYY-MM-DD",
// "MMDDhhmm[YYYY][.ss]") as local time: 0 with *out, or -1.
int sdk_parse_date_text(const char *text, long long *out);
// Sets the watchdog time-out (nothing calls it): 0, or -1.
int wdt_reboot(int seconds);
// A settings-line value may be written into a `key = "value"` line: the readers read it back
// as it is (krv_conf_value_fault).
bool sdk_value_line_safe(const char *value);
