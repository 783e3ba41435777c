// The full reader of /data/netport.conf (ports, addresses, RTSP authentication, RTMP links,
// ONVIF, multicast, SRT, NTP, GB/T 28181, FreeD) and the RTSP port of the Dante RTSP bridge.
#include "krv_log.h"
#include "krv_path.h"
#include "config/parse_config.h"
#include "config/parse_config_reader.h"
#include "config/srt_settings.h"
#include "control/communication.h"
#include "video/krv_video.h"
#include "control/net_command.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace
{

// Each key is declared as a string, whatever it holds; conversion to numbers and switches happens
// later, in the rules and the read functions. A new setting needs its key here as well as a rule,
// or its line is dropped as unknown. The spelling must match the file exactly, including
// srt_passsid and srt_bw_precent. onvif_auth_en is accepted but none of the rule tables below
// applies it.
cfg_opt_t netport_opts[] = {CFG_STR("httpport", 0, CFGF_NONE),
                            CFG_STR("ptzport", 0, CFGF_NONE),
                            CFG_STR("udpport", 0, CFGF_NONE),
                            CFG_STR("rtspport", 0, CFGF_NONE),
                            CFG_STR("visca_addr", 0, CFGF_NONE),
                            CFG_STR("pelcod_addr", 0, CFGF_NONE),
                            CFG_STR("pelcop_addr", 0, CFGF_NONE),
                            CFG_STR("rtsp_auth_en", 0, CFGF_NONE),
                            CFG_STR("rtmp1_en", 0, CFGF_NONE),
                            CFG_STR("rtmp1_mrl", 0, CFGF_NONE),
                            CFG_STR("rtmp1_video_en", 0, CFGF_NONE),
                            CFG_STR("rtmp1_audio_en", 0, CFGF_NONE),
                            CFG_STR("rtmp2_en", 0, CFGF_NONE),
                            CFG_STR("rtmp2_mrl", 0, CFGF_NONE),
                            CFG_STR("rtmp2_video_en", 0, CFGF_NONE),
                            CFG_STR("rtmp2_audio_en", 0, CFGF_NONE),
                            CFG_STR("rtmps_ca_file", 0, CFGF_NONE),
                            CFG_STR("onvif_en", 0, CFGF_NONE),
                            CFG_STR("onvif_auth_en", 0, CFGF_NONE),
                            CFG_STR("mcast_en", 0, CFGF_NONE),
                            CFG_STR("mcast_addr", 0, CFGF_NONE),
                            CFG_STR("mcast_port", 0, CFGF_NONE),
                            CFG_STR("srt_en", 0, CFGF_NONE),
                            CFG_STR("srt_mode", 0, CFGF_NONE),
                            CFG_STR("srt_server", 0, CFGF_NONE),
                            CFG_STR("srt_addr", 0, CFGF_NONE),
                            CFG_STR("srt_port", 0, CFGF_NONE),
                            CFG_STR("srt_passsid", 0, CFGF_NONE),
                            CFG_STR("srt_passstr", 0, CFGF_NONE),
                            CFG_STR("srt_latency", 0, CFGF_NONE),
                            CFG_STR("srt_streamid_en", 0, CFGF_NONE),
                            CFG_STR("srt_streamid_str", 0, CFGF_NONE),
                            CFG_STR("srt_bw_precent", 0, CFGF_NONE),
                            CFG_STR("srt_fec_filter", 0, CFGF_NONE),
                            CFG_STR("ntp_en", 0, CFGF_NONE),
                            CFG_STR("ntp_addr", 0, CFGF_NONE),
                            CFG_STR("ntp_time_zone", 0, CFGF_NONE),
                            CFG_STR("ntp_time_interval", 0, CFGF_NONE),
                            CFG_STR("sipserver_en", 0, CFGF_NONE),
                            CFG_STR("sipserver_domainname", 0, CFGF_NONE),
                            CFG_STR("sipserver_id", 0, CFGF_NONE),
                            CFG_STR("sipserver_ipaddr", 0, CFGF_NONE),
                            CFG_STR("sipserver_port", 0, CFGF_NONE),
                            CFG_STR("sipdevice_ipc_id", 0, CFGF_NONE),
                            CFG_STR("sipdevice_ipc_pw", 0, CFGF_NONE),
                            CFG_STR("sipdevice_ipc_alarm_id", 0, CFGF_NONE),
                            CFG_STR("sipdevice_reg_expiry", 0, CFGF_NONE),
                            CFG_STR("sipsession_transport_protocol", 0, CFGF_NONE),
                            CFG_STR("sip_main_channel_id", 0, CFGF_NONE),
                            CFG_STR("sip_sub_channel_id", 0, CFGF_NONE),
                            CFG_STR("freedoutput_en", 0, CFGF_NONE),
                            CFG_STR("freeddestip", 0, CFGF_NONE),
                            CFG_STR("freeddataport", 0, CFGF_NONE),
                            CFG_STR("freedctrlport", 0, CFGF_NONE),
                            CFG_END()};

// Same messages as for the device files, except that stored values are logged with a space instead
// of a colon.
const conf_log_style kNetportStyle = {
    "%s is NULL,set default %d", "%s is NULL", "%s is NULL,set default %s", "%s is invalid!", "%s %d", "%s %s",
};

// check_rtsp_port reads the port from this script and sync_rtsp_bridge_port writes it there, so
// both must use the same path.
const char kRtspBridgeScript[] = "/mnt/dante/dep_examples/scripts/start_rtsp_bridge_example.sh";

media_config_t &C = g_media_config;

// The bound is inclusive: apply_int accepts v >= lo, so "0" is refused, and so is a text without
// digits, which conf_atoi turns into 0.
constexpr int32_t kAbove0 = 1; // lower bound of "a number above 0"

// A switch is off when its text starts with '0' and on otherwise. Missing and invalid are separate
// cases: without a slot mcast_port becomes 6688, while a stored "0" is below the bound and leaves
// the present port in force. CONF_MASK_URL affects the log line only; the field gets the full URL.
// The 0 for a missing rtsp_auth_en may be overruled by keep_secure_switch afterwards.
const conf_rule kRtspRtmpOnvifRules[] = {
    CONF_SWITCH("rtsp_auth_en", &C.gConfig_rtsp_auth_en, 0, "netport_rtsp_auth_en_str", "gConfig_rtsp_auth_en"),
    CONF_MASK_URL(CONF_TEXT("rtmp1_mrl", &C.gConfig_rtmp_outurl[0], 1024, nullptr, "rtmp1_mrl_str",
                            "gConfig_rtmp_outurl[0]")),
    CONF_MASK_URL(CONF_TEXT("rtmp2_mrl", &C.gConfig_rtmp_outurl[1], 1024, nullptr, "rtmp2_mrl_str",
                            "gConfig_rtmp_outurl[1]")),
    CONF_TEXT("rtmps_ca_file", &C.gConfig_rtmps_ca_file, 1024, nullptr, "rtmps_ca_file_str", "gConfig_rtmps_ca_file"),
    CONF_SWITCH("rtmp1_en", &C.gConfig_rtmp_enable[0], 0, "rtmp1_en_str", "gConfig_rtmp_enable[0]"),
    CONF_SWITCH("rtmp2_en", &C.gConfig_rtmp_enable[1], 0, "rtmp2_en_str", "gConfig_rtmp_enable[1]"),
    CONF_SWITCH("rtmp1_video_en", &C.gConfig_rtmp_enable_video[0], 0, "rtmp1_video_en_str",
                "gConfig_rtmp_enable_video[0]"),
    CONF_SWITCH("rtmp1_audio_en", &C.gConfig_rtmp_enable_audio[0], 0, "rtmp1_audio_en_str",
                "gConfig_rtmp_enable_audio[0]"),
    CONF_SWITCH("rtmp2_video_en", &C.gConfig_rtmp_enable_video[1], 0, "rtmp2_video_en_str",
                "gConfig_rtmp_enable_video[1]"),
    CONF_SWITCH("rtmp2_audio_en", &C.gConfig_rtmp_enable_audio[1], 0, "rtmp2_audio_en_str",
                "gConfig_rtmp_enable_audio[1]"),
    CONF_SWITCH("onvif_en", &C.gConfig_onvif_en, 0, "netport_onvif_en_str", "gConfig_onvif_en"),
    CONF_SWITCH("mcast_en", &C.gConfig_mcast_en, 0, "netport_mcast_en_str", "gConfig_mcast_en"),
    CONF_NUM("mcast_port", &C.gConfig_mcastport, kAbove0, INT32_MAX, 6688, CONF_KEEP, "netport_mcastport_str",
             "gConfig_mcastport"),
    CONF_TEXT("mcast_addr", &C.gConfig_mcastip, 32, nullptr, "netport_mcastip_str", "gConfig_mcastip"),
    CONF_SWITCH("srt_en", &C.gConfig_srt_en, 0, "netport_srt_en_str", "gConfig_srt_en"),
};

// srt_mode is read between these tables (its field is a byte).
const conf_rule kSrtRules[] = {
    CONF_TEXT("srt_server", &C.gConfig_srt_server, 64, nullptr, "netport_srt_server_str", "gConfig_srt_server"),
    CONF_NUM("srt_port", &C.gConfig_srtport, kAbove0, INT32_MAX, 1225, CONF_KEEP, "netport_srtport_str",
             "gConfig_srtport"),
    CONF_TEXT("srt_addr", &C.gConfig_srtip, 32, nullptr, "netport_srtip_str", "gConfig_srtip"),
    // The key length: 0 (factory) none, 1-3 16, 24 or 32 bytes; a larger number (only a hand
    // edit stores one) reaches the SRT output, which then opens no connection rather than an
    // unencrypted one.
    CONF_NUM("srt_passsid", &C.gConfig_srtpassid, 0, INT32_MAX, 0, CONF_KEEP, "netport_srt_passid_str",
             "gConfig_srtpassid"),
    CONF_TEXT("srt_passstr", &C.gConfig_srtpassstr, SIZE_MAX, nullptr, "netport_srt_passstr_str", nullptr),
    CONF_NUM("srt_latency", &C.gConfig_srt_latency, 20, 8000, 120, CONF_KEEP, "netport_srt_latency_str",
             "gConfig_srt_latency"),
};

// After srt_streamid_en.
const conf_rule kSrtStreamRules[] = {
    CONF_TEXT("srt_streamid_str", &C.gConfig_srt_streamid, SIZE_MAX, nullptr, "netport_srt_streamid_str",
              "gConfig_srt_streamid"),
    CONF_NUM("srt_bw_precent", &C.gConfig_srt_bw_precent, kAbove0, INT32_MAX, 25, CONF_KEEP,
             "netport_srt_bw_precent_str", "gConfig_srt_bw_precent"),
    CONF_NUM("srt_fec_filter", &C.gConfig_srt_fec_filter, kAbove0, INT32_MAX, 0, CONF_KEEP,
             "netport_srt_fec_filter_str", "gConfig_srt_fec_filter"),
};

// ntp_time_interval has CONF_KEEP twice, so neither a missing nor a refused number changes the
// interval. sipdevice_ipc_pw has no field name, which keeps apply_text from logging the password;
// keep that nullptr when editing the rule. The SIP port and the registration expiry stay texts and
// are not range-checked by these rules.
const conf_rule kNtpSipRules[] = {
    CONF_SWITCH("ntp_en", &C.gConfig_ntp_en, 0, "ntp_en_str", "gConfig_ntp_en"),
    CONF_TEXT("ntp_time_zone", &C.gConfig_ntp_time_zone, 64, nullptr, "ntp_time_zone_str", "gConfig_ntp_time_zone"),
    CONF_TEXT("ntp_addr", &C.gConfig_ntp_addr, 64, nullptr, "ntp_addr_str", "gConfig_ntp_addr"),
    CONF_NUM("ntp_time_interval", &C.gConfig_ntp_time_interval, kAbove0, INT32_MAX, CONF_KEEP, CONF_KEEP,
             "ntp_time_interval_str", "gConfig_ntp_time_interval"),
    CONF_TEXT("sipserver_en", &C.gConfig_sipserver_en, 168, nullptr, "sipserver_en_str", "gConfig_sipserver_en"),
    CONF_TEXT("sipserver_domainname", &C.gConfig_sipserver_domainname, 168, nullptr, "sipserver_domainname_str",
              "gConfig_sipserver_domainname"),
    CONF_TEXT("sipserver_id", &C.gConfig_sipserver_id, 168, nullptr, "sipserver_id_str", "gConfig_sipserver_id"),
    CONF_TEXT("sipserver_ipaddr", &C.gConfig_sipserver_ipaddr, 168, nullptr, "sipserver_ipaddr_str",
              "gConfig_sipserver_ipaddr"),
    CONF_TEXT("sipserver_port", &C.gConfig_sipserver_port, 168, nullptr, "sipserver_port_str",
              "gConfig_sipserver_port"),
    CONF_TEXT("sipdevice_ipc_id", &C.gConfig_sipdevice_ipc_id, 168, nullptr, "sipdevice_ipc_id_str",
              "gConfig_sipdevice_ipc_id"),
    CONF_TEXT("sipdevice_ipc_pw", &C.gConfig_sipdevice_ipc_pw, 168, nullptr, "sipdevice_ipc_pw_str", nullptr),
    CONF_TEXT("sipdevice_ipc_alarm_id", &C.gConfig_sipdevice_ipc_alarm_id, 168, nullptr, "sipdevice_ipc_alarm_id_str",
              "gConfig_sipdevice_ipc_alarm_id"),
    CONF_TEXT("sipdevice_reg_expiry", &C.gConfig_sipdevice_reg_expiry, 168, nullptr, "sipdevice_reg_expiry_str",
              "gConfig_sipdevice_reg_expiry"),
    CONF_TEXT("sipsession_transport_protocol", &C.gConfig_sip_protocol_str, 168, nullptr,
              "sipsession_transport_protocol_str", "gConfig_sip_protocol_str"),
};

// Missing channel ids become the texts "1" and "2". A missing freeddestip sets its field to null
// instead of keeping the old address, because apply_text recognises CONF_TEXT_CLEAR by its
// address. The two ports accept 0, and a negative number leaves the present port.
const conf_rule kChannelFreedRules[] = {
    CONF_TEXT("sip_main_channel_id", &C.gConfig_sip_main_channel_id, 168, "1", "sip_main_channel_id_str",
              "gConfig_sip_main_channel_id"),
    CONF_TEXT("sip_sub_channel_id", &C.gConfig_sip_sub_channel_id, 168, "2", "sip_sub_channel_id_str",
              "gConfig_sip_sub_channel_id"),
    CONF_SWITCH("freedoutput_en", &C.gConfig_freedoutput_en, 0, "freedoutput_en_str", "gConfig_freedoutput_en"),
    CONF_TEXT("freeddestip", &C.gConfig_freeddest_ip, 1024, CONF_TEXT_CLEAR, "freeddestip_str", "gConfig_freeddest_ip"),
    CONF_NUM("freeddataport", &C.gConfig_freeddataport, 0, INT32_MAX, 19148, CONF_KEEP, "freeddataport_str",
             "gConfig_freeddataport"),
    CONF_NUM("freedctrlport", &C.gConfig_freedctrlport, 0, INT32_MAX, 19147, CONF_KEEP, "freedctrlport_str",
             "gConfig_freedctrlport"),
};

// "caller" is left out on purpose of the lookup: a word that matches neither entry takes the
// rule's invalid value, kSrtCaller. A missing srt_mode takes 0, the listener.
const conf_word kSrtModes[] = {{"listener", 0}, {"rendezvous", 2}, {nullptr, 0}};
// Serves both as the fallback for unmatched words in srt_mode and as the test that decides about
// the stream id in read_srt.
constexpr int32_t kSrtCaller = 1;

// A port handed to its owner, which keeps or refuses it; logs the port then in force.
void read_port(conf_reader &rd, const char *key, int32_t missing, const char *log_word, void (*set)(int32_t),
               int (*get)(void))
{
    // No range check happens here. A text without digits reaches the owner as 0 and an oversized
    // number as INT32_MAX, so the setter has to cope with both.
    const char *t = rd.text(key);
    int32_t port = missing;
    if (t)
        port = conf_atoi(t);
    else
        rd.logv(LOG_INFO, rd.style().null_set, log_word, missing);
    set(port);
    // get() is asked after set(), so a refused number shows up in the log as the port that stayed
    // in force, not as the one in the file.
    rd.log(LOG_INFO, "%s %d", key, get());
}

// A command address, handed over only when it lies in range.
void read_address(conf_reader &rd, const char *key, int32_t lo, int32_t hi, const char *log_word, void (*set)(int32_t))
{
    // The text points into the slots of the kind; it stays usable here because the reader holds
    // that kind's lock.
    const char *t = rd.text(key);
    if (!t) {
        // A missing key sets address 1, which lies within all three ranges used by
        // parse_netport_config.
        rd.logv(LOG_INFO, rd.style().null_set, log_word, 1);
        set(1);
        return;
    }
    int32_t a = conf_atoi(t);
    // A number out of range is not clamped; the owner keeps its present address. For visca_addr (1
    // to 8) "9" is refused. A text without digits counts as 0, which is refused for visca_addr but
    // valid for pelcod_addr and pelcop_addr.
    if (a < lo || a > hi) {
        rd.log(LOG_ERR, "%s is invalid!", log_word);
        return;
    }
    set(a);
}

// The Dante RTSP bridge must serve on the camera's RTSP port.
void sync_rtsp_bridge_port(conf_reader &rd)
{
    // The owner is asked instead of the file, since it may have refused the number there. This is
    // why the function must run after rspport has gone through read_port.
    int port = get_rtsp_listen_port();
    // An unchanged script is not rewritten. check_rtsp_port returns -1 for a script it cannot open
    // and 0 for one without a port; both differ from a real port, so the rewrite is tried and
    // conf_rewrite_lines logs it if it fails.
    if (check_rtsp_port() == port)
        return;
    rd.log(LOG_INFO, "changing rtsp port");
    // The longest int takes 11 characters, which makes 23 with the name, the equals sign and the
    // quotes, so the buffer cannot truncate the line.
    char line[32];
    snprintf(line, sizeof line, "RTSP_PORT=\"%d\"", port);
    // The whole line is replaced, in each place where "RTSP_PORT=" occurs; lines that merely use
    // the variable, without the equals sign, stay as they are.
    conf_rewrite_lines(kRtspBridgeScript, "RTSP_PORT=", line);
}

// The order matters: the mode has to be known before the stream id switch is derived from it, and
// the lock is held to the end so that no SRT thread copies a half-updated set.
void read_srt(conf_reader &rd)
{
    // The SRT threads copy these fields under the same lock.
    std::lock_guard<std::mutex> lock(srt_settings_mutex());
    // An int32_t rule stores four bytes through its field pointer. Pointing it at the one-byte
    // mode would overwrite the neighbouring fields, so the value takes the way through this local.
    int32_t mode = C.gConfig_srt_mode;
    // "listener" gives 0, "rendezvous" 2, "caller" matches nothing and gives 1, and a missing key
    // gives 0. The null log word keeps the normal "caller" case from being logged as invalid.
    rd.apply(CONF_WORD("srt_mode", &mode, kSrtModes, 0, kSrtCaller, nullptr, "gConfig_srt_mode"));
    C.gConfig_srt_mode = (uint8_t)mode;
    // srt_latency accepts 20 to 8000: "10" leaves the present latency, a missing key sets 120.
    // srt_passstr has a null field name so that the passphrase does not reach the log.
    rd.apply(kSrtRules);
    // The stream id goes with caller mode only, whatever srt_streamid_en says.
    C.gConfig_srt_stream_id_en = C.gConfig_srt_mode == kSrtCaller ? 1 : 0;
    rd.log(LOG_INFO, "gConfig_srt_stream_id_en %d", C.gConfig_srt_stream_id_en);
    // The listener checks the callers' stream id when srt_streamid_en asks for it.
    rd.apply(CONF_SWITCH("srt_streamid_en", &C.gConfig_srt_streamid_check, 0, nullptr, nullptr));
    rd.apply(kSrtStreamRules);
    // The passphrase is never shown.
    fprintf(stderr,
            "srt_en:%d srt_port:%d srt_passsid:%d srt_streamid_en:%d srt_streamid:%s srt_bw_precent:%d "
            "srt_fec_filter:%d\n",
            C.gConfig_srt_en, C.gConfig_srtport, C.gConfig_srtpassid, C.gConfig_srt_stream_id_en,
            conf_text_or_empty(C.gConfig_srt_streamid), C.gConfig_srt_bw_precent, C.gConfig_srt_fec_filter);
}

// Derives the numeric protocol from the key that kNtpSipRules also stores as text. Without a slot
// the number keeps its former value.
void read_sip_protocol(conf_reader &rd)
{
    const char *t = rd.text("sipsession_transport_protocol");
    if (t) {
        // Only the first three characters count, in all lower or all upper case: "tcp" and "TCP"
        // give 1, while "Tcp" and "udp" give 0.
        C.gConfig_sip_protocol = (strncmp(t, "tcp", 3) == 0 || strncmp(t, "TCP", 3) == 0) ? 1 : 0;
        rd.log(LOG_INFO, "gConfig_sip_protocol %d", C.gConfig_sip_protocol);
    }
    // This text does not come from the file; each successful read of netport.conf sets it to "2"
    // again.
    conf_text_set(&C.gConfig_sip_stream_channels, "2", 1);
}

// A damaged file never turns authentication off: a switch this read could not find keeps the
// value of the last read that found it, or is on when none did, and a switch set twice to
// different values is on.
void keep_secure_switch(conf_reader &rd, const char *key, int32_t *field)
{
    // In an undamaged file the result of the rule stands, so a switch that is absent there may
    // well be off.
    if (rd.damage().empty())
        return;
    // found() speaks of this read alone, while text() also sees the slot left by an earlier one.
    // With "1" and then "0" in the file, repeated() is true and the switch ends up on. If the key
    // is unseen but an earlier read left "0", the switch stays as that read set it.
    bool unsure = rd.repeated(key) || (!rd.found(key) && !rd.text(key));
    if (!unsure)
        return;
    // Stored atomically like the numbers in apply_int, because other threads may read the field at
    // the same moment.
    __atomic_store_n(field, 1, __ATOMIC_RELAXED);
    rd.log(LOG_WARNING, "%s: %s kept on", key, rd.repeated(key) ? "set twice" : "not readable");
}

} // namespace

