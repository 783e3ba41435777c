// Operation entry layer: every SOAP request's body element reaches an entry here, either the
// generated dispatcher's entries for the operations declared in onvif_service.h, or the
// operation table for every other operation name of the ONVIF services, which answers it by
// its kind (forwarded, empty, not supported, not implemented, fixed fault).
#include "dbgout.h"
#include "onvif_common.h"
#include "onvif_device_ops.h"
#include "onvif_discovery.h"
#include "onvif_event.h"
#include "onvif_ptz_ops.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstring>
#include <ctime>
#include <string>

int32_t g_onvif_reannounce = 0;
int32_t g_onvif_offline = 0;

namespace {
// The kind picks the branch in table_serve and also takes part in the login decision: needs_login
// asks for a login only on K_FORWARD and K_EMPTY rows. K_NS_PLAIN and K_NS_LOGGED end in the same
// fault; the logged one also writes an entry line and removes the Security header first.
enum op_kind { K_FORWARD, K_EMPTY, K_NS_PLAIN, K_NS_LOGGED, K_NOT_IMPL, K_FIXED };
// Bit values, so one row can combine them: F_OPEN with F_SPECIAL is 5. needs_login masks out
// F_OPEN and ignores the other bits.
enum op_flag { F_OPEN = 1, F_SELF = 2, F_SPECIAL = 4 };

// One operation name. Prefix and name together form the qualified tag that find_op matches, and
// the same two strings build the logged function name and the response tag, so "trt" with
// "GetOSDOptions" gives "trt:GetOSDOptions", "__trt__GetOSDOptions" and
// "trt:GetOSDOptionsResponse".
struct op_entry {
    const char *prefix;
    const char *name;
    op_kind kind;
    int flags;
};

// The included rows must list their values in the member order of op_entry. find_op returns the
// first matching row, so a second row with the same prefix and name would never be reached.
const op_entry kOps[] = {
#include "onvif_optable.inc"
};

// Printed in log lines instead of __FILE__, so the text in the log stays the same wherever the
// code is compiled or moved.
const char kEntryFile[] = "onvif_server_interface.c";

// Rebuilds the name a generated entry would have, so an operation answered from the table logs in
// the same form as one that logs __func__. The line number comes from the caller, because __LINE__
// in here would be the same for every operation.
void entry_log(const char *prefix, const char *name, int line)
{
    std::string fn = std::string("__") + prefix + "__" + name;
    traceout("[%s %s +%-4d %s] ####\n\n", dbgout_timestamp(), kEntryFile, line, fn.c_str());
}

// Only prepares the fault on the context and returns its code. The message goes out later, when a
// serving function below sees the nonzero result and calls soap_send_fault.
int not_supported(struct soap *soap)
{
    return soap_receiver_fault_subcode(soap, "ter:ActionNotSupported", "Optional Action Not Implemented ",
                                       "The requested action is optional and is not implemented by the device.");
}

// Tells the operations that have no response message. send_empty_response asks this before it
// builds a Response tag, which would not exist for them.
bool one_way(const op_entry &e)
{
    return strcmp(e.prefix, "wsdd") == 0 || strcmp(e.prefix, "tdn") == 0 ||
           (strcmp(e.prefix, "wsnt") == 0 && strcmp(e.name, "Notify") == 0);
}

// Writes the whole envelope with one empty element in its body. It can run twice for one answer,
// first to count and then to send, so both runs must write the same bytes or the announced length
// is wrong. The || chain stops at the first failure and yields just true or false; the real code
// is in soap->error, which is why callers return that.
int put_empty_envelope(struct soap *soap, const char *tag)
{
    return soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
           soap_element_begin_out(soap, tag, 0, nullptr) || soap_element_end_out(soap, tag) ||
           soap_body_end_out(soap) || soap_envelope_end_out(soap);
}

// Sends the operation's response element with no content, HTTP 200.
int send_empty_response(struct soap *soap, const op_entry &e)
{
    // 202 means accepted without a reply message, so no envelope is built at all.
    if (one_way(e))
        return soap_send_empty_response(soap, 202);
    std::string tag = std::string(e.prefix) + ":" + e.name + "Response";
    // Without an encodingStyle the envelope is written as plain document/literal XML, with no SOAP
    // encoding attribute.
    soap->encodingStyle = nullptr;
    soap_serializeheader(soap);
    // Starts the counting pass. When the context sends a Content-Length, the first
    // put_empty_envelope below adds up the size and transmits nothing.
    if (soap_begin_count(soap))
        return soap->error;
    if ((soap->mode & SOAP_IO_LENGTH) && put_empty_envelope(soap, tag.c_str()))
        return soap->error;
    // The order is fixed: counting must end before soap_response writes the HTTP header, as that
    // header carries the length, and only then is the envelope sent for real.
    if (soap_end_count(soap) || soap_response(soap, SOAP_OK) || put_empty_envelope(soap, tag.c_str()) ||
        soap_end_send(soap))
        return soap->error;
    // In gSOAP this closes the connection only when it is not kept alive, so further requests can
    // follow on the same socket.
    return soap_closesock(soap);
}

// Finds the row for the element last peeked into soap->tag. The local names are compared first as
// a cheap filter; soap_match_tag then compares by namespace and not by prefix text. A client that
// binds "ns1" to the device namespace and sends "ns1:GetScopes" therefore still matches the row
// "tds" / "GetScopes". The match function returns 0 for equal, hence the negation.
const op_entry *find_op(struct soap *soap)
{
    const char *local = strchr(soap->tag, ':');
    // A tag without a colon uses a default namespace and is already the local name.
    local = local ? local + 1 : soap->tag;
    for (const op_entry &e : kOps) {
        if (strcmp(e.name, local) != 0)
            continue;
        std::string qn = std::string(e.prefix) + ":" + e.name;
        if (!soap_match_tag(soap, soap->tag, qn.c_str()))
            return &e;
    }
    return nullptr;
}

// Answers a request whose body element the generated dispatcher does not know.
int table_serve(struct soap *soap)
{
    // soap->tag still names the element the dispatcher refused, because that element was peeked
    // and not consumed.
    const op_entry *e = find_op(soap);
    if (!e)
        return soap->error = SOAP_NO_METHOD;
    // Clears the SOAP_NO_METHOD left by the dispatcher, so that the error returned from here on is
    // one of this function's own.
    soap->error = SOAP_OK;
    // Skips the operation's element unread, then takes the closing Body and Envelope tags and the
    // end of the message, in the order they nest. Any kind of answer needs this first: a kept
    // connection would otherwise find the rest of this message where the next request should
    // start.
    if (soap_ignore_element(soap) || soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
        return soap->error;
    // Operations answered empty without a log line: the discovery messages and two of the media
    // service.
    const bool quiet_empty = strcmp(e->prefix, "wsdd") == 0 ||
                             (strcmp(e->prefix, "trt") == 0 &&
                              (!strcmp(e->name, "StopMulticastStreaming") || !strcmp(e->name, "GetOSDOptions")));
    switch (e->kind) {
    case K_EMPTY:
        if (!quiet_empty)
            entry_log(e->prefix, e->name, __LINE__);
        // The media GetOSDOptions answer leaves the header as received.
        if (!(strcmp(e->prefix, "trt") == 0 && strcmp(e->name, "GetOSDOptions") == 0))
            wsse_delete_security_header(soap);
        // The result of the steps above must not leak into the answer, since send_empty_response
        // reports through soap->error.
        soap->error = SOAP_OK;
        return send_empty_response(soap, *e);
    case K_NS_PLAIN:
        // Of the plain refusals just this one leaves a log line, as its generated counterpart
        // __wsdd__ProbeMatches does.
        if (strcmp(e->prefix, "wsdd") == 0 && strcmp(e->name, "ProbeMatches") == 0)
            entry_log(e->prefix, e->name, __LINE__);
        return not_supported(soap);
    case K_NS_LOGGED:
        entry_log(e->prefix, e->name, __LINE__);
        wsse_delete_security_header(soap);
        return not_supported(soap);
    case K_NOT_IMPL:
        entry_log(e->prefix, e->name, __LINE__);
        wsse_delete_security_header(soap);
        // Reported as the receiver's failure with HTTP 500; the fixed fault below blames the
        // sender's argument and uses 400.
        return nvt_soap_fault(soap, 500, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "ter:InvalidOperation",
                              "Optional Action Not Implemented.");
    case K_FIXED:
        entry_log(e->prefix, e->name, __LINE__);
        wsse_delete_security_header(soap);
        return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoRecording",
                              "The specified SearchToken is invalid.");
    case K_FORWARD:
        break;
    }
    // Every forwarded operation has its entry in the generated dispatcher, which serves it
    // before the table is asked: a forwarded row never answers from here.
    return soap->error = SOAP_NO_METHOD;
}
} // namespace

