// Shared inside the OLED module.
#pragma once
#include "core/oled/oled.h"

#include <atomic>
#include <mutex>

// Whole draws and command sequences hold this lock, so the bytes of two draws never
// interleave on the bus and the frame does not change in the middle of a draw.
extern std::mutex g_oled_mutex;
// 1 until a set-up found the panel; while it is 1 no drawing or command byte is sent.
extern std::atomic<uint8_t> g_oled_absent;
extern std::atomic<int32_t> g_oled_dis_off_flag;
extern std::atomic<int32_t> g_oled_dis_refresh_flag;
extern std::atomic<int32_t> g_oled_window_index;

// Command and data bytes (a failure is logged by Write_I2C_Data and the caller goes on).
inline void oled_cmd(uint8_t c) { Write_I2C_Data(0x00, c); }
inline void oled_data(uint8_t d) { Write_I2C_Data(0x40, d); }
// One page: page address, column address (low and high nibble commands), 128 data bytes.
void oled_send_page(int page, uint8_t col_low, uint8_t col_high, const uint8_t *bytes);
