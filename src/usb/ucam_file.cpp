/*
 * Moves video and microphone audio to the USB host by two routes: calls into the UVC/UAC library,
 * and requests to an FPGA bridge behind /dev/nfc. Encoded frames enter at send_pack2usb, which
 * offers slot 0 to the library and can pass either slot on to the bridge; raw frames come from a
 * capture thread through uvc_send_yuy2. The bridge's register words are mirrored in atomics, so
 * one field can be changed while the rest of the last word is kept. ucam_file_init has to succeed
 * before most bridge requests are issued. Separate mutexes guard the frame size, the bridge
 * descriptor and the capture thread.
 */
#include "usb/ucam_file.h"

#include "config/parse_config.h"
#include "krv_log.h"
#include "krv_path.h"
#include "nfc_dev.h"
#include "ucam_log.h"
#include "usb/ucam_app.h"
#include "usb/uvc_api_stream.h"
#include "uvc_api.h"
#include "uvc_dev.h"
#include "uvc_event.h"
#include "uvc_video.h"
#include "video/krv_avi/krv_yuv_cap.h"
#include "video/krv_video.h"
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#define TAG "ucam"
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// ---- USB frame size ----
std::mutex g_size_lock;
// Read and written under g_size_lock, so stream, width and height always come from the same
// update.
int g_stream = 0, g_width = 640, g_height = 360;

// Maps a frame size to the picture-size index stored in gConfig_size: main is used for stream 0,
// sub for stream 1. 1920x1080 gives 17 on stream 0 but 7 on stream 1, the index that 640x480 has.
struct size_code {
    int w, h, main, sub;
};
const size_code kSizeCodes[] = {{1920, 1080, 17, 7}, {1280, 720, 16, 7}, {3840, 2160, 22, 7}, {2560, 1440, 20, 7},
                                {1024, 576, 27, 7},  {960, 540, 30, 30}, {720, 480, 4, 4},    {720, 408, 32, 32},
                                {640, 480, 7, 7},    {640, 360, 33, 33}, {480, 320, 36, 36},  {320, 240, 6, 6}};

// ---- bridge ----
std::mutex g_nfc_lock;
// -1 means closed. Touched only under g_nfc_lock.
int g_nfc_fd = -1;
std::atomic<int> ucam_file_init_flag{0};
// Bits 0-15 hold the packet size of stream 1, bits 16-29 that of stream 2, bit 30 the two-stream
// switch, bit 31 is set for endpoint mode 1. The start value therefore means sizes 16384 and 3072,
// two-stream off, mode bit on.
std::atomic<uint32_t> g_packet_word{0x8C004000u};
// Last format word asked for: size code in bits 0-7, the two frame parameters in bits 8-15 and
// 16-23, the format above them. Zero stands for closed.
std::atomic<uint32_t> fpga_nfc_reg42{0};
uint8_t g_frame_param1 = 0, g_frame_param2 = 0;
uint8_t g_ep_mode = 0, g_stream2_en = 0;
std::atomic<int> g_first_idr[2];
std::atomic<uint32_t> g_send_errors{0};

// The lock is held across the ioctl so that ucam_file_exit cannot close the descriptor in the
// middle of a request. The mutex is not recursive: callers must not hold it.
int nfc_request(unsigned long req, void *arg)
{
    std::lock_guard<std::mutex> l(g_nfc_lock);
    if (g_nfc_fd < 0)
        return -1;
    return nfc_dev_ioctl(g_nfc_fd, req, arg);
}

int nfc_request_value(unsigned long req, uint32_t value)
{
    int r = nfc_request(req, &value);
    if (r != 0)
        KRV_SYSLOG(LOG_ERR, TAG, "erro ioctl req:0x%lx ret:0x%x\n\n", req, (unsigned)r);
    return r;
}

