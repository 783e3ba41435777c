/*
 * Runs a TCP control and media-push server. One listener thread accepts connections, claims a slot
 * in a fixed table for each and starts a detached thread that reads framed messages and hands them
 * to reach_handle_message. A successful login marks the slot for pushing. Frames passed to
 * reach_send_video and reach_send_audio are cut into pieces in one shared buffer and sent to the
 * marked slots, once a client has asked for the matching parameters. reach_register_serverModul
 * comes first, since it allocates the buffers. Where locks nest, g_send_mutex is taken before the
 * slot-table or parameter mutex.
 */
#include "record/reach_server.h"
#include "record/sdk_wire.h"

#include "core/wdt.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
#include "stream/rtspserver/rtsp_server.h"
#include "video/krv_video_live.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#define LOG_TAG "REACH"

namespace
{

using sdk_wire::put32;

// A slot is free when used and push are 0 and sock is negative. The listener claims it; the client
// thread clears it again.
reach_client_t g_clients[REACH_MAX_CLIENTS];
std::mutex g_clients_mutex; // the slot table
std::mutex g_send_mutex;    // whole frames, and the send buffer
// Holds one piece with its header and record: 8 + 48 + 14544 = 14600 bytes.
uint8_t *s_send_buff = nullptr;
// Collects the parameter sets and the key frame that follows them until they go out as one frame;
// guarded by g_send_mutex.
uint8_t *g_assembly = nullptr;
size_t g_assembly_len = 0;
// The request flags are server-wide: one client's parameter request opens that stream to every
// slot marked for pushing, and each new connection thread resets them.
std::atomic<int> g_video_requested{0};
std::atomic<int> g_audio_requested{0};
std::atomic<int> g_param_seen{0};
// These count pieces, not frames, and change only under g_send_mutex. The record carries their low
// 32 bits.
uint64_t g_video_pieces = 0;
uint64_t g_audio_pieces = 0;
// Posted by a client thread once it has copied its socket out of the slot; the listener waits for
// it before the next accept.
sem_t g_slot_taken;
pthread_t g_listener;
std::atomic<bool> g_started{false};
std::atomic<bool> g_stop{false};
// Client threads are detached, so this count is how reach_server_stop knows when they have ended.
std::atomic<int> g_threads{0};
int send_ptz_cmd_fd = -1;
// Guards g_video and g_audio, which setters, parameter answers and the push read or write from
// different threads.
std::mutex g_param_mutex;
std::mutex g_password_mutex;
std::string g_master_password = "pondik";
std::string g_account_password;

struct video_param_t {
    int width, height, frame_rate, bit_rate, gop;
} g_video{0, 0, 0, 0, 0};
struct audio_param_t {
    int sample_rate, bit_rate, channels, bit_width, left, right;
} g_audio{0, 0, 0, 0, 0, 0};

// Total and mark go high byte first, and total includes the header itself. A full piece of 14600
// bytes gives 0x39 0x08, and the mark 2012 gives 0x07 0xDC.
void put_header(uint8_t *h, int total, int mark, uint8_t type)
{
    h[0] = (uint8_t)(total >> 8);
    h[1] = (uint8_t)total;
    h[2] = (uint8_t)(mark >> 8);
    h[3] = (uint8_t)mark;
    h[4] = type;
    h[5] = h[6] = h[7] = 0;
}

// The sum is formed in 64 bits and then cut to 32, so the value wraps about every 49.7 days. It
// follows the wall clock and jumps when that is set.
uint32_t now_ms()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return (uint32_t)((uint64_t)tv.tv_sec * 1000 + (uint64_t)tv.tv_usec / 1000);
}

int send_short(int sock, uint8_t type)
{
    uint8_t h[REACH_HEADER_SIZE];
    put_header(h, REACH_HEADER_SIZE, 0, type);
    return tcp_send_data(sock, h, sizeof h);
}

// Taking the send mutex lets a frame that is being pushed finish first. Afterwards video needs a
// new parameter request and a new type 7 unit before it flows again, and a half-collected key
// frame is dropped.
void clear_push_state()
{
    std::lock_guard<std::mutex> lk(g_send_mutex);
    g_video_requested = 0;
    g_audio_requested = 0;
    g_param_seen = 0;
    g_assembly_len = 0;
}

// Counts occupied slots whether logged in or not. The answer may be out of date once the lock is
// released, so it serves as an early exit and send_piece_to_all checks each slot again.
bool any_client()
{
    std::lock_guard<std::mutex> lk(g_clients_mutex);
    for (const reach_client_t &c : g_clients)
        if (c.used && c.sock >= 0)
            return true;
    return false;
}

