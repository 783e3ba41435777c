// The NDI sender: start and stop, the library configuration text, video and audio sends with
// their compressed-packet headers and extra data, the key-frame question, tally echo,
// failover and genlock.
#include "stream/ndi/ndi_sender.h"

#include "ndi_lib.h"
#include "stream/ndi/ndi_internal.h"
#include "stream/ndi/ndi_ptz.h"

#include "krv_log.h"
#include "krv_path.h"
#include "config/parse_config.h"
#include "ptz/stm32_func.h"
#include "stream/myrtp.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

// Runs one NDI sender from the global configuration and feeds it compressed video and audio.
// start_ndi writes the library's configuration text, creates the sender, attaches failover,
// genlock and the connection metadata, then starts the companion threads and registers the sinks;
// stop_ndi takes this down in an order that ends the users of the sender first. The send functions
// put a packet header, the frame and any decoder configuration into one scatter list. pNDI_send is
// shared with commands and the frame pump under g_send_mutex, and the functions that use it return
// early while it is null.
#define LOG_TAG "NDI"

// Each flag is a small handshake: 1 while the thread runs, 0 once stop_ndi asks it to end, 2 when
// it has left its loop, which is what wait_left looks for.
std::atomic<int> ndi_ptz_running_flag{0}, ndi_find_running_flag{0}, ndi_tally_running_flag{0};

namespace
{

const media_config_t &C = g_media_config;

// Guards the sender instance against its release while another thread uses it (the frame
// pump asks the key-frame question outside the sink walk; commands set the tally).
std::mutex g_send_mutex;
NDIlib_send_instance_t pNDI_send = nullptr;
NDIlib_genlock_instance_t ndi_genlock_handle = nullptr;
std::atomic<int> ndi_genlock_connected{0};

// Companion threads asleep until a receiver connects; a receiver seen counts up the generation.
// Waited on by threads that live as long as the process: never destroyed.
std::mutex &g_receivers_lock = *new std::mutex;
std::condition_variable &g_receivers_cond = *new std::condition_variable;
std::atomic<int> g_receiver_waiters{0};
unsigned g_receivers_seen = 0;

NDIlib_send_create_t NDI_send_description;
char g_source_name[256];
char ndi_json_config[1024];
char g_capabilities[512];

stream_sink_t *ndi_video_main_sink_handle = nullptr;
stream_sink_t *ndi_video_sub_sink_handle = nullptr;
stream_sink_t *ndi_audio_sink_handle = nullptr;
bool g_find_thread_created = false;

// Extra data of key frames: per stream the H.264 SPS+PPS and the H.265 VPS+SPS+PPS.
uint8_t g_h264_extra[2][NDI_EXTRADATA_MAX];
int g_h264_extra_len[2];
uint8_t g_h265_extra[2][NDI_EXTRADATA_MAX];
int g_h265_extra_len[2];

uint8_t g_aac_config[2];
int g_aac_config_len = 0;
bool g_aac_config_built = false;
int g_aac_config_rate = 0; // the audio rate the configuration was built for

bool is_set(const char *text)
{
    return text && *text;
}

// A text as it may stand between double quotes of the configuration text.
std::string json_quoted(const char *text)
{
    std::string out;
    for (const char *p = text ? text : ""; *p; p++) {
        if ((unsigned char)*p < 0x20)
            continue;
        if (*p == '"' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out;
}

const char *const kEnabled = "{\"send\": {\"enable\": true}, \"recv\": {\"enable\": true}}";

// Builds the one transport member of the configuration text, without the outer braces. Empty means
// that multicast was chosen without an address or mask, and the caller then adds no transport at
// all.
std::string transport_member(void)
{
    char piece[256];
    switch (C.gConfig_ndi_transmit_protocol) {
    case NDI_TRANSMIT_PROTOCOL_TCP:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "transmit protocol is TCP\n");
        return std::string("\"tcp\": ") + kEnabled;
    case NDI_TRANSMIT_PROTOCOL_UDP:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "transmit protocol is UDP\n");
        return std::string("\"unicast\": ") + kEnabled;
    case NDI_TRANSMIT_PROTOCOL_MULTICAST:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "transmit protocol is Multicast\n");
        if (!is_set(C.gConfig_ndi_multicast_ip) || !is_set(C.gConfig_ndi_multicast_mask))
            return "";
        snprintf(piece, sizeof piece,
                 "\"multicast\": {\"send\": {\"enable\": true, \"netprefix\": \"%s\", \"netmask\": \"%s\", "
                 "\"ttl\": %d}, \"recv\": {\"enable\": true}}",
                 json_quoted(C.gConfig_ndi_multicast_ip).c_str(), json_quoted(C.gConfig_ndi_multicast_mask).c_str(),
                 C.gConfig_ndi_multicast_ttl);
        return piece;
    default:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "transmit protocol is RUDP\n");
        return std::string("\"rudp\": ") + kEnabled;
    }
}

