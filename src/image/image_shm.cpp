/*
 * Exchanges a 298-word record with another process through System V shared memory and uses it to
 * drive the automatic gamma curve. krv_shm_create maps the segment and prepares its mutex;
 * krv_shm_write and krv_shm_read then copy records under that mutex and return -1 while nothing is
 * attached. The gamma thread posts requests, reads answers and blends the tone curve in six steps.
 * Separately, an AE flow callback takes messages from a queue and passes them to the metering
 * calculation.
 */
#include "image/image_shm.h"

#include "image/image_service.h"
#include "image/image_settings.h"
#include "image/image_threads.h"
#include "img_aaa.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_avi/krv_avi_helpers.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
krv_shm_segment_t *g_seg = nullptr;
// Kept after a detach, so krv_shm_remove can still name the segment once g_seg is null.
int g_shmid = -1;
std::atomic<int> g_ai_metering_switch{0};
std::atomic<int> g_hook_switch{0};
int g_msqid = -1;
int g_write_failures = 0, g_read_failures = 0;
std::atomic<int> g_gamma_started{0};

pthread_mutex_t *seg_mutex() { return reinterpret_cast<pthread_mutex_t *>(g_seg->mutex); }

bool lock_3ms()
{
    // pthread_mutex_timedlock wants an absolute CLOCK_REALTIME deadline, not a duration. The
    // nanoseconds must stay below one second, so 998000000 + 3000000 carries into tv_sec and
    // leaves 1000000. The limit keeps a peer that holds the lock from stalling the caller for
    // long.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += 3 * 1000 * 1000;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    return pthread_mutex_timedlock(seg_mutex(), &ts) == 0;
}

void print_lock_failure(int count)
{
    printf("@@@@@@@@@@@@@@@@@@@@@@@@@@@@%d\n", count);
    fflush(stdout);
}

void *attach(bool create)
{
    // Without IPC_CREAT the call fails when no segment exists; with it, an existing segment is
    // opened and keeps its contents.
    int id = shmget(KRV_SHM_KEY, KRV_SHM_SIZE, create ? (IPC_CREAT | 0666) : 0666);
    if (id < 0) {
        printf("fail to shmget\n");
        fflush(stdout);
        return nullptr;
    }
    void *p = shmat(id, nullptr, 0);
    if (p == (void *)-1) {
        printf("fail to shmat\n");
        fflush(stdout);
        return nullptr;
    }
    // The globals are set only after both calls succeed. Callers clear g_seg first, so a failed
    // attach leaves it null and later reads and writes return -1.
    g_shmid = id;
    g_seg = static_cast<krv_shm_segment_t *>(p);
    return p;
}

int img_flow_hook_stub(void) { return 0; }
} // namespace

static_assert(sizeof(pthread_mutex_t) <= 48, "mutex fits its slot");

void *krv_shm_create(void)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A mutex is private to one process by default; this attribute lets the peer lock the same
    // bytes through its own mapping.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (g_seg) { // attached before: reuse the mapping
        // Drops the old mapping; attach() below maps the segment again, possibly at another
        // address, so pointers returned earlier are no longer valid.
        shmdt(g_seg);
        g_seg = nullptr;
    }
    void *p = attach(true);
    if (!p) {
        pthread_mutexattr_destroy(&attr);
        return nullptr;
    }
    // Discards a record still waiting in an existing segment. The mutex is initialised anew as
    // well, so creation has to come before a peer starts locking.
    g_seg->new_data = 0;
    g_seg->size = KRV_SHM_RECORD_SIZE;
    pthread_mutex_init(seg_mutex(), &attr);
    pthread_mutexattr_destroy(&attr);
    return p;
}

int krv_sharedMemInit(void)
{
    if (!krv_shm_create())
        return -1;
    KRV_SYSLOG(LOG_INFO, SOC, "enter_autogamma\n");
    return 0;
}

