// The AAC-LC encoder of the audio path (libavcodec's), behind calls shaped as the audio path
// uses them: at open the encoder tells how many 16-bit input samples (all channels) one call
// takes and the most bytes one call can give; each call that yields output gives one frame
// with a 7-byte ADTS header, 0 bytes while the encoder is still priming.
#pragma once
#include <cstdint>

struct krv_aacenc;

// Null when the encoder cannot be opened for this rate and channel count.
krv_aacenc *krv_aacenc_open(unsigned rate, unsigned channels, unsigned long *input_samples,
                            unsigned long *max_output_bytes);
// The bit rate per channel in bit/s (0 keeps the encoder's default); 1 done, 0 refused.
int krv_aacenc_set_bitrate(krv_aacenc *enc, unsigned long bitrate_per_channel);
// Encodes `samples` interleaved 16-bit samples (the input sample count of the open):
// output bytes (> 0), 0 while priming, negative on error or too small an output.
int krv_aacenc_encode(krv_aacenc *enc, const int16_t *pcm, unsigned samples, uint8_t *out, unsigned out_size);
void krv_aacenc_close(krv_aacenc *enc);

// The ADTS sampling-frequency index of a rate, -1 for rates ADTS cannot carry.
int krv_adts_rate_index(unsigned rate);
