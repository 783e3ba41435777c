// The video driver requests zindrel sends, with the byte layouts of their records
// (little-endian). Every request goes through the driver seam of platform/iav (iav_ioctl.h):
// ioctl() on /dev/iav on the product, the simulated driver on a PC.
#pragma once
#include <cstdint>
#include <cstring>

#define IAV_IOC_GET_IAV_STATE 0x80045600ul
#define IAV_IOC_QUERY_INFO 0xC0085606ul
#define IAV_IOC_ENTER_IDLE 0x40015610ul
#define IAV_IOC_ENABLE_PREVIEW 0x40015611ul
#define IAV_IOC_START_ENCODE 0x40045612ul
#define IAV_IOC_GET_SYSTEM_RESOURCE 0xC0015615ul
#define IAV_IOC_SET_SYSTEM_RESOURCE 0x40015615ul
#define IAV_IOC_QUERY_DESC 0xC0085617ul
#define IAV_IOC_QUERY_MEMBLOCK 0xC0085618ul
#define IAV_IOC_SET_RAW_ENCODE 0x4008561Aul
#define IAV_IOC_GET_PYRAMID_CFG 0xC001561Eul
#define IAV_IOC_SET_PYRAMID_CFG 0x4001561Eul
#define IAV_IOC_ALLOC_ANON_MEM_PART 0xC0045623ul
#define IAV_IOC_GET_STREAM_CONFIG 0xC0085630ul
#define IAV_IOC_SET_STREAM_CONFIG 0x40085630ul
#define IAV_IOC_GET_H264_CONFIG 0xC0085631ul
#define IAV_IOC_SET_H264_CONFIG 0x40085631ul
#define IAV_IOC_GET_H265_CONFIG 0xC0085632ul
#define IAV_IOC_SET_H265_CONFIG 0x40085632ul
#define IAV_IOC_GET_MJPEG_CONFIG 0xC0085633ul
#define IAV_IOC_SET_MJPEG_CONFIG 0x40085633ul
#define IAV_IOC_GET_VIDEO_PROC 0xC0085662ul
#define IAV_IOC_CFG_VIDEO_PROC 0x40085662ul
#define IAV_IOC_APPLY_VIDEO_PROC 0x40015662ul
#define IAV_IOC_VIN_GET_DEVINFO 0x80087301ul
#define IAV_IOC_VIN_SET_MODE 0x40087303ul
#define IAV_IOC_VIN_GET_VIDEOINFO 0x80087305ul
#define IAV_IOC_VOUT_SET_MODE 0x40187601ul
#define IAV_IOC_VOUT_GET_VOUTC_ID 0x80047605ul

#define IAV_IOC_ENTER_DECODE_MODE 0xC0084400ul
#define IAV_IOC_LEAVE_DECODE_MODE 0x4401ul
#define IAV_IOC_CREATE_DECODER 0xC0084402ul
#define IAV_IOC_DESTROY_DECODER 0x40014403ul
#define IAV_IOC_DECODE_START 0x40014404ul
#define IAV_IOC_DECODE_STOP 0x40084405ul
#define IAV_IOC_DECODE_VIDEO 0x40084406ul
#define IAV_IOC_WAIT_DECODE_BSB 0xC0084408ul
#define IAV_IOC_DECODE_SPEED 0x4008440Ful
#define IAV_IOC_WAIT_PLAYBACK_EOS 0x40084410ul

#define IAV_SYSTEM_RESOURCE_SIZE 3320
#define IAV_STREAM_CONFIG_SIZE 536
#define IAV_CODEC_CONFIG_SIZE 48
#define IAV_MJPEG_CONFIG_SIZE 16
#define IAV_VIDEO_PROC_SIZE 264
#define IAV_APPLY_VIDEO_PROC_SIZE 96
#define IAV_PYRAMID_SIZE 128
#define IAV_QUERY_INFO_SIZE 112
#define IAV_MEMBLOCK_SIZE 592
#define IAV_RAW_ENCODE_SIZE 72
#define IAV_QUERY_DESC_SIZE 64
#define IAV_VIN_INFO_SIZE 64

#define IAV_STREAM_TYPE_H264 1
#define IAV_STREAM_TYPE_MJPEG 2
#define IAV_STREAM_TYPE_H265 3
#define IAV_STREAM_STATE_ENCODING 2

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
