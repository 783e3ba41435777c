// The configuration bodies of the SDK control protocol: SETCONFIG and GETCONFIG bodies as a
// client sends them, and the date text of the time command. The first byte chooses set or
// get. Commands that reboot, or that pace settings lines with pauses, are left to the tests.
#include "fuzz_root.h"
#include "record/sdk_config.h"

#include "config/parse_config.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    if (size < 5)
        return 0;
    bool set = data[0] & 1;
    data++;
    size--;
    uint32_t cmd = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 | (uint32_t)data[3] << 24;
    switch (cmd) {
    case HI_NET_DEV_CMD_REBOOT:
    case HI_NET_DEV_CMD_DISPLAY:
    case HI_NET_DEV_CMD_VIDEO_PARAM_EXT:
    case HI_NET_DEV_CMD_AUDIO_PARAM_EXT:
    case HI_NET_DEV_CMD_FORMAT:
        return 0;
    case HI_NET_DEV_CMD_RTMP_PARAM:
        // Only refused URLs: a good one is stored and paced out as four lines.
        if (!set || size < 24 || !memchr(data + 24, '"', size - 24))
            return 0;
        break;
    default:
        break;
    }
    g_media_config = media_config_t{};
    if (set) {
        std::vector<uint8_t> body(4084, 0);
        memcpy(body.data(), data, size < body.size() ? size : body.size());
        sdk_msgprocess_setconfig(body.data(), (int)(size < body.size() ? size : body.size()));
    } else {
        std::vector<uint8_t> request(3140, 0), answer(3140, 0);
        memcpy(request.data(), data, size < request.size() ? size : request.size());
        sdk_msgprocess_getconfig(request.data(), answer.data());
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    long long t = 0;
    sdk_parse_date_text(text.c_str(), &t);
    return 0;
}
