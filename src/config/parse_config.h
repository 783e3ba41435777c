// The settings of camcored read from the text configuration files under /data, kept in one
// process-wide record, and the readers that fill it.
//
// Every reader takes the device path of its file (callers pass "/data/<name>.conf") and
// returns 0 after a read or -1 when the file cannot be opened (the fields then stay as they
// were). A line that cannot be read, or that holds an undeclared key, is logged and dropped;
// every other line counts. The text of each key is kept from one read of a file to the next,
// so a key removed from a file still supplies the text of the last read that found it.
#pragma once
#include <cstdint>

// The factory push URLs of the two RTMP links: a fixed test server on the camera's factory
// subnet.
#define KRV_FACTORY_RTMP_URL_1 "rtmp://192.168.100.200:1935/live/stream1"
#define KRV_FACTORY_RTMP_URL_2 "rtmp://192.168.100.200:1935/live/stream2"

// Text fields that are not fixed arrays point to copies that the readers make; a later read
// points the field at a new copy. The copies are never released, so a thread that still holds
// an old pointer can go on reading it. nullptr means "no text".
struct media_config_t {
    // Video group (index 0 main stream, 1 sub stream).
    int32_t gConfig_enType[2] = {96, 96}; // RTP payload type: 96 H.264, 265 H.265, 1002 MJPEG
    int32_t gConfig_enType_cur[2] = {96, 96};
    int32_t gConfig_size[2] = {17, 32}; // picture-size index
    int32_t gConfig_size_cur[2] = {17, 32};
    int32_t gConfig_bitRate[2] = {8000, 1000}; // kbit/s
    int32_t gConfig_frameRate[2] = {30, 30};
    int32_t gConfig_frameRate_cur[2] = {30, 30};
    int32_t gConfig_frameInterval[2] = {30, 30}; // GOP length
    int32_t gConfig_frameInterval_cur[2] = {30, 30};
    int32_t gConfig_rcMode[2] = {0, 0}; // 0 CBR, 1 VBR
    int32_t gConfig_imageQuality[2] = {0, 0};
    int32_t gConfig_Qfactor[2] = {80, 80};
    int32_t gConfig_SplitEnable[2] = {0, 0};
    int32_t gConfig_SplitMode[2] = {1, 1};
    int32_t gConfig_SliceSize[2] = {2048, 2048};
    int32_t gConfig_profile = 1; // 1 main, 2 high (svc-t, 3, is read as 1: the encoder refuses it)
    int32_t gConfig_profile_cur = 1;
    int32_t gConfig_show_flag = 1; // 0 SDI only, 1 HDMI only, 2 HDMI and SDI
    int32_t gConfig_hdmi_sdi = 1;
    int32_t gConfig_hdmi_sdi_cur = 1;
    int32_t gConfig_encodeMode = 0; // video norm: 1 PAL, 2 NTSC, 0 the video-format code decides
    // The values last applied to the running encoder.
    int32_t last_bitRate[2] = {8000, 1000};
    int32_t last_frameRate[2] = {30, 30};
    int32_t last_frameInterval[2] = {30, 30};
    int32_t last_rcMode[2] = {0, 0};

    // Audio group.
    int32_t gConfig_audio_switch = 1;
    int32_t gConfig_aeformat = 37; // 37 AAC, 19 G.711 A-law
    int32_t gConfig_aeformat_conf = 37;
    int32_t gConfig_samplerate = 48000;
    int32_t gConfig_streamrate = 96000;
    int32_t gConfig_audioinput = 0; // 1 line in, 0 microphone
    int32_t gConfig_linein = 0;
    int32_t gConfig_audioinput_cur = 255; // 255: no audio read yet
    int32_t gConfig_input_volume_l = 0;
    int32_t gConfig_input_volume_r = 0;
    int32_t gConfig_adts_flag = 0;
    char gConfig_audio_value[5] = "1"; // mixer volume as decimal text

    // Image group.
    int32_t gConfig_imgbright = 43;
    int32_t gConfig_imgsaturation = 50;
    int32_t gConfig_imgcontrast = 43;
    int32_t gConfig_imgsharpness = 16;
    int32_t gConfig_imghue = 50;
    int32_t gConfig_imgldc = 0;
    int32_t gConfig_imgflip = 0;
    int32_t gConfig_imgmirror = 0;

