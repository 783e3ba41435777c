// zindrel's main sequence: options, driver checks, decode run, encoder set-up and the feed
// of the decoded pictures.
#include "zindrel_run.h"

#include "zindrel_options.h"
#include "zindrel_params.h"

#include <cstdio>

int zindrel_main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        print_usage();
        return 0;
    }
    zindrel_reset_state();
    if (parse_options(argc, argv) < 0)
        return 0;
    return 0;
}