// ---- capture thread ----
std::mutex g_cap_lock;
std::thread g_cap_thread;
// 1 when a stop was requested or no capture is running; the thread also sets it when it ends by
// itself.
std::atomic<int> g_cap_stop{1};

// One success resets the counter, so it counts failures in a row: three errors and then a good
// send read as 0.
void count_send_result(int r)
{
    if (r == 0) {
        g_send_errors = 0;
        return;
    }
    KRV_SYSLOG(LOG_ERR, TAG, "uvc_send_stream error, ret=%d\n", r);
    g_send_errors++;
    if (r == -31)
        if (uvc_dev_t *d = ucam_app_stream_dev(0))
            uvc_stream_off_all(d);
}

// Accepts null as "not streaming", so a device lookup can be passed in unchecked.
bool dev_streaming(uvc_dev_t *d) { return d && uvc_get_dev_stream_on(d); }

// The size is sampled once at the start, so a later set_width_height takes effect only with a new
// thread. The loop ends on the stop flag or when the device stops streaming; the finished thread
// still has to be joined.
void uvc_cap_yuv_thread()
{
    pthread_setname_np(pthread_self(), "uvc_cap_yuv");
    int w = 0, h = 0;
    get_width_height(&w, &h);
    const int buf = get_show_flag() == 2 ? 4 : 3;
    KRV_SYSLOG(LOG_INFO, TAG, "thread width :%d height:%d \n", w, h);
    while (!g_cap_stop.load() && dev_streaming(ucam_app_stream_dev(0))) {
        const int size[2] = {w, h};
        if (krv_cap_one_yuv(buf, size) == 0) {
            // The data pointer stays null here because uvc_send_yuy2 fills it from its second
            // argument. The send result is ignored, so a failed frame is dropped and the loop goes
            // on.
            uvc_raw_frame_t f{UVC_RAW_NV12, (uint16_t)w, (uint16_t)h, nullptr};
            uvc_send_yuy2(&f, get_cap_yuv_addr(0));
        }
        // Runs after a failed capture too, which keeps the loop from spinning at full speed.
        usleep(1000);
    }
    KRV_SYSLOG(LOG_INFO, TAG, "thread exit\n");
    g_cap_stop = 1;
}

// Takes byte 4 as the NAL header, which assumes a four-byte start code. H.265 keeps the type in
// bits 1-6 and must show 32 (VPS): 0x40 >> 1 = 32. H.264 uses the low five bits and must show 7
// (SPS): 0x67 & 0x1F = 7.
bool is_h26x_param_frame(const uint8_t *p, uint32_t size, bool h265)
{
    if (size < 5)
        return false;
    return h265 ? ((p[4] >> 1) & 0x3F) == 32 : (p[4] & 0x1F) == 7;
}

} // namespace

// ---- USB frame size ----

void set_width_height(int stream, int width, int height)
{
    std::lock_guard<std::mutex> l(g_size_lock);
    g_stream = stream, g_width = width, g_height = height;
    KRV_SYSLOG(LOG_INFO, TAG, "g_stream: %d ,g_width: %d, g_height: %d\n", stream, width, height);
}

// Either pointer may be null when only one value is wanted.
void get_width_height(int *width, int *height)
{
    std::lock_guard<std::mutex> l(g_size_lock);
    if (width)
        *width = g_width;
    if (height)
        *height = g_height;
}

int update_all_resolution(void)
{
    std::lock_guard<std::mutex> l(g_size_lock);
    if (g_stream != 0 && g_stream != 1)
        return g_stream;
    int size[2] = {0, 0};
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[g_stream], size);
    if (size[0] == g_width && size[1] == g_height) {
        KRV_SYSLOG(LOG_INFO, TAG, "##no change width, height\n");
        return 1;
    }
    KRV_SYSLOG(LOG_INFO, TAG, "enter g_stream:[%d],g_width:[%d],g_height:[%d]\n", g_stream, g_width, g_height);
    // Default for sizes not in the table: 800x600 on stream 0 gets 17, the index of 1920x1080, and
    // the function still returns 0.
    int code = g_stream == 0 ? 17 : 7;
    for (const size_code &s : kSizeCodes)
        if (s.w == g_width && s.h == g_height)
            code = g_stream == 0 ? s.main : s.sub;
    g_media_config.gConfig_size[g_stream] = code;
    return 0;
}

