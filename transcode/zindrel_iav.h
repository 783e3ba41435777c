// The video driver as zindrel reaches it: the request codes and records of the driver's
// interface (platform/iav/iav_api.h), sent through the driver seam (iav_device.h): ioctl()
// on /dev/iav on the product, the simulated driver on a PC. zindrel fills the records as
// bytes at the driver's offsets (little-endian) with the accessors below.
#pragma once
#include "iav_api.h"

#include <cstdint>
#include <cstring>

inline uint32_t get_u32(const uint8_t *p, size_t off)
{
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}
inline uint16_t get_u16(const uint8_t *p, size_t off)
{
    uint16_t v;
    memcpy(&v, p + off, 2);
    return v;
}
inline uint64_t get_u64(const uint8_t *p, size_t off)
{
    uint64_t v;
    memcpy(&v, p + off, 8);
    return v;
}
inline void put_u32(uint8_t *p, size_t off, uint32_t v)
{
    memcpy(p + off, &v, 4);
}
inline void put_u16(uint8_t *p, size_t off, uint16_t v)
{
    memcpy(p + off, &v, 2);
}
inline void put_u64(uint8_t *p, size_t off, uint64_t v)
{
    memcpy(p + off, &v, 8);
}
