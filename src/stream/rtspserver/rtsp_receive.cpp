// Reading one unit from an RTSP connection: a request (request line, header lines up to the
// empty line, and a body of Content-Length bytes), or one interleaved '$' frame, which is read
// and dropped. Lines are found by peeking at the socket, so each call takes exactly one unit
// and whatever the client sent after it stays for the next call.
#include "stream/rtspserver/parse_rtsp.h"

#include "krv_log.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#define LOG_TAG "SOC"

namespace {

long long now_ms(void)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The connection's deadline for the unit being read (0: none). Every read waits for data only
// until then, so a client that sends half a request and then a byte now and again cannot hold
// its worker beyond it.
thread_local long long t_deadline_ms = 0;

// Waits until the socket has data or the deadline passed: 0 ready, -1 time-out (errno
// ETIMEDOUT) or poll failure.
int wait_readable(int sock)
{
    if (t_deadline_ms == 0)
        return 0;
    for (;;) {
        long long left = t_deadline_ms - now_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p{sock, POLLIN, 0};
        int n = poll(&p, 1, left > INT_MAX ? INT_MAX : (int)left);
        if (n > 0)
            return 0;
        if (n < 0 && errno != EINTR)
            return -1;
    }
}

// errno is 0 after the end of the stream, so that callers tell a client that went from a
// failure.
ssize_t recv_by_deadline(int sock, void *dst, size_t n, int flags)
{
    if (wait_readable(sock) < 0)
        return -1;
    ssize_t r = recv(sock, dst, n, flags);
    if (r == 0)
        errno = 0;
    return r;
}

// Content-Length value: digits only (spaces around them allowed), at most INT_MAX.
// 1 with *value set; 0 when it is no number; -1 when the number is out of range.
int parse_content_length(const char *text, int *value)
{
    while (*text == ' ' || *text == '\t')
        text++;
    if (*text < '0' || *text > '9')
        return 0;
    long long v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        v = v * 10 + (*text - '0');
        if (v > INT_MAX)
            return -1;
    }
    *value = (int)v;
    return 1;
}

// A terminated header line that is the first Content-Length line sets *content_length; a
// value that is no number counts as none (0). A number beyond INT_MAX gives -1: the
// message's end cannot be found and the connection cannot go on.
int take_content_length(const char *line, int *content_length)
{
    if (*content_length != 0 || strncmp(line, "Content-Length:", 15) != 0)
        return 0;
    int v = 0;
    int r = parse_content_length(line + 15, &v);
    if (r < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Content-Length out of range\n");
        return -1;
    }
    *content_length = r > 0 ? v : 0;
    return 0;
}

// Reads exactly n bytes (into dst, or dropped when dst is null): n, 0 at end of stream, -1.
ssize_t recv_exact(int sock, char *dst, size_t n)
{
    char sink[1024];
    size_t got = 0;
    while (got < n) {
        size_t want = n - got;
        char *to = dst ? dst + got : sink;
        if (!dst && want > sizeof sink)
            want = sizeof sink;
        ssize_t r = recv_by_deadline(sock, to, want, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r;
        got += (size_t)r;
    }
    return (ssize_t)n;
}

// Reads the next line, up to and including its LF, into dst (at most room bytes). Returns
// its length; when the line is longer than room, the room bytes are taken as they are, 0 is
// returned and *longer set (the stream is then in the middle of that line). End of stream or
// error: -1. Never takes a byte after the LF.
ssize_t recv_line(int sock, char *dst, size_t room, bool *longer)
{
    *longer = false;
    size_t got = 0;
    for (;;) {
        if (got == room) {
            *longer = true;
            return 0;
        }
        ssize_t n = recv_by_deadline(sock, dst + got, room - got, MSG_PEEK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        const char *lf = (const char *)memchr(dst + got, '\n', (size_t)n);
        size_t take = lf ? (size_t)(lf - (dst + got)) + 1 : (size_t)n;
        if (recv_exact(sock, dst + got, take) != (ssize_t)take)
            return -1;
        got += take;
        if (lf)
            return (ssize_t)got;
    }
}

// Reads the rest of a message that did not fit and drops it: header lines up to the empty
// line, then the body. partial holds what was already taken of the current line (plen bytes,
// none when the stream is at a line start). 0, or -1 when the stream ended first.
int drain_message(int sock, const char *partial, size_t plen, int content_length)
{
    char head[32] = {0}; // the start of the current line: enough to know the two lines that matter
    size_t hlen = plen < sizeof head - 1 ? plen : sizeof head - 1;
    memcpy(head, partial, hlen);
    bool line_done = plen > 0 && partial[plen - 1] == '\n';
    for (;;) {
        if (!line_done) {
            char chunk[512];
            bool longer = false;
            ssize_t n = recv_line(sock, chunk, sizeof chunk, &longer);
            if (n < 0)
                return -1;
            size_t got = longer ? sizeof chunk : (size_t)n;
            size_t add = got < sizeof head - 1 - hlen ? got : sizeof head - 1 - hlen;
            memcpy(head + hlen, chunk, add);
            hlen += add;
            line_done = !longer;
            if (!line_done)
                continue;
        }
        head[hlen] = '\0';
        if (head[0] == '\r')
            break;
        if (take_content_length(head, &content_length) < 0)
            return -1;
        hlen = 0;
        line_done = false;
    }
    if (content_length > 0 && recv_exact(sock, nullptr, (size_t)content_length) <= 0)
        return -1;
    return 0;
}

// One '$' frame: 4-byte header, then the payload, kept at the start of buf only as far as it
// fits.
int recv_rtsp_interleaved_frame(int sock, char *buf, int buf_size)
{
    unsigned char hdr[4];
    ssize_t r = recv_exact(sock, (char *)hdr, sizeof hdr);
    if (r != 4) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fread != 4, ret:%d\n", (int)r);
        return -1;
    }
    size_t len = (size_t)hdr[2] << 8 | hdr[3];
    size_t keep = len < (size_t)buf_size ? len : (size_t)buf_size;
    if ((keep && recv_exact(sock, buf, keep) != (ssize_t)keep) ||
        (len > keep && recv_exact(sock, nullptr, len - keep) != (ssize_t)(len - keep))) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fread != %d\n", (int)len);
        return -1;
    }
    return 0;
}

} // namespace

