#include "ik_af_stat.h"

#include <mutex>

namespace {
std::mutex g_mutex;
ik_pg_af_stat_ex_info g_pg{};
ik_af_stat_ex_info g_af{};
int g_fail_get = 0;
} // namespace

int ik_get_pg_af_stat_ex_info(uint32_t, ik_pg_af_stat_ex_info *info)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!info)
        return -1;
    *info = g_pg;
    return 0;
}

int ik_set_pg_af_stat_ex_info(uint32_t, const ik_pg_af_stat_ex_info *info)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!info)
        return -1;
    g_pg = *info;
    return 0;
}

int ik_get_af_stat_ex_info(uint32_t, ik_af_stat_ex_info *info)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!info)
        return -1;
    if (g_fail_get > 0) {
        g_fail_get--;
        return -1;
    }
    *info = g_af;
    return 0;
}

int ik_set_af_stat_ex_info(uint32_t, const ik_af_stat_ex_info *info)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!info)
        return -1;
    g_af = *info;
    return 0;
}

void ik_af_stat_sim_reset(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_pg = ik_pg_af_stat_ex_info{};
    g_af = ik_af_stat_ex_info{};
    g_fail_get = 0;
}

void ik_af_stat_sim_fail_get(int count)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    g_fail_get = count;
}
