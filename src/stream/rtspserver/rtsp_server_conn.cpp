// Connection slots: the accept budget of each address, the choice of a slot for an accepted
// connection, the player places PLAY takes (8 for anyone, one more kept for 127.0.0.1) and the
// pool of connections that do not play yet, the reaper that releases the sessions of ended connections and frees their slots,
// and the media-send error hook of the fan-out.
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_server.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "stream/myrtp.h"
#include "stream/rtp_conn_out.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <unordered_map>

#define LOG_TAG "SOC"

int32_t max_rtsp_workers = 8;
rtsp_worker_t workers[RTSP_WORKER_SLOTS];
std::mutex rtsp_server_mutex;

namespace {

int32_t n_workers = 0; // running workers, for the refusal log only
pthread_t reaper_thread;
bool reaper_running = false;
std::atomic<bool> reaper_stop{false};
// Wakes the reaper before its 200 ms round when a connection ended, so that its slot is free
// again at once: the accept loop does not wait for the reaper. Never destroyed: a detached
// worker may still kick it while the process exits.
std::mutex &reaper_wake_mutex = *new std::mutex;
std::condition_variable &reaper_wake = *new std::condition_variable;
bool reaper_kicked = false;

// How long a refused connection may take to send its first request (its CSeq goes into the
// 503); the accept loop waits that long at most.
#define RTSP_REFUSE_WAIT_MS 20

bool same_peer(const sockaddr_storage *a, const sockaddr_storage *b)
{
    if (a->ss_family != AF_INET || b->ss_family != AF_INET)
        return false;
    return ((const sockaddr_in *)a)->sin_addr.s_addr == ((const sockaddr_in *)b)->sin_addr.s_addr;
}

uint64_t slots_taken = 0; // under the server mutex: numbers the connections in order

bool holds_place(const rtsp_worker_t &w)
{
    return w.used != WORKER_STAT_FREE && w.player != RTSP_PLAYER_NONE;
}

// Connected and not playing: one of the pool. (A connection being closed no longer counts.)
bool pending(const rtsp_worker_t &w)
{
    return w.used == WORKER_STAT_USED && w.player == RTSP_PLAYER_NONE;
}

// Under the server mutex: the player place a peer could take now, or none. A place of a
// connection still being released counts as held.
int free_player_place(const sockaddr_storage *peer, int *general_held)
{
    int general = 0;
    bool local_held = false;
    for (const rtsp_worker_t &w : workers) {
        if (!holds_place(w))
            continue;
        general += w.player == RTSP_PLAYER_GENERAL;
        local_held |= w.player == RTSP_PLAYER_LOCAL;
    }
    if (general_held)
        *general_held = general;
    if (general < max_rtsp_workers)
        return RTSP_PLAYER_GENERAL;
    if (rtsp_peer_is_local((const sockaddr *)peer) && !local_held)
        return RTSP_PLAYER_LOCAL;
    return RTSP_PLAYER_NONE;
}

// How long the player has taken nothing (0: it takes its data): its connection holds data
// unacknowledged and no acknowledgement came for that long (the kernel's own account), or
// the sends of its UDP media have been lost to a link or route that is down for that long (as
// when the camera's own address changed under them). Under the server mutex.
long long silent_ms(const rtsp_worker_t &w)
{
    long long quiet = 0;
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (w.fd >= 0 && getsockopt(w.fd, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 && ti.tcpi_unacked > 0)
        quiet = ti.tcpi_last_ack_recv;
    if (w.rtsp_info)
        for (const rtsp_source_t &src : w.rtsp_info->sources)
            for (const rtsp_media_t &m : src.medias)
                if (!m.tcp && m.server_sock >= 0)
                    quiet = std::max(quiet, rtp_udp_lost_for_ms(m.server_sock));
    return quiet;
}

// Under the server mutex: a place the peer could take (a general one, or for 127.0.0.1 also
// the loopback one) is being released (its connection was ended and waits for the reaper).
bool place_releasing(const sockaddr_storage *peer)
{
    for (const rtsp_worker_t &w : workers)
        if (holds_place(w) && (w.used == WORKER_STAT_CLOSED || w.used == WORKER_STAT_ERROR) &&
            (w.player == RTSP_PLAYER_GENERAL || rtsp_peer_is_local((const sockaddr *)peer)))
            return true;
    return false;
}

// Under the server mutex, when every place a peer could take is held: the player that took
// nothing the longest, for RTSP_SILENT_HOLDER_MS at least, is ended to make room (one line),
// and its place is free once the reaper released it. False when every player takes its data.
bool silent_holder_gives_way(const sockaddr_storage *peer)
{
    rtsp_worker_t *victim = nullptr;
    long long longest = RTSP_SILENT_HOLDER_MS - 1;
    bool local = rtsp_peer_is_local((const sockaddr *)peer);
    for (rtsp_worker_t &w : workers) {
        if (w.used != WORKER_STAT_USED || !w.streaming || w.player == RTSP_PLAYER_NONE)
            continue;
        if (w.player == RTSP_PLAYER_LOCAL && !local)
            continue;
        long long quiet = silent_ms(w);
        if (quiet > longest) {
            longest = quiet;
            victim = &w;
        }
    }
    if (!victim)
        return false;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &((const sockaddr_in *)&victim->peer_addr)->sin_addr, text, sizeof(text));
    KRV_SYSLOG(LOG_WARNING, LOG_TAG, "fd:%d from %s took nothing for %lld ms: its place goes to a new viewer\n",
               victim->fd, text, longest);
    shutdown(victim->fd, SHUT_RDWR);
    victim->used = WORKER_STAT_ERROR;
    rtsp_reaper_kick();
    return true;
}

// Under the server mutex, when no place is free for the peer: whether one will be shortly (a
// holder is being released, or a silent one was just made to give way), so that the caller
// waits for the reaper instead of refusing.
bool place_coming(const sockaddr_storage *peer)
{
    return place_releasing(peer) || silent_holder_gives_way(peer);
}

int take_place(rtsp_worker_t *slot, int place, int held);

// How often, and how long at most, a connection waits for a place that is being released.
#define RTSP_PLACE_WAIT_STEP_MS 10
#define RTSP_PLACE_WAIT_STEPS 30

// What each address did lately, for the accept budget: connections it may still open
// (RTSP_ACCEPT_BURST at once, RTSP_ACCEPT_PER_S more each second, one back for each
// connection that completes a request), how many it opened and how many of those ended
// without completing a request, or were refused (both halved every RTSP_OPENS_HALF_LIFE_MS). Under the server mutex. An address that is not in the table has
// its whole budget and has opened nothing; the table forgets first the addresses that are
// back to that, then the one quiet longest.
struct addr_budget {
    double tokens = RTSP_ACCEPT_BURST;
    double opens = 0;
    double failed = 0;
    long long at_ms = 0;
};
std::unordered_map<uint32_t, addr_budget> budgets; // by IPv4 address, network order

uint32_t ipv4_of(const sockaddr_storage *peer)
{
    return peer->ss_family == AF_INET ? ((const sockaddr_in *)peer)->sin_addr.s_addr : 0;
}

void bring_up_to(addr_budget &e, long long now)
{
    double dt = (double)(now - e.at_ms);
    e.tokens = std::min((double)RTSP_ACCEPT_BURST, e.tokens + dt * RTSP_ACCEPT_PER_S / 1000.0);
    double decay = exp2(-dt / RTSP_OPENS_HALF_LIFE_MS);
    e.opens *= decay;
    e.failed *= decay;
    e.at_ms = now;
}

void make_budget_room(long long now)
{
    for (auto it = budgets.begin(); it != budgets.end();) {
        bring_up_to(it->second, now);
        bool fresh = it->second.tokens >= RTSP_ACCEPT_BURST && it->second.opens < 0.5;
        it = fresh ? budgets.erase(it) : std::next(it);
    }
    if (budgets.size() < RTSP_BUDGET_ADDRS)
        return;
    auto oldest = budgets.begin();
    for (auto it = budgets.begin(); it != budgets.end(); ++it)
        if (it->second.opens < oldest->second.opens)
            oldest = it;
    budgets.erase(oldest); // every address is busy: the one that opened the least goes
}

// The entry of an address brought up to now; null for one that has no budget (not IPv4, or
// the loopback: the camera's own programs).
addr_budget *budget_of(const sockaddr_storage *peer, long long now)
{
    uint32_t a = ipv4_of(peer);
    if (a == 0 || rtsp_peer_is_local((const sockaddr *)peer))
        return nullptr;
    auto it = budgets.find(a);
    if (it == budgets.end()) {
        if (budgets.size() >= RTSP_BUDGET_ADDRS)
            make_budget_room(now);
        it = budgets.emplace(a, addr_budget{}).first;
        it->second.at_ms = now;
    }
    bring_up_to(it->second, now);
    return &it->second;
}

// Under the server mutex: whether the peer may open one more connection now (it is then
// counted).
bool budget_take(const sockaddr_storage *peer)
{
    addr_budget *e = budget_of(peer, rtsp_now_ms());
    if (!e)
        return true;
    if (e->tokens < 1) {
        e->failed += 1;
        return false;
    }
    e->tokens -= 1;
    e->opens += 1;
    return true;
}

// How hard an address pushes on the pool, as a rank: first the connections of it that ended
// lately without completing a request (or were refused), then those it opened. A viewer whose
// connections all talk ranks below any address that keeps reopening connections that do
// not, however fast the viewer comes back.
double churn_of(const sockaddr_storage *peer)
{
    addr_budget *e = budget_of(peer, rtsp_now_ms());
    return e ? std::floor(e->failed) * 1e6 + std::floor(e->opens) : 0;
}

int pending_from(const sockaddr_storage *peer)
{
    int n = 0;
    for (const rtsp_worker_t &w : workers)
        n += pending(w) && same_peer(&w.peer_addr, peer);
    return n;
}

// Under the server mutex: room in the pool for one more connection from peer. When the
// peer's share is full its oldest connection is closed; when the pool is full, one of the
// address that pushes the hardest (churn_of; then of the one that holds the most, then the
// oldest): an address that keeps reopening connections displaces its own, not a viewer's.
void make_pending_room(const sockaddr_storage *peer)
{
    int total = 0;
    for (const rtsp_worker_t &w : workers)
        total += pending(w);
    bool own = pending_from(peer) >= RTSP_PENDING_PER_PEER;
    if (!own && total < RTSP_PENDING_SLOTS)
        return;
    rtsp_worker_t *victim = nullptr;
    int victim_share = 0;
    double victim_opens = 0;
    for (rtsp_worker_t &w : workers) {
        if (!pending(w) || (own && !same_peer(&w.peer_addr, peer)))
            continue;
        int share = own ? 0 : pending_from(&w.peer_addr);
        double opens = own ? 0 : churn_of(&w.peer_addr); // whole counts: they decay continuously
        bool better = !victim || opens > victim_opens ||
                      (opens == victim_opens &&
                       (share > victim_share || (share == victim_share && w.taken < victim->taken)));
        if (better) {
            victim = &w;
            victim_share = share;
            victim_opens = opens;
        }
    }
    if (!victim)
        return;
    // A churning address closes its own connection after connection: a line in ten seconds.
    static rtsp_log_limit limit(10);
    unsigned more = 0;
    if (limit.due(&more)) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &((const sockaddr_in *)&victim->peer_addr)->sin_addr, text, sizeof(text));
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "fd:%d from %s does not play, closed for a newer connection (%s), %u more since\n",
                   victim->fd, text, own ? "its address's share is full" : "the pool is full", more);
    }
    // Ended as a failed connection: the worker's receive fails and the reaper frees the slot.
    shutdown(victim->fd, SHUT_RDWR);
    victim->used = WORKER_STAT_ERROR;
    rtsp_reaper_kick();
}

