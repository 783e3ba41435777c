// Shared set-up of the parameter-base tests: a fresh device root, the library log in a file
// under it, and camcored's list built by the start-up step.
#pragma once
#include "krv_test_root.h"
#include "sample_parameter_base.h"
#include "util_function.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// True once /proc/locks shows a flock request of process `pid` waiting for a lock.
inline bool flock_waiter_of(pid_t pid)
{
    std::ifstream f("/proc/locks");
    std::string line;
    std::string tail = " " + std::to_string(pid) + " ";
    while (std::getline(f, line)) {
        if (line.find("-> FLOCK") != std::string::npos && line.find(tail) != std::string::npos)
            return true;
    }
    return false;
}

// Waits up to five seconds for a condition.
template <typename F> bool wait_for(F cond)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ParameterBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const util_dbgout_cfg_ops_t *cfg = pUtilFunc->dbgout->cfg;
        cfg->Func_dbgout_fclose_dbglog_fp();
        cfg->Func_dbgout_get_attr()->mode = UTIL_DBGOUT_MODE_FILE;
        cfg->Func_dbgout_set_dbglog_attr(UTIL_DBGLOG_WRITE, "/dev/util_dbgout.log", 64 << 20);
        cfg->Func_dbgout_set_time_attr(0, 0, 0);
    }
    void TearDown() override
    {
        krv_parameter_base_exit();
        const util_dbgout_cfg_ops_t *cfg = pUtilFunc->dbgout->cfg;
        cfg->Func_dbgout_fclose_dbglog_fp();
        cfg->Func_dbgout_set_dbglog_attr(UTIL_DBGLOG_WRITE, "/dev/util_dbgout.log", 1048576);
    }

    // The library log written so far.
    std::string log()
    {
        pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp();
        return krv_read_file(root.path("/dev/util_dbgout.log"));
    }
    void clear_log()
    {
        pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp();
        krv_write_file(root.path("/dev/util_dbgout.log"), "");
    }

    // A record file as 32-bit integers (a trailing partial field is dropped).
    std::vector<int32_t> record(const std::string &device_path)
    {
        std::string bytes = krv_read_file(root.path(device_path));
        std::vector<int32_t> v(bytes.size() / 4);
        memcpy(v.data(), bytes.data(), v.size() * 4);
        return v;
    }
    void write_record(const std::string &device_path, const std::vector<int32_t> &v)
    {
        krv_write_file(root.path(device_path), std::string((const char *)v.data(), v.size() * 4));
    }

    KrvTestRoot root;
};

// The defaults of every class as the record files hold them, in class-index order.
struct ParameterClassDefaults {
    const char *path;
    std::vector<int32_t> values;
};

inline const std::vector<ParameterClassDefaults> &parameter_defaults()
{
    static const std::vector<ParameterClassDefaults> d = {
        {"/dev/krv_image.dat", {7, 7, 6, 3, 0, 5, 0, 0, 0, 3}},
        {"/dev/krv_exposure.dat", {0, 0, 5, 12, 7, 3, 7, 0, 4, 2, 1, 0, 0, 3}},
        {"/dev/krv_noise_reduction.dat", {3, 0, 3, 0}},
        {"/dev/krv_color.dat", {0, 0, 60, 61, 2, 0, 4, 7, 40, 1}},
        {"/dev/krv_menu_ptz.dat", {2, 1, 1, 1, 1, 3, 0, 24, 5}},
        {"/dev/krv_menu_setup.dat", {1, 0, 3, 2, 24, 0, 1, 1, 3, 3, 30, 3, 1, 0, 11, 0, 3, 3, 3}},
        {"/dev/krv_menu_communication_setup.dat", {1, 1, 1, 1, 1, 1, 2}},
        {"/dev/krv_camera_setup.dat", {1}},
        {"/dev/krv_eptz_para.dat", {0, 0, 1920, 1080, 1, 0}},
        {"/data/krv_wb_one_push.dat", {0, 2440, 1024, 2288}},
    };
    return d;
}
