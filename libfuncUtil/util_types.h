// Fixed-width types of the utility library and the line form of its own log texts.
#pragma once
#include <cstdint>

typedef uint16_t UTIL_U16;
typedef uint32_t UTIL_U32;
typedef uint64_t UTIL_U64;
typedef float UTIL_FLOAT;
typedef double UTIL_DOUBLE;

// A library module's log line: "[<module> +<line> <function>] <message>", written through
// the library's own log target. Each module defines UTIL_MODULE (its source name) first.
#define UTIL_LOG(fmt, ...)                                                                           \
    pUtilFunc->dbgout->Func_dbgout_printf(pUtilFunc->dbgout->cfg->Func_dbgout_get_attr(),          \
                                          "[%s +%-4d %s] " fmt, UTIL_MODULE, __LINE__, __func__, \
                                          ##__VA_ARGS__)

// The interface layer's line form: "UTIL   <source> +<line> <function> <message>".
#define UTIL_SAMPLE_LOG(fmt, ...)                                                                   \
    pUtilFunc->dbgout->Func_dbgout_printf(pUtilFunc->dbgout->cfg->Func_dbgout_get_attr(),          \
                                          "UTIL   %s +%-4d %s " fmt, UTIL_MODULE, __LINE__, __func__, \
                                          ##__VA_ARGS__)

