// What the microcontroller's pan-tilt notices and answers leave for the rest of the camera:
// speed-by-zoom mode, preset speed, pan-tilt status, the angles of the last position answer,
// and the zoom-dependent speeds of the USB side's pan-tilt drives.
#pragma once
#include <cstdint>

void set_speed_by_zoom(int on); // 1 on, 0 off
int get_speed_by_zoom(void);
int get_preset_speed(void);       // the microcontroller's preset speed byte + 1 (0 at start)
void set_pt_status_flag(int flag); // 1 moving, 0 stopped (1 at start)
int get_pt_status_flag(void);
// Degrees of the last position answer (0 until one came).
float get_cur_horizontal_angle(void);
float get_cur_vertical_angle(void);
// A position value of the microcontroller in degrees: from 0xF000 up it is negative.
float pt_answer_to_angle(uint16_t value);

// Sets bytes 4 and 5 of a 9-byte pan-tilt drive from the zoom point (stops stay unchanged).
void Calc_Speed_By_Zoom(uint8_t *frame, int zoom_point);

// The tracking direction flag kept by the tracking start (1: the pan runs the other way).
int Is_negative_direction(void);

// Test hook: the values at process start.
void visca_ptz_test_reset(void);