// Under the server mutex: a free slot of the table, or null.
rtsp_worker_t *free_slot()
{
    for (rtsp_worker_t &w : workers)
        if (w.used == WORKER_STAT_FREE)
            return &w;
    return nullptr;
}

// The answer to a connection that finds no slot, sent without waiting: 503 with the CSeq of
// a request already received, if any. What the client sent is read first, so that closing
// the socket ends the connection without a reset that could overtake the answer.
void refuse_busy(int sock)
{
    char head[1024];
    ssize_t n = recv(sock, head, sizeof head - 1, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) {
        // A client sends its first request as soon as it is connected: a moment's wait lets
        // the answer carry its CSeq.
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, RTSP_REFUSE_WAIT_MS) > 0)
            n = recv(sock, head, sizeof head - 1, MSG_PEEK | MSG_DONTWAIT);
    }
    head[n > 0 ? n : 0] = '\0';
    char reply[128];
    int len = pack_rtsp_fixed_res(503, nullptr, head, n > 0 ? (size_t)n : 0, reply, sizeof reply);
    send(sock, reply, (size_t)len, MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(sock, SHUT_WR);
    char drop[1024];
    for (int i = 0; i < 64 && recv(sock, drop, sizeof drop, MSG_DONTWAIT) > 0; i++) {
    }
}

