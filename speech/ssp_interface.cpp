/*
 * Fits 16-bit blocks of several lengths to a processor that takes 480 samples at a time, with one
 * processor and all adapter state in file-level variables. ssp_process_block cuts a call into
 * pieces; process_piece queues each piece, runs processBlock on every full 480 samples and serves
 * the output from a FIFO. ssp_prefilter_block derives the far-end flag from the reference block
 * used last, and the next ssp_process_block hands that flag to the processor. ssp_create has to
 * come first, since processing is refused and settings are dropped without a processor.
 */
#include "ssp_interface.h"

#include "ssp_processor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

constexpr int kAccum = 2048;
constexpr int kBlock = 480;
constexpr int kMaxLength = 14400;
// Lengths a steady stream could overfill the accumulators with (1200, 1680 and up) are taken
// in 240-sample pieces; the output FIFO keeps its newest samples when lengths mixed at random
// would overfill it.
constexpr int kPiece = 240;

uint8_t g_created = 0;
SSP_Processor* g_processor = nullptr;
float g_mic[2][kAccum];
int32_t g_micFill = 0;
float g_ref[kAccum];
int32_t g_refFill = 0;
float g_inBlock[2 * kBlock];
float g_refBlock[kBlock];
int16_t g_outBlock[kBlock];
int16_t g_fifo[kAccum];
int32_t g_backlog = 0;
int32_t g_dropped = 0; // output samples the FIFO could not keep
int16_t g_farEnd = 0;
int16_t g_farHold = 0;
float g_prefilter[19];
const char kVersionTag[] = "SS_48000_QD318BA_20231206_v9";

// Clears the pointer and the created flag together, so later calls refuse and ssp_create can build
// again. Queued samples and the far-end state are left as they are.
void discard_processor()
{
    if (g_processor) {
        g_processor->release();
        delete g_processor;
    }
    g_processor = nullptr;
    g_created = 0;
}

bool length_ok(int n)
{
    return n > 0 && n <= kMaxLength && (n == 1024 || n % 240 == 0);
}

// One piece that the fixed buffers hold: at most 1024 samples.
int process_piece(const int16_t* mic0, const int16_t* mic1, const int16_t* ref, int16_t* out, int n)
{
    if (g_micFill + n > kAccum || g_refFill + n > kAccum)
        return -1; // not reached: the fills stay below 480 between pieces of at most 1440
    for (int i = 0; i < n; i++) {
        // Only the microphones are scaled by 20. The reference keeps its 16-bit range, which the
        // peak limit of 7500 in ssp_prefilter_block is compared with.
        g_mic[0][g_micFill + i] = (float)mic0[i] * 20.0f;
        g_mic[1][g_micFill + i] = (float)mic1[i] * 20.0f;
        g_ref[g_refFill + i] = (float)ref[i];
    }
    g_micFill += n;
    g_refFill += n;
    // c counts the samples consumed in this piece; the queues are shifted once, after the loop.
    // With 240 samples waiting and 1024 arriving, two blocks run, c ends at 960 and 304 samples
    // stay queued.
    int c = 0;
    while (g_micFill - c >= kBlock && g_refFill - c >= kBlock) {
        std::memcpy(g_inBlock, g_mic[0] + c, kBlock * sizeof(float));
        std::memcpy(g_inBlock + kBlock, g_mic[1] + c, kBlock * sizeof(float));
        std::memcpy(g_refBlock, g_ref + c, kBlock * sizeof(float));
        int r = g_processor->processBlock(g_inBlock, g_refBlock, g_outBlock, kBlock);
        // Any other return discards the processor, so later calls are refused for as long as none
        // exists.
        if (r != kBlock) {
            discard_processor();
            printf("process return %d != %d\n", r, kBlock);
            return -1;
        }
        if (g_backlog + kBlock > kAccum) {
            // Only lengths mixed at random get here: the FIFO keeps the newest samples.
            const int drop = g_backlog + kBlock - kAccum;
            // Drops just enough of the oldest output: a backlog of 1696 plus 480 is 2176, so 128
            // samples go.
            std::memmove(g_fifo, g_fifo + drop, (size_t)(g_backlog - drop) * sizeof(int16_t));
            g_backlog -= drop;
            g_dropped += drop;
        }
        std::memcpy(g_fifo + g_backlog, g_outBlock, sizeof g_outBlock);
        g_backlog += kBlock;
        if (g_farHold > 0)
            g_farHold--;
        c += kBlock;
    }
    // A piece is served whole or as zeros, never in part, and zeros leave the FIFO untouched. In a
    // steady stream of 240, the first call queues its input and returns zeros; the second
    // completes a block, serves 240 and keeps 240 for the third.
    if (g_backlog >= n) {
        std::memcpy(out, g_fifo, (size_t)n * sizeof(int16_t));
        std::memmove(g_fifo, g_fifo + n, (size_t)(g_backlog - n) * sizeof(int16_t));
        g_backlog -= n;
    } else {
        std::memset(out, 0, (size_t)n * sizeof(int16_t));
    }
    // The counts are reduced before the moves, which use them as lengths.
    g_micFill = g_micFill > c ? g_micFill - c : 0;
    g_refFill = g_refFill > c ? g_refFill - c : 0;
    std::memmove(g_mic[0], g_mic[0] + c, (size_t)g_micFill * sizeof(float));
    std::memmove(g_mic[1], g_mic[1] + c, (size_t)g_micFill * sizeof(float));
    std::memmove(g_ref, g_ref + c, (size_t)g_refFill * sizeof(float));
    return n;
}

} // namespace

