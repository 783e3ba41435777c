/*
 * Turns the gadget driver's USB events into stream starts, stream stops and control answers. Each
 * device has an event thread that dequeues one event at a time and handles it under the set's
 * event_mutex; devices with uvc_ep_mode 1 (bulk) get a second thread that restarts the stream
 * after a trigger. Both lead to uvc_video_stream, which changes the driver queue and the stream
 * state under dev->mutex, so event_mutex is the outer lock and dev->mutex the inner one. The
 * threads call the application's callbacks with event_mutex held, so a callback must neither take
 * that lock nor wait for these threads to end.
 */
#include "uvc_event.h"

#include <linux/videodev2.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "uac.h"
#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_ioctl.h"
#include "uvc_api.h"
#include "uvc_ctrl.h"
#include "uvc_ctrl_vs.h"
#include "uvc_dev.h"
#include "uvc_eu.h"
#include "uvc_ioctl.h"
#include "uvc_video.h"

// The format is joined to the prefix by string concatenation, so fmt must be a string literal.
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// Preset length for an event that has no answer yet. respond() sends data only for a length above
// 0, so a handler that leaves this value in place sends nothing.
constexpr int32_t kNoResponse = -51;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Setup packet fields are little-endian: bytes 80 02 give 0x0280. Reading bytewise also avoids any
// alignment demand on p.
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

uvc_list_head *first(uvc_t *uvc) { return uvc->dev_list.next; }
uvc_dev_t *dev_of(uvc_list_head *l)
{
    // Steps back from the embedded list node to the device that contains it. It must not be given
    // the list head, which lies in uvc_t and not in a device.
    return reinterpret_cast<uvc_dev_t *>(reinterpret_cast<char *>(l) - offsetof(uvc_dev_t, list));
}
// Walks the circular list until it is back at the head, so an empty set runs no pass. The next
// pointer is read after the body, which therefore must not unlink or free the current device.
#define FOR_EACH_DEV(uvc, d)                                                                \
    for (uvc_list_head *it_ = first(uvc); it_ != &(uvc)->dev_list && ((d) = dev_of(it_), true); \
         it_ = it_->next)

void log_setup(const uint8_t *s, const char *fn)
{
    ucam_log_info("%-4d %s usb_ctrl_req: bRequestType %02x bRequest %02x wValue %04x wIndex %04x "
                  "wLength %04x\n",
                  __LINE__, fn, s[0], s[1], le16(s + 2), le16(s + 4), le16(s + 6));
}

void log_bytes(const char *what, int32_t length, const uint8_t *data, const char *fn)
{
    // Up to four bytes are shown as one little-endian number: 34 12 prints as 0x00001234(4660). A
    // length of 0 or below skips the loop and prints 0.
    if (length <= 4) {
        uint32_t v = 0;
        for (int i = 0; i < length; i++)
            v |= (uint32_t)data[i] << (8 * i);
        ucam_log_info("%-4d %s %s length: %d, data: 0x%08x(%d)\n", __LINE__, fn, what, length, v,
                      (int)v);
        return;
    }
    // Each byte takes three characters, and the last snprintf also needs room for its terminator:
    // byte 51 starts at 153 and ends at 156, the last index of the array. Longer data is cut to 52
    // bytes in the text, while the printed length stays the full one.
    char hex[52 * 3 + 1] = "";
    const int n = length > 52 ? 52 : length;
    for (int i = 0; i < n; i++)
        snprintf(hex + 3 * i, 4, "%02x ", data[i]);
    ucam_log_info("%-4d %s %s length: %d, data: %s\n", __LINE__, fn, what, length, hex);
}

void respond(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp)
{
    // Bit 7 of bRequestType marks a transfer from device to host. Data is sent back only for such
    // a request, so a handler may leave a positive length on a host-to-device request without
    // harm.
    if (resp->length > 0 && (setup[0] & 0x80)) {
        if (resp->length > (int32_t)sizeof resp->data)
            resp->length = sizeof resp->data;
        log_bytes("response", resp->length, resp->data, "uvc_events_process");
        if (ugd_ioctl(dev->fd, UVCIOC_SEND_RESPONSE, resp) < 0)
            LOGE("UVCIOC_S_EVENT failed: %s (%d)\n", strerror(errno), errno);
        return;
    }
    LOGI("no response\n");
}

