// Readers of /data/record.conf (automatic recording), /data/overlay.conf (text and time
// overlays of both streams) and /data/passwd.conf (the two accounts).
#include "config/parse_config.h"
#include "config/parse_config_reader.h"

#include "krv_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The accounts' factory passwords are settings of the build.
#ifndef KRV_FACTORY_USER_PASSWD
#define KRV_FACTORY_USER_PASSWD "tulip"
#endif
#ifndef KRV_FACTORY_GUEST_PASSWD
#define KRV_FACTORY_GUEST_PASSWD "mango"
#endif

namespace
{

// The null default of each key lets a reader tell a key that the file lacks from one set to an
// empty text; a default text here would hide the missing values of the rules. A key used in
// kRecordRules must also be declared in this table, because a line with an undeclared key is
// dropped.
cfg_opt_t record_opts[] = {CFG_STR("auto_record", 0, CFGF_NONE), CFG_STR("duration", 0, CFGF_NONE),
                           CFG_STR("prename", 0, CFGF_NONE), CFG_STR("type", 0, CFGF_NONE), CFG_END()};

// Keys ending in _1 fill index 0 of the overlay fields and keys ending in _2 fill index 1. A new
// overlay key needs an entry here as well as a rule in kOverlayRules.
cfg_opt_t overlay_opts[] = {CFG_STR("text_boot_en_1", 0, CFGF_NONE),
                            CFG_STR("text_show_en_1", 0, CFGF_NONE),
                            CFG_STR("text_coord_x_1", 0, CFGF_NONE),
                            CFG_STR("text_coord_y_1", 0, CFGF_NONE),
                            CFG_STR("text_osd_str_1", 0, CFGF_NONE),
                            CFG_STR("time_boot_en_1", 0, CFGF_NONE),
                            CFG_STR("time_show_en_1", 0, CFGF_NONE),
                            CFG_STR("time_coord_x_1", 0, CFGF_NONE),
                            CFG_STR("time_coord_y_1", 0, CFGF_NONE),
                            CFG_STR("time_show_mode_1", 0, CFGF_NONE),
                            CFG_STR("text_boot_en_2", 0, CFGF_NONE),
                            CFG_STR("text_show_en_2", 0, CFGF_NONE),
                            CFG_STR("text_coord_x_2", 0, CFGF_NONE),
                            CFG_STR("text_coord_y_2", 0, CFGF_NONE),
                            CFG_STR("text_osd_str_2", 0, CFGF_NONE),
                            CFG_STR("time_boot_en_2", 0, CFGF_NONE),
                            CFG_STR("time_show_en_2", 0, CFGF_NONE),
                            CFG_STR("time_coord_x_2", 0, CFGF_NONE),
                            CFG_STR("time_coord_y_2", 0, CFGF_NONE),
                            CFG_STR("time_show_mode_2", 0, CFGF_NONE),
                            CFG_END()};

cfg_opt_t passwd_opts[] = {CFG_STR("username", 0, CFGF_NONE), CFG_STR("userpasswd", 0, CFGF_NONE),
                           CFG_STR("guestname", 0, CFGF_NONE), CFG_STR("guestpasswd", 0, CFGF_NONE), CFG_END()};

// The formats are matched to conf_log_style by position: missing with a number, missing and kept,
// missing with a text, invalid, stored number, stored text. They are picked at run time, so the
// compiler can't check them against their arguments; swapping the last two would make %s read an
// integer. The record, overlay and passwd readers share this style.
const conf_log_style kRecordStyle = {
    "%s is NULL,set default %d", "%s is NULL", "%s is NULL,set default %s", "%s is invalid!", "%s %d", "%s %s",
};

media_config_t &C = g_media_config;

// The full int32 range, for rules that accept every number. Since conf_atoi clamps to the same
// range, such a rule has no invalid values.
constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;

// auto_record accepts only 1: "1" gives 1, while "0", "7" and "abc" fall outside [1, 1] and take
// the invalid value 0 without a log line. For type, "3" also becomes 0 but is logged as invalid. A
// duration of "10min" is read as 10, and "5000000000" is clamped to 2147483647. The limit of 16
// for prename leaves out the terminator, so the field must hold at least 17 characters.
const conf_rule kRecordRules[] = {
    CONF_QUIET(CONF_NUM("auto_record", &C.gConfig_record_auto_enable, 1, 1, 0, 0, "record_auto_enable_str",
                        "gConfig_record_auto_enable")),
    CONF_NUM("duration", &C.gConfig_record_duration, kMin, kMax, 0, CONF_KEEP, "record_duration_str",
             "gConfig_record_duration"),
    CONF_ARRAY("prename", C.gConfig_record_prename, 16, "KRV", "record_prename_str", "gConfig_record_prename"),
    CONF_NUM("type", &C.gConfig_record_type, 0, 1, 0, 0, "record_type_str", "gConfig_record_type"),
};

// The overlay keys, interpreted in pairs (main stream, then sub stream). The log words say
// bool_en for the keys spelled boot_en.
#define OVERLAY_SWITCH(key, field, word, name) CONF_NUM(key, field, 0, 1, 0, CONF_KEEP, word, name)
// Takes negative numbers too, so "-20" is stored as -20; a missing key gives 0.
#define OVERLAY_NUM(key, field, word, name) CONF_NUM(key, field, kMin, kMax, 0, CONF_KEEP, word, name)
// The switches here are number rules limited to 0 and 1, unlike CONF_SWITCH: "2" is logged as
// invalid and leaves the field as it was, where CONF_SWITCH would turn it into 1. Overlay texts
// are cut to 63 characters plus the terminator.
const conf_rule kOverlayRules[] = {
    OVERLAY_SWITCH("text_boot_en_1", &C.gConfig_overlay_text_bool_en[0], "overlay_text_bool_en_1_str",
                   "gConfig_overlay_text_bool_en[0]"),
    OVERLAY_SWITCH("text_boot_en_2", &C.gConfig_overlay_text_bool_en[1], "overlay_text_bool_en_2_str",
                   "gConfig_overlay_text_bool_en[1]"),
    OVERLAY_SWITCH("text_show_en_1", &C.gConfig_overlay_text_show_en[0], "overlay_text_show_en_1_str",
                   "gConfig_overlay_text_show_en[0]"),
    OVERLAY_SWITCH("text_show_en_2", &C.gConfig_overlay_text_show_en[1], "overlay_text_show_en_2_str",
                   "gConfig_overlay_text_show_en[1]"),
    OVERLAY_NUM("text_coord_x_1", &C.gConfig_overlay_text_coord_x[0], "overlay_text_coord_x_1_str",
                "gConfig_overlay_text_coord_x[0]"),
    OVERLAY_NUM("text_coord_x_2", &C.gConfig_overlay_text_coord_x[1], "overlay_text_coord_x_2_str",
                "gConfig_overlay_text_coord_x[1]"),
    OVERLAY_NUM("text_coord_y_1", &C.gConfig_overlay_text_coord_y[0], "overlay_text_coord_y_1_str",
                "gConfig_overlay_text_coord_y[0]"),
    OVERLAY_NUM("text_coord_y_2", &C.gConfig_overlay_text_coord_y[1], "overlay_text_coord_y_2_str",
                "gConfig_overlay_text_coord_y[1]"),
    CONF_ARRAY("text_osd_str_1", C.gConfig_overlay_text_osd_str[0], 63, "IP Camera", "overlay_text_osd_str_1_str",
               "gConfig_overlay_text_osd_str[0]"),
    CONF_ARRAY("text_osd_str_2", C.gConfig_overlay_text_osd_str[1], 63, "IP Camera", "overlay_text_osd_str_2_str",
               "gConfig_overlay_text_osd_str[1]"),
    OVERLAY_SWITCH("time_boot_en_1", &C.gConfig_overlay_date_bool_en[0], "overlay_time_bool_en_1_str",
                   "gConfig_overlay_date_bool_en[0]"),
    OVERLAY_SWITCH("time_boot_en_2", &C.gConfig_overlay_date_bool_en[1], "overlay_time_bool_en_2_str",
                   "gConfig_overlay_date_bool_en[1]"),
    OVERLAY_SWITCH("time_show_en_1", &C.gConfig_overlay_date_show_en[0], "overlay_time_show_en_1_str",
                   "gConfig_overlay_date_show_en[0]"),
    OVERLAY_SWITCH("time_show_en_2", &C.gConfig_overlay_date_show_en[1], "overlay_time_show_en_2_str",
                   "gConfig_overlay_date_show_en[1]"),
    OVERLAY_NUM("time_coord_x_1", &C.gConfig_overlay_date_coord_x[0], "overlay_time_coord_x_1_str",
                "gConfig_overlay_date_coord_x[0]"),
    OVERLAY_NUM("time_coord_x_2", &C.gConfig_overlay_date_coord_x[1], "overlay_time_coord_x_2_str",
                "gConfig_overlay_date_coord_x[1]"),
    OVERLAY_NUM("time_coord_y_1", &C.gConfig_overlay_date_coord_y[0], "overlay_time_coord_y_1_str",
                "gConfig_overlay_date_coord_y[0]"),
    OVERLAY_NUM("time_coord_y_2", &C.gConfig_overlay_date_coord_y[1], "overlay_time_coord_y_2_str",
                "gConfig_overlay_date_coord_y[1]"),
    OVERLAY_NUM("time_show_mode_1", &C.gConfig_overlay_date_show_mode[0], "overlay_time_show_mode_1_str",
                "gConfig_overlay_date_show_mode[0]"),
    OVERLAY_NUM("time_show_mode_2", &C.gConfig_overlay_date_show_mode[1], "overlay_time_show_mode_2_str",
                "gConfig_overlay_date_show_mode[1]"),
};

// Passwords are never logged (no field name).
const conf_rule kPasswdRules[] = {
    CONF_NULL_MSG(CONF_TEXT("username", &C.gConfig_username, 128, "admin", nullptr, "gConfig_username"),
                  "username_str is NULL"),
    CONF_NULL_MSG(CONF_TEXT("userpasswd", &C.gConfig_userpasswd, 1024, KRV_FACTORY_USER_PASSWD, nullptr, nullptr),
                  "userpasswd_str is NULL"),
    CONF_NULL_MSG(CONF_TEXT("guestname", &C.gConfig_guestname, 128, "guest", nullptr, "gConfig_guestname"),
                  "guestname_str is NULL"),
    CONF_NULL_MSG(CONF_TEXT("guestpasswd", &C.gConfig_guestpasswd, 1024, KRV_FACTORY_GUEST_PASSWD, nullptr, nullptr),
                  "guestpasswd_str is NULL"),
};

} // namespace

