// The SIP transport of the GB/T 28181 client: the one SIP socket (UDP connected to the server,
// or TCP), its re-creation after a reset, the epoll main loop that reads every message and
// sends what the registration thread asks for, and the dispatch by method.
#include "gb28181/gb_client.h"
#include "gb28181/sip_regstate.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "gb28181/gb_media.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace
{
// Fills an IPv4 address for bind or connect. A null ip means any local address, and an ip that is
// not a dotted quad gives false, which the callers treat like a failed bind or connect.
bool MakeAddr(const char *ip, int port, sockaddr_in *a)
{
    memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    a->sin_port = htons((uint16_t)port);
    if (!ip) {
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, ip, &a->sin_addr) == 1;
}

// True when a datagram can be a SIP message: a request line ("METHOD uri SIP/2.0") or a
// status line ("SIP/2.0 NNN ..."), no control byte in its head but the line ends and tabs,
// and the headers every SIP message carries (Via, From, To, Call-ID, CSeq; their compact
// forms too). Anything else is junk, dropped unread.
bool LooksLikeSip(const char *buf, size_t n)
{
    const char *end = buf + n;
    const char *body = nullptr;
    // The head ends at the first blank line. A body may hold bytes of any kind, so the control
    // byte test must not reach it; with no blank line the whole datagram counts as head.
    for (const char *p = buf; p + 3 < end; p++)
        if (memcmp(p, "\r\n\r\n", 4) == 0) {
            body = p;
            break;
        }
    const char *head_end = body ? body : end;
    for (const char *p = buf; p < head_end; p++) {
        unsigned char c = (unsigned char)*p;
        // Bytes of 0x80 and above pass, so UTF-8 text in a header does not make a message junk.
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f)
            return false;
    }
    const char *eol = (const char *)memchr(buf, '\r', (size_t)(head_end - buf));
    std::string first(buf, eol ? (size_t)(eol - buf) : (size_t)(head_end - buf));
    // The eight characters matched before it guarantee that first[8] exists, if only as the
    // string's closing zero, which is no digit.
    bool status = strncasecmp(first.c_str(), "SIP/2.0 ", 8) == 0 && isdigit((unsigned char)first[8]);
    // The first space must come before the one that starts " SIP/2.0", so that a URI stands
    // between. "BYE sip:1 SIP/2.0" has 17 characters and its first space at 3, below 17 - 8 = 9,
    // and passes; "BYE SIP/2.0" has 11, and 3 is not below 3, so it fails.
    bool request = first.size() > 8 && strcasecmp(first.c_str() + first.size() - 8, " SIP/2.0") == 0 &&
                   first.find(' ') != std::string::npos && first.find(' ') < first.size() - 8;
    if (!status && !request)
        return false;
    // The header names of the lines after the first, in lower case.
    unsigned seen = 0;
    // The row number is the bit set in seen. CSeq has no compact form, and its empty entry is
    // skipped in the comparison so that a line with an empty name cannot match it.
    static const char *const kNeeded[][2] = {{"via", "v"}, {"from", "f"}, {"to", "t"}, {"call-id", "i"}, {"cseq", ""}};
    for (const char *line = eol; line && line < head_end;) {
        line += 2; // past "\r\n"
        if (line >= head_end)
            break;
        // Without a further line end, next is null: the last line is still examined up to
        // head_end, and then the loop stops.
        const char *next = (const char *)memchr(line, '\r', (size_t)(head_end > line ? head_end - line : 0));
        const char *colon = (const char *)memchr(line, ':', (size_t)((next ? next : head_end) - line));
        if (colon) {
            std::string name(line, (size_t)(colon - line));
            // Blanks between the name and the colon are dropped, so "Via : x" counts as Via.
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                name.pop_back();
            for (char &c : name)
                c = (char)tolower((unsigned char)c);
            for (unsigned i = 0; i < 5; i++)
                if (name == kNeeded[i][0] || (kNeeded[i][1][0] && name == kNeeded[i][1]))
                    seen |= 1u << i;
        }
        line = next;
    }
    // Five headers give five bits, 0x1f. A repeated header sets the same bit again, while a
    // message without Via ends at 0x1e and is refused.
    if (seen != 0x1f)
        return false;
    return true;
}