const char *bounded_strstr(const char *text, const char *word, size_t n)
{
    if (!text || !word)
        return nullptr;
    size_t tn = strnlen(text, n), wn = strlen(word);
    if (wn == 0)
        return text;
    for (size_t i = 0; i + wn <= tn; i++)
        if (text[i] == word[0] && memcmp(text + i, word, wn) == 0)
            return text + i;
    return nullptr;
}

namespace {

// Connections cut at their deadline come in crowds (clients that hold connections open
// without completing requests): one line in ten seconds tells of them all.
void log_deadline(const char *what)
{
    static rtsp_log_limit limit(10);
    unsigned more = 0;
    if (limit.due(&more))
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "connection cut: %s (%u more since the last line)\n", what, more);
}

int receive_one(int sock, char *buf, int buf_size, int *len)
{
    if (!buf || buf_size < 2 || !len)
        return -1;
    char first;
    ssize_t r;
    do
        r = recv_by_deadline(sock, &first, 1, MSG_PEEK);
    while (r < 0 && errno == EINTR);
    if (r < 0 && errno == ETIMEDOUT) {
        log_deadline("no request before the deadline");
        return -1;
    }
    if (r <= 0) {
        // The client closed (or reset) its connection between requests: its ordinary end,
        // which is no event worth a line.
        if (!rtsp_peer_went(errno))
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "ret == EOF\n");
        return -1;
    }
    if (first == '$') {
        if (recv_rtsp_interleaved_frame(sock, buf, buf_size) < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "ret == -1\n");
            return -1;
        }
        return 2;
    }

    size_t read = 0, room = (size_t)buf_size - 1; // one byte stays for the terminator
    int content_length = 0;
    for (;;) {
        bool longer = false;
        ssize_t n = recv_line(sock, buf + read, room - read, &longer);
        if (n < 0) {
            if (errno == ETIMEDOUT)
                log_deadline("request not complete before the deadline");
            else if (!rtsp_peer_went(errno))
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "read<=0\n");
            return -1;
        }
        if (longer) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "read+ret>=buf_size\n");
            return drain_message(sock, buf + read, room - read, content_length) < 0 ? -1 : 0;
        }
        char *line = buf + read;
        read += (size_t)n;
        char saved = buf[read];
        buf[read] = '\0';
        int bad = take_content_length(line, &content_length);
        buf[read] = saved;
        if (bad < 0)
            return -1;
        if (line[0] == '\r')
            break;
    }
    if (content_length > 0) {
        if ((size_t)content_length > room - read) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "read+ret>=buf_size\n");
            if (recv_exact(sock, nullptr, (size_t)content_length) != content_length)
                return -1;
            return 0;
        }
        if (recv_exact(sock, buf + read, (size_t)content_length) != content_length) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "read<=0\n");
            return -1;
        }
        read += (size_t)content_length;
    }
    buf[read] = '\0';
    *len = (int)read;
    return 0;
}

} // namespace

int receive_message(int sock, char *buf, int buf_size, int *len)
{
    return receive_message_until(sock, buf, buf_size, len, 0);
}

int receive_message_until(int sock, char *buf, int buf_size, int *len, long long deadline_ms)
{
    long long saved = t_deadline_ms;
    t_deadline_ms = deadline_ms;
    int r = receive_one(sock, buf, buf_size, len);
    t_deadline_ms = saved;
    return r;
}

int rtsp_peer_went(int err)
{
    return err == 0 || err == ECONNRESET || err == EPIPE;
}

long long rtsp_now_ms(void)
{
    return now_ms();
}