namespace {
// Whether the operation asks for the login before it is dispatched: every operation that does
// something (forwarded or answered empty), unless it is open to everyone. Refusals do nothing
// and answer as before; WS-Discovery messages come without login.
bool needs_login(const op_entry *e)
{
    // An element without a row gives false, so the request goes on to the dispatcher without an
    // early check. A newly declared operation therefore needs a row in the table to have its login
    // checked before its body is read. A row with K_FORWARD and F_OPEN also gives false.
    if (!e || (e->kind != K_FORWARD && e->kind != K_EMPTY) || (e->flags & F_OPEN))
        return false;
    return strcmp(e->prefix, "wsdd") != 0 && strcmp(e->prefix, "tdn") != 0;
}

// The operations that take an attachment: the firmware package, the backup to restore.
bool upload_operation(struct soap *soap)
{
    // soap_match_tag returns 0 on a match, so each negated term is true for its own operation.
    // Relies on soap->tag being filled by an earlier peek.
    return !soap_match_tag(soap, soap->tag, "tds:UpgradeSystemFirmware") ||
           !soap_match_tag(soap, soap->tag, "tds:RestoreSystem");
}

// One request on the context: its login is checked as soon as the operation is known, before
// the rest is read (and so before any attachment is stored); only the operations that take an
// attachment store it in the attachment file, any other request's attachments stay in its
// memory and go with it. Then the generated dispatcher, or the table for the elements it does
// not know. Operations run under the dispatch lock, taken once the request is read whole.
// `began` tells whether the request was read up to its body (gSOAP answers the failures
// before that itself).
int serve_request(struct soap *soap, bool *began)
{
    onvif_auth_request_begin();
    onvif_dispatch_hooks(soap);
    *began = false;
    // A failure here leaves *began false, which tells the callers not to send a second answer.
    if (soap_begin_serve(soap))
        return soap->error;
    *began = true;
    bool to_file = false;
    // Peeking reads the body element's tag into soap->tag and leaves it in place, so the
    // dispatcher finds the same element again. If the peek fails, the login step is skipped and
    // soap_serve_request meets the same failure.
    if (soap_peek_element(soap) == SOAP_OK) {
        if (g_onvif_authentication && needs_login(find_op(soap))) {
            // Returns with the body unread. This path skips the release and the attachment cleanup
            // at the end of the function, which is why each caller calls onvif_dispatch_release
            // again.
            if (int r = wsse_verify(soap))
                return r;
        }
        to_file = upload_operation(soap);
        if (to_file)
            onvif_guard_allow_attachment(soap);
    }
    // Called with false as well as true, so the choice is made anew for each request on a context
    // that serves several.
    onvif_attachments_to_file(soap, to_file);
    int r = soap_serve_request(soap);
    // An empty tag means there was no body element to look up, so the dispatcher's own result
    // stands.
    if (r == SOAP_NO_METHOD && soap->tag[0])
        r = table_serve(soap);
    // An operation that ends with the bare error -1 (a required element missing, as the ones
    // taking a token do) would leave the client a closed connection: it gets a sender fault.
    if (r == SOAP_EOF && onvif_request_received(soap) && soap->error == SOAP_EOF)
        r = nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:MissingAttr",
                           "A required argument is missing or not valid.");
    // On the normal path the callers release a second time right after this function, so the
    // release has to accept being called when nothing is held.
    onvif_dispatch_release(soap);
    // The second argument says whether the request failed. SOAP_STOP does not count as a failure:
    // it means that the operation has already sent its own answer.
    onvif_attachment_request_end(soap, r != SOAP_OK && r != SOAP_STOP);
    return r;
}
} // namespace