// One piece to every logged-in client; a client whose send fails leaves the push and its
// connection is woken (its thread closes the socket once, at its end).
int send_piece_to_all(const uint8_t *buf, int len)
{
    // Keeps the result of the last client tried, or 0 when no slot is eligible; it does not speak
    // for the earlier clients.
    int last = 0;
    std::lock_guard<std::mutex> lk(g_clients_mutex);
    for (int i = 0; i < REACH_MAX_CLIENTS; i++) {
        reach_client_t &c = g_clients[i];
        if (!c.used || !c.push || c.sock < 0)
            continue;
        last = tcp_send_data(c.sock, buf, len);
        if (last < 0) {
            // Saved first because printf may change errno.
            int err = errno;
            printf("Error: SOCK = %d count = %d  errno = %d-<%s>\n", c.sock, len, err, strerror(err));
            // used and sock stay set, so the listener cannot hand out this slot before the client
            // thread has woken and cleared it.
            c.push = 0;
            shutdown(c.sock, SHUT_RDWR);
        }
    }
    return last;
}

// Under the send mutex: the frame in pieces with their records.
int send_frame_pieces(uint8_t type, const uint8_t *data, int len, bool key, bool audio)
{
    // Taken once, so that the pieces of one frame share a timestamp.
    uint32_t ts = now_ms();
    int off = 0;
    int last = 0;
    bool first = true;
    do {
        // A frame of 30000 bytes goes out as pieces of 14544, 14544 and 912 bytes.
        int piece = len - off > REACH_PIECE_MAX ? REACH_PIECE_MAX : len - off;
        bool more = off + piece < len;
        uint8_t *b = s_send_buff;
        put_header(b, piece + REACH_HEADER_SIZE + REACH_FRAME_INFO_SIZE, REACH_MEDIA_MARK, type);
        uint8_t *r = b + REACH_HEADER_SIZE;
        memset(r, 0, REACH_FRAME_INFO_SIZE);
        memcpy(r, "4DSV", 4);
        put32(r + 4, ts);
        // This is the length of the whole frame, repeated in each piece; the piece's own size
        // follows from the header.
        put32(r + 8, (uint32_t)len);
        // Marks the place in the frame: 2 first, 0 middle, 1 last, 3 a frame that fits in one
        // piece. Three pieces carry 2, 0, 1.
        uint32_t flag = first ? (more ? 2 : 3) : (more ? 0 : 1);
        // Bytes 12 to 31 and 36 to 47 of the record depend on the stream; the rest is shared. The
        // parameter lock ends with each branch, so a slow client does not hold up the setters
        // during the send.
        if (!audio) {
            std::lock_guard<std::mutex> pk(g_param_mutex);
            memcpy(r + 12, "H264", 4);
            put32(r + 16, (uint32_t)g_video.frame_rate);
            put32(r + 20, (uint32_t)g_video.width);
            // H.264 codes pictures in 16-line macroblocks, so 1080 lines round up to 68 x 16 =
            // 1088; the record gives the visible height.
            put32(r + 24, (uint32_t)(g_video.height == 1088 ? 1080 : g_video.height));
            put32(r + 28, 0);
            put32(r + 36, key ? 16 : 0);
            put32(r + 40, (uint32_t)g_video_pieces++);
            put32(r + 44, 0);
        } else {
            std::lock_guard<std::mutex> pk(g_param_mutex);
            memcpy(r + 12, "ADTS", 4);
            put32(r + 16, (uint32_t)g_audio.sample_rate);
            put32(r + 20, (uint32_t)g_audio.channels);
            put32(r + 24, (uint32_t)g_audio.bit_width);
            put32(r + 28, (uint32_t)g_audio.bit_rate);
            put32(r + 36, 0);
            put32(r + 40, (uint32_t)g_audio_pieces++);
            put32(r + 44, 1);
        }
        put32(r + 32, flag);
        memcpy(r + REACH_FRAME_INFO_SIZE, data + off, (size_t)piece);
        // A failure does not end the loop, because the failing client has left the push and the
        // others still need the remaining pieces.
        last = send_piece_to_all(b, piece + REACH_HEADER_SIZE + REACH_FRAME_INFO_SIZE);
        off += piece;
        first = false;
    } while (off < len);
    return last;
}

