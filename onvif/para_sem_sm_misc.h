// Parameter-base access: single fields of camcored's settings-class files under /dev, read
// without a lock and patched in place under an exclusive flock.
#pragma once

// The values serve as row numbers of the class table, so a new class must take the same position
// in both.
enum krv_param_class { KRV_CLASS_EXPOSURE, KRV_CLASS_IMAGE, KRV_CLASS_COLOR, KRV_CLASS_NR, KRV_CLASS_AUTOFOCUS };
// Gives the stored value, or -1 on failure. The field number becomes a byte offset (field 7 starts
// at byte 28), so it must be below the field count of the class.
int krv_param_get(krv_param_class cls, int field);
// Gives 0 once the record is written, -1 when opening, locking or writing fails. The other fields
// go back as they were read.
int krv_param_set(krv_param_class cls, int field, int value);
int krv_param_default(krv_param_class cls);

// Makes one getter and one setter per field: the name shutter with index 2 becomes
// get_krv_shutter() and set_krv_shutter(int), which work on bytes 8 to 11 of the exposure file.
#define KRV_PARAM_ACCESSORS(cls, name, idx)                                                                      \
    inline int get_krv_##name() { return krv_param_get(cls, idx); }                                               \
    inline int set_krv_##name(int v) { return krv_param_set(cls, idx, v); }

// The last argument is the field's place in the file and in the row of defaults, so shutter, at 2,
// starts as 4. Renumbering would make a name refer to another stored value. In each class the
// numbers run from 0 to one below the field count.
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, exposure_mode_priority, 0)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, exposure_mode, 1)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, shutter, 2)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, iris, 3)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, bright, 4)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, expcomp_swith, 5)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, expcomp_level, 6)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, backlight, 7)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, gain_limit, 8)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, manual_gain, 9)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, antiflicker, 10)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, drc, 11)
KRV_PARAM_ACCESSORS(KRV_CLASS_EXPOSURE, meter, 12)
KRV_PARAM_ACCESSORS(KRV_CLASS_IMAGE, luminance, 0)
KRV_PARAM_ACCESSORS(KRV_CLASS_IMAGE, contrast, 1)
KRV_PARAM_ACCESSORS(KRV_CLASS_IMAGE, sharpness, 2)
KRV_PARAM_ACCESSORS(KRV_CLASS_IMAGE, sharpness_mode, 3)
KRV_PARAM_ACCESSORS(KRV_CLASS_IMAGE, blackwhite_mode, 4)
KRV_PARAM_ACCESSORS(KRV_CLASS_IMAGE, gamma, 5)
KRV_PARAM_ACCESSORS(KRV_CLASS_IMAGE, style, 6)
KRV_PARAM_ACCESSORS(KRV_CLASS_IMAGE, flip_h, 7)
KRV_PARAM_ACCESSORS(KRV_CLASS_IMAGE, flip_v, 8)
KRV_PARAM_ACCESSORS(KRV_CLASS_COLOR, wb_mode, 0)
KRV_PARAM_ACCESSORS(KRV_CLASS_COLOR, awb_sens, 1)
KRV_PARAM_ACCESSORS(KRV_CLASS_COLOR, rgain, 2)
KRV_PARAM_ACCESSORS(KRV_CLASS_COLOR, bgain, 3)
KRV_PARAM_ACCESSORS(KRV_CLASS_COLOR, rgain_tuning, 4)
KRV_PARAM_ACCESSORS(KRV_CLASS_COLOR, bgain_tuning, 5)
KRV_PARAM_ACCESSORS(KRV_CLASS_COLOR, saturation, 6)
KRV_PARAM_ACCESSORS(KRV_CLASS_COLOR, hue, 7)
KRV_PARAM_ACCESSORS(KRV_CLASS_NR, nr2d_mode, 0)
KRV_PARAM_ACCESSORS(KRV_CLASS_NR, nr2d, 1)
KRV_PARAM_ACCESSORS(KRV_CLASS_NR, nr3d, 2)
KRV_PARAM_ACCESSORS(KRV_CLASS_NR, hotpixel, 3)
KRV_PARAM_ACCESSORS(KRV_CLASS_AUTOFOCUS, autofocus_mode, 0)
KRV_PARAM_ACCESSORS(KRV_CLASS_AUTOFOCUS, af_sensitivity, 1)
KRV_PARAM_ACCESSORS(KRV_CLASS_AUTOFOCUS, af_region, 2)

inline int default_krv_exposure() { return krv_param_default(KRV_CLASS_EXPOSURE); }
// Repeating the call does not undo stored settings, because a file of full length is left as it
// is.
inline int default_krv_image() { return krv_param_default(KRV_CLASS_IMAGE); }
inline int default_krv_color() { return krv_param_default(KRV_CLASS_COLOR); }
inline int default_krv_noise_reduction() { return krv_param_default(KRV_CLASS_NR); }
inline int default_krv_autofocus_mode() { return krv_param_default(KRV_CLASS_AUTOFOCUS); }
