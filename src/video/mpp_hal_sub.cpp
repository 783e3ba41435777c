// The encoder frame pump: one thread that reads one audio frame and one video frame
// descriptor per pass and hands them to the fan-out, the GB/T 28181 sender and the NDI
// key-frame check.
#include "video/mpp_hal_sub.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "video/krv_video.h"
#include "stream/myrtp.h"
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "gb28181/gb_media.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "stream/ndi/ndi_frames.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#define LOG_TAG "SOC"

uint8_t *bsb_base = nullptr;
int g_VAencProc_Status = 0;
int g_VAencProc_Start = 0;

namespace {
// Pump threads between their entry and their return, and a stop asked for by the stop
// sequence (which may come before a new pump has set its start flag).
std::atomic<int> g_pump_inside{0};
std::atomic<bool> g_pump_stop{false};
} // namespace

namespace
{

const int kAudioG711A = 19;
venc_frame_source_t g_frame_source = krv_get_a_frame;

// A failure that repeats every pass is logged once a second with the count since the last line.
krv_log_every g_audio_err_log(1), g_video_err_log(1);

// Whether anything takes the encoded audio: a sink of either stream, a GB/T 28181 media or
// the rate report. Without one the frame is taken off the capture ring but not encoded.
bool audio_wanted(void)
{
    return fanout_audio_wanted(0) || fanout_audio_wanted(1) || gb_media_sending() || audio_encode_fps_report_on();
}

// Audio of one pass. A read error is logged and the pass goes on to the video fetch, so a
// failing audio source never stops the video.
void pass_audio(audio_frame_t *a)
{
    if (!krv_audio_frame_waiting())
        return; // nothing captured to take (or audio not started)
    int r = audio_wanted() ? krv_acc_read(a) : krv_acc_skip();
    if (r < 0) {
        unsigned skipped;
        if (g_audio_err_log.due(&skipped))
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: aac read failed!ret=%#x (%u more since the last report)\n", r,
                       skipped);
        return;
    }
    if (r != 0)
        return;
    // The frame's own encoding (the running encoder's), which only a restart changes.
    int type = KRV_AUDIO_AAC;
    krv_audio_carried_form(&type, nullptr, nullptr);
    bool g711 = type != KRV_AUDIO_AAC;
    for (int s = 0; s < 2; s++) {
        if (g711)
            send_g711a_frame(s, a);
        else if (!get_audio_track_en())
            send_aac_frame(s, a);
    }
    // The GB/T 28181 media put the frame on their program stream's clock by its capture time.
    SendAudioMedia(0, krv_audio_capture_ticks(a->seq), a->data, a->len);
    printAudioEncodeFpsNum(a->seq);
}

// The frame word marks the middle and last parts of a sliced frame: only whole frames and
// first parts count.
bool counted(uint32_t frame_word)
{
    return !((frame_word & 0xC0000) == 0xC0000 && (frame_word & 0x30000) != 0);
}

void capture_parameter_sets(int id, uint32_t type, const uint8_t *data, int size)
{
    if (type == IAV_STREAM_TYPE_H264 && enable_get_h264_header[id] == 1) {
        get_h264_sps_pps(id, data, size);
        if (venc_sps_len[id] > 0 && venc_pps_len[id] > 0) {
            rtsp_get_h264_sps_pps(id);
            enable_get_h264_header[id] = 0;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "set enable_get_h264_header[%d] 0\n", id);
        }
    } else if (type == IAV_STREAM_TYPE_H265 && enable_get_h265_header[id] == 1) {
        get_h265_vps_sps_pps(id, data, size);
        if (venc_vps_len[id] > 0 && venc_sps_len[id] > 0 && venc_pps_len[id] > 0) {
            rtsp_get_h265_vps_sps_pps(id);
            enable_get_h265_header[id] = 0;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "set enable_get_h265_header[%d] 0\n", id);
        }
    }
}