// Only 1280x720 and 2560x1440 keep their size; anything else, such as 640x360, is output as
// 1920x1080. Both pointers must be non-null, and text needs room for the result without a length
// check: "1080p30" takes 8 bytes.
void get_vo_format(char *text, int *width, int *height)
{
    int w = 0, h = 0;
    get_width_height(&w, &h);
    const int fps = get_framerate(0);
    if (w == 1280 && h == 720) {
        sprintf(text, "720p%d", fps);
    } else if (w == 2560 && h == 1440) {
        // The rate is fixed at 30 here, whatever get_framerate returned.
        sprintf(text, "4mp%d", 30);
    } else {
        sprintf(text, "1080p%d", fps);
        w = 1920, h = 1080;
    }
    *width = w;
    *height = h;
    KRV_SYSLOG(LOG_INFO, TAG, "yuv set vo format %s\n\n", text);
}

// ---- bridge ----

int nfc_init(void)
{
    std::lock_guard<std::mutex> l(g_nfc_lock);
    // A repeated call keeps the open descriptor, so ucam_file_init can run again without leaking
    // one.
    if (g_nfc_fd >= 0)
        return 0;
    g_nfc_fd = nfc_dev_open(krv_path("/dev/nfc").c_str());
    if (g_nfc_fd < 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "nfc init fail!\n\n");
        return -1;
    }
    return 0;
}

int ucam_file_init(void)
{
    // Cleared first and set only after the open succeeded, so functions that test the flag refuse
    // to work in between.
    ucam_file_init_flag = 0;
    KRV_SYSLOG(LOG_INFO, TAG, "ucam_file_init\n\n");
    if (nfc_init() != 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "Open nfc fail:\n\n");
        KRV_SYSLOG(LOG_ERR, TAG, "open nfc fail!\n\n");
        return -1;
    }
    ucam_file_init_flag = 1;
    return 0;
}

// Closes only the descriptor and leaves ucam_file_init_flag alone; later requests are stopped by
// the descriptor check in nfc_request.
void ucam_file_exit(void)
{
    KRV_SYSLOG(LOG_INFO, TAG, "ucam_file_exit\n\n");
    std::lock_guard<std::mutex> l(g_nfc_lock);
    if (g_nfc_fd >= 0)
        nfc_dev_close(g_nfc_fd);
    g_nfc_fd = -1;
}

int nfc_set_stream_1_en(int enable)
{
    if (!ucam_file_init_flag)
        return -1;
    KRV_SYSLOG(LOG_INFO, TAG, "set stream_1_en = 0x%x\n\n", (unsigned)enable);
    return nfc_request_value(NFC_REQ_STREAM1_EN, (uint32_t)enable);
}

int nfc_set_stream_2_en(int enable)
{
    if (!ucam_file_init_flag)
        return -1;
    KRV_SYSLOG(LOG_INFO, TAG, "set stream_2_en = 0x%x\n\n", (unsigned)enable);
    return nfc_request_value(NFC_REQ_STREAM2_EN, (uint32_t)enable);
}

int nfc_set_fpga_packet_size(uint32_t word)
{
    if (!ucam_file_init_flag)
        return -1;
    KRV_SYSLOG(LOG_INFO, TAG, "set FPGA PacketSizeData = 0x%x\n\n", word);
    return nfc_request_value(NFC_REQ_PACKET_SIZE, word);
}

