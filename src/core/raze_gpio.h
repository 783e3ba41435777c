// Board peripherals: sysfs GPIO and PWM, the SDI serializer's control lines, the board GPIO
// device (two-colour lamp, reset button, pan/tilt busy line) and the HDMI EDID device.
#pragma once
#include <cstdint>

#define RAZE_GPIO_DEVICE "/dev/krv_gpio"
#define RAZE_HDMIEDID_DEVICE "/dev/krv_mw"

enum {
    RAZE_GPIO_LED_COLOR0 = 9,   // lamp colour 0 line (high = lit)
    RAZE_GPIO_LED_COLOR1 = 31,  // lamp colour 1 line (high = lit)
    RAZE_GPIO_SDI_CTRL = 97,    // SDI serializer control line, driven low
    RAZE_GPIO_SDI_RATE = 98,    // SDI rate line: low HD rate, high 3G rate
    RAZE_GPIO_SDI_ENABLE = 99,  // SDI enable line: low = output off
    RAZE_GPIO_RESET_KEY = 108,  // reset button, 0 while pressed
    RAZE_GPIO_PT_BUSY = 156,    // pan/tilt busy line of the motor microcontroller (pt_busy_gpio)
};

// Sysfs GPIO; diagnostics go to standard output.
int raze_gpio_config(uint8_t pin, uint8_t out); // export and direction; 0 in every case
void raze_gpio_set(uint8_t pin, int value);     // "1" for any non-zero value, else "0"
int raze_gpio_get(uint8_t pin);                 // the level's digit value, -1 when unreadable

// The SDI serializer's control line sequences.
void raze_sdi_gpio_start_hd(void);
void raze_sdi_gpio_start_3g(void);
void raze_sdi_gpio_stop(void);

// Sysfs PWM of pwmchip0 (periods and duty cycles in nanoseconds).
int raze_pwm_config(int channel, int period, int enable);
void raze_pwm_set(int channel, int duty);
int raze_pwm_pair_set(int period, int duty); // channels 3 and 1; -1 when period < duty
int raze_pwm_init(void);                     // both channels at 25 kHz, 87.5 % duty
int raze_pwm_set_default(void);              // the same set-up again

// Board GPIO device. Without the device no request is made and the pin number comes back.
int krv_init_raze_gpio(void); // the descriptor, negative when the open failed
int32_t krv_raze_gpio_get(int32_t pin);
int32_t krv_raze_gpio_prepare(int32_t pin);
int32_t krv_raze_gpio_set(int32_t pin, int32_t value); // 1 drives high, anything else low
// A descriptor poll() reports readable once the input pin's level may have changed (see
// krv_gpio_dev_watch), or -1 where the device tells no changes and the level must be polled.
int krv_raze_gpio_watch(int32_t pin);

// Two-colour lamp sequences.
void raze_led_gpio_both_on(void);
void raze_led_gpio31_on(void);
void raze_led_gpio9_on(void);
void raze_led_gpio_off(void);

// HDMI EDID device.
int krv_init_raze_hdmiedid(void); // the descriptor, negative when the open failed
int krv_get_krv_hdmiedid_fd(void); // -1 before the device is open
int32_t krv_hdmiedid_get_format(void);  // the EDID format code, 0 without the device
int32_t krv_hdmiedid_get_connect(void); // 1 while a sink is connected, else 0
int32_t krv_hdmiedid_set_ready(void);   // output-ready notice; 0
int32_t krv_hdmiedid_driver_request(void *arg); // the driver's request 17; its result, -1 without the device

// The HDMI transmitter's PHY after its reset at start-up: it needs 3 s (scaled) before the
// output is programmed. The reset notes the time; the video start waits for what is left of
// it (nothing when no reset was made), so nothing else of the start-up waits for the PHY.
void krv_hdmi_phy_reset_made(void);
void krv_hdmi_phy_settle(void);

// Test hook: forgets both device descriptors (closing them), as at process start.
void raze_gpio_test_reset(void);
