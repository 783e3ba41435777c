/*
 * Manages the life of a UVC gadget: a top object with global settings, and one device per video
 * node that belongs to a stream and a USB configuration. The expected order is create_uvc,
 * uvc_add_dev for each node, optional changes to the config block, then uvc_dev_init_all, and at
 * the end uvc_free. Devices hang on a linked list that owns them, while the `uvc_dev` array maps a
 * stream number to its preferred device. The setters for protocol and isochronous mode work only
 * after initialisation; two of them rebuild descriptors and make the host reconnect. The rest are
 * simple getters, callback registration and name tables for logging.
 */
#include "uvc_dev.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "krv_path.h"
#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_ioctl.h"
#include "uvc_ctrl.h"
#include "uvc_desc.h"
#include "uvc_ctrl_vs.h"
#include "uvc_event.h"
#include "uvc_ioctl.h"
#include "uvc_video.h"
#include "uvc_xu_h264.h"

#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

#ifndef UCAM_BUILD_STAMP
// Date and time at which this file is compiled, unless the build defines its own stamp.
#define UCAM_BUILD_STAMP __DATE__ " " __TIME__
#endif

namespace {

// The list is circular with the head as sentinel, so an empty list points to itself and insertion
// needs no null checks.
void list_init(uvc_list_head *h) { h->next = h->prev = h; }

void list_add_tail(uvc_list_head *n, uvc_list_head *h)
{
    n->prev = h->prev;
    n->next = h;
    h->prev->next = n;
    h->prev = n;
}

// A null `next` marks a node that is on no list. A zero-initialised device can therefore pass
// through uvc_close before it was ever added, and a second removal does nothing.
void list_del(uvc_list_head *n)
{
    if (!n->next)
        return;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->next = n->prev = nullptr;
}

// Steps back from the embedded link to the device that contains it. It must not be given the list
// head, which lies inside uvc_t.
uvc_dev_t *dev_of(uvc_list_head *l)
{
    return reinterpret_cast<uvc_dev_t *>(reinterpret_cast<char *>(l) - offsetof(uvc_dev_t, list));
}

// The successor is read before the body runs, so the body may close the current device, as
// uvc_free and uvc_dev_init_all do. It must not free the next one. On an empty list the body never
// runs.
#define FOR_EACH_DEV(uvc, d)                                                                \
    for (uvc_list_head *it_ = (uvc)->dev_list.next, *nx_ = it_->next;                      \
         it_ != &(uvc)->dev_list && ((d) = dev_of(it_), true); it_ = nx_, nx_ = it_->next)

// The state request goes through the device of stream 0, so it needs that slot filled: -12 without
// it, -1 when the request itself fails.
int set_usb_state(uvc_t *uvc, uint32_t state)
{
    if (!uvc || !uvc->uvc_dev || !uvc->uvc_dev[0]) {
        LOGE("error uvc == NULL\n\n");
        return -12;
    }
    return uvc_ioctl_set_usb_state(uvc->uvc_dev[0], state) == 0 ? 0 : -1;
}

} // namespace

// Returns an object with default settings and no devices, or null on a bad count or lack of
// memory. `streams` limits the stream numbers uvc_add_dev accepts; with 0 it accepts none. Release
// the object with uvc_free.
uvc_t *create_uvc(void *ucam, uint32_t streams)
{
    LOGI("KRV libucam Version:%s, SVN:%d [Build:%s]\n", UCAM_VERSION, UCAM_SVN, UCAM_BUILD_STAMP);
    if (streams > UVC_VIDEO_STREAM_MAX) {
        LOGE("uvc_video_stream_max Error!\n");
        return nullptr;
    }
    uvc_t *uvc = new (std::nothrow) uvc_t{};
    if (!uvc) {
        LOGE("uvc Malloc Error!\n");
        return nullptr;
    }
    // Sized for the maximum rather than for `streams`, and zeroed, because uvc_close scans all
    // UVC_VIDEO_STREAM_MAX slots.
    uvc->uvc_dev = new (std::nothrow) uvc_dev_t *[UVC_VIDEO_STREAM_MAX]();
    if (!uvc->uvc_dev) {
        LOGE("uvc->uvc_dev Malloc Error!\n");
        delete uvc;
        return nullptr;
    }
    uvc->ucam = ucam;
    pthread_mutex_init(&uvc->event_mutex, nullptr);
    // Starting values only. The six feature switches from dfu_enable to wyv_hid_enable are
    // replaced by the driver's answer when uvc_add_dev reads it for the first device.
    uvc->ConfigurationValue = 1;
    uvc->usb_speed = 5;
    uvc->dfu_enable = 1;
    uvc->uac_enable = 1;
    uvc->uvc_s2_enable = 0;
    uvc->uvc_v150_enable = 1;
    uvc->win7_usb3_enable = 1;
    uvc->wyv_hid_enable = 0;
    uvc->uvc_video_stream_max = streams;
    uvc->usb_speed_max = 5;
    uvc->reset_usb_sn_enable = 1;
    uvc->comp_quality_max = 61;
    uvc->h264_xu_enable = 1;
    list_init(&uvc->dev_list);
    return uvc;
}

