// The upgrade thread's handle is in the request before the thread runs any callback of the
// requester, however late pthread_create returns to the starter.
#include "core/dbgout.h"
#include "krv_test_root.h"
#include "upgrade/krv_upgrade.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// While set, pthread_create returns to its caller only after the new thread had time to run.
std::atomic<bool> g_slow_create{false};

std::atomic<int> g_handle_seen{0}; // 1 the thread found its own handle, -1 it did not
std::atomic<bool> g_done{false};

int32_t check_own_handle(krv_upgrade_param_t *param)
{
    g_handle_seen = pthread_equal(param->thread, pthread_self()) ? 1 : -1;
    return 0;
}

void on_result(int32_t)
{
    g_done = true;
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static create_fn real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    int r = real(thread, attr, start, arg);
    if (r == 0 && g_slow_create)
        usleep(100 * 1000);
    return r;
}

TEST(KrvUpgradeThread, HandleIsStoredBeforeTheThreadRuns)
{
    KrvTestRoot root;
    traceout_reset();
    krv_upgrade_param_t param;
    std::string path = "/dev/upgrade.pkg";
    param.mode = KRV_UPGRADE_MODE_PKG;
    param.file_path = path.data();
    param.pkg_upgrade_process_callback = check_own_handle;
    param.result_callback = on_result;
    g_slow_create = true;
    ASSERT_EQ(krv_upgrade_pthread_start(&param), 0);
    g_slow_create = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(g_done);
    EXPECT_EQ(g_handle_seen, 1) << "the thread ran before its handle was stored";
    EXPECT_EQ(krv_upgrade_pthread_stop(&param), 0);
    traceout_reset();
}