// Junk datagrams are counted and told at most once per 10 s: the first at once, then the count
// of those since with the first bytes of the last one (escaped), when the 10 s have passed and
// more came (told by the next junk or the main loop's idle pass).
unsigned g_junk = 0;
// Room for 32 characters and the closing zero. Escaping can make the 16 bytes taken longer than
// that, and snprintf then cuts the text.
char g_junk_head[33];
time_t g_junk_told = 0;

// Does nothing while no junk is counted or the 10 s are still running. If the first junk is told
// at now = 101 and three more arrive by 105, they are reported together as 3 by the first call
// with now at 111 or later.
void TellJunk(bool idle)
{
    timespec t{};
    // The monotonic clock keeps the interval right when the wall clock is set. The 1 added below
    // keeps 0 free in g_junk_told to mean that nothing was told yet.
    clock_gettime(CLOCK_MONOTONIC, &t);
    time_t now = t.tv_sec + 1; // never 0
    if (g_junk == 0 || (g_junk_told != 0 && now - g_junk_told < 10) || (idle && g_junk_told == 0))
        return;
    KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%u datagrams that are no SIP message dropped, the last began: %s\n", g_junk,
               g_junk_head);
    g_junk = 0;
    g_junk_told = now;
}

void NoteJunk(const char *buf, size_t n)
{
    g_junk++;
    snprintf(g_junk_head, sizeof g_junk_head, "%s", krv_log_escape(std::string_view(buf, n < 16 ? n : 16)).c_str());
    TellJunk(false);
}

// Logs before closing, because close may change errno. It returns -1 so that a caller can report,
// clean up and leave in one statement; a negative sock means there is nothing to close.
int Fail(int sock, const char *what)
{
    KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%s: errno-%d %s\n", what, errno, strerror(errno));
    if (sock >= 0)
        close(sock);
    return -1;
}
} // namespace

// Returns a bound and connected socket that the caller owns, or -1. Connecting a UDP socket sends
// nothing: it fixes the peer, so the kernel delivers datagrams from that address and port only,
// and send needs no destination.
int CreateUDPConnSocket(int local_port, const char *local_ip, const char *server_ip, int server_port)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return Fail(-1, "socket");
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local, server;
    if (!MakeAddr(local_ip, local_port, &local) || bind(s, (sockaddr *)&local, sizeof local) != 0)
        return Fail(s, "bind");
    if (!MakeAddr(server_ip, server_port, &server) || connect(s, (sockaddr *)&server, sizeof server) != 0)
        return Fail(s, "connect");
    return s;
}

// Connects with a bound on the wait, which a blocking connect does not offer. Returns 0 or -1,
// leaves the socket non-blocking in either case, and leaves closing it to the caller.
int nonblockingConnect(int sock, const sockaddr_in *server, int timeout_s)
{
    int fl = fcntl(sock, F_GETFL, 0);
    fcntl(sock, F_SETFL, fl | O_NONBLOCK);
    int rc;
    do
        rc = connect(sock, (const sockaddr *)server, sizeof *server);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return 0;
    // EINPROGRESS is the normal answer of a non-blocking connect that has started; other errors
    // are final.
    if (errno != EINPROGRESS)
        return -1;
    fd_set wr;
    FD_ZERO(&wr);
    FD_SET(sock, &wr);
    timeval tv = {timeout_s, 0};
    int n = select(sock + 1, nullptr, &wr, nullptr, &tv);
    if (n < 0)
        return -1;
    if (n == 0 || !FD_ISSET(sock, &wr))
        return -1;
    int err = 0;
    socklen_t len = sizeof err;
    // Writable means only that the attempt has ended. A refused connection is writable too, and
    // SO_ERROR tells the two apart.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -1;
    return 0;
}

int Socket_SetBlocking(int sock)
{
    int fl = fcntl(sock, F_GETFL, 0);
    return fcntl(sock, F_SETFL, fl & ~O_NONBLOCK);
}

