// The two USB-side command threads: frames from the USB-side controller's line, identical
// consecutive frames folded into one, run through a fixed chain of frame tests. Frames the
// chain does not know are copied to the microcontroller's line.
#include "control/communication.h"
#include "control/communication_internal.h"

#include "krv_log.h"
#include "core/main_app.h"
#include "control/net_command.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"

#include <unistd.h>

#include <cstring>

#define LOG_TAG "USBCMD"

#define FOLD_LIMIT 511

// An idle thread sleeps until a frame is queued or the stop wakes it; it looks again after
// this long at the latest.
static const int kIdleWaitMs = 1000;

namespace {

// The chain calls handlers with frame, gap and index; this wrapper and the next fit report writers
// that take no arguments into that signature.
int zoom_report(uint8_t *, uint32_t, int)
{
    write_zoom_uart2usb();
    return 0;
}

int focus_report(uint8_t *, uint32_t, int)
{
    write_focus_uart2usb();
    return 0;
}

// This and the next two wrappers pass on only the frame, since the functions behind them take
// neither gap nor index.
int pan_tilt_drive(uint8_t *frame, uint32_t, int)
{
    return visca_control_ptz_func(frame);
}

int usb_version_report(uint8_t *frame, uint32_t, int)
{
    return visca_usb_cmd_set_usb_version_info_func(frame);
}

int colour_temperature(uint8_t *frame, uint32_t, int)
{
    return visca_usb_color_temperature_direct_func(frame);
}

struct usb_chain_row_t {
    const uint8_t *pattern;
    uint32_t length;
    visca_serial_handler_t *handler; // null: the frame is ignored
};

// sizeof minus one drops the literal's closing NUL but counts zero bytes inside it, so 81 0B 01 04
// 00 FF FF has length 7 where strlen would stop at 4. The argument must be a literal, not a
// pointer.
#define ROW(pattern, handler) {reinterpret_cast<const uint8_t *>(pattern), sizeof(pattern) - 1, handler}
#define ANY8 "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"

// Searched from the top, and the first match wins. Length is part of the match: 81 0B 01 04 12 is
// ignored as a 7-byte frame but handled as a 10-byte one. A null row is not dead weight, because
// removing it would let its frame fall through to the microcontroller. Main and sub stream rows
// differ in byte 3, 04 or 06, and some share one handler, which then has only the frame to tell
// them apart.
const usb_chain_row_t kUsbChain[] = {
    ROW("\x82\x09\x04\x47\xFF", zoom_report),
    ROW("\x82\x09\x04\x48\xFF", focus_report),
    ROW("\x81\x0B\x01\x04\x01" ANY8 "\xFF", visca_resolution_set_func),
    ROW("\x81\x0B\x01\x06\x01" ANY8 "\xFF", visca_resolution_sub_set_func),
    ROW("\x81\x0B\x01\x04\x17" ANY8 "\xFF", nullptr),
    ROW("\x81\x0B\x01\x06\x17" ANY8 "\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x02\xFF\xFF\xFF\xFF\xFF", visca_framerate_set_func),
    ROW("\x81\x0B\x01\x06\x02\xFF\xFF\xFF\xFF\xFF", visca_framerate_set_func),
    ROW("\x81\x0B\x01\x04\x03\xFF\xFF\xFF\xFF\xFF", visca_bitrate_set_func),
    ROW("\x81\x0B\x01\x06\x03\xFF\xFF\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x04\xFF\xFF\xFF\xFF\xFF", visca_gop_set_func),
    ROW("\x81\x0B\x01\x06\x04\xFF\xFF\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x05\xFF\xFF", visca_encode_set_func),
    ROW("\x81\x0B\x01\x06\x05\xFF\xFF", visca_encode_sub_set_func),
    ROW("\x81\x0B\x01\x04\x06\xFF\xFF\xFF", visca_mjpeg_qfactor_func),
    ROW("\x81\x0B\x01\x04\x07\xFF\xFF", visca_usb_stream_status_func),
    ROW("\x81\x0B\x01\x06\x07\xFF\xFF", visca_usb_stream_sub_status_func),
    ROW("\x81\x0B\x01\x04\x09\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x06\x09\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x0D\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x10\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x06\x10\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x11\xFF\xFF\xFF\xFF\xFF\xFF\xFF", visca_usb_set_fpga_packet_size_func),
    ROW("\x81\x0B\x01\x04\x12\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x06\x12\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x12\xFF\xFF\xFF\xFF\xFF", visca_usb_set_fpga_yuy2_frame_func),
    ROW("\x81\x0B\x01\x04\x13\xFF\xFF\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x06\x13\xFF\xFF\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x14" ANY8 "\xFF", nullptr),
    ROW("\x81\x0B\x01\x06\x14" ANY8 "\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x15" ANY8 "\xFF\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x06\x15" ANY8 "\xFF\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x16\xFF\xFF\xFF\xFF\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x06\x16\xFF\xFF\xFF\xFF\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\x04\x0E\x00\xFF", visca_usb_run_hid_upgrade_func),
    ROW("\x81\x0B\x01\x04\x0F\x12\xFF", visca_usb_query_soc_version_func),
    ROW("\x81\x0B\x01\x04\x00\xFF\xFF", visca_usb_camera_status_func),
    ROW("\x81\x01\x04\x35\xFF\xFF", visca_usb_wb_mode_func),
    ROW("\x81\x01\x04\xA1\xFF\xFF\xFF\xFF\xFF", visca_usb_brightness_to_func),
    ROW("\x81\x01\x04\x42\xFF\xFF\xFF\xFF\xFF", visca_usb_sharpness_to_func),
    ROW("\x81\x01\x04\xA2\xFF\xFF\xFF\xFF\xFF", visca_usb_contrast_to_func),
    ROW("\x81\x01\x04\x5B\xFF\xFF", visca_usb_gamma_to_func),
    ROW("\x81\x01\x04\x4F\xFF\xFF\xFF\xFF\xFF", visca_usb_hue_to_func),
    ROW("\x81\x01\x04\x33\xFF\xFF", visca_usb_backlight_func),
    ROW("\x81\x01\x04\x23\xFF\xFF", visca_usb_antiflicker_func),
    ROW("\x81\x01\x04\x49\xFF\xFF\xFF\xFF\xFF", visca_usb_color_gain_to_func),
    ROW("\x81\x01\x04\x38\xFF\xFF", visca_usb_focus_mode_func),
    ROW("\x81\x01\x04\x48\xFF\xFF\xFF\xFF\xFF", visca_usb_focus_to_func),
    ROW("\x81\x01\x04\x08\xFF\xFF", visca_usb_focus_func),
    ROW("\x81\x01\x04\x47\xFF\xFF\xFF\xFF\xFF", visca_usb_zoom_to_func),
    ROW("\x81\x01\x04\x07\xFF\xFF", visca_usb_zoom_func),
    ROW("\x82\x01\x06\x01\xFF\xFF\xFF\xFF\xFF", pan_tilt_drive),
    ROW("\x81\x01\x04\x39\xFF\xFF", visca_usb_exposure_mode_func),
    ROW("\x81\x01\x04\x4A\xFF\xFF\xFF\xFF\xFF", visca_usb_shutter_to_func),
    ROW("\x81\x01\x04\x4B\xFF\xFF\xFF\xFF\xFF", visca_usb_iris_to_func),
    ROW("\x81\x01\x04\x4C\xFF\xFF\xFF\xFF\xFF", visca_usb_me_gain_to_func),
    ROW("\x81\x01\x04\x20\xFF\xFF\xFF", colour_temperature),
    ROW("\x81\x01\x04\x53\xFF\xFF", nullptr),
    ROW("\x81\x01\x04\x53\xFF\xFF\xFF", nullptr),
    ROW("\x81\x01\x04\x54\xFF\xFF", nullptr),
    ROW("\x81\x01\x04\x54\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0A\x01\x12\xFF\xFF", nullptr),
    ROW("\x81\x0A\x01\x12\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0A\x01\x13\xFF\xFF", nullptr),
    ROW("\x81\x0A\x01\x13\xFF\xFF\xFF", nullptr),
    ROW("\x81\x0A\x01\x14\xFF\xFF", nullptr),
    ROW("\x81\x0A\x01\x14\xFF\xFF\xFF", nullptr),
    ROW("\x81\x2A\x01\xA0\x03\xFF\xFF\xFF\xFF\xFF", nullptr),
    ROW("\x81\x2A\x02\xA0\x03\xFF\xFF", nullptr),
    ROW("\x81\x2A\x02\xA0\x04\xFF\xFF", nullptr),
    ROW("\x81\x01\xB0\x0B\x02\xFF", nullptr),
    ROW("\x81\x01\x04\xA4\xFF\xFF", nullptr),
    ROW("\x81\x0B\x01\xAB" ANY8 "\xFF\xFF\xFF\xFF\xFF\xFF", usb_version_report),
};

} // namespace