// The frame only points to the text, which must be zero-terminated (length 0 leaves its size to
// the library) and must outlive the call that takes the frame. The const_cast is there because the
// library's field is not const.
NDIlib_metadata_frame_t metadata_of(const char *text)
{
    NDIlib_metadata_frame_t m;
    m.length = 0;
    m.timecode = NDIlib_send_timecode_synthesize;
    m.p_data = const_cast<char *>(text);
    return m;
}

struct companion_thread {
    void *(*body)(void *);
    const char *name;
};

// Waits up to `polls` x 10 ms for a companion thread to leave its loop.
void wait_left(std::atomic<int> &flag, int polls, const char *name)
{
    int cnt = 0;
    // Giving up is not treated as an error: the caller goes on either way, and the log line tells
    // the cases apart, with flag 2 for a thread that left and another value for one that did not
    // leave in time.
    while (cnt < polls && flag.load() != 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cnt++;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s:%d, cnt=%d, per=10ms\n", name, flag.load(), cnt);
}

void register_sink(stream_sink_t *&handle, int stream, int media, const char *name)
{
    if (handle) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s != 0\n", name);
        return;
    }
    stream_sink_t *s = ndi_create_sink(stream, media);
    // The invalid marker becomes null, so that a failed creation can be tried again at the next
    // start.
    handle = s == KRV_INVALID_SINK ? nullptr : s;
}

void remove_sink(stream_sink_t *&handle)
{
    if (handle)
        ndi_destroy_sink(handle);
    handle = nullptr;
}

const char *tf(bool v)
{
    return v ? "true" : "false";
}

// Stores parameter sets into a stream's slot when they fit it together.
int store_extra(uint8_t (&slot)[NDI_EXTRADATA_MAX], int &slot_len, const char *what, int stream,
                std::initializer_list<std::pair<const uint8_t *, int>> sets)
{
    // All sets are checked and added up before the slot is touched, so a refused call leaves the
    // earlier parameter sets in place. A null pointer is accepted with length 0.
    int total = 0;
    for (const auto &s : sets) {
        if (s.second < 0 || (s.second > 0 && !s.first)) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s: stream %d, invalid parameter set\n", what, stream);
            return -1;
        }
        total += s.second;
    }
    if (total > NDI_EXTRADATA_MAX) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s: stream %d, parameter sets of %d bytes exceed %d, refused\n", what, stream,
                   total, NDI_EXTRADATA_MAX);
        return -1;
    }
    memset(slot, 0, sizeof slot);
    // The sets lie end to end with nothing between them: an SPS of 20 bytes and a PPS of 5 put the
    // PPS at offset 20 and make slot_len 25.
    int at = 0;
    for (const auto &s : sets) {
        if (s.second > 0)
            memcpy(slot + at, s.first, (size_t)s.second);
        at += s.second;
    }
    slot_len = total;
    return 0;
}