void *creat_track_share_map(void)
{
    printf("enter creat_track_share_map\n");
    printf("enter shmget\n");
    fflush(stdout);
    if (g_seg) {
        shmdt(g_seg);
        g_seg = nullptr;
    }
    // Attaches without touching the header or the mutex, so the creating side must have run
    // krv_shm_create first.
    return attach(false);
}

int krv_shm_write(const int32_t *record)
{
    if (!g_seg || !record)
        return -1;
    if (!lock_3ms()) {
        print_lock_failure(++g_write_failures);
        return -1;
    }
    // Replaces a record nobody has read yet: the segment holds one record, not a queue. The flag
    // is raised under the same lock, so a reader never sees it with half a copy.
    memcpy(g_seg->record, record, KRV_SHM_RECORD_SIZE);
    g_seg->new_data = 1;
    pthread_mutex_unlock(seg_mutex());
    return 0;
}

int krv_shm_read(int32_t *record)
{
    // Reading before any attach is a caller's fault; answer failure instead of crashing.
    if (!g_seg || !record)
        return -1;
    if (!lock_3ms()) {
        print_lock_failure(++g_read_failures);
        return -1;
    }
    // Each record is handed out once, and a second read returns -1 with the caller's buffer
    // untouched. The one flag serves both directions, so a process can also get back what it wrote
    // itself.
    if (g_seg->new_data == 1) {
        memcpy(record, g_seg->record, KRV_SHM_RECORD_SIZE);
        g_seg->new_data = 0;
        pthread_mutex_unlock(seg_mutex());
        return 0;
    }
    pthread_mutex_unlock(seg_mutex());
    return -1;
}

void krv_shm_detach(void)
{
    if (!g_seg || shmdt(g_seg) != 0) {
        printf("failed to shmdt\n");
        fflush(stdout);
    }
    g_seg = nullptr;
}

void krv_shm_remove(void)
{
    // IPC_RMID marks the segment for removal; the memory goes away when the last process has
    // detached.
    if (shmctl(g_shmid, IPC_RMID, nullptr) != 0) {
        printf("failed to shmctl\n");
        fflush(stdout);
    }
}

// ---- AI metering and the image-flow hooks ---------------------------------------------

void krv_set_ai_metering_switch(int on) { g_ai_metering_switch = on; }
void krv_set_img_flow_hook_switch(int on) { g_hook_switch = on; }

int krv_ai_metering_init(void)
{
    // Switched off counts as success, so the caller needs no special case.
    if (!g_ai_metering_switch)
        return 0;
    if (register_ai_metering_ae_flow_op() < 0) {
        printf("register_ai_metering_ae_flow_op error\n");
        fflush(stdout);
        return -1;
    }
    return 0;
}

int register_ai_metering_ae_flow_op(void)
{
    // The queue's key file lives under the device root, so the key does not depend on the
    // current directory.
    std::string keyfile = krv_path("/dev/ai_metering");
    // ftok derives the key from an existing file, so the file is created first. A sender gets the
    // same queue only with the same file and the same id, 253.
    int fd = open(keyfile.c_str(), O_CREAT | O_RDONLY, 0644);
    if (fd >= 0)
        close(fd);
    key_t key = ftok(keyfile.c_str(), 253);
    g_msqid = msgget(key, IPC_CREAT | 0666);
    img_custom_aeflow flow{};
    flow.fn[0] = ai_metering_ae_flow_cb;
    if (imgflow_register_custom_aeflow_func(&flow, 1) < 0) {
        printf("img_register_custom_aeflow_func error\n");
        fflush(stdout);
        return -1;
    }
    return 0;
}