// Examines the start of an upload without running the operation: the HTTP and SOAP headers are
// read, the body element must be one of the two upload operations, and the login must hold when
// authentication is on. Returns SOAP_OK with the accepted nonce, or an error code with *nonce
// empty.
int onvif_soap_upload_check(struct soap *soap, std::string *nonce)
{
    onvif_auth_request_begin();
    // Cleared before anything can fail, so a caller that ignores the result cannot pick up a value
    // from an earlier call.
    nonce->clear();
    // Each later step runs only while r is still 0, so the first failure decides the result.
    int r = soap_begin_serve(soap);
    if (!r) {
        r = soap_peek_element(soap);
        if (!r && !upload_operation(soap))
            r = soap->error = 413; // no other operation takes a body this large
        if (!r && g_onvif_authentication) {
            r = wsse_verify(soap);
            // A login that does not hold ends the upload at once, unauthorized: the rest of its
            // body is never read.
            if (r == SOAP_FAULT)
                r = soap->error = 401;
        }
    }
    if (r == SOAP_EOF)
        r = soap->error = 413; // the message's start does not fit before its attachment
    onvif_dispatch_release(soap);
    if (!r) {
        *nonce = onvif_auth_accepted_nonce();
        return SOAP_OK;
    }
    // Only a SOAP fault is sent from here. The plain codes 401 and 413 are returned without a
    // fault message being sent for them.
    if (soap->error == SOAP_FAULT)
        soap_send_fault(soap);
    return r;
}

