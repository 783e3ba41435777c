// Driver requests that only the diagnostic report sends: capabilities, chip identity, the
// memory layout, the input controllers, the DSP boot parameters and the image-processing
// network maps. Records are given with the fields the report prints; the rest is reserved.
#pragma once
#include "iav_api.h"

#include <sys/ioctl.h>

#include <cstdint>

// IAV_IOC_GET_UCODE_VERSION goes to the ucode device, which this system never opens.
struct iav_ucode_version {
    uint32_t arch;
    uint32_t model;
    uint32_t api_version;
    uint32_t build_date;
    uint32_t ucode_version;
    uint32_t reserved[3];
};
struct iav_chip_id {
    uint32_t id;
    uint32_t wafer_id;
};
struct iav_enc_mode_cap {
    uint32_t encode_mode;
    uint32_t max_streams_num;
    uint32_t max_encode_width;
    uint32_t max_encode_height;
    uint32_t max_enc_mbs;
    uint32_t min_encode_width;
    uint32_t min_encode_height;
    uint32_t function_flags;
    uint32_t reserved[8];
};
struct iav_vin_global_info {
    uint32_t vinc_num;
    uint32_t vsrc_num[4];
    uint32_t reserved[3];
};
struct iav_mem_layout {
    uint32_t reserved[32];
};
struct iav_aisp_cfg_req {
    uint32_t mode; // 0 network groups, 1 the custom network
    uint32_t length;
    uint64_t address; // the caller's buffer
};

#define IAV_IOC_GET_UCODE_VERSION _IOR('u', 0x01, struct iav_ucode_version)
#define IAV_IOC_GET_CHIP_ID _IOR('V', 0x72, struct iav_chip_id)
#define IAV_IOC_QUERY_ENC_MODE_CAP _IOWR('V', 0x73, struct iav_enc_mode_cap)
#define IAV_IOC_VIN_GET_GLOBAL_INFO _IOR('V', 0x74, struct iav_vin_global_info)
#define IAV_IOC_GET_MEM_LAYOUT_RESOURCE _IOR('V', 0x75, struct iav_mem_layout)
#define IAV_IOC_GET_DSP_BOOT_CFG _IOR('V', 0x76, struct iav_enter_idle)
#define IAV_IOC_GET_AISP_CFG _IOWR('V', 0x77, struct iav_aisp_cfg_req)
