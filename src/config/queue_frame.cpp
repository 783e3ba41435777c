// Frame queues of the recorders. The MP4 recorder writes into one half under its mutex and
// reads the other half without it; when the read half runs dry the halves swap contents.
#include "config/queue.h"

#include "krv_delay.h"
#include "krv_log.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

// Passes frames from a writer to a reader as heap copies, in two designs. The functions ending in
// 2 work on a pair of halves: queue_write2 fills one under the shared mutex and signals once a
// batch is queued, while queue_read2 and queue_peek_nal_type2 drain the other without locking and
// exchange the two when theirs is empty. Nothing guards the read half, so it needs a single reader
// thread. The functions ending in 3 use one ring with its own mutex, and a read from an empty ring
// returns at once instead of waiting.
#define LOG_TAG "SOC"

namespace {

// The reader changes the counts of its half without the mutex while queue_get_video_num2
// reads them under it: the counts are accessed atomically so that read is well defined.
int32_t count_load(int32_t &c)
{
    return std::atomic_ref<int32_t>(c).load(std::memory_order_relaxed);
}

void count_add(int32_t &c, int32_t d)
{
    std::atomic_ref<int32_t>(c).fetch_add(d, std::memory_order_relaxed);
}

// Drops the frame pointers without freeing them, so the caller must have released the frames
// first. The capacity is kept, which leaves the queue ready for use.
void frame_queue_reset(frame_queue_t *q)
{
    for (int i = 0; i < FRAME_QUEUE_MAX; ++i) {
        q->frame[i] = nullptr;
        q->length[i] = 0;
        q->type[i] = FRAME_TYPE_EMPTY;
    }
    q->queue_out = q->queue_in = 0;
    std::atomic_ref<int32_t>(q->queue_length).store(0);
    std::atomic_ref<int32_t>(q->video_num).store(0);
    std::atomic_ref<int32_t>(q->audio_num).store(0);
}

// Hands the write half's frames to the empty read half; called with the mutex held.
void frame_queue_exchange(frame_queue_t *read_half, frame_queue_t *write_half)
{
    // Capacities and counts travel with the frames. The write half is filled from index 0 and
    // never read in place, so its oldest frame is at 0 and both positions can restart there.
    std::swap(*read_half, *write_half);
    read_half->queue_out = read_half->queue_in = 0;
    write_half->queue_out = write_half->queue_in = 0;
}

// A batch is waiting when the writer has queued a batch's worth or filled its half; then the
// reader takes it without waiting for the writer's next signal.
bool batch_ready(const frame_queue_t *write_half)
{
    // With a capacity of 20 the batch of 32 is never reached, so the second test reports the half
    // ready at 20 frames.
    return write_half->queue_length >= FRAME_QUEUE_BATCH ||
           (uint32_t)write_half->queue_length >= write_half->capacity;
}

// The caller must know that the queue is not empty. Clearing the slot gives up the queue's
// pointer, so the frame now belongs to the caller and a later clear cannot free it again.
void *frame_queue_take(frame_queue_t *q, int32_t *length, int32_t *type)
{
    uint32_t i = q->queue_out;
    void *frame = q->frame[i];
    int32_t t = q->type[i];
    if (length)
        *length = q->length[i];
    if (type)
        *type = t;
    q->frame[i] = nullptr;
    q->length[i] = 0;
    q->type[i] = FRAME_TYPE_EMPTY;
    count_add(q->queue_length, -1);
    if (t == FRAME_TYPE_VIDEO)
        count_add(q->video_num, -1);
    else if (t == FRAME_TYPE_AUDIO)
        count_add(q->audio_num, -1);
    q->queue_out = q->queue_out + 1 >= q->capacity ? 0 : q->queue_out + 1;
    return frame;
}

// The queue's own copy of a frame (an empty frame takes one byte); null, logged, when memory
// runs out.
void *frame_copy(const void *frame, uint32_t size)
{
    // One byte for an empty frame keeps the pointer non-null, so readers can tell it from the null
    // that means no frame.
    void *copy = malloc(size ? size : 1);
    if (!copy) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Malloc Error!\n");
        return nullptr;
    }
    if (size)
        memcpy(copy, frame, size);
    return copy;
}

} // namespace

int queue_create2(frame_queue_t *q, uint16_t capacity)
{
    if (!q || capacity > FRAME_QUEUE_MAX)
        return -1;
    // Wipes old pointers without freeing them, so a queue that still holds frames has to be
    // cleared before it is created again.
    memset(q, 0, sizeof *q);
    frame_queue_reset(q);
    q->capacity = capacity;
    return QUEUE_OK;
}

