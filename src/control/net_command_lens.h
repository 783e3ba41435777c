// What the zoom and the focus handlers of the network table share.
#pragma once
#include "control/net_reply.h"

#include <cstdint>

// The four-nibble value of p[0..3]: the bytes are combined whole, not masked to their low
// nibble, and the result cut to 16 bits.
uint16_t net_lens_value4(const uint8_t *p);
// Writes a frame whole to the pan-tilt microcontroller's line and to the USB-side line.
void net_lens_write_mcu(const uint8_t *frame, int length);
void net_lens_write_usb(const uint8_t *frame, int length);
// Registers the content for the completion at the next lens stop: ACK (1), or buffer
// full (6) when every slot is taken.
int net_lens_wait_for_stop(net_reply_content_t *content);
