// Shared set-up of the image service tests: a fresh device root, the image settings at their
// defaults and the image-library stand-in at power-on values.
#pragma once
#include "image/image_service.h"
#include "img_aaa.h"
#include "krv_test_root.h"
#include "ptz/stm32_func.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

class ImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        image_service_reset();
        img_aaa_sim_reset();
        stm32_func_reset();
    }
    void TearDown() override
    {
        image_service_reset();
        img_aaa_sim_reset();
        stm32_func_reset();
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    // The journal's call names only, in order.
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (const auto &l : img_aaa_sim_journal())
            out.push_back(l.substr(0, l.find(' ')));
        return out;
    }
    static bool journal_has(const std::string &line)
    {
        auto j = img_aaa_sim_journal();
        return std::find(j.begin(), j.end(), line) != j.end();
    }
    KrvTestRoot root;
};