// Returns -1 when the file cannot be read; ports, addresses and the other settings then stay as
// they were, with rtsp_auth_en as the one possible exception. The reader holds the lock of its
// kind throughout, so two calls cannot interleave.
int parse_netport_config(const char *config_path)
{
    CONF_READER(rd, g_netport_conf_kind, kNetportStyle);
    if (rd.parse(config_path) < 0) {
        // A failed read records damage, so this turns authentication on unless an earlier read has
        // left a slot for the key.
        keep_secure_switch(rd, "rtsp_auth_en", &C.gConfig_rtsp_auth_en);
        return -1;
    }
    read_port(rd, "httpport", 80, "netport_httpport_str", set_http_port, get_http_port);
    read_port(rd, "ptzport", 5678, "netport_ptzport_str", set_tcp_ptzport, get_tcp_ptzport);
    read_port(rd, "udpport", 1259, "netport_udpport_str", set_udp_port, get_udp_port);
    read_port(rd, "rtspport", 554, "netport_rtspport_str", set_rtsp_port, get_rtsp_listen_port);
    // Has to follow the rtspport line above, because it compares the script with the port that the
    // owner now holds.
    sync_rtsp_bridge_port(rd);
    read_address(rd, "visca_addr", 1, 8, "netport_visca_address_str", set_visca_address);
    read_address(rd, "pelcod_addr", 0, 255, "netport_pelco_d_address_str", set_pelco_d_address);
    read_address(rd, "pelcop_addr", 0, 31, "netport_pelco_p_address_str", set_pelco_p_address);
    rd.apply(kRtspRtmpOnvifRules);
    // Must come after the rules: run earlier, its 1 would be overwritten by the rule, which stores
    // 0 for a missing key.
    keep_secure_switch(rd, "rtsp_auth_en", &C.gConfig_rtsp_auth_en);
    read_srt(rd);
    rd.apply(kNtpSipRules);
    // Takes the protocol from the slots, not from the text field that kNtpSipRules has just
    // stored, so that field's length limit plays no part.
    read_sip_protocol(rd);
    rd.apply(kChannelFreedRules);
    rd.log(LOG_INFO, "parse netport config end ok.");
    return 0;
}

