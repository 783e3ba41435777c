// Encoding control and frame fetch: set-up, start, stop, key frames, the bitstream buffer and
// the frame descriptors.
#include "video/krv_avi/krv_encode_ctl.h"

#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_avi/krv_canvas.h"
#include "video/krv_avi/krv_debug_cfg.h"
#include "video/krv_avi/krv_dynamic.h"
#include "video/krv_avi/krv_encode_cfg.h"
#include "video/krv_avi/krv_encode_start.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_log.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Runs encoding through the driver, from stream set-up to the fetch of frame descriptors. Set-up
// makes the format pass, then the codec pass, then the real-time changes; start repeats the
// real-time changes, adds the debug set-up and starts the configured streams. Mapping the
// bitstream buffer records its length and the last stream found encoding, so both getters depend
// on krv_map_bsb having run. Stopping works on a stream mask shared with the stop code.
uint32_t g_bsb_length = 0;
// Stays -1 until krv_map_bsb finds a stream encoding.
int g_last_encoding_stream = -1;

int query_frame(venc_frame_desc_t *desc, uint32_t stream)
{
    desc->qid = IAV_DESC_FRAME;
    desc->arg.frame.id = stream;
    // Calls the ioctl directly because EAGAIN is a normal answer here, meaning that no frame is
    // ready, and must not be printed as an error. The other fields of the descriptor, such as
    // wait, go in as the caller set them.
    if (iav_ioctl(get_iav_fd(), IAV_IOC_QUERY_DESC, desc) == 0)
        return 0;
    return errno == EAGAIN ? 1 : -1;
}

// A failed query is reported, unless the driver was closed under the fetch (the stop closes
// it while the frame pump may still be asking): that failure is expected and says nothing.
void report_query_failure(void)
{
    // errno is saved first because get_iav_fd might change it, and perror takes its text from it.
    int err = errno;
    if (get_iav_fd() < 0)
        return;
    errno = err;
    perror("IAV_IOC_QUERY_DESC");
}

} // namespace

int krv_encode_set_up(void)
{
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "change encode format\n");
    // The format has to come first: the codec pass reads the stream type back from the driver to
    // choose the codec.
    if (config_encode_format() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "change encode format error\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "change_encode_config\n");
    if (config_encode_streams() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "change_encode_config error\n");
        return -2;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "do_real_time_change\n");
    if (do_real_time_change() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "do_real_time_change error\n");
        return -1;
    }
    return 0;
}

int krv_start_encode(void)
{
    if (do_real_time_change() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "do_real_time_change error!\n");
        return -1;
    }
    // Must succeed before the streams are started; a failure here or in the real-time change
    // leaves them unstarted.
    if (do_debug_setup() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "do_debug_setup error!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "start encoding\n");
    if (start_configured_streams() < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "start encoding error!\n");
        return -1;
    }
    return 0;
}

int krv_stop_encode(uint32_t mask)
{
    if (stop_encode_streams(mask) < 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "stop stream%d error!\n", mask);
        return -1;
    }
    return 0;
}

int krv_stop_all_encode(void)
{
    // Stops the streams of the shared mask, which krv_stop_one_stream overwrites with a single
    // stream.
    return krv_stop_encode(stop_stream_mask);
}

int krv_force_idr_frame(int stream, int codec)
{
    // The item number is the whole request, so the data block stays zero.
    iav_stream_cfg cfg = krv_zero_item(stream, codec ? IAV_ITEM_H265_FORCE_IDR : IAV_ITEM_H264_FORCE_IDR);
    return IAV_REQUEST(IAV_IOC_SET_STREAM_CONFIG, &cfg);
}