// Serves a single request and returns the resulting code. After a sent fault the result is that of
// soap_send_fault.
int onvif_soap_serve_once(struct soap *soap)
{
    bool began;
    int r = serve_request(soap, &began);
    onvif_dispatch_release(soap);
    if (!began)
        return soap->error;
    // SOAP_STOP is 1000 in gSOAP, and codes from there on mean that the answer has been sent
    // already. Smaller ones, such as a SOAP fault or an HTTP status like 413, still need the fault
    // message.
    if (r && soap->error && soap->error < SOAP_STOP)
        r = soap_send_fault(soap);
    return r == SOAP_STOP ? SOAP_OK : r;
}

// Differs from onvif_soap_serve_once in what it reports: codes from SOAP_STOP upward become
// SOAP_OK here, both before and after the body was reached, while the other function turns only
// SOAP_STOP itself into SOAP_OK.
int onvif_soap_serve_one(struct soap *soap)
{
    bool began;
    int r = serve_request(soap, &began);
    onvif_dispatch_release(soap);
    if (!began)
        return soap->error >= SOAP_STOP ? SOAP_OK : soap->error;
    if (r && soap->error && soap->error < SOAP_STOP)
        return soap_send_fault(soap);
    return SOAP_OK;
}

// Serves requests on one connection until it is no longer kept alive or a request ends in a fault.
int onvif_soap_serve(struct soap *soap)
{
    // One more than the limit, because the loop counts down before it serves. With max_keep_alive
    // 100 the counter starts at 101 and is 100 during the first request. With a limit of 0 it
    // starts at 1 and is not counted down here, so the loop ends when gSOAP clears keep_alive.
    soap->keep_alive = soap->max_keep_alive + 1;
    do {
        if (soap->keep_alive > 0 && soap->max_keep_alive > 0)
            soap->keep_alive--;
        bool began;
        int r = serve_request(soap, &began);
        onvif_dispatch_release(soap);
        if (!began) {
            // In a do-while loop, continue jumps to the condition, so keep_alive is still tested
            // before another request is read.
            if (soap->error >= SOAP_STOP)
                continue;
            return soap->error;
        }
        // A fault ends the whole connection loop, not just this request.
        if (r && soap->error && soap->error < SOAP_STOP)
            return soap_send_fault(soap);
    } while (soap->keep_alive);
    return SOAP_OK;
}