// msg must hold at least 11 bytes. The low nibble of byte 6 names the stream; the size is put
// together from bytes 7 to 10, one hex digit each, so 0, 4, 0, 0 gives 0x0400 = 1024.
int cmd_set_fpga_packet_size(const uint8_t *msg)
{
    if (!msg)
        return -1;
    const uint32_t status = ((uint32_t)msg[5] << 4) | (msg[6] & 0x0F);
    const uint32_t stream = status & 0x0F;
    if (stream != 1 && stream != 2)
        return -1;
    const uint32_t size = ((uint32_t)msg[7] << 12) | (((uint32_t)msg[8] << 8) & 0xF00) |
                          (((uint32_t)msg[9] << 4) & 0xF0) | (msg[10] & 0x0F);
    uint32_t word = g_packet_word.load();
    // Replaces only the named stream's field. Stream 2 has 14 bits because bits 30 and 31 above it
    // are flags.
    if (stream == 1)
        word = (word & 0xFFFF0000u) | (size & 0xFFFF);
    else
        word = (word & ~0x3FFF0000u) | ((size & 0x3FFF) << 16);
    g_ep_mode = msg[5] & 0x03;
    g_stream2_en = (msg[5] >> 2) & 1;
    // Bit 31 follows the endpoint mode of this message, while bit 30 follows
    // get_usb_sub_stream_enable. The message's own second-stream bit is just stored and logged.
    word = g_ep_mode == 1 ? word | 0x80000000u : word & ~0x80000000u;
    word = get_usb_sub_stream_enable() ? word | 0x40000000u : word & ~0x40000000u;
    g_packet_word = word;
    KRV_SYSLOG(LOG_INFO, TAG,
               "Status = 0x%x, UsbEpMode = %d, UsbStream2_en = %d, Packet1Size = %d, Packet2Size = %d \n\n", status,
               g_ep_mode, g_stream2_en, (int)(word & 0xFFFF), (int)((word >> 16) & 0x3FFF));
    // The result is ignored: the stored word stands even when the bridge is closed, and the return
    // value says only whether the message was accepted.
    nfc_set_fpga_packet_size(word);
    return 0;
}

// Changes bit 30 alone and resends the whole word, so both packet sizes survive. The new word is
// kept even if sending fails.
int set_fpga_two_stream_status(int on)
{
    uint32_t word = g_packet_word.load();
    word = on ? word | 0x40000000u : word & ~0x40000000u;
    g_packet_word = word;
    int r = nfc_set_fpga_packet_size(word);
    if (on)
        KRV_SYSLOG(LOG_INFO, TAG, "open fpga two stream\n\n");
    else
        KRV_SYSLOG(LOG_INFO, TAG, "close fpga two stream\n\n");
    return r;
}

// Joins nibble pairs: 0x0A and 0x05 become 0xA5. Nothing is sent here; the values reach the bridge
// with the next set_fpga_yuy2_resolution. msg must hold at least 9 bytes.
int set_fpga_yuy2_frame_param(const uint8_t *msg)
{
    if (!msg)
        return -1;
    g_frame_param1 = (uint8_t)((msg[5] << 4) | (msg[6] & 0x0F));
    g_frame_param2 = (uint8_t)((msg[7] << 4) | (msg[8] & 0x0F));
    return 0;
}

