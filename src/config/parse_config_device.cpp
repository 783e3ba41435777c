// Readers of /data/ndi_config.conf (NDI sender), /data/devinfo.conf (device name and type) and
// /data/gbdevice.conf (GB/T 28181 identity), and the identity getters of the GB/T 28181 client.
#include "config/parse_config.h"
#include "config/parse_config_reader.h"
#include "stream/ndi/ndi_sender.h"

#include "krv_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

// A line of the file reaches libconfuse only if its key is declared here; other keys are dropped.
// The default of 0 makes cfg_getstr return null for a key the file lacks, and parse then leaves
// the slot from an earlier read in place. CFG_END must stay last, because parse and declared walk
// the table until they meet a null name.
cfg_opt_t ndi_opts[] = {CFG_STR("channelName", 0, CFGF_NONE),
                        CFG_STR("group", 0, CFGF_NONE),
                        CFG_STR("discovery_en", 0, CFGF_NONE),
                        CFG_STR("discovery_server", 0, CFGF_NONE),
                        CFG_STR("transmit_protocol", 0, CFGF_NONE),
                        CFG_STR("multicast_ip", 0, CFGF_NONE),
                        CFG_STR("multicast_mask", 0, CFGF_NONE),
                        CFG_STR("multicast_ttl", 0, CFGF_NONE),
                        CFG_STR("fullndi_en", 0, CFGF_NONE),
                        CFG_STR("ndi_en", 0, CFGF_NONE),
                        CFG_STR("failover_src_name", 0, CFGF_NONE),
                        CFG_STR("failover_src_url", 0, CFGF_NONE),
                        CFG_STR("genlock_src_name", 0, CFGF_NONE),
                        CFG_STR("genlock_src_url", 0, CFGF_NONE),
                        CFG_STR("find_ips", 0, CFGF_NONE),
                        CFG_STR("find_groups", 0, CFGF_NONE),
                        CFG_END()};

cfg_opt_t devinfo_opts[] = {CFG_STR("devname", 0, CFGF_NONE), CFG_STR("devtype", 0, CFGF_NONE), CFG_END()};

cfg_opt_t gbdevice_opts[] = {CFG_STR("device_model", 0, CFGF_NONE), CFG_STR("device_name", 0, CFGF_NONE),
                             CFG_STR("manufacturer", 0, CFGF_NONE), CFG_STR("firmware_version", 0, CFGF_NONE),
                             CFG_END()};

// apply_int passes the field's number along with the "is NULL" and "is invalid!" formats too; they
// leave it unused, which printf permits.
const conf_log_style kDeviceStyle = {
    "%s is NULL,set default %d", "%s is NULL", "%s is NULL,set default %s", "%s is invalid!", "%s:%d", "%s:%s",
};

// What a missing gbdevice.conf is replaced with: four lines, each followed by an empty line.
const char kGbdeviceDefault[] = "device_model = \"Camera\"\n\n"
                                "device_name = \"HD Camera\"\n\n"
                                "manufacturer = \"KRV\"\n\n"
                                "firmware_version = \"V1.0\"\n\n";

// The rule tables below hold addresses of fields in this object, so applying a rule writes
// straight into the shared configuration.
media_config_t &C = g_media_config;

// Matching is by prefix and case-sensitive, and the first hit wins: "TCP" and "TCP/x" both give
// TCP, "tcp" matches nothing and falls back to RUDP. "UDP" does not hit the RUDP entry, since the
// comparison starts at the first character. The null entry ends the search.
const conf_word kTransmitProtocols[] = {{"RUDP", NDI_TRANSMIT_PROTOCOL_RUDP},
                                        {"TCP", NDI_TRANSMIT_PROTOCOL_TCP},
                                        {"UDP", NDI_TRANSMIT_PROTOCOL_UDP},
                                        {"Multicast", NDI_TRANSMIT_PROTOCOL_MULTICAST},
                                        {nullptr, 0}};

// With these bounds no number is refused. conf_atoi has already clamped the value, so 99999999999
// is stored as 2147483647, and a text without digits as 0.
constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;

