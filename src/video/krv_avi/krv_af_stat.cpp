// The auto-focus statistics configuration of the image kernel, read and written for the
// outside autofocus process and set to the defaults once the first video start succeeded.
#include "video/krv_avi/krv_avi_helpers.h"

#include "ik_af_stat.h"
#include "video/krv_avi/krv_iav_req.h"
#include "krv_log.h"

#include <atomic>
#include <cstring>

// Reads and writes one of two statistics record layouts through the image kernel, with
// g_AF_YUVDATA choosing the layout and g_af_stat_enable gating access. A caller of get_af_static
// picks the layout by its buffer length, and the choice persists: set_af_static and fvk_test then
// work on that same kind. The two values are separate atomics, so each is read whole but they do
// not change as a pair. krv_check_rotate_type is an independent check that shares none of this
// state.
std::atomic<int> g_AF_YUVDATA{1};

namespace {

std::atomic<int> g_af_stat_enable{0};

const int32_t kPgAfDefault[44] = {0, 0,    1,   0,    200, 0,    0,    0, -55, 0, 0, 6, 0, 0, 0,   0,  0, 0, 0, 1, 1, 1,
                                  215, 474, -243, 428, -219, 396, -232, 8, 2,   4, 0, 0, 0, 0, 8, 8, 168, 87, 8, 8, 123, 132};
const int32_t kAfDefault[36] = {0, 0,   1,    0,   200,  0,   0,    0, -55, 0, 0, 6, 0, 0, 0, 0, 0, 0,
                                1, 1,   1,    188, 467,  -235, 375, -184, 276, -206, 7, 2, 2, 0, 0, 0, 8, 8};

const int kPgAfBytes = sizeof(ik_pg_af_stat_ex_info);
const int kAfBytes = sizeof(ik_af_stat_ex_info);

void log_pg_record(const ik_pg_af_stat_ex_info &r)
{
    const int32_t *w = r.word;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG,
               "%d_%d_%d_%d | %d_%d_%d_%d_%d_%d_%d | %d_%d_%d_%d | %d_%d_%d | %d_%d_%d_%d | %d_%d_%d_%d_%d_%d_%d | "
               "%d_%d_%d_%d | %d_%d_%d_%d_%d_%d_%d_%d_%d_%d_%d\n",
               w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15],
               w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25], w[26], w[27], w[28], w[29], w[30],
               w[31], w[32], w[33], w[34], w[35], w[36], w[37], w[38], w[39], w[40], w[41], w[42], w[43]);
}

} // namespace

int get_af_stat_enable(void)
{
    return g_af_stat_enable.load();
}

void set_af_stat_enable(int enable)
{
    g_af_stat_enable = enable;
}

int get_af_static(void *buffer, int *length)
{
    if (g_af_stat_enable.load() == 0 || !buffer || !length)
        return -1;
    // A length of 176 selects the long record and 144 the short one. Any other length leaves the
    // last choice in force, and *length is then overwritten with the size really copied.
    if (*length == kPgAfBytes)
        g_AF_YUVDATA = 1;
    else if (*length == kAfBytes)
        g_AF_YUVDATA = 0;
    int kind = g_AF_YUVDATA.load();
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "g_AF_YUVDATA is %d\n", kind);
    if (kind == 1) {
        ik_pg_af_stat_ex_info r{};
        ik_get_pg_af_stat_ex_info(0, &r);
        memcpy(buffer, &r, kPgAfBytes);
        *length = kPgAfBytes;
        return 0;
    }
    ik_af_stat_ex_info r{};
    if (ik_get_af_stat_ex_info(0, &r) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "ik_get_af_stat_ex_info error\n");
        return -1;
    }
    memcpy(buffer, &r, kAfBytes);
    *length = kAfBytes;
    return 0;
}

int set_af_static(const void *record)
{
    if (!record || g_af_stat_enable.load() != 1)
        return -1;
    if (g_AF_YUVDATA == 1) {
        ik_pg_af_stat_ex_info r;
        // No length comes with the record, so the copy size follows the current kind: the caller
        // must supply 176 readable bytes here, or 144 in the branch below.
        memcpy(&r, record, kPgAfBytes);
        return ik_set_pg_af_stat_ex_info(0, &r) < 0 ? -1 : 0;
    }
    ik_af_stat_ex_info r;
    memcpy(&r, record, kAfBytes);
    return ik_set_af_stat_ex_info(0, &r) < 0 ? -1 : 0;
}

int fvk_test(void)
{
    int enable = g_af_stat_enable.load();
    if (enable != 1)
        return enable;
    if (g_AF_YUVDATA == 1) {
        ik_pg_af_stat_ex_info cur{};
        ik_get_pg_af_stat_ex_info(0, &cur);
        log_pg_record(cur);
        ik_pg_af_stat_ex_info r;
        memcpy(r.word, kPgAfDefault, sizeof r.word);
        // The table is only the base: words 16 and 17 go from 0 to 40 and 30, 36 and 37 from 8 to
        // 4, 38 from 168 to 128 and 39 from 87 to 127.
        r.word[16] = 40;
        r.word[17] = 30;
        r.word[36] = 4;
        r.word[37] = 4;
        r.word[38] = 128;
        r.word[39] = 127;
        return ik_set_pg_af_stat_ex_info(0, &r);
    }
    ik_af_stat_ex_info cur{};
    if (ik_get_af_stat_ex_info(0, &cur) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "ik_get_af_stat_ex_info error\n");
        return 0;
    }
    ik_af_stat_ex_info r;
    memcpy(r.word, kAfDefault, sizeof r.word);
    // Same scheme for the short record: word 16 goes from 0 to 40 and word 34 from 8 to 4, while
    // word 35 keeps the table's 8.
    r.word[16] = 40;
    r.word[34] = 4;
    return ik_set_af_stat_ex_info(0, &r);
}

int krv_check_rotate_type(int rotate)
{
    switch (rotate) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 6:
    case 7:
    case 8:
        return 1;
    default:
        return 0;
    }
}
