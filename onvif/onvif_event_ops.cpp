// The event service operations clients call: GetEventProperties, CreatePullPointSubscription,
// Subscribe, Renew, Unsubscribe, PullMessages, SetSynchronizationPoint and Notify, the textual
// filter check, and the calendar-to-seconds conversion of the time operations.
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_event.h"
#include "onvif_server.h"
#include "soapH.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unistd.h>

int32_t recording_job_event_pending = 0;

namespace {
// The action of a fault reply. It replaces the response action that an operation has already put
// in the header.
const char kFaultAction[] = "http://www.w3.org/2005/08/addressing/soap/fault";

// Copies the text into memory owned by the soap context, so it lasts until the reply is written
// and is released with the context. A request without a header gets no action, and nothing is
// created for it.
void set_action(struct soap *soap, const char *action)
{
    if (soap->header)
        soap->header->wsa5__Action = soap_strdup(soap, action);
}

// The reference address of a slot: the device's own address and the service port.
std::string reference_address(int slot)
{
    // This text stays in place if the look-up writes nothing, so the URL built below is well
    // formed either way.
    char ip[64] = "0.0.0.0";
    CameraGetIPAddr(Onvif_GetNetDevname(), ip);
    const int port = Onvif_GetOnvifserverPort();
    char buf[256];
    // Port 80 is the HTTP default and is left out of the URL. Slot 3 on port 8080 ends in
    // ":8080/onvif/Events/Subscription?index=3". The client sends this address back in the To
    // header, where slot_from_to reads the number after "index=", so the query text here and the
    // search there must stay the same.
    if (port == 80)
        snprintf(buf, sizeof buf, "http://%s/onvif/Events/Subscription?index=%d", ip, slot);
    else
        snprintf(buf, sizeof buf, "http://%s:%d/onvif/Events/Subscription?index=%d", ip, port, slot);
    return buf;
}

// Slot choice and filling form one step for each new subscription.
std::mutex g_new_subscription;

// A view of the bytes in gSOAP's receive buffer, used to look at the request as it was written
// rather than as it was parsed. The view owns nothing and is valid only until the buffer is filled
// again.
std::string_view received_text(struct soap *soap)
{
    // The length is held to the size of the array, so the view cannot reach past it.
    size_t n = soap->buflen < sizeof soap->buf ? soap->buflen : sizeof soap->buf;
    return std::string_view(soap->buf, n);
}
} // namespace

// Counts days with March as the first month, so the leap day falls at the end of the counted year.
// The parts are not range-checked but simply carried: day 32 of January gives the same result as 1
// February.
int64_t calendar_to_epoch(int year, int month, int day, int hour, int minute, int second)
{
    // March becomes month 1 and December month 10, while January and February become months 11 and
    // 12 of the year before.
    month -= 2;
    if (month <= 0) {
        month += 12;
        year -= 1;
    }
    const uint32_t y = uint32_t(year), m = uint32_t(month);
    // 367 * m / 12 gives the days before each shifted month, apart from a constant: 30 for March,
    // 61 for April. For 1 January 1970 the year is 1969 and the month 11, so the sum is 492 - 19 +
    // 4 + 336 + 1 + 718685 = 719499 days.
    const uint32_t days = y / 4 - y / 100 + y / 400 + 367 * m / 12 + uint32_t(day) + 365 * y;
    // Widened to 64 bits before multiplying, because the seconds do not fit in 32. The constant is
    // 719499 * 86400, which makes 1 January 1970 come out as 0.
    return ((int64_t(days) * 24 + hour) * 60 + minute) * 60 + second - 62164713600LL;
}