int ai_metering_ae_flow_cb(void *context, void *data)
{
    struct {
        long type;
        unsigned char body[1024];
    } msg;
    static_assert(sizeof(msg) == 1032, "message buffer");
    memset(&msg, 0, sizeof msg);
    if (g_msqid >= 0) {
        // A message longer than the body is refused by the kernel (no MSG_NOERROR): the
        // buffer then stays zero.
        if (msgrcv(g_msqid, &msg, sizeof msg.body, 0, IPC_NOWAIT) < 0)
            memset(&msg, 0, sizeof msg);
    }
    // With no message the type is 0 and the body zero; a queued message has a positive type. Only
    // its low 16 bits are passed on, so type 65537 arrives as 1.
    return imgflow_calc_ai_metering_luma_stat(context, data, (uint16_t)(msg.type & 0xFFFF), msg.body);
}

int krv_register_img_flow_api(void)
{
    img_flow_api api{};
    if (g_hook_switch == 1)
        api.fn[4] = img_flow_hook_stub;
    register_img_flow_api(&api, 0);
    return 0;
}

// ---- Auto-gamma ------------------------------------------------------------------------

int krv_gamma_strength(int e)
{
    if (e <= 3599)
        return 100;
    // Falls by one per 184 index steps, which joins both ends without a jump: 3600 gives 100,
    // 12800 gives 50 and 22000 gives 0.
    if (e <= 22000)
        return 100 - (e - 3600) / 184;
    return 0;
}

namespace {
// Loads one curve into all three channels; the peer's values are outside input, so entries
// are held to the curve range.
void load_curve_all(const int64_t *v)
{
    img_tone_curve tc{};
    for (int i = 0; i < 256; i++) {
        // The comparison is done in 64 bits before narrowing, so a large value is held at 1023
        // instead of wrapping.
        int32_t x = v[i] < 0 ? 0 : v[i] > 1023 ? 1023 : (int32_t)v[i];
        tc.red[i] = tc.green[i] = tc.blue[i] = x;
    }
    ik_set_tone_curve(image_channel, &tc);
}

} // namespace

