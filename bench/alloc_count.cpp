/*
 * Replaces the process's malloc family with versions that count malloc, calloc and realloc calls,
 * then pass the work to glibc's own __libc_ functions, because calling malloc from here would
 * recurse.
 */
#include "alloc_count.h"

#include <atomic>
#include <cstddef>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

static std::atomic<long> g_allocs{0};

long bench_alloc_count()
{
    return g_allocs.load(std::memory_order_relaxed);
}

extern "C" void* malloc(size_t n)
{
    // Relaxed order suffices: the increment is atomic and orders no other data.
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void free(void* p)
{
    __libc_free(p);
}