// The TCP counterpart of CreateUDPConnSocket, with the same return and ownership. The options are
// set before bind and connect, as SO_REUSEADDR has to be in force when the port is bound.
int CreateTCPSocket(int local_port, const char *local_ip, const char *server_ip, int server_port, int nodelay)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return Fail(-1, "socket");
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (nodelay)
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    linger lg = {1, 0}; // a close resets the connection, so port 5060 is free again at once
    setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    sockaddr_in local, server;
    if (!MakeAddr(local_ip, local_port, &local) || bind(s, (sockaddr *)&local, sizeof local) != 0)
        return Fail(s, "bind");
    // The bound of 6 s matters because sip_socket_abnormal_recreat holds gb_sock_lock() during
    // this call, and the other users of the lock wait as long.
    if (!MakeAddr(server_ip, server_port, &server) || nonblockingConnect(s, &server, 6) != 0)
        return Fail(s, "connect");
    Socket_SetBlocking(s);
    return s;
}

// Registers the socket for input and makes it non-blocking. With EPOLLONESHOT one report disarms
// the socket, so nothing more is heard from it until Epoll_Mod arms it again.
int Epoll_Add_In(int epoll_fd, int sock)
{
    epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.fd = sock;
    int rc = epoll_ctl(epoll_fd, EPOLL_CTL_ADD, sock, &ev);
    int fl = fcntl(sock, F_GETFL, 0);
    fcntl(sock, F_SETFL, fl | O_NONBLOCK);
    return rc;
}

// Replaces the whole event set and does not add to it: a caller that wants output must name
// EPOLLIN as well to go on reading.
int Epoll_Mod(int epoll_fd, int sock, uint32_t events)
{
    epoll_event ev = {};
    ev.events = events | EPOLLONESHOT;
    ev.data.fd = sock;
    return epoll_ctl(epoll_fd, EPOLL_CTL_MOD, sock, &ev);
}

int Epoll_Del(int epoll_fd, int sock) { return epoll_ctl(epoll_fd, EPOLL_CTL_DEL, sock, nullptr); }

// Asks the kernel whether the descriptor is open and a socket, so -1, a closed number and an
// ordinary file all give 0. It says nothing about whether the peer can be reached.
int Socket_IsSocket(int fd)
{
    if (fd < 0)
        return 0;
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) ? 1 : 0;
}

// Protocol 1 selects TCP and other values UDP. The new socket is returned for the caller to
// publish in g_SipSock; on -1 nothing is left open.
int Epoll_Creat_SipSock(int epoll_fd, ServerParameter_t *p)
{
    int s;
    if (p->nSIPProtocol == 1)
        s = CreateTCPSocket((int)p->nLocalPort, p->cDeviceIP, p->cSIPServerIP, (int)p->nSIPServerPort, 1);
    else
        s = CreateUDPConnSocket((int)p->nLocalPort, p->cDeviceIP, p->cSIPServerIP, (int)p->nSIPServerPort);
    if (s == -1) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "creat sipsock failed!!\n");
        return -1;
    }
    Epoll_Add_In(epoll_fd, s);
    return s;
}

// Guards the SIP socket and its replacement. It is recursive because the main loop holds it while
// handlers run, and a handler may call functions here that take it again. As a local static it is
// built at first use, whatever the order in which globals are initialised.
std::recursive_mutex &gb_sock_lock(void)
{
    static std::recursive_mutex lock;
    return lock;
}

int Gb28181_SipSockOpen(void)
{
    std::lock_guard<std::recursive_mutex> lock(gb_sock_lock());
    return Socket_IsSocket(g_SipSock);
}

void Epoll_Clear_SipSock(int epoll_fd, std::atomic<int> *sock)
{
    std::lock_guard<std::recursive_mutex> lock(gb_sock_lock());
    // The exchange takes the descriptor out before it is closed, so a second call finds -1 and
    // cannot close a number the system may have given to something else by then.
    int s = sock->exchange(-1);
    if (s < 0)
        return;
    Epoll_Del(epoll_fd, s);
    close(s);
}