// Size in bytes from the first to the last config member, both included. Everything declared
// between them in uvc_dev_t is part of the block, so moving a member across either border changes
// what the three functions below copy or clear.
size_t uvc_dev_config_size()
{
    return offsetof(uvc_dev_t, UVC_DEV_CONFIG_END) + sizeof(uvc_dev_t::UVC_DEV_CONFIG_END) -
           offsetof(uvc_dev_t, UVC_DEV_CONFIG_FIRST);
}

// Raw copy of the config range; `block` must have room for uvc_dev_config_size() bytes.
int uvc_get_dev_config(uvc_dev_t *dev, void *block)
{
    if (!dev || !block)
        return -12;
    memcpy(block, &dev->UVC_DEV_CONFIG_FIRST, uvc_dev_config_size());
    return 0;
}

// Replaces the whole range at once, so start from a block obtained with uvc_get_dev_config to keep
// the other values. Frame rate limits are checked later, in uvc_dev_check_config, which makes the
// time between uvc_add_dev and uvc_dev_init the place for this call.
int uvc_set_dev_config(uvc_dev_t *dev, const void *block)
{
    if (!dev || !block)
        return -12;
    memcpy(&dev->UVC_DEV_CONFIG_FIRST, block, uvc_dev_config_size());
    return 0;
}

int uvc_set_dev_config_default(uvc_dev_t *dev)
{
    if (!dev)
        return -12;
    // Clearing first matters: members not set below stay 0, and uvc_dev_check_config reads a 0 in
    // the yuv limits as "take the general limit".
    memset(&dev->UVC_DEV_CONFIG_FIRST, 0, uvc_dev_config_size());
    dev->ConfigurationValue = 0;
    dev->resolution_width_min = 160;
    dev->resolution_height_min = 120;
    dev->resolution_width_max = 1920;
    dev->resolution_height_max = 1080;
    dev->fps_min = 5;
    dev->fps_max = 30;
    dev->MaxPayloadTransferSize_usb2 = 1024;
    // Equals the largest bytes_per_interval in the super speed table of the descriptor block, 1024
    // * 13 * 3.
    dev->MaxPayloadTransferSize_usb3 = 39936;
    dev->MaxPayloadTransferSize_usb3_win7 = 32768;
    dev->usb3_isoc_speed_fast_mode = 1;
    dev->usb3_isoc_speed_multiple = 1.5f;
    dev->win7_usb3_isoc_speed_multiple = 1.2f;
    dev->uvc_protocol = 0x0110;
    dev->video_fifo_num = 1;
    dev->max_format_bufsize = 4194304;
    dev->pu_unit_id = 3;
    dev->ct_bmControls[0] = 0x6A;
    dev->ct_bmControls[1] = 0x1E;
    dev->ct_bmControls[2] = 0x02;
    dev->pu_bmControls = 0x177F;
    dev->memory_type = V4L2_MEMORY_MMAP;
    dev->reqbufs_config.word = 1;
    dev->reqbufs_config.header_offset = 0;
    return 0;
}

int uvc_open(const char *path)
{
    // Non-blocking, so a dequeue on this descriptor returns at once instead of waiting when
    // nothing is ready.
    int fd = ugd_open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        LOGE("v4l2 open failed: %s (%d)\n", strerror(errno), errno);
        return -1;
    }
    LOGI("open succeeded, file descriptor = %d\n", fd);
    return fd;
}