int set_fpga_yuy2_resolution(int width, int height)
{
    static const int kCodes[][3] = {{1920, 1080, 0}, {1280, 720, 1}, {960, 540, 2}, {640, 360, 3}, {800, 600, 4},
                                    {640, 480, 5},   {480, 272, 6},  {480, 270, 6}, {424, 240, 7}, {352, 288, 8},
                                    {320, 240, 9},   {320, 180, 10}, {176, 144, 11}, {160, 120, 12}};
    // An unlisted size keeps code 0, the same as 1920x1080.
    uint32_t code = 0;
    for (auto &c : kCodes)
        if (c[0] == width && c[1] == height)
            code = (uint32_t)c[2];
    // For 1280x720 with parameters 0x12 and 0x34 this is 0x341201; encode type 0 then makes it
    // 0x1341201. Types other than 0 and 3 leave the format byte at 0.
    uint32_t reg = code | (uint32_t)g_frame_param1 << 8 | (uint32_t)g_frame_param2 << 16;
    const int type = get_usb_encode_type();
    if (type == 0) {
        reg += 0x1000000;
        KRV_SYSLOG(LOG_INFO, TAG, "open YUY2\n\n");
    } else if (type == 3) {
        reg += 0x5000000;
        KRV_SYSLOG(LOG_INFO, TAG, "open NV12\n\n");
    }
    // Stored before the readiness test, so get_fpga_nfc_reg42 shows the requested word even if it
    // was not sent.
    fpga_nfc_reg42 = reg;
    if (!ucam_file_init_flag)
        return -1;
    KRV_SYSLOG(LOG_INFO, TAG, "open yuy2 %d x %d, set fpga_nfc_reg42 = 0x%x\n\n", width, height, reg);
    int r = nfc_request(NFC_REQ_FORMAT, &reg);
    if (r != 0)
        KRV_SYSLOG(LOG_ERR, TAG, "erro ioctl ret:0x%x\n\n", (unsigned)r);
    return r;
}

int open_fpga_mjpeg_h264(void)
{
    uint32_t reg = 0x2000000;
    fpga_nfc_reg42 = reg;
    {
        // The inner block releases the lock before nfc_request takes the same mutex; holding it
        // there would deadlock. A closed bridge counts as success here.
        std::lock_guard<std::mutex> l(g_nfc_lock);
        if (g_nfc_fd < 0)
            return 0;
    }
    KRV_SYSLOG(LOG_INFO, TAG, "open_fpga_mjpeg_h264 set fpga_nfc_reg42 = 0x%x\n\n", reg);
    return nfc_request(NFC_REQ_FORMAT, &reg);
}

int close_fpga_stream_one(void)
{
    // Already closed, so no request is repeated.
    if (fpga_nfc_reg42.load() == 0)
        return 0;
    uint32_t reg = 0;
    fpga_nfc_reg42 = reg;
    if (!ucam_file_init_flag)
        return 0;
    KRV_SYSLOG(LOG_INFO, TAG, "close_fpga_stream_one set fpga_nfc_reg42 = 0x%x\n\n", reg);
    return nfc_request(NFC_REQ_FORMAT, &reg);
}

// Rates below 30, including 0 and negative ones, are raised to 30, which also rules out a division
// by zero. The value sent shrinks as the rate grows: 873813 for 30, 436906 for 60.
int set_fpga_framerate(int channel, int fps)
{
    if (fps <= 30)
        fps = 30;
    KRV_SYSLOG(LOG_INFO, TAG, "channel :%d,change  FPGA fps to %d,prevent the frame too big \n\n", channel, fps);
    return nfc_request_value(channel == 1 ? NFC_REQ_FPS_CHN1 : NFC_REQ_FPS_OTHER, 26214400u / (uint32_t)fps);
}

uint32_t get_fpga_packet_size_word(void) { return g_packet_word.load(); }
uint32_t get_fpga_nfc_reg42(void) { return fpga_nfc_reg42.load(); }