void request_callback(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp, int stage)
{
    if (dev->uvc->request_callback)
        dev->uvc->request_callback(dev, setup, resp, stage);
}

void set_configuration(uvc_dev_t *dev, const uint8_t *s)
{
    uvc_t *uvc = dev->uvc;
    const uint16_t wValue = le16(s + 2);
    LOGI("usb speed: %s , configure: %d\n", usb_speed_name(uvc->usb_speed), wValue);
    uint32_t value = wValue;
    // A value outside 1 to 3 is replaced by the device's own ConfigurationValue, or by 1 if that
    // is 0. For example, wValue 0 on a device with ConfigurationValue 2 goes on as 2.
    if (value < 1 || value > 3) {
        value = dev->ConfigurationValue;
        if (value == 0) {
            value = 1;
            uvc->win7_mode = 0;
        }
    }
    // Configuration 3 is handled as configuration 1 with win7_mode set, so the table, the audio
    // side and the callback below see 1. For the other values the mode depends on the device's own
    // settings.
    if (value == 3) {
        value = 1;
        uvc->win7_mode = 1;
    } else {
        uvc->win7_mode = dev->ConfigurationValue == 1 && dev->usb3_isoc_win7_mode ? 1 : 0;
    }
    uvc_dev_t *d;
    // Refills the table indexed by stream number for the chosen configuration. The bound keeps
    // stream_num inside the table, and if two matching devices share a number, the later one in
    // the list takes the slot.
    FOR_EACH_DEV(uvc, d)
    {
        if (d->ConfigurationValue == value && d->stream_num < uvc->uvc_video_stream_max)
            uvc->uvc_dev[d->stream_num] = d;
    }
    uvc->usb_connected = 1;
    uvc->ConfigurationValue = value;
    if (uvc->uac_enable && uvc->uac)
        uac_set_usb_configuration_value(static_cast<uac_t *>(uvc->uac), (int)value);
    // In this mode uvc_video_stream neither requests nor frees buffers, so they are set up here,
    // once the host has configured the device. The format goes to the driver first with the
    // largest buffer size, because the buffers requested next are sized from it.
    if (dev->uvc_ep_mode == 1) {
        pthread_mutex_lock(&dev->mutex);
        dev->sizeimage = dev->max_format_bufsize;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        fmt.fmt.pix.width = 1920;
        fmt.fmt.pix.height = 1080;
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_H264;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        fmt.fmt.pix.sizeimage = dev->sizeimage;
        if (ugd_ioctl(dev->fd, VIDIOC_S_FMT, &fmt) < 0)
            LOGE("VIDIOC_S_FMT: %s (%d) failed!\n", strerror(errno), errno);
        if (dev->ConfigurationValue != 3)
            uvc_video_reqbufs(dev, dev->video_fifo_num);
        pthread_mutex_unlock(&dev->mutex);
    }
    if (uvc->event_callback)
        uvc->event_callback(uvc, 1, (int)uvc->usb_speed, (int)value);
    dev->request_error_code = 0;
}

// A SETUP event: the request's error code, or 0 after its response step.
// A class request: the control units answer requests to an interface; any other recipient
// gives error 6. The request error code (low byte) is the result.
int uvc_events_process_class(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp)
{
    LOGI("enter\n");
    // The low five bits name the recipient: 0x21 and 0xA1 both give 1, an interface, while 0x22
    // gives 2, an endpoint, and is refused.
    if ((s[0] & 0x1F) != 1)
        return 6;
    return uvc_requests_ctrl(dev, s, resp, 0) & 0xFF;
}

