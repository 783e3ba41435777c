// The account readers of RTSP digest authentication, percent coding for the SDP builder,
// the application version and model constants, and the hooks that do nothing.
#include "video/krv_video.h"

#include "video/krv_avi/krv_avi_plan.h"

#include "krv_account.h"
#include "krv_log.h"
#include "krv_path.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#define LOG_TAG "SOC"

namespace {

const int kVersionMajor = 2;
const int kVersionMinor = 0;
const int kVersionPatch = 80;
const char kCustomCode[] = "K  "; // the customer code of this build
// Callers pass zero-filled 64-byte buffers: a value keeps room for its terminator.
const size_t kAccountValueMax = 63;

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// The plain passwords of the web accounts (the shared account reader decrypts what the web
// pages stored).
int get_username_userpasswd(char *name, char *passwd)
{
    if (!name || !passwd)
        return -1;
    return krv_account_read(false, name, kAccountValueMax + 1, passwd, kAccountValueMax + 1);
}

int get_guestname_guestpasswd(char *name, char *passwd)
{
    if (!name || !passwd)
        return -1;
    return krv_account_read(true, name, kAccountValueMax + 1, passwd, kAccountValueMax + 1);
}

// A "%" without two hex digits after it is kept as it is.
void str_url_decode(char *s)
{
    if (!s)
        return;
    char *out = s;
    for (const char *in = s; *in;) {
        int hi, lo;
        if (in[0] == '%' && (hi = hex_value(in[1])) >= 0 && (lo = hex_value(in[2])) >= 0) {
            *out++ = (char)(hi * 16 + lo);
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

void str_url_encode(char *s)
{
    if (!s)
        return;
    std::string out;
    for (const char *in = s; *in; in++) {
        unsigned char c = (unsigned char)*in;
        if (isalnum(c) || strchr("/.-_*&", c)) {
            out += (char)c;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    memcpy(s, out.c_str(), out.size() + 1);
}

int get_soc_version_major(void)
{
    return kVersionMajor;
}

int get_soc_version_minor(void)
{
    return kVersionMinor;
}

int get_soc_version_patch(void)
{
    return kVersionPatch;
}

int save_soc_version_file(void)
{
    FILE *f = fopen(krv_cpath("/home/version_file"), "w");
    if (!f) {
        perror("open version_file fail:");
        return -1;
    }
    fprintf(f, "SOC %d.%d.%d%d\n\n", kVersionMajor, kVersionMinor, kVersionPatch / 10, kVersionPatch % 10);
    fflush(f);
    fclose(f);
    return 0;
}

int get_device_model(char *buf)
{
    memcpy(buf, "M27", 4);
    return 0;
}

int get_custom_code(char *buf)
{
    memcpy(buf, kCustomCode, sizeof kCustomCode);
    return 0;
}

int reset_net_conf_by_file(void)
{
    if (access(krv_cpath("/data/rm_net_conf_flle"), F_OK) == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "reset net.conf now\n");
        unlink(krv_cpath("/data/rm_net_conf_flle"));
        unlink(krv_cpath("/data/net.conf"));
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Don't need to reset net.conf !!!\n");
    }
    return 0;
}

int get_imagegrade(void)
{
    return 0;
}

int get_resolution_code(void)
{
    return -1;
}

int set_cbr(int, int)
{
    return 0;
}

int set_imagegrade(int, int)
{
    return 0;
}

int set_stream_resolution(int, int)
{
    return 0;
}

int apply_stream_config(int)
{
    return 0;
}

int get_pic_size_str(int, char *)
{
    return 0;
}

int net_set_encode_type(int)
{
    return 0;
}

int set_freeze(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

void set_unfreeze(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
}

void krv_vo_on(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "vo on\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
}

int krv_video_test_start(void)
{
    // The built-in plan with the input at 3840x2160, 30 frames/s and 10-bit samples; the main
    // stream follows the input rate.
    video_para_t plan = video_para_template;
    plan.vi_para.vin_fps = 30;
    plan.vi_para.vin_bits = 10;
    plan.stream_para_x.fps = 30;
    plan.stream_para_x.gop = 30;
    krv_int_avi(&plan);
    return 0;
}
