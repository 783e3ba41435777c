#include "record/sdk_wire.h"

#include "krv_delay.h"
#include "krv_log.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

namespace sdk_wire
{

namespace
{

std::atomic<int> g_total{0};

// One accepted connection on its way to the connection function, with the count it holds.
struct connection_t {
    void *(*fun)(void *);
    int sock;
    std::shared_ptr<std::atomic<int>> server_count; // shared with the serving loop
};

// Takes one place in the server's count and in the total; false (nothing taken) when either
// is full.
bool take_place(std::atomic<int> &count, int max)
{
    for (int n = count.load(); ; ) {
        if (n >= max)
            return false;
        if (count.compare_exchange_weak(n, n + 1))
            break;
    }
    for (int n = g_total.load(); ; ) {
        if (n >= SDK_FILE_CONNECTIONS_TOTAL) {
            count.fetch_sub(1);
            return false;
        }
        if (g_total.compare_exchange_weak(n, n + 1))
            return true;
    }
}

void give_place(std::atomic<int> &count)
{
    count.fetch_sub(1);
    g_total.fetch_sub(1);
}

void set_idle_timeout(int sock)
{
    unsigned ms = krv_delay_scaled_ms(SDK_FILE_IDLE_TIMEOUT_MS);
    timeval tv{(time_t)(ms / 1000), (suseconds_t)(ms % 1000) * 1000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void *connection_main(void *arg)
{
    connection_t *c = (connection_t *)arg;
    c->fun((void *)(intptr_t)c->sock);
    give_place(*c->server_count);
    delete c;
    return nullptr;
}

} // namespace

int connections_open(void)
{
    return g_total.load();
}

void serve_connections(int *slot, int listen_sock, int (*accept_fn)(int), void *(*fun)(void *), const char *tag,
                       int max_connections)
{
    // The server's count; connections may outlive the serving loop, so each holds it too.
    auto count = std::make_shared<std::atomic<int>>(0);
    unsigned refused = 0;
    __atomic_store_n(slot, listen_sock, __ATOMIC_SEQ_CST);
    for (;;) {
        int c = accept_fn(listen_sock);
        if (c < 0)
            break;
        if (!take_place(*count, max_connections)) {
            close(c);
            // A crowd of clients must not flood the log: the first refusal and every 100th.
            if (refused++ % 100 == 0)
                KRV_SYSLOG(LOG_ERR, tag, "too many connections (%d here, %d in all), refused (%u so far)\n",
                           count->load(), g_total.load(), refused);
            continue;
        }
        set_idle_timeout(c);
        connection_t *conn = new (std::nothrow) connection_t{fun, c, count};
        pthread_t t;
        if (!conn || pthread_create(&t, nullptr, connection_main, conn) != 0) {
            KRV_SYSLOG(LOG_ERR, tag, "pthread_create fail!\n");
            delete conn;
            give_place(*count);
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
