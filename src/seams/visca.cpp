// The serial-table rows that do nothing at all: their code is the one the table answers.
#include "seams/visca.h"

#include "krv_log.h"
#include "control/net_reply.h"
#include "ptz/visca_handlers.h"

#define SERIAL_NOP(name, code) \
    int name(uint8_t *, uint32_t, int) { return code; }

SERIAL_NOP(visca_nop_0a0119_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0b013306_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0b013307_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0b01330a_func, VISCA_REPLY_NONE)
SERIAL_NOP(visca_nop_0c_func, VISCA_REPLY_NONE)