// With USB disabled the frame is dropped entirely, not even copied to the microcontroller. The
// index is the queue slot counted from 1, and the queue step below passes a gap of 0.
void usb_command_process(uint8_t *frame, int length, uint32_t gap, int index)
{
    if (!get_usb_enable())
        return;
    for (const usb_chain_row_t &row : kUsbChain) {
        // Comparing lengths first keeps the pattern comparison from running past the end of a
        // shorter row.
        if ((int)row.length == length && net_visca_pattern_compare(frame, row.pattern, length) == 0) {
            if (row.handler)
                row.handler(frame, gap, index);
            // Returns for ignored rows as well, so a known frame never reaches the copy below.
            return;
        }
    }
    int fd = get_stm32_fd();
    // A partial write counts as a failure too; it is logged and the rest of the frame is not sent
    // again.
    if (fd > 0 && write(fd, frame, (size_t)length) != length)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "copy to mcu failed\n");
}

// Takes one run of identical frames from the queue and executes it once, together with the
// different frame that ended the run. For A A A B it runs A, then B. Returns 0 only when the queue
// was empty at the start, which tells the thread to wait.
int usb_command_queue_step(int which)
{
    usb_cmd_queue_t *q = communication_usb_queue(which);
    uint8_t a[USB_CMD_QUEUE_SLOT_SIZE], b[USB_CMD_QUEUE_SLOT_SIZE];
    int ia = usb_queue_read(q, a);
    if (ia < 0)
        return 0;
    int length_a = q->len[ia];
    for (int folded = 0;;) {
        // Reading ahead removes the frame from the queue, so b cannot be put back and has to be
        // executed in this same step.
        int ib = usb_queue_read(q, b);
        if (ib < 0) {
            // An empty queue ends the run at once. Folding therefore covers only repeats already
            // waiting: the same frame arriving after this step is executed again.
            usb_command_process(a, length_a, 0, ia + 1);
            return 1;
        }
        int length_b = q->len[ib];
        // Equal lengths are required before the bytes are compared, so memcmp looks only at bytes
        // that belong to both frames.
        if (length_b == length_a && memcmp(a, b, (size_t)length_a) == 0) {
            // The first frame and 511 repeats, 512 frames in all, are consumed here without a
            // being executed. Returning 1 makes the thread read on without waiting.
            if (++folded >= FOLD_LIMIT)
                return 1; // the run is abandoned: reading starts afresh
            continue;
        }
        // Arrival order is kept. Folding does not carry over to b: A A B B runs A, B and, in the
        // next step, B again.
        usb_command_process(a, length_a, 0, ia + 1);
        usb_command_process(b, length_b, 0, ib + 1);
        return 1;
    }
}

void *usb_command_process_main(void *)
{
    set_thread_name("usb_command_process_main");
    // While frames are waiting, the loop goes from step to step without sleeping and checks for
    // the stop between steps, so a stop can leave frames in the queue unprocessed.
    while (!command_process_stopping())
        if (!usb_command_queue_step(0))
            usb_queue_wait(communication_usb_queue(0), kIdleWaitMs);
    return nullptr;
}

// Runs the same chain on the second queue. usb_command_process keeps no state between calls and
// the table is constant, but a handler can be entered by both threads at the same time.
void *usb_stream2_command_process_main(void *)
{
    set_thread_name("usb_stream2_command_process_main");
    while (!command_process_stopping())
        if (!usb_command_queue_step(1))
            usb_queue_wait(communication_usb_queue(1), kIdleWaitMs);
    return nullptr;
}
