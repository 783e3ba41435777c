// Firmware upgrade: one request runs in a thread of its own and writes an image (a file or
// a buffer) over a range of flash partitions, or hands the work to a callback of the
// requester (always for a package).
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

struct krv_upgrade_param_t;

enum {
    KRV_UPGRADE_MODE_FILE = 0,
    KRV_UPGRADE_MODE_MEM = 1,
    KRV_UPGRADE_MODE_PKG = 2,
};

// One upgrade request, owned by the requester; it must stay valid and unchanged until
// result_callback has run. Any callback may be null.
struct krv_upgrade_param_t {
    uint8_t mode = 0;                  // 0 file, 1 memory, 2 package
    char *file_path = nullptr;         // image file (modes 0 and 2)
    const uint8_t *buf = nullptr;      // image in memory (mode 1)
    int32_t size = 0;                  // image size; in file mode the file's size
    int32_t offset = 0;                // position in the image where writing starts
    int32_t start_mtd_num = 0;         // first partition written
    int32_t end_mtd_num = 0;           // one past the last partition written
    int32_t start_mtd_addr_offset = 0; // where writing starts in the first partition
    // Progress: `offset` when writing begins, then one erase block more per block handled.
    // Read by the requester while the thread writes it.
    std::atomic<int32_t> cur_offset{0};
    void (*start_callback)(void) = nullptr;
    void (*complete_callback)(int32_t bytes) = nullptr;
    int32_t (*pkg_upgrade_process_callback)(krv_upgrade_param_t *param) = nullptr;
    int32_t (*mtd_upgrade_process_callback)(krv_upgrade_param_t *param) = nullptr;
    void (*result_callback)(int32_t result) = nullptr;
    std::atomic<int32_t> state{0};     // 0 idle, -1 running, 1 stop requested
    pthread_t thread{};                // the upgrade thread; 0 when none is to be reclaimed
};

// Starts the upgrade thread for the request: 0, or -1 (null request, already running, or
// the thread cannot be created).
int32_t krv_upgrade_pthread_start(krv_upgrade_param_t *param);

// Asks a running upgrade to stop after the partition being written and waits for its
// thread; 0 (also when nothing runs), -1 for a null request.
int32_t krv_upgrade_pthread_stop(krv_upgrade_param_t *param);

// The thread body.
void *KRV_UpgradeThread(void *param);

// The four ways of carrying out a request, called by the thread only: 0 or an error.
int32_t mtd_upgrade_file_mode(krv_upgrade_param_t *param);
int32_t mtd_upgrade_mem_mode(krv_upgrade_param_t *param);
int32_t pkg_upgrade_process(krv_upgrade_param_t *param);
int32_t mtd_upgrade_callback_process(krv_upgrade_param_t *param);
