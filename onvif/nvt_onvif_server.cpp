// Start-up sequence of onvifd: options file, start-up values, the camera channel and its
// inquiries, the waits for camcored, then the configuration and the service threads.
#include "dbgout.h"
#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_path.h"
#include "onvif_file_mng.h"
#include "onvif_param.h"
#include "onvif_discovery.h"
#include "onvif_event.h"
#include "onvif_server.h"
#include "para_sem_sm_misc.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include "onvif_common.h"
#include "onvif_device_ops.h"
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pthread.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

// nvt_init fills the first three with defaults when the options file leaves them empty; g_location
// has no default and may stay empty. The size of 256 is repeated as a literal in
// read_custom_onvif_options, so the two must change together.
char g_hostname[256];
char g_manufacturer[256];
char g_model[256];
char g_location[256];
int32_t g_audio_switch;
int32_t g_rtsp_port;
// Holds 1 until nvt_init stores the configured value, so wsse_verify checks tokens in the
// meantime; with 0 it accepts requests without looking at their token.
int32_t g_onvif_authentication = 1;

namespace {
// Empty, like a zero g_server_port, means not set yet: the getters below then store and return
// their defaults, eth0 and 81.
char g_devname[32];
int g_server_port;
const char kDefaultHostname[] = "IPCamera";

void ms_sleep(unsigned ms) { usleep(ms * 1000); }

// Sends one inquiry and returns without waiting for an answer. Only the sixth and seventh bytes
// vary: cls 0 and sel 0x05 give 88 19 06 55 AA 00 05 FF.
void visca_stream_settings_inquiry(unsigned char cls, unsigned char sel)
{
    const unsigned char f[8] = {0x88, 0x19, 0x06, 0x55, 0xAA, cls, sel, 0xFF};
    send_ptz_cmd(f, sizeof f);
}
} // namespace