int queue_write2(pthread_mutex_t *mutex, pthread_cond_t *cond, frame_queue_t *q, const void *frame, uint32_t size,
                 int type)
{
    if (!mutex || !cond || !q || (!frame && size))
        return -1;
    pthread_mutex_lock(mutex);
    if ((uint32_t)q->queue_length >= q->capacity) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG,
                   "###########Data Full!, queue_in: %u, queue_out: %u, queue_length: %d, video_num: %d, audio_num: %d\n",
                   q->queue_in, q->queue_out, q->queue_length, q->video_num, q->audio_num);
        // Wakes the reader even though this frame is refused. In a half smaller than a batch, this
        // is the only signal a sleeping reader gets.
        pthread_cond_signal(cond);
        pthread_mutex_unlock(mutex);
        return QUEUE_FULL;
    }
    void *copy = frame_copy(frame, size);
    if (!copy) {
        pthread_mutex_unlock(mutex);
        return QUEUE_FULL;
    }
    uint32_t i = q->queue_in;
    q->frame[i] = copy;
    q->length[i] = (int32_t)size;
    q->type[i] = type;
    count_add(q->queue_length, 1);
    if (type == FRAME_TYPE_VIDEO)
        count_add(q->video_num, 1);
    else if (type == FRAME_TYPE_AUDIO)
        count_add(q->audio_num, 1);
    q->queue_in = i + 1 >= q->capacity ? 0 : i + 1;
    // Signals on each write from the 32nd queued frame on, not just once, until the reader
    // exchanges the halves.
    if (q->queue_length >= FRAME_QUEUE_BATCH)
        pthread_cond_signal(cond);
    pthread_mutex_unlock(mutex);
    return QUEUE_OK;
}

void *queue_read2(pthread_mutex_t *mutex, pthread_cond_t *cond, frame_queue_t *read_half,
                  frame_queue_t *write_half, int32_t *length, int32_t *type)
{
    if (!mutex || !cond || !read_half || !write_half)
        return nullptr;
    // The wait has no time limit. If a wakeup brings no frames, the exchange leaves the read half
    // empty and the loop waits again.
    while (read_half->queue_length == 0) {
        pthread_mutex_lock(mutex);
        if (!batch_ready(write_half))
            pthread_cond_wait(cond, mutex);
        frame_queue_exchange(read_half, write_half);
        pthread_mutex_unlock(mutex);
    }
    return frame_queue_take(read_half, length, type);
}

// Reports the next frame without removing it, so the following queue_read2 returns that same frame
// without waiting. The result is the NAL type for video, -2 for audio, 0 for other types and -1
// when nothing arrived.
int queue_peek_nal_type2(pthread_mutex_t *mutex, pthread_cond_t *cond, frame_queue_t *read_half,
                         frame_queue_t *write_half, int32_t *type)
{
    if (!mutex || !cond || !read_half || !write_half)
        return -1;
    if (read_half->queue_length == 0) {
        pthread_mutex_lock(mutex);
        if (!batch_ready(write_half)) {
            unsigned ms = krv_delay_scaled_ms(1000);
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_sec += ms / 1000;
            until.tv_nsec += (long)(ms % 1000) * 1000000L;
            // The timed wait takes an absolute time whose nanoseconds must stay below one second.
            // For example, 10.7 s plus 1500 ms gives 11 s and 1200000000 ns, which becomes 12 s
            // and 200000000 ns.
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec++;
                until.tv_nsec -= 1000000000L;
            }
            pthread_cond_timedwait(cond, mutex, &until);
        }
        // Runs after a timeout too, so a partial batch reaches the reader when the writer is slow.
        frame_queue_exchange(read_half, write_half);
        pthread_mutex_unlock(mutex);
        if (read_half->queue_length == 0)
            return -1;
    }
    uint32_t i = read_half->queue_out;
    int32_t t = read_half->type[i];
    int nal = 0;
    if (t == FRAME_TYPE_VIDEO) {
        // The NAL unit type follows a four-byte start code.
        const uint8_t *f = (const uint8_t *)read_half->frame[i];
        // The low five bits hold the type: a byte of 0x65 gives 5. A frame of four bytes or fewer
        // has no such byte and gives 0.
        nal = f && read_half->length[i] > 4 ? f[4] & 0x1f : 0;
    } else if (t == FRAME_TYPE_AUDIO) {
        nal = -2;
    }
    if (type)
        *type = t;
    return nal;
}

int queue_get_video_num2(pthread_mutex_t *mutex, void *unused, frame_queue_t *a, frame_queue_t *b)
{
    (void)unused;
    if (!mutex || !a || !b)
        return -1;
    // Exchanges happen under this mutex, so holding it keeps frames from moving between the halves
    // while both counts are added.
    pthread_mutex_lock(mutex);
    int n = count_load(a->video_num) + count_load(b->video_num);
    pthread_mutex_unlock(mutex);
    return n;
}