// Position of the rate in the MPEG-4 table of sampling frequencies, for example 3 for 48000 and 4
// for 44100. The loop skips entry 0 because 0 is also the result when no rate matches.
int sampling_index(int rate)
{
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 1; i < (int)(sizeof kRates / sizeof kRates[0]); i++)
        if (kRates[i] == rate)
            return i;
    return 0;
}

bool stream_ok(int stream)
{
    return stream == 0 || stream == 1;
}

} // namespace

// Puts the discovery and transport members into the text that both the sender and the genlock are
// created from. Without a discovery server and with TCP chosen, "tcp" is the only member inside
// "ndi"; with neither member, "ndi" is an empty object.
std::string ndi_build_json_config(void)
{
    std::string members;
    char piece[256];
    if (C.gConfig_ndi_discovery_en && is_set(C.gConfig_ndi_discovery_server)) {
        snprintf(piece, sizeof piece, "\"networks\": {\"ips\": \"\", \"discovery\": \"%s\"}",
                 json_quoted(C.gConfig_ndi_discovery_server).c_str());
        members = piece;
    }
    std::string transport = transport_member();
    if (!transport.empty())
        members += (members.empty() ? "" : ", ") + transport;
    std::string text = "{\"ndi\": {" + members + "}}";
    snprintf(ndi_json_config, sizeof ndi_json_config, "%s", text.c_str());
    return ndi_json_config;
}

// Writes the IPv4 address of eth0 as text; out needs 16 bytes, for 15 characters and the zero. On
// failure out is left as it was, so the caller has to fill it beforehand, as start_ndi does with
// an empty text.
void ndi_get_local_ip(char *out)
{
    if (!out)
        return;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ifreq req;
    memset(&req, 0, sizeof req);
    snprintf(req.ifr_name, sizeof req.ifr_name, "eth0");
    if (ioctl(fd, SIOCGIFADDR, &req) == 0) {
        const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(&req.ifr_addr);
        inet_ntop(AF_INET, &a->sin_addr, out, 16);
    }
    close(fd);
}

