// Operation tables of modules that are not built yet: every slot logs its call through the
// library log and returns -1, so the root record keeps its full shape meanwhile.
#pragma once
#include "util_types.h"

#include <cstddef>
#include <utility>

typedef int32_t (*util_unbuilt_fn_t)(void);

template <std::size_t N> struct util_unbuilt_table_t {
    util_unbuilt_fn_t slot[N];
};

template <const char *Module, int Slot> int32_t util_unbuilt_call(void)
{
    return util_unbuilt_slot(Module, Slot);
}

template <const char *Module, std::size_t... I>
constexpr util_unbuilt_table_t<sizeof...(I)> util_unbuilt_make(std::index_sequence<I...>)
{
    return {{&util_unbuilt_call<Module, (int)I>...}};
}

#define UTIL_UNBUILT_TABLE(module_name, n) util_unbuilt_make<module_name>(std::make_index_sequence<n>())
