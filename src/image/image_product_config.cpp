// The product-configuration reader: a Lua script that defines the table `global` (version,
// mod_time, aaa_iq_config_lua_path) and optionally one table per channel ("chan_%d"). Nothing
// in the camera calls it; it is kept for configuration scripts.
#include "image/image_product_config.h"

#include "krv_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

// Expects a table on top of the Lua stack and leaves the stack as it found it. Only nil counts as
// missing, so a field set to false is present.
int product_config_has_field(lua_State *L, const char *name)
{
    lua_getfield(L, -1, name);
    int has = lua_isnil(L, -1) ? 0 : 1;
    lua_pop(L, 1);
    return has;
}

// Returns -1 only for a missing field, and then leaves the output untouched. A value that cannot
// be read as a number, such as true or "abc", is stored as 0 with success.
int product_config_get_int(lua_State *L, const char *name, int32_t *out)
{
    if (!product_config_has_field(L, name))
        return -1;
    lua_getfield(L, -1, name);
    int isnum = 0;
    lua_Integer v = lua_tointegerx(L, -1, &isnum);
    // A number with a fraction has no integer form, so it is read as a floating value and
    // truncated: 2.5 becomes 2.
    if (!isnum)
        v = (lua_Integer)lua_tonumber(L, -1);
    lua_pop(L, 1);
    *out = (int32_t)v;
    return 0;
}

// The output buffer must hold PRODUCT_CONFIG_PATH_MAX bytes, including the terminator. It is
// written only on success.
int product_config_get_string(lua_State *L, const char *name, char *out)
{
    if (!product_config_has_field(L, name))
        return -1;
    lua_getfield(L, -1, name);
    size_t len = 0;
    const char *s = lua_tolstring(L, -1, &len);
    if (!s) {
        lua_pop(L, 1);
        return -1;
    }
    if (len > PRODUCT_CONFIG_PATH_MAX - 1) {
        printf("error: the length of %s[%ld] is too large(max size is %d)\n", name, (long)len,
               PRODUCT_CONFIG_PATH_MAX);
        lua_pop(L, 1);
        return -1;
    }
    // The copy must come before the pop, because Lua guarantees the string only while its value is
    // on the stack. Lua ends its strings with a zero byte, which the extra byte copies.
    memcpy(out, s, len + 1);
    lua_pop(L, 1);
    return 0;
}

// Needs the channel's table on top of the stack and n within the channel array; the caller's loop
// ensures both. Missing fields count as 0.
int product_config_parse_chan(lua_State *L, product_config *record, int n)
{
    product_chan_config &c = record->chan[n];
    int32_t v = 0;
    c.img_virtual_type = product_config_get_int(L, "img_virtual_type", &v) == 0 ? v : 0;
    c.flags = 0;
    static const struct {
        const char *name;
        uint32_t bit;
    } kFlags[] = {{"is_cus_tml_nuc", 1u}, {"is_least_res_proc", 2u}, {"is_ik_force_update", 4u}};
    // Only the lowest bit counts: 1 or 3 sets the flag, 2 does not. A Lua true reads as 0, so
    // scripts must write 1.
    for (const auto &f : kFlags)
        if (product_config_get_int(L, f.name, &v) == 0 && (v & 1))
            c.flags |= f.bit;
    return 0;
}

int parser_product_config(const char *path, product_config *record, int channels)
{
    if (!path || !record) {
        printf("some params is NULL\n");
        return -1;
    }
    lua_State *L = luaL_newstate();
    if (!L) {
        printf("fail to alloc lua state\n");
        return -1;
    }
    luaL_openlibs(L);
    // Loading only compiles the script; the protected call runs it and so defines the globals read
    // below. Either failure leaves its message on top of the stack.
    if (luaL_loadfile(L, path) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
        printf("lua error msg is %s\n", lua_tostring(L, -1));
        lua_close(L);
        return -1;
    }
    int rc = 0;
    // The checks stop at the first missing field, so after a failure the record may be partly
    // filled.
    lua_getglobal(L, "global");
    // Only a table has fields; anything else is read as missing (a field read of a plain
    // value would raise an error outside any protected call).
    if (!lua_istable(L, -1)) {
        printf("not exist global field in the config lua\n");
        rc = -1;
    } else if (product_config_get_int(L, "version", &record->version) < 0) {
        printf("not exist version field in the config lua\n");
        rc = -1;
    } else if (product_config_get_int(L, "mod_time", &record->mod_time) < 0) {
        printf("not exist mod_time field in the config lua\n");
        rc = -1;
    } else if (product_config_get_string(L, "aaa_iq_config_lua_path", record->aaa_iq_config_lua_path) < 0) {
        printf("parser aaa_iq_config_lua_path failed\n");
        rc = -1;
    }
    lua_pop(L, 1);
    // Channels are read only after a complete global table. The count is capped at the size of the
    // record's array, so a larger request is cut short.
    for (int n = 0; rc == 0 && n < channels && n < PRODUCT_CONFIG_CHANNELS; n++) {
        char name[32];
        snprintf(name, sizeof name, "chan_%d", n);
        lua_getglobal(L, name);
        if (lua_istable(L, -1))
            product_config_parse_chan(L, record, n);
        else
            record->chan[n].img_virtual_type = 0;
        // Each pass removes the one global it pushed, so the stack does not grow with the channel
        // count.
        lua_pop(L, 1);
    }
    lua_close(L);
    fflush(stdout);
    return rc;
}

// The access test reports a missing file with its own message before a Lua state is created. A
// null record is caught later, in parser_product_config.
int krv_load_product_config(product_config *record, const char *path, int channels)
{
    if (!path || access(path, F_OK) != 0) {
        printf("Error: Can't find product config lua file:%s\n", path ? path : "");
        fflush(stdout);
        return -1;
    }
    int rc = parser_product_config(path, record, channels);
    if (rc != 0) {
        printf("parser_product_config failed\n");
        fflush(stdout);
    }
    return rc;
}
