// The device-level rows of the network command table beside their handlers (declared in
// net_command_handlers.h): the region and language file readers, the region writer, the
// requesters kept for the answers the microcontroller and the USB side give later, and the
// Dante video settings.
#pragma once
#include "control/net_reply.h"

#include <cstdint>

// Regions: 0 US, 1 UA, 2 JAN.
enum { NET_REGION_US = 0, NET_REGION_UA = 1, NET_REGION_JAN = 2 };

// Writes a region into the running configuration files and their factory copies: 0, or 5
// (cannot execute) with nothing written for any other code.
int apply_default_country(int code);

// Reads the region of a country file (a device path): the region code (0 also when the key or
// its closing quote is missing), -1 when the file does not exist, -2 when it cannot be
// opened. value (64 bytes) gets the text after the key's opening quote.
int read_default_country_file(const char *device_path, char value[64]);
// Reads the web language of a parameter file (a device path): the language code 0..7 (0 also
// when the key is missing or the name unknown), -1 when the file does not exist, -2 when it
// cannot be opened. name (65 bytes) gets the text after the key's opening quote.
int read_default_language_file(const char *device_path, char name[65]);

// The answers of the microcontroller and the USB side for the network requester waiting for
// them: 0 when sent, -1 when no requester waits. The OSD-language requester stays for later
// reports; the USB-version requester is answered once.
int arm_send_osd_language_to_net_func(uint8_t language);
int usb_send_usb_version_to_net_func(const uint8_t *record);

// The Dante mode's video settings, sent as settings lines 10 ms apart.
void set_dante_video_hd_conf(void);

// The gateway of the upgrade network handed to the boot-loader download tool.
#define NET_UPGRADE_LAN_GATEWAY "192.168.1.1"

// Tests: forget the kept requesters.
void net_command_device_test_reset(void);