// Opens the node, applies defaults, then overlays what the driver reports about interfaces and
// endpoints. Returns null for a stream number out of range, a node that was already added, or a
// failed open. The list owns the result; threads and controls are set up only by uvc_dev_init.
uvc_dev_t *uvc_add_dev(uvc_t *uvc, uint8_t video_dev_index, uint32_t stream_num)
{
    if (!uvc || stream_num >= uvc->uvc_video_stream_max) {
        LOGE("config out of range\n");
        return nullptr;
    }
    uvc_dev_t *d;
    FOR_EACH_DEV(uvc, d)
    {
        if (d->video_dev_index == video_dev_index)
            return nullptr;
    }
    std::string path = krv_path("/dev/video" + std::to_string(video_dev_index));
    uvc_dev_t *dev = new (std::nothrow) uvc_dev_t{};
    if (!dev) {
        LOGE("uvc_open:Malloc Error!\n");
        LOGE("dev:%p, %s\n", (void *)dev, path.c_str());
        LOGE("malloc dev fail\n");
        return nullptr;
    }
    LOGI("dev:%p, %s\n", (void *)dev, path.c_str());
    dev->uvc = uvc;
    dev->video_dev_index = video_dev_index;
    dev->stream_num = stream_num;
    // -1 marks "none" here, because 0 is a valid file descriptor.
    dev->fd = -1;
    dev->event_thread = -1;
    dev->trigger_thread = -1;
    dev->fd = uvc_open(path.c_str());
    if (dev->fd < 0) {
        LOGE("uvc open fail\n");
        // Plain delete, not uvc_close: the mutex is not initialised yet and there is no open
        // descriptor to release.
        delete dev;
        return nullptr;
    }
    // Must come before the driver query, whose answers overwrite part of these values; the other
    // way round they would be lost.
    uvc_set_dev_config_default(dev);
    pthread_mutex_init(&dev->mutex, nullptr);

    uvc_gadget_config c{};
    if (uvc_ioctl_get_uvc_config(dev, &c) < 0) {
        // Not fatal: the device goes on with its defaults, with ConfigurationValue 0.
        LOGE("uvc_ioctl_get_uvc_config fail\n");
    } else {
        // The global switches are taken only while the slot of stream 0 is empty, so once that
        // device is registered later ones cannot change them.
        if (!uvc->uvc_dev[0]) {
            uvc->dfu_enable = c.dfu_enable;
            uvc->uac_enable = c.uac_enable;
            uvc->uvc_s2_enable = c.uvc_s2_enable;
            uvc->uvc_v150_enable = c.uvc_v150_enable;
            uvc->win7_usb3_enable = c.win7_usb3_enable;
            uvc->wyv_hid_enable = c.wyv_hid_enable;
            LOGI("dfu_enable: %d\n", uvc->dfu_enable);
            LOGI("uac_enable: %d\n", uvc->uac_enable);
            LOGI("uvc_s2_enable: %d\n", uvc->uvc_s2_enable);
            LOGI("uvc_v150_enable: %d\n", uvc->uvc_v150_enable);
            LOGI("win7_usb3_enable: %d\n", uvc->win7_usb3_enable);
            LOGI("wyv_hid_enable: %d\n", uvc->wyv_hid_enable);
        }
        dev->control_intf = c.control_intf;
        dev->streaming_intf = c.streaming_intf;
        dev->status_interrupt_ep_address = c.status_interrupt_ep_address;
        dev->streaming_ep_address = c.streaming_ep_address;
        dev->ConfigurationValue = c.ConfigurationValue;
        LOGI("bulk_streaming_ep: %d\n", c.bulk_streaming_ep);
        // Bulk is used only for stream 0 outside configuration 2, and only if the driver offers
        // it. The payload limit then is the driver's packet size instead of the isochronous
        // default.
        if (c.bulk_streaming_ep == 0 || stream_num != 0 || c.ConfigurationValue == 2) {
            dev->uvc_ep_mode = 0;
            dev->MaxPayloadTransferSize = dev->MaxPayloadTransferSize_usb3;
            LOGI("uvc ISOC EP mode\n");
        } else {
            dev->uvc_ep_mode = 1;
            dev->max_packet_size = c.max_packet_size;
            dev->MaxPayloadTransferSize = c.max_packet_size;
            LOGI("uvc BULK EP mode, max_packet_size : %d\n", c.max_packet_size);
        }
        LOGI("ConfigurationValue: %d\n", dev->ConfigurationValue);
        LOGI("video_index: %d\n", dev->video_dev_index);
        LOGI("control_intf: %d\n", dev->control_intf);
        LOGI("streaming_intf: %d\n", dev->streaming_intf);
        LOGI("status_interrupt_ep_address: 0x%x\n", dev->status_interrupt_ep_address);
        LOGI("streaming_ep_address: 0x%x\n", dev->streaming_ep_address);
    }
    if (dev->ConfigurationValue > UVC_CONFIGURATION_MAX) {
        LOGE("bConfigurationValue error, max=%d\n", UVC_CONFIGURATION_MAX);
        // From here on the mutex and the descriptor exist, so the full uvc_close is needed. It
        // copes with a device that is neither on the list nor in a slot yet.
        uvc_close(dev);
        return nullptr;
    }
    // Several devices may share a stream number, one per configuration. The first takes the slot
    // and one of configuration 1 replaces it; a device without a slot is still reached through the
    // list.
    if (!uvc->uvc_dev[stream_num] || dev->ConfigurationValue == 1)
        uvc->uvc_dev[stream_num] = dev;
    list_add_tail(&dev->list, &uvc->dev_list);
    return dev;
}

