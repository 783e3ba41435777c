// UVC 1.5 encoding unit (unit 5): per-stream records, the layer selection and the simulcast
// queries the frame sender and the stream start use.
#pragma once
#include <cstdint>

#include "uvc.h"
#include "uvc_ctrl.h"

#pragma pack(push, 1)
// Packed to one byte, so fields follow each other with no padding: bmSettings at offset 6 puts
// wWidth at 7 and dwFrameInterval at 11, where natural alignment would give 8 and 12. Resizing or
// reordering a field moves all those after it.
struct uvc_eu_stream_t {
    uint16_t wLayerOrViewID;
    uint16_t wProfile;
    uint16_t wConstrainedToolset;
    uint8_t bmSettings;
    uint16_t wWidth, wHeight;
    uint32_t dwFrameInterval;
    uint16_t wSliceMode, wSliceConfigSetting;
    uint8_t bRateControlMode;
    uint32_t dwAverageBitRate;
    uint32_t dwCPBsize;
    uint16_t wQpPrime_I, wQpPrime_P, wQpPrime_B;
    uint8_t bMinQp, bMaxQp;
    uint8_t bSyncFrameType;
    uint16_t wSyncFrameInterval;
    uint8_t bGradualDecoderRefresh;
    uint64_t bmSEIMessages;
    uint8_t bUpdate;
    uint8_t bLevelIDC;
};
#pragma pack(pop)

int init_ctrls_eu(uvc_dev_t *dev);
extern uvc_ctrl_handler uvc_eu_handlers[21];

uint32_t uvc_get_cur_venc_chn(uvc_dev_t *dev);
uint8_t uvc_get_layer_started(uvc_dev_t *dev, uint32_t chn);
// uvc_video_stream copies this value as four bytes into each simulcast buffer, at header_offset,
// before queuing it.
uint32_t uvc_get_simulcast_layer_id(uvc_dev_t *dev, uint32_t chn);
uint32_t uvc_get_venc_chn_by_stream(uvc_dev_t *dev, uint32_t stream);
uint32_t uvc_get_stream_by_venc_chn(uvc_dev_t *dev, uint32_t chn);
uint32_t uvc_get_cur_stream_id(uvc_dev_t *dev);
