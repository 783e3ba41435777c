#include "record/sdk_wire.h"

#include "krv_log.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>

namespace sdk_wire
{

void serve_connections(int *slot, int listen_sock, int (*accept_fn)(int), void *(*fun)(void *), const char *tag)
{
    __atomic_store_n(slot, listen_sock, __ATOMIC_SEQ_CST);
    for (;;) {
        int c = accept_fn(listen_sock);
        if (c < 0)
            break;
        pthread_t t;
        if (pthread_create(&t, nullptr, fun, (void *)(intptr_t)c) != 0) {
            KRV_SYSLOG(LOG_ERR, tag, "pthread_create fail!\n");
            close(c);
            break;
        }
    }
    int held = __atomic_exchange_n(slot, -1, __ATOMIC_SEQ_CST);
    if (held >= 0)
        close(held);
}

void stop_serving(int *slot)
{
    int s = __atomic_load_n(slot, __ATOMIC_SEQ_CST);
    if (s >= 0)
        shutdown(s, SHUT_RDWR);
}

} // namespace sdk_wire