// Returns -1 as soon as the library, the sender or a thread cannot be created. The configuration
// text comes first because the sender and the genlock are created from it.
int start_ndi(void)
{
    ndi_build_json_config();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter start_ndi !!!!\n");
    if (!NDIlib_initialize()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "NDIlib_initialize() failed!!!\n");
        return -1;
    }
    char ip[16] = "";
    ndi_get_local_ip(ip);
    if (is_set(C.gConfig_ndi_channelName))
        snprintf(g_source_name, sizeof g_source_name, "%s, %s", C.gConfig_ndi_channelName, ip);
    else
        snprintf(g_source_name, sizeof g_source_name, "NDI HX2, %s", ip);
    NDI_send_description = NDIlib_send_create_t{g_source_name, nullptr, false, false};
    if (is_set(C.gConfig_group)) {
        NDI_send_description.p_groups = C.gConfig_group;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "NDI_send_description.p_groups = %s\n", C.gConfig_group);
    }
    {
        // The lock covers just the creation; it has to be free again before
        // ndi_set_failover_source, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lk(g_send_mutex);
        pNDI_send = NDIlib_send_create_v2(&NDI_send_description, ndi_json_config);
    }
    if (!pNDI_send) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "pNDI_Send is NULL, error creating ndi sender!\n");
        return -1;
    }
    if (is_set(C.gConfig_ndi_failver_name) && is_set(C.gConfig_ndi_failver_url) &&
        strncmp(C.gConfig_ndi_failver_name, "None", 4) != 0)
        ndi_set_failover_source(C.gConfig_ndi_failver_name, C.gConfig_ndi_failver_url);
    if (is_set(C.gConfig_ndi_genlock_srcName) && is_set(C.gConfig_ndi_genlock_srcUrl)) {
        if (strncmp(C.gConfig_ndi_genlock_srcName, "None", 4) != 0) {
            // The handle must exist before ndi_set_genlock_source, which otherwise only marks
            // genlock as not connected. A handle that is still there is used again.
            if (!ndi_genlock_handle)
                ndi_genlock_handle = NDIlib_genlock_create(nullptr, ndi_json_config);
            ndi_set_genlock_source(C.gConfig_ndi_genlock_srcName, C.gConfig_ndi_genlock_srcUrl);
        } else {
            ndi_genlock_connected = 0;
        }
    }
    snprintf(g_capabilities, sizeof g_capabilities,
             "<ndi_capabilities ntk_ptz=\"true\" ntk_pan_tilt=\"true\" ntk_zoom=\"true\" ntk_iris=\"true\" "
             "ntk_white_balance=\"true\" ntk_exposure=\"true\" ntk_focus=\"true\" ntk_autofocus=\"true\" "
             "ntk_preset_speed=\"true\" web_control=\"http://%s/\"/>",
             ip);
    // Connection metadata is what the library sends to each receiver when it connects, so it is
    // added before the sinks are registered.
    NDIlib_metadata_frame_t caps = metadata_of(g_capabilities);
    NDIlib_send_add_connection_metadata(pNDI_send, &caps);
    NDIlib_metadata_frame_t blank = metadata_of(" ");
    NDIlib_send_add_connection_metadata(pNDI_send, &blank);
    NDIlib_metadata_frame_t echo = metadata_of("<ndi_tally_echo on_program=\"false\" on_preview=\"false\"/>");
    NDIlib_send_add_connection_metadata(pNDI_send, &echo);

    // Started after the sender exists, since ndi_ptz_main fetches the instance once at its start.
    static const companion_thread kThreads[] = {
        {ndi_ptz_main, "ndi_ptz_main"}, {ndi_find_main, "ndi_find_main"}, {ndi_tally_message_main, "ndi_tally_message_main"}};
    for (const companion_thread &t : kThreads) {
        pthread_t id;
        if (pthread_create(&id, nullptr, t.body, nullptr) != 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "create %s thread failed!\n", t.name);
            return -1;
        }
        if (t.body == ndi_find_main)
            g_find_thread_created = true;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "create %s thread OK!\n", t.name);
    }
    // Registered when the sender and its metadata are ready. The main video and the audio both
    // belong to stream 0, the low-bandwidth video to stream 1.
    register_sink(ndi_video_main_sink_handle, 0, 1, "ndi_video_main_sink_handle");
    register_sink(ndi_video_sub_sink_handle, 1, 1, "ndi_video_sub_sink_handle");
    register_sink(ndi_audio_sink_handle, 0, 2, "ndi_audio_sink_handle");
    ndi_find_sources_trigger();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave start_ndi !!!\n");
    return 0;
}

// Ends the threads first, then the sinks, then genlock and the sender, because the earlier steps
// remove users of what the later ones release.
int stop_ndi(void)
{
    // The flag changes before the wake-up: a woken waiter tests it and would sleep on if it were
    // still 1.
    ndi_ptz_running_flag = 0;
    ndi_wake_receiver_waiters();
    wait_left(ndi_ptz_running_flag, 100, "ndi_ptz_running_flag");
    if (g_find_thread_created) {
        ndi_find_running_flag = 0;
        ndi_find_wake();
        wait_left(ndi_find_running_flag, 550, "ndi_find_running_flag");
    }
    ndi_tally_running_flag = 0;
    ndi_wake_receiver_waiters();
    wait_left(ndi_tally_running_flag, 100, "ndi_tally_running_flag");
    remove_sink(ndi_video_main_sink_handle);
    remove_sink(ndi_video_sub_sink_handle);
    remove_sink(ndi_audio_sink_handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (ndi_genlock_handle) {
        NDIlib_genlock_destroy(ndi_genlock_handle);
        ndi_genlock_handle = nullptr;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "NDIlib_genlock_destroy()\n");
    }
    // Waits for a send or command in progress to let go of the sender; whoever takes the lock
    // later finds null and returns.
    std::lock_guard<std::mutex> lk(g_send_mutex);
    if (pNDI_send) {
        NDIlib_send_destroy(pNDI_send);
        pNDI_send = nullptr;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "NDIlib_send_destroy()\n");
        NDIlib_destroy();
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "NDIlib_destroy()\n");
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

