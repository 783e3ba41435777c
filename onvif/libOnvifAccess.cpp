// SOAP service on TCP 81: the accepting thread hands each connection to a small pool of
// serving threads (at most a few connections per client address and a bounded number in all),
// so one slow or stalled client never delays the others; the namespace table every context of
// onvifd uses; the GET page; the attachment file.
#include "dbgout.h"
#include "krv_delay.h"
#include "krv_path.h"
#include "onvif_discovery.h"
#include "onvif_file_mng.h"
#include "onvif_server.h"
#include "soapH.h"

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
#include <sys/socket.h>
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

// Connections: each is served by one thread of the pool; a client address may hold only a
// few at a time, and only so many wait or are served in all. Beyond that a connection is
// closed at once.
constexpr int kServeThreads = 6;
constexpr int kConnectionsPerAddress = 2;
constexpr int kConnections = 24;

struct connections {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<struct soap *> waiting;
    std::map<std::string, int> per_address;
    int total = 0;
};
// Lives as long as the process: the serving threads still wait on it while exit() runs.
connections &g_connections = *new connections;

bool connection_admit(const std::string &peer)
{
    std::lock_guard<std::mutex> lock(g_connections.lock);
    int &n = g_connections.per_address[peer];
    if (g_connections.total >= kConnections || n >= kConnectionsPerAddress) {
        if (!n)
            g_connections.per_address.erase(peer);
        return false;
    }
    ++n;
    ++g_connections.total;
    return true;
}

void connection_leave(const std::string &peer)
{
    std::lock_guard<std::mutex> lock(g_connections.lock);
    if (--g_connections.per_address[peer] <= 0)
        g_connections.per_address.erase(peer);
    --g_connections.total;
}

void *Serve_Thread(void *)
{
    for (;;) {
        struct soap *c;
        {
            std::unique_lock<std::mutex> lock(g_connections.lock);
            g_connections.ready.wait(lock, [] { return !g_connections.waiting.empty(); });
            c = g_connections.waiting.front();
            g_connections.waiting.pop_front();
        }
        const std::string peer = c->host;
        if (onvif_soap_serve(c) != SOAP_OK)
            soap_print_fault(c, stderr);
        soap_destroy(c);
        soap_end(c);
        soap_free(c); // closes the connection
        connection_leave(peer);
    }
    return nullptr;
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
    for (int i = 0; i < kServeThreads; i++) {
        pthread_t t;
        if (pthread_create(&t, nullptr, Serve_Thread, nullptr) != 0) {
            TRACE_T("Create Thread error!\t Serve_Thread\n\n");
            if (i == 0)
                return nullptr;
            break;
        }
        pthread_detach(t);
    }
    for (;;) {
        SOAP_SOCKET s = soap_accept(&soap);
        if (!soap_valid_socket(s)) {
            if (soap.errnum) // not a plain time-out: do not spin on an error
                usleep(500 * 1000);
            continue;
        }
        const std::string peer = soap.host;
        if (!connection_admit(peer)) {
            Onvif_DbgPrint("connection from %s refused\n", peer.c_str());
            soap_force_closesock(&soap);
            continue;
        }
        struct soap *c = soap_copy(&soap);
        if (!c) {
            soap_force_closesock(&soap);
            connection_leave(peer);
            continue;
        }
        soap.socket = SOAP_INVALID_SOCKET; // the connection is the copy's now
        {
            std::lock_guard<std::mutex> lock(g_connections.lock);
            g_connections.waiting.push_back(c);
        }
        g_connections.ready.notify_one();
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

void *Search_Thread(void *)
{
    // (The multicast route was added at start.)
    // Lives as long as the process: a static context would be torn down by exit() while this
    // thread may still be serving a request with it.
    struct soap &soap = *new struct soap;
    if (onvif_udp_context(&soap, true, false) != 0)
        return nullptr;
    for (;;) {
        onvif_soap_serve_once(&soap);
        soap_destroy(&soap);
        soap_end(&soap);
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