// State 3: shut the socket down; the worker's receive fails and it ends as on an error.
// The session is released only once the worker has ended (state 2), since the worker may
// be inside a handler that walks it. State 2: release the session, then close the socket the
// worker left open (so that no sink of the session could write into a new connection that
// reused its number) and free the slot.
void reap_slot(rtsp_worker_t *w)
{
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        int state = w->used;
        if (state == WORKER_STAT_ERROR && w->fd >= 0)
            shutdown(w->fd, SHUT_RDWR);
        if (state != WORKER_STAT_CLOSED)
            return;
    }
    rtsp_worker_down(w);
    std::lock_guard<std::mutex> lk(rtsp_server_mutex);
    if (w->fd >= 0) {
        rtp_conn_out_forget(w->fd);
        close(w->fd);
    }
    w->fd = -1;
    rtsp_worker_count_out();
    w->used = WORKER_STAT_FREE;
}

} // namespace

void rtsp_worker_count_out(void)
{
    if (n_workers > 0)
        n_workers--;
}

int rtsp_workers_init(void)
{
    srand((unsigned)time(nullptr));
    std::lock_guard<std::mutex> lk(rtsp_server_mutex);
    n_workers = 0;
    for (rtsp_worker_t &w : workers)
        w.used = WORKER_STAT_FREE;
    budgets.clear();
    if (reaper_running)
        return 0;
    reaper_stop = false;
    if (pthread_create(&reaper_thread, nullptr, rtsp_worker_terminator_fun, nullptr) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "reaper pthread_create fail\n");
        return -1;
    }
    reaper_running = true;
    return 0;
}

