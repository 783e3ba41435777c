/*
 * Formats one message of a container module and sends it to standard error, the library log or
 * both, under the family's names.
 */
#include "util_list_impl.h"

#include "util_function.h"

#include "krv_log.h"

#include <cstdarg>
#include <cstdio>

void util_list_msg(const util_list_family_t &f, int to, const char *op, int line, const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 255 characters plus the terminator.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (to & UTIL_LIST_TO_ERR)
        krv_dbg_stream(2, "DBG_ERR:%s %s%s[%04d] %s", f.file, f.prefix, op, line, text);
    if (to & UTIL_LIST_TO_LOG)
        pUtilFunc->dbgout->Func_dbgout_printf(pUtilFunc->dbgout->cfg->Func_dbgout_get_attr(), "[%s +%-4d %s%s] %s",
                                              f.module, line, f.prefix, op, text);
}
