// The tool state of zindrel: one static run record and the option records of its streams.
#include "zindrel_params.h"
#include "zindrel_run.h"

#include <cstring>

transcode_params_t g_params;
stream_format_opts_t g_format_opts[ZINDREL_MAX_STREAMS];
stream_encode_opts_t g_encode_opts[ZINDREL_MAX_STREAMS];
stream_qp_opts_t g_qp_opts[ZINDREL_MAX_STREAMS];
stream_wp_opts_t g_wp_opts[ZINDREL_MAX_STREAMS];
value_opt_t g_max_gop_m[ZINDREL_MAX_STREAMS];
value_opt_t g_max_num_ltrs_minus_1[ZINDREL_MAX_STREAMS];
uint32_t format_mask;
uint32_t encode_mask;
uint32_t qp_mask;
int current_stream = -1;
int iav_fd = -1;

namespace {
int g_status = ZINDREL_EXIT_OK;
}

void zindrel_set_status(int status)
{
    // The first failure sticks because only the OK state can be replaced: setting 5 and then 1
    // leaves 5, and setting OK changes nothing.
    if (g_status == ZINDREL_EXIT_OK)
        g_status = status;
}

int zindrel_status()
{
    return g_status;
}

// Call this before options are stored, since it wipes the records that hold them and forgets an
// earlier run's failure.
void zindrel_reset_state()
{
    memset(&g_params, 0, sizeof g_params);
    memset(g_format_opts, 0, sizeof g_format_opts);
    memset(g_encode_opts, 0, sizeof g_encode_opts);
    memset(g_qp_opts, 0, sizeof g_qp_opts);
    memset(g_wp_opts, 0, sizeof g_wp_opts);
    memset(g_max_gop_m, 0, sizeof g_max_gop_m);
    memset(g_max_num_ltrs_minus_1, 0, sizeof g_max_num_ltrs_minus_1);
    format_mask = encode_mask = qp_mask = 0;
    current_stream = -1;
    g_status = ZINDREL_EXIT_OK;
    // The nonzero defaults must come after the memset, which would clear them; the other fields of
    // the record stay at zero.
    g_params.frame_rate_den = 300;
    g_params.gop_m = 1;
    g_params.gop_n = 30;
}
