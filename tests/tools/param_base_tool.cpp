// Drives camcored's parameter base from a process of its own, so that tests can check the
// record files with an independent reader and run many writer processes at once.
//   param_base_tool init                      start-up step; prints its result
//   param_base_tool set <setter> <value>      prints the setter's result
//   param_base_tool get <getter>              prints the value read
//   param_base_tool hammer <rounds> <setter>...
//                                             one thread per setter, each writing 1..rounds
// Logging goes to syslog as in camcored (in simulation also $KRV_ROOT/sim/syslog.log).
// KRV_TOOL_FAIL_FLOCK=EX or UN makes that flock operation fail, to reach the error paths.
#include "extern_libfuncUtil_interface.h"
#include "krv_log.h"
#include "sample_parameter_base_accessor.h"

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Replaces the C library's flock for this program only.
extern "C" int flock(int fd, int op) noexcept
{
    const char *fail = getenv("KRV_TOOL_FAIL_FLOCK");
    if (fail && ((!strcmp(fail, "EX") && (op & LOCK_EX)) || (!strcmp(fail, "UN") && (op & LOCK_UN)))) {
        errno = EIO;
        return -1;
    }
    return (int)syscall(SYS_flock, fd, op);
}

namespace {

struct accessor_t {
    const char *setName;
    int32_t (*set)(int32_t);
    const char *getName;
    int32_t (*get)(void);
};

#define TOOL_ROW(setter, getter, cls, type, key) {#setter, setter, #getter, getter},
const accessor_t kAccessors[] = {KRV_PARAMETER_ACCESSORS(TOOL_ROW)};

const accessor_t *find(const char *name)
{
    for (const accessor_t &a : kAccessors)
        if (!strcmp(a.setName, name) || !strcmp(a.getName, name))
            return &a;
    fprintf(stderr, "unknown accessor %s\n", name);
    exit(2);
}

int usage()
{
    fprintf(stderr, "usage: param_base_tool init | set <setter> <value> | get <getter> | "
                    "hammer <rounds> <setter>...\n");
    return 2;
}

int hammer(int rounds, char **names, int count)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++) {
        const accessor_t *a = find(names[i]);
        threads.emplace_back([a, rounds] {
            for (int v = 1; v <= rounds; v++)
                a->set(v);
        });
    }
    for (std::thread &t : threads)
        t.join();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    krv_openlog("param_base_tool", LOG_PID, LOG_USER);
    sample_util_function_syslog_init(6, 0, 0, 0);
    std::string cmd = argv[1];
    int rc = 0;
    if (cmd == "init") {
        printf("%d\n", krv_parameter_base_init());
    } else if (cmd == "set" && argc == 4) {
        sample_list_parameter_base_attr_init();
        printf("%d\n", find(argv[2])->set(atoi(argv[3])));
    } else if (cmd == "get" && argc == 3) {
        sample_list_parameter_base_attr_init();
        printf("%d\n", find(argv[2])->get());
    } else if (cmd == "hammer" && argc >= 4) {
        sample_list_parameter_base_attr_init();
        rc = hammer(atoi(argv[2]), argv + 3, argc - 3);
    } else {
        return usage();
    }
    krv_parameter_base_exit();
    sample_util_function_exit();
    return rc;
}