// Reads one number and one unit: "PT60S" gives 60, "PT5M" gives 300 and "PT1H" gives 3600. The
// callers check for "PT" themselves before they call.
int32_t event_lifetime(const char *text, bool *five_minutes)
{
    if (five_minutes)
        *five_minutes = false;
    const size_t len = strlen(text);
    int64_t v = 0;
    // A text of fewer than three characters starts at its terminator, so the number is 0. Digits
    // are dropped once the value has reached 1000000000, which keeps the later product with the
    // longest unit inside 64 bits.
    for (const char *p = len > 2 ? text + 2 : text + len; *p >= '0' && *p <= '9'; p++)
        if (v < 1000000000LL)
            v = v * 10 + (*p - '0');
    const char last = len ? text[len - 1] : 0;
    int64_t mul = 1;
    // The unit is accepted in either case. Any other last character, such as S or a bare digit,
    // counts as seconds, and M means minutes here, not months.
    switch (last) {
    case 'M': case 'm': mul = 60; break;
    case 'H': case 'h': mul = 3600; break;
    case 'D': case 'd': mul = 86400; break;
    // A year is taken as 366 days.
    case 'Y': case 'y': mul = 31622400; break;
    default: break;
    }
    // Depends on how the text is written, not on the length of time: "PT5M" sets the flag,
    // "PT300S" does not. Subscribe turns the flag into subscription type 2.
    if (five_minutes && mul == 60 && v == 5)
        *five_minutes = true;
    // A lifetime beyond the 32-bit range is held at its largest value.
    const int64_t s = v * mul;
    return s > INT32_MAX ? INT32_MAX : int32_t(s);
}

// Returns 0 when the request may go on, which includes a request without a filter, and -1 when the
// filter is refused. It compares text and does not parse XML: an element is examined only if its
// opening tag matches one of the tags below character for character.
int is_valid_filter(const char *text, size_t len)
{
    // A null text is treated as an empty one, so it counts as having no filter.
    const std::string_view all(text ? text : "", text ? len : 0);
    const size_t at = all.find("<Filter>");
    if (at == std::string_view::npos) {
        TRACE_T("no filter\n");
        return 0;
    }
    // The search starts at the filter, so equal tags earlier in the envelope have no influence.
    const std::string_view s = all.substr(at);
    static const char kLong[] =
        "<wsnt:TopicExpression Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\">";
    static const char kShort[] =
        "<wsnt:TopicExpression Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\">";
    static const char kTopicEnd[] = "</wsnt:TopicExpression>";
    static const char kContent[] =
        "<wsnt:MessageContent Dialect=\"http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tns1=\"http://www.onvif.org/ver10/schema\">";
    static const char kContentEnd[] = "</wsnt:MessageContent>";
    static const char kBad[] = "boolean((//tns1:SimpleItem[@Name=";
    int topic_valid = 1, content_valid = 1;
    size_t p = s.find(kLong);
    if (p != std::string_view::npos) {
        // sizeof counts the terminator, hence the - 1 to land just behind the opening tag. The
        // long form needs only a closing tag somewhere after it.
        if (s.find(kTopicEnd, p + sizeof kLong - 1) == std::string_view::npos)
            topic_valid = 0;
    } else if ((p = s.find(kShort)) != std::string_view::npos) {
        const size_t open_end = p + sizeof kShort - 1;
        const size_t close = s.find(kTopicEnd, open_end);
        // close - open_end is the number of characters between the tags. In this form a missing
        // closing tag or a content of exactly one character is refused.
        if (close == std::string_view::npos || close - open_end == 1)
            topic_valid = 0;
    }
    p = s.find(kContent);
    if (p != std::string_view::npos) {
        const size_t open_end = p + sizeof kContent - 1;
        const size_t close = s.find(kContentEnd, open_end);
        // The content is refused when it begins with the text of kBad. The first substr ends at
        // the closing tag, so a shorter content compares as unequal instead of running on into the
        // text that follows.
        if (close == std::string_view::npos || s.substr(open_end, close - open_end).substr(0, sizeof kBad - 1) == kBad)
            content_valid = 0;
    }
    TRACE_T("is_topic_expression_valid:%d,is_message_conten_valid:%d\n", topic_valid, content_valid);
    return topic_valid && content_valid ? 0 : -1;
}

