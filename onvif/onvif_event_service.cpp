// Event subscriptions and their push delivery: the table of ten subscriptions at the end of the
// settings record (slot choice, filling, renewal, removal, expiry, the shift after a clock
// jump), the event thread and the one-shot threads that push the event state to every live
// push subscriber, and the two forms of each notification: a hand-built HTTP POST on a TCP
// socket and a Notify sent through gSOAP.
//
// The table lock is held for every change of the table and while the targets of a push pass
// are copied; the deliveries themselves run outside it, each bounded by 3 s time-outs, so a
// consumer that swallows packets never stalls the subscription operations.
#include "onvif_event.h"

#include "dbgout.h"
#include "krv_delay.h"
#include "onvif_discovery.h"
#include "onvif_file_mng.h"
#include "onvif_media.h"
#include "onvif_server.h"
#include "soapH.h"

#include <arpa/inet.h>
#include <atomic>
#include <climits>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The number of slots in use, changed together with the table under its lock. EventCallbackFunc
// skips its scan while it is 0, so whoever fills or clears a slot must adjust it too.
int32_t alive_subscribe = 0;
// The run flag of the periodic thread, accessed with atomic operations because several threads use
// it.
int32_t event_thread_running = 0;
int (*g_event_send_hook)(uint64_t, const char *, int, int) = nullptr;

namespace {
const char kSrc[] = "onvif_event_service.c";
// A macro rather than a function, so that __LINE__ and __func__ name the place of the call.
#define EVT_LOG(fmt, ...) traceout("[%s %s +%-4d %s] " fmt "\n\n", dbgout_timestamp(), kSrc, __LINE__, __func__, ##__VA_ARGS__)

// Ten entries inside the settings record. The functions below hold Onvif_SubscribeLock whenever
// they go through this pointer.
SubscribeData *table() { return g_OnvifSysInfo.subscribe; }

// An all-zero entry is what a free slot looks like: Used is 0 and ClientAddr is empty, the two
// things GetNewEventIndex looks for. The caller holds the lock and corrects alive_subscribe
// itself.
void clear_slot(int n) { memset(&table()[n], 0, sizeof(SubscribeData)); }

// The slot number after "index=" in an addressing text: its leading digits, 0 when none
// follow; -2 without "index=".
int slot_from_to(const char *to)
{
    const char *p = to ? strstr(to, "index=") : nullptr;
    if (!p)
        return -2;
    p += 6;
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        // Growth stops below ten million, so a very long number cannot overflow or wrap round to a
        // valid slot; the callers' check for 0 to 9 then refuses it.
        if (v < 1000000)
            v = v * 10 + (*p - '0');
        p++;
    }
    return v;
}

// Leading decimal digits kept within bounds (the value saturates instead of overflowing).
long leading_number(const char *p, const char **end)
{
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        // The largest result is 999999999, which fits even a 32-bit long. Further digits are
        // skipped but still consumed, so the end pointer lands behind the whole number.
        if (v < 100000000L)
            v = v * 10 + (*p - '0');
        p++;
    }
    // The first character that is not a digit. If it equals the start, there was no number, which
    // the 0 returned cannot tell.
    if (end)
        *end = p;
    return v;
}
} // namespace

// Picks a slot without marking it. The caller must keep other new subscriptions out until
// AddSubscribe has filled it, because the table lock is released in between.
int GetNewEventIndex(int type)
{
    Onvif_SubscribeLock();
    int slot = -1;
    if (type == 0 || type == 1) {
        // Types 0 and 1 take the lowest free slot, which must also have no address left in it.
        for (int n = 0; n < 10 && slot < 0; n++)
            if (table()[n].Used == 0 && table()[n].ClientAddr[0] == 0)
                slot = n;
    } else if (type == 2) {
        // Type 2 is searched for from slot 9 downwards, so the two kinds fill the table from
        // opposite ends.
        for (int n = 9; n >= 0 && slot < 0; n--)
            if (table()[n].Used == 0)
                slot = n;
    }
    // With no free slot, the subscription that ends first gives way. The comparison is strict, so
    // the lowest slot wins a tie: with ends of 500, 300 and 300, slot 1 is taken.
    if (slot < 0) {
        slot = 0;
        for (int n = 1; n < 10; n++)
            if (table()[n].TerminalTime < table()[slot].TerminalTime)
                slot = n;
        // Must be emptied here, otherwise AddSubscribe would find Used at 1 and refuse the slot.
        clear_slot(slot);
        alive_subscribe--;
    }
    Onvif_SubscribeUnLock();
    return slot;
}