// Waits without a limit until the DHCP file exists, then restarts NDI so that the source name and
// the web address in the capabilities are built from the current eth0 address. The thread detaches
// itself and ends after one restart.
void *check_ndi_dhcp_state_thread(void *)
{
    pthread_setname_np(pthread_self(), "check_ndi_dhcp"); // the kernel keeps 15 characters
    pthread_detach(pthread_self());
    for (int polls = 1; access(krv_cpath("/dev/dhcp_net.conf"), F_OK) != 0; polls++) {
        if (polls % 20 == 0)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "dhcping...\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    stop_ndi();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (start_ndi() == 0)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "start NDI success!!!\n");
    else
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "start NDI failed!!!\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "restart ndi,exit check_zrn_ndi_dhcp_state_thread\n");
    return nullptr;
}

// 1 when at least one receiver is connected, else 0, also without a sender. The question doubles
// as the wake-up: whichever thread asks and finds a receiver wakes the threads asleep in
// ndi_wait_for_receivers.
int ndi_has_connections(void)
{
    int connected;
    {
        std::lock_guard<std::mutex> lk(g_send_mutex);
        connected = pNDI_send && NDIlib_send_get_no_connections(pNDI_send, 0) > 0 ? 1 : 0;
    }
    if (connected && g_receiver_waiters.load() > 0) {
        std::lock_guard<std::mutex> lk(g_receivers_lock);
        g_receivers_seen++;
        g_receivers_cond.notify_all();
    }
    return connected;
}

// True when a receiver is there, at once or during the wait; false at the timeout or when the wait
// ends with run_flag no longer 1. It does not ask the library again while asleep, but relies on
// ndi_has_connections calls from other threads, and the timeout bounds the wait when none comes.
bool ndi_wait_for_receivers(const std::atomic<int> &run_flag, int timeout_ms)
{
    if (ndi_has_connections())
        return true;
    std::unique_lock<std::mutex> lk(g_receivers_lock);
    // Taken under the lock, so a receiver counted from here on makes the counter differ and ends
    // the wait, even if the thread is not asleep yet.
    unsigned seen = g_receivers_seen;
    g_receiver_waiters.fetch_add(1);
    bool woken = g_receivers_cond.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                                           [&] { return g_receivers_seen != seen || run_flag.load() != 1; });
    g_receiver_waiters.fetch_sub(1);
    return woken && g_receivers_seen != seen && run_flag.load() == 1;
}

int ndi_receiver_waiters(void)
{
    return g_receiver_waiters.load();
}

void ndi_wake_receiver_waiters(void)
{
    // Taking the lock closes the gap between a waiter's test of its flag and its falling asleep;
    // without it the notify could come in between and be lost.
    std::lock_guard<std::mutex> lk(g_receivers_lock);
    g_receivers_cond.notify_all();
}

int ndi_set_h264_extradata(int stream, const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len)
{
    if (!stream_ok(stream))
        return -1;
    return store_extra(g_h264_extra[stream], g_h264_extra_len[stream], __func__, stream,
                       {{sps, sps_len}, {pps, pps_len}});
}

int ndi_set_h265_extradata(int stream, const uint8_t *vps, int vps_len, const uint8_t *sps, int sps_len,
                           const uint8_t *pps, int pps_len)
{
    if (!stream_ok(stream))
        return -1;
    return store_extra(g_h265_extra[stream], g_h265_extra_len[stream], __func__, stream,
                       {{vps, vps_len}, {sps, sps_len}, {pps, pps_len}});
}

