// Bounded queues between the threads of camcored: the command queues of the control channels
// (fixed slots, one writer and one reader, no lock), the MP4 recorder's frame queues (a write
// half and a read half that swap their contents) and the TS recorder's frame queue.
// Results follow the system's convention: 255 done, 0xffff full, -1 bad argument or empty.
#pragma once
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#define QUEUE_OK 255
#define QUEUE_FULL 0xffff

#define CMD_QUEUE_SLOT_SIZE 512
#define CMD_QUEUE_MAX_SLOTS 48
#define USB_CMD_QUEUE_SLOT_SIZE 64
#define USB_CMD_QUEUE_MAX_SLOTS 64

// A ring of fixed slots. Empty when both positions are equal, so a ring of n slots holds at
// most n - 1 frames; `limit` is the capacity in force. The writer publishes `write_pos` with
// release ordering once the slot and its length, source and context are complete; the reader
// publishes `read_pos` the same way once it has copied the slot out.
template <size_t SlotSize, size_t MaxSlots>
struct cmd_ring_t {
    std::atomic<uint8_t *> read_pos;
    std::atomic<uint8_t *> write_pos;
    uint8_t *end_pos;             // start of storage + slots * SlotSize
    uint16_t limit;               // full when this many slots are filled
    uint16_t slots;               // slots in use
    uint8_t data[MaxSlots][SlotSize];
    uint16_t len[MaxSlots];       // length of the frame in each slot
    uint16_t source[MaxSlots];    // the channel the frame came from
    uint64_t context[MaxSlots][2]; // the writer's context (the sender's socket address)
};

typedef cmd_ring_t<CMD_QUEUE_SLOT_SIZE, CMD_QUEUE_MAX_SLOTS> cmd_queue_t;
typedef cmd_ring_t<USB_CMD_QUEUE_SLOT_SIZE, USB_CMD_QUEUE_MAX_SLOTS> usb_cmd_queue_t;

// Command queues. queue_read returns the index of the slot it copied (its length, source and
// context stay readable by that index until the slot is written again), -1 when empty.
int queue_create(cmd_queue_t *q, uint8_t slots, uint8_t limit);
int queue_write(cmd_queue_t *q, const void *frame, uint16_t length, int source, uint64_t context0,
                uint64_t context1);
int queue_read(cmd_queue_t *q, void *dst);
int queue_count(const cmd_queue_t *q);
void queue_clear(cmd_queue_t *q);
void queue_reset_empty(cmd_queue_t *q);

int usb_queue_create(usb_cmd_queue_t *q, uint8_t slots, uint8_t limit);
int usb_queue_write(usb_cmd_queue_t *q, const void *frame, uint16_t length, int source, uint64_t context0,
                    uint64_t context1);
int usb_queue_read(usb_cmd_queue_t *q, void *dst);
int usb_queue_count(const usb_cmd_queue_t *q);
// Sleeps until q holds a frame (true) or timeout_ms has passed or usb_queue_interrupt() was
// called (false); usb_queue_write wakes it.
bool usb_queue_wait(const usb_cmd_queue_t *q, int timeout_ms);
// Ends every usb_queue_wait() now sleeping (for a stop).
void usb_queue_interrupt(void);

#define FRAME_QUEUE_MAX 512
#define FRAME_TYPE_VIDEO 0
#define FRAME_TYPE_AUDIO 1
#define FRAME_TYPE_EMPTY 2
// The writer wakes the reader once this many frames are queued: frames pass in batches.
#define FRAME_QUEUE_BATCH 32

// One half of the MP4 recorder's double buffer. Frames are heap copies (malloc) owned by the
// queue until they are taken; the taker frees them.
typedef struct {
    uint32_t queue_out; // read index
    uint32_t queue_in;  // write index
    uint32_t capacity;
    void *frame[FRAME_QUEUE_MAX];
    int32_t length[FRAME_QUEUE_MAX];
    int32_t type[FRAME_QUEUE_MAX];
    int32_t queue_length; // frames queued
    int32_t video_num;
    int32_t audio_num;
} frame_queue_t;

int queue_create2(frame_queue_t *q, uint16_t capacity);
int queue_write2(pthread_mutex_t *mutex, pthread_cond_t *cond, frame_queue_t *q, const void *frame, uint32_t size,
                 int type);
void *queue_read2(pthread_mutex_t *mutex, pthread_cond_t *cond, frame_queue_t *read_half,
                  frame_queue_t *write_half, int32_t *length, int32_t *type);
int queue_peek_nal_type2(pthread_mutex_t *mutex, pthread_cond_t *cond, frame_queue_t *read_half,
                         frame_queue_t *write_half, int32_t *type);
int queue_get_video_num2(pthread_mutex_t *mutex, void *unused, frame_queue_t *a, frame_queue_t *b);
int queue_clear2(frame_queue_t *q);
int queue_get_count2(frame_queue_t *q);
int queue_get_audio_num2(frame_queue_t *q);

// The TS recorder's queue: a time stamp per frame and its own mutex.
typedef struct {
    int32_t queue_out;
    int32_t queue_in;
    uint16_t capacity;
    void *frame[FRAME_QUEUE_MAX];
    int32_t length[FRAME_QUEUE_MAX];
    int32_t type[FRAME_QUEUE_MAX];
    uint16_t queue_length;
    uint64_t timestamp[FRAME_QUEUE_MAX];
    pthread_mutex_t mutex;
} ts_frame_queue_t;

int queue_create3(ts_frame_queue_t *q, uint16_t capacity);
// Appends a heap copy of the frame: QUEUE_OK, QUEUE_FULL (full or no memory), -1 bad arguments.
int queue_write3(ts_frame_queue_t *q, const void *frame, uint32_t size, int type, uint64_t timestamp);
void *queue_read3(ts_frame_queue_t *q, int32_t *length, int32_t *type, uint64_t *timestamp);
int queue_clear3(ts_frame_queue_t *q);

// A cache of three 4 MiB frame buffers on a free list and a used list (no caller).
#define UVC_CACHE_BUFFERS 3
#define UVC_CACHE_BUFFER_SIZE 4194304

typedef struct uvc_cache_node {
    uint32_t capacity;
    uint32_t used;
    uint8_t *data;
    struct uvc_cache_node *next;
} uvc_cache_node_t;

typedef struct {
    pthread_mutex_t mutex;
    uvc_cache_node_t *head;
    uvc_cache_node_t *tail;
    int count;
} uvc_cache_list_t;

typedef struct {
    uvc_cache_list_t free_list;
    uvc_cache_list_t used_list;
    uvc_cache_node_t *current; // the node a user holds between a get and a put
} uvc_cache_t;

uvc_cache_t *uvc_cache_create(void);
int uvc_cache_put(uvc_cache_list_t *list, uvc_cache_node_t *node);
int uvc_cache_get(uvc_cache_list_t *list, uvc_cache_node_t **node);
void uvc_cache_destroy(uvc_cache_t *cache);

// System V shared-memory helpers under the key ftok(".", 1) (no caller).
int shm_create_excl(size_t size);
int shm_open_existing(size_t size);
int shm_remove(int shmid);
void shm_set_id(int id);
int shm_get_id(void);
