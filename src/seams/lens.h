// Seam: what the autofocus link and the lens command handlers use of the serial interpreter's
// handlers, the zoom scale and the video outputs, until those Parts are built.
#pragma once

// VISCA zoom position (0..0x4000) to lens zoom point, on the scale of the lens block's
// highest zoom point.
int Transfer_Zoom_V2U(int visca_zoom);
// 81 50 00 vv FF to the pan-tilt microcontroller: the lens stopped.
void send_af_stop_signal_to_stm32(int value);
// HDMI (1) or DVI (0) output signalling; logs its call.
void set_hdmi_dvi_mode(int mode);
// Selects SDI level A or B for a video format (-1: the stored one); logs its call, 0.
int mpp_set_sdi_levelA_or_levelB_func(int value, int format);