// Sends one whole access unit and always returns 0, also when it is dropped for a bad argument or
// a missing sender. codec 0 is H.264 and any other value H.265.
int ndi_send_video_frame(int codec, int stream, int nal_type, uint64_t timestamp, const uint8_t *data, int len)
{
    if (!stream_ok(stream) || !data || len <= 0)
        return 0;
    // 5 is the NAL type of an H.264 IDR slice, 19 that of an H.265 one. The type alone, not codec,
    // picks the extra data, so the two arguments have to agree.
    bool key = nal_type == 5 || nal_type == 19;
    const uint8_t *extra = nal_type == 5 ? g_h264_extra[stream] : g_h265_extra[stream];
    int extra_len = nal_type == 5 ? g_h264_extra_len[stream] : nal_type == 19 ? g_h265_extra_len[stream] : 0;

    NDIlib_compressed_packet_t hdr{};
    hdr.version = NDIlib_compressed_packet_version_0;
    hdr.fourCC = codec == 0 ? NDIlib_FourCC_video_type_H264_highest : NDIlib_FourCC_video_type_HEVC_highest;
    hdr.pts = hdr.dts = (int64_t)timestamp;
    hdr.flags = key ? NDIlib_compressed_packet_flags_keyframe : 0;
    hdr.data_size = (uint32_t)len;
    hdr.extra_data_size = (uint32_t)extra_len;

    NDIlib_video_frame_v2_t frame{};
    int w = 0, h = 0;
    if (stream == 0) {
        get_stream_pic_size(0, &w, &h);
        frame.FourCC = codec == 0 ? NDIlib_FourCC_video_type_H264_highest : NDIlib_FourCC_video_type_HEVC_highest;
        frame.picture_aspect_ratio = 16.0f / 9.0f;
    } else {
        w = 640, h = 360; // the low-bandwidth video is always announced at this size
        frame.FourCC = codec == 0 ? NDIlib_FourCC_video_type_H264_lowest : NDIlib_FourCC_video_type_HEVC_lowest;
        frame.picture_aspect_ratio = (float)w / (float)h;
    }
    frame.xres = w;
    frame.yres = h;
    int rate = get_framerate(stream);
    // Fractional rates are sent as rate * 1000 / 1001, so 30 becomes 30000 / 1001, about 29.97.
    if (get_vi_frac_flag() == 1) {
        frame.frame_rate_N = rate * 1000;
        frame.frame_rate_D = 1001;
    } else {
        frame.frame_rate_N = rate;
        frame.frame_rate_D = 1;
    }
    frame.frame_format_type = NDIlib_frame_format_type_progressive;
    frame.timecode = NDIlib_send_timecode_synthesize;

    // Header first, then the data, then the extra data, in the sizes the header states. The fourth
    // entry stays null and 0 to end the list even when extra data is there.
    const uint8_t *blocks[4] = {reinterpret_cast<const uint8_t *>(&hdr), data, nullptr, nullptr};
    int sizes[4] = {(int)sizeof hdr, len, 0, 0};
    if (extra_len > 0) {
        blocks[2] = extra;
        sizes[2] = extra_len;
    }
    NDIlib_frame_scatter_t scatter{blocks, sizes};

    std::lock_guard<std::mutex> lk(g_send_mutex);
    if (!pNDI_send)
        return 0;
    if (ndi_genlock_connected == 1 && ndi_genlock_handle) {
        NDIlib_video_frame_v2_t g{};
        g.frame_rate_N = rate * 1000;
        g.frame_rate_D = 1000;
        g.frame_format_type = NDIlib_frame_format_type_progressive;
        NDIlib_genlock_wait_video(ndi_genlock_handle, &g);
    }
    NDIlib_send_send_video_scatter_async(pNDI_send, &frame, &scatter);
    // Returns once the library has let go of this frame's blocks (the header is on the stack).
    NDIlib_send_send_video_scatter_async(pNDI_send, nullptr, nullptr);
    return 0;
}

