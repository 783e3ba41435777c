// The section readers of /data/netport.conf: each re-reads the file with the full reader's key
// table, compares its own keys with the settings record and takes the new values.
#include "config/parse_config.h"
#include "config/parse_config_apply.h"
#include "config/parse_config_reader.h"
#include "config/srt_settings.h"

#include <atomic>
#include <cstring>
#include <string>

namespace
{

// The formats fill conf_log_style by position, so their order matters: a %d entry swapped with a
// %s entry would hand the logger an argument of the wrong type.
const conf_log_style kSectionStyle = {
    "%s is NULL,set default %d", "%s is NULL", "%s is NULL,set default %s", "%s is invalid!", "%s %d", "%s %s",
};

media_config_t &C = g_media_config;

constexpr int32_t kMax = INT32_MAX;
constexpr int32_t kSrtCaller = 1;
// Caller mode is not listed: take_srt_mode falls back to kSrtCaller for a word that matches
// neither entry. The null entry ends the list.
const conf_word kSrtModes[] = {{"listener", 0}, {"rendezvous", 2}, {nullptr, 0}};

// The value of a rule's field before its key is taken, to tell whether taking it changed it.
class field_before
{
public:
    // The rule is held by reference and its field is read again in changed(), so the rule must
    // outlive this object. Without CONV_TEXT the field is read as an int32_t, so a narrower field
    // cannot be tracked this way.
    explicit field_before(const conf_rule &rule) : rule_(rule)
    {
        if (is_text()) {
            const char *t = *static_cast<const char **>(rule.field);
            had_text_ = t != nullptr;
            // The characters are copied, not the pointer, so the same text at a new address does
            // not count as a change.
            text_ = conf_text_or_empty(t);
        } else {
            value_ = *static_cast<int32_t *>(rule.field);
        }
    }

    bool changed() const
    {
        if (!is_text())
            return *static_cast<int32_t *>(rule_.field) != value_;
        const char *t = *static_cast<const char **>(rule_.field);
        // The null test is separate so that going from a null field to an empty text still counts
        // as a change.
        return (t != nullptr) != had_text_ || text_ != conf_text_or_empty(t);
    }

private:
    bool is_text() const { return rule_.conv == CONV_TEXT; }