// fullndi_en and ndi_en are accepted and not interpreted.
const conf_rule kNdiRules[] = {
    CONF_TEXT("channelName", &C.gConfig_ndi_channelName, 31, nullptr, "channelName_str", "gConfig_ndi_channelName"),
    CONF_TEXT("group", &C.gConfig_group, 168, nullptr, "group_str", "gConfig_group"),
    CONF_NUM("discovery_en", &C.gConfig_ndi_discovery_en, kMin, kMax, 0, CONF_KEEP, "discovery_en_str",
             "gConfig_ndi_discovery_en"),
    CONF_TEXT("discovery_server", &C.gConfig_ndi_discovery_server, 168, nullptr, "gConfig_ndi_discovery_server",
              "gConfig_ndi_discovery_server"),
    CONF_NULL_MSG(CONF_WORD("transmit_protocol", &C.gConfig_ndi_transmit_protocol, kTransmitProtocols,
                            NDI_TRANSMIT_PROTOCOL_RUDP, NDI_TRANSMIT_PROTOCOL_RUDP, nullptr,
                            "gConfig_ndi_transmit_protocol"),
                  "transmit_protocol_str is NULL, set NDI_TRANSMIT_PROTOCOL_RUDP"),
    CONF_TEXT("multicast_ip", &C.gConfig_ndi_multicast_ip, 168, nullptr, "multicast_ip_str",
              "gConfig_ndi_multicast_ip"),
    CONF_TEXT("multicast_mask", &C.gConfig_ndi_multicast_mask, 168, nullptr, "multicast_mask_str",
              "gConfig_ndi_multicast_mask"),
    CONF_NUM("multicast_ttl", &C.gConfig_ndi_multicast_ttl, kMin, kMax, 0, CONF_KEEP, "multicast_ttl_str",
             "gConfig_ndi_multicast_ttl"),
    CONF_TEXT("failover_src_name", &C.gConfig_ndi_failver_name, 1024, nullptr, nullptr, "gConfig_ndi_failver_name"),
    CONF_TEXT("failover_src_url", &C.gConfig_ndi_failver_url, 1024, nullptr, nullptr, "gConfig_ndi_failver_url"),
    CONF_TEXT("genlock_src_name", &C.gConfig_ndi_genlock_srcName, 1024, nullptr, nullptr,
              "gConfig_ndi_genlock_srcName"),
    CONF_TEXT("genlock_src_url", &C.gConfig_ndi_genlock_srcUrl, 1024, nullptr, nullptr, "gConfig_ndi_genlock_srcUrl"),
    CONF_TEXT("find_ips", &C.gConfig_ndi_find_ips, 1024, nullptr, nullptr, "gConfig_ndi_find_ips"),
    CONF_TEXT("find_groups", &C.gConfig_ndi_find_groups, 1024, nullptr, nullptr, "gConfig_ndi_find_groups"),
};

// Texts are cut by bytes: a devname of 200 bytes is stored as its first 128. With nullptr as the
// missing text, a key without a slot leaves the field as it was.
const conf_rule kDevinfoRules[] = {
    CONF_TEXT("devname", &C.gConfig_devinfo_name, 128, nullptr, "devinfo_name_str", "gConfig_devinfo_name"),
    CONF_TEXT("devtype", &C.gConfig_devinfo_type, 128, nullptr, "devinfo_type_str", "gConfig_devinfo_type"),
};

// A key without a slot leaves its field unchanged here as well; for the name and the model the
// getters below then fall back on the devinfo.conf values.
const conf_rule kGbdeviceRules[] = {
    CONF_TEXT("device_model", &C.gConfig_gbdevice_model, 32, nullptr, "gbdevice_model_str", "gbdevice_model_str"),
    CONF_TEXT("device_name", &C.gConfig_gbdevice_name, 32, nullptr, "gbdevice_name_str", "gbdevice_name_str"),
    CONF_TEXT("manufacturer", &C.gConfig_gbdevice_manufacturer, 32, nullptr, "gbdevice_manufact_str",
              "gbdevice_manufact_str"),
    CONF_TEXT("firmware_version", &C.gConfig_gbdevice_firmware_version, 32, nullptr, "gb_firmware_version_str",
              "gb_firmware_version_str"),
};

// These files count as readable only when they could also be written.
bool can_open_rw(conf_reader &rd, const char *config_path, const char *name)
{
    // Without O_CREAT a missing file fails here and is not created. The callers then return -1
    // before any slot or field has changed.
    int fd = open(krv_cpath(config_path), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        rd.log(LOG_ERR, "open %s fail: %s", name, strerror(errno));
        return false;
    }
    // The descriptor was only a probe; parse opens the file again by itself.
    close(fd);
    return true;
}

