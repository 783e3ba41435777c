#include "krv_image_modes.h"

#include <gtest/gtest.h>

// Each stored mode code as the doors with a vocabulary of their own name it.
TEST(KrvImageModes, EveryStoredModeHasOneNameAtEachDoor)
{
    struct row {
        int stored, onvif, uvc;
    };
    const row ae[] = {{KRV_AE_AUTO, 0, 2},   {KRV_AE_MANUAL, 1, 1}, {KRV_AE_SHUTTER, 1, 4},
                      {KRV_AE_IRIS, 1, 8},   {KRV_AE_BRIGHT, 1, 2}, {-1, 1, 2}};
    for (const row &r : ae) {
        EXPECT_EQ(krv_ae_mode_onvif(r.stored), r.onvif) << r.stored;
        EXPECT_EQ(krv_ae_mode_uvc(r.stored), r.uvc) << r.stored;
    }
    const int wb[][2] = {{KRV_WB_AUTO, 0},     {KRV_WB_INDOOR, 1}, {KRV_WB_OUTDOOR, 1},    {KRV_WB_ONE_PUSH, 1},
                         {KRV_WB_MANUAL, 1},   {KRV_WB_TEMPERATURE, 1}};
    for (const auto &w : wb)
        EXPECT_EQ(krv_wb_mode_onvif(w[0]), w[1]) << w[0];
}
