// Camera command bridge: onvifd's UDP socket to camcored's command loopback (127.0.0.1:1260
// -> 127.0.0.1:1259), the reply thread that parses camcored's inquiry answers into the reply
// values, and the settings-sync sender.
#include "dbgout.h"
#include "krv_path.h"
#include "onvif_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <ctime>
#include <unistd.h>

// Carries commands to camcored and its replies back over one UDP socket, and keeps the last
// answered settings in the globals below. send_ptz_cmd_init must open the socket before anything
// is sent or the reply thread starts. That thread offers each datagram first to
// onvif_bridge_note_answer, which counts verdicts, and passes what is refused there to
// onvif_bridge_parse, which fills the globals. Outside offline mode send_ptz_cmd_confirmed sleeps
// on those counts, so it can succeed only while the reply thread is running.
int32_t g_max_pan_speed = 24, g_max_tilt_speed = 20;
int32_t g_video_resolution_width = 1920, g_video_resolution_height = 1080, g_video_framerate = 30,
        g_video_bitrate = 4096, g_video_gop = 30, g_video_profile = 1, g_video_encoding = 2, g_video_qfactor = 80;
int32_t g_sub_video_resolution_width = 720, g_sub_video_resolution_height = 480, g_sub_video_framerate = 30,
        g_sub_video_bitrate = 1024, g_sub_video_gop = 30, g_sub_video_encoding = 2;
int32_t g_audio_bitrate = 96, g_audio_samplerate = 44;
// Raised to 1 after both width and height of the stream are stored, so a reader can tell an
// answered size from the starting values.
int32_t g_video_resolution_received = 0, g_sub_video_resolution_received = 0;
int32_t g_pan_position = 0, g_tilt_position = 0;
// Goes up by one per position reply, under g_ptz_status_mutex, so a waiter can compare it with an
// earlier value instead of trusting a wakeup alone.
uint32_t g_pan_tilt_replies = 0;
// Stored with release order after the presets are loaded; a reader that loads 1 with acquire order
// also sees that work done.
int32_t g_reply_thread_running = 0;

pthread_mutex_t g_ptz_status_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_ptz_status_cond = PTHREAD_COND_INITIALIZER;

namespace {
int g_bridge_fd = -1;
struct sockaddr_in g_peer;

// The camera's answers to a command sent with send_ptz_cmd_confirmed: the acknowledge, the
// completion and the error frames the reply thread has seen, counted under one mutex.
pthread_mutex_t g_answer_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_answer_cond = PTHREAD_COND_INITIALIZER;
// Waiters test for a changed count, not a larger one, so wrapping round to 0 does no harm.
uint32_t g_acks, g_completions, g_errors;

// Joins the low halves of four bytes, highest first: 00 07 08 00 gives 0x0780, which is 1920. It
// reads b[0] to b[3] unchecked, so the caller must have tested the frame length.
int nib4(const unsigned char *b) { return ((b[0] & 0xf) << 12) | ((b[1] & 0xf) << 8) | ((b[2] & 0xf) << 4) | (b[3] & 0xf); }
// Reads the same 16 bits as signed: 0F 0F 0F 06 gives 0xFFF6, which is -10.
int snib4(const unsigned char *b) { return int16_t(uint16_t(nib4(b))); }

// Takes no lock itself; a value that needs one, such as the position, must be set with the mutex
// already held.
void set(int32_t &var, int v, const char *name)
{
    var = v;
    TRACE_T("%s:%d\n\n", name, v);
}
} // namespace

