/*
 * Packs each call about a gadget device into a fixed-size record and hands it to the driver
 * through ugd_ioctl on the device's descriptor. Status and EP0 data are length-checked and copied
 * into a local record first. Descriptor sets need a longer exchange: the driver first names the
 * address of its copy, then an image holding pointers for that address is sent in chunks. The one
 * device field written here is simulcast_enable, after the driver has accepted the value. No
 * function here takes the device mutex, so the order of requests is up to the callers.
 */
#include "uvc_ioctl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_ioctl.h"

// Linux request codes carry the record size in bits 16 to 29, so these asserts pin the layouts
// shared with the driver. 0x40405501 holds 0x40, a 64-byte record; a field added to that struct
// changes the code and stops the build here.
static_assert(UVCIOC_SEND_RESPONSE == 0x40405501);
static_assert(UVCIOC_USB_STATE == 0x40045502);
static_assert(UVCIOC_SET_SIMULCAST == 0x40045507);
static_assert(UVCIOC_SEND_STATUS == 0x40405508);
static_assert(UVCIOC_GET_UVC_CONFIG == 0x80345509);
static_assert(UVCIOC_SET_UVC_DESCRIPTOR == 0x4020550A);
static_assert(UVCIOC_SET_USB_SN == 0x4044550B);
static_assert(UVCIOC_GET_USB_LINK_STATE == 0x8004550C);
static_assert(UVCIOC_SET_REQBUFS_CONFIG == 0x400C550D);
static_assert(UVCIOC_SET_REQBUFS_ADDR == 0x4010550E);
static_assert(UVCIOC_SET_REQBUFS_BUF_USED == 0x4008550F);
static_assert(UVCIOC_SEND_EP0_DATA == 0x50005510);
static_assert(UVCIOC_RECEIVE_EP0_DATA == 0xD0005511);
static_assert(UVCIOC_SET_UVC_DESC_BUF == 0xCFF85512);
static_assert(UVCIOC_SET_WINDOWS_HELLO_ENABLE == 0x40045513);
static_assert(UVCIOC_SET_UVC_PTS_COPY == 0x40045514);

// Maps a null device to descriptor -1, so wrappers that need nothing but the descriptor don't
// dereference it.
static int dev_fd(const uvc_dev_t *dev) { return dev ? dev->fd : -1; }

int uvc_ioctl_send_response(uvc_dev_t *dev, uvc_request_data *resp)
{
    int ret = ugd_ioctl(dev_fd(dev), UVCIOC_SEND_RESPONSE, resp);
    if (ret < 0)
        ucam_log_err("%-4d %s UVCIOC_S_EVENT failed: %s (%d)\n", __LINE__, __func__,
                     strerror(errno), errno);
    // Handed through unchanged, so a caller can tell apart non-negative results as well.
    return ret;
}

int uvc_ioctl_set_usb_state(uvc_dev_t *dev, uint32_t state)
{
    if (ugd_ioctl(dev_fd(dev), UVCIOC_USB_STATE, &state) < 0) {
        ucam_log_err("%-4d %s Unable to set USB_STATE_CONNECT_RESET: %s (%d).\n", __LINE__,
                     __func__, strerror(errno), errno);
        return -1;
    }
    return 0;
}

int uvc_set_simulcast_enable(uvc_dev_t *dev, uint32_t enable)
{
    if (ugd_ioctl(dev_fd(dev), UVCIOC_SET_SIMULCAST, &enable) < 0) {
        ucam_log_err("%-4d %s UVCIOC_SET_SIMULCAST_ENABLE: %s (%d) failed\n", __LINE__, __func__,
                     strerror(errno), errno);
        return -1;
    }
    // Stored after the driver agreed, so a failed request leaves the old value. The senders read
    // this field to decide whether a frame gets a layer marker.
    dev->simulcast_enable = (uint8_t)enable;
    ucam_log_info("%-4d %s simulcast_en:%#x\n", __LINE__, __func__, enable);
    return 0;
}

