// Extras of one customer edition: a photo and video booth started by a network command
// (four photos or four short MP4 videos with a pause between them), a serial-number reply
// builder and writer in VISCA form, and ready-made video settings per NDI mode.
#pragma once
#include <cstdint>

// Created for each photo request; the booth's photo taker answers it.
inline constexpr char photo_flag_file[] = "/dev/photo_jpg_flag";

// The booth command: the low nibbles of bytes 4 to 8 are format, quantity, pause time, mode
// (0 photos, 1 videos) and video length. 0 when a series was started or the mode is neither
// 0 nor 1; -1 when the series thread cannot be created.
int32_t custom_ZRN_photo_video_control_cmd_func(const uint8_t *frame);

void set_photo_interval(int32_t seconds);
int32_t get_photo_interval(void);
// The pause between two videos and each video's length (0 becomes 2, above 10 becomes 10).
void set_video_booth_times(int32_t pause, int32_t length);

// The name of the photo being requested (at most 63 characters are kept).
void set_photo_name(const char *name);
// Copies the photo name without its terminator into buf.
void get_photo_name(char *buf);

// Direction 1 copies the busy flag into *value, 0 copies *value into the flag.
void g_photo_work_flag_control(int32_t direction, int32_t *value);
void g_video_work_flag_control(int32_t direction, int32_t *value);

// The series threads (detached).
void *photo_control_main(void *arg);
void *video_control_main(void *arg);

// The serial-number reply 90 50 ... FF of the last line of `path` (created with the default
// text when missing); sn_len is 10 or 11, the reply 15 or 16 bytes. 0, or -1.
int32_t custom_ZRN_query_serial_number_func(const char *path, const char *default_sn, int32_t sn_len,
                                            uint8_t *out, int32_t *out_len);
// Writes the serial number carried by the frame from byte 4 on into `path`. 0, or -1.
int32_t custom_ZRN_set_serial_number_func(const uint8_t *frame, const char *path, int32_t sn_len);

// The video settings of an NDI mode 0 to 4 into a 1024-byte output: 16 key prefixes of 32
// bytes, then the 16 values in the same slots. 0, or -1 for another mode.
int32_t custom_get_NDI_mode_info_func(int32_t mode, char *out);