void handle_setup(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp)
{
    log_setup(s, __func__);
    uvc_t *uvc = dev->uvc;
    // A setup packet shows that the host is present, so this restores the flag if check_link has
    // cleared it in the meantime.
    if (!uvc->usb_connected)
        uvc->usb_connected = 1;
    const uint8_t type = s[0], req = s[1];
    const uint16_t wValue = le16(s + 2), wIndex = le16(s + 4), wLength = le16(s + 6);
    int err = 0;
    if (type == 0x00) {
        if (req == 9 && wIndex == 0) {
            set_configuration(dev, s);
            request_callback(dev, s, resp, 0);
            respond(dev, s, resp);
            return;
        }
        err = 6;
    } else if (type == 0x01 || type == 0x02) {
        if (type == 0x01) {
            LOGI("USB_TARGET_INTF\n\n");
            if (req == 11) {
                // Alternate setting 0 of the streaming interface carries no video and the others
                // do. With streaming_intf 1, wIndex 1 and wValue 1 start the stream, and wIndex 1
                // with wValue 0 stops it. A stop also counts when it names interface 0.
                const uint8_t intf = wIndex & 0xFF, alt = wValue & 0xFF;
                if (intf == dev->streaming_intf && alt)
                    err = uvc_events_process_streamon(dev) & 0xFF;
                else if ((intf == dev->streaming_intf || intf == 0) && !alt && dev->uvc_stream_on)
                    uvc_events_process_streamoff(dev);
            }
        } else if (req == 1 && dev->uvc_ep_mode == 1) {
            // A bulk stream has no alternate setting to fall back to, so the host ends it by
            // clearing the halt feature of the streaming endpoint. A request for another endpoint
            // leaves the stream alone.
            LOGI("CLEAR_FEATURE\n\n");
            if (wIndex == dev->streaming_ep_address && dev->uvc_stream_on)
                uvc_events_process_streamoff(dev);
        }
        if (!err) {
            resp->length = 0;
            dev->request_error_code = 0;
            request_callback(dev, s, resp, 0);
            respond(dev, s, resp);
            return;
        }
    } else if ((type & 0x60) == 0x20) {
        err = uvc_events_process_class(dev, s, resp);
        if (!err) {
            // Cleared only after the control handler has run, so a handler that reports the last
            // error still finds the code of the earlier request.
            dev->request_error_code = 0;
            request_callback(dev, s, resp, 0);
            respond(dev, s, resp);
            return;
        }
    } else {
        err = 6;
    }
    // Kept in the device beyond this request; uvc_send_video_control_status_failure puts it into
    // its packet. The request callback is not called on this path.
    dev->request_error_code = (uint8_t)err;
    LOGE("uvc_request_error: %s\n", uvc_request_error_name(err));
    log_setup(s, __func__);
    // A request with a data stage is answered with a stall, or the host would wait for data. With
    // wLength 0 the error is only stored and logged.
    if (wLength != 0) {
        usb_ep0_set_halt(dev);
        LOGE("uvc ctrl process error EP0 SET STALL !!!\n");
    }
}

void handle_data(uvc_dev_t *dev, const uint8_t *d)
{
    int32_t length;
    // The 64 event bytes hold the length in 0 to 3, the payload in 4 to 55 and the original setup
    // packet in 56 to 63. The copy avoids an unaligned read.
    memcpy(&length, d, 4);
    const uint8_t *setup = d + 56;
    log_setup(setup, __func__);
    if (length >= 0 && length <= 4) {
        uint32_t v = 0;
        for (int i = 0; i < length; i++)
            v |= (uint32_t)d[4 + i] << (8 * i);
        LOGI("receive length: %d, data: 0x%08x(%d)\n", length, v, (int)v);
    } else if (length > 4) {
        log_bytes("receive", length, d + 4, __func__);
    }
    // A negative length means there is no payload to pass on, so neither the control handler nor
    // the callback runs.
    if (length < 0) {
        dev->request_error_code = 7;
        LOGE("uvc_request_error: %s\n", uvc_request_error_name(7));
        log_setup(setup, __func__);
        return;
    }
    uvc_request_data data{};
    // The payload area ends where the setup packet begins (4 + 52 = 56), so a larger length must
    // be cut before the copy.
    data.length = length > 52 ? 52 : length;
    memcpy(data.data, d + 4, data.length);
    memcpy(dev->last_setup_req, setup, 8);
    dev->request_error_code = (uint8_t)uvc_requests_ctrl(dev, dev->last_setup_req, &data, 1);
    // Unlike the setup stage, the data stage calls the callback after a failure too. The error
    // code is tested afterwards, so a change made by the callback counts.
    request_callback(dev, dev->last_setup_req, &data, 1);
    if (dev->request_error_code) {
        LOGE("uvc_request_error: %s\n", uvc_request_error_name(dev->request_error_code));
        log_setup(dev->last_setup_req, __func__);
    }
}