    const conf_rule &rule_;
    bool had_text_ = false;
    std::string text_;
    int32_t value_ = 0;
};

// One key of a section: -1 when it is missing (after the rule's missing-key line), else 1 when
// taking it changed the field and 0 when not.
int take_key(conf_reader &rd, const conf_rule &rule)
{
    // The key is looked up before the rule is applied, so a missing key leaves the field as it
    // was, even if the rule has a default.
    if (!rd.text(rule.key)) {
        if (rule.null_msg)
            rd.log(LOG_ERR, "%s", rule.null_msg);
        return -1;
    }
    field_before before(rule);
    rd.apply(rule);
    return before.changed() ? 1 : 0;
}

// A key of the SRT section; its text is logged when found, except the passphrase's.
struct srt_key {
    conf_rule rule;
    bool secret;
};

// Takes the keys in order; -1 at the first missing one.
template <size_t N> int take_srt_keys(conf_reader &rd, const srt_key (&keys)[N], bool &changed)
{
    for (const srt_key &k : keys) {
        int r = take_key(rd, k.rule);
        if (r < 0)
            return -1;
        if (!k.secret)
            rd.log(LOG_INFO, "%s %s", k.rule.key, rd.text(k.rule.key));
        changed = changed || r == 1;
    }
    return 0;
}

// An out-of-range number keeps the old value. The fallback for a missing key is not reached in
// this section, since take_key returns first.
#define SRT_NUM(key, field, lo, msg) \
    CONF_NULL_MSG(CONF_NUM(key, field, lo, kMax, CONF_KEEP, CONF_KEEP, nullptr, nullptr), msg)
#define SRT_TEXT(key, field, limit, msg) CONF_NULL_MSG(CONF_TEXT(key, field, limit, nullptr, nullptr, nullptr), msg)

// The array order is the order of reading, and a missing key stops the rest: without srt_latency,
// the five keys above it are taken and the section still returns -1. That key has no missing-key
// text, so take_key logs nothing for it.
const srt_key kSrtKeys[] = {
    {SRT_TEXT("srt_server", &C.gConfig_srt_server, 64, "netport_srt_server_str is NULL"), false},
    {SRT_NUM("srt_port", &C.gConfig_srtport, 1, "netport_srtport_str is NULL"), false},
    {SRT_TEXT("srt_addr", &C.gConfig_srtip, 32, "netport_srtip_str is NULL"), false},
    // A key length of 0 (no encryption) is taken here, unlike at start-up.
    {SRT_NUM("srt_passsid", &C.gConfig_srtpassid, 0, "netport_srt_passid_str is NULL"), false},
    {SRT_TEXT("srt_passstr", &C.gConfig_srtpassstr, SIZE_MAX, "netport_srt_passstr_str is NULL"), true},
    {CONF_NUM("srt_latency", &C.gConfig_srt_latency, 20, 8000, CONF_KEEP, CONF_KEEP, nullptr, nullptr), false},
};

const srt_key kSrtStreamKeys[] = {
    {SRT_TEXT("srt_streamid_str", &C.gConfig_srt_streamid, SIZE_MAX, "netport_srt_streamid_str is NULL"), false},
    {SRT_NUM("srt_bw_precent", &C.gConfig_srt_bw_precent, 1, "netport_srt_bw_precent_str is NULL"), false},
    // 0 (no FEC) must be taken too, or FEC could not be switched off by an apply.
    {SRT_NUM("srt_fec_filter", &C.gConfig_srt_fec_filter, 0, "netport_srt_fec_filter_str is NULL"), false},
};

const conf_rule kSrtEn = CONF_NULL_MSG(CONF_SWITCH("srt_en", &C.gConfig_srt_en, CONF_KEEP, nullptr, nullptr),
                                       "netport_srt_en_str is NULL");

// The mode is a byte in the record, read through a word rule on a copy.
int take_srt_mode(conf_reader &rd, bool &changed)
{
    const char *t = rd.text("srt_mode");
    if (!t)
        return -1;
    rd.log(LOG_INFO, "srt_mode %s", t);
    // A word the table lacks gives caller mode: "listener" is stored as 0, "rendezvous" as 2, and
    // "caller" or a misspelt word as 1.
    const conf_word *w = conf_match_word(t, kSrtModes);
    uint8_t mode = (uint8_t)(w ? w->value : kSrtCaller);
    changed = changed || mode != C.gConfig_srt_mode;
    C.gConfig_srt_mode = mode;
    return 0;
}

// The file's srt_streamid_en only decides whether the change counts: the stream id goes with
// caller mode, whatever the file says.
int take_srt_streamid_en(conf_reader &rd, bool &changed)
{
    const char *t = rd.text("srt_streamid_en");
    if (!t)
        return -1;
    rd.log(LOG_INFO, "srt_streamid_en %s", t);
    // Only the first character counts: "0" and "01" read as 0, "1" and "on" as 1.
    int32_t flag = t[0] == '0' ? 0 : 1;
    changed = changed || flag != C.gConfig_srt_stream_id_en;
    // Uses the mode that take_srt_mode has just stored, so that call must come first.
    C.gConfig_srt_stream_id_en = C.gConfig_srt_mode == kSrtCaller ? 1 : 0;
    return 0;
}

const conf_rule kMcastRules[] = {
    CONF_NULL_MSG(CONF_SWITCH("mcast_en", &C.gConfig_mcast_en, CONF_KEEP, nullptr, "gConfig_mcast_en"),
                  "netport_mcast_en_str is NULL"),
    CONF_NULL_MSG(CONF_TEXT("mcast_addr", &C.gConfig_mcastip, 32, nullptr, nullptr, "netport_mcastip_str"),
                  "netport_mcastip_str is NULL"),
    CONF_NULL_MSG(CONF_NUM("mcast_port", &C.gConfig_mcastport, 1, kMax, CONF_KEEP, CONF_KEEP, nullptr,
                           "gConfig_mcastport"),
                  "netport_mcastport_str is NULL"),
};

// FreeD: a missing key takes its default and never counts as a change.
const conf_rule kFreedEn = CONF_NULL_MSG(
    CONF_SWITCH("freedoutput_en", &C.gConfig_freedoutput_en, 0, nullptr, "gConfig_freedoutput_en:"),
    "freedoutput_en_str is NULL");
// A missing destination clears the stored one instead of keeping it, so the field has to be tested
// for null before it is logged.
const conf_rule kFreedDest = CONF_TEXT("freeddestip", &C.gConfig_freeddest_ip, 1024, CONF_TEXT_CLEAR, nullptr, nullptr);
const conf_rule kFreedPorts[] = {
    CONF_NULL_MSG(CONF_NUM("freeddataport", &C.gConfig_freeddataport, 0, kMax, 19148, CONF_KEEP, nullptr, nullptr),
                  "freeddataport_str is NULL"),
    CONF_NULL_MSG(CONF_NUM("freedctrlport", &C.gConfig_freedctrlport, 0, kMax, 19147, CONF_KEEP, nullptr, nullptr),
                  "freedctrlport_str is NULL"),
};
// Runs parallel to kFreedPorts and is indexed with the same counter, so both arrays must keep the
// same length and order.
const char *const kFreedPortNames[] = {"gConfig_freeddataport", "gConfig_freedctrlport"};

// A missing key bypasses take_key, which would return -1 and leave the field alone. If
// freeddataport was 5000 and its line is removed, the rule sets 19148 and the caller still sees 0.
int take_freed_key(conf_reader &rd, const conf_rule &rule)
{
    if (!rd.text(rule.key)) {
        rd.apply(rule);
        return 0;
    }
    return take_key(rd, rule);
}

// The GB/T 28181 server keys; a missing one keeps its field.
#define SIP_TEXT(key, field, name, msg) CONF_NULL_MSG(CONF_TEXT(key, field, 168, nullptr, nullptr, name), msg)
// Applied as a block with no before-and-after comparison, so a new value is not reported. The
// transport protocol is stored here as text; the number derived from it is set after the block.
const conf_rule kSipRules[] = {
    SIP_TEXT("sipserver_en", &C.gConfig_sipserver_en, "gConfig_sipserver_en", "sipserver_en_str is NULL"),
    SIP_TEXT("sipserver_domainname", &C.gConfig_sipserver_domainname, "gConfig_sipserver_domainname",
             "sipserver_domainname_str is NULL"),
    SIP_TEXT("sipserver_id", &C.gConfig_sipserver_id, "gConfig_sipserver_id", "sipserver_id_str is NULL"),
    SIP_TEXT("sipserver_ipaddr", &C.gConfig_sipserver_ipaddr, "gConfig_sipserver_ipaddr",
             "sipserver_ipaddr_str is NULL"),
    SIP_TEXT("sipserver_port", &C.gConfig_sipserver_port, "gConfig_sipserver_port", "sipserver_port_str is NULL"),
    SIP_TEXT("sipdevice_ipc_id", &C.gConfig_sipdevice_ipc_id, "gConfig_sipdevice_ipc_id",
             "sipdevice_ipc_id_str is NULL"),
    // The SIP password is never logged.
    SIP_TEXT("sipdevice_ipc_pw", &C.gConfig_sipdevice_ipc_pw, nullptr, "sipdevice_ipc_password_str is NULL"),
    CONF_TEXT("sipdevice_ipc_alarm_id", &C.gConfig_sipdevice_ipc_alarm_id, 168, nullptr, nullptr,
              "gConfig_sipdevice_ipc_alarm_id"),
    SIP_TEXT("sipdevice_reg_expiry", &C.gConfig_sipdevice_reg_expiry, "gConfig_sipdevice_reg_expiry",
             "sipdevice_register_expiry_str is NULL"),
    SIP_TEXT("sipsession_transport_protocol", &C.gConfig_sip_protocol_str, "gConfig_sip_protocol_str",
             "gConfig_sip_protocol_str is NULL"),
};
const conf_rule kSipChannelRules[] = {
    CONF_NULL_MSG(CONF_TEXT("sip_main_channel_id", &C.gConfig_sip_main_channel_id, 168, "1", nullptr,
                            "gConfig_sip_main_channel_id"),
                  "sip_main_channel_id_str is NULL"),
    CONF_NULL_MSG(CONF_TEXT("sip_sub_channel_id", &C.gConfig_sip_sub_channel_id, 168, "2", nullptr,
                            "gConfig_sip_sub_channel_id"),
                  "sip_sub_channel_id_str is NULL"),
};

} // namespace