    // Network services.
    int32_t gConfig_rtsp_auth_en = 0;
    int32_t gConfig_rtsp_port = 554;
    const char *gConfig_rtmp_outurl[2] = {KRV_FACTORY_RTMP_URL_1, KRV_FACTORY_RTMP_URL_2};
    int32_t gConfig_rtmp_enable[2] = {0, 0};
    int32_t gConfig_rtmp_enable_video[2] = {1, 1};
    int32_t gConfig_rtmp_enable_audio[2] = {1, 1};
    // The CA certificates (PEM file) RTMPS servers are checked against; empty: the system's.
    const char *gConfig_rtmps_ca_file = nullptr;
    int32_t gConfig_onvif_en = 0;
    int32_t gConfig_mcast_en = 0;
    const char *gConfig_mcastip = nullptr;
    int32_t gConfig_mcastport = 6688;
    int32_t gConfig_srt_en = 1;
    uint8_t gConfig_srt_mode = 0; // 0 listener, 1 caller, 2 rendezvous
    const char *gConfig_srt_server = nullptr;
    const char *gConfig_srtip = nullptr;
    int32_t gConfig_srtport = 1225;
    int32_t gConfig_srtpassid = 0;
    const char *gConfig_srtpassstr = nullptr;
    int32_t gConfig_srt_latency = 120;
    int32_t gConfig_srt_stream_id_en = 0;
    int32_t gConfig_srt_streamid_check = 0; // srt_streamid_en as configured (the listener's check)
    const char *gConfig_srt_streamid = nullptr;
    int32_t gConfig_srt_bw_precent = 25;
    int32_t gConfig_srt_fec_filter = 0;
    int32_t gConfig_ntp_en = 0;
    const char *gConfig_ntp_addr = nullptr;
    const char *gConfig_ntp_time_zone = nullptr;
    int32_t gConfig_ntp_time_interval = 1440; // minutes
    const char *gConfig_sipserver_en = nullptr;
    const char *gConfig_sipserver_domainname = nullptr;
    const char *gConfig_sipserver_id = nullptr;
    const char *gConfig_sipserver_ipaddr = nullptr;
    const char *gConfig_sipserver_port = nullptr;
    const char *gConfig_sipdevice_ipc_id = nullptr;
    const char *gConfig_sipdevice_ipc_pw = nullptr;
    const char *gConfig_sipdevice_ipc_alarm_id = nullptr;
    const char *gConfig_sipdevice_reg_expiry = nullptr;
    const char *gConfig_sip_protocol_str = nullptr;
    int32_t gConfig_sip_protocol = 0; // 1 TCP, 0 UDP
    const char *gConfig_sip_stream_channels = nullptr;
    const char *gConfig_sip_main_channel_id = "";
    const char *gConfig_sip_sub_channel_id = "";
    int32_t gConfig_freedoutput_en = 0;
    const char *gConfig_freeddest_ip = nullptr;
    int32_t gConfig_freeddataport = 0;
    int32_t gConfig_freedctrlport = 0;

    // Recording group.
    int32_t gConfig_record_auto_enable = 1;
    int32_t gConfig_record_duration = 15;
    char gConfig_record_prename[17] = "";
    int32_t gConfig_record_type = 0;

    // Overlay group (index 0 main stream, 1 sub stream).
    int32_t gConfig_overlay_text_bool_en[2] = {0, 0};
    int32_t gConfig_overlay_text_show_en[2] = {0, 0};
    int32_t gConfig_overlay_text_coord_x[2] = {0, 0};
    int32_t gConfig_overlay_text_coord_y[2] = {0, 0};
    char gConfig_overlay_text_osd_str[2][64] = {"", ""};
    int32_t gConfig_overlay_date_bool_en[2] = {0, 0};
    int32_t gConfig_overlay_date_show_en[2] = {0, 0};
    int32_t gConfig_overlay_date_coord_x[2] = {0, 0};
    int32_t gConfig_overlay_date_coord_y[2] = {0, 0};
    int32_t gConfig_overlay_date_show_mode[2] = {0, 0};

