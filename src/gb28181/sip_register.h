// The texts of registration: REGISTER, the digest REGISTER that answers a 401 challenge, and
// the Keepalive MESSAGE.
#pragma once
#include "gb28181/gb_param.h"

#include <cstddef>

// One parameter of a WWW-Authenticate value (such as "realm="), found without regard to case,
// up to the next comma and at most 100 characters; quotes are stripped only when the value
// is enclosed in a pair of them. A missing parameter gives the empty text.
void Sip_ChallengeParam(const char *challenge, const char *name, char *out, size_t out_size);

// The REGISTER text; its length, or -1 when it does not fit.
int Sip_BuildRegister(char *out, size_t out_size, const ServerParameter_t *p, const char *call_id,
                      int cseq, unsigned expires);
// The digest REGISTER answering the challenge value; call_id is the answer's Call-ID value as
// parsed (its leading blank kept). Its length, or -1.
int Sip_BuildDigestRegister(char *out, size_t out_size, const ServerParameter_t *p,
                            const char *challenge, const char *call_id, int cseq,
                            unsigned expires);
// The Keepalive MESSAGE with its SN, Call-ID and From tag. Its length, or -1.
int Sip_BuildKeepalive(char *out, size_t out_size, const ServerParameter_t *p, const char *call_id,
                       int sn, const char *from_tag);