void ucam_file_video_fill_buffer(venc_frame_desc_t *frame, int stream)
{
    if (!ucam_file_init_flag || !frame || (stream != 0 && stream != 1))
        return;
    const int codec = get_config_enType(stream);
    if (codec != 96 && codec != 1002 && codec != 265)
        return;
    const uint32_t size = frame->arg.frame.size;
    // The bridge receives the offset and size, not this pointer; data serves only to inspect the
    // first bytes for the gate below.
    const uint8_t *data = bsb_base ? bsb_base + frame->arg.frame.data_offset : nullptr;
    // Holds back H.264 and H.265 frames until one starts with parameter sets, since a decoder
    // cannot begin without them. Once open, a stream's gate stays open until ucam_file_forget.
    // Codec 1002 (MJPEG) skips it because each picture decodes on its own.
    if (codec != 1002 && !g_first_idr[stream].load()) {
        const bool h265 = codec == 265;
        if (!data || !is_h26x_param_frame(data, size, h265)) {
            if (!h265)
                KRV_SYSLOG(LOG_INFO, TAG, "don't found sps\n");
            return;
        }
        g_first_idr[stream] = 1;
        if (!h265)
            KRV_SYSLOG(LOG_INFO, TAG, "set first_IDR_flag-H264\n");
        else if (stream == 0)
            KRV_SYSLOG(LOG_INFO, TAG, "set first_IDR_flag-H265\n");
    }
    nfc_frame_record rec{};
    rec.size = size;
    rec.offset = (uint32_t)frame->arg.frame.data_offset;
    rec.mjpeg = codec == 1002 ? 1 : 0;
    int r = nfc_request(stream == 0 ? NFC_REQ_STREAM0_FRAME : NFC_REQ_STREAM1_FRAME, &rec);
    if (r != 0)
        KRV_SYSLOG(LOG_ERR, TAG, "NandFlash send stream%d data error = 0x%x\n\n", stream, (unsigned)r);
}

// ---- frames ----

int send_pack2usb(int slot, venc_frame_desc_t *frame)
{
    // Every path returns 0, so the caller learns of failures only through the log and the error
    // counter.
    if ((slot != 0 && slot != 1) || !frame)
        return 0;
    if (slot == 0) {
        uvc_dev_t *dev = get_ucam_uvc_dev(0);
        if (dev_streaming(dev)) {
            // When the device is streaming some other format, the frame ends here and does not
            // reach the bridge either.
            const uint32_t fcc = dev->uvc_fcc;
            if (fcc != V4L2_PIX_FMT_MJPEG && fcc != V4L2_PIX_FMT_H264 && fcc != UVC_FCC_H265)
                return 0;
            if (bsb_base) {
                // Multiplying before dividing keeps precision. A pts of 90000 becomes 1000000, the
                // ratio of 90 kHz ticks to microseconds.
                uvc_encoded_frame_t f{frame->arg.frame.size, bsb_base + frame->arg.frame.data_offset,
                                      frame->arg.frame.pts * 100 / 9};
                count_send_result(uvc_call_send_encode(dev, dev->venc_chn, uvc_app_get_fcc(0), &f));
            }
        }
        // Reached after a library hand-over as well, so one frame can take both routes. Slot 1
        // goes to the bridge only and does not accept type 1.
        const int type = get_usb_encode_type();
        if (!get_usb_stream_enable() || (type != 1 && type != 2 && type != 4))
            return 0;
    } else {
        const int type = get_usb_sub_encode_type();
        if (!get_usb_sub_stream_enable() || (type != 2 && type != 4))
            return 0;
    }
    ucam_file_video_fill_buffer(frame, slot);
    return 0;
}

int uvc_start_cap_yuv(void)
{
    std::lock_guard<std::mutex> l(g_cap_lock);
    if (!g_cap_stop.load() && g_cap_thread.joinable())
        g_cap_thread.join();
    // A thread that ended by itself is still joinable, and assigning a new std::thread over a
    // joinable one would terminate the process.
    if (g_cap_thread.joinable())
        g_cap_thread.join();
    // Must be cleared before the thread starts, because its loop tests the flag at once. It goes
    // back to 1 if creation fails.
    g_cap_stop = 0;
    try {
        g_cap_thread = std::thread(uvc_cap_yuv_thread);
    } catch (...) {
        KRV_SYSLOG(LOG_ERR, TAG, "pthread_create fail\n");
        g_cap_stop = 1;
        return -1;
    }
    return 0;
}

