// The image service's interfaces to other processes: the System V shared memory with the
// outside auto-gamma process (key 4387), the auto-gamma thread that uses it, the AI-metering
// AE flow fed by a message queue, and the image-flow API registration. Only the creation of
// the shared memory runs in the product; the rest is switched off unless a switch is set.
#pragma once
#include <cstdint>

#define KRV_SHM_KEY 4387
#define KRV_SHM_SIZE 1256
#define KRV_SHM_RECORD_SIZE 1192
#define KRV_GAMMA_WORDS 298

// Segment header and record, at the offsets the outside process uses.
struct krv_shm_segment_t {
    int32_t new_data;     // 0: 1 while a record waits for the reader
    int32_t pad0;
    unsigned char mutex[48]; // 8: process-shared mutex
    int32_t size;            // 56: 1192
    int32_t pad1;
    int32_t record[KRV_GAMMA_WORDS]; // 64
};
static_assert(sizeof(krv_shm_segment_t) == KRV_SHM_SIZE, "segment layout");

int krv_sharedMemInit(void);
void *krv_shm_create(void);
void *creat_track_share_map(void);
int krv_shm_write(const int32_t *record);
int krv_shm_read(int32_t *record);
void krv_shm_detach(void);
void krv_shm_remove(void);

// The idle pieces' switches (off by default).
void krv_set_ai_metering_switch(int on);
void krv_set_img_flow_hook_switch(int on);
int krv_ai_metering_init(void);
int register_ai_metering_ae_flow_op(void);
int ai_metering_ae_flow_cb(void *context, void *data);
int krv_register_img_flow_api(void);

// The auto-gamma thread: started only when switched on; stopped by krv_gamma_thread_stop.
void *krv_gamma_thread(void *);
int krv_gamma_thread_start(void);
void krv_gamma_thread_stop(void);
// Strength word for an exposure index.
int krv_gamma_strength(int exposure_index);