// Fills a slot chosen by GetNewEventIndex. Returns -1 and leaves the entry as it was when the
// number is outside 0 to 9 or the slot is in use.
int AddSubscribe(struct soap *soap, int slot, const char *address, uint64_t terminalTime, int type)
{
    // Takes and releases the table lock itself, so it is called before the lock is taken below.
    CleanupOldSubscribe();
    if (slot < 0 || slot > 9)
        return -1;
    Onvif_SubscribeLock();
    SubscribeData &d = table()[slot];
    if (d.Used == 1) {
        Onvif_SubscribeUnLock();
        return -1;
    }
    // An empty address leaves the cleared field empty; such a subscription exists and can be
    // renewed but receives no pushes.
    if (address && *address)
        snprintf(d.ClientAddr, sizeof d.ClientAddr, "%s", address);
    // A type 2 subscription is kept 300 s longer than the client was told. ModifySubscribe adds
    // the same margin, and the two must agree.
    d.TerminalTime = type == 2 ? terminalTime + 300 : terminalTime;
    d.Index = slot;
    d.Used = 1;
    d.SubscribeType = uint32_t(type);
    d.EventStatus[0] = d.EventStatus[1] = d.EventStatus[2] = 0;
    if (type == 0 && soap) {
        // The pointer is stored only as a number. The delivery code passes it along but never
        // turns it back into a pointer; each push creates its own context, so the request's
        // context need not outlive the request.
        d.SoapHandle = reinterpret_cast<uintptr_t>(soap);
        d.ClientIP = uint64_t(uint32_t(soap->ip));
    }
    alive_subscribe++;
    Onvif_SubscribeUnLock();
    return 0;
}

// A negative slot means that the slot is taken from the request header. Returns 0 when renewed,
// 200 when the subscription cannot be renewed, and -1 when there is no header or the number is
// outside 0 to 9.
int ModifySubscribe(struct soap *soap, uint64_t terminalTime, int slot)
{
    const uint64_t now = uint64_t(onvif_event_utc());
    if (slot < 0) {
        if (!soap || !soap->header)
            return -1;
        if (soap->header->wsa5__To) {
            slot = slot_from_to(soap->header->wsa5__To);
            if (slot == -2)
                return 200;
        } else {
            Onvif_SubscribeLock();
            slot = -1;
            // Without a To address the highest slot whose client address contains "subs_c" is
            // taken, and slot 0 if there is none.
            for (int n = 9; n >= 0 && slot < 0; n--)
                if (strstr(table()[n].ClientAddr, "subs_c"))
                    slot = table()[n].Index;
            if (slot < 0)
                slot = table()[0].Index;
            Onvif_SubscribeUnLock();
        }
    }
    if (slot < 0 || slot > 9)
        return -1;
    Onvif_SubscribeLock();
    SubscribeData &d = table()[slot];
    // 200 stands unless the branch below renews the slot.
    int r = 200;
    if (d.TerminalTime - now > 4 && d.Used == 1) {
        // terminalTime is the end as the client sees it, so type 2 gets its margin added again
        // rather than on top of the old end.
        d.TerminalTime = d.SubscribeType == 2 ? terminalTime + 300 : terminalTime;
        r = 0;
    }
    Onvif_SubscribeUnLock();
    return r;
}

// Looks the slot up and clears it under one hold of the lock, so nobody can reuse the slot in
// between. Returns 0, 200 or -1 with the same meanings as ModifySubscribe.
int RemoveSubscribe(struct soap *soap)
{
    if (!soap || !soap->header)
        return -1;
    Onvif_SubscribeLock();
    // The To address may have arrived under either of the two WS-Addressing namespaces; the newer
    // one is preferred. With neither, the first table entry decides.
    const char *to = soap->header->wsa5__To ? soap->header->wsa5__To : soap->header->wsa__To;
    int slot;
    if (to) {
        slot = slot_from_to(to);
        // This early way out has to release the lock itself.
        if (slot == -2) {
            Onvif_SubscribeUnLock();
            return 200;
        }
    } else {
        slot = table()[0].Index;
    }
    int r;
    if (slot < 0 || slot > 9) {
        r = -1;
    } else if (table()[slot].Used == 1) {
        clear_slot(slot);
        // Belongs to clearing a slot that was in use; the other two branches leave the count
        // alone.
        alive_subscribe--;
        r = 0;
    } else {
        r = 200;
    }
    Onvif_SubscribeUnLock();
    return r;
}

