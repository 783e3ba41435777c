// Runs the GB/T 28181 client alone, as camcored does, for tests of its start, stop and
// restart: reads the sip keys of /data/netport.conf under KRV_ROOT and calls start_gb28181.
// SIGUSR1 re-reads the sip keys and applies them (restart_gb28181), as the network settings'
// apply does; SIGTERM or SIGINT ends it. It prints "started <result>" once running and
// "applied <n>" after each apply.
#include "config/parse_config_apply.h"
#include "gb28181/gb28181_service.h"
#include "krv_log.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace
{
std::atomic<int> g_apply{0};
std::atomic<int> g_quit{0};
void on_usr1(int) { g_apply++; }
void on_term(int) { g_quit = 1; }
} // namespace

int main()
{
    krv_openlog("gb28181_tool", 0, LOG_USER);
    signal(SIGUSR1, on_usr1);
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    signal(SIGPIPE, SIG_IGN);
    reload_netport_28181_config();
    int rc = start_gb28181();
    printf("started %d\n", rc);
    fflush(stdout);
    int applied = 0;
    while (!g_quit) {
        if (g_apply > applied) {
            applied++;
            reload_netport_28181_config();
            restart_gb28181();
            printf("applied %d\n", applied);
            fflush(stdout);
        }
        usleep(20 * 1000);
    }
    // The supervisor lives as long as the process: leave without tearing it down.
    fflush(stdout);
    _exit(0);
}
