// The product-configuration reader against Lua fixtures: present, missing and too long fields.
#include "image/image_product_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// Joins the fixture root KRV_FIXTURES with the file name. The string is returned by value, so a
// c_str() taken from it in a call argument is valid only until that full expression ends.
std::string fixture(const char *name) { return std::string(KRV_FIXTURES) + "/image/" + name; }
} // namespace

TEST(ProductConfig, FieldsAndChannels)
{
    product_config c;
    // The record is filled with 0x5A first, so each zero expected below, such as the virtual type
    // of channels 1 and 2, must have been written by the loader and cannot be left-over memory.
    memset(&c, 0x5A, sizeof c);
    ASSERT_EQ(krv_load_product_config(&c, fixture("product_full.lua").c_str(), 3), 0);
    EXPECT_EQ(c.version, 3);
    EXPECT_EQ(c.mod_time, 1700000000);
    EXPECT_STREQ(c.aaa_iq_config_lua_path, "/etc/idsp/ptz_iq.lua");
    EXPECT_EQ(c.chan[0].img_virtual_type, 2);
    EXPECT_EQ(c.chan[0].flags, 1u | 4u); // lowest bits: 1, 0, 3
    EXPECT_EQ(c.chan[1].img_virtual_type, 0);
    EXPECT_EQ(c.chan[1].flags, 2u);
    EXPECT_EQ(c.chan[2].img_virtual_type, 0); // no chan_2 table
}

TEST(ProductConfig, MissingOrTooLongFieldsFail)
{
    struct {
        const char *file;
        const char *text;
    } cases[] = {
        {"product_no_modtime.lua", "not exist mod_time field in the config lua"},
        {"product_long_path.lua", "error: the length of aaa_iq_config_lua_path[512] is too large(max size is 512)"},
        {"product_no_global.lua", "not exist global field in the config lua"},
        {"product_broken.lua", "lua error msg is"},
        {"product_absent.lua", "Error: Can't find product config lua file:"},
    };
    // The messages go to standard output, so each load is captured separately. Only a part of the
    // text is compared.
    for (const auto &c : cases) {
        product_config rec{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(krv_load_product_config(&rec, fixture(c.file).c_str(), 1), -1) << c.file;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.text), std::string::npos) << c.file << ": " << out;
    }
    // Null arguments must give -1 as well.
    EXPECT_EQ(parser_product_config(nullptr, nullptr, 1), -1);
}