// Best effort: without a command socket the frame is dropped, and the send result is ignored. The
// socket is already connected, so no address is given.
void send_ptz(const uint8_t *f, int len)
{
    if (send_ptz_cmd_fd < 0)
        return;
    send(send_ptz_cmd_fd, f, (size_t)len, MSG_NOSIGNAL);
}

// Bytes missing from a short payload count as 0.
void far_control(const uint8_t *payload, int len)
{
    int type = len > 0 ? payload[0] : 0, speed = len > 1 ? payload[1] : 0, addr = len > 2 ? payload[2] : 0;
    printf("type:%x, speed:%d, addr:%d\n", type, speed, addr);
    uint8_t frames[2][16];
    int lens[2];
    int n = reach_farctrl_frames(type, addr, frames, lens);
    for (int i = 0; i < n; i++) {
        // Puts 30 ms between the two frames of a move or focus start; a command of one frame goes
        // out without delay.
        if (i)
            usleep(30 * 1000);
        send_ptz(frames[i], lens[i]);
    }
}

int answer_video_param(int sock)
{
    uint8_t b[36];
    put_header(b, sizeof b, 0, REACH_GET_VIDEOPARAM);
    uint8_t *p = b + 8;
    memset(p, 0, 28);
    {
        std::lock_guard<std::mutex> lk(g_param_mutex);
        // The defaults are stored in g_video, not just in the answer, so frame records sent later
        // carry the same values.
        if (g_video.frame_rate <= 0)
            g_video.frame_rate = 25;
        if (g_video.width <= 0)
            g_video.width = 1920;
        if (g_video.height <= 0)
            g_video.height = 1080;
        if (g_video.bit_rate <= 0)
            g_video.bit_rate = 4096;
        memcpy(p, "H264", 4);
        put32(p + 4, (uint32_t)g_video.frame_rate);
        put32(p + 8, (uint32_t)g_video.width);
        put32(p + 12, (uint32_t)g_video.height);
        put32(p + 16, 1);
        // The bit rate travels in two bytes, low byte first: 4096 becomes 0x00 0x10. Bits above
        // the sixteenth are not sent.
        p[26] = (uint8_t)g_video.bit_rate;
        p[27] = (uint8_t)(g_video.bit_rate >> 8);
    }
    return tcp_send_data(sock, b, sizeof b);
}

// There are no defaults as in the video answer: parameters that were not set go out as zeros.
int answer_audio_param(int sock)
{
    uint8_t b[32];
    put_header(b, sizeof b, 0, REACH_GET_AUDIOPARAM);
    uint8_t *p = b + 8;
    memset(p, 0, 24);
    std::lock_guard<std::mutex> lk(g_param_mutex);
    memcpy(p, "ADTS", 4);
    put32(p + 4, (uint32_t)g_audio.sample_rate);
    put32(p + 8, (uint32_t)g_audio.bit_rate);
    put32(p + 12, (uint32_t)g_audio.channels);
    put32(p + 16, (uint32_t)g_audio.bit_width);
    p[20] = (uint8_t)g_audio.left;
    p[21] = (uint8_t)g_audio.right;
    printf("audio: %d Hz %d bit/s %d channels %d bits, volume %d/%d\n", g_audio.sample_rate, g_audio.bit_rate,
           g_audio.channels, g_audio.bit_width, g_audio.left, g_audio.right);
    return tcp_send_data(sock, b, sizeof b);
}

// 1 privileged, 0 user, -1 refused.
int check_login(const char *text)
{
    std::lock_guard<std::mutex> lk(g_password_mutex);
    // An empty stored password turns its login form off; without this test an empty text would
    // match it.
    if (!g_master_password.empty() && g_master_password == text)
        return 1;
    if (g_account_password.empty())
        return -1;
    // The letter selects the role and the rest is the password. text + 1 stays inside the string
    // because its first character is not the terminator.
    if (text[0] == 'A' && g_account_password == text + 1)
        return 1;
    if (text[0] == 'U' && g_account_password == text + 1)
        return 0;
    return -1;
}

