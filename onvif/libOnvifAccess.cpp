// SOAP service on TCP 81: an event loop reads every connection's request and hands the
// requests read whole to a small pool of serving threads (at most a few connections per client
// address and a bounded number in all), so no slow or stalled client delays the others; the namespace table every context of
// onvifd uses; the GET page; the attachment file.
#include "dbgout.h"
#include "krv_delay.h"
#include "krv_path.h"
#include "onvif_discovery.h"
#include "onvif_file_mng.h"
#include "onvif_server.h"
#include "soapH.h"

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <strings.h>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <vector>
#include <unistd.h>

SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"ter", "http://www.onvif.org/ver10/error", nullptr, nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"wsdd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"chan", "http://schemas.microsoft.com/ws/2005/02/duplex", nullptr, nullptr},
    {"wsa5", "http://www.w3.org/2005/08/addressing", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr},
    {"c14n", "http://www.w3.org/2001/10/xml-exc-c14n#", nullptr, nullptr},
    {"ds", "http://www.w3.org/2000/09/xmldsig#", nullptr, nullptr},
    {"saml1", "urn:oasis:names:tc:SAML:1.0:assertion", nullptr, nullptr},
    {"saml2", "urn:oasis:names:tc:SAML:2.0:assertion", nullptr, nullptr},
    {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd", nullptr, nullptr},
    {"xenc", "http://www.w3.org/2001/04/xmlenc#", nullptr, nullptr},
    {"wsc", "http://docs.oasis-open.org/ws-sx/ws-secureconversation/200512", "http://schemas.xmlsoap.org/ws/2005/02/sc",
     nullptr},
    {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
     "http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd", nullptr},
    {"xmime", "http://www.w3.org/2005/05/xmlmime", nullptr, nullptr},
    {"xop", "http://www.w3.org/2004/08/xop/include", nullptr, nullptr},
    {"tt", "http://www.onvif.org/ver10/schema", nullptr, nullptr},
    {"wsrfbf", "http://docs.oasis-open.org/wsrf/bf-2", nullptr, nullptr},
    {"wstop", "http://docs.oasis-open.org/wsn/t-1", nullptr, nullptr},
    {"wsrfr", "http://docs.oasis-open.org/wsrf/r-2", nullptr, nullptr},
    {"tad", "http://www.onvif.org/ver10/analyticsdevice/wsdl", nullptr, nullptr},
    {"tan", "http://www.onvif.org/ver20/analytics/wsdl", nullptr, nullptr},
    {"tdn", "http://www.onvif.org/ver10/network/wsdl", nullptr, nullptr},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", nullptr, nullptr},
    {"tev", "http://www.onvif.org/ver10/events/wsdl", nullptr, nullptr},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2", nullptr, nullptr},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl", nullptr, nullptr},
    {"tls", "http://www.onvif.org/ver10/display/wsdl", nullptr, nullptr},
    {"tmd", "http://www.onvif.org/ver10/deviceIO/wsdl", nullptr, nullptr},
    {"tptz", "http://www.onvif.org/ver20/ptz/wsdl", nullptr, nullptr},
    {"tr2", "http://www.onvif.org/ver20/media/wsdl", nullptr, nullptr},
    {"trc", "http://www.onvif.org/ver10/recording/wsdl", nullptr, nullptr},
    {"trp", "http://www.onvif.org/ver10/replay/wsdl", nullptr, nullptr},
    {"trt", "http://www.onvif.org/ver10/media/wsdl", nullptr, nullptr},
    {"trv", "http://www.onvif.org/ver10/receiver/wsdl", nullptr, nullptr},
    {"tse", "http://www.onvif.org/ver10/search/wsdl", nullptr, nullptr},
    {"tns1", "http://www.onvif.org/ver10/topics", nullptr, nullptr},
    {"tnsvendor", "http://www.onvif.org/ver10/topics/vendor", nullptr, nullptr},
    {"xs", "http://www.w3.org/2001/XMLSchema", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace {
// Received MTOM/MIME attachments land in one fixed file, for the operations that take one.
const char kAttachmentPath[] = "/mnt/mtd/dvs/mobile/tmpfs/tempfile";

struct attachment_handle {
    char *path;
    FILE *fp;
    size_t size; // bytes written
};

// The attachment file the request on this thread opened, if any.
thread_local attachment_handle *t_attachment;

// The file is created for the owner only and never through a link someone placed there.
void *mime_write_open(struct soap *soap, void *, const char *, const char *, const char *, enum soap_mime_encoding)
{
    auto *h = static_cast<attachment_handle *>(soap_malloc(soap, sizeof(attachment_handle)));
    if (!h) {
        soap->error = SOAP_EOM;
        return nullptr;
    }
    h->path = soap_strdup(soap, kAttachmentPath);
    h->fp = nullptr;
    h->size = 0;
    int fd = open(krv_cpath(kAttachmentPath), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600); // an older file keeps its mode through O_TRUNC
        h->fp = fdopen(fd, "wb");
        if (!h->fp)
            close(fd);
    }
    if (!h->fp) {
        const int err = errno;
        soap_sender_fault(soap, "Cannot save data to file", h->path);
        soap->errnum = err;
        return nullptr;
    }
    t_attachment = h;
    return h;
}

int mime_write(struct soap *soap, void *handle, const char *buf, size_t len)
{
    auto *h = static_cast<attachment_handle *>(handle);
    // No attachment is larger than a firmware package may be.
    h->size += len;
    if (h->size > ONVIF_MAX_ATTACHMENT)
        return soap->error = 413;
    while (len) {
        size_t n = fwrite(buf, 1, len, h->fp);
        if (!n) {
            soap->errnum = errno;
            return -1;
        }
        buf += n;
        len -= n;
    }
    return SOAP_OK;
}

void mime_write_close(struct soap *, void *handle)
{
    auto *h = static_cast<attachment_handle *>(handle);
    if (h && h->fp) {
        fclose(h->fp);
        h->fp = nullptr;
    }
}

// Attachments sent: the attachment's handle is itself the open stream to read.
void *mime_read_open(struct soap *, void *handle, const char *, const char *, const char *) { return handle; }

size_t mime_read(struct soap *, void *handle, char *buf, size_t len)
{
    return fread(buf, 1, len, static_cast<FILE *>(handle));
}

void mime_read_close(struct soap *, void *handle)
{
    if (handle)
        fclose(static_cast<FILE *>(handle));
}

// Every GET, whatever its path: a page that sends the browser to the web interface.
int onvif_fget(struct soap *soap)
{
    char ip[16] = "0.0.0.0";
    get_eth0_ip(ip);
    std::string page =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
        "<head>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n"
        "</head>\r\n"
        "<body>\r\n"
        "<script language=\"javascript\" type=\"text/javascript\">\r\n";
    // The device layer's web port is always 80, so the address goes without a port.
    page += std::string("window.navigate(\"http://") + ip + "\");\r\n";
    page += "</script>\r\n</body>\r\n</html>";
    soap->http_content = "text/xml";
    // SOAP_FILE answers 200 with http_content as the content type.
    soap_response(soap, SOAP_FILE);
    if (soap_send_raw(soap, page.data(), page.size()))
        Onvif_DbgPrint("soap_send_raw fail\n");
    soap_end_send(soap);
    return SOAP_OK;
}

// Connections. One event-loop thread accepts every connection and reads every request, header
// and body, without blocking; only a request read whole goes to one of a few serving threads.
// So a client that sends slowly, sends half a request or half a body, or sends nothing holds a
// slot of the loop, never a serving thread. A request's header must arrive within a few seconds
// and the whole request, body included, within a deadline; a client address holds only a few
// connections and all of them only so many. One address may hold as many connections as a
// video management system opens (a few for requests, one or two per event subscription). A
// connection beyond a cap is held apart for a moment: once it has sent a whole request it takes
// the place of a connection that has sent none (of its own address first, then of the address
// holding the most), or failing that of one kept after an answer (of its own address, or of an
// address holding more than its own plus one); otherwise, and when it sends no whole request
// within the moment, it is answered 503 with Retry-After and closed. So connections that send
// nothing, from a neighbour behind the same address or from many addresses, never keep a client
// that sends requests out, and a request that arrives is served. The serving threads take the
// waiting requests of the address with the fewest in service first; an operation that waits
// before its answer (a pull) leaves its thread at once, its answer sent when due.
// A body larger than a SOAP message may be is an upload (a MIME message with a firmware package
// or a backup): once its first part is in, a serving thread checks from it (without waiting for
// more) that it is an upload and that its login holds; only then does it get one of the few
// upload places (one per address), with a deadline that grows with its length, and the loop
// receives the rest. An upload whose login fails is answered at once, its body not read further.
constexpr int kServeThreads = 6;
constexpr int kConnectionsPerAddress = 16;
constexpr int kConnections = 128;
constexpr int kHeaderSeconds = 5;          // from the connection's start, or the previous answer
constexpr int kWholeRequestSeconds = 10;   // the same start to the request's last byte
constexpr size_t kMaxHeader = 64 * 1024;
// The largest body of a request that is not an upload.
constexpr size_t kReadAhead = ONVIF_MAX_BODY;
// Uploads received at once (in all, and from one address), the slowest rate an upload's deadline
// allows for, and the framing a chunked upload may add to its data.
constexpr int kMaxUploads = 2;
constexpr int kUploadsPerAddress = 1;
constexpr size_t kUploadBytesPerSecond = 256 * 1024;
constexpr size_t kMaxUpload = ONVIF_MAX_BODY + ONVIF_MAX_ATTACHMENT;
constexpr size_t kChunkFraming = 1 << 20;
constexpr size_t kMaxQueued = 64;          // requests read whole waiting for a serving thread
constexpr size_t kMaxLingering = 256;      // refused connections draining before their close
constexpr int kLingerMs = 1000;
constexpr int kRetryAfterSeconds = 2;
// A connection beyond a cap is held apart for a moment (a few of them, in all and from one
// address): once it has sent a whole request it takes the place of a connection that has
// sent none (of its own address first), else it is answered 503.
constexpr int kOverflow = 64;
constexpr int kOverflowPerAddress = 16;
constexpr int kOverflowMs = 1000;

long long now_ms() { return onvif_monotonic_ms(); }

enum body_kind { B_UNKNOWN, B_NONE, B_LENGTH, B_CHUNKED, B_UNTIL_EOF };

struct connection {
    int fd = -1;
    // The client as gSOAP's accept recorded it.
    union {
        struct sockaddr addr;
        struct sockaddr_storage storage;
    } peer;
    size_t peerlen = 0;
    unsigned ip = 0, ip6[4] = {0, 0, 0, 0};
    int port = 0;
    std::string host;
    std::string in;         // received, not yet served
    long long start = 0;    // the request's time started (connection or previous answer)
    long long deadline = 0; // the whole request must be in by then
    // Framing of the request at the front of `in`.
    size_t scanned = 0;     // header searched for its end up to here
    size_t header_end = 0;  // 0 until the header is whole
    body_kind body = B_UNKNOWN;
    unsigned long long length = 0;
    size_t chunk_at = 0;    // chunked: the next chunk-size line starts here
    bool last_chunk = false;
    bool eof = false;       // the client closed its side
    size_t request_end = 0; // the served request's bytes: in[0, request_end)
    bool multipart = false; // Content-Type multipart/...: the body may carry attachments
    std::string boundary;   // its boundary parameter
    bool continue_due = false; // the client waits for "100 Continue" before its body
    bool upload = false;    // holds an upload slot: the body may exceed kReadAhead
    bool checking = false;  // at a serving thread, which checks the upload's start
    bool checked = false;   // the upload's start was checked and may go on
    std::string nonce;      // the nonce of the login its start was checked with
    long long login_wait_until = 0; // its login waits for the failures of its address
    bool keep = false;      // set by the serving thread: the connection stays open
    size_t served = 0;      // serving thread: bytes of the request handed to gSOAP
    long long linger_until = 0;
    bool overflow = false;  // beyond a cap: holds no slot until it has sent a whole request
    long long overflow_until = 0;
    unsigned answered = 0;  // requests answered on this connection
};

struct serving {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<connection *> waiting; // read whole, for a serving thread
    std::map<std::string, int> serving_per_address; // requests at a serving thread, by address
    std::vector<connection *> done;   // served, back to the loop
    int wake = -1;                    // eventfd: the loop has connections back
};
// Lives as long as the process: the serving threads still wait on it while exit() runs.
serving &g_serving = *new serving;

// A short HTTP answer of the loop itself (no body), sent without waiting.
void send_status(int fd, int status)
{
    const char *text = status == 503 ? "Service Unavailable"
                       : status == 408 ? "Request Timeout"
                       : status == 413 ? "Payload Too Large"
                       : status == 431 ? "Request Header Fields Too Large"
                       : status == 500 ? "Internal Server Error"
                                       : "Bad Request";
    char retry[32] = "";
    if (status == 503)
        snprintf(retry, sizeof retry, "Retry-After: %d\r\n", kRetryAfterSeconds);
    char msg[256];
    int n = snprintf(msg, sizeof msg, "HTTP/1.1 %d %s\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n", status,
                     text, retry);
    if (n > 0)
        (void)!send(fd, msg, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// ---- serving threads: gSOAP reads the request, whole, from the connection's buffer.
thread_local connection *t_conn;
thread_local bool t_sent;
thread_local bool t_close;
// gSOAP's own socket writer of this serving thread's context.
thread_local int (*g_socket_send)(struct soap *, const char *, size_t);

// An answer the operation asked to go out later (a pull waiting for its events): gSOAP writes
// it here, and the delaying thread sends it when it is due, so no serving thread waits.
thread_local long long t_answer_due;
thread_local std::string t_answer_later;

struct delayed_answer {
    connection *c;
    std::string answer;
};
struct delaying {
    std::mutex lock;
    std::condition_variable due;
    std::multimap<long long, delayed_answer> answers; // by the time each is due
};
// Lives as long as the process, like g_serving.
delaying &g_delaying = *new delaying;

size_t request_recv(struct soap *, char *buf, size_t len)
{
    connection *c = t_conn;
    if (c->served >= c->request_end)
        return 0; // the request ends here
    const size_t n = std::min(len, c->request_end - c->served);
    memcpy(buf, c->in.data() + c->served, n);
    c->served += n;
    return n;
}

int answer_send(struct soap *soap, const char *buf, size_t len)
{
    t_sent = true;
    if (t_answer_due) {
        t_answer_later.append(buf, len);
        return SOAP_OK;
    }
    return g_socket_send(soap, buf, len);
}

// A connection is done with its serving thread (or its delayed answer): back to the loop.
void hand_back(connection *c)
{
    {
        std::lock_guard<std::mutex> lock(g_serving.lock);
        g_serving.done.push_back(c);
    }
    const uint64_t one = 1;
    (void)!write(g_serving.wake, &one, sizeof one);
}

// Sends the delayed answers when they are due. The socket does not block, and neither does
// this thread: an answer that does not fit into the socket's buffer at once (a client that
// reads nothing) ends its connection.
void *Delay_Thread(void *)
{
    std::unique_lock<std::mutex> lock(g_delaying.lock);
    for (;;) {
        if (g_delaying.answers.empty()) {
            g_delaying.due.wait(lock);
            continue;
        }
        const long long first = g_delaying.answers.begin()->first, now = now_ms();
        if (first > now) {
            g_delaying.due.wait_for(lock, std::chrono::milliseconds(first - now));
            continue;
        }
        delayed_answer d = std::move(g_delaying.answers.begin()->second);
        g_delaying.answers.erase(g_delaying.answers.begin());
        lock.unlock();
        size_t sent = 0;
        while (sent < d.answer.size()) {
            const ssize_t n = send(d.c->fd, d.answer.data() + sent, d.answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            d.c->keep = false;
            break;
        }
        hand_back(d.c);
        lock.lock();
    }
    return nullptr;
}

// gSOAP closes the connection when it will not keep it: the serving thread does that itself,
// after it made sure the request has an answer.
int hold_close(struct soap *)
{
    t_close = true;
    return SOAP_OK;
}

void *Serve_Thread(void *arg)
{
    struct soap *soap = static_cast<struct soap *>(arg);
    g_socket_send = soap->fsend;
    soap->frecv = request_recv;
    soap->fsend = answer_send;
    soap->fclose = hold_close;
    for (;;) {
        connection *c;
        {
            std::unique_lock<std::mutex> lock(g_serving.lock);
            g_serving.ready.wait(lock, [] { return !g_serving.waiting.empty(); });
            // The first waiting request of the address with the fewest in service.
            auto pick = g_serving.waiting.begin();
            int fewest = -1;
            for (auto it = g_serving.waiting.begin(); it != g_serving.waiting.end() && fewest != 0; ++it) {
                auto n = g_serving.serving_per_address.find((*it)->host);
                const int busy = n == g_serving.serving_per_address.end() ? 0 : n->second;
                if (fewest < 0 || busy < fewest) {
                    fewest = busy;
                    pick = it;
                }
            }
            c = *pick;
            g_serving.waiting.erase(pick);
            ++g_serving.serving_per_address[c->host];
        }
        t_conn = c;
        t_sent = t_close = false;
        t_answer_due = 0;
        t_answer_later.clear();
        c->served = 0;
        soap->socket = c->fd;
        memcpy(&soap->peer, &c->peer, sizeof c->peer);
        soap->peerlen = c->peerlen;
        soap->ip = c->ip;
        memcpy(soap->ip6, c->ip6, sizeof c->ip6);
        soap->port = c->port;
        snprintf(soap->host, sizeof soap->host, "%s", c->host.c_str());
        soap->keep_alive = soap->max_keep_alive > 0 ? soap->max_keep_alive : 1;
        int r;
        if (c->checking) {
            r = onvif_soap_upload_check(soap, &c->nonce);
            c->checked = r == SOAP_OK;
            if (c->checked)
                t_sent = true; // nothing to say yet: the loop receives the rest
            else
                t_close = true; // refused: the rest is not read
        } else {
            onvif_auth_carry_nonce(c->nonce);
            r = onvif_soap_serve_one(soap);
            onvif_auth_carry_nonce("");
        }
        if (r != SOAP_OK)
            onvif_print_fault(soap);
        if (!t_sent) {
            // Every request gets an answer: the status of its refusal when gSOAP sent none.
            const int e = soap->error;
            send_status(c->fd, (e >= 400 && e < 600) ? e : e == SOAP_EOM ? 503 : 400);
        }
        c->keep = t_sent && !t_close && soap->keep_alive && !c->eof;
        soap->socket = SOAP_INVALID_SOCKET; // the connection goes back to the loop
        soap_destroy(soap);
        soap_end(soap);
        t_conn = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_serving.lock);
            auto n = g_serving.serving_per_address.find(c->host);
            if (n != g_serving.serving_per_address.end() && --n->second <= 0)
                g_serving.serving_per_address.erase(n);
        }
        if (t_answer_due && !t_answer_later.empty()) {
            // Its answer goes out when due; this thread serves the next request meanwhile.
            std::lock_guard<std::mutex> lock(g_delaying.lock);
            g_delaying.answers.emplace(t_answer_due, delayed_answer{c, std::move(t_answer_later)});
            g_delaying.due.notify_one();
        } else {
            hand_back(c);
        }
        t_answer_due = 0;
        t_answer_later.clear();
    }
    return nullptr;
}

// ---- the event loop
struct event_loop {
    int ep = -1;
    struct soap *master = nullptr;
    std::map<int, connection *> open;   // fd -> connection read by the loop
    std::map<std::string, int> per_address;
    int total = 0;                      // connections holding a slot (read, queued or served)
    std::map<std::string, int> uploads_per_address;
    int uploads = 0;                    // connections holding an upload slot
    std::map<int, long long> lingering; // refused connections draining: fd -> close time
    std::map<std::string, int> overflow_per_address;
    int overflow = 0;                   // connections beyond a cap, holding no slot
    long long held_due = 0;             // when the next held login falls due (0: none)
};

void loop_watch(event_loop &l, connection *c)
{
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c->fd;
    epoll_ctl(l.ep, EPOLL_CTL_ADD, c->fd, &ev);
    l.open[c->fd] = c;
}

// What the loop waits for of a connection it watches: its input and its close, or (while its
// login is held) only its close, so that bytes it sends meanwhile wake nothing.
void loop_events(event_loop &l, connection *c, uint32_t events)
{
    struct epoll_event ev = {};
    ev.events = events;
    ev.data.fd = c->fd;
    epoll_ctl(l.ep, EPOLL_CTL_MOD, c->fd, &ev);
}

void loop_unwatch(event_loop &l, connection *c)
{
    epoll_ctl(l.ep, EPOLL_CTL_DEL, c->fd, nullptr);
    l.open.erase(c->fd);
}

// A request starts: its header and whole-request deadlines run from now.
void request_begin(connection *c)
{
    c->start = now_ms();
    c->deadline = c->start + kWholeRequestSeconds * 1000LL;
}

// A request whose body will be larger than kReadAhead: 0 when it may go on as an upload, else
// the status it is refused with. Only a MIME message carries the attachment that makes a body
// that large.
int upload_admit(event_loop &l, connection *c)
{
    if (!c->multipart)
        return 413;
    int &mine = l.uploads_per_address[c->host];
    if (l.uploads >= kMaxUploads || mine >= kUploadsPerAddress) {
        if (!mine)
            l.uploads_per_address.erase(c->host);
        return 503;
    }
    ++mine;
    ++l.uploads;
    c->upload = true;
    const size_t size = c->body == B_LENGTH ? size_t(c->length) : kMaxUpload;
    c->deadline = c->start + (kWholeRequestSeconds + static_cast<long long>(size / kUploadBytesPerSecond)) * 1000LL;
    return 0;
}

// One place of an address given back: its count, gone with its last place, and the total.
void count_release(std::map<std::string, int> &per_address, int &total, const std::string &host)
{
    auto it = per_address.find(host);
    if (it != per_address.end() && --it->second <= 0)
        per_address.erase(it);
    --total;
}

void upload_release(event_loop &l, connection *c)
{
    if (!c->upload)
        return;
    c->upload = false;
    count_release(l.uploads_per_address, l.uploads, c->host);
}

void slot_release(event_loop &l, const std::string &host)
{
    count_release(l.per_address, l.total, host);
}

// The client gets its answer and a moment to read it: the socket is shut for sending and read
// to its end (or for a second) before it is closed, so the close does not reset the answer away.
void linger_close(event_loop &l, int fd)
{
    shutdown(fd, SHUT_WR);
    if (l.lingering.size() >= kMaxLingering) {
        close(fd);
        return;
    }
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    epoll_ctl(l.ep, EPOLL_CTL_ADD, fd, &ev);
    l.lingering[fd] = now_ms() + kLingerMs;
}

void overflow_release(event_loop &l, connection *c)
{
    if (!c->overflow)
        return;
    c->overflow = false;
    count_release(l.overflow_per_address, l.overflow, c->host);
}

void conn_drop(event_loop &l, connection *c, int status)
{
    loop_unwatch(l, c);
    upload_release(l, c);
    if (c->overflow)
        overflow_release(l, c);
    else
        slot_release(l, c->host);
    if (status) {
        Onvif_DbgPrint("connection from %s answered %d\n", c->host.c_str(), status);
        send_status(c->fd, status);
        linger_close(l, c->fd);
    } else {
        close(c->fd);
    }
    delete c;
}

void framing_reset(connection *c)
{
    c->scanned = c->header_end = c->chunk_at = c->request_end = 0;
    c->body = B_UNKNOWN;
    c->length = 0;
    c->last_chunk = c->multipart = c->continue_due = false;
    c->boundary.clear();
}

// The boundary parameter of a multipart Content-Type value, quoted or not; "" when none.
std::string boundary_of(const std::string &type)
{
    size_t at = 0;
    for (;;) {
        at = type.find(';', at);
        if (at == std::string::npos)
            return "";
        ++at;
        while (at < type.size() && (type[at] == ' ' || type[at] == '\t'))
            ++at;
        if (strncasecmp(type.c_str() + at, "boundary=", 9) != 0)
            continue;
        at += 9;
        std::string b;
        if (at < type.size() && type[at] == '"') {
            const size_t end = type.find('"', at + 1);
            if (end == std::string::npos)
                return "";
            b = type.substr(at + 1, end - at - 1);
        } else {
            const size_t end = type.find(';', at);
            b = type.substr(at, end == std::string::npos ? std::string::npos : end - at);
            while (!b.empty() && (b.back() == ' ' || b.back() == '\t'))
                b.pop_back();
        }
        return b.size() <= 70 ? b : ""; // the longest boundary MIME allows
    }
}

// Whether the first part of a MIME body is whole: the delimiter that ends it has arrived.
bool first_part_in(const connection *c)
{
    if (c->boundary.empty())
        return false;
    const std::string delimiter = "--" + c->boundary;
    const size_t first = c->in.find(delimiter, c->header_end);
    return first != std::string::npos &&
           c->in.find("\r\n" + delimiter, first + delimiter.size()) != std::string::npos;
}

// Reads the request header's framing: 0, or the status the request is refused with. Two
// Content-Length headers, or Content-Length beside Transfer-Encoding, are refused (a proxy in
// front could take another end of the request than this server).
int header_framing(connection *c)
{
    int lengths = 0;
    bool chunked = false, coded = false, expect = false;
    size_t expect_at = 0, expect_len = 0;
    size_t pos = c->in.find('\n');
    while (pos != std::string::npos && pos + 1 < c->header_end) {
        const size_t line = pos + 1;
        size_t eol = c->in.find('\n', line);
        if (eol == std::string::npos || eol > c->header_end)
            eol = c->header_end;
        std::string text = c->in.substr(line, eol - line);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
            std::string key = text.substr(0, colon), val = text.substr(colon + 1);
            while (!val.empty() && (val.front() == ' ' || val.front() == '\t'))
                val.erase(0, 1);
            while (!val.empty() && (val.back() == ' ' || val.back() == '\t'))
                val.pop_back();
            if (!strcasecmp(key.c_str(), "Content-Length")) {
                ++lengths;
                if (val.empty() || val.size() > 19 || val.find_first_not_of("0123456789") != std::string::npos)
                    return 400;
                c->length = strtoull(val.c_str(), nullptr, 10);
            } else if (!strcasecmp(key.c_str(), "Transfer-Encoding")) {
                coded = true;
                const size_t n = val.size();
                chunked = n >= 7 && !strcasecmp(val.c_str() + n - 7, "chunked");
            } else if (!strcasecmp(key.c_str(), "Content-Type")) {
                c->multipart = !strncasecmp(val.c_str(), "multipart/", 10);
                c->boundary = c->multipart ? boundary_of(val) : "";
            } else if (!strcasecmp(key.c_str(), "Expect") && !strcasecmp(val.c_str(), "100-continue")) {
                expect = true;
                expect_at = line;
                expect_len = eol + 1 - line;
            }
        }
        pos = eol;
    }
    if (lengths > 1 || (lengths && coded) || (coded && !chunked))
        return 400;
    if (lengths && c->length > kMaxUpload)
        return 413;
    c->body = chunked ? B_CHUNKED : lengths ? B_LENGTH : B_NONE;
    c->chunk_at = c->header_end;
    if (expect) {
        // The loop reads the body: it asks for it itself (once the request may go on), and
        // gSOAP does not ask again.
        const bool body_follows = (c->body == B_LENGTH && c->length > 0) || c->body == B_CHUNKED;
        c->in.erase(expect_at, expect_len);
        c->header_end -= expect_len;
        c->chunk_at = c->header_end;
        c->continue_due = body_follows && c->in.size() == c->header_end;
    }
    return 0;
}

// Walks the chunks received so far: 0 while incomplete or when whole (request_end set), or the
// status the request is refused with.
int chunk_framing(connection *c)
{
    for (;;) {
        const size_t eol = c->in.find('\n', c->chunk_at);
        if (eol == std::string::npos)
            return c->in.size() - c->chunk_at > 4096 ? 400 : 0;
        if (c->last_chunk) { // trailer lines up to an empty one
            const size_t len = eol - c->chunk_at;
            c->chunk_at = eol + 1;
            if (len == 0 || (len == 1 && c->in[eol - 1] == '\r')) {
                c->request_end = c->chunk_at;
                return 0;
            }
            continue;
        }
        const char *p = c->in.c_str() + c->chunk_at;
        if (!isxdigit(static_cast<unsigned char>(*p)))
            return 400;
        unsigned long long size = 0;
        while (isxdigit(static_cast<unsigned char>(*p))) {
            size = size * 16 + unsigned(isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (*p | 0x20) - 'a' + 10);
            if (size > kMaxUpload)
                return 413;
            ++p;
        }
        if (size == 0) {
            c->last_chunk = true;
            c->chunk_at = eol + 1;
            continue;
        }
        // The data and its line end.
        const unsigned long long next = eol + 1 + size;
        if (c->in.size() < next + 1)
            return 0;
        size_t after = size_t(next);
        if (c->in[after] == '\r') {
            if (c->in.size() < after + 2)
                return 0;
            ++after;
        }
        if (c->in[after] != '\n')
            return 400;
        c->chunk_at = after + 1;
    }
}

// The most the loop reads of the request at the front of the buffer (and what may follow it).
size_t read_cap(const connection *c)
{
    const size_t normal = kMaxHeader + kReadAhead + 1;
    if (!c->upload)
        return normal;
    if (c->body == B_LENGTH)
        return std::max(normal, c->header_end + size_t(c->length) + 1);
    return c->header_end + kMaxUpload + kChunkFraming + 1;
}

// Whether the request at the front of the connection's buffer can go to a serving thread:
// 1 yes, 0 not yet, 2 its body will be larger than kReadAhead (an upload, to be admitted), or
// a negative HTTP status to refuse it with.
int request_ready(connection *c)
{
    if (!c->header_end) {
        size_t i = 0;
        while (i < c->in.size() && (c->in[i] == ' ' || c->in[i] == '\t' || c->in[i] == '\r' || c->in[i] == '\n'))
            ++i;
        if (i < c->in.size() && c->in[i] == '<') {
            c->body = B_UNTIL_EOF; // a message without HTTP header: it ends with the connection
        } else {
            size_t at = c->scanned > 2 ? c->scanned - 2 : 0;
            for (;;) {
                const size_t nl = c->in.find('\n', at);
                if (nl == std::string::npos)
                    break;
                if (nl + 1 < c->in.size() && c->in[nl + 1] == '\n') {
                    c->header_end = nl + 2;
                    break;
                }
                if (nl + 2 < c->in.size() && c->in[nl + 1] == '\r' && c->in[nl + 2] == '\n') {
                    c->header_end = nl + 3;
                    break;
                }
                at = nl + 1;
            }
            c->scanned = c->in.size();
            if (!c->header_end) {
                if (c->in.size() > kMaxHeader)
                    return -431;
                return c->eof && !c->in.empty() ? -400 : 0;
            }
            if (c->header_end > kMaxHeader)
                return -431;
            if (int st = header_framing(c))
                return -st;
        }
    }
    switch (c->body) {
    case B_NONE:
        c->request_end = c->header_end;
        return 1;
    case B_LENGTH:
        if (c->length > kReadAhead && !c->upload)
            return 2;
        if (c->in.size() - c->header_end >= c->length) {
            c->request_end = c->header_end + size_t(c->length);
            return 1;
        }
        break;
    case B_CHUNKED:
        if (int st = chunk_framing(c))
            return -st;
        if (c->request_end)
            return 1;
        break;
    case B_UNTIL_EOF:
        if (c->eof) {
            c->request_end = c->in.size();
            return 1;
        }
        break;
    case B_UNKNOWN:
        return 0;
    }
    if (c->body == B_CHUNKED && !c->upload && c->in.size() - c->header_end > kReadAhead)
        return 2;
    // Nothing more is read of a request that has not ended within what it may be.
    if (c->in.size() >= read_cap(c))
        return -413;
    return c->eof ? -400 : 0;
}

void dispatch(event_loop &l, connection *c)
{
    loop_unwatch(l, c);
    {
        std::lock_guard<std::mutex> lock(g_serving.lock);
        if (g_serving.waiting.size() < kMaxQueued) {
            g_serving.waiting.push_back(c);
            g_serving.ready.notify_one();
            return;
        }
    }
    loop_watch(l, c);
    conn_drop(l, c, 503);
}

// A request that carries a login, from an address whose failed logins make it wait: held here
// (no serving thread waits for it, and the loop wakes for it only when it falls due or its
// client closes) until the wait is over. Once its client has closed its side nobody waits for
// the answer: the connection is closed at once, so a client that gave up holds neither a place
// nor the loop. True when held or closed (c is then gone).
bool login_held(event_loop &l, connection *c)
{
    if (!c->login_wait_until) {
        const size_t end = c->request_end ? c->request_end : c->in.size();
        const size_t at = c->in.find("UsernameToken", c->header_end);
        if (at == std::string::npos || at >= end)
            return false;
        const long long wait = onvif_login_wait_ms(c->host, onvif_token_user(c->in, at, end));
        if (wait <= 0)
            return false;
        c->login_wait_until = now_ms() + wait;
        if (!l.held_due || c->login_wait_until < l.held_due)
            l.held_due = c->login_wait_until;
        c->deadline = std::max(c->deadline, c->login_wait_until + kWholeRequestSeconds * 1000LL);
    }
    if (c->eof)
        conn_drop(l, c, 0);
    else
        loop_events(l, c, EPOLLRDHUP);
    return true;
}

// An upload's first part is in: a serving thread checks it while the loop waits.
void check_dispatch(event_loop &l, connection *c)
{
    c->checking = true;
    c->request_end = c->in.size();
    dispatch(l, c);
}

// Whether a connection the loop reads holds a slot without a whole request: it may give way.
// The lower the rank, the sooner: one that never sent anything, one with a part of its first
// request, then one kept for its client's next request after an answer.
int idle_rank(const connection *c)
{
    if (c->overflow || c->request_end || c->upload || c->checked || c->login_wait_until)
        return -1;
    if (!c->answered)
        return c->in.empty() ? 0 : 1;
    return 2;
}

// A connection held apart has sent a whole request: it takes the slot of a connection that has
// sent none, of its own address first (which must be the one when the address is at its cap),
// else of any address (the one holding the most first); failing that, of a connection kept
// after an answer, of its own address or of the address holding the most (more than the
// newcomer's plus one), so no address keeps another out. False when none may give way.
bool claim_slot(event_loop &l, connection *c)
{
    auto mine = l.per_address.find(c->host);
    const int own = mine == l.per_address.end() ? 0 : mine->second;
    if (own < kConnectionsPerAddress && l.total < kConnections) {
        overflow_release(l, c);
        ++l.per_address[c->host];
        ++l.total;
        return true;
    }
    auto held = [&](const std::string &host) {
        auto it = l.per_address.find(host);
        return it == l.per_address.end() ? 0 : it->second;
    };
    // The best victim among the connections that `take` admits: lowest rank, then the address
    // holding the most, then the one waiting the longest.
    auto pick = [&](auto take) {
        connection *victim = nullptr;
        int vr = 0, vn = 0;
        for (const auto &e : l.open) {
            connection *o = e.second;
            const int rank = idle_rank(o);
            if (rank < 0 || !take(o, rank))
                continue;
            const int n = held(o->host);
            if (!victim || rank < vr || (rank == vr && (n > vn || (n == vn && o->start < victim->start)))) {
                victim = o;
                vr = rank;
                vn = n;
            }
        }
        return victim;
    };
    connection *victim = pick([&](connection *o, int rank) { return o->host == c->host && rank < 2; });
    if (!victim && own < kConnectionsPerAddress)
        victim = pick([&](connection *, int rank) { return rank < 2; });
    if (!victim)
        victim = pick([&](connection *o, int) { return o->host == c->host; });
    if (!victim && own < kConnectionsPerAddress)
        victim = pick([&](connection *o, int) { return held(o->host) > own + 1; });
    if (!victim)
        return false;
    static unsigned taken;
    if (taken++ % 100 == 0)
        Onvif_DbgPrint("a connection from %s waiting for a request gave way to one that had sent one (%u so far)\n",
                       victim->host.c_str(), taken);
    conn_drop(l, victim, victim->in.empty() ? 0 : 503);
    overflow_release(l, c);
    ++l.per_address[c->host];
    ++l.total;
    return true;
}

// Tries the request at the front of the buffer: it goes to a serving thread, waits for more
// bytes, or is refused.
void conn_advance(event_loop &l, connection *c)
{
    int r = request_ready(c);
    if (c->overflow && r > 0 && !claim_slot(l, c)) {
        conn_drop(l, c, 503);
        return;
    }
    if (r == 2 && !c->multipart) {
        conn_drop(l, c, 413);
        return;
    }
    if (r == 2 && !c->checked) {
        // An upload: its start is checked (login first) as soon as its first part is in, and
        // before it holds an upload place; nothing past that part is read until then.
        if (first_part_in(c) || c->in.size() - c->header_end >= kReadAhead) {
            if (!login_held(l, c))
                check_dispatch(l, c);
            return;
        }
        r = 0;
    } else if (r == 2) {
        if (int status = upload_admit(l, c)) {
            conn_drop(l, c, status);
            return;
        }
        r = request_ready(c);
    }
    if (r == 1) {
        if (!login_held(l, c))
            dispatch(l, c);
    } else if (r < 0) {
        conn_drop(l, c, -r);
    } else if (c->eof) {
        conn_drop(l, c, 0);
    } else if (c->continue_due) {
        c->continue_due = false;
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)!send(c->fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

void conn_readable(event_loop &l, connection *c)
{
    char buf[16384];
    const size_t cap = read_cap(c);
    // A fast upload is read a part at a time, so the other connections get their turn.
    const size_t stop = std::min(cap, c->in.size() + (size_t(1) << 20));
    while (!c->eof && c->in.size() < stop) {
        const ssize_t n = recv(c->fd, buf, std::min(sizeof buf, stop - c->in.size()), 0);
        if (n > 0) {
            c->in.append(buf, size_t(n));
            continue;
        }
        if (n == 0) {
            c->eof = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        conn_drop(l, c, 0);
        return;
    }
    conn_advance(l, c);
}

// A newcomer beyond a cap: held apart when there is room for that, else answered 503. When the
// connections held apart (of its address, or in all) are as many as may be, the one held the
// longest is answered 503 and gives way to it.
bool overflow_admit(event_loop &l, connection *c)
{
    int &own = l.overflow_per_address[c->host];
    if (own >= kOverflowPerAddress || l.overflow >= kOverflow) {
        const bool of_own = own >= kOverflowPerAddress;
        connection *oldest = nullptr;
        for (const auto &e : l.open)
            if (e.second->overflow && (!of_own || e.second->host == c->host) &&
                (!oldest || e.second->overflow_until < oldest->overflow_until))
                oldest = e.second;
        if (!oldest) {
            if (!own)
                l.overflow_per_address.erase(c->host);
            return false;
        }
        conn_drop(l, oldest, 503);
    }
    ++l.overflow_per_address[c->host];
    ++l.overflow;
    c->overflow = true;
    c->overflow_until = now_ms() + kOverflowMs;
    return true;
}

void accept_all(event_loop &l)
{
    for (;;) {
        SOAP_SOCKET s = soap_accept(l.master);
        if (!soap_valid_socket(s))
            return;
        l.master->socket = SOAP_INVALID_SOCKET; // the connection is the loop's now
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
        const std::string host = l.master->host;
        int &n = l.per_address[host];
        const bool beyond = l.total >= kConnections || n >= kConnectionsPerAddress;
        if (beyond) {
            if (!n)
                l.per_address.erase(host);
        } else {
            ++n;
            ++l.total;
        }
        auto *c = new connection;
        c->fd = s;
        memcpy(&c->peer, &l.master->peer, sizeof c->peer);
        c->peerlen = l.master->peerlen;
        c->ip = l.master->ip;
        memcpy(c->ip6, l.master->ip6, sizeof c->ip6);
        c->port = l.master->port;
        c->host = host;
        if (beyond && !overflow_admit(l, c)) {
            Onvif_DbgPrint("connection from %s refused\n", host.c_str());
            send_status(s, 503);
            linger_close(l, s);
            delete c;
            continue;
        }
        request_begin(c);
        loop_watch(l, c);
        if (c->overflow)
            conn_readable(l, c); // a request that came with the connection takes its slot now
    }
}

// Connections back from their serving thread: closed, or kept for the client's next request
// (which may be in the buffer already).
void take_back(event_loop &l)
{
    uint64_t n;
    (void)!read(g_serving.wake, &n, sizeof n);
    std::vector<connection *> back;
    {
        std::lock_guard<std::mutex> lock(g_serving.lock);
        back.swap(g_serving.done);
    }
    for (connection *c : back) {
        if (c->checking) {
            c->checking = false;
            if (c->checked) {
                // The upload may go on: the loop receives the rest.
                c->request_end = 0;
                if (c->body == B_LENGTH)
                    c->in.reserve(c->header_end + size_t(c->length) + 1);
                loop_watch(l, c);
                conn_advance(l, c);
                continue;
            }
        }
        upload_release(l, c);
        c->nonce.clear();
        c->checked = false;
        if (!c->keep) {
            slot_release(l, c->host);
            linger_close(l, c->fd);
            delete c;
            continue;
        }
        ++c->answered;
        c->in.erase(0, c->request_end);
        if (c->in.capacity() > (kMaxHeader + kReadAhead) * 2)
            c->in.shrink_to_fit(); // what an upload took goes back
        framing_reset(c);
        request_begin(c);
        loop_watch(l, c);
        conn_advance(l, c);
    }
}

// The held logins whose wait is over go on (their login may be checked now, or they wait
// again); l.held_due becomes the time the next one falls due.
void held_release(event_loop &l, long long t)
{
    std::vector<connection *> waited;
    long long next = 0;
    for (auto &e : l.open) {
        const connection *c = e.second;
        if (!c->login_wait_until)
            continue;
        if (c->login_wait_until <= t && t <= c->deadline)
            waited.push_back(e.second);
        else if (c->login_wait_until > t && (!next || c->login_wait_until < next))
            next = c->login_wait_until;
    }
    l.held_due = next;
    for (connection *c : waited) {
        c->login_wait_until = 0;
        loop_events(l, c, EPOLLIN | EPOLLRDHUP);
        conn_advance(l, c); // may hold it again, and bring l.held_due forward
    }
}

// Deadlines: the header within kHeaderSeconds, the whole request within its deadline;
// an idle kept connection is closed without a word, a request cut short is answered 408.
void sweep(event_loop &l)
{
    const long long t = now_ms();
    std::vector<connection *> late;
    std::vector<connection *> apart;
    for (auto &e : l.open) {
        connection *c = e.second;
        if (c->overflow && t > c->overflow_until)
            apart.push_back(c);
        else if ((!c->header_end && t - c->start > kHeaderSeconds * 1000LL) || t > c->deadline)
            late.push_back(c);
    }
    // Held apart without a whole request for its moment: refused as beyond the cap.
    for (connection *c : apart)
        conn_drop(l, c, 503);
    held_release(l, t);
    for (connection *c : late) {
        bool blank = true;
        for (char ch : c->in)
            blank = blank && (ch == '\r' || ch == '\n' || ch == ' ' || ch == '\t');
        conn_drop(l, c, blank ? 0 : 408);
    }
    for (auto it = l.lingering.begin(); it != l.lingering.end();) {
        if (it->second <= t) {
            epoll_ctl(l.ep, EPOLL_CTL_DEL, it->first, nullptr);
            close(it->first);
            it = l.lingering.erase(it);
        } else {
            ++it;
        }
    }
}

void linger_readable(event_loop &l, int fd)
{
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        break; // the client closed too (or failed)
    }
    epoll_ctl(l.ep, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    l.lingering.erase(fd);
}

void *WebService_Thread(void *)
{
    TRACE_T("%s start \n\n", "WebService_Thread");
    // Lives as long as the process: a static context would be torn down by exit() while this
    // thread may still be serving a request with it.
    struct soap &soap = *new struct soap;
    soap_init2(&soap, SOAP_ENC_MTOM | SOAP_C_UTFSTRING, SOAP_ENC_MTOM | SOAP_C_UTFSTRING);
    onvif_soap_setup(&soap);
    // Address reuse before the bind, so a restart finds port 81 free while connections of
    // the previous run linger.
    soap.bind_flags = SO_REUSEADDR;
    SOAP_SOCKET m = soap_bind(&soap, nullptr, Onvif_GetOnvifserverPort(), 2048);
    if (!soap_valid_socket(m)) {
        fprintf(stderr, "#################%s %d: Bind ERROR\n", "WebService_Thread", __LINE__);
        soap_print_fault(&soap, stderr);
        return nullptr;
    }
    int one = 1;
    struct timeval tv = {0, 10};
    if (fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK) < 0 ||
        setsockopt(m, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
        setsockopt(m, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0 ||
        setsockopt(m, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) {
        Onvif_DbgPrint("setsockopt failed\n");
        return nullptr;
    }
    TRACE_T("[%d][%s] Socket connection successful: master socket = %d\n\n", __LINE__, "WebService_Thread", m);
    event_loop &l = *new event_loop;
    l.master = &soap;
    l.ep = epoll_create1(EPOLL_CLOEXEC);
    g_serving.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (l.ep < 0 || g_serving.wake < 0) {
        TRACE_T("epoll or eventfd failed: %s\n\n", strerror(errno));
        return nullptr;
    }
    for (int i = 0; i < kServeThreads; i++) {
        struct soap *c = soap_copy(&soap);
        pthread_t t;
        if (!c || pthread_create(&t, nullptr, Serve_Thread, c) != 0) {
            TRACE_T("Create Thread error!\t Serve_Thread\n\n");
            if (c)
                soap_free(c);
            if (i == 0)
                return nullptr;
            break;
        }
        pthread_detach(t);
    }
    {
        pthread_t t;
        if (pthread_create(&t, nullptr, Delay_Thread, nullptr) != 0) {
            TRACE_T("Create Thread error!\t Delay_Thread\n\n");
            return nullptr;
        }
        pthread_detach(t);
    }
    // The loop accepts when epoll reports a connection: gSOAP's accept does not wait for one.
    soap.accept_timeout = -1;
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = m;
    epoll_ctl(l.ep, EPOLL_CTL_ADD, m, &ev);
    ev.data.fd = g_serving.wake;
    epoll_ctl(l.ep, EPOLL_CTL_ADD, g_serving.wake, &ev);
    long long last_sweep = now_ms();
    for (;;) {
        struct epoll_event evs[64];
        // Asleep until an event, the next sweep or the next held login falling due.
        long long sleep_ms = 200 - (now_ms() - last_sweep);
        if (l.held_due)
            sleep_ms = std::min(sleep_ms, l.held_due - now_ms());
        const int n = epoll_wait(l.ep, evs, 64, (int)std::clamp(sleep_ms, 0LL, 200LL));
        for (int i = 0; i < n; i++) {
            const int fd = evs[i].data.fd;
            if (fd == m) {
                accept_all(l);
            } else if (fd == g_serving.wake) {
                take_back(l);
            } else if (l.lingering.count(fd)) {
                linger_readable(l, fd);
            } else {
                auto it = l.open.find(fd);
                if (it == l.open.end())
                    continue;
                connection *c = it->second;
                if (!c->login_wait_until)
                    conn_readable(l, c);
                else if (evs[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                    conn_drop(l, c, 0); // a held login's client has gone: nobody waits for it
            }
        }
        if (n < 0 && errno != EINTR)
            usleep(100 * 1000);
        if (now_ms() - last_sweep >= 200) {
            sweep(l);
            onvif_log_counts_flush();
            onvif_login_failures_flush();
            last_sweep = now_ms();
        }
        if (l.held_due && now_ms() >= l.held_due)
            held_release(l, now_ms());
    }
    return nullptr;
}
} // namespace

void onvif_soap_setup(struct soap *soap)
{
    soap_set_namespaces(soap, namespaces);
    onvif_guard_setup(soap);
    soap->recv_timeout = 5;
    soap->send_timeout = 5;
    soap->accept_timeout = 5;
    soap->fget = onvif_fget;
    soap->fmimereadopen = mime_read_open;
    soap->fmimeread = mime_read;
    soap->fmimereadclose = mime_read_close;
    onvif_attachments_to_file(soap, false);
    soap->tcp_keep_idle = 60;
    soap->tcp_keep_intvl = 10;
    soap->tcp_keep_cnt = 3;
    soap->keep_alive = 1;
    soap->connect_flags = SO_LINGER;
}

void onvif_attachments_to_file(struct soap *soap, bool on)
{
    soap->fmimewriteopen = on ? mime_write_open : nullptr;
    soap->fmimewrite = on ? mime_write : nullptr;
    soap->fmimewriteclose = on ? mime_write_close : nullptr;
}

void onvif_attachment_request_end(struct soap *, bool failed)
{
    attachment_handle *h = t_attachment;
    t_attachment = nullptr;
    if (!h)
        return;
    if (h->fp) {
        fclose(h->fp);
        h->fp = nullptr;
    }
    // A request that failed leaves no attachment behind.
    if (failed)
        unlink(krv_cpath(kAttachmentPath));
}

bool onvif_answer_later(unsigned ms)
{
    if (!t_conn || t_conn->checking)
        return false;
    t_answer_due = now_ms() + ms;
    return true;
}

int Onvif_Start_WebService()
{
    pthread_t t;
    int r = pthread_create(&t, nullptr, WebService_Thread, nullptr);
    if (r != 0) {
        TRACE_T("Create Thread error :%d!\t WebService_Thread\n\n", r);
        return -1;
    }
    pthread_detach(t);
    return 0;
}

namespace {
// WS-Discovery datagrams are read as fast as they come and answered at the protocol's pace:
// each after a random delay of up to APP_MAX_DELAY (500 ms), at most a few per second to one
// source address and a bounded number in all; a datagram that cannot be answered in time is
// dropped at once instead of queued behind the others, and a Probe repeated under the same
// MessageID (a copy that came twice) is answered once.
constexpr int kAppMaxDelayMs = 500;
constexpr size_t kMaxPending = 32;
constexpr double kSourceRate = 2.0, kSourceBurst = 4.0;   // answers per second to one address
constexpr double kGlobalRate = 40.0, kGlobalBurst = 40.0; // answers per second in all
constexpr size_t kMaxSources = 4096;
constexpr size_t kRememberedIds = 256;
constexpr long long kIdMemoryMs = 10000;

struct bucket {
    double tokens;
    long long at_ms;
};

bool bucket_take(bucket &b, long long now, double rate, double burst)
{
    b.tokens = std::min(burst, b.tokens + double(now - b.at_ms) * rate / 1000.0);
    b.at_ms = now;
    if (b.tokens < 1.0)
        return false;
    b.tokens -= 1.0;
    return true;
}

struct datagram {
    long long due_ms;
    std::string data;
    union {
        struct sockaddr addr;
        struct sockaddr_storage storage;
    } peer;
    socklen_t peerlen;
};

struct discovery_pace {
    std::deque<datagram> pending; // kept in no order: the earliest due is searched
    std::map<std::string, bucket> sources;
    long long pruned_ms = 0;
    bucket all{kGlobalBurst, 0};
    std::deque<std::pair<std::string, long long>> ids; // recent Probe MessageIDs
    std::mt19937 rng{std::random_device{}()};
};

// The text of the message's MessageID element, or "".
std::string message_id(const std::string &d)
{
    size_t at = d.find("MessageID");
    if (at == std::string::npos)
        return "";
    at = d.find('>', at);
    const size_t end = at == std::string::npos ? at : d.find('<', at);
    if (end == std::string::npos || end - at > 256)
        return "";
    return d.substr(at + 1, end - at - 1);
}

std::string peer_key(const struct sockaddr *a)
{
    char host[64] = "";
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in *>(a)->sin_addr, host, sizeof host);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const struct sockaddr_in6 *>(a)->sin6_addr, host, sizeof host);
    return host;
}

// Takes one received datagram into the queue, or drops it.
void pace_admit(discovery_pace &p, datagram &&d, long long now)
{
    if (p.pending.size() >= kMaxPending)
        return;
    const std::string id = message_id(d.data);
    while (!p.ids.empty() && (p.ids.front().second + kIdMemoryMs <= now || p.ids.size() > kRememberedIds))
        p.ids.pop_front();
    if (!id.empty())
        for (const auto &e : p.ids)
            if (e.first == id)
                return;
    const std::string key = peer_key(&d.peer.addr);
    auto it = p.sources.find(key);
    if (it == p.sources.end()) {
        if (p.sources.size() >= kMaxSources) {
            // Sources quiet for 10 s are forgotten, looked for at most once a second.
            if (now - p.pruned_ms < 1000)
                return;
            p.pruned_ms = now;
            for (auto j = p.sources.begin(); j != p.sources.end();)
                j = now - j->second.at_ms > 10000 ? p.sources.erase(j) : std::next(j);
            if (p.sources.size() >= kMaxSources)
                return;
        }
        it = p.sources.emplace(key, bucket{kSourceBurst, now}).first;
    }
    if (!bucket_take(it->second, now, kSourceRate, kSourceBurst) || !bucket_take(p.all, now, kGlobalRate, kGlobalBurst))
        return;
    if (!id.empty())
        p.ids.emplace_back(id, now);
    d.due_ms = now + std::uniform_int_distribution<int>(0, kAppMaxDelayMs)(p.rng);
    p.pending.push_back(std::move(d));
}

thread_local const datagram *t_datagram;
thread_local bool t_datagram_read;

// gSOAP reads the queued datagram instead of the socket.
size_t datagram_recv(struct soap *soap, char *buf, size_t len)
{
    if (!t_datagram || t_datagram_read)
        return 0;
    t_datagram_read = true;
    const size_t n = std::min(len, t_datagram->data.size());
    memcpy(buf, t_datagram->data.data(), n);
    memcpy(&soap->peer, &t_datagram->peer, sizeof t_datagram->peer);
    soap->peerlen = t_datagram->peerlen;
    return n;
}
} // namespace

void *Search_Thread(void *)
{
    // (The multicast route was added at start.)
    // Lives as long as the process: a static context would be torn down by exit() while this
    // thread may still be serving a request with it.
    struct soap &soap = *new struct soap;
    if (onvif_udp_context(&soap, true, false) != 0)
        return nullptr;
    discovery_pace &pace = *new discovery_pace;
    std::vector<char> buf(65536);
    for (;;) {
        long long now = now_ms();
        int wait = 5000;
        for (const datagram &d : pace.pending)
            wait = int(std::max(0LL, std::min<long long>(wait, d.due_ms - now)));
        struct pollfd pfd = {soap.master, POLLIN, 0};
        const int n = poll(&pfd, 1, wait);
        now = now_ms();
        if (n > 0 && (pfd.revents & POLLIN)) {
            // Everything waiting is read now; what cannot be answered in time goes at once.
            for (int k = 0; k < 4096; k++) {
                datagram d;
                d.peerlen = sizeof d.peer;
                const ssize_t got = recvfrom(soap.master, buf.data(), buf.size(), MSG_DONTWAIT, &d.peer.addr,
                                             &d.peerlen);
                if (got < 0)
                    break;
                d.data.assign(buf.data(), size_t(got));
                pace_admit(pace, std::move(d), now);
            }
        }
        for (;;) {
            auto due = pace.pending.end();
            for (auto it = pace.pending.begin(); it != pace.pending.end(); ++it)
                if (it->due_ms <= now && (due == pace.pending.end() || it->due_ms < due->due_ms))
                    due = it;
            if (due == pace.pending.end())
                break;
            const datagram d = std::move(*due);
            pace.pending.erase(due);
            t_datagram = &d;
            t_datagram_read = false;
            size_t (*socket_recv)(struct soap *, char *, size_t) = soap.frecv;
            soap.frecv = datagram_recv;
            soap.socket = soap.master;
            onvif_soap_serve_once(&soap);
            soap.frecv = socket_recv;
            t_datagram = nullptr;
            soap_destroy(&soap);
            soap_end(&soap);
            now = now_ms();
        }
        if (__atomic_load_n(&g_onvif_reannounce, __ATOMIC_ACQUIRE) != 1)
            continue;
        TRACE_T("Rebooting......\n\n");
        TRACE_T("say bye\n\n");
        const bool discoverable = g_OnvifSysInfo.discovery_mode == 0;
        if (discoverable)
            scope_bye();
        soap_done(&soap);
        if (onvif_udp_context(&soap, true, false) != 0)
            return nullptr;
        TRACE_T("ServerSoap.version = %d \n\n", soap.version);
        __atomic_store_n(&g_onvif_reannounce, 0, __ATOMIC_RELEASE);
        if (discoverable) {
            TRACE_T("Hello_Thread begin\n\n");
            onvif_start_hello_thread();
        }
        TRACE_T("Hello_Thread end\n\n");
    }
    return nullptr;
}

void *Hello_Thread(void *)
{
    pthread_detach(pthread_self());
    struct soap soap;
    if (onvif_udp_context(&soap, false, true) == 0) {
        krv_delay_s(8);
        if (g_OnvifSysInfo.discovery_mode == 0)
            SayHello(&soap);
    }
    soap_destroy(&soap);
    soap_end(&soap);
    soap_done(&soap);
    return nullptr;
}

int onvif_start_hello_thread()
{
    pthread_t t;
    if (pthread_create(&t, nullptr, Hello_Thread, nullptr) != 0) {
        TRACE_T("Create Thread error!\t Hello_Thread\n\n");
        return -1;
    }
    return 0;
}

int Onvif_Start_Search()
{
    pthread_t t;
    if (pthread_create(&t, nullptr, Search_Thread, nullptr) != 0) {
        TRACE_T("Create Thread error!\t Search_Thread\n\n");
        return -1;
    }
    pthread_detach(t);
    return onvif_start_hello_thread();
}

int onvif_serve_buffer(const char *data, size_t size, std::string *reply)
{
    struct soap soap;
    soap_init2(&soap, SOAP_ENC_MTOM | SOAP_C_UTFSTRING, SOAP_ENC_MTOM | SOAP_C_UTFSTRING);
    onvif_soap_setup(&soap);
    std::istringstream in(std::string(data, size));
    std::ostringstream out;
    soap.is = &in;
    soap.os = &out;
    int r = onvif_soap_serve(&soap);
    soap_destroy(&soap);
    soap_end(&soap);
    soap_done(&soap);
    if (reply)
        *reply = out.str();
    return r;
}