// Completes and clamps the config before it is used: rejects fps_max above 60 and fps_min below 5,
// fills unset yuv limits from the general ones and lowers a minimum that exceeds its maximum. It
// changes the device, so the values logged in uvc_dev_init are the effective ones.
int uvc_dev_check_config(uvc_dev_t *dev)
{
    if (!dev)
        return -12;
    if (dev->fps_max > 60) {
        LOGE("fps_max <= 60\n");
        return -1;
    }
    if (dev->fps_min < 5) {
        LOGE("fps_min >= 5\n");
        return -1;
    }
    // Zeros are filled before the comparison below. With fps_min 5, yuv_fps_max 3 and yuv_fps_min
    // 0, the minimum first becomes 5 and is then lowered to 3.
    if (dev->yuv_fps_max == 0)
        dev->yuv_fps_max = dev->fps_max;
    if (dev->yuv_fps_min == 0)
        dev->yuv_fps_min = dev->fps_min;
    if (dev->yuv_fps_max < dev->yuv_fps_min)
        dev->yuv_fps_min = dev->yuv_fps_max;
    if (dev->fps_max < dev->fps_min)
        dev->fps_min = dev->fps_max;
    // Width and height are treated as a pair: if either is 0, both are replaced, so no size is
    // mixed from two sources.
    if (dev->yuv_resolution_width_min == 0 || dev->yuv_resolution_height_min == 0) {
        dev->yuv_resolution_width_min = dev->resolution_width_min;
        dev->yuv_resolution_height_min = dev->resolution_height_min;
    }
    if (dev->yuv_resolution_width_max == 0 || dev->yuv_resolution_height_max == 0) {
        dev->yuv_resolution_width_max = dev->resolution_width_max;
        dev->yuv_resolution_height_max = dev->resolution_height_max;
    }
    // Replaces the limit chosen in uvc_add_dev with the USB 2 value, or 1024 if that is 0.
    dev->MaxPayloadTransferSize =
        dev->MaxPayloadTransferSize_usb2 ? dev->MaxPayloadTransferSize_usb2 : 1024;
    return 0;
}

