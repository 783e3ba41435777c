// The product-configuration reader (a Lua 5.3 script): version, modification time, the path
// of the image-quality script and, per channel, the virtual image type and three flags.
#pragma once
#include <cstdint>

#define PRODUCT_CONFIG_PATH_MAX 512
#define PRODUCT_CONFIG_CHANNELS 4

struct product_chan_config {
    int32_t img_virtual_type;
    uint32_t flags; // bit 0 is_cus_tml_nuc, bit 1 is_least_res_proc, bit 2 is_ik_force_update
};
struct product_config {
    int32_t version;
    int32_t mod_time;
    char aaa_iq_config_lua_path[PRODUCT_CONFIG_PATH_MAX];
    product_chan_config chan[PRODUCT_CONFIG_CHANNELS];
};

struct lua_State;
int krv_load_product_config(product_config *record, const char *path, int channels);
int parser_product_config(const char *path, product_config *record, int channels);
int product_config_has_field(lua_State *L, const char *name);
int product_config_get_int(lua_State *L, const char *name, int32_t *out);
int product_config_get_string(lua_State *L, const char *name, char *out);
int product_config_parse_chan(lua_State *L, product_config *record, int n);
