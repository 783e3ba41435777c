// Small services of the pipeline module for the rest of camcored: the auto-focus
// statistics configuration of the image kernel, the rotation-code check of the OSD and the
// audio frame length shared by the audio start and capture.
#pragma once
#include <atomic>
#include <cstdint>

// Which AF statistics record the image kernel is asked for: 1 the 176-byte record with the
// picture-grade fields, 0 the 144-byte record. Chosen by the autofocus link's requests and
// read by the media start.
extern std::atomic<int> g_AF_YUVDATA;

int get_af_stat_enable(void);
void set_af_stat_enable(int enable); // 0 or 1; 1 after a video start or restart succeeded
// Copies the current AF statistics configuration; *length asks for 176 or 144 bytes (any
// other length keeps the record kind) and tells what was copied. 0, or -1 while disabled or
// when the kernel cannot be read (buffer and length then unchanged).
int get_af_static(void *buffer, int *length);
// Writes a record of the current kind as the AF statistics configuration: 0, or -1 for a
// null record, while disabled or when the kernel refuses it.
int set_af_static(const void *record);
// Installs the default AF statistics configuration: the kernel's result, or the enable
// value when it is not 1.
int fvk_test(void);

// 1 for rotation codes 0, 1, 2, 4, 6, 7 and 8, else 0.
int krv_check_rotate_type(int rotate);

// Samples per channel of one audio PCM frame (0 until set).
void set_audio_frame_samples(int samples);
int get_audio_frame_samples(void);