namespace
{
// A send was asked for and not made yet: the main loop keeps output armed until it is.
std::atomic<int> g_send_pending{0};

// Arms the socket again after a one-shot report. Reading stays on in both cases, and output is
// added while a send is waiting, so handling an incoming message does not lose a request made
// meanwhile.
void Rearm(int ep, int fd) { Epoll_Mod(ep, fd, g_send_pending ? EPOLLIN | EPOLLOUT : EPOLLIN); }
} // namespace

// Sends nothing itself: it notes the type and arms output, and the main loop builds and sends the
// message once the socket is writable. One request is held at a time, so a second one made before
// the send replaces the type of the first.
void Gb28181_RequestSend(int type)
{
    std::lock_guard<std::recursive_mutex> lock(gb_sock_lock());
    g_eSendCmdType = type;
    g_send_pending = 1;
    int ep = g_FdEpoll, s = g_SipSock;
    if (ep >= 0 && s >= 0)
        Epoll_Mod(ep, s, EPOLLIN | EPOLLOUT);
}

int Gb28181_SendMsg(int sock, const ServerParameter_t *p, const char *buf, int len)
{
    if (p->nSIPProtocol != 0) {
        if (send_N(sock, buf, (size_t)len) < 0) {
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send return -1: errno-%d %s\n", errno, strerror(errno));
            return -1;
        }
        return 0;
    }
    // MSG_NOSIGNAL turns a broken connection into an error return, where SIGPIPE would by default
    // end the process.
    ssize_t n = send(sock, buf, (size_t)len, MSG_NOSIGNAL);
    // One datagram must carry the whole message, so a count other than len is a failure.
    if (n <= 0 || n != len) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "sendto <= 0: errno-%d %s\n", errno, strerror(errno));
        return -1;
    }
    return 0;
}

void *sip_socket_abnormal_recreat(void *)
{
    // Linux limits a thread name to 15 characters and the closing zero, and refuses longer ones;
    // this one has exactly 15.
    pthread_setname_np(pthread_self(), "sip_socket_abno");
    // Looks every 2 s whether the socket is gone, as after Epoll_Clear_SipSock, and opens a new
    // one. It ends when the epoll descriptor turns negative or g_gb_running is cleared.
    while (g_FdEpoll >= 0 && g_gb_running) {
        std::unique_lock<std::recursive_mutex> lock(gb_sock_lock());
        if (!Socket_IsSocket(g_SipSock)) {
            char ip[20] = {0};
            if (Gb28181_Get_DeviceIP(ip, sizeof ip) == 0) {
                // The running record is read by the other client threads: it changes only
                // when the address did.
                if (strcmp(ip, g_running_param.cDeviceIP) != 0)
                    memcpy(g_running_param.cDeviceIP, ip, sizeof ip);
                int ep = g_FdEpoll;
                // The address is stored before the new socket is published, so a thread that reads
                // g_SipSock first finds the address that belongs to it. A failed attempt stores -1
                // and is repeated in the next round.
                if (ep >= 0)
                    g_SipSock = Epoll_Creat_SipSock(ep, &g_running_param);
            }
        }
        // Released before the sleep, or the main loop would be kept out for the 2 s as well.
        lock.unlock();
        gb_sleep(2);
    }
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "sip_socket_abnormal_recreat thread exit\n");
    return nullptr;
}