// Every string and array of the reply is allocated from the soap context, so nothing is freed
// here. The one topic advertised is the one PullMessages and the pushes send, so a change of its
// name has to be made in all of them.
int GetEventProperties(struct soap *soap, struct _tev__GetEventPropertiesResponse *resp)
{
    set_action(soap, "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse");
    // Builds an array of copied strings together with its count. The count stays 0 when the array
    // cannot be allocated, so the reply never announces elements behind a null pointer.
    auto list = [soap](std::initializer_list<const char *> texts, int *count) {
        auto **out = static_cast<char **>(soap_malloc(soap, sizeof(char *) * texts.size()));
        *count = 0;
        if (out)
            for (const char *t : texts)
                out[(*count)++] = soap_strdup(soap, t);
        return out;
    };
    resp->TopicNamespaceLocation =
        list({"http://www.onvif.org/onvif/ver10/topics/topicns.xml"}, &resp->__sizeTopicNamespaceLocation);
    resp->wsnt__FixedTopicSet = true;
    resp->wstop__TopicSet = soap_new_wstop__TopicSetType(soap);
    if (!resp->wstop__TopicSet)
        return SOAP_EOM;
    // The topic tree is handed over as finished XML text, so its tags must be balanced and its
    // prefixes must be ones the envelope declares.
    resp->wstop__TopicSet->__any = soap_strdup(
        soap, "<tns1:VideoSource wstop:topic=\"false\"><ImageTooDark wstop:topic=\"false\"><ImagingService "
              "wstop:topic=\"true\"><tt:MessageDescription IsProperty=\"true\"><tt:Source><tt:SimpleItemDescription "
              "Name=\"Source\" Type=\"tt:ReferenceToken\" /></tt:Source><tt:Data><tt:SimpleItemDescription "
              "Name=\"State\" Type=\"xs:boolean\" /></tt:Data></tt:MessageDescription></ImagingService>"
              "</ImageTooDark></tns1:VideoSource>");
    resp->wsnt__TopicExpressionDialect = list({"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet",
                                               "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete"},
                                              &resp->__sizeTopicExpressionDialect);
    resp->MessageContentFilterDialect = list({"http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"},
                                             &resp->__sizeMessageContentFilterDialect);
    resp->MessageContentSchemaLocation =
        list({"http://www.onvif.org/onvif/ver10/schema/onvif.xsd"}, &resp->__sizeMessageContentSchemaLocation);
    return 0;
}

// All checks that can end in a fault come before a slot is chosen. This matters because choosing a
// slot can evict another client's subscription when the table is full.
int CreatePullPointSubscription(struct soap *soap, struct _tev__CreatePullPointSubscription *req,
                                struct _tev__CreatePullPointSubscriptionResponse *resp)
{
    set_action(soap, "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionResponse");
    if (req && req->Filter) {
        TRACE_T("pull point sub filter is not  null\n");
        TRACE_T("%d\n", req->Filter->__sizeTopic);
        // Of the parsed topics the first one is examined: it needs a text, a dialect naming a
        // TopicExpression, and a path in the VideoSource or RuleEngine tree.
        if (req->Filter->__sizeTopic > 0) {
            const wsnt__TopicExpressionType &t = req->Filter->Topic[0];
            TRACE_T("%s %s\n", t.__item ? t.__item : "(null)", t.Dialect ? t.Dialect : "(null)");
            if (!t.__item || !*t.__item)
                return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:CreatePullPointSubscription",
                                      "ter:Subscribe Filter", "The requested Subscribe Filter any is NULL.");
            if (!t.Dialect || !strstr(t.Dialect, "TopicExpression"))
                return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:CreatePullPointSubscription",
                                      "ter:TopicExpression", "The requested TopicExpression.");
            if (!strstr(t.__item, "tns1:VideoSource") && !strstr(t.__item, "tns1:RuleEngine"))
                return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:CreatePullPointSubscription",
                                      "ter:TopicNotSupported", "TopicNotSupported.");
        }
    }
    // The parsed filter has passed at this point; the second check works on the request as
    // received, because it compares the literal tags.
    const std::string_view raw = received_text(soap);
    if (is_valid_filter(raw.data(), raw.size()) == -1) {
        set_action(soap, kFaultAction);
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:CreatePullPointSubscription", "ter:TopicExpression",
                              "The requested TopicExpression.");
    }
    int32_t lifetime = 0;
    const char *itt = req ? req->InitialTerminationTime : nullptr;
    if (itt) {
        if (!strstr(itt, "PT"))
            return 0; // no subscription: no reference, zero times
        lifetime = event_lifetime(itt, nullptr);
    }
    TRACE_T("OutTime:%d\n", lifetime);
    // At least 10 s are granted: "PT5S" becomes 10, and so does a request that names no time at
    // all, whose lifetime is still 0 here.
    if (lifetime <= 9)
        lifetime = 10;
    // GetNewEventIndex only picks a slot and does not mark it as taken. Without this lock two
    // requests could be given the same slot, and the later AddSubscribe would find it in use and
    // return -1.
    std::lock_guard<std::mutex> one_step(g_new_subscription);
    const int slot = GetNewEventIndex(1);
    resp->SubscriptionReference.Address = soap_strdup(soap, reference_address(slot).c_str());
    resp->wsnt__CurrentTime = onvif_event_utc();
    resp->wsnt__TerminationTime = resp->wsnt__CurrentTime + lifetime;
    TRACE_T("%s %d start time:%lu, teminationtime = %lu\n", __func__, __LINE__,
            (unsigned long)resp->wsnt__CurrentTime, (unsigned long)resp->wsnt__TerminationTime);
    // The fixed text stands where a push subscriber has its address. Type 1 keeps the slot out of
    // the push pass, so the text is never used as a destination. The clock is read again here, so
    // the stored end can be slightly later than the one in the reply.
    AddSubscribe(soap, slot, "CreatePullPointSubscription", uint64_t(onvif_event_utc()) + uint64_t(lifetime), 1);
    return 0;
}