uint8_t *krv_map_bsb(void)
{
    iav_querymem q{};
    q.mid = IAV_PART_BSB;
    if (IAV_REQUEST(IAV_IOC_QUERY_MEMBLOCK, &q) < 0)
        return nullptr;
    // The query can succeed with a length of 0, which leaves nothing to map.
    if (q.length == 0) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "IAV_PART_BSB is not allocated.\n");
        return nullptr;
    }
    uint32_t length = q.length;
    void *base = iav_mmap(get_iav_fd(), 2 * (size_t)length, PROT_READ, (off_t)q.addr);
    if (base == MAP_FAILED) {
        char text[96];
        int err = errno;
        snprintf(text, sizeof text, "mmap (%d) failed: %s\n", err, strerror(err));
        perror(text);
        return nullptr;
    }
    // Recorded after the mapping has succeeded, so a failed call leaves the earlier length in
    // place.
    g_bsb_length = length;
    // Runs upwards, so the highest encoding stream is the one kept. A stream whose state query
    // fails is passed over and does not fail the mapping.
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        uint32_t state;
        if (krv_query_stream_state(i, &state) == 0 && state == IAV_STREAM_STATE_ENCODING) {
            KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "stream%d encoding...\n", i);
            g_last_encoding_stream = i;
        }
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "bsb_mem = %p, size = 0x%x\n", base, length);
    return static_cast<uint8_t *>(base);
}

uint32_t krv_get_bsb_length(void)
{
    return g_bsb_length;
}

int krv_get_a_frame(venc_frame_desc_t *desc)
{
    if (!desc) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "krv_get_a_frame input error!\n");
        return -1;
    }
    // A stream number with all bits set asks for a frame of any stream.
    int ret = query_frame(desc, 0xFFFFFFFFu);
    if (ret < 0)
        report_query_failure();
    return ret;
}

int krv_get_a_frame_special(venc_frame_desc_t *desc, int stream)
{
    if (!desc) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "krv_get_a_frame input error!\n");
        return -1;
    }
    int ret = query_frame(desc, (uint32_t)stream);
    if (ret < 0)
        report_query_failure();
    // Folds "no frame ready" into -1, but report_query_failure was not called for it, so that case
    // prints nothing.
    return ret == 0 ? 0 : -1;
}

int krv_flush_frame_desc(void)
{
    iav_query_info q{};
    q.qid = IAV_INFO_FRAME_FLUSH;
    if (IAV_REQUEST(IAV_IOC_QUERY_INFO, &q) < 0)
        return -1;
    // The flush is sent when frames were dropped and the mode word is 1; otherwise the call
    // succeeds without touching the queue.
    uint32_t drops = q.arg.words[0], mode = q.arg.words[3];
    if (drops && mode == 1) {
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG,
                   "In IAV DUAL BSB mode, frame drop count[%d], frame lock queue will be flushed \n", drops);
        if (IAV_REQUEST_VALUE(IAV_IOC_FLUSH_FRAMEDESC, 0) < 0)
            return -1;
    }
    return 0;
}

void krv_change_source_size(int chan, int buf, int width, int height)
{
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "change source size: %dx%d\n", width, height);
    iav_video_proc v{};
    v.cid = IAV_VIDEO_PROC_BUFFER;
    v.arg.buf.chan_id = (uint8_t)chan;
    v.arg.buf.buf_id = (uint8_t)buf;
    // Reads the record first so that the output size is the one thing that changes. With no return
    // value, a failed request shows up only in its printed message, and the later requests are not
    // sent.
    if (IAV_REQUEST(IAV_IOC_GET_VIDEO_PROC, &v) < 0)
        return;
    v.arg.buf.body.out_size = iav_size{(uint32_t)width, (uint32_t)height};
    if (IAV_REQUEST(IAV_IOC_CFG_VIDEO_PROC, &v) < 0)
        return;
    iav_apply_video_proc a{};
    a.flag = 1;
    a.chan_map = 1u << chan;
    IAV_REQUEST(IAV_IOC_APPLY_VIDEO_PROC, &a);
}

int get_last_encoding_stream(void)
{
    return g_last_encoding_stream;
}

int krv_stop_one_stream(int stream)
{
    if (stream < 0 || stream >= IAV_MAX_ENCODE_STREAMS)
        return -1;
    // For stream 2 the mask becomes 4. The cleared configuration mask makes config_encode_streams
    // skip every stream until a caller fills it again.
    stop_stream_mask = 1u << stream;
    encode_config_mask = 0;
    return do_stop_encoding();
}

void set_canvas_framerate_wrap(int canvas, int fps)
{
    krv_set_canvas_framerate(canvas, fps);
}