void rtsp_reaper_kick(void)
{
    {
        std::lock_guard<std::mutex> lk(reaper_wake_mutex);
        reaper_kicked = true;
    }
    reaper_wake.notify_one();
}

void rtsp_reaper_stop(void)
{
    if (!reaper_running)
        return;
    reaper_stop = true;
    rtsp_reaper_kick();
    pthread_join(reaper_thread, nullptr);
    reaper_running = false;
}

int rtsp_worker_create(int sock, const sockaddr *peer_sa)
{
    krv_log_peer_scope log_peer(peer_sa);
    sockaddr_storage peer{};
    memcpy(&peer, peer_sa, peer_sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    rtsp_worker_t *w = nullptr;
    {
        // An address that opens connections faster than it completes requests on them is
        // refused at once, without an answer and without displacing anyone.
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        if (!budget_take(&peer)) {
            static rtsp_log_limit limit(10);
            unsigned more = 0;
            if (limit.due(&more)) {
                char text[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &((const sockaddr_in *)&peer)->sin_addr, text, sizeof(text));
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s opens connections faster than it completes requests: refused (%u more since)\n",
                           text, more);
            }
            return 0;
        }
    }
    // Slots closed a moment ago wait for the reaper; only when all of them do is the
    // connection kept waiting, at most 300 ms.
    for (int wait = 0; !w; wait++) {
        {
            std::lock_guard<std::mutex> lk(rtsp_server_mutex);
            int held = 0;
            if (free_player_place(&peer, &held) == RTSP_PLAYER_NONE) {
                if (wait == RTSP_PLACE_WAIT_STEPS || !place_coming(&peer)) {
                    KRV_SYSLOG(LOG_ERR, LOG_TAG, "n_workers %d >= max_rtsp_workers(%d)\n", held, max_rtsp_workers);
                    break;
                }
            } else {
                make_pending_room(&peer);
                w = free_slot();
            }
            if (w) {
                w->fd = sock;
                w->peer_addr = peer;
                w->streaming = 0;
                w->player = RTSP_PLAYER_NONE;
                w->taken = ++slots_taken;
                w->rtsp_info = nullptr;
                w->nonce = rtsp_nonce_t{};
                w->used = WORKER_STAT_USED;
                n_workers++;
                break;
            }
        }
        if (wait == RTSP_PLACE_WAIT_STEPS) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "no slot free of %d\n", RTSP_WORKER_SLOTS);
            break;
        }
        rtsp_reaper_kick();
        std::this_thread::sleep_for(std::chrono::milliseconds(RTSP_PLACE_WAIT_STEP_MS));
    }
    if (!w) {
        refuse_busy(sock);
        return 0;
    }
    int st = pthread_create(&w->thread_id, nullptr, rtsp_worker_fun, w);
    if (st != 0) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &((const sockaddr_in *)&peer)->sin_addr, text, sizeof(text));
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "st:%d i:%d pthread_create fail for:%s\n", st, (int)(w - workers), text);
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        w->fd = -1;
        n_workers--;
        w->used = WORKER_STAT_FREE;
        return 0;
    }
    return 1;
}

