// The tracking filter: while person tracking steers the camera, frames that would move it
// (pan-tilt, zoom, focus, presets) are refused on the network and let through only from the
// tracker. The network side leaves out the first six VISCA patterns (the pan-tilt drives,
// home and stop, which the dispatcher turns into tracker notices instead).
#include "control/net_command.h"
#include "control/net_command_handlers.h"

#include "krv_log.h"

#include <cstring>

#define LOG_TAG "NETCMD"

#define P(pattern) {reinterpret_cast<const uint8_t *>(pattern), sizeof(pattern) - 1}

namespace {

struct filter_pattern_t {
    const uint8_t *bytes;
    int length;
};

const filter_pattern_t kViscaFilter[] = {
    P("\x81\x01\x06\x01\xFF\xFF\x03\x01\xFF"),
    P("\x81\x01\x06\x01\xFF\xFF\x03\x02\xFF"),
    P("\x81\x01\x06\x01\xFF\xFF\x01\x03\xFF"),
    P("\x81\x01\x06\x01\xFF\xFF\x02\x03\xFF"),
    P("\x81\x01\x06\x04\xFF"),
    P("\x81\x01\x06\x01\xFF\xFF\x03\x03\xFF"),
    P("\x81\x0A\x04\x07\xFF\x01\xFF"),
    P("\x81\x01\x04\x07\xFF\xFF"),
    P("\x81\x01\x04\x47\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x0A\x04\x47\xFF\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x01\x04\x48\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x0A\x04\x48\xFF\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x01\x04\x47\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x01\x04\x47\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x01\x04\x3F\x02\xFF\xFF\xFF\xFF"),
    P("\x81\x01\x04\x18\x01\xFF"),
    P("\x81\x01\x04\x38\xFF\xFF"),
    P("\x81\x01\x04\x08\xFF\xFF"),
    P("\x81\x01\x06\x02\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x01\x06\x03\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x01\x06\x01\xFF\xFF\x01\x01\xFF"),
    P("\x81\x01\x06\x01\xFF\xFF\x01\x02\xFF"),
    P("\x81\x01\x06\x01\xFF\xFF\x02\x01\xFF"),
    P("\x81\x01\x06\x01\xFF\xFF\x02\x02\xFF"),
    P("\x81\x01\x06\x05\xFF"),
    P("\x81\x01\x04\x3F\x01\xFF\xFF"),
    P("\x81\x01\x04\x3F\x02\xFF\xFF"),
    P("\x81\x01\x04\x3F\x00\xFF\xFF"),
    P("\x81\x0A\x11\x26\x00\xFF"),
    P("\x81\x01\x04\x3F\xFF\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x0A\x11\x81\x01\xFF"),
    P("\x81\x0A\x11\x81\x00\xFF"),
    P("\x81\x0A\x11\x82\xFF\xFF"),
    P("\x81\x0A\x11\x87\xFF\xFF\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x01\x06\x02\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x01\x06\x03\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"),
    P("\x81\x0A\x01\x02\x10\xFF"),
    P("\x81\x01\x06\x01\xFF\xFF"),
    P("\x81\x0A\x11\x22\xFF\xFF\xFF\xFF"),
    P("\x81\x0A\x04\x68\xFF\xFF"),
    P("\x81\x01\x04\x62\xFF\xFF"),
    P("\x81\x01\x06\x01\x00\xFF\xFF\xFF\xFF\xFF"),
};
const int kViscaFilterCount = sizeof kViscaFilter / sizeof kViscaFilter[0];
const int kNetworkSideFirst = 6; // the network side starts at the seventh pattern
const int kLongestPattern = 18;

// The Pelco filters are the Pelco rows of the dispatch tables without the flip row.
bool pelco_forbidden(const uint8_t *frame, int length, const visca_cmd_entry_t *table, int size)
{
    for (int i = 0; i < size; ++i)
        if (table[i].handler != pelco_p_flip_func && (int)table[i].length == length &&
            net_visca_pattern_compare(frame, table[i].pattern, length) == 0)
            return true;
    return false;
}

// The VISCA payload with its address byte taken as 0x81.
bool visca_forbidden(const uint8_t *payload, int length, int first)
{
    if (length <= 0 || length > kLongestPattern)
        return false;
    uint8_t frame[kLongestPattern];
    memcpy(frame, payload, (size_t)length);
    frame[0] = 0x81;
    for (int i = first; i < kViscaFilterCount; ++i)
        if (kViscaFilter[i].length == length && net_visca_pattern_compare(frame, kViscaFilter[i].bytes, length) == 0)
            return true;
    return false;
}

} // namespace

int check_cmd_from_person_track(const uint8_t *frame, int length, int side)
{
    if (!frame || length <= 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "cmd == NULL || len <= 0\n");
        return 0;
    }
    int first = side == 1 ? kNetworkSideFirst : 0;
    if (frame[0] == 0xA0) {
        if (!pelco_forbidden(frame, length, net_pelco_p_cmd_table, net_pelco_p_cmd_table_size))
            return 0;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "### pelco_p found cmd\n");
        return 1;
    }
    if (frame[0] == 0xFF) {
        if (!pelco_forbidden(frame, length, net_pelco_d_cmd_table, net_pelco_d_cmd_table_size))
            return 0;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "### pelco_d found cmd\n");
        return 1;
    }
    if (frame[0] == 0x01)
        return length > 8 && visca_forbidden(frame + 8, length - 8, first) ? 1 : 0;
    if (frame[0] >= 0x81 && frame[0] <= 0x88 && visca_forbidden(frame, length, first)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "### visca found cmd\n");
        return 1;
    }
    return 0;
}