// Fills in a complete reply first and then, if the termination time can be used, makes the
// subscription. The steps that can fail come before the slot is chosen, so a failed request does
// not disturb the table.
int Subscribe(struct soap *soap, struct _wsnt__Subscribe *req, struct _wsnt__SubscribeResponse *resp)
{
    const std::string_view raw = received_text(soap);
    if (is_valid_filter(raw.data(), raw.size()) == -1) {
        set_action(soap, kFaultAction);
        return nvt_soap_fault(soap, 500, "SOAP-ENV:Receiver", "ter:ResourceUnknownFault", "ter:InvalidOperation",
                              "InvalidMessageContentExpressionFault");
    }
    char ip[64] = "0.0.0.0";
    CameraGetIPAddr(Onvif_GetNetDevname(), ip);
    if (soap->header) {
        const int port = Onvif_GetOnvifserverPort();
        char to[64];
        if (port == 80)
            snprintf(to, sizeof to, "http://%s/onvif/Events", ip);
        else
            snprintf(to, sizeof to, "http://%s:%d/onvif/Events", ip, port);
        soap->header->wsa5__To = soap_strdup(soap, to);
        set_action(soap, "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse");
    } else {
        TRACE_T("soap->header == NULL\n");
    }
    // Room for 127 characters; snprintf cuts a longer consumer address here.
    char subscribe_addr[128] = "";
    const char *consumer = req ? req->ConsumerReference.Address : nullptr;
    if (consumer) {
        const char *empty_host = strstr(consumer, "http://:");
        if (empty_host) {
            struct in_addr a;
            // soap->ip is in host byte order, while inet_ntop expects network order.
            a.s_addr = htonl(uint32_t(soap->ip));
            char client[INET_ADDRSTRLEN] = "0.0.0.0";
            inet_ntop(AF_INET, &a, client, sizeof client);
            snprintf(subscribe_addr, sizeof subscribe_addr, "http://%s:%s", client, empty_host + 8);
        } else {
            snprintf(subscribe_addr, sizeof subscribe_addr, "%s", consumer);
        }
    }
    // Every member the reply carries is set, also when no subscription is made.
    const time_t now = onvif_event_utc();
    // These two reply members are pointers, so their values need memory that outlives this
    // function; the soap context provides it.
    resp->CurrentTime = static_cast<time_t *>(soap_malloc(soap, sizeof(time_t)));
    resp->TerminationTime = static_cast<time_t *>(soap_malloc(soap, sizeof(time_t)));
    if (!resp->CurrentTime || !resp->TerminationTime)
        return SOAP_EOM;
    *resp->CurrentTime = now;
    *resp->TerminationTime = now;
    resp->SubscriptionReference.Address = soap_strdup(soap, "");
    const char *itt = req ? req->InitialTerminationTime : nullptr;
    TRACE_T("wsnt__Subscribe->InitialTerminationTime = %s\n", itt ? itt : "(null)");
    // Without a "PT" lifetime the request still succeeds, but the reply carries an empty reference
    // address and two equal times, and the table is left alone.
    if (!itt || !strstr(itt, "PT")) {
        TRACE_T("strstr(wsnt__Subscribe->InitialTerminationTime) = NULL\n");
        return 0;
    }
    bool five_minutes = false;
    const int32_t lifetime = event_lifetime(itt, &five_minutes);
    // Type 2 is searched for from the far end of the table and is stored with 300 s on top. For
    // "PT5M" the reply says 300 s while the table keeps the slot for 600 s.
    const int type = five_minutes ? 2 : 0;
    TRACE_T("_time = %d\n", lifetime);
    {
        // Held from the choice of the slot until it is filled, as in CreatePullPointSubscription,
        // and released before the push thread is started.
        std::lock_guard<std::mutex> one_step(g_new_subscription);
        const int slot = GetNewEventIndex(type);
        resp->SubscriptionReference.Address = soap_strdup(soap, reference_address(slot).c_str());
        *resp->TerminationTime = *resp->CurrentTime + lifetime;
        TRACE_T("*wsnt__SubscribeResponse->CurrentTime = %d, _time = %d index = %d\n", int(*resp->CurrentTime),
                lifetime, slot);
        TRACE_T("%s\n", consumer ? consumer : "(null)");
        TRACE_T("subscribe_addr = %s\n", subscribe_addr);
        AddSubscribe(soap, slot, subscribe_addr, uint64_t(*resp->TerminationTime), type);
    }
    // Comes after AddSubscribe so that the new subscriber is already in the table when the thread
    // collects its targets. The pass goes to the other live push subscribers as well.
    Start_Once_Event_Respone();
    return 0;
}

