// Board peripherals: sysfs GPIO and PWM, the SDI control lines, the board GPIO device and
// the HDMI EDID device.
#include "core/raze_gpio.h"

#include "gpio_sysfs.h"
#include "krv_delay.h"
#include "krv_gpio_dev.h"
#include "krv_log.h"
#include "krv_mw_dev.h"
#include "krv_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

// Drives board lines by two routes: text written to sysfs files for the SDI lines and the PWM
// channels, and requests on two device descriptors for the lamp, the input pins and the HDMI side.
// The sysfs helpers keep no state and only print their failures, so callers mostly get 0 whatever
// happened. The descriptors live in two atomics that the init functions fill; until then requests
// are skipped and a fallback value is returned. A separate atomic deadline lets the video start
// wait out the rest of the PHY reset time.
#define LOG_TAG "SOC"

namespace {

const char kGpioExport[] = "/sys/class/gpio/export";
const char kPwmExport[] = "/sys/class/pwm/pwmchip0/export";
const int kPwmPeriod = 40000; // ns: 25 kHz
const int kPwmDuty = 35000;   // ns: 87.5 %

// Opened at start-up and never closed; several threads issue requests on them.
std::atomic<int> g_gpio_fd{-1};
std::atomic<int> g_hdmi_fd{-1};

// Sysfs diagnostics go to standard output, never to syslog.
__attribute__((format(printf, 1, 2))) void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    // Flushed on each call because stdout is fully buffered when it is a pipe or a file, and
    // messages would otherwise appear late.
    fflush(stdout);
}

std::string gpio_file(int pin, const char *attr)
{
    return "/sys/class/gpio/gpio" + std::to_string(pin) + "/" + attr;
}

std::string pwm_file(int channel, const char *attr)
{
    return "/sys/class/pwm/pwmchip0/pwm" + std::to_string(channel) + "/" + attr;
}

int32_t gpio_request(unsigned long request, int32_t pin)
{
    // The word carries the pin number in and the answer out. The ioctl's own result is dropped, so
    // without a device a query for pin 108 returns 108, which a caller can't tell from an answer
    // by a status code.
    uint32_t word = (uint32_t)pin;
    if (g_gpio_fd != -1)
        krv_gpio_dev_ioctl(g_gpio_fd, request, &word);
    return (int32_t)word;
}

// One lamp sequence: two pins driven in order.
struct led_step {
    int32_t pin;
    int32_t high;
};

void led_sequence(const led_step (&steps)[2])
{
    for (const led_step &s : steps)
        krv_raze_gpio_set(s.pin, s.high);
}

void sdi_gpio_start(int rate_level)
{
    // Export and direction come first because a pin's value file exists only once it is exported.
    raze_gpio_config(RAZE_GPIO_SDI_CTRL, 1);
    raze_gpio_config(RAZE_GPIO_SDI_RATE, 1);
    raze_gpio_config(RAZE_GPIO_SDI_ENABLE, 1);
    raze_gpio_set(RAZE_GPIO_SDI_CTRL, 0);
    raze_gpio_set(RAZE_GPIO_SDI_RATE, rate_level);
    raze_gpio_set(RAZE_GPIO_SDI_ENABLE, 0);
    // Enable is held low for 100 ms after the control and rate levels are set, so the rising edge
    // below finds both lines settled.
    usleep(100 * 1000);
    raze_gpio_set(RAZE_GPIO_SDI_ENABLE, 1);
}

int32_t hdmi_word_request(unsigned long request)
{
    int32_t word = 0;
    if (g_hdmi_fd != -1)
        krv_mw_dev_ioctl(g_hdmi_fd, request, &word);
    return word;
}

} // namespace

int raze_gpio_config(uint8_t pin, uint8_t out)
{
    int rc = gpio_sysfs_write(krv_cpath(kGpioExport), std::to_string(pin).c_str());
    // Only -1 ends the set-up here; any other result goes on to the direction.
    if (rc == -1) {
        say("%s: Can't open export sys file!\n", "raze_gpio_config");
        return 0;
    }
    // A failed export write means the pin is exported already; its direction is still set.
    if (gpio_sysfs_write(krv_path(gpio_file(pin, "direction")).c_str(), out ? "out" : "in") == -1)
        say("%s: Can't open direction sys file!\n", "raze_gpio_config");
    return 0;
}