// Takes no mutex, so neither the writer nor the reader may be using this half during the call.
int queue_clear2(frame_queue_t *q)
{
    if (!q)
        return -1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter queue_clear2()\n");
    uint32_t i = q->queue_out;
    // Counts frames instead of comparing positions, because the two positions are equal both when
    // the ring is full and when it is empty.
    for (int32_t n = 0; n < q->queue_length && q->capacity; ++n) {
        free(q->frame[i]);
        q->frame[i] = nullptr;
        i = i + 1 >= q->capacity ? 0 : i + 1;
    }
    frame_queue_reset(q);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave queue_clear2()\n");
    return QUEUE_OK;
}

int queue_get_count2(frame_queue_t *q)
{
    return q ? count_load(q->queue_length) : -1;
}

int queue_get_audio_num2(frame_queue_t *q)
{
    return q ? count_load(q->audio_num) : -1;
}

// Initialises the mutex after the wipe, so it must not be called on a queue that is in use or
// still holds frames.
int queue_create3(ts_frame_queue_t *q, uint16_t capacity)
{
    if (!q || capacity > FRAME_QUEUE_MAX)
        return -1;
    memset(q, 0, sizeof *q);
    for (int i = 0; i < FRAME_QUEUE_MAX; ++i)
        q->type[i] = FRAME_TYPE_EMPTY;
    q->capacity = capacity;
    pthread_mutex_init(&q->mutex, nullptr);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "mutex:%p\n", (void *)&q->mutex);
    return QUEUE_OK;
}

int queue_write3(ts_frame_queue_t *q, const void *frame, uint32_t size, int type, uint64_t timestamp)
{
    if (!q || (!frame && size))
        return -1;
    pthread_mutex_lock(&q->mutex);
    if (q->capacity == 0 || q->queue_length >= q->capacity) {
        pthread_mutex_unlock(&q->mutex);
        return QUEUE_FULL;
    }
    // The copy is made with the mutex held, so the free slot found above cannot be taken by
    // another writer meanwhile.
    void *copy = frame_copy(frame, size);
    if (!copy) {
        pthread_mutex_unlock(&q->mutex);
        return QUEUE_FULL;
    }
    int32_t i = q->queue_in;
    q->frame[i] = copy;
    q->length[i] = (int32_t)size;
    q->type[i] = type;
    q->timestamp[i] = timestamp;
    q->queue_length++;
    q->queue_in = i + 1 >= q->capacity ? 0 : i + 1;
    pthread_mutex_unlock(&q->mutex);
    return QUEUE_OK;
}

void *queue_read3(ts_frame_queue_t *q, int32_t *length, int32_t *type, uint64_t *timestamp)
{
    if (!q)
        return nullptr;
    pthread_mutex_lock(&q->mutex);
    // On an empty queue the output arguments are left as they were, so the caller must test the
    // returned pointer first.
    if (q->queue_length == 0 || q->capacity == 0) {
        pthread_mutex_unlock(&q->mutex);
        return nullptr;
    }
    int32_t i = q->queue_out;
    void *frame = q->frame[i];
    if (length)
        *length = q->length[i];
    if (type)
        *type = q->type[i];
    if (timestamp)
        *timestamp = q->timestamp[i];
    q->frame[i] = nullptr;
    q->length[i] = 0;
    q->type[i] = FRAME_TYPE_EMPTY;
    q->timestamp[i] = 0;
    q->queue_length--;
    q->queue_out = i + 1 >= q->capacity ? 0 : i + 1;
    pthread_mutex_unlock(&q->mutex);
    return frame;
}

int queue_clear3(ts_frame_queue_t *q)
{
    if (!q)
        return -1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter queue_clear3\n");
    pthread_mutex_lock(&q->mutex);
    int32_t i = q->queue_out;
    // Starts at the oldest frame and wraps: with capacity 100, read index 98 and 4 frames, it
    // frees slots 98, 99, 0 and 1.
    for (int n = 0; n < q->queue_length && q->capacity; ++n) {
        free(q->frame[i]);
        q->frame[i] = nullptr;
        i = i + 1 >= q->capacity ? 0 : i + 1;
    }
    for (int k = 0; k < FRAME_QUEUE_MAX; ++k) {
        q->frame[k] = nullptr;
        q->length[k] = 0;
        q->type[k] = FRAME_TYPE_EMPTY;
        q->timestamp[k] = 0;
    }
    // The mutex and capacity survive the clear, so the queue can be written again at once.
    q->queue_out = q->queue_in = 0;
    q->queue_length = 0;
    pthread_mutex_unlock(&q->mutex);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave queue_clear3\n");
    return QUEUE_OK;
}
