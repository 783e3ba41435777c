// UVC 1.1 H.264 extension unit (units 12 and 13): the video configuration probe and commit
// and the per-control records.
#pragma once
#include <cstdint>

#include "uvc.h"
#include "uvc_ctrl.h"

#pragma pack(push, 1)
struct uvcx_video_config_t {
    uint32_t dwFrameInterval;
    uint32_t dwBitRate;
    uint16_t bmHints;
    uint16_t wConfigurationIndex;
    uint16_t wWidth, wHeight;
    uint16_t wSliceUnits, wSliceMode;
    uint16_t wProfile;
    uint16_t wIFramePeriod;
    uint16_t wEstimatedVideoDelay, wEstimatedMaxConfigDelay;
    uint8_t bUsageType, bRateControlMode, bTemporalScaleMode, bSpatialScaleMode, bSNRScaleMode;
    uint8_t bStreamMuxOption, bStreamFormat, bEntropyCABAC, bTimestamp, bNumOfReorderFrames;
    uint8_t bPreviewFlipped, bView, bReserved1, bReserved2, bStreamID, bSpatialLayerRatio;
    uint16_t wLeakyBucketSize;
};
#pragma pack(pop)
static_assert(sizeof(uvcx_video_config_t) == 46);

enum { XU_DEF = 0, XU_CUR = 1, XU_MIN = 2, XU_MAX = 3 };

struct uvc_xu_h264_t {
    uvcx_video_config_t config[4]; // default, current, minimum, maximum
    // Per-control records: default, current, minimum, maximum, each as wide as the payload.
    uint8_t rate_ctrl[4][3], temporal[4][3], spatial[4][3], snr[4][4], ltr_size[4][4];
    uint8_t ltr_picture[4][4], picture_type[4][4], encoder_reset[4][2], framerate[4][6];
    uint8_t advance[4][8], bitrate_layer[4][10], qp_steps[4][5];
    uint8_t committed_timestamp;
};

typedef int (*uvc_h264_commit_callback_t)(uvc_dev_t *dev, uvcx_video_config_t *config);

extern uvc_ctrl_handler uvc_xu_h264_handlers[16];
int init_ctrls_xu_h264(uvc_dev_t *dev);
int h264_config_cpy(uvc_dev_t *dev, uvcx_video_config_t *cur, const uvcx_video_config_t *host);
int uvc_set_h264_commit_callback(uvc_h264_commit_callback_t fn);
// The profile of the current configuration (0x6400 before initialisation).
uint32_t uvc_xu_h264_profile(uvc_dev_t *dev);
// Frees the unit records of a device (encoding unit, H.264 extension unit).
void uvc_ctrl_free(uvc_dev_t *dev);