// The new end is worked out in one of two ways, from a duration or from a calendar time, and then
// handed to ModifySubscribe, which finds the slot from the request header.
int Renew(struct soap *soap, struct _wsnt__Renew *req, struct _wsnt__RenewResponse *resp)
{
    set_action(soap, "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse");
    const time_t now = onvif_event_utc();
    const char *text = req && req->TerminationTime ? req->TerminationTime : "";
    int seconds = duration_to_seconds(text);
    resp->CurrentTime = static_cast<time_t *>(soap_malloc(soap, sizeof(time_t)));
    if (!resp->CurrentTime)
        return SOAP_EOM;
    // A result of 0 or more is taken as a duration and counted from now; a negative one sends the
    // text on to be tried as a calendar time.
    if (seconds >= 0) {
        *resp->CurrentTime = now;
        resp->TerminationTime = now + seconds;
    } else {
        int y, mo, d, h, mi, s;
        if (sscanf(text, "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s) == 6) {
            // The requested time is echoed, and the current time is placed 10 s before it, so the
            // difference between the two equals the 10 s that the table receives. A request for
            // 00:01:00 is answered with a current time of 00:00:50.
            resp->TerminationTime = time_t(calendar_to_epoch(y, mo, d, h, mi, s));
            *resp->CurrentTime = resp->TerminationTime - 10;
        } else {
            // Neither a duration nor a time: renewed for 10 s from now, like a time.
            *resp->CurrentTime = now;
            resp->TerminationTime = now + 10;
        }
        seconds = 10;
    }
    // Slot -1 asks ModifySubscribe to look the slot up. Its result 200 means that no subscription
    // was renewed, and the response action set above is then replaced by the fault action.
    if (ModifySubscribe(soap, uint64_t(now) + uint64_t(seconds), -1) == 200) {
        set_action(soap, kFaultAction);
        return nvt_soap_fault(soap, 500, "SOAP-ENV:Receiver", "ter:ResourceUnknownFault", "ter:InvalidOperation",
                              "ResourceUnknownFault");
    }
    return 0;
}

int Unsubscribe(struct soap *soap)
{
    set_action(soap, "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeResponse");
    // 200 comes back when the To address has no "index=" or names a slot that is not in use, for
    // example on a second Unsubscribe for the same subscription.
    if (RemoveSubscribe(soap) == 200) {
        set_action(soap, kFaultAction);
        return nvt_soap_fault(soap, 500, "SOAP-ENV:Receiver", "ter:ResourceUnknownFault", "ter:InvalidOperation",
                              "The requested does not exist. ");
    }
    return 0;
}

// Answers with exactly one message: the recording job event if one is pending, otherwise the image
// state. Both times are worked out here; the subscription table is neither read nor changed by a
// pull.
int PullMessages(struct soap *soap, struct _tev__PullMessagesResponse *resp)
{
    resp->CurrentTime = onvif_event_utc();
    resp->TerminationTime = resp->CurrentTime + 600;
    auto *holder = soap_new_wsnt__NotificationMessageHolderType(soap);
    auto *topic = soap_new_wsnt__TopicExpressionType(soap);
    auto *msg = soap_new__tt__Message(soap);
    auto *source = soap_new_tt__ItemList(soap);
    auto *data = soap_new_tt__ItemList(soap);
    // One array serves both lists: items[0] becomes the source and items[1] the data.
    auto *items = soap_new__tt__ItemList_SimpleItem(soap, 2);
    auto *op = static_cast<enum tt__PropertyOperation *>(soap_malloc(soap, sizeof(enum tt__PropertyOperation)));
    // Checked together and before the pending flag is taken, so a failed allocation does not use
    // up a recording job event.
    if (!holder || !topic || !msg || !source || !data || !items || !op)
        return SOAP_EOM;
    soap_default_wsnt__NotificationMessageHolderType(soap, holder);
    soap_default_wsnt__TopicExpressionType(soap, topic);
    soap_default__tt__Message(soap, msg);
    soap_default_tt__ItemList(soap, source);
    soap_default_tt__ItemList(soap, data);
    topic->Dialect = soap_strdup(soap, "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
    // Reads and clears the flag in one step, so one setting of it is reported by one pull. With a
    // separate read and write, two pulls could report the same event, or an event set in between
    // could be lost.
    const bool job = __atomic_exchange_n(&recording_job_event_pending, 0, __ATOMIC_ACQ_REL) == 1;
    // The wait of a pull holds no lock: the other requests (of its own client too) are served
    // meanwhile. What follows touches only this request's memory.
    onvif_dispatch_release(soap);
    // The answer goes out after the half second a pull waits for events; on a serving thread
    // no thread waits for it.
    if (!onvif_answer_later(500))
        usleep(500 * 1000);
    if (job) {
        topic->__item = soap_strdup(soap, "tns1:RecordingConfig/JobState");
        items[0].Name = soap_strdup(soap, "RecordingJobToken");
        items[0].Value = soap_strdup(soap, "RecordingJobToken_1");
        items[1].Name = soap_strdup(soap, "State");
        items[1].Value = soap_strdup(soap, "Active");
    } else {
        topic->__item = soap_strdup(soap, "tns1:VideoSource/ImageTooDark/ImagingService");
        items[0].Name = soap_strdup(soap, "Source");
        items[0].Value = soap_strdup(soap, "VideoStream_Config_Token");
        items[1].Name = soap_strdup(soap, "State");
        items[1].Value = soap_strdup(soap, "false");
    }
    source->__sizeSimpleItem = 1;
    source->SimpleItem = &items[0];
    data->__sizeSimpleItem = 1;
    data->SimpleItem = &items[1];
    msg->Source = source;
    msg->Data = data;
    // Read anew, because up to half a second may have gone by since resp->CurrentTime was taken.
    msg->UtcTime = onvif_event_utc();
    *op = tt__PropertyOperation__Initialized;
    msg->PropertyOperation = op;
    holder->Topic = topic;
    holder->Message.tt__Message = msg;
    resp->__sizeNotificationMessage = 1;
    resp->wsnt__NotificationMessage = holder;
    // The header still carries the request's To address; with a null member gSOAP leaves the
    // element out of the reply.
    if (soap->header)
        soap->header->wsa5__To = nullptr;
    return 0;
}

// The reply has no content of its own. The state is sent again by a one-shot thread, so the
// request does not wait for the deliveries.
int SetSynchronizationPoint(struct soap *)
{
    TRACE_T("\n\n");
    Start_Once_Event_Respone();
    return 0;
}

// Messages sent to this device are accepted and dropped. The count and the pointer are cleared
// together, so nothing later can walk an array that is no longer there.
int Notify(struct soap *, struct _wsnt__Notify *req)
{
    TRACE_T("\n\n");
    if (req) {
        req->__sizeNotificationMessage = 0;
        req->NotificationMessage = nullptr;
    }
    return 0;
}