// Sends one AAC frame with the two configuration bytes as extra data, since the frame comes
// without the ADTS header that would name its format. It is announced as two channels of 1024
// samples, and the result is 0 also when it is dropped.
int ndi_send_audio_frame(const uint8_t *data, int len, uint64_t timestamp)
{
    if (!data || len <= 0)
        return 0;
    int rate = get_audio_samplerate();
    // Built at the first frame and again whenever the live audio rate changed since: a receiver
    // decodes with the rate this configuration names, not the descriptor's.
    if (!g_aac_config_built || g_aac_config_rate != rate) {
        g_aac_config_rate = rate;
        int index = sampling_index(rate);
        // AudioSpecificConfig: five bits object type 2 (AAC-LC), four bits rate index, four bits
        // channel count 2, the rest 0. For 48000 the index is 3, which gives 0x11 and 0x90; for
        // 44100 it is 4, which gives 0x12 and 0x10.
        g_aac_config[0] = (uint8_t)((2 << 3) | (index >> 1));
        g_aac_config[1] = (uint8_t)(((index << 7) | (2 << 3)) & 0xff);
        g_aac_config_len = 2;
        g_aac_config_built = true;
    }
    NDIlib_compressed_packet_t hdr{};
    hdr.version = NDIlib_compressed_packet_version_0;
    hdr.fourCC = NDIlib_FourCC_audio_type_AAC;
    hdr.pts = hdr.dts = (int64_t)timestamp;
    hdr.flags = NDIlib_compressed_packet_flags_keyframe;
    hdr.data_size = (uint32_t)len;
    hdr.extra_data_size = (uint32_t)g_aac_config_len;

    NDIlib_audio_frame_v3_t frame{};
    frame.sample_rate = rate;
    frame.no_channels = 2;
    frame.no_samples = 1024;
    frame.timecode = NDIlib_send_timecode_synthesize;
    frame.FourCC = NDIlib_FourCC_audio_type_AAC;

    const uint8_t *blocks[4] = {reinterpret_cast<const uint8_t *>(&hdr), data, g_aac_config, nullptr};
    int sizes[4] = {(int)sizeof hdr, len, g_aac_config_len, 0};
    NDIlib_frame_scatter_t scatter{blocks, sizes};

    std::lock_guard<std::mutex> lk(g_send_mutex);
    if (!pNDI_send)
        return 0;
    if (ndi_genlock_connected == 1 && ndi_genlock_handle) {
        NDIlib_audio_frame_v3_t g{};
        g.sample_rate = rate;
        g.no_samples = 1024;
        NDIlib_genlock_wait_audio(ndi_genlock_handle, &g);
    }
    NDIlib_send_send_audio_scatter(pNDI_send, &frame, &scatter);
    return 0;
}

// 0 means that a receiver needs a key frame; -1 means that none is needed, the stream number is
// bad or there is no sender. Both codecs are asked about, whichever the encoder uses, and the
// first yes ends the search.
int get_ndi_need_iframe_flag_ext(int stream)
{
    if (!stream_ok(stream))
        return -1;
    struct question {
        uint32_t fourcc;
        const char *log;
    };
    static const question kAsk[2][2] = {
        {{NDIlib_FourCC_video_type_H264_highest, "H264 highest_bandwidth need idr frame!"},
         {NDIlib_FourCC_video_type_HEVC_highest, "H265 highest_bandwidth need idr frame!"}},
        {{NDIlib_FourCC_video_type_H264_lowest, "H264 lowest_bandwidth need idr frame!"},
         {NDIlib_FourCC_video_type_HEVC_lowest, "H265 lowest_bandwidth need idr frame!"}},
    };
    NDIlib_video_frame_v2_t frame{};
    frame.FourCC = NDIlib_FourCC_video_type_UYVY;
    frame.frame_rate_N = 30000;
    frame.frame_rate_D = 1001;
    frame.frame_format_type = NDIlib_frame_format_type_progressive;
    frame.timecode = NDIlib_send_timecode_synthesize;
    std::lock_guard<std::mutex> lk(g_send_mutex);
    if (!pNDI_send)
        return -1;
    for (const question &q : kAsk[stream]) {
        frame.FourCC = q.fourcc;
        if (NDIlib_send_is_keyframe_required(pNDI_send, &frame)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", q.log);
            return 0;
        }
    }
    return -1;
}

