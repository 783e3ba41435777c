// onvifd: command line, start-up, then the main thread waits for SIGINT or SIGTERM and runs
// the exit steps itself (not in a signal handler).
#include "dbgout.h"
#include "onvif_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <getopt.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

// onvifd lives no longer than the camcored that started it: once camcored is gone, its child
// gets another parent, and onvifd takes its exit steps.
static void *parent_watch(void *arg)
{
    const pid_t parent = pid_t(intptr_t(arg));
    while (getppid() == parent)
        sleep(1);
    TRACE_T("camcored is gone\n\n");
    HandleExitSig(SIGTERM);
}

static void watch_camcored()
{
    const pid_t parent = getppid();
    std::string name;
    std::ifstream("/proc/" + std::to_string(parent) + "/comm") >> name;
    if (name != "camcored")
        return; // started some other way: by hand, by a test
    pthread_t t;
    if (pthread_create(&t, nullptr, parent_watch, reinterpret_cast<void *>(intptr_t(parent))) == 0)
        pthread_detach(t);
}

static void show_usage(const char *prog)
{
    printf("Usage: %s [options]\n", prog);
    printf("Options:\n");
    printf("  -h, --help         \t Show this help message and exit\n");
    printf("  -v, --version     \t Show program version\n");
    printf("  -d or 1, --debug     \t Enable Debug\n");
    printf("  -c, --json_config  \t JSON config file path\n");
    printf("\nExamples:\n");
    printf("  %s -h\n", prog);
    printf("  %s -v\n", prog);
    printf("  %s -d\n", prog);
    printf("  %s -c /data/onvif.json\n", prog);
    printf("  %s 1\n", prog);
}

int main(int argc, char **argv)
{
    // Block the exit signals before any thread exists, so every thread inherits the mask and
    // only the main thread's sigwait takes them.
    sigset_t exit_sigs;
    sigemptyset(&exit_sigs);
    sigaddset(&exit_sigs, SIGINT);
    sigaddset(&exit_sigs, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &exit_sigs, nullptr);
    signal(SIGPIPE, SIG_IGN);

    TRACE_T("\n\n");
    static const struct option longopts[] = {{"help", no_argument, nullptr, 'h'},
                                             {"version", no_argument, nullptr, 'v'},
                                             {"debug", no_argument, nullptr, 'd'},
                                             {"json_config", required_argument, nullptr, 'c'},
                                             {nullptr, 0, nullptr, 0}};
    std::string options_path;
    bool have_options = false;
    int c;
    opterr = 0;
    while ((c = getopt_long(argc, argv, "hvdc:", longopts, nullptr)) != -1) {
        switch (c) {
        case 'h':
            show_usage(argv[0]);
            return 0;
        case 'v':
            TRACE_P("upgrade_version: v%s\n\n", "2.1.1");
            return 0;
        case 'd':
            TRACE_P("Enable Debug\n\n");
            g_debug_flag = 1;
            break;
        case 'c':
            TRACE_P("Parameter: %s\n\n", optarg);
            options_path = optarg;
            have_options = true;
            break;
        default:
            TRACE_P("Unknown option.\n\n");
            break;
        }
    }
    for (int i = optind; i < argc; i++) {
        if (strcmp(argv[i], "1") == 0) {
            TRACE_P("Enable Debug\n\n");
            g_debug_flag = 1;
            continue;
        }
        TRACE_P("Non-option argument: %s\n\n", argv[i]);
        show_usage(argv[0]);
        return 0;
    }
    watch_camcored();
    nvt_init(have_options ? options_path.c_str() : nullptr);
    Onvif_Start_All();
    printf("Now, starting the probe thread...\n");
    printf("Now, starting the webservice thread...\n");
    fflush(stdout);
    for (;;) {
        int sig = 0;
        if (sigwait(&exit_sigs, &sig) == 0)
            HandleExitSig(sig);
    }
}