// One reading of the link state while streaming: more than 50 bad readings in a row
// (over 0.5 s of idle waits) mean the host is gone.
void check_link(uvc_dev_t *dev)
{
    uvc_t *uvc = dev->uvc;
    uint32_t state = 0;
    // A failed query counts as a good reading and restarts the count, so a driver that can't
    // report the link state never causes a disconnect here.
    if (uvc_ioctl_get_usb_link_state(dev, &state) < 0 || state == 0) {
        dev->link_bad_count = 0;
        return;
    }
    if (++dev->link_bad_count <= 50)
        return;
    LOGE("usb_link_state:%d\n\n", state);
    dev->link_bad_count = 0;
    // Clearing the flag before the streams stop also ends the idle checks: uvc_idle_link_check
    // does nothing until a later event sets it again.
    uvc->usb_connected = 0;
    uvc_stream_off_all(dev);
    if (uvc->event_callback)
        uvc->event_callback(uvc, 0, (int)uvc->usb_speed, (int)uvc->ConfigurationValue);
}

} // namespace

// Runs each time the event thread's 10 ms wait passes without an event. It takes event_mutex
// itself, so the caller must not hold it.
void uvc_idle_link_check(uvc_dev_t *dev)
{
    pthread_mutex_lock(&dev->uvc->event_mutex);
    if (dev->uvc->usb_connected && dev->uvc_stream_on)
        check_link(dev);
    pthread_mutex_unlock(&dev->uvc->event_mutex);
}

// Handles one event; data must hold the full 64 bytes that the data stage reads. The event thread
// calls it with event_mutex held, which keeps it apart from a triggered restart.
void uvc_handle_event(uvc_dev_t *dev, uint32_t type, const uint8_t *data)
{
    uvc_t *uvc = dev->uvc;
    uvc_request_data resp{};
    resp.length = kNoResponse;
    LOGI("event :%s, stream num:%d\n", uvc_event_name(type), dev->stream_num);
    const uint8_t none[8] = {};
    switch (type) {
    case UVC_EVENT_CONNECT: {
        uint32_t speed;
        memcpy(&speed, data, 4);
        LOGI("UVC_EVENT_CONNECT, usb speed:%s\n", usb_speed_name(speed));
        // Streams left over from an earlier connection are stopped before the new speed and
        // payload size are stored, so none of them runs on with changed values.
        uvc_stream_off_all(dev);
        uvc->usb_connected = 1;
        uvc->usb_speed = speed;
        dev->MaxPayloadTransferSize = dev->uvc_ep_mode == 1 ? dev->max_packet_size
                                      : speed == 5          ? dev->MaxPayloadTransferSize_usb3
                                                            : dev->MaxPayloadTransferSize_usb2;
        respond(dev, none, &resp);
        break;
    }
    case UVC_EVENT_DISCONNECT:
        LOGI("UVC_EVENT_DISCONNECT\n\n");
        // The streams must stop before the buffers go, since a V4L2 queue does not give up its
        // buffers while streaming. The application is told last, when both are done.
        uvc->usb_connected = 0;
        uvc_stream_off_all(dev);
        uvc_release_bulk_buffers(dev);
        dev->request_error_code = 0;
        if (uvc->event_callback)
            uvc->event_callback(uvc, 0, (int)uvc->usb_speed, (int)uvc->ConfigurationValue);
        respond(dev, none, &resp);
        break;
    case UVC_EVENT_STREAMON: {
        LOGI("UVC_EVENT_STREAMON, stream num:%d\n", dev->stream_num);
        // Read before the start, which changes the flag. A repeated STREAMON restarts the stream
        // but does not report it to the application a second time.
        const bool was_on = dev->uvc_stream_on;
        if (!uvc->usb_connected)
            uvc->usb_connected = 1;
        dev->request_error_code = uvc_events_process_streamon(dev) ? 2 : 0;
        if (!was_on && uvc->stream_callback) {
            uvc->stream_callback(uvc, (int)dev->stream_num, 1);
            break;
        }
        respond(dev, none, &resp);
        break;
    }
    case UVC_EVENT_STREAMOFF: {
        LOGI("UVC_EVENT_STREAMOFF, stream num:%d\n", dev->stream_num);
        // Saved first because the stop clears the flag; the callback then runs only if a stream
        // was really on.
        const bool was_on = dev->uvc_stream_on;
        uvc_events_process_streamoff(dev);
        dev->request_error_code = 0;
        if (was_on && uvc->stream_callback)
            uvc->stream_callback(uvc, (int)dev->stream_num, 0);
        respond(dev, none, &resp);
        break;
    }
    case UVC_EVENT_SETUP: handle_setup(dev, data, &resp); break;
    case UVC_EVENT_DATA: handle_data(dev, data); break;
    default: LOGE("invalid event, length:%d\n", 64); break;
    }
}

