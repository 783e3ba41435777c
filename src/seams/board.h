// Seam: the board devices (GPIO and PWM, HDMI EDID device, SDI control lines, lamps and the
// front-panel OLED), until they are built. Each logs its call or records the value.
#pragma once

void led_set_mode(int mode); // status lamp: 1 flash, 2 on, 3 off
int krv_init_raze_gpio(void);
int krv_init_raze_hdmiedid(void);
void raze_sdi_gpio_stop(void);
// Exports a GPIO and sets its direction (1 output); sets its level.
int raze_gpio_config(int gpio, int output);
int raze_gpio_set(int gpio, int level);
int oled_init(void);
int oled_display_text(const char *text, int len);
void oled_display_off(void);
int oled_dis_main_start(void);
void set_oled_dis_refresh_flag(int flag);
// GPIO pins of the board. In simulation a pin's level is the number in $KRV_ROOT/sim/gpio/<pin>
// (0 when missing).
int krv_raze_gpio_prepare(int pin);
int krv_raze_gpio_get(int pin);
