// Trace-log line form of the flash access module: "[<time> src/mtd_upgrade +<line> <function>] ".
#pragma once
#include "core/dbgout.h"

#define MTD_TRACE(fmt, ...) \
    traceout("[%s %s +%-4d %s] " fmt, dbgout_time_str(), "src/mtd_upgrade", __LINE__, __func__, ##__VA_ARGS__)