// ---- entries of the operations declared in onvif_service.h

int __tds__GetSystemDateAndTime(struct soap *soap, struct _tds__GetSystemDateAndTime *,
                                struct _tds__GetSystemDateAndTimeResponse *resp)
{
    // Open: clients read the time before they can build a UsernameToken.
    traceout("[%s %s +%-4d %s] ####\n\n", dbgout_timestamp(), kEntryFile, __LINE__, __func__);
    wsse_delete_security_header(soap);
    return GetSystemDateAndTime(soap, resp);
}

// Needs no login either: the Security header is dropped without being verified.
int __tds__GetWsdlUrl(struct soap *soap, struct _tds__GetWsdlUrl *, struct _tds__GetWsdlUrlResponse *resp)
{
    traceout("[%s %s +%-4d %s] ####\n\n", dbgout_timestamp(), kEntryFile, __LINE__, __func__);
    wsse_delete_security_header(soap);
    return GetWsdlUrl(soap, resp);
}

int __tds__SystemReboot(struct soap *soap, struct _tds__SystemReboot *, struct _tds__SystemRebootResponse *resp)
{
    traceout("[%s %s +%-4d %s] ####\n\n", dbgout_timestamp(), kEntryFile, __LINE__, __func__);
    int r = wsse_verify(soap);
    if (r)
        return r;
    // gSOAP sends soap->header back with the response, so the client's Security header must go. It
    // has to stay until wsse_verify has read it, hence the order.
    wsse_delete_security_header(soap);
    return SystemReboot(soap, resp);
}

namespace {
// Same line format as entry_log, for entries that already have their full name in __func__.
void entry_line(int line, const char *fn)
{
    traceout("[%s %s +%-4d %s] ####\n\n", dbgout_timestamp(), kEntryFile, line, fn);
}
// Same as entry_line without the #### marker; some entries write both.
void entry_second_line(int line, const char *fn)
{
    traceout("[%s %s +%-4d %s] \n\n", dbgout_timestamp(), kEntryFile, line, fn);
}
// The common steps of a forwarded entry: authentication unless open, Security removed.
int entry_auth(struct soap *soap, bool open)
{
    if (!open) {
        int r = wsse_verify(soap);
        if (r)
            return r;
    }
    wsse_delete_security_header(soap);
    return SOAP_OK;
}
} // namespace

// These three give other source files access to the helpers above, which the unnamed namespace
// keeps private to this one.
void onvif_entry_line(int line, const char *fn) { entry_line(line, fn); }
void onvif_entry_second_line(int line, const char *fn) { entry_second_line(line, fn); }
int onvif_entry_auth(struct soap *soap, bool open) { return entry_auth(soap, open); }

int __tds__GetServices(struct soap *soap, struct _tds__GetServices *req, struct _tds__GetServicesResponse *resp)
{
    entry_line(__LINE__, __func__);
    entry_second_line(__LINE__, __func__);
    wsse_delete_security_header(soap);
    // A missing request is treated as IncludeCapability being false.
    return GetServices(soap, req && req->IncludeCapability, resp);
}

