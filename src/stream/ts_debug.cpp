// Debug writers of the transport stream: dump muxer blocks to a USB stick or an NFS share.
#include "stream/myrtp_internal.h"
#include "stream/ts_output.h"

#include "krv_log.h"
#include "krv_path.h"

#include <cstdio>
#include <mutex>

int save_ts_to_file(const void *data, int len)
{
    std::string path = krv_path("/mnt/usb/demo.ts");
    FILE *fp = fopen(path.c_str(), "ab");
    if (!fp) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "fopen %s failed\n", path.c_str());
        return -1;
    }
    if (data && len > 0)
        fwrite(data, 1, (size_t)len, fp);
    fclose(fp);
    return 0;
}

int save_ts_to_nfs(const void *data, int len)
{
    // Opened (truncated) on the first call and kept open for the life of the process.
    static std::mutex lock;
    static FILE *fp = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (!fp) {
        std::string path = krv_path("/nfsroot/TS.h264");
        fp = fopen(path.c_str(), "wb");
        if (!fp) {
            KRV_SYSLOG(LOG_ERR, SOC_TAG, "fopen %s failed\n", path.c_str());
            return -1;
        }
    }
    if (!data || len <= 0)
        return 0;
    size_t n = fwrite(data, 1, (size_t)len, fp);
    fflush(fp);
    return (int)n;
}