// Returns 0 only when all four names are non-empty strings. It stops at the first bad one: with
// "model" missing, hostname and manufacturer are already stored, location is untouched and the
// result is -1. The two optional settings are applied before that and stay applied. nvt_init
// ignores the result and relies on its defaults.
int read_custom_onvif_options(const char *path)
{
    if (!path) {
        TRACE_T("pJson is NULL\n\n");
        return -1;
    }
    std::ifstream f(krv_path(path), std::ios::binary);
    if (!f) {
        TRACE_T("fopen %s failed!\n", path);
        return -1;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    if (text.empty()) {
        TRACE_T("%s len=0\n", path);
        return -1;
    }
    cJSON *doc = cJSON_Parse(text.c_str());
    if (!doc) {
        TRACE_T("json_file null\n");
        return -1;
    }
    // Optional: the host of the what-is-my-address service ("" for no lookup).
    if (const cJSON *h = cJSON_GetObjectItem(doc, "public_ip_host"); cJSON_IsString(h))
        onvif_set_public_ip_host(h->valuestring);
    // Optional: the remote user's password (a built-in default otherwise).
    if (const cJSON *pw = cJSON_GetObjectItem(doc, "remote_user_password"); cJSON_IsString(pw))
        onvif_set_remote_user_password(pw->valuestring);
    // Each dst must point to a 256-byte buffer, because the copy below uses that size for every
    // entry.
    struct member {
        const char *key;
        char *dst;
        const char *var;
    } members[] = {{"hostname", g_hostname, "g_hostname"},
                   {"manufacturer", g_manufacturer, "g_manufacturer"},
                   {"model", g_model, "g_model"},
                   {"location", g_location, "g_location"}};
    int r = 0;
    for (const member &m : members) {
        const cJSON *item = cJSON_GetObjectItem(doc, m.key); // case-insensitive look-up
        if (!item) {
            TRACE_T("not found %s\n", m.key);
            r = -1;
            // Leaves the loop instead of returning, so that cJSON_Delete still frees the document.
            break;
        }
        // A member of another type, such as "model": 5, is treated like an empty string.
        const char *v = cJSON_IsString(item) ? item->valuestring : nullptr;
        if (!v || !*v) {
            // Clearing the buffer is what lets the default in nvt_init take effect for this name.
            m.dst[0] = 0;
            TRACE_T("%s null\n", m.var);
            r = -1;
            break;
        }
        // The text belongs to doc and is freed with it, hence the copy; anything past 255 bytes is
        // cut.
        snprintf(m.dst, 256, "%s", v);
        TRACE_T("%s: %s\n", m.var, m.dst);
    }
    cJSON_Delete(doc);
    return r;
}

// Blocks for many seconds and returns 0 even when a wait times out: each failure is logged and
// start-up continues with what is there.
int nvt_init(const char *options_path)
{
    // SIGINT and SIGTERM are taken by sigwait in the main thread (onvif_main.cpp), blocked
    // before any thread starts.
    if (options_path) {
        TRACE_T("jsonfile_path: %s, %d\n", options_path, int(strlen(options_path)));
        read_custom_onvif_options(options_path);
    }
    // Runs after the options are read, and also covers a null options_path or a file that stopped
    // half way.
    if (!g_hostname[0])
        snprintf(g_hostname, sizeof g_hostname, "%s", kDefaultHostname);
    if (!g_manufacturer[0])
        snprintf(g_manufacturer, sizeof g_manufacturer, "N");
    if (!g_model[0])
        snprintf(g_model, sizeof g_model, "zpw");
    g_audio_switch = get_audio_switch();
    DBG_LINE("audio_switch:%d", g_audio_switch);
    g_rtsp_port = get_rtsp_port();
    TRACE_T("rtsp_port:%d\n\n", g_rtsp_port);
    {
        std::ofstream pid(krv_path("/dev/nvt.pid"), std::ios::trunc);
        pid << getpid() << "\n";
    }
    if (access(krv_cpath("/home/onvif_debug"), F_OK) == 0)
        g_debug_flag = 1;
    send_ptz_cmd_init();
    // The home record is in place before the reply thread applies its first position reply.
    load_home_position();
    pthread_t t;
    // Started before the first inquiry is sent, so that a reader for the replies exists by then.
    // The thread is detached, so nothing may join it.
    if (pthread_create(&t, nullptr, recv_ptz_cmd_return_process, nullptr) != 0)
        DBG_LINE("create VAencProc thread failed!");
    else
        pthread_detach(t);
    // Looks at the flag up to ten times, one second apart. Once it reads 1, a further 10 s pass
    // before the inquiries; if it never does, they start after about 10 s anyway.
    for (int i = 0; i < 10; i++) {
        if (__atomic_load_n(&g_reply_thread_running, __ATOMIC_ACQUIRE) == 1) {
            krv_delay_s(10);
            break;
        }
        krv_delay_s(1);
    }
    DBG_LINE("main");
    // Pairs of cls and sel, sent in this order with 10 ms before each.
    static const unsigned char first[][2] = {{0, 0x00}, {0, 0x01}, {0, 0x02}, {0, 0x03}, {0, 0x10}, {0, 0x11},
                                             {0, 0x12}, {0, 0x13}, {0, 0x04}, {1, 0x00}, {1, 0x01}};
    for (const auto &q : first) {
        ms_sleep(10);
        visca_stream_settings_inquiry(q[0], q[1]);
    }
    ms_sleep(50);
    static const unsigned char max_speed[] = {0x88, 0x09, 0x06, 0x21, 0xFF};
    send_ptz_cmd(max_speed, sizeof max_speed);
    ms_sleep(50);
    g_onvif_authentication = get_authenticate_on_off();
    TRACE_T("g_onvif_authentication:%d \n\n", g_onvif_authentication);
    visca_stream_settings_inquiry(0, 0x05);
    ms_sleep(50);
    visca_stream_settings_inquiry(0, 0x15);
    ms_sleep(50);
    visca_stream_settings_inquiry(0, 0x06);
    ms_sleep(400);
    int tries = 0, value = -1;
    // -1 means no value yet. The delay comes before the read, so at least one second passes: a
    // value found on the third read ends the loop with tries at 3, and after 30 reads without one,
    // 0 is used.
    while (value == -1 && tries < 30) {
        krv_delay_s(1);
        tries++;
        value = get_krv_exposure_mode_priority();
    }
    if (value == -1) {
        value = 0;
        TRACE_T("error: get_krv_exposure_mode_priority timeout=%d, tmp_value:%d\n\n", tries, value);
    }
    DBG_LINE("get_krv_exposure_mode_priority ok, timeout_cnt=%d, tmp_value=%d", tries, value);
    int lens_tries = 0;
    // Checks before it waits, so parameters already present cost no delay; otherwise it waits at
    // most ten times one second.
    while (!get_lens_parameter() && lens_tries < 10) {
        krv_delay_s(1);
        lens_tries++;
    }
    if (!get_lens_parameter())
        DBG_LINE("error: get_lens_parameter timeout=%d", lens_tries);
    DBG_LINE("get_lens_parameter ok, timeout=%d", lens_tries);
    // Must stay behind both waits, which end by an answer or by their limit.
    init_param();
    krv_delay_s(2);
    return 0;
}

// A null devname keeps the name stored earlier; a longer one is cut to 31 characters.
int Onvif_Env_Init(int port, const char *devname)
{
    TRACE_ENTRY();
    g_server_port = port;
    if (devname)
        snprintf(g_devname, sizeof g_devname, "%s", devname);
    krv_cmd_run({"route", "add", "-net", "224.0.0.0", "netmask", "224.0.0.0", Onvif_GetNetDevname()});
    fprintf(stderr, "\n\n-----------------------------------------------\n");
    fprintf(stderr, "Onvif_server server is running...\n");
    fprintf(stderr, "Console: \tdisable\n");
    fprintf(stderr, "Devname: \t%s\nServer port: \t%d\n", Onvif_GetNetDevname(), port);
    fprintf(stderr, "Version: \t%s Build %s %s\n", "V1.0", __DATE__, __TIME__);
    fprintf(stderr, "-----------------------------------------------\n\n\n");
    return 0;
}

// The pointer refers to the static buffer: callers must not free it, and a later Onvif_Env_Init
// changes the text behind it.
const char *Onvif_GetNetDevname()
{
    if (!g_devname[0])
        snprintf(g_devname, sizeof g_devname, "eth0");
    return g_devname;
}

int Onvif_GetServerPort()
{
    if (!g_server_port)
        g_server_port = 81;
    return g_server_port;
}

// The device layer's agreement property: the ONVIF protocol enabled on port 81.
int Onvif_GetOnvifserverPort() { return 81; }

// The order matters: the configuration and the nonce store must be ready before the web service
// thread can receive a request with a token.
int Onvif_Start_All()
{
    TRACE_ENTRY();
    TRACE_T("Onvif build %s starting...\n\n", __DATE__);
    Onvif_Env_Init(81, "eth0");
    TRACE_T("Now, Init config...\n\n");
    Onvif_Config_Init();
    Nvt_Congig_Init();
    // The nonces of an earlier run, before any token is checked.
    onvif_nonce_store_open();
    TRACE_T("Now, starting the webservice thread...\n\n");
    Onvif_Start_WebService();
    TRACE_T("Now, starting the probe thread...\n\n");
    Onvif_Start_Search();
    TRACE_T("Now, starting the event thread...\n\n");
    Start_Event_Respone();
    return 0;
}

// Does not return. It calls functions such as ctime_r and fflush that are not async-signal-safe,
// so it has to be called from an ordinary thread and not be installed as a signal handler.
void HandleExitSig(int sig)
{
    time_t now = time(nullptr);
    char tbuf[32];
    ctime_r(&now, tbuf);
    // ctime_r ends its text with a newline, which would split the log line.
    tbuf[strcspn(tbuf, "\n")] = 0;
    TRACE_T("%d %s\n\n", sig, tbuf);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        struct sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_port = htons(3702);
        inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
        static const char env[] = "<s:Envelope></s:Envelope>";
        // The size less one leaves out the terminating zero of the string.
        sendto(fd, env, sizeof env - 1, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
        close(fd);
    }
    nvt_send_bye();
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        struct sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(Onvif_GetServerPort()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connects to the server's own port over loopback; when nothing listens there, the write
        // is skipped and the exit goes on.
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to) == 0)
            (void)!write(fd, "end", 3);
        close(fd);
    }
    CameraDeviceMutexDestroy();
    TRACE_T("bye\n\n");
    // The other threads are still running: end the process without running the static
    // destructors under them, after writing out what the log streams hold.
    fflush(nullptr);
    _exit(0);
}