int uvc_ioctl_send_status(uvc_dev_t *dev, const void *data, uint32_t length)
{
    // Null data is accepted with length 0, which sends an empty packet; null data with a length is
    // refused before the copy.
    if (length > 52 || (!data && length)) {
        ucam_log_err("%-4d %s length out of range! length = %d\n", __LINE__, __func__,
                     (int)length);
        return -1;
    }
    // Zeroed first, so bytes behind the given length reach the driver as zeros.
    uvc_status_packet p{};
    p.length = length;
    if (length)
        memcpy(p.data, data, length);
    if (ugd_ioctl(dev_fd(dev), UVCIOC_SEND_STATUS, &p) < 0) {
        ucam_log_err("%-4d %s UVCIOC_SEND_STATUS failed: %s (%d)\n", __LINE__, __func__,
                     strerror(errno), errno);
        return -1;
    }
    return 0;
}

int uvc_send_video_control_status(uvc_dev_t *dev, const void *data, uint32_t length)
{
    // Tested here as well as in the sender, so an oversized packet fails at once instead of going
    // through the wait and the second attempt.
    if (length > 52) {
        ucam_log_err("%-4d %s length out of range! length = %d\n", __LINE__, __func__,
                     (int)length);
        return -1;
    }
    ucam_log_info("%-4d %s send video control status, length = %d\n", __LINE__, __func__,
                  (int)length);
    if (uvc_ioctl_send_status(dev, data, length) == 0)
        return 0;
    // The wait blocks the calling thread. A signal may cut it short, in which case the retry just
    // comes sooner; the second result is final.
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    return uvc_ioctl_send_status(dev, data, length);
}

int uvc_ioctl_get_uvc_config(uvc_dev_t *dev, uvc_gadget_config *config)
{
    if (!config || ugd_ioctl(dev_fd(dev), UVCIOC_GET_UVC_CONFIG, config) < 0) {
        ucam_log_err("%-4d %s get_uvc_config error!\n", __LINE__, __func__);
        return -1;
    }
    return 0;
}

int uvc_ioctl_get_usb_link_state(uvc_dev_t *dev, uint32_t *state)
{
    if (!state || ugd_ioctl(dev_fd(dev), UVCIOC_GET_USB_LINK_STATE, state) < 0) {
        ucam_log_err("%-4d %s uvc_ioctl_get_usb_link_state error!\n", __LINE__, __func__);
        return -1;
    }
    return 0;
}

int uvc_ioctl_set_reqbufs_config(uvc_dev_t *dev)
{
    if (!dev)
        return -1;
    // Just these two fields are taken from the device's settings; the rest of the record stays
    // zero.
    uvc_reqbufs_config c{};
    c.word = dev->reqbufs_config.word;
    c.header_offset = dev->reqbufs_config.header_offset;
    if (ugd_ioctl(dev->fd, UVCIOC_SET_REQBUFS_CONFIG, &c) < 0) {
        ucam_log_err("%-4d %s set uvc reqbufs_config error!\n", __LINE__, __func__);
        return -1;
    }
    return 0;
}

int uvc_ioctl_set_reqbufs_addr(uvc_dev_t *dev, uint32_t index, uint64_t phys, uint32_t length)
{
    uvc_reqbufs_addr a{};
    a.index = index;
    a.phys = phys;
    a.length = length;
    if (ugd_ioctl(dev_fd(dev), UVCIOC_SET_REQBUFS_ADDR, &a) < 0) {
        ucam_log_err("%-4d %s set uvc ddr_to_usb error!\n", __LINE__, __func__);
        return -1;
    }
    return 0;
}

// bytesused is the total filled so far, not an increment: memcpy_and_qbuf calls this repeatedly
// for one buffer with a growing count.
int uvc_ioctl_set_reqbufs_buf_used(uvc_dev_t *dev, uint32_t index, uint32_t bytesused)
{
    uvc_reqbufs_used u{index, bytesused};
    if (ugd_ioctl(dev_fd(dev), UVCIOC_SET_REQBUFS_BUF_USED, &u) < 0) {
        ucam_log_err("%-4d %s set ioctl error!\n", __LINE__, __func__);
        return -1;
    }
    return 0;
}