void *uvc_ctrl_handle_thread(void *arg)
{
    auto *dev = static_cast<uvc_dev_t *>(arg);
    LOGI("enter\n");
    pthread_setname_np(pthread_self(), "uvc_ctrl_handle");
    v4l2_capability cap{};
    if (ugd_ioctl(dev->fd, VIDIOC_QUERYCAP, &cap) < 0) {
        LOGE("unable to query device: %s (%d)\n", strerror(errno), errno);
        return nullptr;
    }
    while (dev->event_thread != -1) {
        // V4L2 reports pending events as an exception condition on the descriptor. The 10 ms limit
        // also bounds how long a stop request can go unnoticed.
        const int r = ugd_wait_exception(dev->fd, 10);
        if (r < 0) {
            LOGE("select fail!\n");
            // Without this pause a lasting error would make the loop spin.
            sleep_ms(10);
            continue;
        }
        if (dev->event_thread == -1)
            break;
        if (r == 0) {
            uvc_idle_link_check(dev);
            continue;
        }
        // The lock is taken before the event leaves the queue, so a triggered restart can't slip
        // in between dequeuing and handling it.
        pthread_mutex_lock(&dev->uvc->event_mutex);
        v4l2_event ev{};
        if (ugd_ioctl(dev->fd, VIDIOC_DQEVENT, &ev) < 0) {
            LOGE("VIDIOC_DQEVENT failed: %s (%d)\n", strerror(errno), errno);
        } else {
            uvc_handle_event(dev, ev.type, ev.u.data);
        }
        pthread_mutex_unlock(&dev->uvc->event_mutex);
    }
    LOGI("leave\n");
    return nullptr;
}

// Polls the flag set by uvc_stream_on_trigger and restarts the stream outside the event thread, so
// the request that set the flag can be completed first.
void *stream_on_trigger_process_thread(void *arg)
{
    auto *dev = static_cast<uvc_dev_t *>(arg);
    dev->stream_on_trigger = 0;
    pthread_setname_np(pthread_self(), "stream_on_trigger");
    while (dev->trigger_thread != -1) {
        sleep_ms(1);
        if (!dev->stream_on_trigger)
            continue;
        // Cleared before the wait, so a trigger that arrives during the 100 ms is kept and causes
        // one more restart.
        dev->stream_on_trigger = 0;
        sleep_ms(100);
        if (dev->trigger_thread == -1)
            break;
        // The commit and the format fields are written by the event thread under this lock.
        pthread_mutex_lock(&dev->uvc->event_mutex);
        // The format is changed only with the stream off. The commit data is read after the wait
        // and under the lock, so the newest commit is the one applied.
        if (dev->uvc_stream_on) {
            uvc_events_process_streamoff(dev);
            sleep_ms(1);
        }
        uvc_video_set_format(dev, dev->commit);
        uvc_events_process_streamon(dev);
        if (dev->uvc->stream_callback)
            dev->uvc->stream_callback(dev->uvc, (int)dev->stream_num, 1);
        pthread_mutex_unlock(&dev->uvc->event_mutex);
    }
    return nullptr;
}

