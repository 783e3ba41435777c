// Stand-in for the SoC image kernel's auto-focus statistics configuration: the two record
// layouts the kernel offers (176 bytes with the picture-grade fields, 144 bytes without),
// kept in memory. The first argument of every call is the image context (0 in camcored).
#pragma once
#include <cstdint>

struct ik_pg_af_stat_ex_info {
    int32_t word[44];
};
struct ik_af_stat_ex_info {
    int32_t word[36];
};
static_assert(sizeof(ik_pg_af_stat_ex_info) == 176 && sizeof(ik_af_stat_ex_info) == 144);

// 0, or -1 for a null record or an injected failure.
int ik_get_pg_af_stat_ex_info(uint32_t context, ik_pg_af_stat_ex_info *info);
int ik_set_pg_af_stat_ex_info(uint32_t context, const ik_pg_af_stat_ex_info *info);
int ik_get_af_stat_ex_info(uint32_t context, ik_af_stat_ex_info *info);
int ik_set_af_stat_ex_info(uint32_t context, const ik_af_stat_ex_info *info);

// Test hooks: both records zero and no failures; the next `count` reads of the 144-byte
// record fail.
void ik_af_stat_sim_reset(void);
void ik_af_stat_sim_fail_get(int count);
