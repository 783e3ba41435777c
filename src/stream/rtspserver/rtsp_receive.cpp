// Reading one unit from an RTSP connection: a request (request line, header lines up to the
// empty line, and a body of Content-Length bytes), or one interleaved '$' frame, which is read
// and dropped. Lines are found by peeking at the socket, so each call takes exactly one unit
// and whatever the client sent after it stays for the next call.
#include "stream/rtspserver/parse_rtsp.h"

#include "krv_log.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#define LOG_TAG "SOC"

namespace {

// A terminated header line that is the first Content-Length line sets *content_length; a
// value that is no number or is negative counts as none (0).
void take_content_length(const char *line, int *content_length)
{
    if (*content_length == 0 && strncmp(line, "Content-Length:", 15) == 0 &&
        (sscanf(line, "Content-Length: %d", content_length) != 1 || *content_length < 0))
        *content_length = 0;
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
        ssize_t r = recv(sock, to, want, 0);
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
        ssize_t n = recv(sock, dst + got, room - got, MSG_PEEK);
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
        take_content_length(head, &content_length);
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

int receive_message(int sock, char *buf, int buf_size, int *len)
{
    if (!buf || buf_size < 2 || !len)
        return -1;
    char first;
    ssize_t r;
    do
        r = recv(sock, &first, 1, MSG_PEEK);
    while (r < 0 && errno == EINTR);
    if (r <= 0) {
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
        take_content_length(line, &content_length);
        buf[read] = saved;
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