int CleanupOldSubscribe()
{
    Onvif_SubscribeLock();
    for (int n = 0; n < 10; n++) {
        const uint64_t now = uint64_t(onvif_event_utc_recent());
        // The comparison is strict: a subscription that ends at 1000 is still there at 1000 and
        // goes when the clock shows 1001.
        if (table()[n].Used == 1 && table()[n].TerminalTime < now) {
            EVT_LOG("SubscribeData[%d].TerminalTime < time(NULL)", n);
            clear_slot(n);
            // The table is part of the settings record, so the record is written after the slot
            // has been cleared and not before.
            Onvif_WriteGlobal();
            alive_subscribe--;
        }
    }
    Onvif_SubscribeUnLock();
    return 0;
}

// Moves the stored ends along with the clock, so the remaining time survives a jump. With an end
// of 1000 at time 900, a shift of -300 gives 700 at time 600, again 100 s. Free slots keep their
// zeros.
int SyncTime(int64_t shift)
{
    Onvif_SubscribeLock();
    for (int n = 0; n < 10; n++)
        if (table()[n].Used == 1)
            table()[n].TerminalTime = uint64_t(int64_t(table()[n].TerminalTime) + shift);
    Onvif_SubscribeUnLock();
    return 0;
}

// Records the new state and pushes it to the live push subscribers one after the other on the
// calling thread. A failed delivery is logged and the next one goes on; the result is 0 in every
// case.
int EventCallbackFunc(int EventSource, int value)
{
    // The check guards the state array only; a source outside 0 to 9 is not recorded but is still
    // pushed.
    if (EventSource >= 0 && EventSource < 10)
        __atomic_store_n(&EventSourceState[EventSource], value, __ATOMIC_RELAXED);
    // The targets are copied under the lock; the deliveries run after it is released.
    struct target {
        int slot;
        uint64_t handle;
        char addr[sizeof(SubscribeData::ClientAddr)];
    };
    std::vector<target> targets;
    Onvif_SubscribeLock();
    if (alive_subscribe > 0) {
        const uint64_t now = uint64_t(onvif_event_utc());
        for (int n = 0; n < 10; n++) {
            const SubscribeData &d = table()[n];
            // Ended subscriptions are tested for here as well, since the cleanup may not have
            // removed them yet. Type 1 is left out because its address field holds a fixed text
            // instead of a destination.
            if (d.Used == 0 || d.TerminalTime < now || d.SubscribeType == 1 || d.ClientAddr[0] == 0)
                continue;
            target t;
            t.slot = n;
            t.handle = d.SoapHandle;
            // The whole field is copied and the last byte set to 0, so the copy is terminated
            // whatever the table held.
            memcpy(t.addr, d.ClientAddr, sizeof t.addr);
            t.addr[sizeof t.addr - 1] = 0;
            targets.push_back(t);
        }
    }
    Onvif_SubscribeUnLock();
    for (const target &t : targets) {
        EVT_LOG("SubscribeData[%d].ClientAddr = %s", t.slot, t.addr);
        int r = g_event_send_hook ? g_event_send_hook(t.handle, t.addr, EventSource, value)
                                  : EventSend(t.handle, t.addr, EventSource, value);
        if (r != 0)
            EVT_LOG("ret != SOAP_OK");
    }
    return 0;
}

