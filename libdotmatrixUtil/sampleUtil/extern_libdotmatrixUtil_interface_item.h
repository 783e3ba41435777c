// Item access shared by the interface layer's source files: the list lock and the lookup
// of an item by index.
#pragma once
#include "extern_libdotmatrixUtil_interface.h"

#include "util_function.h"

#include <mutex>

// The layer's log line under a given function name (lambdas and helpers log for their
// caller): "UTIL   <source> +<line> <function> <message>", on the library's own target.
#define SAMPLE_DM_LOG_AS(func, fmt, ...)                                                          \
    pUtilFunc->dbgout->Func_dbgout_printf(pUtilFunc->dbgout->cfg->Func_dbgout_get_attr(),       \
                                          "UTIL   %s +%-4d %s " fmt, "extern_libdotmatrixUtil_interface", \
                                          __LINE__, func, ##__VA_ARGS__)

// Serialises every use of the list; recursive so that a display callback may use the layer.
std::recursive_mutex &sample_dotmatrix_lock(void);

// The item of a built list, or null (with a log line) for a bad index or an unbuilt list.
// The caller holds the lock.
util_dotmatrix_t *sample_dotmatrix_item(int32_t index);

// Runs fn on the item under the lock; `fail` when there is no such item.
template <typename R, typename F> R sample_dotmatrix_with_item(int32_t index, R fail, F fn)
{
    std::lock_guard<std::recursive_mutex> lk(sample_dotmatrix_lock());
    util_dotmatrix_t *it = sample_dotmatrix_item(index);
    return it ? (R)fn(it) : fail;
}
