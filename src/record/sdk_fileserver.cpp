/*
 * Serves recorded files over TCP: a client sends a fixed-size request naming a file and gets a
 * fixed-size answer, then the file's bytes. The main thread function makes the listening socket
 * and hands it, with the accept and connection functions, to sdk_wire, which runs the accept loop.
 * Each connection function reads whole requests one after another and passes them to unpack, whose
 * return value decides whether the connection goes on. The listening socket lives in one shared
 * variable, through which the stop function ends the loop.
 */
#include "record/sdk_fileserver.h"

#include "record/record_space.h"
#include "record/sdk_wire.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "krv_path.h"
#include "stream/rtspserver/rtsp_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define LOG_TAG "SDK"

namespace
{

using sdk_wire::put32;
using sdk_wire::get32;
using sdk_wire::recv_all;
using sdk_wire::send_all;

int g_listen = -1;

} // namespace

std::string download_path(const char *name)
{
    // The path buffer holds "/mnt/usb/", the name and its NUL in 256 bytes.
    size_t len = strnlen(name, DOWNLOAD_REQUEST_SIZE);
    // "/mnt/usb/" takes 9 bytes and the NUL one, hence the 10: a name of 246 characters just fits
    // and one of 247 is refused. Refusing every slash as well as "." and ".." keeps the result
    // directly inside the storage directory.
    if (len == 0 || len > DOWNLOAD_PATH_SIZE - 10 || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, ".."))
        return "";
    return std::string(RECORD_STORAGE_DIR "/") + name;
}

int init_tcpsocket(void)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "socket failed\n");
        exit(1);
    }
    int one = 1;
    // Lets the server bind again after a restart while old connections on the port are still in
    // TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(SDK_DOWNLOAD_PORT);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, (const sockaddr *)&a, sizeof a) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "bind failed\n");
        exit(1);
    }
    listen(s, 5);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "init socket succeed\n");
    return s;
}

int waiting(int listen_sock)
{
    // Once, not per connection: a client that connects and closes again and again must not
    // fill the log.
    static bool said;
    if (!said)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "waiting connect...\n");
    said = true;
    sockaddr_storage peer{};
    int c = accept_retry(listen_sock, &peer, LOG_TAG);
    if (c < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "accept failed\n");
        sync();
    }
    return c;
}

int unpack(int sock, const uint8_t *request)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enter unpack\n");
    // A byte that is not printable ASCII is logged as "?", so a client cannot put control
    // characters into the log.
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "commadnd_type: %c\n", request[0] >= 0x20 && request[0] < 0x7f ? request[0] : '?');
    if (request[0] != 'U') {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "default... exit\n");
        return 0;
    }
    uint32_t subtype = get32(request + 8);
    // Only a request the server serves counts: one of an unknown subtype (logged and
    // ignored) leaves the connection the first to be taken over.
    sdk_wire::note_request(subtype == DOWNLOAD_FINISHED || subtype == DOWNLOAD_SEND_FILE);
    if (subtype == DOWNLOAD_FINISHED) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "PC receive file finish\n");
        return 0;
    }
    if (subtype != DOWNLOAD_SEND_FILE) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave unpack\n");
        return 1;
    }
    // One byte longer than the request's name field, so a name that fills the field without a NUL
    // still ends at the terminator set below.
    char name[DOWNLOAD_REQUEST_SIZE - 16 + 1];
    memcpy(name, request + 16, DOWNLOAD_REQUEST_SIZE - 16);
    name[sizeof name - 1] = 0;
    std::string path = download_path(name);
    std::string file = path.empty() ? "" : krv_path(path);
    struct stat st {};
    // Only a regular file counts as found; a directory, a device or a refused name leads to the
    // DOWNLOAD_NO_FILE answer with size 0.
    bool found = !file.empty() && stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    uint8_t answer[DOWNLOAD_REQUEST_SIZE] = {};
    answer[0] = 'U';
    uint64_t size = found ? (uint64_t)st.st_size : 0;
    put32(answer + 4, (uint32_t)size);
    put32(answer + 8, found ? DOWNLOAD_FILE_FOLLOWS : DOWNLOAD_NO_FILE);
    if (found)
        snprintf((char *)answer + 16, DOWNLOAD_REQUEST_SIZE - 16, "%s", path.c_str());
    if (!send_all(sock, answer, sizeof answer)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "reply failed\n");
        return 0;
    }
    usleep(200 * 1000);
    int fd = found ? open(file.c_str(), O_RDONLY) : -1;
    // This is also the way out for a file that was not found: the client already has its answer,
    // and the 0 ends the connection.
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s file failed!\n", path.empty() ? "(refused name)" : path.c_str());
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "start send %s file, filesize: %ld\n", path.c_str(), (long)size);
    // Exactly the size announced is sent: a file that shrinks meanwhile is padded with zeros.
    static thread_local uint8_t chunk[DOWNLOAD_CHUNK];
    uint64_t left = size;
    while (left > 0) {
        size_t want = left > DOWNLOAD_CHUNK ? DOWNLOAD_CHUNK : (size_t)left;
        size_t got = 0;
        // A read may return less than asked, so it repeats until the chunk is full; end of file or
        // an error leaves got short, and the rest is zeroed.
        while (got < want) {
            ssize_t r = read(fd, chunk + got, want - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += (size_t)r;
        }
        if (got < want)
            memset(chunk + got, 0, want - got);
        if (!send_all(sock, chunk, want)) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "send file failed iWrite: %d, iRead:%d\n", -1, (int)got);
            close(fd);
            return 0;
        }
        sdk_wire::note_sent(want);
        left -= want;
    }
    close(fd);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "send %s file finish\n", path.c_str());
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave unpack\n");
    return 1;
}

void *sdk_fileserver_fun(void *arg)
{
    int sock = (int)(intptr_t)arg;
    pthread_setname_np(pthread_self(), "sdk_fileserver_");
    pthread_detach(pthread_self());
    krv_log_peer_scope log_peer(krv_log_socket{sock});
    uint8_t request[DOWNLOAD_REQUEST_SIZE];
    for (;;) {
        ssize_t r = recv_all(sock, request, sizeof request);
        if (r == 0)
            break; // the client closed between requests: the normal end
        // A short count means the client closed or failed in the middle of a request. Requests
        // have no marker to resynchronise on, so the connection ends.
        if (r != (ssize_t)sizeof request) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "recv failed\n");
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "recv: %d\n", (int)r);
            break;
        }
        if (!unpack(sock, request))
            break;
        sdk_wire::note_served();
    }
    sdk_wire::close_connection(sock);
    return nullptr;
}

void *sdk_fileserver_main(void *)
{
    pthread_setname_np(pthread_self(), "sdk_fileserver_");
    // The address of g_listen is passed rather than its value, because sdk_fileserver_stop works
    // on the same variable from outside this thread.
    sdk_wire::serve_connections(&g_listen, init_tcpsocket(), waiting, sdk_fileserver_fun, LOG_TAG);
    return nullptr;
}

void sdk_fileserver_stop(void)
{
    sdk_wire::stop_serving(&g_listen);
}
