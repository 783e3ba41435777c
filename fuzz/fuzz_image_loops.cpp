// One period of each image loop on arbitrary outside data: the autofocus program's iris record,
// the ISP histograms and the exposure readings. Neither loop may crash, and the exposure
// loop's target must stay a finite number.
#include "fuzz_root.h"
#include "image/image_loops.h"
#include "image/image_service.h"
#include "image/image_settings.h"
#include "img_aaa.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {
// Cuts typed values off the front of the input. When fewer bytes are left than T needs, the rest
// of the value stays zero: three bytes left for a uint32_t fill its first three bytes, and every
// later take returns 0. Any input length is therefore valid.
struct Reader {
    const uint8_t *p;
    size_t n;
    template <typename T> T take()
    {
        T v{};
        size_t k = n < sizeof v ? n : sizeof v;
        memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

void ignore_command(const void *) {}

void init_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    fuzz_make_root();
    // The file has to exist under the new root before krv_open_iav runs, hence this order.
    std::ofstream(krv_path("/dev/iav")).put('\0');
    krv_open_iav();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    init_once();
    Reader r{data, size};
    uint8_t rec[AF_IRIS_RECORD_SIZE];
    for (uint8_t &b : rec)
        b = r.take<uint8_t>();
    std::vector<uint32_t> hist(384);
    for (uint32_t &h : hist)
        h = r.take<uint16_t>(); // counts of a 4K picture fit 16 bits per bin here
    // The order of the takes fixes which input byte feeds which value; moving one changes what
    // saved inputs mean.
    uint32_t shutter = r.take<uint32_t>();
    int8_t db = r.take<int8_t>();
    int32_t black = r.take<int32_t>();
    uint32_t wb_r = r.take<uint16_t>(), wb_b = r.take<uint16_t>();
    int32_t ratio = r.take<int32_t>();
    uint16_t luma = r.take<uint16_t>();
    uint8_t type = r.take<uint8_t>(), ae_mode = r.take<uint8_t>(), flicker = r.take<uint8_t>();
    uint8_t fails = r.take<uint8_t>();

    // Both resets come before the setters, so that each input starts from the same state and its
    // own values are not wiped.
    img_aaa_sim_reset();
    image_service_reset();
    img_aaa_sim_set_sensor(shutter, db);
    img_aaa_sim_set_histograms(hist);
    img_aaa_sim_set_black_level(black);
    img_aaa_sim_set_wb_gain(wb_r, wb_b);
    img_aaa_sim_set_cfa_luma(luma);
    imgflow_set_ae_target_ratio(ratio, 0);
    krv_set_aaa_custom_type(type % 10);
    static const int kModes[6] = {0, 2, 3, 10, 11, 13};
    // The remainder picks a table entry, so only listed modes are set: byte 9 gives index 3, mode
    // 10.
    g_img.ae_mode = kModes[ae_mode % 6];
    g_img.anti_flicker = (int)(flicker % 3) - 1;
    static const char *kCalls[8] = {"imgflow_get_sensor_shutter_time", "imgflow_get_sensor_agc",
                                    "ik_get_before_ce_wb_gain",        "ik_get_exp0_frontend_static_blc",
                                    "imgflow_get_ae_line_config",      "imgflow_get_sensor_agc_max",
                                    "img_get_lastest_aaa_stats",       "parse_aaa_data"};
    // Bit i makes call i fail: 0x05 fails the shutter time and the white-balance gain.
    for (int i = 0; i < 8; i++)
        if (fails & (1u << i))
            img_aaa_sim_fail(kCalls[i]);

    krv_ae_reset();
    krv_ae_period(rec);
    if (!std::isfinite(krv_ae_previous_target()))
        abort();
    krv_iris_reset(ignore_command);
    // The same record is fed each time, so later rounds differ only through state kept from
    // earlier ones.
    for (int i = 0; i < 3; i++)
        if (krv_iris_period(rec) < 0)
            break;
    return 0;
}
