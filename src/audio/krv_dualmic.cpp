/*
 * Takes stereo frames from the encoder pump and turns them into a voice probability and a
 * direction history. dual_mic_analysis drives the steps in order: split the channels, feed the
 * decimated first microphone to noise suppression, run the speech processor on both, then push one
 * angle. The probability is carried between frames, because a suppression block does not complete
 * with each frame. State lives in plain statics without a lock, so the calls must stay on one
 * thread.
 */
#include "audio/krv_dualmic.h"

#include "image/krv_osd.h"
#include "krv_log.h"
#include "krv_path.h"
#include "krv_ssp_ns.h"
#include "ssp_interface.h"
#include "stream/myrtp.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#define LOG_TAG "AUDIO"

namespace
{

constexpr int kSplitMax = 1024;      // samples per microphone a frame may hold
constexpr int kQuarter = 240;        // decimated samples per 720-sample frame
constexpr int kNsBlock = 320;        // samples per call of the noise-suppression library
constexpr int kHistory = 21;

bool g_first_use = true;
void *g_ns_handle = nullptr;
// Holds four frames of 240 samples, 960 in all, which is exactly three library blocks of 320.
int16_t g_decimated[4 * kQuarter];
uint8_t g_quarter = 0;
// The library writes this one; ns_feed_frame then publishes it through set_vad_prob to g_vad_copy,
// which get_vad_prob reads.
float g_vad_prob = 0.0f;
float g_vad_copy = 0.0f;
int32_t g_history[kHistory];
int32_t g_history_count = 0;
int g_dump_fd[2] = {-1, -1};
char g_osd_text[256];
int g_frames = 0;

bool file_exists(const char *path)
{
    return access(krv_cpath(path), F_OK) == 0;
}

// De-interleaves `s` samples per channel into one block: microphone 0, then microphone 1.
void split_stereo_frame(const int16_t *frame, int s, int16_t *block)
{
    // The buffers hold kSplitMax samples per channel; dual_mic_analysis rejects larger frames
    // before calling.
    static int16_t ch0[kSplitMax], ch1[kSplitMax];
    for (int i = 0; i < s; i++) {
        ch0[i] = frame[2 * i];
        ch1[i] = frame[2 * i + 1];
    }
    std::memcpy(block, ch0, (size_t)s * sizeof(int16_t));
    std::memcpy(block + s, ch1, (size_t)s * sizeof(int16_t));
}

// The processed samples in `out` are dropped; what counts is the probability left in g_vad_prob.
void ns_process_block(const int16_t *samples)
{
    int16_t in[kNsBlock], out[kNsBlock];
    for (int i = 0; i < kNsBlock; i++)
        in[i] = (int16_t)(uint16_t)((uint32_t)(uint16_t)samples[i] * 2u); // 16-bit wrap, as the library expects
    std::memset(out, 0, sizeof out);
    krv_ssp_ns_process(in, out, &g_vad_prob, kNsBlock, g_ns_handle);
}

void ns_feed_frame(const int16_t *block, int s)
{
    if (!g_ns_handle)
        return;
    const int q = g_quarter;
    int n = s / 3;
    if (n > kQuarter)
        n = kQuarter;
    decimate_by_3(block, g_decimated + q * kQuarter, n * 3);
    // Blocks trail the fill so that they read complete data: after frame 1 there are 480 samples
    // and block 0 (0 to 319) runs, after frame 2 block 1 (320 to 639), after frame 3 block 2 (640
    // to 959). Frame 0 runs none, and the previous probability is published again.
    if (q != 0)
        ns_process_block(g_decimated + (q - 1) * kNsBlock);
    g_quarter = (uint8_t)(q >= 3 ? 0 : q + 1);
    set_vad_prob(g_vad_prob);
}

void raw_dumps(const int16_t *block, int s)
{
    if (file_exists("/dev/record_flag")) {
        // Nothing opens the dump files: the descriptors stay -1 and nothing is written.
        if (g_dump_fd[1] >= 0 && write(g_dump_fd[1], block + s, (size_t)s * 2) < 0)
            KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "mic dump write failed\n");
        if (g_dump_fd[0] >= 0 && write(g_dump_fd[0], block, (size_t)s * 2) < 0)
            KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "mic dump write failed\n");
        return;
    }
    dual_mic_close_dumps();
}