void *krv_gamma_thread(void *)
{
    std::vector<int32_t> rec(KRV_GAMMA_WORDS, 0);
    // Neither 1 (blend to the record's curve) nor 0 (blend back), so no blend starts until an
    // answer arrives.
    rec[288] = -1;
    krv_shm_write(rec.data());
    int last_mode = -1;
    bool first = true;
    int strength_count = 0;
    int prev289 = 0, prevE = -1;
    int steady = 0, step = 0;
    bool blending_in = false, blending_out = false;
    int out_steady = 0;
    int calc_count = 0, e_mark = 0;
    int64_t d[256] = {0};
    const int32_t *line = krv_gamma_curve(7);
    while (image_thread_sleep_ms(330)) {
        if (!get_af_stat_enable()) {
            image_thread_sleep_ms(4000);
            continue;
        }
        int E = krv_get_exposure_index();
        int gm = krv_get_gamma();
        if (gm != 6) {
            // A fixed mode is applied once per change, not on each pass. The peer is told that the
            // request is off, and blend state is cleared so that a return to mode 6 starts afresh.
            if (gm != last_mode) {
                KRV_SYSLOG(LOG_INFO, SOC, "def gamma \n");
                krv_set_gamma(gm);
                last_mode = gm;
                rec[287] = 0;
                rec[296] = 0;
                krv_shm_write(rec.data());
            }
            blending_in = blending_out = false;
            step = steady = out_steady = 0;
            continue;
        }
        if (first || last_mode != 6) {
            first = false;
            last_mode = 6;
            rec[296] = 1;
            rec[287] = 0;
            krv_shm_write(rec.data());
            KRV_SYSLOG(LOG_INFO, SOC, " cam_gamma %d \n", gm);
        }
        if (rec[296] == 1 && rec[288] == 1) {
            if (++strength_count % 3 == 0) {
                rec[297] = krv_gamma_strength(E);
                krv_shm_write(rec.data());
            }
        } else {
            strength_count = 0;
        }
        if (rec[296] == 1)
            krv_shm_read(rec.data());
        bool request = rec[296] == 1;
        if ((request && rec[288] == 1) || blending_in) {
            // Before the first step, word 289 may move by at most 4 and the exposure index not at
            // all. Six such passes are counted, about two seconds, and the seventh takes step 1;
            // an unsteady pass starts the count again.
            bool is_steady = blending_in || (std::llabs((int64_t)rec[289] - prev289) <= 4 && E == prevE);
            if (!is_steady) {
                steady = 0;
            } else if (steady < 6) {
                steady++;
            } else {
                step++;
                // The distance to the target is taken once, before the first load changes the
                // current curve. Red stands for all three channels because load_curve_all writes
                // them alike.
                if (step == 1) {
                    img_tone_curve cur{};
                    ik_get_tone_curve(image_channel, &cur);
                    for (int i = 0; i < 256; i++)
                        d[i] = cur.red[i] - 4 * (int64_t)rec[31 + i];
                }
                // Each step removes a sixth of the starting distance: with d = 60, step 1 loads
                // target + 50 and step 6 the target itself.
                int64_t v[256];
                for (int i = 0; i < 256; i++)
                    v[i] = 4 * (int64_t)rec[31 + i] + (6 * d[i] - step * d[i]) / 6;
                load_curve_all(v);
                KRV_SYSLOG(LOG_INFO, SOC, "isuse gamma \n");
                // Dropping the request also stops the reads above, so the target stays the same
                // for all six steps; blending_in keeps this branch running.
                rec[296] = 0;
                rec[287] = 1;
                krv_shm_write(rec.data());
                blending_in = step < 6;
                if (!blending_in) {
                    step = 0;
                    steady = 0;
                }
                e_mark = E;
            }
        } else if ((request && rec[288] == 0) || blending_out) {
            if (!blending_out && E != prevE) {
                out_steady = 0;
            } else if (!blending_out && out_steady < 6) {
                out_steady++;
            } else {
                // step and d are shared with the blend-in branch. That works because one blend
                // finishes and resets step before the other can begin.
                step++;
                if (step == 1) {
                    img_tone_curve cur{};
                    ik_get_tone_curve(image_channel, &cur);
                    for (int i = 0; i < 256; i++)
                        d[i] = cur.red[i] - line[i];
                }
                int64_t v[256];
                for (int i = 0; i < 256; i++)
                    v[i] = line[i] + (6 * d[i] - step * d[i]) / 6;
                load_curve_all(v);
                KRV_SYSLOG(LOG_INFO, SOC, "def gamma \n");
                rec[296] = 0;
                rec[287] = 0;
                krv_shm_write(rec.data());
                blending_out = step < 6;
                if (!blending_out) {
                    step = 0;
                    out_steady = 0;
                }
                e_mark = E;
            }
        } else if (!request) {
            // A new request needs the index to stay at least 301 away from the last mark for nine
            // passes in a row, about three seconds. With a mark of 1000, 1300 resets the count and
            // 1301 adds to it.
            if (std::llabs((int64_t)E - e_mark) < 301) {
                calc_count = 0;
            } else if (++calc_count >= 9) {
                KRV_SYSLOG(LOG_INFO, SOC, "cal gamma \n");
                rec[296] = 1;
                e_mark = E;
                calc_count = 0;
                krv_shm_write(rec.data());
            }
        }
        prev289 = rec[289];
        prevE = E;
    }
    // Lets krv_gamma_thread_start launch the thread again after the loop has ended.
    g_gamma_started = 0;
    return nullptr;
}

int krv_gamma_thread_start(void)
{
    // The exchange lets one caller through even when two start at once; the others get 0, as the
    // thread is already running or being started.
    if (g_gamma_started.exchange(1))
        return 0;
    if (!image_thread_start("krv_gamma", [] { krv_gamma_thread(nullptr); })) {
        g_gamma_started = 0;
        return -1;
    }
    return 0;
}

void krv_gamma_thread_stop(void) { image_threads_stop(); }