void raze_gpio_set(uint8_t pin, int value)
{
    if (gpio_sysfs_write(krv_path(gpio_file(pin, "value")).c_str(), value ? "1" : "0") == -1)
        say("%s: Can't open sys/class/gpio/gpio%d/value file!\n", "raze_gpio_set", pin);
}

int raze_gpio_get(uint8_t pin)
{
    // Opened anew for each call: a sysfs value is read from offset 0, so a descriptor kept open
    // would need a seek before it gave the current level.
    int fd = open(krv_path(gpio_file(pin, "value")).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    close(fd);
    if (n != 1)
        c = 0;
    if (c != '0' && c != '1') {
        say("buf:%c-%d\n", c, c - '0');
    }
    return c - '0';
}

void raze_sdi_gpio_start_hd(void) { sdi_gpio_start(0); }
void raze_sdi_gpio_start_3g(void) { sdi_gpio_start(1); }
// Lowers the enable line only. Control and rate keep their levels, and the pin must have been
// exported by an earlier start.
void raze_sdi_gpio_stop(void) { raze_gpio_set(RAZE_GPIO_SDI_ENABLE, 0); }

int raze_pwm_config(int channel, int period, int enable)
{
    if (gpio_sysfs_write(krv_cpath(kPwmExport), std::to_string(channel).c_str()) == -1) {
        say("%s: Can't open export sys file!\n", "raze_pwm_config");
        return 0;
    }
    // The period goes in before the enable, since the kernel refuses to enable a channel whose
    // period is still 0.
    if (gpio_sysfs_write(krv_path(pwm_file(channel, "period")).c_str(), std::to_string(period).c_str()) == -1) {
        say("%s: Can't open period sys file!\n", "raze_pwm_config");
        return 0;
    }
    if (gpio_sysfs_write(krv_path(pwm_file(channel, "enable")).c_str(), std::to_string(enable).c_str()) == -1)
        say("%s: Can't open enable sys file!\n", "raze_pwm_config");
    return 0;
}

void raze_pwm_set(int channel, int duty)
{
    if (gpio_sysfs_write(krv_path(pwm_file(channel, "duty_cycle")).c_str(), std::to_string(duty).c_str()) == -1)
        say("%s: Can't open duty_cycle sys file!\n", "raze_pwm_set");
}

int raze_pwm_pair_set(int period, int duty)
{
    // Checked before either channel is touched, as a duty time can't exceed its period. Equal
    // values pass and give a constantly high output. Past this check the result is 0 even when a
    // sysfs write failed.
    if (period < duty) {
        say("set para error! return \n ");
        return -1;
    }
    for (int channel : {3, 1}) {
        raze_pwm_config(channel, period, 1);
        raze_pwm_set(channel, duty);
    }
    return 0;
}

int raze_pwm_init(void) { return raze_pwm_pair_set(kPwmPeriod, kPwmDuty); }
int raze_pwm_set_default(void) { return raze_pwm_pair_set(kPwmPeriod, kPwmDuty); }

int krv_init_raze_gpio(void)
{
    // A repeated call returns the stored descriptor; an open that left -1 is tried again.
    if (g_gpio_fd == -1) {
        g_gpio_fd = krv_gpio_dev_open(krv_cpath(RAZE_GPIO_DEVICE));
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "g_gpio_fd:%d\n", g_gpio_fd.load());
    }
    return g_gpio_fd;
}

int32_t krv_raze_gpio_get(int32_t pin) { return gpio_request(KRV_GPIO_REQ_GET, pin); }
int32_t krv_raze_gpio_prepare(int32_t pin) { return gpio_request(KRV_GPIO_REQ_PREPARE, pin); }

int krv_raze_gpio_watch(int32_t pin)
{
    return g_gpio_fd != -1 ? krv_gpio_dev_watch(g_gpio_fd, (uint32_t)pin) : -1;
}