// Returns 1 when a value changed, 0 when none did and -1 when the file cannot be parsed or a key
// is missing. Keys taken before the missing one stay in the record, so -1 does not mean that
// nothing was altered.
int parse_netport_srt_config(const char *config_path)
{
    CONF_READER(rd, g_netport_conf_kind, kSectionStyle);
    // The file is parsed before the lock is taken, so the SRT threads do not wait for it to be
    // read.
    if (rd.parse(config_path, "srt_config_path: %s") < 0)
        return -1;
    // The SRT threads copy these fields under the same lock.
    std::lock_guard<std::mutex> lock(srt_settings_mutex());
    bool changed = false;
    int r = take_key(rd, kSrtEn);
    if (r < 0)
        return -1;
    // The text cannot be null here: a missing srt_en has already returned.
    rd.log(LOG_INFO, "srt_en %s", rd.text("srt_en"));
    changed = r == 1;
    // The || chain fixes the order and stops at the first -1. The mode has to come before the
    // stream id switch, which is derived from it.
    if (take_srt_mode(rd, changed) < 0 || take_srt_keys(rd, kSrtKeys, changed) < 0 ||
        take_srt_streamid_en(rd, changed) < 0 || take_srt_keys(rd, kSrtStreamKeys, changed) < 0)
        return -1;
    rd.log(LOG_INFO, "parse netport srt config end ok.");
    return changed ? 1 : 0;
}