int __tds__GetCapabilities(struct soap *soap, struct _tds__GetCapabilities *req,
                           struct _tds__GetCapabilitiesResponse *resp)
{
    entry_line(__LINE__, __func__);
    entry_second_line(__LINE__, __func__);
    wsse_delete_security_header(soap);
    // Passes the address of the response's pointer, so the builder can set the record itself.
    return GetCapabilities(soap, req, &resp->Capabilities);
}

int __tds__GetDeviceInformation(struct soap *soap, struct _tds__GetDeviceInformation *,
                                struct _tds__GetDeviceInformationResponse *resp)
{
    // Neither the login check nor the removal of the Security header happens in this entry, unlike
    // in those that use entry_auth.
    entry_second_line(__LINE__, __func__);
    return GetDevInfo(soap, resp); // checks the UsernameToken itself
}

// The GetServiceCapabilities entries: one capabilities record, filled by its builder.
template <class Caps>
static int service_caps(struct soap *soap, const char *fn, int line, bool open, Caps **out,
                        int (*build)(struct soap *, Caps *))
{
    // The name and line come in as arguments because __func__ and __LINE__ would give this
    // template's own and not the entry's.
    entry_line(line, fn);
    int r = entry_auth(soap, open);
    if (r)
        return r;
    // The record is allocated through the soap context and hung into the response before the
    // builder fills it. When the allocation fails, *out keeps its value and SOAP_EOM is returned.
    Caps *c = static_cast<Caps *>(sdk_soap_malloc(soap, sizeof(Caps)));
    if (!c)
        return SOAP_EOM;
    *out = c;
    return build(soap, c);
}

// The fourth argument marks the entry as open: the device, media and analytics capabilities are
// given without login, while media2, imaging and PTZ ask for one.
int __tds__GetServiceCapabilities(struct soap *soap, struct _tds__GetServiceCapabilities *,
                                  struct _tds__GetServiceCapabilitiesResponse *resp)
{
    return service_caps(soap, __func__, __LINE__, true, &resp->Capabilities, GetDeviceServiceCapabilities);
}

int __trt__GetServiceCapabilities(struct soap *soap, struct _trt__GetServiceCapabilities *,
                                  struct _trt__GetServiceCapabilitiesResponse *resp)
{
    return service_caps(soap, __func__, __LINE__, true, &resp->Capabilities, GetMediaServiceCapabilities);
}

int __tr2__GetServiceCapabilities(struct soap *soap, struct _tr2__GetServiceCapabilities *,
                                  struct _tr2__GetServiceCapabilitiesResponse *resp)
{
    return service_caps(soap, __func__, __LINE__, false, &resp->Capabilities, GetMedia2ServiceCapabilities);
}

int __timg__GetServiceCapabilities(struct soap *soap, struct _timg__GetServiceCapabilities *,
                                   struct _timg__GetServiceCapabilitiesResponse *resp)
{
    return service_caps(soap, __func__, __LINE__, false, &resp->Capabilities, GetImagingServiceCapabilities);
}

int __tptz__GetServiceCapabilities(struct soap *soap, struct _tptz__GetServiceCapabilities *,
                                   struct _tptz__GetServiceCapabilitiesResponse *resp)
{
    return service_caps(soap, __func__, __LINE__, false, &resp->Capabilities, GetPtzServiceCapabilities);
}

int __tan__GetServiceCapabilities(struct soap *soap, struct _tan__GetServiceCapabilities *,
                                  struct _tan__GetServiceCapabilitiesResponse *resp)
{
    return service_caps(soap, __func__, __LINE__, true, &resp->Capabilities, GetAnalyticsServiceCapabilities);
}

// Cannot use service_caps, since this builder takes the address of the pointer and not a ready
// record.
int __tev__GetServiceCapabilities(struct soap *soap, struct _tev__GetServiceCapabilities *,
                                  struct _tev__GetServiceCapabilitiesResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return GetEventServiceCapabilities(soap, &resp->Capabilities);
}

