// The IAV descriptor, the board identity and the small driver queries shared by the
// set-up code.
#include "video/krv_avi/krv_iav_dev.h"

#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

krv_opt g_resource_encode_mode = {0, 0};
uint32_t g_vcap_value = 0;

namespace {
std::atomic<int> g_iav_fd{-1};
// Opening and closing are serialised: two threads opening at once would each open the
// device and one descriptor would leak, and a close must not hand a number to a new open
// while another thread still opens.
std::mutex g_iav_open_mutex;
int g_iav_custom_type = 0;
int g_ndi_hx3_enable = 0;

// The system resource of the configured encode mode, or of the current one.
int read_resource(iav_system_resource *res, bool configured)
{
    *res = iav_system_resource{};
    res->encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    if (configured && g_resource_encode_mode.set)
        res->encode_mode = (uint8_t)g_resource_encode_mode.value;
    return IAV_REQUEST(IAV_IOC_GET_SYSTEM_RESOURCE, res);
}
} // namespace

int krv_open_iav(void)
{
    std::lock_guard<std::mutex> lock(g_iav_open_mutex);
    int fd = g_iav_fd.load();
    if (fd >= 0)
        return fd;
    fd = iav_open(krv_cpath("/dev/iav"), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror("/dev/iav");
        return -1;
    }
    g_iav_fd = fd;
    return fd;
}

int krv_close_iav(void)
{
    std::lock_guard<std::mutex> lock(g_iav_open_mutex);
    int fd = g_iav_fd.load();
    if (fd < 0)
        return 0;
    if (iav_close(fd) != 0) {
        perror("/dev/iav");
        return -1;
    }
    g_iav_fd = -1;
    return 0;
}

int get_iav_fd(void)
{
    return g_iav_fd.load();
}

void set_iav_fd(int fd)
{
    g_iav_fd = fd;
}

int krv_set_iav_custom_type(int type)
{
    if (type < 0 || type > 7)
        return -1;
    g_iav_custom_type = type;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "iav type %d\n", type);
    return 0;
}

int krv_get_iav_custom_type(void)
{
    return g_iav_custom_type;
}

int set_ndi_hx3_enable(int flag)
{
    g_ndi_hx3_enable = flag;
    return 0;
}

int get_ndi_hx3_enable(void)
{
    return g_ndi_hx3_enable;
}

int get_resource_channel_num(void)
{
    iav_system_resource res;
    if (read_resource(&res, true) < 0)
        return -1;
    return res.chan_num;
}

int set_vcap_cfg(void)
{
    iav_vcap_cfg cfg{};
    cfg.cid = 0;
    cfg.chan_map = (1u << IAV_VCAP_CHANNELS) - 1;
    for (int i = 0; i < IAV_VCAP_CHANNELS; i++)
        cfg.value[i] = g_vcap_value;
    return IAV_REQUEST(IAV_IOC_SET_VCAP_CFG, &cfg);
}

int krv_get_low_delay(void)
{
    iav_system_resource res;
    if (read_resource(&res, false) < 0)
        return -1;
    uint64_t word;
    memcpy(&word, reinterpret_cast<const uint8_t *>(&res) + IAV_RESOURCE_LOW_DELAY_OFFSET, sizeof word);
    int low_delay = (int)((word >> IAV_RESOURCE_LOW_DELAY_BIT) & 1);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "#vuk# low_delay_vin_vout %d\n", low_delay);
    return low_delay;
}

uint32_t krv_vin_fps_ticks(uint32_t rate)
{
    switch (rate) {
    case 0:
        return 0;
    case 65536: // 29.97
        return 17083750;
    case 65537: // 59.94
        return 8541875;
    case 65539: // 12.5
        return 40960000;
    case 65542: // 7.5
        return 68266667;
    default:
        return (uint32_t)((511999999ull + rate) / rate);
    }
}

int krv_set_vin_fps(uint32_t id, uint32_t rate)
{
    iav_vin_fps fps{id, krv_vin_fps_ticks(rate), 0};
    return IAV_REQUEST(IAV_IOC_VIN_SET_FPS, &fps);
}