// Gives 1, 0 or -1 as the SRT reader does, and a missing key likewise ends it with the earlier
// keys already stored.
int parse_netport_multicast_config(const char *config_path)
{
    CONF_READER(rd, g_netport_conf_kind, kSectionStyle);
    if (rd.parse(config_path) < 0)
        return -1;
    bool changed = false;
    for (const conf_rule &rule : kMcastRules) {
        int r = take_key(rd, rule);
        if (r < 0)
            return -1;
        changed = changed || r == 1;
    }
    return changed ? 1 : 0;
}

// Here -1 means only that the file could not be parsed: a file without any FreeD key gives 0 after
// the defaults are stored.
int parse_netport_freed_config(const char *config_path)
{
    CONF_READER(rd, g_netport_conf_kind, kSectionStyle);
    if (rd.parse(config_path) < 0)
        return -1;
    bool changed = take_freed_key(rd, kFreedEn) == 1;
    if (take_freed_key(rd, kFreedDest) == 1)
        changed = true;
    if (C.gConfig_freeddest_ip)
        rd.log(LOG_INFO, "gConfig_freeddest_ip: %s", C.gConfig_freeddest_ip);
    for (size_t i = 0; i < sizeof kFreedPorts / sizeof kFreedPorts[0]; i++) {
        if (take_freed_key(rd, kFreedPorts[i]) == 1) {
            changed = true;
            rd.log(LOG_INFO, "%s %d", kFreedPortNames[i], *static_cast<int32_t *>(kFreedPorts[i].field));
        }
    }
    return changed ? 1 : 0;
}