int __trt__GetSnapshotUri(struct soap *soap, struct _trt__GetSnapshotUri *req,
                          struct _trt__GetSnapshotUriResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    // A missing request becomes a null token, which the called function has to handle.
    return GetSnapshotUri(soap, req ? req->ProfileToken : nullptr, &resp->MediaUri);
}

int __tr2__GetStreamUri(struct soap *soap, struct _tr2__GetStreamUri *req, struct _tr2__GetStreamUriResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return Tr2GetStreamUri(soap, req, &resp->Uri);
}

int __tr2__GetSnapshotUri(struct soap *soap, struct _tr2__GetSnapshotUri *req,
                          struct _tr2__GetSnapshotUriResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return Tr2GetSnapshotUri(soap, req ? req->ProfileToken : nullptr, &resp->Uri);
}

// The response struct has no content and is not touched; the generated dispatcher writes the empty
// response element once this returns SOAP_OK.
int __trt__StartMulticastStreaming(struct soap *soap, struct _trt__StartMulticastStreaming *req,
                                   struct _trt__StartMulticastStreamingResponse *)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return StartMulticastStreaming(soap, req ? req->ProfileToken : nullptr);
}

int __tr2__GetVideoEncoderInstances(struct soap *soap, struct _tr2__GetVideoEncoderInstances *req,
                                    struct _tr2__GetVideoEncoderInstancesResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return GetVideoEncoderInstances(soap, req ? req->ConfigurationToken : nullptr, &resp->Info);
}

int __trt__GetGuaranteedNumberOfVideoEncoderInstances(
    struct soap *soap, struct _trt__GetGuaranteedNumberOfVideoEncoderInstances *req,
    struct _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    // Only the total is handed over, so the optional per-codec numbers of the response are not
    // filled by this entry.
    return GetGuaranteedNumberOfVideoEncoderInstances(soap, req ? req->ConfigurationToken : nullptr,
                                                      &resp->TotalNumber);
}

// A received fault message: logged, nothing answered.
int SOAP_ENV__Fault(struct soap *soap, char *, char *, char *, struct SOAP_ENV__Detail *, struct SOAP_ENV__Code *,
                    struct SOAP_ENV__Reason *, char *, char *, struct SOAP_ENV__Detail *)
{
    traceout("[%s %s +%-4d %s] ####\n\n", dbgout_timestamp(), kEntryFile, __LINE__, __func__);
    wsse_delete_security_header(soap);
    return SOAP_OK;
}

// ---- WS-Discovery entries. One-way messages: nothing is answered over UDP; over HTTP the
// request gets an empty 202.
namespace {
// Turns a successful one-way operation into an HTTP 202. A nonzero result passes through, so a
// failure is not covered by a success status.
int one_way_done(struct soap *soap, int r)
{
    if (r != SOAP_OK)
        return r;
    return soap_send_empty_response(soap, 202);
}
} // namespace

int __wsdd__Hello(struct soap *soap, struct wsdd__HelloType *)
{
    wsse_delete_security_header(soap);
    return one_way_done(soap, SOAP_OK);
}

int __wsdd__Bye(struct soap *soap, struct wsdd__ByeType *)
{
    wsse_delete_security_header(soap);
    return one_way_done(soap, SOAP_OK);
}

int __wsdd__Resolve(struct soap *soap, struct wsdd__ResolveType *)
{
    wsse_delete_security_header(soap);
    return one_way_done(soap, SOAP_OK);
}

int __wsdd__Probe(struct soap *soap, struct wsdd__ProbeType *probe)
{
    wsse_delete_security_header(soap);
    // The result is returned as it comes: no 202 is added here, unlike for Hello, Bye and Resolve.
    return Probe(soap, probe);
}