// Returns only after the capture or send in progress has finished. It must not be called from the
// capture thread, which cannot join itself.
void uvc_stop_cap_yuv(void)
{
    std::lock_guard<std::mutex> l(g_cap_lock);
    g_cap_stop = 1;
    if (g_cap_thread.joinable())
        g_cap_thread.join();
}

// Sends YUYV or NV12, chosen by the negotiated format and not by the frame's own label. The early
// results, 0 for no stream, -114 for a channel that is not on and -1 for another format, bypass
// the error counter.
int uvc_send_yuy2(uvc_raw_frame_t *frame, const uint8_t *data)
{
    uvc_dev_t *dev = ucam_app_stream_dev(0);
    if (!dev_streaming(dev) || !frame)
        return 0;
    int on = 0;
    if (uvc_api_get_stream_status(dev, dev->venc_chn, &on) != 0 || !on)
        return -114;
    frame->data = data;
    int r;
    const uint32_t fcc = uvc_app_get_fcc(0);
    if (fcc == V4L2_PIX_FMT_YUYV) {
        KRV_SYSLOG(LOG_DEBUG, TAG, "uvc_send_yuy2 width=%d, height=%d\n", frame->width, frame->height);
        r = uvc_call_send_yuy2(dev, frame);
    } else if (fcc == V4L2_PIX_FMT_NV12) {
        r = uvc_call_send_nv12(dev, frame);
    } else {
        LOGE("uvc format error, uvc format:%s\n", uvc_fcc_name(fcc));
        return -1;
    }
    count_send_result(r);
    return r;
}

// Truncates without rounding: bytes 78 56 34 12 become 0x1234. Reading bytewise puts no alignment
// demand on in; out must have room for samples values.
void uac_s32_to_s16(const uint8_t *in, int samples, int16_t *out)
{
    // Little-endian S32: bytes 2 and 3 are the sample's top 16 bits.
    for (int i = 0; i < samples; i++)
        out[i] = (int16_t)(uint16_t)(in[4 * i + 2] | (uint16_t)in[4 * i + 3] << 8);
}

// Periods that arrive while the microphone stream is off are dropped, as are formats other than 2
// and 10.
void uac_audio_callback(const uint8_t *pcm, int frames, int format)
{
    uac_t *uac = get_ucam_uac();
    if (!uac || !pcm || frames <= 0)
        return;
    uint8_t on = 0;
    if (uac_get_mic_stream_status(uac, &on) != 0 || !on)
        return;
    int r;
    if (format == 2) {
        r = uac_send_mic_stream_timeout(uac, pcm, frames, 20);
    } else if (format == 10) {
        // A channel count of 0, as before the configuration is loaded, is taken as 2. The count
        // sizes the conversion: 160 frames of 2 channels are 320 samples.
        const int channels = ucam_uac_config()->mic_channels ? ucam_uac_config()->mic_channels : 2;
        // Keeps its capacity between calls, so a steady period size needs no new allocation, and
        // each calling thread has its own buffer.
        static thread_local std::vector<int16_t> out;
        out.resize((size_t)frames * channels);
        uac_s32_to_s16(pcm, frames * channels, out.data());
        r = uac_send_mic_stream_timeout(uac, out.data(), frames, 20);
    } else {
        return;
    }
    if (r != 0)
        KRV_SYSLOG(LOG_ERR, TAG, "uac_send_mic_stream error, ret=%d\n", r);
}

uint32_t ucam_file_send_errors(void) { return g_send_errors.load(); }

// The capture thread is not touched; uvc_stop_cap_yuv ends it.
void ucam_file_forget(void)
{
    ucam_file_exit();
    ucam_file_init_flag = 0;
    g_packet_word = 0x8C004000u;
    fpga_nfc_reg42 = 0;
    g_frame_param1 = g_frame_param2 = 0;
    g_first_idr[0] = g_first_idr[1] = 0;
    g_send_errors = 0;
    std::lock_guard<std::mutex> l(g_size_lock);
    g_stream = 0, g_width = 640, g_height = 360;
}
