// VISCA frames as they arrive from outside, dispatched through a command table with
// wildcard patterns of several lengths.
#include "util_function.h"

#include <cstddef>
#include <cstdint>

namespace {

// The dispatcher hands back arg as it was given; here it holds the address of the caller's hit
// counter, which must outlive the dispatch.
int32_t count_handler(util_visca_cmd_t *, intptr_t arg)
{
    ++*(int *)arg;
    return 3;
}

// Built on the first call and then shared by all later inputs.
util_visca_cmd_list_t *table()
{
    static util_visca_cmd_list_t list{};
    static bool built = false;
    if (!built) {
        // A VISCA frame ends in 0xFF, so the last byte of a row is the terminator and any 0xFF
        // before it is a wildcard: one in zoom, two in bright, none in inquiry.
        static uint8_t zoom[] = {0x81, 0x01, 0x04, 0x07, 0xFF, 0xFF};
        static uint8_t bright[] = {0x81, 0x01, 0x04, 0xA1, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
        static uint8_t inquiry[] = {0x81, 0x09, 0x04, 0x47, 0xFF};
        static uint8_t nohandler[] = {0x81, 0x01, 0x06, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const util_visca_cmd_t rows[] = {
            {zoom, sizeof zoom, 0, 0, "zoom", "zoom", 0, nullptr},
            {bright, sizeof bright, 0, 0, "bright", "bright", 0, nullptr},
            {inquiry, sizeof inquiry, 0, 0, "inq", "inq", 0, nullptr},
            {nohandler, sizeof nohandler, 0, 0, "pt", "pt", 0, nullptr},
        };
        pUtilFunc->dbgout->cfg->Func_dbgout_get_attr()->mode = 0; // no log output while fuzzing
        pUtilFunc->visca_cmd->Func_visca_cmd_init_list_function(&list, rows, 4);
        // Runs before the sort, while indexes still follow rows; the fourth entry, nohandler,
        // keeps its null handler.
        for (int i = 0; i < 3; ++i)
            pUtilFunc->visca_cmd->Func_visca_cmd_set_pfun_function(&list.pvc[i], count_handler);
        pUtilFunc->visca_cmd->Func_visca_cmd_sort_list_function(&list);
        built = true;
    }
    return &list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int hits = 0;
    // The input goes in unpadded, so empty and unterminated frames are tried too.
    pUtilFunc->visca_cmd->Func_visca_cmd_callback_function(table(), data, (int32_t)size, (intptr_t)&hits);
    return 0;
}
