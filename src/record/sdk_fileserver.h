// The recorded-file download server on TCP 7775: a client names a file of /mnt/usb in a
// fixed-size request and gets a fixed-size answer with the file's size, then the file's bytes
// in chunks of 4096; any number of files per connection, one request at a time.
#pragma once
#include <cstdint>

#define SDK_DOWNLOAD_PORT 7775
#define DOWNLOAD_REQUEST_SIZE 2312
#define DOWNLOAD_CHUNK 4096
#define DOWNLOAD_PATH_SIZE 256

enum download_status : uint32_t {
    DOWNLOAD_NO_FILE = 3,
    DOWNLOAD_FILE_FOLLOWS = 4,
};
enum download_subtype : uint32_t {
    DOWNLOAD_SEND_FILE = 9,
    DOWNLOAD_FINISHED = 10,
};

void *sdk_fileserver_main(void *arg);
// The listening socket on port 7775; ends the process (status 1) when it cannot be made.
int init_tcpsocket(void);
// One connection, or -1 when the listening socket failed (transient failures are retried).
int waiting(int listen_sock);
void *sdk_fileserver_fun(void *arg);
// Handles one request: 1 wait for the next request, 0 the connection ends (the socket is
// closed by the caller).
int unpack(int sock, const uint8_t *request);
// The file-system path of a plain file name under /mnt/usb, "" for a name with a directory
// part, a parent step or one too long for the path.
#include <string>
std::string download_path(const char *name);
void sdk_fileserver_stop(void);