int32_t krv_raze_gpio_set(int32_t pin, int32_t value)
{
    // Only exactly 1 means high here: a value of 2 drives the pin low, while raze_gpio_set would
    // write "1" for it.
    return gpio_request(value == 1 ? KRV_GPIO_REQ_SET_HIGH : KRV_GPIO_REQ_SET_LOW, pin);
}

void raze_led_gpio_both_on(void) { led_sequence({{RAZE_GPIO_LED_COLOR0, 1}, {RAZE_GPIO_LED_COLOR1, 1}}); }
// The line to be dark is lowered first, so a change from one colour to the other never lights
// both. The next sequence swaps the pins for the same reason.
void raze_led_gpio31_on(void) { led_sequence({{RAZE_GPIO_LED_COLOR0, 0}, {RAZE_GPIO_LED_COLOR1, 1}}); }
void raze_led_gpio9_on(void) { led_sequence({{RAZE_GPIO_LED_COLOR1, 0}, {RAZE_GPIO_LED_COLOR0, 1}}); }
void raze_led_gpio_off(void) { led_sequence({{RAZE_GPIO_LED_COLOR0, 0}, {RAZE_GPIO_LED_COLOR1, 0}}); }

int krv_init_raze_hdmiedid(void)
{
    if (g_hdmi_fd == -1) {
        g_hdmi_fd = krv_mw_dev_open(krv_cpath(RAZE_HDMIEDID_DEVICE));
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "g_hdmi_fd:%d\n", g_hdmi_fd.load());
    }
    return g_hdmi_fd;
}

namespace {
// Steady-clock milliseconds at which the PHY may be used; 0 while no reset was made.
std::atomic<int64_t> g_phy_ready_ms{0};

int64_t steady_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void krv_hdmi_phy_reset_made(void)
{
    // Stores a deadline, not the reset time, so the waiting side needs no duration. A later reset
    // overwrites it and starts the full wait again. The steady clock keeps it valid when the
    // system time is set.
    g_phy_ready_ms.store(steady_ms() + krv_delay_scaled_ms(3000));
}

void krv_hdmi_phy_settle(void)
{
    // With an unscaled delay, a reset at 10000 ms gives a deadline of 13000; a call at 11200
    // sleeps 1800 ms. The initial 0 and a deadline already passed give no positive remainder, so
    // repeated calls cost nothing.
    int64_t left = g_phy_ready_ms.load() - steady_ms();
    if (left <= 0)
        return;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "waiting %lld ms for the HDMI PHY after its reset\n", (long long)left);
    usleep((useconds_t)(left * 1000));
}

int krv_get_krv_hdmiedid_fd(void)
{
    if (g_hdmi_fd == -1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "get g_hdmi_fd error\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get g_hdmi_fd:%d\n", g_hdmi_fd.load());
    return g_hdmi_fd;
}

int32_t krv_hdmiedid_get_format(void) { return hdmi_word_request(KRV_MW_REQ_GET_FORMAT); }
// Any answer other than 1 counts as not connected, including the 0 that hdmi_word_request returns
// without a device.
int32_t krv_hdmiedid_get_connect(void) { return hdmi_word_request(KRV_MW_REQ_GET_CONNECT) == 1 ? 1 : 0; }

int32_t krv_hdmiedid_set_ready(void)
{
    if (g_hdmi_fd != -1)
        krv_mw_dev_ioctl(g_hdmi_fd, KRV_MW_REQ_SET_READY, nullptr);
    return 0;
}

int32_t krv_hdmiedid_driver_request(void *arg)
{
    if (g_hdmi_fd == -1)
        return -1;
    return krv_mw_dev_ioctl(g_hdmi_fd, KRV_MW_REQ_DRIVER, arg);
}

void raze_gpio_test_reset(void)
{
    // No lock covers the close, so no other thread may be using the descriptors. The PHY deadline
    // is left as it is.
    if (g_gpio_fd >= 0)
        krv_gpio_dev_close(g_gpio_fd);
    if (g_hdmi_fd >= 0)
        krv_mw_dev_close(g_hdmi_fd);
    g_gpio_fd = g_hdmi_fd = -1;
}