// Failures are logged and not reported to the caller, which goes on to parse the file and learns
// from that whether there is something to read.
void write_gbdevice_default(conf_reader &rd, const char *config_path)
{
    int fd = open(krv_cpath(config_path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        rd.log(LOG_ERR, "create %s fail: %s", config_path, strerror(errno));
        return;
    }
    // The - 1 keeps the string's terminating NUL out of the file.
    ssize_t n = write(fd, kGbdeviceDefault, sizeof kGbdeviceDefault - 1);
    if (n != (ssize_t)(sizeof kGbdeviceDefault - 1))
        rd.log(LOG_ERR, "write %s fail: %s", config_path, strerror(errno));
    close(fd);
}

// Null (never set) and empty both count as no text, so either one triggers the fallback in the
// getters.
bool has_text(const char *s)
{
    return s && s[0];
}

} // namespace

// Returns -1 only when the file cannot be opened for reading and writing. The result of parse is
// not passed on: if it fails, the rules work from the slots of the last successful read, or from
// their missing values when there are none.
int parse_ndi_config(const char *config_path)
{
    // The reader holds the lock of its kind until the function returns, so two threads reading
    // this file cannot mix their slots.
    CONF_READER(rd, g_ndi_conf_kind, kDeviceStyle);
    rd.log(LOG_INFO, "config_path:%s", config_path);
    if (!can_open_rw(rd, config_path, "ndi_config.conf"))
        return -1;
    // The null second argument stops parse from logging the path, which was logged just above.
    rd.parse(config_path, nullptr);
    rd.apply(kNdiRules);
    return 0;
}

// The two texts stored here are also the fallback of get_gbdevice_name and get_gbdevice_model, so
// a new devname can change the GB/T 28181 identity too.
int parse_devinfo_config(const char *config_path)
{
    CONF_READER(rd, g_devinfo_conf_kind, kDeviceStyle);
    rd.log(LOG_INFO, "config_path:%s", config_path);
    if (!can_open_rw(rd, config_path, "devinfo.conf"))
        return -1;
    rd.parse(config_path, nullptr);
    rd.apply(kDevinfoRules);
    return 0;
}

// Read access is enough here, unlike for the two files above. After the default has been written,
// the same call parses it, so device_name becomes "HD Camera" and the devinfo.conf name is no
// longer used as the fallback.
int parse_gbdevice_config(const char *config_path)
{
    CONF_READER(rd, g_gbdevice_conf_kind, kDeviceStyle);
    rd.log(LOG_INFO, "config_path:%s", config_path);
    int fd = open(krv_cpath(config_path), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        close(fd);
    else
        write_gbdevice_default(rd, config_path);
    // Returning before apply leaves the identity fields exactly as they were.
    if (rd.parse(config_path, nullptr) < 0)
        return -1;
    rd.apply(kGbdeviceRules);
    return 0;
}

// The returned pointer is not the caller's to free. A text stored by conf_text_set stays in a pool
// that is never emptied, so a pointer obtained before a later read of the file remains valid and
// shows the older text.
const char *get_gbdevice_name(void)
{
    return has_text(C.gConfig_gbdevice_name) ? C.gConfig_gbdevice_name : conf_text_or_empty(C.gConfig_devinfo_name);
}

const char *get_gbdevice_model(void)
{
    return has_text(C.gConfig_gbdevice_model) ? C.gConfig_gbdevice_model : conf_text_or_empty(C.gConfig_devinfo_type);
}

// devinfo.conf has no key for a firmware version, so there is no second source as for the name and
// the model.
const char *get_gbdevice_firmware_version(void)
{
    return conf_text_or_empty(C.gConfig_gbdevice_firmware_version);
}

// Each kind owns the slots and the lock for one file. Its constructor registers it, which is how
// conf_kinds_reset finds it and clears the slots. Until such a reset, a key removed from the file
// keeps the value last read.
conf_file_kind g_ndi_conf_kind(ndi_opts);
conf_file_kind g_devinfo_conf_kind(devinfo_opts);
conf_file_kind g_gbdevice_conf_kind(gbdevice_opts);
