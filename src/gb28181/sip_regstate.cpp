/*
 * Keeps the registration state in an atomic, so that the registration thread can read it while the
 * main loop sets it, mirrors it in the flag file, and parses the server's date.
 */
#include "gb28181/sip_regstate.h"

#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{
std::atomic<int> g_register_state{REG_NONE};
const char kFlagFile[] = "/dev/28181_register_flag";
} // namespace

void Gb28181_Set_RegisterState(int state)
{
    g_register_state = state;
    std::string flag = krv_path(kFlagFile);
    if (state == REG_REGISTERED) {
        int fd = open(flag.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            KRV_SYSLOG(LOG_ERR, GB_LOG_TAG, "cannot create %s\n", kFlagFile);
        else
            close(fd);
    } else {
        // Removing a flag that does not exist just fails, which suits a repeated call.
        unlink(flag.c_str());
    }
}

int Gb28181_Get_RegisterState(void) { return g_register_state; }

void Sip_ParseRegisterDate(const char *date, DateTime_t *out)
{
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    if (!date)
        return;
    DateTime_t t = {};
    // %d skips the leading blank that the header field keeps.
    int n = sscanf(date, "%d-%d-%dT%d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                   &t.second);
    // Whatever was read before the text stopped matching is kept, the rest stays zero.
    if (n > 0)
        *out = t;
}