// Brings up one added device: check the config, set up controls and stream defaults, subscribe to
// events, set a format, start the threads, then build the descriptors. A return of -1 leaves the
// finished steps in place, to be released with uvc_close.
int uvc_dev_init(uvc_dev_t *dev)
{
    if (!dev || !dev->uvc)
        return -12;
    LOGI("uvc dev(%p) video_dev_index: %d init ...\n", (void *)dev, dev->video_dev_index);
    if (uvc_dev_check_config(dev) < 0)
        return -1;
    LOGI("ConfigurationValue: %d, stream_num: %d\n", dev->ConfigurationValue, dev->stream_num);
    LOGI("uvc_protocol = 0x%04x\n", dev->uvc_protocol);
    LOGI("uvc_ep_mode = %s\n", dev->uvc_ep_mode == 1 ? "BULK" : "ISOC");
    LOGI("MaxPayloadTransferSize_usb2 = %d\n", dev->MaxPayloadTransferSize_usb2);
    LOGI("MaxPayloadTransferSize_usb3 = %d\n", dev->MaxPayloadTransferSize_usb3);
    LOGI("MaxPayloadTransferSize_usb3_win7 = %d\n", dev->MaxPayloadTransferSize_usb3_win7);
    LOGI("usb3_isoc_speed_fast_mode = %d\n", dev->usb3_isoc_speed_fast_mode);
    LOGI("usb3_isoc_speed_multiple = %f\n", dev->usb3_isoc_speed_multiple);
    LOGI("win7_usb3_isoc_speed_multiple = %f\n", dev->win7_usb3_isoc_speed_multiple);
    LOGI("MaxPayloadTransferSize = %d\n", dev->MaxPayloadTransferSize);
    LOGI("max_format_bufsize = %d\n", dev->max_format_bufsize);
    LOGI("video_fifo_num = %d\n", dev->video_fifo_num);
    LOGI("venc_chn = %d\n", dev->venc_chn);
    LOGI("resolution_width_min = %d, resolution_height_min = %d\n", dev->resolution_width_min,
         dev->resolution_height_min);
    LOGI("resolution_width_max = %d, resolution_height_max = %d\n", dev->resolution_width_max,
         dev->resolution_height_max);
    LOGI("yuv_resolution_width_min = %d, yuv_resolution_height_min = %d\n",
         dev->yuv_resolution_width_min, dev->yuv_resolution_height_min);
    LOGI("yuv_resolution_width_max = %d, yuv_resolution_height_max = %d\n",
         dev->yuv_resolution_width_max, dev->yuv_resolution_height_max);
    LOGI("fps_min = %d, yuv_fps_min:%d\n", dev->fps_min, dev->yuv_fps_min);
    LOGI("fps_max = %d, yuv_fps_max:%d\n", dev->fps_max, dev->yuv_fps_max);
    LOGI("uvc_yuy2_enable = %d\n", dev->uvc_yuy2_enable);
    LOGI("uvc_nv12_enable = %d\n", dev->uvc_nv12_enable);
    LOGI("uvc_mjpeg_enable = %d\n", dev->uvc_mjpeg_enable);
    LOGI("uvc110_h264_enable = %d\n", dev->uvc110_h264_enable);
    LOGI("uvc110_h265_enable = %d\n", dev->uvc110_h265_enable);
    LOGI("uvc150_simulcast_en = %d\n", dev->uvc150_simulcast_en);
    if (dev->uvc150_simulcast_en) {
        LOGI("simulcast_stream_0_venc_chn = %d\n", dev->simulcast_stream_0_venc_chn);
        LOGI("simulcast_stream_1_venc_chn = %d\n", dev->simulcast_stream_1_venc_chn);
        LOGI("simulcast_stream_2_venc_chn = %d\n", dev->simulcast_stream_2_venc_chn);
    }
    if (uvc_ctrl_init(dev, nullptr) != 0) {
        LOGE("init_entity_ctrls fail\n");
        return -1;
    }
    uvc_vs_ctrl_default(dev, dev->probe);
    uvc_vs_ctrl_default(dev, dev->commit);
    // Bytes 22 to 25 of probe and commit hold the maximum payload size, low byte first. In bulk
    // mode the defaults just written are replaced with the packet size, so this has to follow
    // them: 1024 is stored as 00 04 00 00.
    if (dev->uvc_ep_mode == 1) {
        for (uint8_t *c : {dev->probe, dev->commit})
            for (int i = 0; i < 4; i++)
                c[22 + i] = (dev->max_packet_size >> (8 * i)) & 0xFF;
    }
    // With user pointer buffers 32 bytes are kept ahead of the data, with other memory types none.
    // This is derived from memory_type, so set that in the config before init.
    dev->header_offset = dev->memory_type == V4L2_MEMORY_USERPTR ? 32 : 0;
    // V4L2 delivers only subscribed events, and each type needs its own call. This comes before
    // the threads start.
    for (uint32_t t = UVC_EVENT_FIRST; t <= UVC_EVENT_LAST; t++) {
        v4l2_event_subscription sub{};
        sub.type = t;
        ugd_ioctl(dev->fd, VIDIOC_SUBSCRIBE_EVENT, &sub);
    }
    dev->sizeimage = dev->max_format_bufsize;
    // An initial format for the output queue; the buffer size requested is the configured
    // max_format_bufsize, not one computed from width and height.
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = 1920;
    fmt.fmt.pix.height = 1080;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_H264;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    fmt.fmt.pix.sizeimage = dev->max_format_bufsize;
    if (ugd_ioctl(dev->fd, VIDIOC_S_FMT, &fmt) < 0) {
        LOGE("VIDIOC_S_FMT: %s (%d) failed!\n", strerror(errno), errno);
        LOGE("uvc_v4l2_init fail\n");
        return -1;
    }
    if (uvc_start_threads(dev) != 0) {
        LOGE("uvc_video_init fail\n");
        return -1;
    }
    if (uvc_send_stream_ops_int(dev) != 0) {
        LOGE("uvc_send_stream_ops_int fail\n");
        return -1;
    }
    // A failure here, or with the serial number below, is logged but does not stop the device from
    // coming up.
    if (reset_uvc_descriptor(dev, 1, 1) != 0)
        LOGE("reset_uvc_descriptor fail!\n");
    if (dev->stream_num == 0 && reset_usb_sn(dev) != 0)
        LOGE("reset_usb_sn fail!\n");
    // Set last, so it stays 0 if one of the steps above returned early.
    dev->init_flag = 1;
    LOGI("uvc dev init ok\n");
    return 0;
}

