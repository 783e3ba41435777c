// The media service threads of the first media start, the DHCP-wait threads that start NDI,
// RTP multicast and the Dante platform once the address is known, the NDI restart request and
// the shutdown of the media threads.
#include "video/krv_video_start.h"

#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "core/main_app.h"
#include "video/mpp_hal_sub.h"
#include "stream/myrtp.h"
#include "core/ntp_process.h"
#include "config/parse_config.h"
#include "config/parse_config_apply.h"
#include "config/parse_config_reader.h"
#include "stream/rtspserver/rtsp_server.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "control/visca_ip_search.h"
#include "gb28181/gb28181_service.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "record/sdk_fileserver.h"
#include "record/sdk_playback.h"
#include "record/sdk_server.h"
#include "stream/ndi/ndi_sender.h"
#include "stream/rtmp/rtmp_link.h"
#include "stream/ts_output.h"
#include "stream/websocket/websocket_server.h"
#include "video/mpp_hal_snap.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

// Starts the long-running service threads in a fixed order and stops at the first one that cannot
// be created. Services that depend on the network address get a helper thread that waits for DHCP
// first and then starts or resets them. NDI is steered through one status word: its helper thread
// polls the word, while restart and stop requests write it from other threads. At shutdown the
// frame pump is asked to leave and is waited for.
#define LOG_TAG "SOC"

// 1 asks the NDI thread for a start, 2 means that it has taken the request, and 0 makes its loop
// end.
int ndi_status_flag = 0;

namespace
{

std::atomic<int> g_ndi_restarts{0};
// Handles of the separate video and audio pump threads, which nothing starts.
pthread_t g_venc_thread, g_aenc_thread;
bool g_venc_thread_valid = false, g_aenc_thread_valid = false;

// The thread is detached, so its resources are freed when it returns and nobody can join it.
// Whoever needs to know that it ended must use a signal of its own, as AVencProc_stop does with
// its counter.
bool create(void *(*body)(void *))
{
    pthread_t t;
    if (pthread_create(&t, nullptr, body, nullptr) != 0)
        return false;
    pthread_detach(t);
    return true;
}

struct media_thread {
    void *(*body)(void *);
    const char *failure;
};

// Creates the thread, logging its failure line when that fails.
bool create_logged(const media_thread &row)
{
    if (create(row.body))
        return true;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", row.failure);
    return false;
}

// Creates the threads of the table in order: false at the first failure.
template <size_t N> bool create_all(const media_thread (&rows)[N])
{
    // Threads created before the failing row keep running; nothing here ends them.
    for (const media_thread &row : rows)
        if (!create_logged(row))
            return false;
    return true;
}

void wait_dhcp(void)
{
    while (dhcp_state_is_waiting())
        check_dhcp_sleep();
}

// After the wait: when DHCP had timed out (the fallback address was set), waits until the
// address came after all and returns true; false when DHCP answered in time.
bool wait_dhcp_late_answer(void)
{
    if (!dhcp_state_is_timeout())
        return false;
    // There is no time limit: if the address never comes, the calling thread stays in this loop.
    while (!dhcp_state_is_done())
        check_dhcp_sleep();
    return true;
}

// The word is shared between threads, so it is read and written atomically. Relaxed order is
// enough for passing the value itself, but it publishes no other data.
int ndi_flag(void)
{
    return __atomic_load_n(&ndi_status_flag, __ATOMIC_RELAXED);
}

void set_ndi_flag(int v)
{
    __atomic_store_n(&ndi_status_flag, v, __ATOMIC_RELAXED);
}

// The SRT thread of the configured mode (none for an unknown mode): false when it failed.
bool start_srt(void)
{
    // The row number is the configured mode: 0 server, 1 client, 2 rendezvous. The order must not
    // change.
    static const media_thread kSrt[] = {
        {srtserver_main, "create srterver_main thread failed!"},
        {srtclient_main, "create srtclient_main thread failed!"},
        {srt_rendezvous_main, "create srt_rendezvous_main thread failed!"},
    };
    const media_config_t &c = g_media_config;
    // A disabled SRT or a mode above 2 counts as success, so the media start goes on; the test
    // also keeps the index below within the table.
    if (c.gConfig_srt_en != 1 || c.gConfig_srt_mode > 2)
        return true;
    return create_logged(kSrt[c.gConfig_srt_mode]);
}

// The Dante platform's control groups and root file system unmounted, with its pauses.
void unmount_dante(void)
{
    krv_cmd_run({"cgroupfs-umount"});
    krv_delay_s(1);
    krv_cmd_run({"umount", "-f", "/sys/fs/cgroup/"});
    krv_delay_s(1);
    krv_cmd_run({"umount", "-f", "/mnt/dante/dep/dante_package/bundle/rootfs"});
}

// Runs on the waiting thread and takes at least 28 seconds: three pauses of 8 seconds and two
// unmount rounds of 2 seconds each.
void start_dante_platform(void)
{
    krv_cmd_opt dante;
    dante.cwd = "/mnt/dante";
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "dhcp get ip success, reset dante service\n");
    // The processes go first and get 8 seconds to end, since a running one could keep the mounts
    // busy and use the state directories removed below.
    krv_cmd_run({"pkill", "-f", "dante"});
    krv_delay_s(8);
    unmount_dante();
    krv_cmd_run({"rm", "-rf", "/run/dante/"});
    krv_cmd_run({"rm", "-rf", "/run/runc/dante/"});
    krv_delay_s(8);
    // The only command here that is given /mnt/dante as its working directory.
    krv_cmd_run({"/mnt/dante/dep_examples/scripts/start_dante_embedded_platform.sh"}, dante);
    krv_delay_s(8);
    unmount_dante();
    krv_cmd_opt bg;
    // Run in the background, so this thread does not wait for the script to end.
    bg.background = true;
    krv_cmd_run({"/home/restart_dante.sh"}, bg);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "dhcp get ip success, reset dante services======step3\n");
}

