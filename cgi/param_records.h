// Field positions of the parameter-base records the web pages read (32-bit integers in this
// order, no header).
#pragma once

// krv_image_t, /dev/krv_image.dat (flip_h and flip_v hold 2 for on, 3 for off)
enum { IMG_LUMINANCE, IMG_CONTRAST, IMG_SHARPNESS, IMG_SHARPNESS_MODE, IMG_BW, IMG_GAMMA, IMG_STYLE, IMG_FLIP_H,
       IMG_FLIP_V, IMG_CCM, IMG_COUNT };
// krv_arm_menu_t, /data/krv_arm_menu.dat
enum { MENU_AUTO_SCAN, MENU_TALLY, MENU_FREEZE, MENU_INSPECTION, MENU_TRACK_EN, MENU_TRACK_BOX, MENU_DZOOM_MODE,
       MENU_DZOOM_LIMIT, MENU_MOTIONSYNC, MENU_INVERSION, MENU_COUNT };
// krv_exposure_t, /dev/krv_exposure.dat
enum { EXP_PRIORITY, EXP_MODE, EXP_SHUTTER, EXP_IRIS, EXP_BRIGHT, EXP_COMP_SWITCH, EXP_COMP_LEVEL, EXP_BACKLIGHT,
       EXP_GAIN_LIMIT, EXP_MANUAL_GAIN, EXP_ANTIFLICKER, EXP_DRC, EXP_METER, EXP_WDR, EXP_COUNT };
// krv_color_t, /dev/krv_color.dat
enum { COL_WB, COL_AWB_SENS, COL_RGAIN, COL_BGAIN, COL_RTUNE, COL_BTUNE, COL_SAT, COL_HUE, COL_TEMP, COL_LEN,
       COL_COUNT };
// krv_noise_reduction_t, /dev/krv_noise_reduction.dat
enum { NR_2D_MODE, NR_2D, NR_3D, NR_HOTPIXEL, NR_COUNT };
// krv_autofocus_mode_t, /dev/krv_autofocus_mode.dat (read as 28 bytes)
enum { AF_MODE, AF_SENSITIVITY, AF_REGION, AF_DZOOM, AF_LIMIT_EN, AF_LIMIT_FAR, AF_LIMIT_NEAR, AF_COUNT };