void ssp_create(void*)
{
    if (g_created)
        return;
    g_created = 1;
    g_processor = new SSP_Processor();
    g_processor->fftSize = SSP_FFT_SIZE;
    g_processor->numBins = SSP_NUM_BINS;
    g_processor->hopSize = SSP_HOP_SIZE;
    g_processor->sampleRate = SSP_SAMPLE_RATE;
    // A processor left not ready refuses every block.
    (void)g_processor->init();
}

void ssp_destroy(void)
{
    if (g_created)
        discard_processor();
}

const char* ssp_get_version_tag(void)
{
    return kVersionTag;
}

float ssp_get_doa(int32_t which)
{
    return ssp_query(which, 0, 0.6f);
}

// An unready processor also answers 0.0, the same value as an angle of zero or no voice.
float ssp_query(int32_t which, int32_t row, float threshold)
{
    if (!g_created || !g_processor || !g_processor->ready)
        return 0.0f;
    return g_processor->query(which, row, threshold);
}

// A setting made before the processor is ready is dropped, not stored for later.
void ssp_set_agc_level_mode(int32_t v)
{
    if (g_created && g_processor && g_processor->ready)
        g_processor->setAgcLevelMode(v);
}

void ssp_set_agc_mode(int32_t v)
{
    ssp_set_agc_level_mode(v);
}

void ssp_set_mode_words(int16_t a, int16_t b, int16_t c)
{
    if (g_created && g_processor && g_processor->ready)
        g_processor->setModeWords(a, b, c);
}

void ssp_set_ns_mode(int32_t v)
{
    if (g_created && g_processor && g_processor->ready)
        g_processor->setNsMode(v);
}

int ssp_process_block(const int16_t* mics, const int16_t* ref, int16_t* out, int n)
{
    if (!g_created || !g_processor || !mics || !ref || !out || !length_ok(n))
        return -1;
    // The lengths that fit a steady stream are taken whole (so 720 gives 720 zeros and then
    // processed samples); the others in 240-sample pieces, which the accumulators always hold.
    const int piece = (n <= 1024 || n == 1440) ? n : kPiece;
    // The flag is passed once, ahead of the first piece, so it does not change between the pieces
    // of one call.
    if (g_processor->ready)
        g_processor->setBeamSwitch(g_farEnd);
    // Microphone 1 starts n samples in, whatever the piece size: with n = 1200 the second piece
    // reads microphone 0 from 240 and microphone 1 from 1440. A failure part way returns -1 with
    // the earlier pieces already written to out.
    for (int done = 0; done < n; done += piece)
        if (process_piece(mics + done, mics + n + done, ref + done, out + done, piece) != piece)
            return -1;
    return n;
}

