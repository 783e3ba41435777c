// Seam: the serial VISCA interpreter, PTZ and lens, until that subsystem is built.
#pragma once

// Built for real: the system, encoder, housekeeping and settings handlers of the serial
// table and their state.
#include "ptz/visca_system.h"

// Built for real: person tracking and the FreeD service.
#include "ptz/freed/freed.h"
#include "ptz/person_track/person_track.h"

// ---- What the command system uses of tracking and the USB side; the rest logs or keeps a
// value.
#include <cstdint>

// Built for real: the serial interpreter, the stored positions and presets and the pan-tilt
// state. Their headers come in here for the callers that still include only this seam header.
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_ptz.h"

#include "ptz/lens_control.h" // the lens link and lens control are built

// The USB-side handlers the USB command threads call.
visca_serial_handler_t visca_resolution_set_func, visca_resolution_sub_set_func, visca_framerate_set_func,
    visca_bitrate_set_func, visca_gop_set_func, visca_encode_set_func, visca_encode_sub_set_func,
    visca_mjpeg_qfactor_func, visca_usb_stream_status_func, visca_usb_stream_sub_status_func,
    visca_usb_set_fpga_packet_size_func, visca_usb_set_fpga_yuy2_frame_func, visca_usb_run_hid_upgrade_func,
    visca_usb_query_soc_version_func, visca_usb_camera_status_func, visca_usb_wb_mode_func,
    visca_usb_brightness_to_func, visca_usb_sharpness_to_func, visca_usb_contrast_to_func,
    visca_usb_gamma_to_func, visca_usb_hue_to_func, visca_usb_backlight_func, visca_usb_antiflicker_func,
    visca_usb_color_gain_to_func, visca_usb_exposure_mode_func, visca_usb_shutter_to_func,
    visca_usb_iris_to_func, visca_usb_me_gain_to_func;
