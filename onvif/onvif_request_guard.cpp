// Limits on what one received message may cost before it is dispatched, and the lock under
// which the operations run.
//
// gSOAP's own limits bound the message size, the nesting, string lengths and list lengths. What
// it does not bound is the number of attributes and namespace declarations of one element:
// its parser compares each new one with all earlier ones of the element, so their cost grows
// with the square of their number. A scanner therefore reads the message body as gSOAP
// receives it (gSOAP hands every received piece to fpreparerecv, chunked transfer already
// undone) and refuses the message before the parser gets that far: more attributes on one
// element, more namespace declarations in scope, deeper nesting or longer names than any real
// client sends, a document type declaration, or a close tag that does not match.
//
// Received HTTP headers reach fpreparerecv as well, and after the header gSOAP hands over the
// part of the last read that follows it a second time. The scanner finds the end of the header
// itself (at the first empty line, never later than gSOAP does) and takes a piece that does not
// start the read buffer, or one read in chunked mode, as gSOAP's own start of the body.
#include "dbgout.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {
constexpr size_t kMaxAttributes = 256;      // attributes and namespace declarations of one element
constexpr size_t kMaxNamespacesInScope = 512;
constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxName = 1024;           // element and attribute names
constexpr long kMaxString = 64 * 1024;      // one text or attribute value
constexpr size_t kMaxOccurs = 1000;         // items of one list
constexpr int kRequestSeconds = 10;         // to receive a whole request, and to send an answer
constexpr int kAttachmentSeconds = 600;     // to receive a request with a firmware package

enum scan_state {
    S_HEADER,       // HTTP header lines
    S_AWAIT_BODY,   // header ended inside a read: gSOAP hands the rest over again
    S_MIME_HEADER,  // the root part's MIME header lines
    S_TEXT,         // character data
    S_LT,           // after '<'
    S_OPEN_NAME,    // element name of a start tag
    S_IN_TAG,       // between attributes
    S_ATTR_NAME,
    S_ATTR_EQ,      // after an attribute name
    S_ATTR_VALUE,   // quoted value
    S_ATTR_BARE,    // unquoted value
    S_EMPTY_END,    // after '/' in a start tag
    S_CLOSE_NAME,   // name of an end tag
    S_CLOSE_END,    // blanks after the end tag name
    S_SKIP_GT,      // comment or processing instruction, up to the first '>'
    S_BANG,         // after "<!"
    S_CDATA,        // inside CDATA, up to "]]>"
    S_DONE,         // MIME: the root element ended, attachments follow
};

struct scanner {
    const struct soap *ctx = nullptr;
    scan_state state = S_HEADER;
    bool line_empty = true; // header: nothing but CR on the current line so far
    bool started = false;   // header: a byte other than a blank seen
    bool mime = false;
    size_t body = 0;        // body bytes seen
    size_t body_limit = ONVIF_MAX_BODY;
    std::string tag;        // element name being read
    std::string name;       // attribute name being read
    std::string bang;       // text after "<!"
    char quote = 0;
    int cdata_end = 0;      // "]]>" characters matched
    size_t attributes = 0;  // of the element being opened
    size_t namespaces = 0;  // declarations of the element being opened
    size_t in_scope = 0;    // declarations of the open elements
    bool root_seen = false;
    std::vector<std::string> open;          // names of the open elements
    std::vector<size_t> open_namespaces;    // their declarations
    const char *last_read = nullptr;        // the last piece started the read buffer here
};

thread_local scanner t_scan;

void scan_reset(scanner &s, const struct soap *soap)
{
    s = scanner{};
    s.ctx = soap;
}

void body_start(scanner &s, const struct soap *soap)
{
    const size_t limit = s.body_limit, seen = s.body;
    scan_reset(s, soap);
    s.body_limit = limit;
    s.body = seen;
    s.mime = (soap->mode & SOAP_ENC_MIME) != 0;
    s.state = s.mime ? S_MIME_HEADER : S_TEXT;
    s.line_empty = true;
}

