// Runs the GB/T 28181 client alone, as camcored does, for tests of its start, stop and
// restart: reads the sip keys of /data/netport.conf under KRV_ROOT, calls start_gb28181 and
// then takes one command per line on standard input:
//   reload   re-read the sip keys and apply them (restart_gb28181)
//   quit     leave
// It prints "started" once running and "applied" after each reload.
#include "config/parse_config_apply.h"
#include "gb28181/gb28181_service.h"
#include "krv_log.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

int main()
{
    krv_openlog("gb28181_tool", 0, LOG_USER);
    reload_netport_28181_config();
    int rc = start_gb28181();
    printf("started %d\n", rc);
    fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "reload") {
            reload_netport_28181_config();
            restart_gb28181();
            printf("applied\n");
            fflush(stdout);
        } else if (line == "quit") {
            break;
        }
    }
    // The supervisor lives as long as the process: leave without tearing it down.
    fflush(stdout);
    _exit(0);
}