// Initialises the devices in the order they were added and stops at the first failure. The global
// init_flag then stays 0, and the setters that test it keep refusing; devices already started
// remain up until uvc_free.
int uvc_dev_init_all(uvc_t *uvc)
{
    if (!uvc)
        return -12;
    LOGI("ChipId:%#x\n\n", uvc->ChipId);
    LOGI("memory page size: %ld\n\n", sysconf(_SC_PAGESIZE));
    uvc_dev_t *d;
    FOR_EACH_DEV(uvc, d)
    {
        if (uvc_dev_init(d) != 0) {
            LOGE("uvc_dev_init fail, video_dev_index:%d\n\n", d->video_dev_index);
            return -1;
        }
        // With the Windows 7 option on, a configuration 3 device goes through init and is then
        // closed and deleted, so pointers to it kept from uvc_add_dev become invalid.
        if (d->ConfigurationValue == 3 && uvc->win7_usb3_enable)
            uvc_close(d);
    }
    uvc->init_flag = 1;
    LOGI("uvc init OK!\n");
    return 0;
}

// Ends and deletes a device; a null pointer is accepted. The order counts: streaming and threads
// stop before the buffers, controls and descriptors they could use are released, and the file
// descriptor is closed after that. The pointer must not be used afterwards.
void uvc_close(uvc_dev_t *dev)
{
    if (!dev)
        return;
    LOGI("enter\n");
    dev->init_flag = 0;
    if (dev->uvc_stream_on)
        uvc_video_stream(dev, 0);
    uvc_stop_threads(dev);
    pthread_mutex_lock(&dev->mutex);
    uvc_video_reqbufs(dev, 0);
    pthread_mutex_unlock(&dev->mutex);
    uvc_forget_send_ops(dev);
    uvc_ctrl_free(dev);
    if (dev->uvc) {
        // Clears each slot that refers to this device, so lookups by stream number find null
        // instead of freed memory. Another device of the same stream is not moved up into the
        // slot.
        for (uint32_t i = 0; i < UVC_VIDEO_STREAM_MAX; i++)
            if (dev->uvc->uvc_dev[i] == dev)
                dev->uvc->uvc_dev[i] = nullptr;
    }
    list_del(&dev->list);
    if (dev->fd >= 0)
        ugd_close(dev->fd);
    uvc_free_descriptors(dev);
    pthread_mutex_destroy(&dev->mutex);
    LOGI("leave\n");
    LOGI("uvc_close!\n\n");
    delete dev;
}

// Closes all remaining devices and then the object itself. The slot array goes after the loop
// because uvc_close still writes to it.
int uvc_free(uvc_t *uvc)
{
    if (!uvc) {
        LOGE("uvc == NULL\n\n");
        return -12;
    }
    uvc_dev_t *d;
    FOR_EACH_DEV(uvc, d)
    {
        uvc_close(d);
    }
    delete[] uvc->uvc_dev;
    pthread_mutex_destroy(&uvc->event_mutex);
    delete uvc;
    return 0;
}

int uvc_usb_connet(uvc_t *uvc)
{
    LOGI("connec usb\n\n");
    return set_usb_state(uvc, UVC_USB_STATE_CONNECT);
}

int uvc_usb_reconnet(uvc_t *uvc)
{
    LOGI("reconnet usb\n\n");
    return set_usb_state(uvc, UVC_USB_STATE_CONNECT_RESET);
}

int uvc_usb_disconnet(uvc_t *uvc)
{
    LOGI("connec usb\n\n");
    return set_usb_state(uvc, UVC_USB_STATE_DISCONNECT);
}