void pass_video(venc_frame_desc_t *desc)
{
    // The query sleeps until a frame comes; while captured sound waits for its pass the query
    // only looks, so the next pass takes it at once and the sound never falls behind.
    desc->arg.frame.wait = krv_audio_frame_waiting() ? 0 : 1;
    int r = g_frame_source(desc);
    if (r < 0) {
        unsigned skipped;
        if (g_video_err_log.due(&skipped))
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_get_a_frame error! (%u more since the last report)\n", skipped);
        usleep(10 * 1000); // the driver is gone (a failed restart): do not spin
        return;
    }
    if (r != 0)
        return;
    iav_frame_desc &f = desc->arg.frame;
    if (f.flags & IAV_FRAME_NO_FRAME) {
        f.size = 0;
        f.data_offset = 0;
        return;
    }
    const uint8_t *data = bsb_base + f.data_offset;
    int size = (int)f.size;
    printEncodeFpsNum((int)f.id);
    if (f.id == 0)
        venc_qp_governor(size);
    if (f.id > 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: pstVStream.arg.frame.id=%d, outRange 2 stream!!!\n", (int)f.id);
        return;
    }
    int id = (int)f.id;
    if (counted(f.frame_word)) {
        // Read by other threads (statistics, test tools) while the pump counts.
        __atomic_fetch_add(&venc_frame_count[id], 1, __ATOMIC_RELAXED);
        capture_parameter_sets(id, f.stream_type, data, size);
    }
    switch (f.stream_type) {
    case IAV_STREAM_TYPE_H264:
        send_h264_pack(id, desc);
        break;
    case IAV_STREAM_TYPE_H265:
        send_h265_pack(id, desc);
        break;
    case IAV_STREAM_TYPE_MJPEG:
        send_mjpeg_pack(id, desc);
        break;
    default:
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: pstVStream.arg.frame.stream_type:%d, type invalid!!!\n",
                   (int)f.stream_type);
        break;
    }
    if (f.stream_type == IAV_STREAM_TYPE_H264 || f.stream_type == IAV_STREAM_TYPE_H265)
        ndi_check_h264_h265_idr_frame(id, (int)f.stream_type, data);
    int ps_type = f.stream_type == IAV_STREAM_TYPE_H264 ? 0 : f.stream_type == IAV_STREAM_TYPE_H265 ? 1 : -1;
    SendVideoMediaCodec(id, ps_type, f.pts, data, size);
}

void rearm_capture(void)
{
    for (int s = 0; s < 2; s++) {
        enable_get_h265_header[s] = 1;
        enable_get_h264_header[s] = 1;
        venc_vps_len[s] = venc_sps_len[s] = venc_pps_len[s] = 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, " venc sps/pps restart\n");
    // Before the first frame of the restarted encoders: their viewers described under another
    // codec, size or profile are ended rather than sent frames their description contradicts.
    video_form_note();
}

} // namespace

void set_venc_frame_source(venc_frame_source_t source)
{
    g_frame_source = source ? source : krv_get_a_frame;
}

void AVencProc_pass(audio_frame_t *audio, venc_frame_desc_t *desc)
{
    pass_audio(audio);
    pass_video(desc);
}

void *AVencProc(void *)
{
    pthread_setname_np(pthread_self(), "AVencProc");
    g_pump_inside.fetch_add(1);
    usleep(500 * 1000);
    DBG_ERR("enter AVencProc\n");
    if (!g_pump_stop.load())
        __atomic_store_n(&g_VAencProc_Start, 1, __ATOMIC_RELAXED);
    static audio_frame_t audio; // 8200 bytes: kept off the thread's stack
    static venc_frame_desc_t desc;
    memset(&audio, 0, sizeof audio);
    video_form_note(); // the form the streams start with
    while (__atomic_load_n(&g_VAencProc_Start, __ATOMIC_RELAXED) != 0) {
        int status = __atomic_load_n(&g_VAencProc_Status, __ATOMIC_RELAXED);
        if (status == 2) {
            usleep(50 * 1000);
        } else if (status > 2 || status < 0) {
            usleep(50 * 1000);
            KRV_SYSLOG(LOG_ERR, LOG_TAG, " wrong g_VAencProc_Status%d\n", status);
        } else {
            if (status == 1) {
                rearm_capture();
                // A pause asked for meanwhile stays in force.
                __atomic_compare_exchange_n(&g_VAencProc_Status, &status, 0, false, __ATOMIC_RELAXED,
                                            __ATOMIC_RELAXED);
                continue;
            }
            memset(&desc, 0, sizeof desc);
            AVencProc_pass(&audio, &desc);
        }
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave, g_VAencProc_Start:%d\n",
               __atomic_load_n(&g_VAencProc_Start, __ATOMIC_RELAXED));
    g_pump_inside.fetch_sub(1);
    return nullptr;
}

int AVencProc_stop(int timeout_ms)
{
    g_pump_stop.store(true);
    __atomic_store_n(&g_VAencProc_Start, 0, __ATOMIC_RELAXED);
    for (int waited = 0; g_pump_inside.load() > 0; waited += 10) {
        if (waited >= timeout_ms) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "the frame pump did not leave within %d ms\n", timeout_ms);
            return -1;
        }
        usleep(10 * 1000);
    }
    return 0;
}

void pause_VAencProc(void)
{
    __atomic_store_n(&g_VAencProc_Status, 2, __ATOMIC_RELAXED);
}

void resume_VAencProc(void)
{
    __atomic_store_n(&g_VAencProc_Status, 1, __ATOMIC_RELAXED);
}
