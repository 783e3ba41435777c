/*
 * Composes the REGISTER, digest REGISTER and Keepalive texts from the settings in
 * ServerParameter_t. Small helpers return single header lines or pairs with their CR LF, the
 * builders join them into one string, and Finish copies the result into the caller's buffer or
 * refuses it whole. The digest variant first picks realm and nonce out of the challenge with
 * Sip_ChallengeParam and hashes them with the device's password. Nothing is sent or remembered
 * here: the caller supplies Call-ID, CSeq and SN and keeps them in step.
 */
#include "gb28181/sip_register.h"

#include "gb28181/gb_md5.h"
#include "gb28181/sip_parse.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
const char *FindNoCase(const char *hay, const char *needle)
{
    size_t n = strlen(needle);
    for (const char *p = hay; *p; p++)
        if (strncasecmp(p, needle, n) == 0)
            return p;
    return nullptr;
}

// Counts the terminating NUL against out_size but not in the result: a 500-character text needs
// 501 bytes and returns 500. On -1 the buffer is left untouched, so no cut message can go out.
int Finish(char *out, size_t out_size, const std::string &text)
{
    if (!out || text.size() + 1 > out_size)
        return -1;
    memcpy(out, text.c_str(), text.size() + 1);
    return (int)text.size();
}

std::string Via(const ServerParameter_t *p)
{
    char branch[16];
    // z9hG4bK is the prefix RFC 3261 requires of a branch; the random hex behind it marks each
    // built message as a transaction of its own.
    snprintf(branch, sizeof branch, "%x", Gb28181_Rand());
    return std::string("Via: SIP/2.0/") + (p->nSIPProtocol ? "TCP " : "UDP ") + p->cDeviceIP + ":" +
           std::to_string(p->nLocalPort) + ";rport;branch=z9hG4bK" + branch + "\r\n";
}

std::string RequestLine(const char *method, const ServerParameter_t *p)
{
    return std::string(method) + " sip:" + p->cSIPServerID + "@" + p->cSIPServerDomainname +
           " SIP/2.0\r\n";
}

// A registration names the same address in From and To, the device's own; the Keepalive, addressed
// to the server, writes its own pair instead.
std::string FromTo(const ServerParameter_t *p)
{
    return std::string("From: <sip:") + p->cDeviceID + "@" + p->cSIPServerDomainname +
           ">;tag=185326220\r\nTo: <sip:" + p->cDeviceID + "@" + p->cSIPServerDomainname + ">\r\n";
}

std::string Contact(const ServerParameter_t *p)
{
    return std::string("Contact: <sip:") + p->cDeviceID + "@" + p->cDeviceIP + ":" +
           std::to_string(p->nLocalPort) + ">\r\n";
}
} // namespace

void Sip_ChallengeParam(const char *challenge, const char *name, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return;
    out[0] = '\0';
    if (!challenge || !name)
        return;
    const char *k = FindNoCase(challenge, name);
    if (!k)
        return;
    const char *v = k + strlen(name);
    size_t n = strcspn(v, ",\r\n");
    // The cap applies before the quotes are looked at, so a quoted value can hold 98 characters.
    // For realm="abcd" n is 6 here, and 4 once the pair is dropped.
    if (n > 100)
        n = 100;
    // Quotes go only as a pair around the value; a lone or missing quote keeps the text.
    if (n >= 2 && v[0] == '"' && v[n - 1] == '"') {
        v++;
        n -= 2;
    }
    if (n > out_size - 1)
        n = out_size - 1;
    memcpy(out, v, n);
    out[n] = '\0';
}

int Sip_BuildRegister(char *out, size_t out_size, const ServerParameter_t *p, const char *call_id,
                      int cseq, unsigned expires)
{
    if (!p || !call_id)
        return -1;
    std::string t = RequestLine("REGISTER", p) + Via(p) + FromTo(p) + "Call-ID: " + call_id +
                    "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\n" + Contact(p) +
                    "Max-Forwards: 70\r\nUser-Agent: IP Camera\r\nExpires: " +
                    std::to_string(expires) + "\r\nContent-Length: 0\r\n\r\n";
    return Finish(out, out_size, t);
}

int Sip_BuildDigestRegister(char *out, size_t out_size, const ServerParameter_t *p,
                            const char *challenge, const char *call_id, int cseq,
                            unsigned expires)
{
    if (!p || !challenge || !call_id)
        return -1;
    std::string ch = std::string(challenge) + ",";
    char realm[101], nonce[101];
    Sip_ChallengeParam(ch.c_str(), "realm=", realm, sizeof realm);
    Sip_ChallengeParam(ch.c_str(), "nonce=", nonce, sizeof nonce);
    // The same text goes into the hash and into the uri field, because the server recomputes the
    // response from the field it receives.
    std::string uri = std::string("sip:") + p->cDeviceID + "@" + p->cSIPServerDomainname;
    char response[64] = {0};
    if (GbDigest_Response(response, sizeof response, 0, p->cDeviceID, realm, p->cDevicePwd, nonce,
                          nullptr, nullptr, nullptr, "REGISTER", uri.c_str()) != 0)
        return -1;
    char auth[1536];
    snprintf(auth, sizeof auth,
             "%s Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\",response=\"%s\","
             "algorithm=MD5",
             "Authorization:", p->cDeviceID, realm, nonce, uri.c_str(), response);
    // No blank follows "Call-ID:" because call_id brings its own.
    std::string t = RequestLine("REGISTER", p) + Via(p) + Contact(p) + FromTo(p) + "Call-ID:" +
                    call_id + "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\n" + auth +
                    "\r\nMax-Forwards: 70\r\nUser-Agent: IP Camera\r\nExpires: " +
                    std::to_string(expires) + "\r\nContent-Length: 0\r\n\r\n";
    return Finish(out, out_size, t);
}

int Sip_BuildKeepalive(char *out, size_t out_size, const ServerParameter_t *p, const char *call_id,
                       int sn, const char *from_tag)
{
    if (!p || !call_id || !from_tag)
        return -1;
    // Built before the headers, since Content-Length needs its size in bytes.
    std::string body = std::string("<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n<SN>") +
                       std::to_string(sn) + "</SN>\r\n<DeviceID>" + p->cDeviceID +
                       "</DeviceID>\r\n<Status>OK</Status>\r\n</Notify>\r\n";
    std::string t = RequestLine("MESSAGE", p) + Via(p) + "From: <sip:" + p->cDeviceID + "@" +
                    p->cSIPServerDomainname + ">;tag=" + from_tag + "\r\nTo: <sip:" +
                    p->cSIPServerID + "@" + p->cSIPServerDomainname + ">\r\nCall-ID: " + call_id +
                    "\r\nCSeq: 20 MESSAGE\r\nMax-Forwards: 70\r\nContent-Type: Application/MANSCDP+xml\r\n"
                    "User-Agent: IP Camera\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
    // This limit holds whatever out_size is: 1023 characters and the NUL fill 1024 bytes.
    if (t.size() > 1023)
        return -1;
    return Finish(out, out_size, t);
}
