// The board GPIO device /dev/krv_gpio. Every request takes a pointer to one 32-bit word that
// holds the pin number on entry and is read back after the request.
//
// On the product these are open(), ioctl() and close() on the device. In simulation the
// device node is the regular file $KRV_ROOT/dev/krv_gpio (absent: the open fails, as on a
// board without the driver) and the pins are files:
//   $KRV_ROOT/sim/gpio/<pin>   the pin's level, "0" or "1": a test writes an input's level
//                              there (e.g. 0 for the pressed reset button on 108); driving a
//                              pin writes its level there. A pin without a file reads its
//                              idle level: 1 for the reset button (108, released), else 0.
//   $KRV_ROOT/sim/gpio.log     "<seconds since the epoch, 6 decimals> <pin> high|low|prepare"
//                              for every driven and prepared pin.
#pragma once
#include <cstdint>

enum {
    KRV_GPIO_REQ_GET = 18,     // word out: the pin's level
    KRV_GPIO_REQ_PREPARE = 19, // prepare the pin for polling; word out: the driver's result (0)
    KRV_GPIO_REQ_SET_HIGH = 20,
    KRV_GPIO_REQ_SET_LOW = 21,
};

// Opens the device (a mapped device path) read-write: a descriptor, or -1 with errno.
int krv_gpio_dev_open(const char *path);

// One request on the word: 0, or -1 with errno (ENOTTY for an unknown request).
int krv_gpio_dev_ioctl(int fd, unsigned long request, uint32_t *word);

// Closes a descriptor of krv_gpio_dev_open(): 0, or -1 with errno.
int krv_gpio_dev_close(int fd);

// Watches an input pin of the device `fd` for changes of its level, so a reader can sleep
// instead of polling: a descriptor that poll() reports readable (POLLIN) once the level may
// have changed since the watch began or since the last krv_gpio_dev_watch_clear(); -1 with
// errno. The product's device tells no changes (ENOTSUP): its readers poll the level. In
// simulation the watch follows the pin's file under $KRV_ROOT/sim/gpio (written, created,
// replaced or removed); a change of another pin's file may wake it as well.
int krv_gpio_dev_watch(int fd, uint32_t pin);

// Takes the pending notices of a watch without blocking, before the reader reads the level.
void krv_gpio_dev_watch_clear(int watch_fd);

// Ends a watch of krv_gpio_dev_watch().
void krv_gpio_dev_watch_close(int watch_fd);