// Reports only the switch: the result is 1 when ntp_en changed, while a new zone, address or
// interval alone is taken but gives 0. Missing keys do not fail the call.
int parse_netport_ntp_config(const char *config_path)
{
    CONF_READER(rd, g_netport_conf_kind, kSectionStyle);
    if (rd.parse(config_path, "ntp_config_path: %s") < 0)
        return -1;
    // The NTP thread reads the switch atomically; it is taken on a copy and stored once.
    std::atomic_ref<int32_t> en_ref(C.gConfig_ntp_en);
    // The copy starts as the old value, so a missing or refused ntp_en leaves it alone and the
    // store below writes the same value back.
    int32_t old_en = en_ref.load(), en = old_en;
    rd.apply(CONF_NULL_MSG(CONF_SWITCH("ntp_en", &en, CONF_KEEP, nullptr, "gConfig_ntp_en"), "ntp_en_str is NULL"));
    en_ref.store(en);
    rd.apply(CONF_NULL_MSG(CONF_TEXT("ntp_time_zone", &C.gConfig_ntp_time_zone, 64, nullptr, nullptr,
                                     "gConfig_ntp_time_zone"),
                           "gConfig_ntp_time_zone_str is NULL"));
    rd.apply(CONF_NULL_MSG(CONF_TEXT("ntp_addr", &C.gConfig_ntp_addr, 64, nullptr, nullptr, "gConfig_ntp_addr"),
                           "gConfig_ntp_addr is NULL"));
    rd.apply(CONF_NULL_MSG(CONF_NUM("ntp_time_interval", &C.gConfig_ntp_time_interval, 1, kMax, CONF_KEEP, CONF_KEEP,
                                    nullptr, "gConfig_ntp_time_interval"),
                           "ntp_time_interval_str is NULL"));
    return en != old_en ? 1 : 0;
}

int parse_netport_onvif_config(const char *config_path)
{
    CONF_READER(rd, g_netport_conf_kind, kSectionStyle);
    if (rd.parse(config_path, "onvif_config_path: %s") < 0)
        return -1;
    // The temporary rule lasts until the return expression is done, which covers the reference
    // field_before holds inside take_key.
    return take_key(rd, CONF_NULL_MSG(CONF_SWITCH("onvif_en", &C.gConfig_onvif_en, CONF_KEEP, nullptr,
                                                  "gConfig_onvif_en"),
                                      "gConfig_onvif_str is NULL"));
}

// Only checks that the file parses and takes no value from it; reload_netport_28181_config is what
// stores the settings.
int parse_netport_gb28181_config(const char *config_path)
{
    CONF_READER(rd, g_netport_conf_kind, kSectionStyle);
    return rd.parse(config_path) < 0 ? -1 : 0;
}

// Returns 0 once the file has parsed, with no word on what changed. Missing keys do not fail it:
// the server keys keep their values and the channel ids fall back to "1" and "2".
int reload_netport_28181_config(void)
{
    CONF_READER(rd, g_netport_conf_kind, kSectionStyle);
    if (rd.parse("/data/netport.conf") < 0)
        return -1;
    rd.apply(kSipRules);
    const char *proto = rd.text("sipsession_transport_protocol");
    if (proto) {
        // Only the first three letters are compared, in all lower or all upper case: "tcp" and
        // "TCP" give 1, while "udp" and "Tcp" give 0. Without the key the old number stays.
        C.gConfig_sip_protocol = (strncmp(proto, "tcp", 3) == 0 || strncmp(proto, "TCP", 3) == 0) ? 1 : 0;
        rd.log(LOG_INFO, "sip_protocol_str = %s, gConfig_sip_protocol = %d", proto, C.gConfig_sip_protocol);
    }
    // Not read from the file: each reload sets it to "1".
    conf_text_set(&C.gConfig_sip_stream_channels, "1", 1);
    rd.apply(kSipChannelRules);
    rd.log(LOG_INFO, "parse netport config end ok.");
    return 0;
}