// Switches the devices of configuration 1 to UVC 1.00, 1.10 or 1.50, given as BCD (0x0150 is
// 1.50). Other values, or a call before uvc_dev_init_all, return -1. Devices already on that
// version are skipped, so repeating a call does not disturb the connection.
int uvc_set_protocol(uvc_t *uvc, uint16_t protocol)
{
    if (!uvc || !uvc->init_flag) {
        LOGE("error uvc init_flag:%d\n\n", uvc ? uvc->init_flag : 0);
        return -1;
    }
    if (protocol != 0x0100 && protocol != 0x0110 && protocol != 0x0150) {
        LOGE("error uvc_protocol:0x%x\n", protocol);
        return -1;
    }
    bool changed = false;
    uvc_dev_t *d;
    FOR_EACH_DEV(uvc, d)
    {
        if (d->ConfigurationValue != 1 || d->uvc_protocol == protocol)
            continue;
        d->uvc_protocol = protocol;
        changed = true;
        // Rebuilds the control part only; the flag for the streaming lists is 0. An error returns
        // before the reconnect, with the new version already stored in this device.
        if (reset_uvc_descriptor(d, 1, 0) != 0) {
            LOGE("reset_uvc_descriptor fail!\n");
            return -1;
        }
    }
    // The host reads descriptors while it enumerates, so it sees the new ones only after a
    // reconnect. One is enough for all changed devices.
    if (changed)
        uvc_usb_reconnet(uvc);
    return 0;
}

// Changes the speed settings of the isochronous devices and leaves bulk ones alone. No descriptor
// is rebuilt and no reconnect follows.
int set_usb3_isoc_speed_fast_mode(uvc_t *uvc, uint8_t on)
{
    if (!uvc || !uvc->init_flag) {
        LOGE("error uvc init_flag:%d\n\n", uvc ? uvc->init_flag : 0);
        return -1;
    }
    uvc_dev_t *d;
    FOR_EACH_DEV(uvc, d)
    {
        if (d->uvc_ep_mode == 1)
            continue;
        // Turning the mode on puts both super speed limits back to their defaults, overriding
        // configured ones, but only when uvc_s2_enable is off. Turning it off leaves them as they
        // are.
        if (!uvc->uvc_s2_enable && on) {
            d->MaxPayloadTransferSize_usb3 = 39936;
            d->MaxPayloadTransferSize_usb3_win7 = 32768;
        }
        d->usb3_isoc_speed_fast_mode = on;
        // The general factor is 1.5 with the mode on and 1.2 with it off; the Windows 7 factor is
        // 1.2 either way.
        d->usb3_isoc_speed_multiple = on ? 1.5f : 1.2f;
        d->win7_usb3_isoc_speed_multiple = 1.2f;
    }
    return 0;
}

// Selects the super speed packet size form for configuration 1. Configuration 3 always uses the
// Windows 7 form and the others never do, so they are skipped, as are bulk devices, which have no
// such alternate settings.
int uvc_set_usb3_isoc_win7_mode(uvc_t *uvc, uint8_t on)
{
    if (!uvc || !uvc->init_flag) {
        LOGE("error uvc init_flag:%d\n\n", uvc ? uvc->init_flag : 0);
        return -1;
    }
    bool changed = false;
    uvc_dev_t *d;
    FOR_EACH_DEV(uvc, d)
    {
        if (d->uvc_ep_mode == 1 || d->ConfigurationValue != 1 || d->usb3_isoc_win7_mode == on)
            continue;
        d->usb3_isoc_win7_mode = on;
        changed = true;
        // Both list flags are 0: the mode affects the endpoint packet sizes that
        // uvc_copy_descriptors picks, not the control or format lists.
        if (reset_uvc_descriptor(d, 0, 0) != 0) {
            LOGE("reset_uvc_descriptor fail!\n");
            return -1;
        }
    }
    if (changed)
        uvc_usb_reconnet(uvc);
    return 0;
}

// A null function is refused here and in the two setters below, so a callback can be replaced but
// not removed.
int uvc_set_event_callback(uvc_t *uvc, uvc_event_callback_t fn)
{
    if (!uvc || !fn)
        return -12;
    uvc->event_callback = fn;
    return 0;
}

int uvc_set_stream_callback(uvc_t *uvc, uvc_stream_callback_t fn)
{
    if (!uvc || !fn)
        return -12;
    uvc->stream_callback = fn;
    return 0;
}

int uvc_set_request_callback(uvc_t *uvc, uvc_request_callback_t fn)
{
    if (!uvc || !fn)
        return -12;
    uvc->request_callback = fn;
    return 0;
}

int uvc_get_usb_speed(uvc_t *uvc, uint32_t *out)
{
    if (!uvc || !out)
        return -12;
    *out = uvc->usb_speed;
    return 0;
}

