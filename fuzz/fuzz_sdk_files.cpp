// Requests of the download and playback servers: a 2312-byte download request handled on a
// socket pair (names, subtypes, commands), the 304-byte playback request (its times and the
// searches they start over an empty storage folder), and the sample conversion of playback
// on the same bytes.
#include "fuzz_root.h"
#include "record/mp4_read.h"
#include "record/sdk_fileserver.h"
#include "record/sdk_playback.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = [] {
        std::string r = fuzz_make_root();
        mkdir((r + "/mnt").c_str(), 0755);
        mkdir((r + "/mnt/usb").c_str(), 0755);
        std::ofstream(r + "/mnt/usb/cam_20240105_080000.mp4") << std::string(5000, 'x');
        std::ofstream(r + "/mnt/usb/a.bin") << "abc";
        return r;
    }();
    uint8_t req[DOWNLOAD_REQUEST_SIZE] = {};
    memcpy(req, data, size < sizeof req ? size : sizeof req);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
        int big = 1 << 20;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        unpack(sv[0], req);
        close(sv[0]);
        close(sv[1]);
    }
    download_path(reinterpret_cast<const char *>(req + 16));
    if (size >= 304) {
        record_time_t start, stop;
        memcpy(&start, data + 264, sizeof start);
        memcpy(&stop, data + 284, sizeof stop);
        find_record_file(&start, &stop);
        std::string name(reinterpret_cast<const char *>(data), 64);
        name = name.c_str();
        get_record_file_time(name.c_str());
    }
    std::vector<uint8_t> out;
    mp4_sample_to_annexb(data, size, &out);
    if (out.size() > size)
        abort();
    return 0;
}