// The host name as the device's name. In simulation the host's name is never changed: the
// name is kept in $KRV_ROOT/sim/hostname.
void set_host_name(const char *name)
{
    if (!krv_simulation()) {
        // The length excludes the terminator, as the call expects. A refusal, for example for lack
        // of privilege, is only logged and the caller goes on.
        if (sethostname(name, strlen(name)) != 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "sethostname %s failed\n", name);
        return;
    }
    FILE *f = fopen(krv_sim_file("hostname").c_str(), "w");
    if (f) {
        fprintf(f, "%s\n", name);
        fclose(f);
    }
}

} // namespace

// Returns -1 when the thread could not be created, and then leaves the applied state as it was.
int start_media_srt(void)
{
    if (!start_srt())
        return -1;
    // Recorded also when SRT is off or its mode is unknown, so the state reflects the
    // configuration that was handled and not a running thread.
    srt_last_applied_state.srt_en = g_media_config.gConfig_srt_en;
    srt_last_applied_state.srt_mode = g_media_config.gConfig_srt_mode;
    return 0;
}

// Returns 0 when the whole sequence went through and -1 at the first failure. After a failure the
// threads created so far run on and the later ones are not created.
int start_media_thread(void)
{
    // Done before the first thread exists, so none of them can meet the lists before they are set
    // up.
    media_sink_lists_init();
    static const media_thread kFirst[] = {
        {AVencProc, "create VencProc thread failed!"},
        {visca_ip_setting_main, "create command thread failed!\ncreate visca_ip_search_main thread failed!"},
        {rtspserver_main, "create rtsperver_main thread failed!"},
    };
    if (!create_all(kFirst) || start_media_srt() != 0)
        return -1;
    // The monitor hot-plug thread is needed only when both video outputs are in use.
    if (get_show_flag() == 2 && !create_logged({hdmi_connect_main, "create hdmi_connect_main thread failed!"}))
        return -1;
    if (!create_logged({rtmps_main, "create rtmps_main thread failed!"}))
        return -1;
    // Looked at once here; with multicast off no helper thread is created, so switching it on
    // later does not go through this path.
    if (g_media_config.gConfig_mcast_en == 1) {
        if (!create_logged({check_dhcp_start_mcast_main, "create check_dhcp_start_mcast_main thread failed!"}))
            return -1;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "create check_dhcp_start_mcast_main thread OK!\n");
    }
    if (!create_logged({snap_main, "create snap_main thread failed!"}))
        return -1;
    // Uses the plain helper because this failure is reported on standard error and not in the
    // system log.
    if (!create(websocket_main)) {
        fprintf(stderr, "create create_thread_websocketserver failed!\n");
        return -1;
    }
    static const media_thread kSdk[] = {
        {sdkserver_main, "create sdkserver_main thread failed!"},
        {sdk_fileserver_main, "create sdk_fileserver_main thread failed!"},
        {sdk_recordserver_main, "create recordserver_main thread failed!"},
        {check_dhcp_start_ndi_main, "create check_dhcp_start_ndi_main thread failed!"},
    };
    if (!create_all(kSdk))
        return -1;
    // The Dante helper depends on a marker file, which that thread checks again after its wait.
    if (krv_exists("/data/dante_flag") &&
        !create_logged({check_dhcp_start_dante_main, "create check_dhcp_start_dante_main thread failed!"}))
        return -1;
    start_gb28181();
    if (!create_logged({freed_main, "create freed_main failed!"}))
        return -1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "create freed_main OK!\n");
    return 0;
}

