/*
 * Tracks with one process-wide flag, changed under a mutex, whether a flow exists, and appends
 * accepted calls and failed creates to a log file.
 */
#include "img_flow.h"

#include "krv_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::mutex g_mutex;
bool g_flow = false;

void journal(const std::string &line)
{
    std::string file = krv_sim_file("imgflow.log");
    // An empty path means there is nowhere to log, and the calling function still gives its normal
    // result.
    if (file.empty())
        return;
    FILE *f = fopen(file.c_str(), "a");
    if (!f)
        return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}
} // namespace

int create_img_flow(int iav_fd)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    // F_GETFD fails on a number that is not open, so an already closed descriptor is refused too.
    if (iav_fd < 0 || fcntl(iav_fd, F_GETFD) < 0) {
        journal("create failed: bad descriptor");
        return -1;
    }
    if (g_flow) {
        journal("create failed: exists");
        return -2;
    }
    g_flow = true;
    journal("create");
    return 0;
}

int destroy_img_flow(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    if (!g_flow)
        return -1;
    g_flow = false;
    journal("destroy");
    return 0;
}

int mw_start_aaa(int iav_fd)
{
    if (iav_fd < 0)
        return -1;
    journal("aaa start");
    return 0;
}

int img_flow_exists(void)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_flow ? 1 : 0;
}