int refuse(struct soap *soap, const char *what)
{
    DBG_LINE("request refused: %s", what);
    return soap_sender_fault(soap, "Request exceeds a limit of the service", what);
}

bool name_char(char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '>' && c != '/' && c != '='; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Ends the start tag being read: an element opens (or opens and closes again, when empty).
int start_tag_end(struct soap *soap, scanner &s, bool empty)
{
    if (s.open.size() >= kMaxDepth)
        return refuse(soap, "nesting too deep");
    if (empty) {
        if (s.open.empty())
            s.state = s.mime ? S_DONE : S_TEXT;
        else
            s.state = S_TEXT;
        s.root_seen = true;
        return SOAP_OK;
    }
    s.open.push_back(s.tag);
    s.open_namespaces.push_back(s.namespaces);
    s.in_scope += s.namespaces;
    s.root_seen = true;
    s.state = S_TEXT;
    return SOAP_OK;
}

int end_tag(struct soap *soap, scanner &s)
{
    if (s.open.empty() || s.open.back() != s.tag)
        return refuse(soap, "end tag does not match");
    s.in_scope -= s.open_namespaces.back();
    s.open.pop_back();
    s.open_namespaces.pop_back();
    s.state = (s.open.empty() && s.mime) ? S_DONE : S_TEXT;
    return SOAP_OK;
}

int attribute_begin(struct soap *soap, scanner &s)
{
    if (++s.attributes > kMaxAttributes)
        return refuse(soap, "too many attributes on one element");
    return SOAP_OK;
}

int attribute_named(struct soap *soap, scanner &s)
{
    if (s.name.compare(0, 5, "xmlns") == 0) {
        ++s.namespaces;
        if (s.in_scope + s.namespaces > kMaxNamespacesInScope)
            return refuse(soap, "too many namespace declarations");
    }
    return SOAP_OK;
}

int grow(struct soap *soap, std::string &name, char c)
{
    if (name.size() >= kMaxName)
        return refuse(soap, "name too long");
    name.push_back(c);
    return SOAP_OK;
}

// One byte of the body.
int scan_byte(struct soap *soap, scanner &s, char c)
{
    switch (s.state) {
    case S_HEADER:
    case S_AWAIT_BODY:
    case S_DONE:
        return SOAP_OK;
    case S_MIME_HEADER:
        if (c == '\n') {
            if (s.line_empty)
                s.state = S_TEXT;
            s.line_empty = true;
        } else if (c != '\r') {
            s.line_empty = false;
        }
        return SOAP_OK;
    case S_TEXT:
        if (c == '<')
            s.state = S_LT;
        return SOAP_OK;
    case S_LT:
        s.tag.clear();
        if (c == '/') {
            s.state = S_CLOSE_NAME;
        } else if (c == '?') {
            s.state = S_SKIP_GT;
        } else if (c == '!') {
            s.bang.clear();
            s.state = S_BANG;
        } else {
            s.attributes = 0;
            s.namespaces = 0;
            s.state = S_OPEN_NAME;
            if (!name_char(c))
                return refuse(soap, "malformed tag");
            return grow(soap, s.tag, c);
        }
        return SOAP_OK;
    case S_OPEN_NAME:
        if (name_char(c))
            return grow(soap, s.tag, c);
        s.state = S_IN_TAG;
        return scan_byte(soap, s, c);
    case S_IN_TAG:
        if (blank(c))
            return SOAP_OK;
        if (c == '>')
            return start_tag_end(soap, s, false);
        if (c == '/') {
            s.state = S_EMPTY_END;
            return SOAP_OK;
        }
        if (c == '=')
            return refuse(soap, "malformed tag");
        s.name.clear();
        s.state = S_ATTR_NAME;
        if (int r = attribute_begin(soap, s))
            return r;
        return grow(soap, s.name, c);
    case S_ATTR_NAME:
        if (name_char(c))
            return grow(soap, s.name, c);
        if (int r = attribute_named(soap, s))
            return r;
        if (c == '=') {
            s.state = S_ATTR_EQ;
            s.quote = 0;
            return SOAP_OK;
        }
        s.state = S_IN_TAG;
        return scan_byte(soap, s, c);
    case S_ATTR_EQ:
        if (blank(c))
            return SOAP_OK;
        if (c == '"' || c == '\'') {
            s.quote = c;
            s.state = S_ATTR_VALUE;
            return SOAP_OK;
        }
        s.state = S_ATTR_BARE;
        return scan_byte(soap, s, c);
    case S_ATTR_VALUE:
        if (c == s.quote)
            s.state = S_IN_TAG;
        return SOAP_OK;
    case S_ATTR_BARE:
        if (blank(c) || c == '>' || c == '/') {
            s.state = S_IN_TAG;
            return scan_byte(soap, s, c);
        }
        return SOAP_OK;
    case S_EMPTY_END:
        if (c != '>')
            return refuse(soap, "malformed tag");
        return start_tag_end(soap, s, true);
    case S_CLOSE_NAME:
        if (c == '>')
            return end_tag(soap, s);
        if (blank(c)) {
            s.state = S_CLOSE_END;
            return SOAP_OK;
        }
        return grow(soap, s.tag, c);
    case S_CLOSE_END:
        if (c == '>')
            return end_tag(soap, s);
        if (!blank(c))
            return refuse(soap, "malformed tag");
        return SOAP_OK;
    case S_SKIP_GT:
        // Comments and processing instructions end at the first '>': never later than
        // where the parser ends them, so no markup passes unseen.
        if (c == '>')
            s.state = S_TEXT;
        return SOAP_OK;
    case S_BANG:
        s.bang.push_back(c);
        if (s.bang == "-") {
            s.state = S_SKIP_GT;
            return SOAP_OK;
        }
        if (s.bang == "[CDATA[") {
            s.cdata_end = 0;
            s.state = S_CDATA;
            return SOAP_OK;
        }
        if (std::string("[CDATA[").compare(0, s.bang.size(), s.bang) == 0)
            return SOAP_OK;
        // SOAP messages carry no document type declaration.
        return refuse(soap, "markup declaration");
    case S_CDATA:
        if (c == ']') {
            s.cdata_end = s.cdata_end < 2 ? s.cdata_end + 1 : 2;
        } else if (c == '>' && s.cdata_end == 2) {
            s.state = S_TEXT;
        } else {
            s.cdata_end = 0;
        }
        return SOAP_OK;
    }
    return SOAP_OK;
}

int scan_body(struct soap *soap, scanner &s, const char *buf, size_t len)
{
    if (soap->mode & SOAP_ENC_DIME)
        return soap->error = 415;
    s.body += len;
    if (s.body > s.body_limit)
        return soap->error = 413;
    if (s.state == S_DONE)
        return SOAP_OK;
    for (size_t i = 0; i < len; i++)
        if (int r = scan_byte(soap, s, buf[i]))
            return r;
    return SOAP_OK;
}

// Length headers of the request being received: two Content-Length headers, or one beside
// Transfer-Encoding, leave its end ambiguous (a proxy in front could take another end).
thread_local int t_lengths;
thread_local bool t_coded;

int guard_init_recv(struct soap *soap)
{
    scan_reset(t_scan, soap);
    t_lengths = 0;
    t_coded = false;
    return SOAP_OK;
}

int guard_recv(struct soap *soap, const char *buf, size_t len)
{
    scanner &s = t_scan;
    if (s.ctx != soap)
        scan_reset(s, soap);
    const bool start_of_read = buf == soap->buf;
    if (s.state == S_HEADER || s.state == S_AWAIT_BODY) {
        // gSOAP's own start of the body: the rest of a read after the header, or chunked data.
        if (!start_of_read || (soap->mode & SOAP_IO) == SOAP_IO_CHUNK || s.state == S_AWAIT_BODY) {
            body_start(s, soap);
            return scan_body(soap, s, buf, len);
        }
        for (size_t i = 0; i < len; i++) {
            const char c = buf[i];
            if (!s.started && blank(c) && c != '\n')
                continue;
            if (!s.started && c == '<') { // a message without HTTP header
                body_start(s, soap);
                return scan_body(soap, s, buf + i, len - i);
            }
            s.started = true;
            if (c == '\n') {
                if (s.line_empty) {
                    if (i + 1 == len) {
                        body_start(s, soap);
                    } else {
                        s.state = S_AWAIT_BODY;
                    }
                    return SOAP_OK;
                }
                s.line_empty = true;
            } else if (c != '\r') {
                s.line_empty = false;
            }
        }
        return SOAP_OK;
    }
    return scan_body(soap, s, buf, len);
}

// gSOAP's own header parser, which the guard's hook passes on to.
using parsehdr_fn = int (*)(struct soap *, const char *, const char *);
parsehdr_fn g_next_parsehdr;

// A body announced larger than any request may be is refused before it is read, and so is a
// request whose end two length headers tell (RFC 9112, 6.3).
int guard_parsehdr(struct soap *soap, const char *key, const char *val)
{
    if (key && val && !soap_tag_cmp(key, "Content-Length")) {
        if (++t_lengths > 1 || t_coded)
            return soap->error = 400;
        const unsigned long long n = strtoull(val, nullptr, 10);
        if (n > ONVIF_MAX_BODY + ONVIF_MAX_ATTACHMENT)
            return soap->error = 413;
    } else if (key && !soap_tag_cmp(key, "Transfer-Encoding")) {
        t_coded = true;
        if (t_lengths)
            return soap->error = 400;
    }
    return g_next_parsehdr(soap, key, val);
}

// ---- the lock under which operations run: taken when a request has been received whole,
// released when its answer starts to go out (or the request ends without one), so a client
// that is slow to send or to read never holds it.
std::mutex g_dispatch_lock;
thread_local const struct soap *t_dispatch_holder;

int guard_final_recv(struct soap *soap)
{
    if (!t_dispatch_holder) {
        g_dispatch_lock.lock();
        t_dispatch_holder = soap;
    }
    return SOAP_OK;
}

int guard_send(struct soap *soap, const char *, size_t)
{
    onvif_dispatch_release(soap);
    return SOAP_OK;
}
} // namespace

