// Points the library's own log target at "/dev/util_dbgout.log" under a fresh device root,
// so a test can read back the library's log lines.
#pragma once
#include "krv_test_root.h"
#include "util_function.h"

#include <string>

class UtilLogCapture {
public:
    UtilLogCapture()
    {
        const util_dbgout_cfg_ops_t *cfg = pUtilFunc->dbgout->cfg;
        cfg->Func_dbgout_fclose_dbglog_fp();
        cfg->Func_dbgout_get_attr()->mode = UTIL_DBGOUT_MODE_FILE;
        cfg->Func_dbgout_set_dbglog_attr(UTIL_DBGLOG_WRITE, "/dev/util_dbgout.log", 1 << 20);
        cfg->Func_dbgout_set_time_attr(0, 0, 0);
    }
    ~UtilLogCapture() { pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp(); }
    // Everything logged so far.
    std::string text()
    {
        pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp();
        return krv_read_file(root.path("/dev/util_dbgout.log"));
    }
    KrvTestRoot root;
};
