// Test tool for the settings-sync port.
//   sync_param_tool recv         runs the receiver thread "syncParam" (until killed)
//   sync_param_tool send TEXT    sends TEXT as the command handlers do: in a zeroed 32-byte
//                                buffer when it fits, else the text alone
#include "config/send_web_sync_by_udp.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "recv") == 0) {
        pthread_t t;
        if (pthread_create(&t, nullptr, sync_param, nullptr) != 0)
            return 2;
        pthread_join(t, nullptr);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "send") == 0) {
        size_t len = strlen(argv[2]);
        if (len < 32) {
            char buf[32] = {0};
            memcpy(buf, argv[2], len);
            return send_web_sync_by_udp(buf, sizeof buf) == 0 ? 0 : 1;
        }
        return send_web_sync_by_udp(argv[2], (int)len) == 0 ? 0 : 1;
    }
    fprintf(stderr, "usage: %s recv | send TEXT\n", argv[0]);
    return 2;
}
