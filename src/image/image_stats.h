// The ISP's AAA statistics: the video-input description for the statistics parser and the
// fetch of the latest histograms (R, G, B, 128 bins of uint32 each at the destination's
// start). Used by the exposure statistics loop once per period.
#pragma once
#include "iav_api_io.h"
#include "img_aaa.h"

#include <cstdint>

#define IMAGE_MAX_VIN 2
#define IMAGE_HIST_BYTES 7168

// The channel count and one configuration and AAA-info record per channel: 0 or -1.
int get_config_info(int iav_fd, int *channels, img_vin_config *config, iav_vin_aaa_info *aaa);
// Fills `dest` (at least 7168 bytes); failures are logged and the copy happens anyway.
void krv_get_hist_data(void *dest);

// Derivations of the configuration, for tests.
int image_sensor_category(uint8_t input_type, uint32_t aaa_word8, uint32_t sensor_id);
int image_exposure_layout(uint32_t h, uint32_t m, uint32_t sensor_id, uint32_t *layout);
uint32_t image_bayer_fold(uint32_t pattern);