void onvif_guard_setup(struct soap *soap)
{
    soap->recv_maxlength = ONVIF_MAX_BODY + 64 * 1024; // with the HTTP header
    soap->maxlevel = kMaxDepth;
    soap->maxlength = kMaxString;
    soap->maxoccurs = kMaxOccurs;
    soap->transfer_timeout = kRequestSeconds;
    soap->fprepareinitrecv = guard_init_recv;
    soap->fpreparerecv = guard_recv;
    // Every context starts with gSOAP's defaults: the first one set up tells them.
    static const bool defaults = [soap] {
        g_next_parsehdr = soap->fparsehdr;
        return true;
    }();
    (void)defaults;
    soap->fparsehdr = guard_parsehdr;
}

void onvif_guard_allow_attachment(struct soap *soap)
{
    if (t_scan.ctx == soap)
        t_scan.body_limit = ONVIF_MAX_BODY + ONVIF_MAX_ATTACHMENT;
    soap->recv_maxlength = ONVIF_MAX_BODY + ONVIF_MAX_ATTACHMENT + 64 * 1024;
    soap->transfer_timeout = kAttachmentSeconds;
}

void onvif_dispatch_hooks(struct soap *soap)
{
    soap->fpreparefinalrecv = guard_final_recv;
    soap->fpreparesend = guard_send; // called before each piece is sent
}

bool onvif_request_received(const struct soap *soap) { return t_dispatch_holder == soap; }

void onvif_dispatch_release(const struct soap *soap)
{
    if (t_dispatch_holder && t_dispatch_holder == soap) {
        t_dispatch_holder = nullptr;
        g_dispatch_lock.unlock();
    }
}