// Delivers in two steps, first the raw POST and then the gSOAP message. If the first fails the
// second is not tried and the result is -1, which spares a second round of waiting for a consumer
// that cannot be reached.
int EventSend(uint64_t handle, const char *ClientAddr, int EventSource, int value)
{
    if (g_onvif_offline)
        return -1;
    if (event_send_img_too_dark(handle, ClientAddr, EventSource, value) == -1) {
        EVT_LOG("event send img too dark = -1");
        return -1;
    }
    // Without this, writing to a connection the consumer has closed could end the whole process.
    // The setting applies to the process, not just to this call.
    signal(SIGPIPE, SIG_IGN);
    // A context of its own, since several threads can be pushing at the same moment and a gSOAP
    // context must not be shared between them.
    struct soap *ctx = soap_new();
    if (!ctx) {
        EVT_LOG("soap copy failed");
        return -1;
    }
    soap_set_namespaces(ctx, namespaces);
    // Bounded waits: a consumer that accepted the raw POST but then stalls costs at most a few
    // seconds here.
    ctx->connect_timeout = 3;
    // Positive gSOAP time-outs are in seconds.
    ctx->send_timeout = 3;
    ctx->recv_timeout = 3;
    ctx->header = soap_new_SOAP_ENV__Header(ctx);
    if (ctx->header) {
        ctx->header->wsa5__To = soap_strdup(ctx, ClientAddr);
        ctx->header->wsa5__Action = soap_strdup(ctx, "http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify");
    }
    EVT_LOG("##########  EventSource = %d,ClientAddr:%s", EventSource, ClientAddr);
    // The value 1 is sent as "true" and any other as "false". The result is only logged: once the
    // raw POST has gone out, EventSend reports success.
    int r = SendNotify(ctx, ClientAddr, "tns1:VideoSource/ImageTooDark/ImagingService", "Source", "VideoSourceToken",
                       "State", value == 1 ? "true" : "false");
    EVT_LOG("%s %d: ret of SendNotify is %d", __func__, __LINE__, r);
    // The order matters: first the C++ objects, then the remaining data of the context, and last
    // the context itself.
    soap_destroy(ctx);
    soap_end(ctx);
    soap_free(ctx);
    return 0;
}

namespace {
int FillMessage(struct soap *soap, struct _tt__Message *msg, const char *, const char *, const char *,
                const char *dataValue)
{
    if (!msg)
        return -1;
    soap_default__tt__Message(soap, msg);
    msg->UtcTime = onvif_event_utc();
    // The operation is a pointer member; if the allocation fails it stays null and the message
    // goes without it.
    msg->PropertyOperation = static_cast<enum tt__PropertyOperation *>(soap_malloc(soap, sizeof(enum tt__PropertyOperation)));
    if (msg->PropertyOperation)
        *msg->PropertyOperation = tt__PropertyOperation__Changed;
    // Builds an item list from name and value pairs. The count grows as the items are filled, so a
    // list whose array could not be allocated reports no items.
    auto items = [soap](std::initializer_list<std::pair<const char *, const char *>> list) {
        auto *l = soap_new_tt__ItemList(soap);
        if (!l)
            return l;
        soap_default_tt__ItemList(soap, l);
        l->SimpleItem = soap_new__tt__ItemList_SimpleItem(soap, int(list.size()));
        if (!l->SimpleItem)
            return l;
        for (const auto &kv : list) {
            l->SimpleItem[l->__sizeSimpleItem].Name = soap_strdup(soap, kv.first);
            l->SimpleItem[l->__sizeSimpleItem].Value = soap_strdup(soap, kv.second);
            l->__sizeSimpleItem++;
        }
        return l;
    };
    msg->Source = items({{"VideoSourceConfigurationToken", "VideoStream_Config_Token"},
                         {"VideoAnalyticsConfigurationToken", "VideoStream_Config_Token"},
                         {"Rule", "VideoStream_Config_Token"}});
    msg->Data = items({{"IsMotion", dataValue}});
    return 0;
}
} // namespace

