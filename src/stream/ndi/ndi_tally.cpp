// The tally lamp from the receivers' tally: program lights red, preview alone green, neither
// turns the lamps off (red and green only while the tally lamp is enabled).
#include "stream/ndi/ndi_internal.h"
#include "stream/ndi/ndi_ptz.h"
#include "stream/ndi/ndi_sender.h"

#include "krv_log.h"
#include "core/led.h"
#include "ptz/lens_control.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#define LOG_TAG "NDI"

volatile int32_t tally_report_color = 0;
volatile int32_t tally_report_mode = 3;

void *ndi_tally_message_main(void *)
{
    pthread_setname_np(pthread_self(), "ndi_tally_main");
    pthread_detach(pthread_self());
    ndi_tally_running_flag = 1;
    NDIlib_send_instance_t send_instance = ndi_sender_instance();
    bool lit = false;
    int32_t colour = 0, mode = 3;
    // Tally comes only from receivers: with none connected the thread sleeps until one is (or
    // the stop) and looks once every kIdleLookMs without waiting, which also takes the change
    // the library reports when the last receiver has left.
    const int kIdleLookMs = 1000;
    while (ndi_tally_running_flag == 1) {
        bool receivers = ndi_wait_for_receivers(ndi_tally_running_flag, kIdleLookMs);
        if (ndi_tally_running_flag != 1)
            break;
        NDIlib_tally_t tally{false, false};
        if (NDIlib_send_get_tally(send_instance, &tally, receivers ? 500 : 0)) {
            if (!tally.on_program && !tally.on_preview) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "tally close\n");
                lens_led_control(1, 3);
                lens_led_control(0, 3);
                tally_led_set_mode(3);
                colour = 0, mode = 3, lit = true;
            } else if (tally.on_program && tally_led_get_enable() == 1) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "tally red\n");
                lens_led_control(1, 2);
                tally_led_set_mode(2);
                colour = 1, mode = 2, lit = true;
            } else if (!tally.on_program && tally_led_get_enable() == 1) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "tally green\n");
                lens_led_control(0, 2);
                tally_led_set_mode(2);
                colour = 0, mode = 2, lit = true;
            }
            if (lit) {
                tally_report_color = colour;
                tally_report_mode = mode;
            }
        }
        if (receivers)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ndi_tally_running_flag = 2;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return nullptr;
}
