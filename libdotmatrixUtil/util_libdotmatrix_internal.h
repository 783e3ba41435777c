// Shared between the renderer's source files; not part of its interface.
#pragma once
#include "util_libdotmatrix.h"

#include "util_function.h"

// The renderer's own log target ("/dev/util_dotmatrix.log" until configured otherwise).
extern util_dbgout_t util_dbgout_dotmatrix;
extern const util_dbgout_cfg_ops_t util_dotmatrix_dbgout_cfg_ops;

// The renderer's log line: "[util_libdotmatrix +<line> <operation>] <message>". Helpers of
// an operation log under the operation's name (DM_LOG_AS).
#define DM_LOG_AS(func, fmt, ...)                                                                       \
    pUtilFunc->dbgout->Func_dbgout_printf(&util_dbgout_dotmatrix, "[%s +%-4d %s] " fmt, "util_libdotmatrix", \
                                          __LINE__, func, ##__VA_ARGS__)
#define DM_LOG(fmt, ...) DM_LOG_AS(__func__, fmt, ##__VA_ARGS__)

// Lines written only while "/dev/util_dotmatrix_log" exists.
#define DM_FLAG_LOG_AS(func, fmt, ...)           \
    do {                                         \
        if (dotmatrix_log_flag())                \
            DM_LOG_AS(func, fmt, ##__VA_ARGS__); \
    } while (0)
#define DM_FLAG_LOG(fmt, ...) DM_FLAG_LOG_AS(__func__, fmt, ##__VA_ARGS__)

bool dotmatrix_log_flag(void);

// Renders the item's gb_str into its mem_addr: 0 or -1.
int32_t DotMatrix_stringConvert(util_dotmatrix_t *item);

// Draws one glyph (lib_type 0 single-width, 1 double-width) in text line `line`, cell `row`:
// 1 drawn, 0 not drawn, -1 for an unknown pixel format.
int32_t DotMatrix_charWriteBuff(util_dotmatrix_t *item, uint8_t line, uint8_t row, uint16_t charIndex,
                                uint8_t lib_type);