// Tells answers apart by exact length and leading bytes, testing the length first so that a short
// frame is not read past its end. Returns 0 for a recognised frame, even when its value is one
// that is ignored, and -1 otherwise.
int onvif_bridge_parse(const unsigned char *b, size_t n)
{
    if (n == 9 && b[1] == 0x09 && b[2] == 0x06 && b[3] == 0x21) {
        set(g_max_pan_speed, b[4] * 16 + (b[5] & 0x0f), "g_max_pan_speed");
        set(g_max_tilt_speed, b[6] * 16 + (b[7] & 0x0f), "g_max_tilt_speed");
        return 0;
    }
    // Zoom and pan/tilt answers both carry 0x50 in the second byte; only the length, 7 or 11,
    // separates them.
    if (n == 7 && b[1] == 0x50) {
        int zoom = snib4(b + 2);
        TRACE_T("zoom:%d\n\n", zoom);
        onvif_position_zoom_reply(zoom);
        return 0;
    }
    if (n == 11 && b[1] == 0x50) {
        int pan = snib4(b + 2), tilt = snib4(b + 6);
        // Called before g_ptz_status_mutex is taken, so the handler runs without that lock.
        onvif_position_pan_tilt_reply(pan, tilt);
        // GetStatus reads the last position under the same mutex after its wait.
        pthread_mutex_lock(&g_ptz_status_mutex);
        set(g_pan_position, pan, "g_pan_position");
        set(g_tilt_position, tilt, "g_tilt_position");
        // Pan, tilt and the count change under one lock, so a reader holding it cannot see a new
        // pan with an old tilt.
        g_pan_tilt_replies++;
        pthread_cond_signal(&g_ptz_status_cond);
        pthread_mutex_unlock(&g_ptz_status_mutex);
        TRACE_T("\n\n");
        return 0;
    }
    if (n < 9 || b[1] != 0x19)
        return -1;
    const unsigned cls = b[5], sel = b[6];
    if (cls == 0x00) {
        // Selector 0x10 is the sub stream's twin of 0x00, and the pairs below differ by 0x10 in
        // the same way. Width fills bytes 7 to 10 and height bytes 11 to 14.
        if (n == 16 && (sel == 0x00 || sel == 0x10)) {
            bool sub = sel == 0x10;
            set(sub ? g_sub_video_resolution_width : g_video_resolution_width, nib4(b + 7),
                sub ? "g_sub_video_resolution_width" : "g_video_resolution_width");
            set(sub ? g_sub_video_resolution_height : g_video_resolution_height, nib4(b + 11),
                sub ? "g_sub_video_resolution_height" : "g_video_resolution_height");
            (sub ? g_sub_video_resolution_received : g_video_resolution_received) = 1;
            TRACE_T("~~~~~~~~~~~~~~~~receive resolution~~~~~~~~~~~~\n\n");
            return 0;
        }
        if (n == 9 && (sel == 0x01 || sel == 0x11)) {
            set(sel == 0x11 ? g_sub_video_framerate : g_video_framerate, b[7],
                sel == 0x11 ? "g_sub_video_framerate" : "g_video_framerate");
            return 0;
        }
        if (n == 12 && (sel == 0x02 || sel == 0x12)) {
            set(sel == 0x12 ? g_sub_video_bitrate : g_video_bitrate, nib4(b + 7),
                sel == 0x12 ? "g_sub_video_bitrate" : "g_video_bitrate");
            return 0;
        }
        if (n == 9 && (sel == 0x03 || sel == 0x13)) {
            set(sel == 0x13 ? g_sub_video_gop : g_video_gop, b[7], sel == 0x13 ? "g_sub_video_gop" : "g_video_gop");
            return 0;
        }
        if (n == 9 && sel == 0x04) {
            // Codes 0 and 1 are kept as they are and 2 is stored as 3; another code leaves the old
            // profile.
            if (b[7] <= 1)
                set(g_video_profile, b[7], "g_video_profile");
            else if (b[7] == 2)
                set(g_video_profile, 3, "g_video_profile");
            return 0;
        }
        if (n == 9 && (sel == 0x05 || sel == 0x15)) {
            set(sel == 0x15 ? g_sub_video_encoding : g_video_encoding, b[7],
                sel == 0x15 ? "g_sub_video_encoding" : "g_video_encoding");
            return 0;
        }
        if (n == 10 && sel == 0x06) {
            set(g_video_qfactor, b[7] * 16 + (b[8] & 0x0f), "g_video_qfactor");
            return 0;
        }
        return -1;
    }
    if (cls == 0x01) {
        if (n == 12 && sel == 0x00) {
            set(g_audio_bitrate, nib4(b + 7), "g_audio_bitrate");
            return 0;
        }
        if (n == 9 && sel == 0x01) {
            // The code is translated, not stored: 0, 1 and 5 become 44, 48 and 16, and another
            // code keeps the old rate.
            if (b[7] == 0)
                set(g_audio_samplerate, 44, "g_audio_samplerate");
            else if (b[7] == 1)
                set(g_audio_samplerate, 48, "g_audio_samplerate");
            else if (b[7] == 5)
                set(g_audio_samplerate, 16, "g_audio_samplerate");
            return 0;
        }
    }
    return -1;
}

// Counts a frame only if kind and length both fit: 90 41 FF is an acknowledge. A 7-byte 0x50 frame
// is a zoom answer, not a completion, so it gets -1 and goes on to the parser.
int onvif_bridge_note_answer(const unsigned char *b, size_t n)
{
    if (n < 3 || b[0] != 0x90 || b[n - 1] != 0xFF)
        return -1;
    const unsigned kind = b[1] & 0xF0;
    uint32_t *counter = nullptr;
    if (n == 3 && kind == 0x40)
        counter = &g_acks;
    else if (n == 3 && kind == 0x50)
        counter = &g_completions;
    else if (n == 4 && kind == 0x60)
        counter = &g_errors;
    if (!counter)
        return -1;
    pthread_mutex_lock(&g_answer_mutex);
    ++*counter;
    pthread_cond_broadcast(&g_answer_cond);
    pthread_mutex_unlock(&g_answer_mutex);
    return 0;
}