void ssp_prefilter_block(int16_t* samples, int count)
{
    static const float b[20] = {0.950667143f,   -0.297607124f,  -0.372762114f,  -0.263696134f, -0.155731127f,
                                -0.0410001203f, 0.0467591211f,  0.102097116f,   0.117035121f,  0.0952661186f,
                                0.0472281203f,  -0.0096961204f, -0.0568411201f, -0.0748721212f, -0.0630171224f,
                                -0.0191131197f, 0.0211291201f,  0.0597771183f,  0.0150731197f, -0.0997631177f};
    static const float a[20] = {1.0f,          -0.383667111f, -0.328524113f,  -0.250708133f,  -0.146146119f,
                                -0.049276121f, 0.0361681208f, 0.0847121179f,  0.10224212f,    0.0814911202f,
                                0.0408351198f, -0.01086812f,  -0.0507611185f, -0.0652871206f, -0.0503551215f,
                                -0.00655512f,  0.0320361182f, 0.0675611198f,  0.0153781204f,  -0.10729412f};
    float* s = g_prefilter; // s[0] is s1 ... s[18] is s19
    // Null samples skip the filter, but the far-end check below still runs.
    for (int i = 0; samples && i < count; i++) {
        const float x = (float)samples[i];
        const float y = b[0] * x + s[0];
        // The 19 states persist between calls, so consecutive blocks filter as one signal. k must
        // rise, because s[k - 1] needs the old value of s[k].
        for (int k = 1; k <= 18; k++)
            s[k - 1] = s[k] + b[k] * x - a[k] * y;
        s[18] = b[19] * x - a[19] * y;
        // Limits y before the cast, which is undefined for values outside the int16_t range; NaN
        // fails y == y and becomes 0.
        if (y < -32767.0f)
            samples[i] = -32767;
        else if (y > 32766.0f)
            samples[i] = 32766;
        else if (y == y)
            samples[i] = (int16_t)y;
        else
            samples[i] = 0;
    }
    float peak = 0.0f;
    for (float v : g_refBlock)
        peak = std::max(peak, v < 0 ? -v : v);
    // The flag outlasts a loud reference: the hold starts at 30 and loses one per processed block,
    // so after 29 quiet blocks it is 1 and the next call clears the flag.
    if (peak > 7500.0f) {
        g_farHold = 30;
        g_farEnd = 1;
    } else {
        g_farEnd = g_farHold > 1 ? 1 : 0;
    }
}

bool ssp_exists(void)
{
    return g_created && g_processor;
}

int ssp_far_end_flag(void)
{
    return g_farEnd;
}

int ssp_far_end_hold(void)
{
    return g_farHold;
}

int ssp_output_backlog(void)
{
    return g_backlog;
}

int ssp_output_dropped(void)
{
    return g_dropped;
}

// Ownership stays here: the pointer dangles after ssp_destroy or a failed block.
SSP_Processor* ssp_processor(void)
{
    return g_processor;
}

void ssp_set_reference_block(const float* ref480)
{
    std::memcpy(g_refBlock, ref480, sizeof g_refBlock);
}

void ssp_clear_buffers(void)
{
    // Zero counts are enough to empty the queues; the filter states and the reference block have
    // no count and are zeroed in full.
    g_micFill = g_refFill = g_backlog = g_dropped = 0;
    g_farEnd = g_farHold = 0;
    std::memset(g_prefilter, 0, sizeof g_prefilter);
    std::memset(g_refBlock, 0, sizeof g_refBlock);
}