int uvc_start_threads(uvc_dev_t *dev)
{
    // Set before the thread is created, because its loop ends at once if it finds -1.
    dev->event_thread = 1;
    if (pthread_create(&dev->event_tid, nullptr, uvc_ctrl_handle_thread, dev) != 0) {
        dev->event_thread = -1;
        LOGE("Create uvc_ctrl_handle_thread erro!\n\n");
        return -1;
    }
    LOGI("Create uvc_ctrl_handle_thread ok!\n\n");
    // If this second thread can't be created, the event thread is already running;
    // uvc_stop_threads still ends it, since it checks each handle separately.
    if (dev->uvc_ep_mode == 1) {
        dev->trigger_thread = 1;
        const int e = pthread_create(&dev->trigger_tid, nullptr, stream_on_trigger_process_thread, dev);
        if (e != 0) {
            dev->trigger_thread = -1;
            LOGE("pthread_create stream_on_trigger_process_thread fail!\n");
            return e;
        }
    }
    return 0;
}

// Call it without event_mutex and from neither of the two threads: both may need that lock to
// finish, and a thread can't join itself. A handle must be -1 if its thread was never created. The
// exchange lets only one caller join each thread.
void uvc_stop_threads(uvc_dev_t *dev)
{
    if (dev->event_thread == -1 && dev->trigger_thread == -1)
        return;
    // Each thread ends within one wait after its handle becomes -1; it is joined so that
    // nothing of the device is freed while it still runs.
    if (dev->trigger_thread.exchange(-1) != -1)
        pthread_join(dev->trigger_tid, nullptr);
    LOGI("thread exit, config: %d, dev: %d\n\n", dev->ConfigurationValue, dev->video_dev_index);
    if (dev->event_thread.exchange(-1) != -1)
        pthread_join(dev->event_tid, nullptr);
}

// Stops the streams of the whole set, not only that of dev. Returns 0 if at least one was running
// and -1 if none was, so -1 is no failure here.
int uvc_stream_off_all(uvc_dev_t *dev)
{
    if (!dev || !dev->uvc)
        return -12;
    int ret = -1;
    uvc_dev_t *d;
    FOR_EACH_DEV(dev->uvc, d)
    {
        if (d->uvc_stream_on) {
            uvc_video_stream(d, 0);
            ret = 0;
        }
    }
    return ret;
}

int uvc_release_bulk_buffers(uvc_dev_t *dev)
{
    if (!dev || !dev->uvc)
        return -1;
    uvc_dev_t *d;
    FOR_EACH_DEV(dev->uvc, d)
    {
        // Only buffers that outlive a stream stop are left to free here; other devices give theirs
        // back in uvc_video_stream.
        if (d->uvc_ep_mode != 1 || !d->nbufs || d->ConfigurationValue == 3)
            continue;
        pthread_mutex_lock(&d->mutex);
        uvc_video_reqbufs(d, 0);
        pthread_mutex_unlock(&d->mutex);
    }
    return -1;
}