int uvc_send_ep0_data(uvc_dev_t *dev, const void *data, uint32_t length)
{
    // make_unique zeroes the record and frees it on each return path. By its request code the
    // record is 0x1000, or 4096, bytes long.
    auto rec = std::make_unique<uvc_ep0_data>();
    if (length > sizeof rec->data || (!data && length)) {
        ucam_log_err("%-4d %s uvc_send_ep0_data error!\n", __LINE__, __func__);
        return -1;
    }
    rec->length = length;
    if (length)
        memcpy(rec->data, data, length);
    if (ugd_ioctl(dev_fd(dev), UVCIOC_SEND_EP0_DATA, rec.get()) < 0) {
        ucam_log_err("%-4d %s uvc_send_ep0_data error!\n", __LINE__, __func__);
        return -1;
    }
    return 0;
}

int uvc_receive_ep0_data(uvc_dev_t *dev, void *data, uint32_t length)
{
    auto rec = std::make_unique<uvc_ep0_data>();
    if (length > sizeof rec->data || (!data && length)) {
        ucam_log_err("%-4d %s uvc_receive_ep0_data error!\n", __LINE__, __func__);
        return -1;
    }
    rec->length = length;
    int n = ugd_ioctl(dev_fd(dev), UVCIOC_RECEIVE_EP0_DATA, rec.get());
    // A short transfer counts as a failure: if 26 bytes are asked for and 22 arrive, the result is
    // -1 and the caller's buffer stays untouched.
    if (n < 0 || (uint32_t)n != length) {
        ucam_log_err("%-4d %s uvc_receive_ep0_data error!\n", __LINE__, __func__);
        return -1;
    }
    if (length)
        memcpy(data, rec->data, length);
    return 0;
}

// Works in two phases with the same request: the first call announces speed and total size and
// brings back an address, the later ones carry the image built for that address.
int uvc_ioctl_set_uvc_desc_buf_mode(uvc_dev_t *dev, const uvc_desc_set_t *set)
{
    if (!dev || !set || (!set->data && set->bytes))
        return -1;
    // One 8-byte pointer per descriptor plus a null entry: 3 descriptors give a table of 32 bytes,
    // and with 23 bytes of descriptors the total is 55.
    const uint32_t table = (set->count + 1) * 8;
    const uint32_t total = table + set->bytes;
    ucam_log_info("%-4d %s uvc_ioctl_set_uvc_descriptor, config : %d, length : %d\n", __LINE__,
                  __func__, (int)dev->ConfigurationValue, (int)total);

    auto rec = std::make_unique<uvc_desc_buf>();
    memset(rec.get(), 0, sizeof *rec);
    rec->speed = set->speed;
    rec->total = total;
    // A failure is just logged here. The record was zeroed, so an address the driver did not fill
    // in reads as 0 and ends the call below.
    if (ugd_ioctl(dev->fd, UVCIOC_SET_UVC_DESC_BUF, rec.get()) < 0)
        ucam_log_err("%-4d %s ioctl error!\n", __LINE__, __func__);
    const uint64_t addr = rec->addr;
    if (addr == 0) {
        ucam_log_err("%-4d %s set uvc descriptor error!\n", __LINE__, __func__);
        return -1;
    }

    // The driver's image: a null-terminated pointer table valid in its address space, then
    // the packed descriptors. The walk follows bLength; a zero length ends it, and so does a
    // descriptor that would run past the data or past the table's room.
    std::vector<uint8_t> image;
    try {
        image.assign(total, 0);
    } catch (const std::bad_alloc &) {
        ucam_log_err("%-4d %s malloc error!\n", __LINE__, __func__);
        return -1;
    }
    if (set->bytes)
        memcpy(image.data() + table, set->data, set->bytes);
    // With lengths 9, 7 and 7 behind a 32-byte table, the entries become addr+32, addr+41 and
    // addr+48. If the walk stops early, the remaining entries stay zero, so the table is still
    // null-terminated.
    uint32_t off = 0, n = 0;
    while (off < set->bytes && n < set->count) {
        uint8_t len = set->data[off];
        if (len == 0 || off + len > set->bytes)
            break;
        uint64_t p = addr + table + off;
        // Copied bytewise because the image is a plain byte array.
        memcpy(image.data() + (size_t)n * 8, &p, 8);
        off += len;
        n++;
    }

    for (uint32_t pos = 0; pos < total; pos += sizeof rec->data) {
        uint32_t len = total - pos < sizeof rec->data ? total - pos : (uint32_t)sizeof rec->data;
        // The request is read-write, so the driver may have altered the record; its header fields
        // are set again for each chunk. In a shorter last chunk the tail of data still holds older
        // bytes, and chunk_len marks where the valid part ends.
        rec->speed = set->speed;
        rec->addr = addr;
        rec->offset = pos;
        rec->total = total;
        rec->chunk_len = len;
        memcpy(rec->data, image.data() + pos, len);
        if (ugd_ioctl(dev->fd, UVCIOC_SET_UVC_DESC_BUF, rec.get()) < 0) {
            ucam_log_err("%-4d %s ioctl error!\n", __LINE__, __func__);
            ucam_log_err("%-4d %s set uvc descriptor error!\n", __LINE__, __func__);
            return -1;
        }
    }
    return 0;
}