// Owns one connection from its slot to the close. The slot index travels inside the pointer
// argument, so nothing has to be allocated or freed for it.
void *client_process_thread(void *arg)
{
    int pos = (int)(intptr_t)arg;
    // Runs before the first message is read, so it cannot wipe a request made by this same client.
    clear_push_state();
    pthread_setname_np(pthread_self(), "client_process_");
    int sock;
    {
        std::lock_guard<std::mutex> lk(g_clients_mutex);
        sock = g_clients[pos].sock;
    }
    // Pushers send while holding the table lock, so this 3-second limit on a blocked send keeps a
    // client that stops reading from holding them forever.
    socket_set_sendTimeout(sock, 3000);
    krv_log_peer_scope log_peer(krv_log_socket{sock});
    sem_post(&g_slot_taken);
    uint8_t buf[REACH_RECV_BUFFER];
    bool logged_in = false;
    for (;;) {
        if (tcp_recv_data(sock, buf, REACH_HEADER_SIZE) < 0) {
            int err = errno;
            printf("ERROR!len =%d  goto ExitClientMsg,errno = %d-<%s>\n", -1, err, strerror(err));
            break;
        }
        // The length is high byte first and includes the header: 0x00 0x0A means 10 bytes, of
        // which 2 are payload.
        int total = buf[0] << 8 | buf[1];
        // The receive buffer holds 256 bytes, header included: longer messages end the connection.
        if (total < REACH_HEADER_SIZE || total > REACH_RECV_BUFFER)
            break;
        uint8_t type = buf[4];
        int len = total - REACH_HEADER_SIZE;
        if (len > 0 && tcp_recv_data(sock, buf + REACH_HEADER_SIZE, len) < 0)
            break;
        printf("------- sockfd = %d, type = 0x%02x, len = %d, msg_head_len = %d -------\n", sock, type, total,
               REACH_HEADER_SIZE);
        int logged = logged_in ? 1 : 0;
        bool end = reach_handle_message(pos, sock, type, buf + REACH_HEADER_SIZE, len, &logged) != 0;
        logged_in = logged != 0;
        if (end)
            break;
    }
    printf("sSocket=%d---|||||||| go down  cli_pos=%d|||||||||\n", sock, pos);
    {
        std::lock_guard<std::mutex> lk(g_clients_mutex);
        g_clients[pos] = reach_client_t{0, -1, 0, 0};
    }
    // Pushers send only under the table lock to slots that hold the socket: once the slot is
    // cleared no one else uses it, and it is closed here, once.
    close(sock);
    printf("exit is ok\n");
    // Counted down after the slot is cleared and the socket closed, so a count of 0 means those
    // steps are done for the finished connections.
    g_threads--;
    return nullptr;
}

// Returns a non-blocking listening socket, or -1 after closing whatever was opened.
int make_listener()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        printf("ListenTask create error:%d,error msg: = %s\n", errno, strerror(errno));
        return -1;
    }
    int one = 1;
    // Lets the port be bound again while old connections linger in TIME_WAIT, which matters when
    // the listener is rebuilt or restarted.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(REACH_CONTROL_PORT);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, (const sockaddr *)&a, sizeof a) < 0) {
        printf("bind terror:%d,error msg: = %s\n", errno, strerror(errno));
        close(s);
        return -1;
    }
    if (listen(s, REACH_MAX_CLIENTS) < 0) {
        printf("listen error:%d,error msg: = %s\n", errno, strerror(errno));
        close(s);
        return -1;
    }
    // accept must not block: the listener loop has to keep looking at g_stop, and
    // reach_server_stop joins that thread.
    int fl = fcntl(s, F_GETFL);
    if (fl < 0) {
        printf("fcntl F_GETFL error:%d,error msg: = %s\n", errno, strerror(errno));
        close(s);
        return -1;
    }
    if (fcntl(s, F_SETFL, fl | O_NONBLOCK) < 0) {
        printf("fcntl F_SETFL error:%d,error msg: = %s\n", errno, strerror(errno));
        close(s);
        return -1;
    }
    return s;
}