// Returns the port in the bridge script, 0 when no line names RTSP_PORT or no number follows it,
// and -1 when the script cannot be opened.
int check_rtsp_port(void)
{
    std::ifstream f(krv_path(kRtspBridgeScript));
    if (!f) {
        KRV_SYSLOG(LOG_ERR, CONF_LOG_TAG, "error\n");
        return -1;
    }
    int port = 0;
    std::string line;
    while (std::getline(f, line)) {
        // The first line that contains the name decides; later ones are not looked at.
        size_t at = line.find("RTSP_PORT");
        if (at == std::string::npos)
            continue;
        // The number follows RTSP_PORT=" wherever the assignment stands in the line.
        const char *p = line.c_str() + at + strlen("RTSP_PORT");
        // The equals sign and the quote are each optional, so RTSP_PORT="8554" and RTSP_PORT=8554
        // both give 8554; conf_atoi stops at the closing quote.
        if (*p == '=')
            p++;
        if (*p == '"')
            p++;
        port = conf_atoi(p);
        break;
    }
    KRV_SYSLOG(LOG_INFO, CONF_LOG_TAG, "rtsp_port %d\n", port);
    return port;
}

// The slots live here between calls of parse_netport_config. In the rules above, "missing"
// therefore means that no read since the last conf_kinds_reset has left a value, or that the value
// was dropped for its form, and not simply that the key is absent from the present file.
conf_file_kind g_netport_conf_kind(netport_opts);