void *T_MainLoop(void *)
{
    pthread_setname_np(pthread_self(), "T_MainLoop");
    epoll_event events[5];
    for (;;) {
        int ep = g_FdEpoll;
        // The 2 s limit brings the loop round without traffic too, so that a request to end the
        // live session, waiting junk counts and the exit condition are all noticed.
        int n = ep >= 0 ? epoll_wait(ep, events, 5, 2000) : 0;
        Gb28181_EndLiveSessionIfAsked();
        // Covers a timeout and a failed wait alike; unless the epoll descriptor has become -1, the
        // loop simply waits again.
        if (n <= 0) {
            TellJunk(true);
            if (g_FdEpoll == -1) {
                KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "g_FdEpoll < 0, T_MainLoop thread exit!!\n");
                return nullptr;
            }
            continue;
        }
        for (int i = 0; i < n; i++) {
            int fd = events[i].data.fd;
            // Held for the whole handling of the event, so that no other thread using the lock can
            // close or replace the socket between the check below and its use.
            std::lock_guard<std::recursive_mutex> lock(gb_sock_lock());
            // Read first: the socket word is published after the running record's address.
            int sip = g_SipSock;
            if (fd != sip) // closed by a reset since the report
                break;
            // Input goes first when both are reported. The waiting send is not lost: Rearm keeps
            // output armed and the next round makes it.
            if (events[i].events & EPOLLIN) {
                krv_log_peer_scope log_peer(krv_log_socket{fd}); // what the server makes us log
                krv_log_escape_scope escaped;                     // and its bytes, never raw
                if (ProcessRequest(fd) == -1) {
                    KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "process sip request failed\n");
                    // A reset makes the rest of this batch stale, so the loop over the events is
                    // left at once.
                    Gb28181_Server_Reset(g_FdEpoll);
                    break;
                }
                // A handler may itself have reset the socket; only the one still current is armed
                // again.
                if (fd == g_SipSock)
                    Rearm(ep, fd);
            } else if ((events[i].events & EPOLLOUT) && fd == sip) {
                // Cleared before the message is built: a request made while it is being sent sets
                // the flag again, and Rearm below then keeps output armed. Clearing it afterwards
                // would wipe out that request.
                g_send_pending = 0;
                int type = g_eSendCmdType;
                KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "send cmd type %d\n", type);
                sockaddr_in addr = {};
                int rc = 0;
                if (type == E_SENDCMDTYPE_REGISTER)
                    rc = RequestProc_Register(fd, &g_running_param, &addr, sizeof addr, 1);
                else if (type == E_SENDCMDTYPE_KEEPALIVE)
                    rc = RequestProc_Keepalive(fd, &g_running_param, &addr, sizeof addr);
                else if (type == E_SENDCMDTYPE_LOGOUT)
                    rc = RequestProc_Register(fd, &g_running_param, &addr, sizeof addr, 0);
                if (rc == -1) {
                    KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "send sip message failed\n");
                    Gb28181_Server_Reset(g_FdEpoll);
                    break;
                }
                Rearm(ep, fd);
            } else {
                KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "epoll_wait err\n");
                break;
            }
        }
    }
}

