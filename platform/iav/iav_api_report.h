// Driver requests that only the diagnostic report sends: capabilities, chip identity, the
// memory layout, the input controllers, the DSP boot parameters and the image-processing
// network maps. Records are given with the fields the report prints; the rest is reserved.
#pragma once
#include "iav_api.h"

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

static_assert(sizeof(iav_ucode_version) == 32 && sizeof(iav_chip_id) == 8 && sizeof(iav_vin_global_info) == 32 &&
              sizeof(iav_mem_layout) == 128 && sizeof(iav_aisp_cfg_req) == 16);