void *reach_sever_thread(void *)
{
    pthread_setname_np(pthread_self(), "reach_sever_thr");
    {
        // Static storage starts as zeros, and a sock of 0 would not count as free, so the slots
        // need -1 before the first accept.
        std::lock_guard<std::mutex> lk(g_clients_mutex);
        for (reach_client_t &c : g_clients)
            c = reach_client_t{0, -1, 0, 0};
    }
    int s = make_listener();
    if (s < 0)
        return (void *)-1;
    while (!g_stop) {
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        int c = accept(s, (sockaddr *)&peer, &plen);
        if (c < 0) {
            int err = errno;
            // Nothing waiting, a passing error or no free descriptors: the same socket stays
            // usable, so retry after 100 ms. Other errors rebuild the listener below.
            if (err == EAGAIN || err == EWOULDBLOCK || accept_error_transient(err) || err == EMFILE ||
                err == ENFILE) {
                usleep(100 * 1000);
                continue;
            }
            close(s);
            s = make_listener();
            if (s < 0)
                return (void *)-1;
            continue;
        }
        // The client thread relies on blocking calls; on a non-blocking socket a recv without data
        // would fail and end the connection. Linux does not pass the flag on from the listener,
        // but some systems do.
        int fl = fcntl(c, F_GETFL);
        if (fl >= 0)
            fcntl(c, F_SETFL, fl & ~O_NONBLOCK);
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        printf("accept a valid connect!!!!-----------------, socket = %d,IP=%s\n", c, ip);
        int pos = -1;
        {
            std::lock_guard<std::mutex> lk(g_clients_mutex);
            for (int i = 0; i < REACH_MAX_CLIENTS; i++)
                if (!g_clients[i].used && !g_clients[i].push && g_clients[i].sock < 0) {
                    pos = i;
                    break;
                }
            // Claimed under the same lock as the search. push stays 0 until login, so no frames
            // reach the client yet.
            if (pos >= 0) {
                g_clients[pos].used = 1;
                g_clients[pos].sock = c;
            }
        }
        // With the table full the client gets the same refusal as for a wrong password and is
        // closed without a thread.
        if (pos < 0) {
            send_short(c, REACH_LOGIN_REFUSED);
            close(c);
            printf("MAXCLIENT ERR!\n");
            continue;
        }
        int one = 1;
        if (setsockopt(c, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
            printf("setsockopt failed\n");
        int sndbuf = 0;
        socklen_t sl = sizeof sndbuf;
        int r = getsockopt(c, SOL_SOCKET, SO_SNDBUF, &sndbuf, &sl);
        if (r < 0)
            printf("getsockopt() errno:%d socket:%d  result:%d\n", errno, c, r);
        // Small answers go out at once instead of waiting to be merged with later data.
        if (setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0)
            printf("Setsockopt error%d\n", errno);
        printf("Clent:%s connected,nPos:%d socket:%d!\n", ip, pos, c);
        pthread_t t;
        // Counted before the thread exists, so a connection that ends at once cannot count down
        // first.
        g_threads++;
        int err = pthread_create(&t, nullptr, client_process_thread, (void *)(intptr_t)pos);
        if (err != 0) {
            g_threads--;
            {
                std::lock_guard<std::mutex> lk(g_clients_mutex);
                g_clients[pos] = reach_client_t{0, -1, 0, 0};
            }
            close(c);
            printf("creat pthread ClientMsg error  = %d!\n", err);
            continue;
        }
        pthread_detach(t);
        usleep(300 * 1000);
        // Waits until the new thread has read its slot; a signal that interrupts the wait just
        // repeats it.
        while (sem_wait(&g_slot_taken) != 0 && errno == EINTR) {
        }
    }
    close(s);
    return nullptr;
}

} // namespace

// Runs on the connection's own thread. Before login other messages are ignored without an answer
// and the connection stays open; a refused login is the one case that returns -1.
int reach_handle_message(int pos, int sock, uint8_t type, const uint8_t *payload, int len, int *logged_in)
{
    if (!*logged_in && type != REACH_MSG_LOGIN)
        return 0;
    bool end = false;
    switch (type) {
    case REACH_MSG_LOGIN: {
        char text[REACH_RECV_BUFFER];
        // The payload has no terminator. The client loop passes at most 256 - 8 = 248 bytes, which
        // leaves room to add one.
        memcpy(text, payload, (size_t)len);
        text[len < (int)sizeof text ? len : (int)sizeof text - 1] = 0;
        int role = check_login(text);
        memset(text, 0, sizeof text);
        if (role < 0) {
            send_short(sock, REACH_LOGIN_REFUSED);
            printf("logo error!\n");
            end = true;
            break;
        }
        if (role)
            printf("logo Admin!\n");
        else
            printf("logo User!\n");
        send_short(sock, REACH_LOGIN_SUCCESS);
        printf("send REACH_LOGIN_SUCCESS!\n");
        uint8_t sys[88] = {};
        put_header(sys, sizeof sys, 0, REACH_MSG_SYSTEM_PARAM);
        sys[8 + 48] = 6;
        int r = tcp_send_data(sock, sys, sizeof sys);
        if (r < 0)
            printf("msg_get_system_param error %d socket:%d\n", r, sock);
        // push is set after both login answers have been sent, so they reach the client ahead of
        // the first media piece.
        std::lock_guard<std::mutex> lk(g_clients_mutex);
        g_clients[pos].used = 1;
        g_clients[pos].push = 1;
        g_clients[pos].privileged = role;
        *logged_in = 1;
        break;
    }
    case REACH_MSG_REQ_IFRAME:
        printf("Reach request Video I Frame!\n");
        request_key_frame(0);
        break;
    case REACH_MSG_REBOOT:
        KRV_SYSLOG(LOG_CRIT, LOG_TAG, "reboot for REACH_MSG_REBOOT\n");
        wdt_reboot_func(1);
    case REACH_MSG_FARCTRL:
        far_control(payload, len);
        break;
    case REACH_GET_VIDEOPARAM: {
        int r = answer_video_param(sock);
        if (r < 0)
            printf("msg_get_video_param error %d socket:%d\n", r, sock);
        // Decoding can only start at a key frame, so one is requested now instead of waiting for
        // the next regular one.
        request_key_frame(0);
        g_video_requested = 1;
        break;
    }
    case REACH_GET_AUDIOPARAM: {
        int r = answer_audio_param(sock);
        if (r < 0)
            printf("msg_get_audio_param error %d socket:%d\n", r, sock);
        g_audio_requested = 1;
        break;
    }
    default:
        printf("unknown Cmd=0x%02x!\n", type);
        break;
    }
    return end ? -1 : 0;
}

// Null or empty turns the master login off. Connections already logged in are not affected.
void reach_set_master_password(const char *password)
{
    std::lock_guard<std::mutex> lk(g_password_mutex);
    g_master_password = password ? password : "";
}

// Stored without the leading letter, which check_login strips from the text. Null or empty refuses
// both account forms.
void reach_set_account_password(const char *password)
{
    std::lock_guard<std::mutex> lk(g_password_mutex);
    g_account_password = password ? password : "";
}

// Returns len once everything is sent, or a negative errno. After a failure part of the message
// may already be out, so the stream cannot continue at a message boundary.
int tcp_send_data(int sock, const uint8_t *data, int len)
{
    int sent = 0, retries = 0;
    while (sent < len) {
        // With MSG_NOSIGNAL a broken connection gives an error here instead of a SIGPIPE that
        // could end the process.
        ssize_t n = send(sock, data + sent, (size_t)(len - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // At most ten retries for the whole call, 10 ms apart, so about 100 ms of added
            // waiting. An expired send timeout shows up as EAGAIN and is not retried.
            if (errno == ENOBUFS && retries < 10) {
                printf("network buffer have been full!\n");
                retries++;
                usleep(10 * 1000);
                continue;
            }
            return -errno;
        }
        sent += (int)n;
    }
    return sent;
}

// TCP may deliver a message in parts, so this loops until len bytes are there. It returns len or
// -1, and bytes from an incomplete read are of no use to the caller.
int tcp_recv_data(int sock, uint8_t *buf, int len)
{
    int got = 0;
    while (got < len) {
        ssize_t n = recv(sock, buf + got, (size_t)(len - got), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the peer closed its side, which counts as a failure because the message is
        // incomplete.
        if (n <= 0)
            return -1;
        got += (int)n;
        if (got < len)
            printf("WARNNING,i read the buff len = %d,i need len = %d\n", got, len);
    }
    return len;
}

int socket_set_sendTimeout(int sock, int ms)
{
    // 2500 ms becomes 2 s and 500000 us. A value of 0 would mean no timeout.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0)
        return -1;
    timeval got{};
    socklen_t l = sizeof got;
    getsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &got, &l);
    printf("get socket timeout is %ld ms\n", (long)(got.tv_sec * 1000 + got.tv_usec / 1000));
    return 0;
}

// Can be called repeatedly: an open socket is kept. The descriptor is stored as the last step, so
// after a failure it is still -1 and a later call tries again.
int reach_send_ptz_cmd_init(void)
{
    if (send_ptz_cmd_fd >= 0) {
        printf("send_ptz_cmd_fd has been inited to %d\n", send_ptz_cmd_fd);
        return 0;
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (const sockaddr *)&local, sizeof local) < 0) {
        printf("bind error\n");
        close(s);
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1259);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a datagram socket this only fixes the destination, so send_ptz can use send without an
    // address and no receiver has to be running.
    connect(s, (const sockaddr *)&to, sizeof to);
    send_ptz_cmd_fd = s;
    return 0;
}

int reach_farctrl_frames(int type, int addr, uint8_t frames[2][16], int lens[2])
{
    // Copies without a bounds check: the longest frame here has 9 bytes, and a new one must fit in
    // 16.
    auto set = [&](int i, std::initializer_list<uint8_t> b) {
        std::copy(b.begin(), b.end(), frames[i]);
        lens[i] = (int)b.size();
    };
    const char *name = "default";
    int n = 0;
    switch (type) {
    case 0: name = "left"; set(0, {0x88, 0x01, 0x04, 0x38, 0x02, 0xFF}); set(1, {0x88, 0x01, 0x06, 0x01, 0x18, 0x00, 0x01, 0x03, 0xFF}); n = 2; break;
    case 1: name = "right"; set(0, {0x88, 0x01, 0x04, 0x38, 0x02, 0xFF}); set(1, {0x88, 0x01, 0x06, 0x01, 0x18, 0x00, 0x02, 0x03, 0xFF}); n = 2; break;
    case 2: name = "up"; set(0, {0x88, 0x01, 0x04, 0x38, 0x02, 0xFF}); set(1, {0x88, 0x01, 0x06, 0x01, 0x00, 0x14, 0x03, 0x01, 0xFF}); n = 2; break;
    case 3: name = "down"; set(0, {0x88, 0x01, 0x04, 0x38, 0x02, 0xFF}); set(1, {0x88, 0x01, 0x06, 0x01, 0x00, 0x14, 0x03, 0x02, 0xFF}); n = 2; break;
    case 8: name = "REACH_FOCUS_ADD_START"; set(0, {0x88, 0x01, 0x04, 0x38, 0x03, 0xFF}); set(1, {0x88, 0x01, 0x04, 0x08, 0x27, 0xFF}); n = 2; break;
    case 9: name = "REACH_FOCUS_DEC_START"; set(0, {0x88, 0x01, 0x04, 0x38, 0x03, 0xFF}); set(1, {0x88, 0x01, 0x04, 0x08, 0x37, 0xFF}); n = 2; break;
    // The preset cases return directly because they have already logged their own line with the
    // address.
    case 10: printf("REACH_PRESET_CALL %d\n", addr); set(0, {0x88, 0x01, 0x04, 0x3F, 0x02, (uint8_t)addr, 0xFF}); return 1;
    case 11: printf("REACH_PRESET_SET %d\n", addr); set(0, {0x88, 0x01, 0x04, 0x3F, 0x01, (uint8_t)addr, 0xFF}); return 1;
    case 14: name = "left stop"; break;
    case 15: name = "right stop"; break;
    case 16: name = "up stop"; break;
    case 17: name = "down stop"; break;
    case 22: name = "REACH_FOCUS_ADD_STOP"; set(0, {0x88, 0x01, 0x04, 0x08, 0x00, 0xFF}); n = 1; break;
    case 23: name = "REACH_FOCUS_DEC_STOP"; set(0, {0x88, 0x01, 0x04, 0x08, 0x00, 0xFF}); n = 1; break;
    default: break;
    }
    // The four stop types share one frame, as a stop needs no direction; the switch only gives
    // them their log names.
    if (type >= 14 && type <= 17) {
        set(0, {0x88, 0x01, 0x06, 0x01, 0x00, 0x00, 0x03, 0x03, 0xFF});
        n = 1;
    }
    printf("%s\n", name);
    return n;
}

// Returns 0 when started or already running, -1 when memory is short, or the positive pthread
// error. Both failures clear g_started so that the call can be repeated.
int reach_register_serverModul(void)
{
    bool expected = false;
    if (!g_started.compare_exchange_strong(expected, true))
        return 0;
    // The buffers outlive reach_server_stop and are reused by the next start.
    if (!s_send_buff)
        s_send_buff = new (std::nothrow) uint8_t[REACH_SEND_BUFFER];
    if (!g_assembly)
        g_assembly = new (std::nothrow) uint8_t[REACH_ASSEMBLY_SIZE];
    if (!s_send_buff || !g_assembly) {
        printf("s_send_buff=%p\n", (void *)s_send_buff);
        g_started = false;
        return -1;
    }
    sem_init(&g_slot_taken, 0, 0);
    // Must come before the thread is created, or a start after a stop would leave the accept loop
    // at once.
    g_stop = false;
    int err = pthread_create(&g_listener, nullptr, reach_sever_thread, nullptr);
    if (err != 0) {
        printf("create reach_sever_thread() failed\n");
        g_started = false;
        return err;
    }
    return 0;
}

// Each call makes sure the command socket is open, and a failure there does not fail the call. A
// nonzero open_only leaves the parameters alone. gop is stored and logged but not sent to clients.
int reach_set_video_param(int open_only, int width, int height, int frame_rate, int bit_rate, int gop)
{
    reach_send_ptz_cmd_init();
    if (open_only)
        return 0;
    std::lock_guard<std::mutex> lk(g_param_mutex);
    g_video = video_param_t{width, height, frame_rate, bit_rate, gop};
    KRV_SYSLOG(LOG_INFO, LOG_TAG,
               "------reach_set_video_param: width: %d, height: %d, frame_rate: %d, bit_rate: %d, gop: %d\n", width,
               height, frame_rate, bit_rate, gop);
    return 0;
}

int reach_set_audio_param(int sample_rate, int bit_rate, int channels, int bit_width, int left_volume,
                          int right_volume)
{
    // Volumes are kept within 0 to 31 and so fit the single bytes of the answer: 40 becomes 31, -5
    // becomes 0.
    auto clamp = [](int v) { return v < 0 ? 0 : v > 31 ? 31 : v; };
    std::lock_guard<std::mutex> lk(g_param_mutex);
    g_audio = audio_param_t{sample_rate, bit_rate, channels, bit_width, clamp(left_volume), clamp(right_volume)};
    return 0;
}

// Takes one H.264 NAL unit per call. The result is 0 when sent or skipped, and negative while
// waiting for a type 7 unit, when a frame is too large or when the send fails.
int reach_send_video(int, int nal_type, int len, const uint8_t *data)
{
    if (!any_client() || !g_video_requested || len <= 0 || !data)
        return 0;
    std::lock_guard<std::mutex> lk(g_send_mutex);
    // Type 7 is the sequence parameter set, without which a decoder can do nothing, so earlier
    // units are refused.
    if (!g_param_seen) {
        if (nal_type != 7)
            return -1;
        g_param_seen = 1;
    }
    int r = 0;
    switch (nal_type) {
    // A sequence parameter set (7) starts a new collection, the picture parameter set (8) and key
    // slice (5) are appended, and the 5 sends it all. Units of 20, 6 and 50000 bytes go out as one
    // frame of 50026 bytes in 4 pieces.
    case 7:
        g_assembly_len = 0;
        [[fallthrough]];
    case 8:
    case 5:
        // The assembly buffer holds 2 MiB: a frame that would not fit is dropped.
        if (g_assembly_len + (size_t)len > REACH_ASSEMBLY_SIZE) {
            g_assembly_len = 0;
            return -1;
        }
        memcpy(g_assembly + g_assembly_len, data, (size_t)len);
        g_assembly_len += (size_t)len;
        if (nal_type == 5) {
            r = send_frame_pieces(REACH_MSG_VIDEO_DATA, g_assembly, (int)g_assembly_len, true, false);
            g_assembly_len = 0;
        }
        break;
    // An ordinary slice needs no collecting and is cut straight from the caller's memory.
    case 1:
        r = send_frame_pieces(REACH_MSG_VIDEO_DATA, data, len, false, false);
        break;
    default:
        return 0;
    }
    if (r < 0)
        printf("warning: ireach_result=%d!\n", r);
    return r < 0 ? r : 0;
}

// Audio has no parameter-set gate and is not collected, but it fills the same send buffer as video
// and so needs the same mutex.
int reach_send_audio(int len, const uint8_t *data)
{
    if (!any_client() || !g_audio_requested || len <= 0 || !data)
        return 0;
    std::lock_guard<std::mutex> lk(g_send_mutex);
    int r = send_frame_pieces(REACH_MSG_AUDIO_DATA, data, len, false, true);
    return r < 0 ? r : 0;
}

// The order matters: joining the listener first means no new slot can be claimed while the open
// connections are being ended.
void reach_server_stop(void)
{
    if (!g_started)
        return;
    g_stop = true;
    pthread_join(g_listener, nullptr);
    {
        std::lock_guard<std::mutex> lk(g_clients_mutex);
        // Only a shutdown: it wakes the client thread from recv, and that thread still owns the
        // descriptor and closes it.
        for (reach_client_t &c : g_clients)
            if (c.sock >= 0)
                shutdown(c.sock, SHUT_RDWR);
    }
    // Waits up to 500 x 10 ms = 5 s for the client threads to finish.
    for (int i = 0; i < 500 && g_threads > 0; i++)
        usleep(10 * 1000);
    g_started = false;
}