void rtsp_worker_request_done(rtsp_worker_t *slot)
{
    std::lock_guard<std::mutex> lk(rtsp_server_mutex);
    addr_budget *e = budget_of(&slot->peer_addr, rtsp_now_ms());
    if (e) {
        e->tokens = std::min((double)RTSP_ACCEPT_BURST, e->tokens + 1);
    }
}

void rtsp_worker_ended_unfinished(rtsp_worker_t *slot)
{
    std::lock_guard<std::mutex> lk(rtsp_server_mutex);
    addr_budget *e = budget_of(&slot->peer_addr, rtsp_now_ms());
    if (e)
        e->failed += 1;
}

int rtsp_worker_take_player(rtsp_worker_t *slot)
{
    for (int wait = 0;; wait++) {
        {
            std::lock_guard<std::mutex> lk(rtsp_server_mutex);
            if (slot->player != RTSP_PLAYER_NONE)
                return 1;
            if (slot->used != WORKER_STAT_USED)
                return 0;
            int held = 0;
            int place = free_player_place(&slot->peer_addr, &held);
            if (place != RTSP_PLAYER_NONE)
                return take_place(slot, place, held);
            if (wait == RTSP_PLACE_WAIT_STEPS || !place_coming(&slot->peer_addr)) {
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "fd:%d PLAY refused: %d of %d player places held\n", slot->fd, held,
                           max_rtsp_workers);
                return 0;
            }
        }
        rtsp_reaper_kick();
        std::this_thread::sleep_for(std::chrono::milliseconds(RTSP_PLACE_WAIT_STEP_MS));
    }
}

namespace {

// Under the server mutex: the slot takes the free place (of `held` general ones held).
int take_place(rtsp_worker_t *slot, int place, int held)
{
    slot->player = place;
    held += place == RTSP_PLAYER_GENERAL;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "fd:%d plays, %d of %d player places held%s\n", slot->fd, held, max_rtsp_workers,
               place == RTSP_PLAYER_LOCAL ? " and the loopback one" : "");
    return 1;
}

} // namespace

void rtsp_worker_drop_player(rtsp_worker_t *slot)
{
    std::lock_guard<std::mutex> lk(rtsp_server_mutex);
    slot->player = RTSP_PLAYER_NONE;
}

void *rtsp_worker_terminator_fun(void *)
{
    pthread_setname_np(pthread_self(), "rtsp_worker_ter"); // the kernel keeps 15 characters
    while (!reaper_stop) {
        for (rtsp_worker_t &w : workers)
            reap_slot(&w);
        std::unique_lock<std::mutex> lk(reaper_wake_mutex);
        reaper_wake.wait_for(lk, std::chrono::milliseconds(200), [] { return reaper_kicked || reaper_stop; });
        reaper_kicked = false;
    }
    return nullptr;
}

// Runs on the frame pump inside a sink-list mutex: it only marks the slot; the reaper does
// the teardown.
int rtspserver_mediasend_err_handler(int sock)
{
    std::lock_guard<std::mutex> lk(rtsp_server_mutex);
    for (rtsp_worker_t &slot : workers) {
        rtsp_worker_t *w = &slot;
        if (w->used == WORKER_STAT_FREE || !w->streaming || !w->rtsp_info)
            continue;
        for (const rtsp_source_t &src : w->rtsp_info->sources)
            for (const rtsp_media_t &m : src.medias) {
                bool hit = m.tcp ? w->fd == sock : m.server_sock == sock;
                if (!hit || w->used == WORKER_STAT_CLOSED || w->used == WORKER_STAT_ERROR)
                    continue;
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "WORKER_STAT_ERROR, fd:%d\n", w->fd);
                w->used = WORKER_STAT_ERROR;
                rtsp_reaper_kick();
            }
    }
    return 0;
}
