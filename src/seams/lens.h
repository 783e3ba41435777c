// Seam: what the autofocus link and the lens command handlers use of the serial interpreter's
// handlers and the video outputs that are not built yet.
#pragma once

// HDMI (1) or DVI (0) output signalling; logs its call.
void set_hdmi_dvi_mode(int mode);
// Selects SDI level A or B for a video format (-1: the stored one); logs its call, 0.
int mpp_set_sdi_levelA_or_levelB_func(int value, int format);