int uvc_set_windows_hello_metadata_enable(uvc_dev_t *dev, uint32_t enable)
{
    if (ugd_ioctl(dev_fd(dev), UVCIOC_SET_WINDOWS_HELLO_ENABLE, &enable) < 0) {
        ucam_log_err("%-4d %s UVCIOC_SET_WINDOWS_HELLO_ENABLE: %s (%d) failed\n", __LINE__,
                     __func__, strerror(errno), errno);
        return -1;
    }
    return 0;
}

int uvc_set_uvc_pts_copy_enable(uvc_dev_t *dev, uint32_t enable)
{
    if (ugd_ioctl(dev_fd(dev), UVCIOC_SET_UVC_PTS_COPY, &enable) < 0) {
        ucam_log_err("%-4d %s UVCIOC_SET_UVC_PTS_COPY: %s (%d) failed\n", __LINE__, __func__,
                     strerror(errno), errno);
        return -1;
    }
    return 0;
}

void uvc_build_usb_sn(const uvc_t *uvc, char out[64])
{
    // Bits 0 and 3 are set in each case, the others follow the enabled functions. With audio alone
    // at 48000 Hz the word is 0x49, and rate code 2 shifted by 11 adds 0x1000, giving 0x1049.
    uint16_t w = 1u | (uvc->uvc_s2_enable ? 1u << 1 : 0) | (uvc->uvc_v150_enable ? 1u << 2 : 0) |
                 1u << 3 | (uvc->wyv_hid_enable ? 1u << 4 : 0) | (uvc->dfu_enable ? 1u << 5 : 0) |
                 (uvc->uac_enable ? 1u << 6 : 0);
    if (uvc->uac_enable && uvc->uac_sample_rate) {
        int code = 0;
        // A rate not listed keeps code 0, the same as having no rate callback.
        switch (uvc->uac_sample_rate(const_cast<uvc_t *>(uvc))) {
        case 44100: code = 1; break;
        case 48000: code = 2; break;
        case 32000: code = 3; break;
        default: break;
        }
        w |= (uint16_t)(code << 11);
    }
    // At most 63 characters go to the driver, then the terminating zero.
    char full[96];
    // The precision bounds the read, so serial_number needs no terminating zero. After eight
    // leading hex digits, 55 characters of it fit into the 63 that are kept.
    snprintf(full, sizeof full, "%04x%04x%.*s", uvc->usb_bcd, w, (int)sizeof uvc->serial_number,
             uvc->serial_number);
    memcpy(out, full, 63);
    out[63] = 0;
}

int reset_usb_sn(uvc_dev_t *dev)
{
    if (!dev || !dev->uvc)
        return -1;
    // A disabled feature is a success, not an error; the driver's serial string is left alone.
    if (!dev->uvc->reset_usb_sn_enable)
        return 0;
    uvc_usb_sn sn{};
    uvc_build_usb_sn(dev->uvc, sn.sn);
    // The length counts the whole field, terminating zero included.
    sn.length = 64;
    ucam_log_info("%-4d %s usb_sn_string: %s\n\n", __LINE__, __func__, sn.sn);
    if (ugd_ioctl(dev->fd, UVCIOC_SET_USB_SN, &sn) < 0) {
        ucam_log_err("%-4d %s ioctl UVCIOC_SET_USB_SN error!\n", __LINE__, __func__);
        return -1;
    }
    return 0;
}