int __wsdd__ProbeMatches(struct soap *soap, struct wsdd__ProbeMatchesType *)
{
    entry_line(__LINE__, __func__);
    return not_supported(soap);
}

int __wsdd__ResolveMatches(struct soap *soap, struct wsdd__ResolveMatchesType *) { return not_supported(soap); }

// ---- device scopes and system log
int __tds__GetScopes(struct soap *soap, struct _tds__GetScopes *, struct _tds__GetScopesResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return GetScopes(soap, resp);
}

int __tds__SetScopes(struct soap *soap, struct _tds__SetScopes *req, struct _tds__SetScopesResponse *)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    // The number and the string array travel separately; the array has no end marker to rely on.
    return SetScopes(soap, req->__sizeScopes, req->Scopes);
}

int __tds__AddScopes(struct soap *soap, struct _tds__AddScopes *req, struct _tds__AddScopesResponse *)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return AddScopes(soap, req->__sizeScopeItem, req->ScopeItem);
}

int __tds__RemoveScopes(struct soap *soap, struct _tds__RemoveScopes *req, struct _tds__RemoveScopesResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    // The response is passed on too, because RemoveScopes can report scope items back and the
    // other two scope setters cannot.
    return RemoveScopes(soap, req->__sizeScopeItem, req->ScopeItem, resp);
}

int __tds__GetSystemLog(struct soap *soap, struct _tds__GetSystemLog *, struct _tds__GetSystemLogResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    // The request is not passed on, so the LogType the client asked for has no influence on the
    // answer.
    return GetSystemLog(soap, resp);
}

// ---- event service
int __tev__PullMessages(struct soap *soap, struct _tev__PullMessages *, struct _tev__PullMessagesResponse *resp)
{
    int r = entry_auth(soap, false);
    if (r)
        return r;
    // The request's header is reused for the response, so its Action must be replaced by the
    // response's. A request without a header leaves soap->header null and nothing is set. The copy
    // lives in the context's memory, which lasts until the response is written.
    if (soap->header)
        soap->header->wsa5__Action =
            soap_strdup(soap, "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse");
    return PullMessages(soap, resp);
}

int __tev__SetSynchronizationPoint(struct soap *soap, struct _tev__SetSynchronizationPoint *,
                                   struct _tev__SetSynchronizationPointResponse *)
{
    int r = entry_auth(soap, false);
    if (r)
        return r;
    if (soap->header)
        soap->header->wsa5__Action = soap_strdup(
            soap, "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointResponse");
    // Any result of this call is ignored, so after a good login the client always gets a success.
    SetSynchronizationPoint(soap);
    return SOAP_OK;
}

int __tev__CreatePullPointSubscription(struct soap *soap, struct _tev__CreatePullPointSubscription *req,
                                       struct _tev__CreatePullPointSubscriptionResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return CreatePullPointSubscription(soap, req, resp);
}

int __tev__GetEventProperties(struct soap *soap, struct _tev__GetEventProperties *,
                              struct _tev__GetEventPropertiesResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return GetEventProperties(soap, resp);
}

int __tev__Renew(struct soap *soap, struct _wsnt__Renew *req, struct _wsnt__RenewResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return Renew(soap, req, resp);
}

int __tev__Unsubscribe(struct soap *soap, struct _wsnt__Unsubscribe *, struct _wsnt__UnsubscribeResponse *)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return Unsubscribe(soap);
}

int __tev__Subscribe(struct soap *soap, struct _wsnt__Subscribe *req, struct _wsnt__SubscribeResponse *resp)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    return Subscribe(soap, req, resp);
}

int __tev__Notify(struct soap *soap, struct _wsnt__Notify *req)
{
    entry_line(__LINE__, __func__);
    int r = entry_auth(soap, false);
    if (r)
        return r;
    // Notify has no response message; its result decides between the 202 and an error.
    return one_way_done(soap, Notify(soap, req));
}