// Starts or stops one device; asking for the state it is already in returns 0 and changes nothing.
// It locks dev->mutex itself, so call it without that lock.
int uvc_video_stream(uvc_dev_t *dev, int enable)
{
    if (!dev)
        return -12;
    LOGI("enter, enable:%d, stream_num: %d \n \n", enable, dev->stream_num);
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // Such devices keep their buffers across stops and starts. For the others, buffers are
    // requested before STREAMON and released after STREAMOFF.
    const bool keeps_buffers = dev->uvc_ep_mode == 1 || dev->ConfigurationValue == 3;
    if (!enable) {
        LOGI("Stopping video stream\n\n");
        if (!dev->uvc_stream_on)
            return 0;
        // Cleared before waiting for the lock, so code that tests the flag without it sees the
        // stop at once. It is cleared again under the lock because a start that held the mutex may
        // have set it in between.
        dev->uvc_stream_on = 0;
        pthread_mutex_lock(&dev->mutex);
        dev->uvc_stream_on = 0;
        dev->wait_idr = 0;
        if (dev->uvc150_simulcast_en) {
            uvc_api_set_stream_status(dev, dev->simulcast_stream_0_venc_chn, 0);
            uvc_api_set_stream_status(dev, dev->simulcast_stream_1_venc_chn, 0);
            uvc_api_set_stream_status(dev, dev->simulcast_stream_2_venc_chn, 0);
        } else {
            uvc_api_set_stream_status(dev, dev->venc_chn, 0);
        }
        if (ugd_ioctl(dev->fd, VIDIOC_STREAMOFF, &type) < 0)
            LOGE("ioctl VIDIOC_STREAMOFF: %s (%d).\n", strerror(errno), errno);
        if (!keeps_buffers)
            uvc_video_reqbufs(dev, 0);
        pthread_mutex_unlock(&dev->mutex);
        return 0;
    }
    pthread_mutex_lock(&dev->mutex);
    LOGI("Starting video stream\n\n");
    if (dev->uvc_stream_on) {
        pthread_mutex_unlock(&dev->mutex);
        return 0;
    }
    if (dev->memory_type == V4L2_MEMORY_USERPTR) {
        dev->reqbufs_config.word = 1;
        dev->reqbufs_config.header_offset = 32;
        uvc_ioctl_set_reqbufs_config(dev);
    }
    if (!keeps_buffers && uvc_video_reqbufs(dev, dev->video_fifo_num) != 0) {
        pthread_mutex_unlock(&dev->mutex);
        return -1;
    }
    int ret = ugd_ioctl(dev->fd, VIDIOC_STREAMON, &type);
    if (ret < 0)
        LOGE("ioctl VIDIOC_STREAMON: %s (%d).\n", strerror(errno), errno);
    const bool simulcast = dev->stream_num == 1 && dev->uvc150_simulcast_en && dev->simulcast_enable;
    for (uint32_t i = 0; i < dev->nbufs; i++) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = dev->memory_type;
        // With user pointers the driver needs address and length for each buffer; otherwise the
        // index alone identifies it.
        if (dev->memory_type == V4L2_MEMORY_USERPTR) {
            b.m.userptr = (unsigned long)dev->mem[i];
            b.length = dev->buf_len[i];
        }
        // The buffer must have room for the four-byte layer word: with header_offset 32 it fills
        // bytes 32 to 35, so at least 36 are needed.
        if (simulcast && dev->mem && dev->mem[i] &&
            (dev->memory_type == V4L2_MEMORY_USERPTR ? dev->buf_len[i] : dev->buf_length) >=
                dev->header_offset + 4) {
            const uint32_t word = uvc_get_simulcast_layer_id(dev, uvc_get_cur_venc_chn(dev));
            memcpy((uint8_t *)dev->mem[i] + dev->header_offset, &word, 4);
        }
        ret = ugd_ioctl(dev->fd, VIDIOC_QBUF, &b);
        if (ret < 0) {
            LOGE("Unable to queue buffer: %s (%d).\n", strerror(errno), errno);
            LOGE("VIDIOC_QBUF error!, ret = 0x%x\n\n", ret);
            break;
        }
    }
    // When the first simulcast layer has not been started, the stream counts as on, but the
    // encoder's format and status are left untouched.
    if (simulcast && dev->uvc_fcc == V4L2_PIX_FMT_H264 &&
        !uvc_get_layer_started(dev, dev->simulcast_stream_0_venc_chn)) {
        LOGI("simulcast stream %d is stop\n\n", dev->simulcast_stream_0_venc_chn);
        dev->uvc_stream_on = 1;
        pthread_mutex_unlock(&dev->mutex);
        return ret;
    }
    if (uvc_api_set_format(dev, dev->venc_chn, dev->uvc_fcc) != 0) {
        LOGE("uvc_api_set_format fail\n");
        // The driver's queue is stopped again, so that a later start can request buffers.
        if (ugd_ioctl(dev->fd, VIDIOC_STREAMOFF, &type) < 0)
            LOGE("ioctl VIDIOC_STREAMOFF: %s (%d).\n", strerror(errno), errno);
        if (!keeps_buffers)
            uvc_video_reqbufs(dev, 0);
        pthread_mutex_unlock(&dev->mutex);
        return -1;
    }
    // Pictures of these codecs depend on earlier ones, so a host can begin decoding only at an IDR
    // picture. A stop clears the flag.
    if (dev->uvc_fcc == V4L2_PIX_FMT_H264 || dev->uvc_fcc == v4l2_fourcc('H', '2', '6', '5'))
        dev->wait_idr = 1;
    // Bytes 22 to 25 of the commit data hold the payload size, lowest byte first: 00 0C 00 00
    // gives 3072.
    dev->commit_payload_size = dev->commit[22] | dev->commit[23] << 8 | dev->commit[24] << 16 |
                               (uint32_t)dev->commit[25] << 24;
    dev->uvc_stream_on = 1;
    uvc_api_set_stream_status(dev, dev->venc_chn, 1);
    pthread_mutex_unlock(&dev->mutex);
    return ret;
}

