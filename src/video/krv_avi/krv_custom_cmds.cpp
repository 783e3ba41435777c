// The driver's custom commands for board extensions: each a 36-byte request (command
// number, 32 data bytes) that the driver reads and fills in place.
#include "video/krv_avi/krv_encode_start.h"

#include <cstring>

// Nothing here clears the settings after use, so a further apply_custom_cmds sends the same
// commands again.
custom_cmd_settings_t custom_cmd_settings;

namespace {

int custom_request(iav_custom_cmd *c)
{
    return IAV_REQUEST(IAV_IOC_CUSTOM_CMDS, c);
}

// Copying with memcpy allows a word at any byte offset, whatever its alignment.
uint32_t word(const iav_custom_cmd &c, int offset)
{
    uint32_t w;
    memcpy(&w, c.data + offset, sizeof w);
    return w;
}

void set_word(iav_custom_cmd &c, int offset, uint32_t w)
{
    memcpy(c.data + offset, &w, sizeof w);
}

// `offset` counts bytes, `lo` and `n` give the lowest bit and the width. An unset option keeps the
// bits already in the request, which is why the LED settings are read before they are written.
void put_field(const krv_opt &o, iav_custom_cmd &c, int offset, int lo, int n)
{
    if (!o.set)
        return;
    uint32_t w = word(c, offset);
    krv_bits_put(w, lo, n, (uint32_t)o.value);
    set_word(c, offset, w);
}

bool any_set(const krv_opt *o, int n)
{
    for (int i = 0; i < n; i++)
        if (o[i].set)
            return true;
    return false;
}

// Read with command 1, change the set fields, write back with command 2.
int apply_vin_led(void)
{
    const auto &v = custom_cmd_settings.vin_led;
    iav_custom_cmd c{};
    c.cmd = 1;
    if (custom_request(&c) < 0)
        return -1;
    c.cmd = 2;
    put_field(v.controller_id, c, 0, 0, 8);
    put_field(v.flash_enable, c, 0, 8, 1);
    put_field(v.sl_flash_time, c, 0, 9, 7);
    put_field(v.sl_channel_id, c, 0, 16, 2);
    put_field(v.ir_channel_id, c, 0, 18, 2);
    put_field(v.ir_led_work_mode, c, 0, 20, 2);
    put_field(v.ir_led_flash_time, c, 0, 22, 7);
    put_field(v.night_mode_enable, c, 0, 29, 1);
    // The first ratio goes into the highest of three bytes: 1, 2, 3 become 0x010203 in the low 24
    // bits.
    put_field(v.frame_ratio[0], c, 4, 16, 8);
    put_field(v.frame_ratio[1], c, 4, 8, 8);
    put_field(v.frame_ratio[2], c, 4, 0, 8);
    put_field(v.sl_gpio, c, 8, 0, 16);
    put_field(v.ir_led_gpio, c, 8, 16, 16);
    return custom_request(&c);
}

// Read the seven entries with command 5, write the selected ones with command 6.
int apply_entries(void)
{
    iav_custom_cmd c{};
    c.cmd = 5;
    if (custom_request(&c) < 0)
        return -1;
    c.cmd = 6;
    for (int n = 0; n < 7; n++) {
        if (!(custom_cmd_settings.entry_mask & (1u << n)))
            continue;
        const auto &e = custom_cmd_settings.entry[n];
        // An entry spans four bytes, so entry 2 starts at byte 8; its fourth byte goes back as
        // read. A disabled entry gets zero values.
        c.data[4 * n] = (uint8_t)e.enable;
        c.data[4 * n + 1] = e.enable ? (uint8_t)e.value[0] : 0;
        c.data[4 * n + 2] = e.enable ? (uint8_t)e.value[1] : 0;
    }
    return custom_request(&c);
}

int apply_options(void)
{
    // Byte offset, lowest bit and width per option: option 2 takes bits 8..10 of the word at byte
    // 12.
    static const int kOffset[5] = {0, 12, 12, 12, 12}, kLo[5] = {9, 0, 8, 11, 12}, kBits[5] = {7, 8, 3, 1, 12};
    iav_custom_cmd c{};
    c.cmd = 4;
    uint32_t present = 0;
    for (int k = 0; k < 5; k++) {
        const krv_opt &o = custom_cmd_settings.option[k];
        if (!o.set)
            continue;
        put_field(o, c, kOffset[k], kLo[k], kBits[k]);
        present |= 1u << k;
    }
    // This command is built from zero without a read, so the map tells which fields count: options
    // 0 and 3 give 0x9.
    set_word(c, 16, present);
    return custom_request(&c);
}

} // namespace

// Stops at the first failing group; groups sent before it are not undone.
int apply_custom_cmds(void)
{
    const custom_cmd_settings_t &s = custom_cmd_settings;
    if (s.board_word.set) {
        iav_custom_cmd c{};
        c.cmd = 0;
        set_word(c, 0, (uint32_t)s.board_word.value);
        if (custom_request(&c) < 0)
            return -1;
    }
    const auto &v = s.vin_led;
    // Walks the LED settings as one array from controller_id on, so that struct must hold nothing
    // but krv_opt members, with controller_id first.
    if (any_set(&v.controller_id, (int)(sizeof v / sizeof(krv_opt))) && apply_vin_led() < 0)
        return -1;
    if (s.entry_mask && apply_entries() < 0)
        return -1;
    if (any_set(s.option, 5) && apply_options() < 0)
        return -1;
    return 0;
}
