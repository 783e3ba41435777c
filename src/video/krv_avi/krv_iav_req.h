// Requests on the shared IAV descriptor, and the option record of the set-up code.
#pragma once
#include "iav_ioctl.h"

#include <cstddef>
#include <cstdint>

// A driver option: a value with its set flag; the option takes effect only while the flag
// is non-zero.
struct krv_opt {
    int32_t value;
    uint32_t set;
};
// Two values under one flag.
struct krv_opt2 {
    int32_t value[2];
    uint32_t set;
};

// One request on the IAV descriptor: 0, or -1 after perror with the request's name. The
// record goes with its size (iav_ioctl_record).
int krv_iav_request(const char *name, unsigned long request, void *arg, size_t size);
int krv_iav_request_value(const char *name, unsigned long request, unsigned long value);
#define IAV_REQUEST(req, arg) krv_iav_request(#req, req, arg, iav_arg_size<decltype(arg)>())
#define IAV_REQUEST_VALUE(req, value) krv_iav_request_value(#req, req, value)

// Bits lo..lo+n-1 of a word.
inline uint32_t krv_bits_get(uint32_t word, int lo, int n)
{
    return (word >> lo) & ((1u << n) - 1);
}
inline void krv_bits_put(uint32_t &word, int lo, int n, uint32_t v)
{
    uint32_t mask = ((1u << n) - 1) << lo;
    word = (word & ~mask) | ((v << lo) & mask);
}
inline void krv_bits_put16(uint16_t &word, int lo, int n, uint32_t v)
{
    uint32_t w = word;
    krv_bits_put(w, lo, n, v);
    word = (uint16_t)w;
}

#define KRV_AVI_TAG "SOC"