// Reads once from the socket and hands what came to the handler for its method. Returns 0 also for
// input it ignores; -1 makes the main loop reset the socket.
int ProcessRequest(int sock)
{
    // Zero-filled and one byte larger than the most that is read, so the text always ends in a
    // zero for the string functions below.
    char buf[4096 + 1] = {0};
    ServerParameter_t *p = &g_running_param;
    ssize_t n = p->nSIPProtocol == 1 ? recv(sock, buf, 4096, 0) : recvfrom(sock, buf, 4096, 0, nullptr, nullptr);
    // An empty datagram carries no message (over UDP, 0 is not the end of a connection): it is
    // dropped and the socket kept.
    if (n == 0 && p->nSIPProtocol != 1) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "empty datagram ignored\n");
        return 0;
    }
    if (n <= 0) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "%s: errno-%d %s\n", p->nSIPProtocol == 1 ? "recv <= 0" : "recvfrom <= 0",
                   errno, strerror(errno));
        return -1;
    }
    // The test is made for UDP only, where one read is one whole datagram. TCP is a byte stream,
    // and a read need not begin or end with a message.
    if (p->nSIPProtocol != 1 && !LooksLikeSip(buf, (size_t)n)) {
        NoteJunk(buf, (size_t)n);
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "recv:%s\n", buf);
    SipHead_t head, second;
    Sip_ParseHead(buf, &head);
    // Zeroed because it is freed at the end even when no second message was parsed into it.
    memset(&second, 0, sizeof second);
    sockaddr_in addr = {};
    int rc = 0;
    if (strncasecmp(head.cFirstLine, "SIP/2.0", 7) != 0) {
        const char *l = head.cFirstLine;
        if (strncasecmp(l, "MESSAGE", 7) == 0)
            rc = ResponseProc_MESSAGE(sock, p, &head, &addr, sizeof addr);
        else if (strncasecmp(l, "INVITE", 6) == 0)
            rc = ResponseProc_INVITE(sock, p, &head, &addr, sizeof addr);
        else if (strncasecmp(l, "ACK", 3) == 0)
            rc = ResponseProc_ACK(sock, p, &head, &addr, sizeof addr);
        else if (strncasecmp(l, "BYE", 3) == 0)
            rc = ResponseProc_BYE(sock, p, &head, &addr, sizeof addr);
        else
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "recv no MSG Type match\n");
    } else {
        int status = 0;
        if (head.cFirstLine[0])
            sscanf(head.cFirstLine, "%*s %d", &status);
        const char *method = Sip_CSeqMethod(head.cCSeq);
        SipHead_t *use = &head;
        const char *ok = strstr(buf, "SIP/2.0 200 OK");
        // One read can hold "100 Trying" and the "200 OK" that follows it. The 100 is only
        // provisional, so the 200 is parsed into second and handled in its place.
        if (strncmp(method, "INVITE", 6) == 0 && status == 100 && ok) {
            Sip_ParseHead(ok, &second);
            use = &second;
        }
        rc = ResponseProc_Result(sock, p, use, &addr, sizeof addr);
        // A MESSAGE request may follow the response in the same read. It is parsed into whichever
        // head was not used for the response, after freeing what that head held, so the two frees
        // at the end release everything.
        if (const char *m = strstr(buf, "MESSAGE sip:")) {
            SipHead_t *req = use == &second ? &head : &second;
            Sip_FreeHead(req);
            Sip_ParseHead(m, req);
            rc = ResponseProc_MESSAGE(sock, p, req, &addr, sizeof addr);
        }
    }
    Sip_FreeHead(&head);
    Sip_FreeHead(&second);
    // Handlers report failure as -1 or -2; both become the -1 that the main loop acts on.
    if (rc == -1 || rc == -2) {
        KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "response process failed!!!\n");
        return -1;
    }
    return 0;
}

int ResponseProc_Result(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len)
{
    int status = 0;
    if (head->cFirstLine[0])
        sscanf(head->cFirstLine, "%*s %d", &status);
    const char *method = Sip_CSeqMethod(head->cCSeq);
    KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "pSEQType = %s\n", method);
    // REGISTER answers are left wholly to their own handler and never reach the pending request
    // step at the end.
    if (strncmp(method, "REGISTER", 8) == 0)
        return ResponseProc_Register(sock, p, head, addr, addr_len);
    bool message = strncmp(method, "MESSAGE", 7) == 0;
    bool invite = strncasecmp(method, "INVITE", 6) == 0;
    if (message) {
        // The stored id is tested for being empty first, because strstr finds an empty string in
        // any text and every answer would then match.
        if (status == 200 && g_cKeepaliveCallId[0] && strstr(head->CallID, g_cKeepaliveCallId) &&
            g_nKeepaliveExpireCnt > 0) {
            g_nKeepaliveExpireCnt = 0;
            KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "keepalive answered\n");
        }
        // The server has accepted the broadcast message, so the camera now sends its own INVITE,
        // provided a source id is known.
        if (status == 200 && g_cBroadcastCallId[0] && strstr(head->CallID, g_cBroadcastCallId) &&
            g_cBroadcastSourceId[0])
            Send_INVITE(sock, p);
        g_cBroadcastCallId[0] = '\0';
    }
    if (invite) {
        KRV_SYSLOG(LOG_INFO, GB_LOG_TAG, "invite answer CallID %s, g_cInviteCallID %s\n", head->CallID, g_cInviteCallID);
        // Only the answer to the camera's own broadcast INVITE is acknowledged.
        if (g_cInviteCallID[0] && strstr(head->CallID, g_cInviteCallID) && status == 200)
            ResponseProc_ResultForInvite(sock, p, head, addr, addr_len);
    }
    if (message || invite) {
        PendingRequest_t e;
        // A final or provisional answer alike takes the entry out of the pending list. The entry's
        // Extra then belongs to this function, which frees it; free accepts null.
        if (PendingReq_Take(head->CallID, &e))
            free(e.Extra);
    }
    return 0;
}