// Sends one command and waits for the camera's verdict: its acknowledge and a completion are
// success (camcored sends both at once for a setting it took); an error frame, or no
// completion within the wait, is failure. Commands are sent one at a time under the dispatch
// lock, so the next acknowledge or error is this command's.
int send_ptz_cmd_confirmed(const unsigned char *buf, int len, int wait_ms)
{
    if (g_onvif_offline)
        return send_ptz_cmd(buf, len) == len ? 0 : -1;
    // Locked before the counts are copied and the command is sent. A quick answer then has to wait
    // in onvif_bridge_note_answer until the wait below releases the mutex, so it cannot slip into
    // the copied counts.
    pthread_mutex_lock(&g_answer_mutex);
    const uint32_t acks = g_acks, errors = g_errors, completions = g_completions;
    int r = -1;
    if (send_ptz_cmd(buf, len) == len) {
        struct timespec until;
        // An absolute deadline on the monotonic clock: repeated wakeups do not lengthen the wait,
        // and setting the system time does not move it.
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += wait_ms / 1000;
        until.tv_nsec += long(wait_ms % 1000) * 1000000L;
        // Carries full seconds: 1500 ms from 10.7 s gives 11 s and 1200000000 ns, which becomes 12
        // s and 200000000 ns.
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        for (;;) {
            // Tested before success, so an error frame decides even if an acknowledge was counted
            // too.
            if (g_errors != errors)
                break;
            if (g_acks != acks && g_completions != completions) {
                r = 0;
                break;
            }
            if (pthread_cond_clockwait(&g_answer_cond, &g_answer_mutex, CLOCK_MONOTONIC, &until) != 0) {
                TRACE_T("no answer from the camera to a command\n\n");
                break;
            }
        }
    }
    pthread_mutex_unlock(&g_answer_mutex);
    return r;
}

int send_ptz_cmd_init()
{
    g_bridge_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    memset(&g_peer, 0, sizeof g_peer);
    g_peer.sin_family = AF_INET;
    g_peer.sin_port = htons(1259);
    g_peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (g_bridge_fd < 0)
        return -1;
    struct sockaddr_in me = g_peer;
    me.sin_port = htons(1260);
    if (bind(g_bridge_fd, reinterpret_cast<struct sockaddr *>(&me), sizeof me) < 0)
        TRACE_T("bind error\n\n");
    return 0;
}

// Returns the number of bytes sent, or -1 without a socket or on a send error; callers compare it
// with len.
int send_ptz_cmd(const unsigned char *buf, int len)
{
    if (g_bridge_fd < 0)
        return -1;
    return int(sendto(g_bridge_fd, buf, size_t(len), 0, reinterpret_cast<const struct sockaddr *>(&g_peer), sizeof g_peer));
}

void *recv_ptz_cmd_return_process(void *)
{
    load_onvif_preset_file2();
    TRACE_T("Enter\n\n");
    __atomic_store_n(&g_reply_thread_running, 1, __ATOMIC_RELEASE);
    for (;;) {
        // Sleeps without a timeout until a datagram arrives. The receive is non-blocking, so a
        // wakeup with nothing to read ends in EAGAIN and another poll.
        struct pollfd p = {g_bridge_fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            TRACE_T("select fail\n\n");
            continue;
        }
        unsigned char buf[256];
        ssize_t n = recv(g_bridge_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN)
                TRACE_T("Recv Error\n\n");
            continue;
        }
        if (onvif_bridge_note_answer(buf, size_t(n)) != 0)
            onvif_bridge_parse(buf, size_t(n));
    }
    return nullptr;
}

// Opens a socket of its own for each message and sends it to loopback port 6790, leaving the
// bridge socket alone. Only a failure to create the socket returns -1; a failed send is printed.
int send_web_sync_by_udp(const char *buf, int len)
{
    TRACE_T("Enter\n\n");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "DBG_ERR_:%s %s[%04d] socket error\n", ONVIF_SRC_FILE, __func__, __LINE__);
        return -1;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(6790);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sendto(fd, buf, size_t(len), MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&to), sizeof to) < 0)
        fprintf(stderr, "DBG_ERR_:%s %s[%04d] Send UDP Error\n", ONVIF_SRC_FILE, __func__, __LINE__);
    close(fd);
    TRACE_T("Leave\n\n");
    return 0;
}