int uvc_events_process_streamon(uvc_dev_t *dev)
{
    if (!dev)
        return -12;
    if (dev->uvc_stream_on) {
        // A start while streaming becomes a stop and a new start, since uvc_video_stream would
        // otherwise return without applying anything new.
        LOGI("Open the video repeatedly\n\n");
        uvc_video_stream(dev, 0);
    }
    return uvc_video_stream(dev, 1);
}

int uvc_events_process_streamoff(uvc_dev_t *dev)
{
    if (dev && dev->uvc_stream_on)
        uvc_video_stream(dev, 0);
    return 0;
}

int uvc_stream_on_trigger(uvc_dev_t *dev)
{
    if (!dev)
        return -12;
    // Only raises the flag and returns; the restart follows roughly 100 ms later. It needs the
    // trigger thread, which exists only for uvc_ep_mode 1.
    dev->stream_on_trigger = 1;
    return 0;
}

int usb_ep0_set_halt(uvc_dev_t *dev)
{
    uvc_request_data r{};
    // The negative length asks the driver for a stall instead of data.
    r.length = -1;
    return uvc_ioctl_send_response(dev, &r);
}

int usb_ep0_set_zlp(uvc_dev_t *dev)
{
    uvc_request_data r{};
    // respond() sends nothing for length 0, so an empty packet has to be sent through this call.
    r.length = 0;
    return uvc_ioctl_send_response(dev, &r);
}

int uvc_send_video_control_status_failure(uvc_dev_t *dev, const uint8_t *setup)
{
    if (!dev || !setup)
        return -12;
    // The high byte of wIndex is the entity and the high byte of wValue the control selector, so
    // the host can match the failure to its request. The error code must be stored before this
    // call.
    const uint8_t p[6] = {1, setup[5], 0, setup[3], 2, dev->request_error_code};
    return uvc_send_video_control_status(dev, p, sizeof p);
}

int uvc_send_zoom_abs_status(uvc_dev_t *dev)
{
    // The packet is fixed: nothing is read from the device to build it, so each call reports the
    // same value.
    const uint8_t p[7] = {0x01, 0x01, 0x00, 0x0B, 0x00, 0x66, 0x06};
    return uvc_send_video_control_status(dev, p, sizeof p);
}