// Green sets preview, red sets program, and the other states turn both off. The lock is held
// throughout, so the sender cannot be released between the tally and the metadata.
int update_ndi_tally_status(int state)
{
    std::lock_guard<std::mutex> lk(g_send_mutex);
    if (!pNDI_send)
        return 0;
    NDIlib_tally_t tally{false, false};
    bool echo = true;
    switch (state) {
    case NDI_TALLY_GREEN:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "NDI_TALLY_GREEN\n");
        tally.on_preview = true;
        break;
    case NDI_TALLY_RED:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "NDI_TALLY_RED\n");
        tally.on_program = true;
        break;
    case NDI_TALLY_CLOSE:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "NDI_TALLY_CLOSE\n");
        break;
    default:
        echo = false;
        break;
    }
    char text[128] = "";
    if (echo)
        snprintf(text, sizeof text, "<ndi_tally_echo on_program=\"%s\" on_preview=\"%s\"/>", tf(tally.on_program),
                 tf(tally.on_preview));
    NDIlib_send_set_tally(pNDI_send, &tally);
    NDIlib_metadata_frame_t m = metadata_of(text);
    NDIlib_send_add_connection_metadata(pNDI_send, &m);
    return 0;
}

void ndi_set_failover_source(const char *name, const char *url)
{
    std::lock_guard<std::mutex> lk(g_send_mutex);
    if (!pNDI_send) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "pNDI_send == NULL\n");
        return;
    }
    if (!name || !url) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "ndi_name == NULL || url_address == NULL\n");
        return;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ndi_set_failover_source, ndi_name: %s, url_address: %s\n", name, url);
    NDIlib_source_t src{name, url};
    NDIlib_send_set_failover(pNDI_send, &src);
}

void ndi_clear_failover_source(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ndi_clear_failover_source\n");
    std::lock_guard<std::mutex> lk(g_send_mutex);
    if (!pNDI_send) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "pNDI_send == NULL\n");
        return;
    }
    NDIlib_send_set_failover(pNDI_send, nullptr);
}

// Needs a handle made by start_ndi; without one the source is not kept and genlock is marked as
// not connected.
void ndi_set_genlock_source(const char *name, const char *url)
{
    if (!name || !url) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "ndi_name == NULL || url_address == NULL\n");
        return;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "name %s, url %s\n", name, url);
    if (ndi_genlock_handle) {
        NDIlib_source_t src{name, url};
        NDIlib_genlock_connect(ndi_genlock_handle, &src);
        // Set after the connect, so that the send functions do not wait on a handle that has no
        // source yet.
        ndi_genlock_connected = 1;
    } else {
        ndi_genlock_connected = 0;
    }
}

void ndi_clear_genlock_source(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ndi_clear_genlock_src\n");
    if (!ndi_genlock_handle) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "pNDI_send == NULL\n");
        ndi_genlock_connected = 0;
        return;
    }
    // A null source disconnects genlock but keeps the handle, so a new source can be set later
    // without a restart.
    NDIlib_genlock_connect(ndi_genlock_handle, nullptr);
    ndi_genlock_connected = 0;
}

// The lock protects just the reading of the pointer. The caller uses it afterwards without the
// lock, which is why stop_ndi ends the threads before it destroys the sender.
NDIlib_send_instance_t ndi_sender_instance(void)
{
    std::lock_guard<std::mutex> lk(g_send_mutex);
    return pNDI_send;
}
