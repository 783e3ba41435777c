// The firmware upgrade thread: one per request, writing the image partition after
// partition, or handing the work to the requester's callback.
#include "upgrade/krv_upgrade.h"

#include "core/dbgout.h"
#include "upgrade/mtd_upgrade.h"

#include <cstdio>
#include <mutex>

#define UPG_TRACE(fmt, ...) \
    traceout("[%s %s +%-4d %s] " fmt, dbgout_time_str(), "src/krv_upgrade", __LINE__, __func__, ##__VA_ARGS__)

namespace {

// Guards the thread handle of every request: the starter stores the handle while holding it,
// and a new thread takes it once before it runs any callback, so nobody (a result callback
// that starts the next upgrade, a stop from another thread) reads the handle before it is set.
std::mutex g_thread_mutex;

// The thread of an earlier run of this record that nobody waited for: joined here, or
// detached when this is that very thread (a result callback starting the next upgrade).
void reclaim_thread(krv_upgrade_param_t *param)
{
    pthread_t t;
    {
        std::lock_guard<std::mutex> lk(g_thread_mutex);
        t = param->thread;
        param->thread = pthread_t{};
    }
    if (t == pthread_t{})
        return;
    if (pthread_equal(t, pthread_self()))
        pthread_detach(t);
    else
        pthread_join(t, nullptr);
}

// Where the image comes from: a file (its size must match the request) or the buffer.
struct image_src {
    bool file;
    uint32_t size;
};

// The checks shared by file and memory mode; the image size, or -1.
int64_t check_request(krv_upgrade_param_t *param, uint32_t mtd_num, const image_src &src)
{
    uint32_t flash_size = krv_get_flash_size((int32_t)mtd_num);
    UPG_TRACE("file size:%d, flash size:%d\n\n", (int)src.size, (int)flash_size);
    if (src.size < (uint32_t)param->offset || (src.file && (uint32_t)param->size != src.size)) {
        UPG_TRACE("upgrade file size error!, file size:%d, size:%d, offset:%d\n\n", (int)src.size, param->size,
                  param->offset);
        return -1;
    }
    if (flash_size < src.size - (uint32_t)param->offset || src.size == 0) {
        UPG_TRACE("upgrade file size error!, file size:%d, flash size:%d\n\n", (int)src.size, (int)flash_size);
        return -1;
    }
    return src.size;
}

int32_t write_partition(krv_upgrade_param_t *param, const image_src &src, const char *name, int32_t addr,
                        uint32_t len, uint32_t pos)
{
    if (src.file)
        return krv_mtd2(param, "erase_write", name, addr, len, param->file_path, (int32_t)pos);
    return krv_mtd_mem(param, "erase_write", name, addr, len, param->buf, pos);
}

// Writes the image over partitions start_mtd_num .. end_mtd_num - 1; a stop request is
// honoured between two partitions.
int32_t upgrade_partitions(krv_upgrade_param_t *param, const image_src &src)
{
    UPG_TRACE("mtd upgrading ...\n\n");
    uint32_t pos = (uint32_t)param->offset;
    param->cur_offset = param->offset;
    if (param->start_callback)
        param->start_callback();
    for (uint32_t i = (uint32_t)param->start_mtd_num; i < (uint32_t)param->end_mtd_num; ++i) {
        if (param->state == 1) {
            UPG_TRACE("Upgrad Exit\n\n");
            return 0;
        }
        char name[12];
        snprintf(name, sizeof name, "/dev/mtd%d", (int)i);
        uint32_t part = krv_get_mtd_size(name);
        if (part == 0) {
            UPG_TRACE("get %s size error!\n\n", name);
            return -1;
        }
        UPG_TRACE("%s write size: %d,file_offset: %d\n\n", name, (int)part, (int)pos);
        uint32_t addr = 0, len = part;
        if (i == (uint32_t)param->start_mtd_num) {
            if (part < (uint32_t)param->start_mtd_addr_offset) {
                UPG_TRACE("start_mtd_addr_offset parameter error\n");
                return -1;
            }
            addr = (uint32_t)param->start_mtd_addr_offset;
            len = part - addr;
        }
        if ((uint64_t)pos + len > src.size) {
            UPG_TRACE("Run out of file size\n");
            len = src.size - pos;
        }
        if (write_partition(param, src, name, (int32_t)addr, len, pos) != 0) {
            UPG_TRACE("krv_mtd2 error\n");
            return -1;
        }
        pos += len;
        if (pos >= src.size) {
            UPG_TRACE("offset:%d, file_size:%d\n", (int)pos, (int)src.size);
            break;
        }
    }
    if (param->complete_callback)
        param->complete_callback((int32_t)(pos - (uint32_t)param->offset));
    UPG_TRACE("mtd upgrade complete\n\n");
    return 0;
}

int32_t check_mtd_range(krv_upgrade_param_t *param, uint32_t n)
{
    if (n < (uint32_t)param->start_mtd_num || n < (uint32_t)param->end_mtd_num ||
        (uint32_t)param->end_mtd_num < (uint32_t)param->start_mtd_num) {
        UPG_TRACE("mtd_num parameter error\n");
        return -1;
    }
    return 0;
}

int32_t upgrade_image(krv_upgrade_param_t *param, bool file)
{
    uint32_t n = (uint32_t)krv_get_mtd_num();
    if (n == 0) {
        UPG_TRACE("mtd_num error, num=%d\n\n", (int)n);
        return -1;
    }
    if (file && !param->file_path) {
        UPG_TRACE("file_path parameter error\n");
        return -1;
    }
    if (!file && !param->buf) {
        UPG_TRACE("buf parameter error\n");
        return -1;
    }
    if (check_mtd_range(param, n) != 0)
        return -1;
    image_src src{file, file ? (uint32_t)mtd_get_file_size(param->file_path) : (uint32_t)param->size};
    if (check_request(param, n, src) < 0)
        return -1;
    return upgrade_partitions(param, src);
}

// A package or a callback upgrade: the requester's callback does the work.
struct callback_way {
    const char *begin;          // logged when the work begins
    const char *not_supported;  // logged when the callback is missing
    const char *callback_error; // logged when the callback fails
    const char *complete;       // logged after success
};

int32_t run_callback_way(krv_upgrade_param_t *param, const callback_way &way,
                         int32_t (*callback)(krv_upgrade_param_t *))
{
    UPG_TRACE("%s", way.begin);
    if (param->start_callback)
        param->start_callback();
    if (!callback) {
        UPG_TRACE("%s", way.not_supported);
        return -1;
    }
    int32_t r = callback(param);
    if (r != 0) {
        UPG_TRACE("%s", way.callback_error);
        return r;
    }
    if (param->complete_callback)
        param->complete_callback(param->offset);
    UPG_TRACE("%s", way.complete);
    return 0;
}

} // namespace

int32_t mtd_upgrade_file_mode(krv_upgrade_param_t *param)
{
    return upgrade_image(param, true);
}

int32_t mtd_upgrade_mem_mode(krv_upgrade_param_t *param)
{
    return upgrade_image(param, false);
}

int32_t pkg_upgrade_process(krv_upgrade_param_t *param)
{
    if (!param->file_path) {
        UPG_TRACE("file_path parameter error\n");
        return -1;
    }
    static const callback_way kPkg = {"pkg upgrading ...\n\n", "pkg_upgrade_process not supported\n",
                                      "pkg_upgrade_process_callback error\n", "pkg upgrade complete\n\n"};
    return run_callback_way(param, kPkg, param->pkg_upgrade_process_callback);
}

int32_t mtd_upgrade_callback_process(krv_upgrade_param_t *param)
{
    if (!param->file_path && !param->buf) {
        UPG_TRACE("file_path parameter error\n");
        return -1;
    }
    static const callback_way kMtd = {"mtd upgrading ...\n\n", "not supported\n",
                                      "mtd_upgrade_process_callback error\n", "mtd upgrade complete\n\n"};
    return run_callback_way(param, kMtd, param->mtd_upgrade_process_callback);
}

void *KRV_UpgradeThread(void *arg)
{
    auto *param = static_cast<krv_upgrade_param_t *>(arg);
    if (!param) {
        UPG_TRACE("parameter error\n");
        return nullptr;
    }
    pthread_setname_np(pthread_self(), "krv_upgrade");
    {
        // Wait until the starter has stored this thread's handle.
        std::lock_guard<std::mutex> lk(g_thread_mutex);
    }
    int32_t idle = 0;
    param->state.compare_exchange_strong(idle, -1); // a stop asked before the thread ran stays asked
    int32_t r = -1;
    const char *error = nullptr;
    switch (param->mode) {
    case KRV_UPGRADE_MODE_FILE:
    case KRV_UPGRADE_MODE_MEM:
        if (param->mtd_upgrade_process_callback) {
            r = mtd_upgrade_callback_process(param);
            error = "mtd_upgrade_callback_process error\n";
        } else if (param->mode == KRV_UPGRADE_MODE_FILE) {
            r = mtd_upgrade_file_mode(param);
            error = "mtd_upgrade_file_mode error\n";
        } else {
            r = mtd_upgrade_mem_mode(param);
            error = "mtd_upgrade_mem_mode error\n";
        }
        break;
    case KRV_UPGRADE_MODE_PKG:
        r = pkg_upgrade_process(param);
        error = "pkg_upgrade_process error\n";
        break;
    default:
        break;
    }
    if (r != 0 && error)
        UPG_TRACE("%s", error);
    // Read before the state is cleared: from then on the requester may reuse the record.
    void (*result_callback)(int32_t) = param->result_callback;
    param->state = 0;
    if (result_callback)
        result_callback(r);
    return nullptr;
}

int32_t krv_upgrade_pthread_start(krv_upgrade_param_t *param)
{
    if (!param) {
        UPG_TRACE("parameter error\n");
        return -1;
    }
    int32_t idle = 0;
    // Set before the thread exists, so that a second start is refused at once.
    if (!param->state.compare_exchange_strong(idle, -1)) {
        UPG_TRACE("the upgrade pthread has started\n");
        return -1;
    }
    UPG_TRACE("krv_upgrade_pthread_start\n");
    reclaim_thread(param);
    std::unique_lock<std::mutex> lk(g_thread_mutex);
    pthread_t tid;
    if (pthread_create(&tid, nullptr, KRV_UpgradeThread, param) != 0) {
        lk.unlock();
        param->state = 0;
        UPG_TRACE("pthread_create fail\n");
        return -1;
    }
    param->thread = tid;
    return 0;
}

int32_t krv_upgrade_pthread_stop(krv_upgrade_param_t *param)
{
    if (!param) {
        UPG_TRACE("parameter error\n");
        return -1;
    }
    int32_t running = -1;
    if (param->state.compare_exchange_strong(running, 1)) {
        UPG_TRACE("krv_upgrade_pthread_stop\n");
        reclaim_thread(param);
    } else if (running == 0) {
        reclaim_thread(param); // an upgrade that ended on its own: its thread is done
    }
    return 0;
}