// Builds a one-message Notify and sends it. Everything apart from the small outer structure lives
// in the soap context, so the caller releases it with soap_destroy and soap_end.
int SendNotify(struct soap *soap, const char *address, const char *topic, const char *sourceName,
               const char *sourceValue, const char *dataName, const char *dataValue)
{
    struct _wsnt__Notify notify;
    soap_default__wsnt__Notify(soap, &notify);
    auto *holder = soap_new_wsnt__NotificationMessageHolderType(soap);
    auto *topic_expr = soap_new_wsnt__TopicExpressionType(soap);
    auto *msg = soap_new__tt__Message(soap);
    if (!holder || !topic_expr || !msg)
        return SOAP_EOM;
    soap_default_wsnt__NotificationMessageHolderType(soap, holder);
    soap_default_wsnt__TopicExpressionType(soap, topic_expr);
    topic_expr->Dialect = soap_strdup(soap, "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
    topic_expr->__item = soap_strdup(soap, topic);
    holder->Topic = topic_expr;
    FillMessage(soap, msg, sourceName, sourceValue, dataName, dataValue);
    holder->Message.tt__Message = msg;
    notify.__sizeNotificationMessage = 1;
    notify.NotificationMessage = holder;
    // A one-way send: the message goes out and the consumer's answer is not read here.
    int r = soap_send___tev__Notify(soap, address, nullptr, &notify);
    if (r != SOAP_OK) {
        // soap_faultstring returns the place where the text pointer is kept, hence the extra star.
        // The pointer itself can be null, which becomes an empty text in the log.
        const char *s = *soap_faultstring(soap);
        char text[1024];
        snprintf(text, sizeof text, "%s", s ? s : "");
        EVT_LOG("soap error: %d, %s", soap->error, text);
    }
    return r;
}

// Splits an address into host, port and path. On -1 none of the outputs has been written; the
// caller's buffers must have the EVENT_*_SIZE widths.
int ParseHttpAddr(const char *address, char *host, uint16_t *port, char *path)
{
    const char *r = address ? strstr(address, "http://") : nullptr;
    if (!r || !host || !port || !path)
        return -1;
    r += 7;
    // A path is required: an address without a slash after the host is refused.
    const char *slash = strchr(r, '/');
    if (!slash)
        return -1;
    // Searched for only in front of the slash, so a colon inside the path is not mistaken for the
    // start of a port.
    const char *colon = static_cast<const char *>(memchr(r, ':', size_t(slash - r)));
    const char *host_end = colon ? colon : slash;
    std::string host_text(r, size_t(host_end - r));
    std::string port_text = colon ? std::string(colon + 1, size_t(slash - colon - 1)) : std::string("80");
    const size_t path_len = strlen(slash);
    // Parts longer than their fields are refused rather than cut.
    if (host_text.size() >= EVENT_HOST_SIZE || port_text.size() >= EVENT_PORT_SIZE || path_len >= EVENT_PATH_SIZE)
        return -1;
    // The host is read as up to four numbers and written out again, with the missing ones as 0: a
    // host text of "7.8" gives 7, 8, 0 and 0. Names are not looked up.
    long n[4] = {0, 0, 0, 0};
    const char *p = host_text.c_str();
    for (int i = 0; i < 4; i++) {
        const char *end = p;
        n[i] = leading_number(p, &end);
        if (end == p || *end != '.') {
            // The numbers that follow cannot be read.
            if (end == p)
                n[i] = 0;
            break;
        }
        p = end + 1;
    }
    // Each number has at most nine digits, so the text needs no more than 39 characters and fits.
    // Whether a number is above 255 is left to inet_pton in EventNetworkSend, which rejects it.
    snprintf(host, EVENT_HOST_SIZE, "%ld.%ld.%ld.%ld", n[0], n[1], n[2], n[3]);
    unsigned v = 0;
    // The value is kept modulo 65536 at each digit, so a long number cannot overflow: "65616"
    // gives 80. Reading stops at the first character that is not a digit, and an empty port text
    // gives 0.
    for (const char *q = port_text.c_str(); *q >= '0' && *q <= '9'; q++)
        v = (v * 10 + unsigned(*q - '0')) & 0xFFFFu;
    *port = uint16_t(v);
    memcpy(path, slash, path_len + 1);
    return 0;
}

// Works from its arguments alone, with the time passed in, so equal input gives equal bytes. The
// body is built first because its size goes into Content-Length.
std::string event_raw_request(const char *host, uint16_t port, const char *path, const char *ClientAddr, time_t now)
{
    static const char *const ns[][2] = {
        {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding"},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
        {"xsd", "http://www.w3.org/2001/XMLSchema"},
        {"tt", "http://www.onvif.org/ver10/schema"},
        {"xmime", "http://www.w3.org/2005/05/xmlmime"},
        {"wsnt", "http://docs.oasis-open.org/wsn/b-2"},
        {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing"},
        {"wsa5", "http://www.w3.org/2005/08/addressing"},
        {"wsrf-bf", "http://docs.oasis-open.org/wsrf/bf-2"},
        {"wstop", "http://docs.oasis-open.org/wsn/t-1"},
        {"tds", "http://www.onvif.org/ver10/device/wsdl"},
        {"tptz", "http://www.onvif.org/ver20/ptz/wsdl"},
        {"tev", "http://www.onvif.org/ver10/events/wsdl"},
        {"trt", "http://www.onvif.org/ver10/media/wsdl"},
        {"ter", "http://www.onvif.org/ver10/error"},
        {"tns1", "http://www.onvif.org/ver10/topics"},
        {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"},
        {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"},
        {"timg", "http://www.onvif.org/ver20/imaging/wsdl"},
        {"tmd", "http://www.onvif.org/ver10/deviceIO/wsdl"},
        {"tan", "http://www.onvif.org/ver20/analytics/wsdl"},
        {"ns1", "http://tempuri.org/ns1/placeholders.xsd"},
        {"ns2", "http://tempuri.org/ns2/placeholders.wsdl"},
        {"xmime5", "http://www.w3.org/2005/05/xmlmime"},
        {"xop", "http://www.w3.org/2004/08/xop/include"},
        {"tae", "http://www.onvif.org/ver10/actionengine/wsdl"},
    };
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" ";
    const size_t count = sizeof ns / sizeof ns[0];
    for (size_t i = 0; i < count; i++) {
        body += std::string("xmlns:") + ns[i][0] + "=\"" + ns[i][1] + "\"";
        // A space between the declarations and, after the last one, the bracket that closes the
        // envelope tag; new entries in the table need no change here.
        body += i + 1 < count ? " " : ">";
    }
    // The consumer address is the client's own text: escaped inside wsa:To.
    body += "<SOAP-ENV:Header><wsa:To SOAP-ENV:mustUnderstand=\"true\">" + xml_escape(ClientAddr ? ClientAddr : "") +
            "</wsa:To><wsa:Action>http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify</wsa:Action>"
            "</SOAP-ENV:Header>";
    body += "<SOAP-ENV:Body><wsnt:Notify><wsnt:NotificationMessage><wsnt:Topic "
            "Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
            "tns1:VideoSource/ImageTooDark/ImagingService</wsnt:Topic><wsnt:Message>";
    struct tm t;
    // The _r form writes into the local structure, so pushes on several threads do not overwrite
    // each other's time.
    gmtime_r(&now, &t);
    char msg[128];
    snprintf(msg, sizeof msg, "<tt:Message UtcTime=\"%04d-%02d-%02dT%02d:%02d:%02dZ\" PropertyOperation=\"Initialized\">",
             t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    body += msg;
    body += "<tt:Source><tt:SimpleItem Name=\"Source\" Value=\"VideoSourceToken\" /></tt:Source><tt:Data>"
            "<tt:SimpleItem Name=\"State\" Value=\"false\" /></tt:Data></tt:Message></wsnt:Message>"
            "</wsnt:NotificationMessage></wsnt:Notify></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    char head[1024];
    // The limits of ParseHttpAddr keep host and path to 63 characters each, so the head fits its
    // buffer with room to spare. The blank line at the end separates it from the body.
    snprintf(head, sizeof head,
             "POST %s HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: gSOAP/2.8\r\nContent-Type: application/soap+xml; "
             "charset=utf-8\r\nContent-Length: %d\r\nConnection: close\r\n\r\n",
             path, host, int(port), int(body.size()));
    return head + body;
}

// Takes the address apart, builds the raw POST and sends it. Returns 0 when the whole request was
// handed over and -1 when the address was refused or the sending failed.
int event_send_img_too_dark(uint64_t, const char *ClientAddr, int, int)
{
    char host[EVENT_HOST_SIZE], path[EVENT_PATH_SIZE];
    uint16_t port = 0;
    if (ParseHttpAddr(ClientAddr, host, &port, path) == -1) {
        EVT_LOG("Parse Http Addr failed");
        return -1;
    }
    const std::string request = event_raw_request(host, port, path, ClientAddr, onvif_event_utc());
    EVT_LOG("%s", request.c_str());
    int r = EventNetworkSend(host, port, request.data(), int(request.size()));
    EVT_LOG("leave,pret:%d", r);
    return r;
}

// Returns 0 only when all bytes were accepted by the socket. The consumer's HTTP answer is not
// read, so 0 says nothing about how it was received.
int EventNetworkSend(const char *host, uint16_t port, const char *data, int length)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct timeval tv = {3, 0};
    // On Linux this time-out limits connect as well as send. A connect that runs into it returns
    // EINPROGRESS, which is why that error is let through below.
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) {
        close(fd);
        return -1;
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, host, &to.sin_addr) != 1) {
        close(fd);
        return -1;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    // A connection still coming up gets 3 s more; one that never does is a failure.
    struct pollfd p = {fd, POLLOUT, 0};
    int err = 0;
    socklen_t elen = sizeof err;
    // A socket also becomes writable when its connection attempt has failed, so SO_ERROR has to be
    // read to learn the real outcome.
    if (poll(&p, 1, 3000) != 1 || !(p.revents & POLLOUT) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0 ||
        err != 0) {
        close(fd);
        return -1;
    }
    int remaining = length, offset = 0, would_block = 0;
    while (remaining > 0) {
        // MSG_DONTWAIT makes a full socket buffer return at once, so the loop counts its own
        // waits; MSG_NOSIGNAL turns a closed connection into an error instead of a signal.
        ssize_t n = send(fd, data + offset, size_t(remaining), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            would_block = 0;
            // Only part of the data fitted, so the consumer gets 2 ms more to drain the buffer
            // before the next try.
            if (n < remaining)
                usleep(2000);
            remaining -= int(n);
            offset += int(n);
            usleep(1000);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Gives up after 200 refusals in a row with 1 ms pauses between them, about 0.2 s
            // without progress. Any bytes accepted start the count again.
            if (++would_block >= 200)
                break;
            usleep(1000);
        } else {
            break;
        }
    }
    close(fd);
    return remaining == 0 ? 0 : -1;
}

namespace {
// The event threads do not bind the discovery port: a second socket there answered every
// multicast Probe a second time, paced the pushes by the Probes it served, and took unicast
// Probes away from the discovery thread. The periodic thread pushes as often as it did on a
// quiet network: after the 5 s a receive waited, and 3 s more.
void event_thread_begin()
{
    // Nobody joins these threads; detached, they release their resources when they end.
    pthread_detach(pthread_self());
    __atomic_store_n(&event_thread_running, 1, __ATOMIC_RELEASE);
}

void *EventResponeThread(void *)
{
    event_thread_begin();
    // Looked at once per round, so clearing the flag takes effect only after the current wait and
    // push have finished.
    while (__atomic_load_n(&event_thread_running, __ATOMIC_ACQUIRE)) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        krv_delay_s(3);
        EventCallbackFunc(0, 1);
    }
    return nullptr;
}

// Makes one pass for Subscribe and SetSynchronizationPoint, so their replies do not wait for slow
// consumers.
void *OnceEventResponeThread(void *)
{
    event_thread_begin();
    EventCallbackFunc(0, 1);
    return nullptr;
}

// When offline, no thread is started and 0 is returned, so the callers see success. -1 means that
// the thread could not be created.
int start(void *(*fn)(void *))
{
    if (g_onvif_offline)
        return 0;
    pthread_t t;
    if (pthread_create(&t, nullptr, fn, nullptr) != 0) {
        EVT_LOG("Create Thread error!");
        return -1;
    }
    return 0;
}
} // namespace

time_t onvif_event_utc() { return onvif_reported_utc(); }

time_t onvif_event_utc_recent()
{
    // The reported UTC's distance from the system clock is looked up again every 10 ms: the
    // cleanup asks every millisecond, and in simulation a look-up reads the recorded clock.
    static std::atomic<long long> offset{0}, looked_up_ms{LLONG_MIN / 2};
    // The monotonic clock measures the 10 ms, so setting the system time neither stretches nor
    // shortens the interval.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long now_ms = ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
    // The starting value lies far in the past, so the first call looks the offset up; it is half
    // of LLONG_MIN because subtracting the full value would overflow.
    if (now_ms - looked_up_ms.load(std::memory_order_acquire) >= 10) {
        offset.store((long long)onvif_reported_utc() - (long long)time(nullptr), std::memory_order_relaxed);
        // Stored after the offset and with release order: a thread that sees the new time also
        // sees the offset belonging to it.
        looked_up_ms.store(now_ms, std::memory_order_release);
    }
    // Only the offset can be up to 10 ms old; the system time is read on each call, so the seconds
    // advance on time. With the reported clock 3600 s ahead, 3600 is added.
    return time(nullptr) + time_t(offset.load(std::memory_order_relaxed));
}

int Start_Event_Respone() { return start(EventResponeThread); }

// Each call starts a thread of its own, so passes asked for close together can overlap.
int Start_Once_Event_Respone() { return start(OnceEventResponeThread); }