// Starts multicast as soon as the DHCP wait is over, even on the fallback address. If the real
// address arrives later, multicast is stopped and started once more.
void *check_dhcp_start_mcast_main(void *)
{
    pthread_setname_np(pthread_self(), "check_dhcp_star"); // the kernel keeps 15 characters
    wait_dhcp();
    const media_config_t &c = g_media_config;
    // The configuration is held by reference and read at each call, so the second start uses the
    // settings of that moment and does nothing if multicast was switched off meanwhile.
    auto start = [&] {
        if (c.gConfig_mcast_en != 1)
            return;
        if (start_mcast(conf_text_or_empty(c.gConfig_mcastip), c.gConfig_mcastport) != 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "start_mcast fail!\n");
        else
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "start_mcast OK!\n");
    };
    start();
    if (wait_dhcp_late_answer()) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "dhcp get ip success, reset mcast service\n");
        stop_mcast();
        usleep(500 * 1000);
        start();
    }
    return nullptr;
}

// Prepares the discovery daemon once, then stays as the loop that carries out each start of NDI. A
// restart therefore needs this thread to be alive.
void *check_dhcp_start_ndi_main(void *)
{
    // The three DHCP helpers set this same name, so a thread list cannot tell them apart.
    pthread_setname_np(pthread_self(), "check_dhcp_star");
    wait_dhcp();
    uint32_t ntp = 0;
    // Gives the NTP flag up to 30 tries, one second apart, and then goes on whether or not it was
    // set.
    for (int i = 0; i < 30; i++) {
        g_ntp_client_flag_control(1, &ntp);
        if (ntp == 1)
            break;
        krv_delay_s(1);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ntp_client_flag val: %d\n", (int)ntp);
    // A pid file left by an earlier run could make the daemon believe that it is already running.
    unlink(krv_cpath("/home/ndilib/avahi/var/run/avahi-daemon/pid"));
    krv_cmd_opt bg;
    bg.background = true;
    krv_cmd_run({"avahi-daemon", "-D"}, bg);
    // Makes the first pass of the loop below start NDI.
    set_ndi_flag(1);
    while (ndi_flag() != 0) {
        usleep(500 * 1000);
        if (ndi_flag() != 1)
            continue;
        // Taken before the start, not after it: a restart request that arrives while start_ndi
        // runs writes 1 again and is seen on the next pass. Writing 2 afterwards would wipe that
        // request out.
        set_ndi_flag(2);
        if (start_ndi() != 0) {
            // A failed start ends the thread; the loop does not try again.
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "start NDI failed!!!\n");
            return nullptr;
        }
        // Only an address from the DHCP client needs watching; its pid file is the sign that it is
        // in use.
        if (krv_exists("/dev/udhcpc.pid")) {
            if (create(check_ndi_dhcp_state_thread))
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "create check_ndi_dhcp_state_thread OK!\n");
            else
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "create check_ndi_dhcp_state_thread failed!\n");
        }
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "start NDI success!!!\n");
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave, ndi_status_flag:%d\n", ndi_flag());
    return nullptr;
}

// Leaves the platform alone when DHCP answered in time, and restarts it only when the address came
// after the timeout. The marker file is checked again because that wait can be long.
void *check_dhcp_start_dante_main(void *)
{
    pthread_setname_np(pthread_self(), "check_dhcp_star");
    wait_dhcp();
    if (wait_dhcp_late_answer() && krv_exists("/data/dante_flag"))
        start_dante_platform();
    return nullptr;
}

// Stops NDI on the caller's thread and leaves the new start to the NDI thread, which looks every
// 500 ms. The return value 0 therefore does not mean that NDI is running again.
int ndi_main_restart(void)
{
    g_ndi_restarts++;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "stop ndi....\n");
    const char *name = conf_text_or_empty(g_media_config.gConfig_devinfo_name);
    // An empty device name leaves the host name as it is. The name is set before NDI stops, so the
    // coming start finds the new one.
    if (name[0])
        set_host_name(name);
    stop_ndi();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "stop ndi finish\n");
    // Set only after stop_ndi has returned; earlier, the NDI thread could start NDI while it was
    // still being stopped.
    set_ndi_flag(1);
    return 0;
}

// Ends only the polling loop and does not call stop_ndi. The pause equals the loop's polling
// interval, but nothing confirms that the thread has left.
void ndi_main_stop_request(void)
{
    set_ndi_flag(0);
    usleep(500 * 1000);
}

// Counts restart requests from the moment they begin, not completed starts.
int ndi_restart_count(void)
{
    return g_ndi_restarts.load();
}

int video_audio_exit(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_audio_exit!\n");
    // The pump reads the driver's bitstream buffer and the audio capture: it ends before
    // they close.
    int ret = AVencProc_stop(2000);
    if (g_venc_thread_valid && pthread_kill(g_venc_thread, SIGQUIT) == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, " VencProc exit success !\n");
        g_venc_thread_valid = false;
    }
    if (g_aenc_thread_valid && pthread_kill(g_aenc_thread, SIGQUIT) == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, " AencProc exit success !\n");
        g_aenc_thread_valid = false;
    }
    // Only the pump decides the result: -1 tells the caller that it was still inside after 2000 ms
    // and may still be reading the buffers.
    return ret;
}
