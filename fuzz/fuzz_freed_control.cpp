// FreeD control messages as peers send them: any message goes through the ring and the
// command handlers, then a position report is turned into position messages (sent nowhere:
// the service has no socket here).
#include "fuzz_root.h"
#include "control/communication.h"
#include "control/communication_internal.h"
#include "ptz/freed/freed.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    static bool lens = (fuzz_write_lens_block(root), true);
    (void)lens;
    static freed_msg_queue_t ring{};
    if (!ring.buffer && msg_queue_init(&ring) != 0)
        abort();
    freed_set_reply_socket(-1);
    // Several messages of at most 32 bytes each, as the receive thread cuts them.
    size_t at = 0;
    while (at < size) {
        size_t n = size - at < FREED_MSG_SLOT ? size - at : FREED_MSG_SLOT;
        if (msg_queue_push(&ring, data + at, (int)n) == 2)
            break;
        at += n;
    }
    uint8_t msg[FREED_MSG_SLOT];
    while (msg_queue_pop(&ring, msg) == 0)
        virtual_command_handle(msg, FREED_MSG_SLOT);
    uint8_t report[8] = {0, 0xE, 1, 0, 0xF, 0xF, 7, 0};
    if (size >= 8)
        memcpy(report, data, 8);
    set_pt_position_report(report, 0, 0);
    send_ptz_position_from_freed();
    return 0;
}
