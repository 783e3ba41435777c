// Text parsers and checks of the encode options: resolution names, value pairs, rate-control
// mode names, chroma format, the MD category table and the channel frame ratio. Each returns
// 0 on success and -1 after a message on standard output (unless told otherwise).
#pragma once
#include "video/krv_avi/krv_encode_cfg.h"

// The size of a resolution name ("1080p", "qfhd"...) or of a "WxH" text; the outputs keep
// their values when the text is neither. Always 0.
int get_resolution(const char *name, int *width, int *height);
// "a<sep>b" as two decimal integers.
int get_two_values(const char *text, int *first, int *second, char sep);
// "cbr" 0, "vbr" 1, "cbr-quality" 2, "vbr-quality" 3, else -1 (no message).
int get_rate_control_mode(const char *text);
// The option value 0 (YUV420) or 1 (MONO) as the encoder takes it for the codec type
// (2 MJPEG swaps them); another value -1.
int get_chroma_format(int value, int codec_type);
// The rate-control settings of every stream whose mode is set have their bit rates.
int check_rate_control_settings(void);
// Entries 1..7 of the stream's MD category LUT from "%u,%u,...", each 0..4; entry 0 is 0.
int get_md_category_lut(const char *text, h26x_codec_settings_t *codec);
// "a:b" or "a:b:c", each 0..10, packed right-aligned with the first value highest.
int get_frame_ratio(const char *text, uint32_t *packed);