// Returns -1 when the file can't be read, and then no rule has run, so the record fields keep
// their values.
int parse_record_config(const char *config_path)
{
    // The reader holds the lock of this file kind until the function returns. The lock is not
    // recursive, so nothing called from here may create another reader of the same kind.
    CONF_READER(rd, g_record_conf_kind, kRecordStyle);
    if (rd.parse(config_path) < 0)
        return -1;
    // The missing values apply only to keys that no read since start-up has found. A key removed
    // from the file later still has its last text, and the rule converts that text again.
    rd.apply(kRecordRules);
    rd.log(LOG_INFO, "parse record config end ok.");
    return 0;
}

// Works like parse_record_config, but under its own file kind, so reading the overlay file doesn't
// wait for a read of the record file.
int parse_overlay_config(const char *config_path)
{
    CONF_READER(rd, g_overlay_conf_kind, kRecordStyle);
    if (rd.parse(config_path) < 0)
        return -1;
    rd.apply(kOverlayRules);
    rd.log(LOG_INFO, "parse overlay config end ok.");
    return 0;
}

// Unlike the two readers above, this one opens the file itself before the parse, and it returns -1
// only when that open fails; the account fields then stay as they are.
int parse_passwd_config(const char *config_path)
{
    CONF_READER(rd, g_passwd_conf_kind, kRecordStyle);
    // Logged before the open, so that a failed open also has its path in the log.
    rd.log(LOG_INFO, "config_path:%s", config_path);
    // Without O_CREAT a missing file is an error and isn't created. O_RDWR makes the open fail for
    // a file that can be read but not written, and O_NOFOLLOW makes it fail when the last part of
    // the path is a symbolic link.
    int fd = open(krv_cpath(config_path), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        rd.log(LOG_ERR, "open passwd.conf fail: %s", strerror(errno));
        return -1;
    }
    // The descriptor served only to test the open; parse is given the path, not the descriptor.
    close(fd);
    // The nullptr drops parse's own path line, which was already logged above.
    rd.parse(config_path, nullptr);
    rd.apply(kPasswdRules);
    return 0;
}

// The kinds stand outside the unnamed namespace because the header declares them extern, and below
// the option tables so that those are initialised first. The order between source files isn't
// fixed, so a static initialiser elsewhere must not run these readers.
conf_file_kind g_record_conf_kind(record_opts);
conf_file_kind g_overlay_conf_kind(overlay_opts);
conf_file_kind g_passwd_conf_kind(passwd_opts);
