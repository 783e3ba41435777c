// WS-Security UsernameToken check against the one account of /data/passwd.conf.
#include "dbgout.h"
#include "onvif_server.h"
#include "soapH.h"

#include <cstring>
#include <openssl/sha.h>
#include <string>

namespace {
const char kDigestType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

// Strict RFC 4648 decoding (standard alphabet, padding required); false on any other text.
bool b64_decode(const char *in, std::string &out)
{
    static const char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t n = strlen(in);
    if (n % 4 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < n; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            char c = in[i + k];
            if (c == '=') {
                if (i + 4 != n || k < 2)
                    return false;
                v[k] = 0;
                pad++;
                continue;
            }
            if (pad)
                return false;
            const char *p = c ? strchr(tbl, c) : nullptr;
            if (!p)
                return false;
            v[k] = int(p - tbl);
        }
        unsigned w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(char((w >> 16) & 0xff));
        if (pad < 2)
            out.push_back(char((w >> 8) & 0xff));
        if (pad < 1)
            out.push_back(char(w & 0xff));
    }
    return true;
}

struct _wsse__UsernameToken *token_of(struct soap *soap)
{
    if (!soap->header || !soap->header->wsse__Security)
        return nullptr;
    return soap->header->wsse__Security->UsernameToken;
}

int wsse_security_fault(struct soap *soap, const char *detail)
{
    wsse_delete_security_header(soap);
    return soap_sender_fault_subcode(soap, "wsse:FailedAuthentication",
                                     "The security token could not be authenticated or authorized",
                                     detail && *detail ? detail : nullptr);
}
} // namespace

bool onvif_digest_matches(const char *nonce_b64, const char *created, const char *password_b64,
                          const char *stored_password)
{
    if (!nonce_b64 || !created || !password_b64 || !stored_password || strlen(password_b64) != 28)
        return false;
    std::string nonce, given;
    if (!b64_decode(nonce_b64, nonce) || !b64_decode(password_b64, given) || given.size() < 20)
        return false;
    // The digest input is held to 256 bytes for the nonce and for the whole hashed text.
    std::string text = nonce + created + stored_password;
    if (nonce.size() > 256 || text.size() > 256)
        return false;
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), md);
    return memcmp(md, given.data(), SHA_DIGEST_LENGTH) == 0;
}

void wsse_delete_security_header(struct soap *soap)
{
    if (soap->header)
        soap->header->wsse__Security = nullptr;
}

int auth_check(struct soap *soap)
{
    struct _wsse__UsernameToken *t = token_of(soap);
    if (t && t->Username && t->Password && t->Password->__item && t->Nonce && t->Nonce->__item &&
        t->Password->Type && t->wsu__Created)
        return 0;
    DBG_LINE("auth failed");
    wsse_delete_security_header(soap);
    soap->error = 400;
    DBG_LINE("%s %d : Auth not pass", __func__, __LINE__);
    return 400;
}

int wsse_verify_password(struct soap *soap, const char *password)
{
    struct _wsse__UsernameToken *t = token_of(soap);
    if (!t || !t->Password || !t->Password->__item)
        return wsse_security_fault(soap, nullptr);
    bool ok;
    if (t->Password->Type && strcmp(t->Password->Type, kDigestType) == 0)
        ok = t->Nonce && t->Nonce->__item && t->wsu__Created &&
             onvif_digest_matches(t->Nonce->__item, t->wsu__Created, t->Password->__item, password);
    else
        ok = strcmp(t->Password->__item, password) == 0;
    return ok ? 0 : wsse_security_fault(soap, nullptr);
}

int wsse_verify(struct soap *soap)
{
    DBG_LINE("enter g_onvif_authentication:%d", g_onvif_authentication);
    if (g_onvif_authentication == 0) {
        wsse_delete_security_header(soap);
        return 0;
    }
    int r = auth_check(soap);
    if (r)
        return r;
    struct _wsse__UsernameToken *t = token_of(soap);
    DBG_LINE("username = %s", t->Username);
    char user[64] = {0}, pass[64] = {0};
    int have_user = get_username(user, sizeof user) == 0 && user[0];
    get_userpasswd(pass, sizeof pass);
    DBG_LINE("user_arr:%s", user);
    if (!have_user || strcmp(t->Username, user) != 0) {
        DBG_LINE("!!!!!!!!!!!!!!!!!!!!!!!!username auth failed");
        wsse_delete_security_header(soap);
        r = wsse_security_fault(soap, "Authentication required");
        memset(pass, 0, sizeof pass);
        return r;
    }
    r = wsse_verify_password(soap, pass);
    memset(pass, 0, sizeof pass);
    if (r) {
        DBG_LINE("!!!!!!!!!!!!!!!!!!!!!!!!password auth failed.error = %d", soap->error);
        wsse_delete_security_header(soap);
        return soap->error;
    }
    wsse_delete_security_header(soap);
    DBG_LINE("SOAP_OK");
    return 0;
}