int uvc_get_connect_state(uvc_t *uvc, uint32_t *out)
{
    if (!uvc || !out)
        return -12;
    *out = uvc->usb_connected;
    return 0;
}

int uvc_get_configuration_value(uvc_t *uvc, uint32_t *out)
{
    if (!uvc || !out)
        return -12;
    *out = uvc->ConfigurationValue;
    return 0;
}

// Reports the version of the device in slot 0, so it fails with -12 until stream 0 has been added.
int uvc_get_protocol(uvc_t *uvc, uint16_t *out)
{
    if (!uvc || !out || !uvc->uvc_dev[0])
        return -12;
    *out = uvc->uvc_dev[0]->uvc_protocol;
    return 0;
}

// Tells two cases apart: -1 for an index beyond the configured streams, -12 for a valid index
// whose slot is empty.
int uvc_get_stream_on(uvc_t *uvc, uint32_t index, uint32_t *out)
{
    if (!uvc || !out)
        return -12;
    if (index >= uvc->uvc_video_stream_max)
        return -1;
    if (!uvc->uvc_dev[index])
        return -12;
    *out = uvc->uvc_dev[index]->uvc_stream_on;
    return 0;
}

// Walks the list rather than the slots, so a device that shares its stream number with another is
// counted too. A null object counts as not streaming.
int uvc_any_stream_on(uvc_t *uvc)
{
    if (!uvc)
        return 0;
    uvc_dev_t *d;
    FOR_EACH_DEV(uvc, d)
    {
        if (d->uvc_stream_on)
            return 1;
    }
    return 0;
}

// The index is the speed code itself, for example 3 for high-speed and 5 for super-speed; codes
// from 6 up give "unknown". The strings are static and must not be freed.
const char *usb_speed_name(uint32_t speed)
{
    static const char *const names[] = {"unknown-speed", "low-speed",      "full-speed",
                                        "high-speed",    "wireless-speed", "super-speed"};
    return speed < 6 ? names[speed] : "unknown";
}

// Covers the request error codes 0 to 8 in table order; larger values give "unknown", so the
// result can go straight into a log call.
const char *uvc_request_error_name(uint32_t code)
{
    static const char *const names[] = {"No error",        "Not ready",    "Wrong state",
                                        "Power",           "Out of range", "Invalid unit",
                                        "Invalid control", "Invalid Request",
                                        "Invalid value within range"};
    return code < 9 ? names[code] : "unknown";
}

const char *uvc_fcc_name(uint32_t fcc)
{
    switch (fcc) {
    case V4L2_PIX_FMT_YUYV: return "YUYV";
    case V4L2_PIX_FMT_NV12: return "NV12";
    case V4L2_PIX_FMT_MJPEG: return "MJPEG";
    case V4L2_PIX_FMT_H264: return "H.264";
    // This code and the infrared ones below are built from their four characters instead of a V4L2
    // constant, and must match the value the format code uses exactly.
    case v4l2_fourcc('H', '2', '6', '5'): return "H.265";
    case v4l2_fourcc('I', 'R', 'L', '8'): return "L8_IR";
    case v4l2_fourcc('I', 'R', '1', '6'): return "L16_IR";
    case v4l2_fourcc('I', 'R', 'M', 'J'): return "MJPEG_IR";
    default: return "unknown";
    }
}

const char *uvc_request_name(uint32_t request)
{
    // Only the low byte is compared, so a wider value with the request in its low byte works as
    // well: 0x0181 gives "GET CUR".
    switch (request & 0xFF) {
    case 0x01: return "SET CUR";
    case 0x81: return "GET CUR";
    case 0x82: return "GET MIN";
    case 0x83: return "GET MAX";
    case 0x84: return "GET RES";
    case 0x85: return "GET LEN";
    case 0x86: return "GET INFO";
    case 0x87: return "GET DEF";
    default: return "unknown request";
    }
}

const char *uvc_event_name(uint32_t type)
{
    static const char *const names[] = {"CONNECT",   "DISCONNECT", "STREAMON",
                                        "STREAMOFF", "SETUP",      "DATA"};
    // Event types are numbered from V4L2_EVENT_PRIVATE_START, and the offset is the table index:
    // start + 4 gives "SETUP". Both bounds are tested before the subtraction, which keeps the
    // index within 0 to 5.
    if (type >= V4L2_EVENT_PRIVATE_START && type < V4L2_EVENT_PRIVATE_START + 6)
        return names[type - V4L2_EVENT_PRIVATE_START];
    return "unknown event";
}