void show_debug_line(float prob, float angle)
{
    int n = snprintf(g_osd_text, sizeof g_osd_text, "vad_prob: %0.3f\nout_angle: %0.3f", prob, angle);
    // Leaves room for 13 newlines, the 0xFF byte and a final zero: at the limit n = 241, 0xFF
    // lands at 254 and 255 stays zero.
    if (n < 0 || n > (int)sizeof g_osd_text - 15)
        n = (int)sizeof g_osd_text - 15;
    std::memset(g_osd_text + n, '\n', 13);
    g_osd_text[n + 13] = (char)0xFF;
    osd_show_text_page(g_osd_text, 1);
    std::memset(g_osd_text, 0, sizeof g_osd_text);
}

} // namespace

// 270 stands for "no direction", well outside the accepted -70 to 70. With both thresholds passed,
// direction 30 gives -30 and direction 80 gives 270. dual_mic_analysis carries the same rule
// inline, so change both together.
float dual_mic_angle(float speechFlag, float vadProb, float direction)
{
    if (!(speechFlag > 0.9f && vadProb > 0.4f))
        return 270.0f;
    float angle = -direction;
    if (std::fabs(angle) > 70.0f)
        return 270.0f;
    return angle;
}

int dual_mic_analysis(const audio_frame_t *frame, int channels, unsigned rate)
{
    if (!frame || channels != 2 || rate != 48000)
        return 1;
    // `len` is in bytes, and two 16-bit channels take 4 per sample pair: 2880 bytes are 720
    // samples.
    const int s = frame->len / 4;
    if (s <= 0 || s > kSplitMax)
        return 1;
    g_frames++;
    // Runs on the first accepted frame, not at program start; a null handle is not retried, and
    // ns_feed_frame then does nothing.
    if (g_first_use) {
        g_first_use = false;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Before DualMIC Initialization\n");
        g_ns_handle = krv_ssp_ns_init_api();
        ssp_create(nullptr);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "DualMIC Init success\n");
    }
    static int16_t block[2 * kSplitMax], ref[kSplitMax], out[kSplitMax];
    split_stereo_frame(reinterpret_cast<const int16_t *>(frame->data), s, block);
    raw_dumps(block, s);
    ns_feed_frame(block, s);
    std::memset(ref, 0, (size_t)s * sizeof(int16_t));
    ssp_process_block(block, ref, out, s);
    const float prob = get_vad_prob();
    float angle = 270.0f;
    const float speech = ssp_get_doa(1);
    if (speech > 0.9f && prob > 0.4f) {
        angle = -ssp_get_doa(0);
        // The line shows the angle before the 70 degree limit, so it can differ from the value
        // pushed.
        if (file_exists("/dev/osdprint_prob"))
            show_debug_line(prob, angle);
        if (std::fabs(angle) > 70.0f)
            angle = 270.0f;
    }
    // Frames without speech push 270, so the history advances with every analysed frame.
    doa_history_push(angle);
    return 0;
}

void dual_mic_close_dumps(void)
{
    for (int &fd : g_dump_fd)
        if (fd > 0) {
            close(fd);
            fd = -1;
        }
}

// Fractions are cut toward zero, so -12.7 is stored as -12. Writing slot 20 sets the count back to
// 19, which keeps the next index inside the 21 slots.
void doa_history_push(float angle)
{
    g_history[g_history_count] = (int32_t)angle;
    g_history_count++;
    if (g_history_count > 20)
        g_history_count = 19;
}

// Hands out the live array, not a copy; later pushes change what the caller sees.
int32_t *doa_history_get(void)
{
    return g_history;
}

int32_t doa_history_count(void)
{
    return g_history_count;
}

void doa_history_set_count(int32_t count)
{
    // A count outside the history would let the next push write past it.
    if (count < 0 || count >= kHistory) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "doa history count %d out of range\n", (int)count);
        return;
    }
    g_history_count = count;
}

void set_vad_prob(float prob)
{
    g_vad_copy = prob;
}

float get_vad_prob(void)
{
    return g_vad_copy;
}

// Picks samples without filtering. A count that is not a multiple of 3 yields one extra sample (4
// gives 2), which is why ns_feed_frame passes n * 3.
void decimate_by_3(const int16_t *in, int16_t *out, int count)
{
    for (int i = 0; i * 3 < count; i++)
        out[i] = in[3 * i];
}

bool dual_mic_initialised(void)
{
    return !g_first_use;
}

int dual_mic_frames(void)
{
    return g_frames;
}
