// The search for other NDI sources: on request the finder waits for the library's list to
// change, keeps a copy of up to NDI_SOURCES_MAX_NUM names and URLs, and writes the names to
// a result file; "/dev/ndi_find_finish" exists whenever no search is running.
#include "stream/ndi/ndi_internal.h"
#include "stream/ndi/ndi_ptz.h"
#include "stream/ndi/ndi_sender.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "config/parse_config.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#define LOG_TAG "NDI"

namespace
{

struct ndi_source_entry {
    std::string name, url;
};

std::mutex ndi_find_mutex;
// The finder sleeps on this between requests; a request and the stop wake it.
std::mutex g_find_wake_lock;
std::condition_variable g_find_wake;
// How long the idle finder sleeps at most before it looks at its flags again.
const auto kFindIdleLook = std::chrono::seconds(1);
ndi_source_entry g_sources[NDI_SOURCES_MAX_NUM];
int ndi_sources_total = 0;
std::atomic<int> ndi_find_request{0};

const char kResultFile[] = "/dev/ndi_find_sources_result";
const char kFinishFlag[] = "/dev/ndi_find_finish";

void touch(const char *path)
{
    FILE *f = fopen(krv_cpath(path), "w");
    if (f)
        fclose(f);
}

// A source name between the result file's double quotes: quotes and backslashes escaped,
// control characters left out, so that a name announced on the network cannot add lines.
std::string quoted(const std::string &name)
{
    std::string out;
    for (char c : name) {
        if ((unsigned char)c < 0x20)
            continue;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

const char *set_or_null(const char *text)
{
    return text && *text ? text : nullptr;
}

void take_sources(const NDIlib_source_t *sources, uint32_t count)
{
    std::lock_guard<std::mutex> lk(ndi_find_mutex);
    if (count > NDI_SOURCES_MAX_NUM) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "no_sources > NDI_SOURCES_MAX_NUM，no_sources: %u\n", count);
        count = NDI_SOURCES_MAX_NUM;
    }
    for (uint32_t i = 0; i < count; i++) {
        g_sources[i].name = sources[i].p_ndi_name ? sources[i].p_ndi_name : "";
        g_sources[i].url = sources[i].p_url_address ? sources[i].p_url_address : "";
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "i: %u, p_ndi_name: %s, p_url_address: %s\n", i, g_sources[i].name.c_str(),
                   g_sources[i].url.c_str());
    }
    ndi_sources_total = (int)count;
    ndi_sources_write_to_file();
}

} // namespace

void ndi_find_sources_trigger(void)
{
    unlink(krv_cpath(kFinishFlag));
    ndi_find_request = 1;
    ndi_find_wake();
}

void ndi_find_wake(void)
{
    { std::lock_guard<std::mutex> lk(g_find_wake_lock); } // orders the wake after the finder's test
    g_find_wake.notify_all();
}

int ndi_sources_write_to_file(void)
{
    if (ndi_sources_total <= 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "ndi_sources_total <= 0\n");
        return -1;
    }
    FILE *f = fopen(krv_cpath(kResultFile), "w");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fopen %s failed\n", kResultFile);
        return -1;
    }
    fputs("{\n", f);
    for (int i = 0; i < ndi_sources_total; i++)
        if (!g_sources[i].name.empty())
            fprintf(f, "\t\"%d\": \"%s\",\n", i, quoted(g_sources[i].name).c_str());
    fputs("}", f);
    fclose(f);
    return 0;
}

int get_find_src_url_for_name(const char *name, char *dst, int len)
{
    if (!name || !dst)
        return -1;
    size_t n = strlen(name);
    std::lock_guard<std::mutex> lk(ndi_find_mutex);
    for (int i = 0; i < ndi_sources_total; i++) {
        const ndi_source_entry &e = g_sources[i];
        if (e.name.compare(0, n, name) != 0)
            continue;
        if ((int)e.url.size() + 1 <= len) {
            memset(dst, 0, (size_t)len);
            memcpy(dst, e.url.c_str(), e.url.size());
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "name %s, url %s\n", name, e.url.c_str());
        }
        break;
    }
    return 0;
}

void *ndi_find_main(void *)
{
    pthread_setname_np(pthread_self(), "ndi_find_main");
    pthread_detach(pthread_self());
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    const media_config_t &C = g_media_config;
    NDIlib_find_create_t create{true, set_or_null(C.gConfig_ndi_find_groups), set_or_null(C.gConfig_ndi_find_ips)};
    NDIlib_find_instance_t finder = NDIlib_find_create_v2(&create);
    if (!finder) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "create ndi instance failed!\n");
        return nullptr;
    }
    ndi_find_running_flag = 1;
    while (ndi_find_running_flag == 1) {
        if (ndi_find_request == 1) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "start find ndi sources\n");
            if (!NDIlib_find_wait_for_sources(finder, 5000)) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "no change to the sources found.\n");
                krv_delay_s(1);
                touch(kFinishFlag);
                ndi_find_request = 0;
                continue;
            }
            uint32_t count = 0;
            const NDIlib_source_t *sources = NDIlib_find_get_current_sources(finder, &count);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Network sources (%u found).\n", count);
            take_sources(sources, count);
            touch(kFinishFlag);
            ndi_find_request = 0;
        }
        // Until a request or the stop there is nothing to do (it looked every 200 ms).
        std::unique_lock<std::mutex> lk(g_find_wake_lock);
        g_find_wake.wait_for(lk, kFindIdleLook, [] { return ndi_find_request == 1 || ndi_find_running_flag != 1; });
    }
    ndi_find_running_flag = 2;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    NDIlib_find_destroy(finder);
    return nullptr;
}