    // NDI group.
    const char *gConfig_ndi_channelName = nullptr;
    const char *gConfig_group = nullptr;
    int32_t gConfig_ndi_discovery_en = 0;
    const char *gConfig_ndi_discovery_server = nullptr;
    int32_t gConfig_ndi_transmit_protocol = 0; // NDI_TRANSMIT_PROTOCOL_*
    const char *gConfig_ndi_multicast_ip = nullptr;
    const char *gConfig_ndi_multicast_mask = nullptr;
    int32_t gConfig_ndi_multicast_ttl = 1;
    const char *gConfig_ndi_failver_name = nullptr;
    const char *gConfig_ndi_failver_url = nullptr;
    const char *gConfig_ndi_genlock_srcName = nullptr;
    const char *gConfig_ndi_genlock_srcUrl = nullptr;
    const char *gConfig_ndi_find_ips = nullptr;
    const char *gConfig_ndi_find_groups = nullptr;

    // Device group.
    const char *gConfig_devinfo_name = nullptr;
    const char *gConfig_devinfo_type = nullptr;

    // GB/T 28181 device group.
    const char *gConfig_gbdevice_model = nullptr;
    const char *gConfig_gbdevice_name = nullptr;
    const char *gConfig_gbdevice_manufacturer = nullptr;
    const char *gConfig_gbdevice_firmware_version = nullptr;

    // Accounts.
    const char *gConfig_username = nullptr;
    const char *gConfig_userpasswd = nullptr;
    const char *gConfig_guestname = nullptr;
    const char *gConfig_guestpasswd = nullptr;
};

// The one settings record of the process, holding the built-in values until a reader runs.
extern media_config_t g_media_config;

// /data/video.conf: the active video settings and the video-format code for the
// microcontroller link.
int parse_video_config(const char *config_path);
// /data/video.conf into the comparison copies (_cur fields), gConfig_show_flag and the current
// video-format code.
int parse_video_cur_parse(const char *config_path);
// The file's hdmi_sdi: 0 or 1; 0 when missing; -1 for another value or an unreadable file.
int parse_video_sdi_hdmi(const char *config_path);
// Only the live-changeable encoder values: bit rate, frame rate, GOP, rate control.
int parse_video_real_config(const char *config_path);
// Writes size_1, fps_1 and gop_1 of the main stream back into the file; -1 when it cannot be
// read or written.
int update_stream0_config(const char *config_path);

// /data/audio.conf: 1 when the switch, the ADTS flag, the encoding or the input in use changed
// since the previous read (the audio must restart), 0 when none did, -1 when unreadable.
int parse_audio_config(const char *config_path);
int parse_image_config(const char *config_path);
int get_config_audioinput(void);
int get_config_aeformat(void);
void set_audio_aeformat(int32_t aeformat);
void set_audio_linein(int32_t linein);
int get_audio_linein(void);
int get_default_language(void);
int set_default_language(int32_t index);
int get_default_language_init(void);

// /data/netport.conf, every key.
int parse_netport_config(const char *config_path);
// The port of the Dante RTSP bridge script; 0 when no line names it, -1 when unreadable.
int check_rtsp_port(void);
// Requests the enables of the two RTMP links (0 or 1; any other value requests nothing),
// then re-reads the RTMP keys of /data/netport.conf. Returns 0.
int update_netport_rtmp_enable(int32_t enable1, int32_t enable2);
// The RTMP keys only, setting the change flags below.
int parse_netport_rtmp_config(const char *config_path);
int get_rtmp_url_changed_flag(int index);
int get_rtmp_enable_changed_flag(int index);

int parse_record_config(const char *config_path);
int parse_overlay_config(const char *config_path);
// -1 also when the file cannot be opened for reading and writing.
int parse_passwd_config(const char *config_path);

// -1 when the file cannot be opened for reading and writing.
int parse_ndi_config(const char *config_path);
int parse_devinfo_config(const char *config_path);
// Writes the default file first when it cannot be read.
int parse_gbdevice_config(const char *config_path);
// The GB/T 28181 identity, falling back to the device name and type; "" when none is known.
const char *get_gbdevice_name(void);
const char *get_gbdevice_model(void);
const char *get_gbdevice_firmware_version(void);

// Reads every configuration file under dir (no trailing slash) in the fixed order. Returns 0.
int load_all_config(const char *dir);

// Test hook: built-in values again, no key texts remembered, no previous reads.
void parse_config_reset(void);
