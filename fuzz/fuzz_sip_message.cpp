// SIP messages as the GB/T 28181 platform sends them: the message reader with its header
// fields and body, the CSeq method, the MANSCDP element getters on the body and the text, and
// the digest answer to the challenge a 401 carries.
#include "gb28181/sip_parse.h"
#include "gb28181/sip_register.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size, terminated copy, so that any read past the message is caught.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    SipHead_t head;
    if (Sip_ParseHead(text.data(), &head) != 0)
        return 0;
    Sip_CSeqMethod(head.cCSeq);
    const char *xml = head.pBody ? head.pBody : text.data();
    static const char *tags[] = {"<CmdType>", "<SN>", "<DeviceID>", "<PTZCmd>", "<GuardCmd>",
                                 "<StartTime>", "<Type>", "<", "<A"};
    for (const char *tag : tags) {
        char out[64] = {0};
        Xml_GetElement(xml, tag, out, sizeof out);
        Xml_GetIntElement(xml, tag);
    }
    int rc = Sip_GetIntField(text.data(), "Expires:", "\r\n");
    (void)rc;
    char via[1024] = {0};
    memcpy(via, head.cVia, sizeof head.cVia);
    Str_Replace(via, "rport", "rport=5060");
    RecordType_FromStr(head.cUserAgent);
    char realm[101];
    Sip_ChallengeParam(head.cWWWAuthenticate, "realm=", realm, sizeof realm);
    ServerParameter_t p = {};
    strcpy(p.cDeviceID, "34020000001320000001");
    strcpy(p.cSIPServerDomainname, "3402000000");
    strcpy(p.cDevicePwd, "12345678");
    static char out[2048];
    Sip_BuildDigestRegister(out, sizeof out, &p, head.cWWWAuthenticate, head.CallID, 2, 3600);
    Sip_FreeHead(&head);
    return 0;
}
