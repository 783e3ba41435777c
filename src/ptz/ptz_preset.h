// The preset table: the presets the pan-tilt microcontroller stores and reports, kept byte
// for byte in /data/preset_info.dat, and loaded back into the microcontroller after its
// start-up while /home/preset_sync_flag exists.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#define PRESET_INFO_PATH "/data/preset_info.dat"
#define PRESET_SYNC_FLAG_PATH "/home/preset_sync_flag"
#define PRESET_COUNT 256

// One preset as the microcontroller reported it (40 bytes, ten little-endian int32).
struct preset_info_t {
    int32_t flag; // 1 stored
    int32_t zoom_h, zoom_l, focus_h, focus_l;
    int32_t horizontal_h, horizontal_l;
    int32_t angle; // the camera's pan angle in whole degrees when the preset was reported
    int32_t vertical_h, vertical_l;
};

// The whole file: the count of stored presets, then every preset (10244 bytes).
struct preset_manager_t {
    int32_t num;
    preset_info_t preset[PRESET_COUNT];
};
static_assert(sizeof(preset_manager_t) == 10244, "preset_manager_t is the file image");

void get_preset_info(void);      // loads the table at start-up
void sync_preset_info_dat(void); // sends every stored preset to the microcontroller once
// The sync messages (81 0A 11 17 ..) of every stored preset, in preset order, for a
// microcontroller that lost them: its link sends them paced, without holding the processing
// thread. None when there is no table.
std::vector<std::array<uint8_t, 14>> preset_sync_frames(void);
int get_active_preset(void);     // region presets 186..189 stored (0..4)
// The flag and the pan angle (whole degrees) of preset n; 0 for n outside 0..255.
int get_preset_flag(int n);
int get_preset_pan_angle(int n);
// The lens zoom point stored with preset n (high byte x 256 + low byte); 0 outside 0..255.
int get_preset_zoom(int n);
// Deletes /data/preset_info.dat and every preset thumbnail (/home/www/img and /data/img).
void delete_preset_files(void);

// Takes a file's bytes into a table image, dropping what does not fit a preset table: bytes
// beyond its size, records whose flag is not 0 or 1 or whose values are not report bytes
// (0..0xFE) or angles (-360..360), and a count outside 0..256 or above what is left after
// records were dropped (made the number of stored flags). Logged at warning level once. The
// number of faults found.
int preset_table_check(const void *data, size_t size, preset_manager_t *image);

// Test hook: forgets the table, as at process start.
void preset_table_test_reset(void);
// Test hook: sets one preset's flag, pan angle and zoom point in memory only.
void preset_table_test_set(int n, int flag, int angle, int zoom);
