// The registration state, published to other programs as the flag file
// /dev/28181_register_flag, which exists exactly while the camera is registered.
#pragma once
#include "gb28181/sip_parse.h"

enum RegisterState { REG_NONE = 0, REG_UNREGISTERED = 1, REG_REGISTERED = 2 };

void Gb28181_Set_RegisterState(int state);
int Gb28181_Get_RegisterState(void);

// The Date of a REGISTER answer ("%d-%d-%dT%d:%d:%d") into a zeroed record; all zero when the
// value is absent or unreadable.
void Sip_ParseRegisterDate(const char *date, DateTime_t *out);
