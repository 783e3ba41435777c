// SOAP fault builders: the general builder with an explicit HTTP status, and the sender and
// receiver faces of the builder that lets the Code choose the status.
#include "dbgout.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstring>

namespace {
// Memory from soap_malloc belongs to the soap context and goes with it, so nothing in the builders
// frees it. It is cleared because they set only some fields, and the serializer must find null in
// the rest.
void *zalloc(struct soap *soap, size_t n)
{
    void *p = soap_malloc(soap, n);
    if (p)
        memset(p, 0, n);
    return p;
}

// The buffer starts zeroed and at most size - 1 bytes are copied, so the text is always
// terminated: with size 32, a 40-character code keeps its first 31. A null text gives an empty
// string, not a null pointer.
char *fixed_copy(struct soap *soap, const char *text, size_t size)
{
    char *b = static_cast<char *>(zalloc(soap, size));
    if (b && text)
        strncpy(b, text, size - 1);
    return b;
}
} // namespace

// The status is stored first and returned on every path, so running out of memory costs detail in
// the fault but never the status. A fault already in the context is reused, with its Code and
// Reason replaced.
int nvt_soap_fault(struct soap *soap, int status, const char *code, const char *subcode, const char *subsubcode,
                   const char *reason)
{
    soap->error = status;
    if (!soap->fault) {
        soap->fault = static_cast<struct SOAP_ENV__Fault *>(zalloc(soap, sizeof(struct SOAP_ENV__Fault)));
        if (!soap->fault)
            return status;
    }
    struct SOAP_ENV__Fault *f = soap->fault;
    f->SOAP_ENV__Code = static_cast<struct SOAP_ENV__Code *>(zalloc(soap, sizeof(struct SOAP_ENV__Code)));
    if (!f->SOAP_ENV__Code)
        return status;
    if (code)
        f->SOAP_ENV__Code->SOAP_ENV__Value = fixed_copy(soap, code, 32);
    struct SOAP_ENV__Code *sub = static_cast<struct SOAP_ENV__Code *>(zalloc(soap, sizeof(struct SOAP_ENV__Code)));
    f->SOAP_ENV__Code->SOAP_ENV__Subcode = sub;
    if (sub) {
        if (subcode)
            sub->SOAP_ENV__Value = fixed_copy(soap, subcode, 32);
        struct SOAP_ENV__Code *subsub =
            static_cast<struct SOAP_ENV__Code *>(zalloc(soap, sizeof(struct SOAP_ENV__Code)));
        sub->SOAP_ENV__Subcode = subsub;
        if (subsub && subsubcode)
            subsub->SOAP_ENV__Value = fixed_copy(soap, subsubcode, 32);
    }
    // Reason texts are cut at 127 characters, and a null reason becomes an empty text.
    f->SOAP_ENV__Reason = static_cast<struct SOAP_ENV__Reason *>(zalloc(soap, sizeof(struct SOAP_ENV__Reason)));
    if (f->SOAP_ENV__Reason)
        f->SOAP_ENV__Reason->SOAP_ENV__Text = fixed_copy(soap, reason, 128);
    return status;
}

// Every path returns SOAP_FAULT and stores it in soap->error, so a handler can return the result
// directly. Without a subcode nothing is built, and any fault already in the context stays as it
// was.
int onvif_set_fault(struct soap *soap, int receiver, const char *subcode, const char *subsubcode, const char *reason)
{
    if (!subcode)
        return soap->error = SOAP_FAULT;
    if (!soap->fault) {
        soap->fault = static_cast<struct SOAP_ENV__Fault *>(zalloc(soap, sizeof(struct SOAP_ENV__Fault)));
        if (!soap->fault)
            return soap->error = SOAP_FAULT;
    }
    struct SOAP_ENV__Fault *f = soap->fault;
    f->SOAP_ENV__Code = static_cast<struct SOAP_ENV__Code *>(zalloc(soap, sizeof(struct SOAP_ENV__Code)));
    if (f->SOAP_ENV__Code) {
        // These literals are stored without a copy, hence the cast; nobody may write to or free
        // this Value. The subcodes below are duplicated into the context, so the caller's strings
        // need not outlive the call.
        f->SOAP_ENV__Code->SOAP_ENV__Value = const_cast<char *>(receiver ? "SOAP-ENV:Receiver" : "SOAP-ENV:Sender");
        struct SOAP_ENV__Code *sub =
            static_cast<struct SOAP_ENV__Code *>(zalloc(soap, sizeof(struct SOAP_ENV__Code)));
        f->SOAP_ENV__Code->SOAP_ENV__Subcode = sub;
        if (sub) {
            sub->SOAP_ENV__Value = soap_strdup(soap, subcode);
            if (subsubcode) {
                sub->SOAP_ENV__Subcode = static_cast<struct SOAP_ENV__Code *>(zalloc(soap, sizeof(struct SOAP_ENV__Code)));
                if (sub->SOAP_ENV__Subcode)
                    sub->SOAP_ENV__Subcode->SOAP_ENV__Value = soap_strdup(soap, subsubcode);
            }
        }
    }
    // With a null reason, a reused fault keeps the Reason it had.
    if (reason) {
        f->SOAP_ENV__Reason = static_cast<struct SOAP_ENV__Reason *>(zalloc(soap, sizeof(struct SOAP_ENV__Reason)));
        if (f->SOAP_ENV__Reason)
            f->SOAP_ENV__Reason->SOAP_ENV__Text = soap_strdup(soap, reason);
    }
    return soap->error = SOAP_FAULT;
}

int onvif_sender_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason)
{
    return onvif_set_fault(soap, 0, subcode, subsubcode, reason);
}

int onvif_receiver_fault(struct soap *soap, const char *subcode, const char *subsubcode, const char *reason)
{
    return onvif_set_fault(soap, 1, subcode, subsubcode, reason);
}

void onvif_print_fault(struct soap *soap)
{
    // The fault's texts may carry a client's bytes (an unknown element's name): escaped, and a
    // few per window (a client sending nothing but bad requests writes a count line instead).
    char text[1024] = "";
    // The buffer starts empty, so if no fault text is produced the test below skips the log.
    soap_sprint_fault(soap, text, sizeof text);
    if (text[0])
        onvif_log_limited(true, "request fault", std::string(text) + "\n");
}
