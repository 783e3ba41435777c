// The stream statistics file /dev/stream_netstat.conf: the video format, the encoder settings
// of both streams and the RTSP and SRT peers of each stream, in the settings-file form.
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"

#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace
{

// Writes a snapshot of both streams as quoted key/value lines. save_stream_netstat_conf drives it:
// the format name comes first, then the settings of each stream, then its peers. For the peers
// get_stream_netstat walks a slot's sink list under its mutex, printing SRT peers as it meets them
// but only collecting RTP sockets, which rtsp_entries turns into addresses afterwards. The table
// maps format codes to names.
const struct {
    int code;
    const char *name;
} kVinorm[] = {
    {0, "IMG_1080P60"},     {1, "IMG_1080P50"},     {2, "IMG_1080I60"},   {3, "IMG_1080I50"},
    {4, "IMG_720P60"},      {5, "IMG_720P50"},      {6, "IMG_1080P30"},   {7, "IMG_1080P25"},
    {10, "IMG_1080P59_94"}, {11, "IMG_1080I59_94"}, {12, "IMG_1080P29_97"}, {15, "IMG_720P59_94"},
    {16, "IMG_4K_30"},      {17, "IMG_4K_25"},      {18, "IMG_4K_50"},    {19, "IMG_4K_60"},
    {20, "IMG_4K_29_97"},   {21, "IMG_4K_59_94"},   {24, "IMG_480P_60"},  {25, "IMG_576P_50"},
};

const char *vinorm_name(int code)
{
    // The codes have gaps, so the table is searched rather than indexed: 8, for instance, matches
    // no row and gets the default name.
    for (const auto &r : kVinorm)
        if (r.code == code)
            return r.name;
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "check parm , set default\n");
    return "IMG_1080P60";
}

// Null for any other code, which makes stream_entries leave the protocol entry out.
const char *protocol_name(int codec)
{
    switch (codec) {
    case 96:
        return "H264";
    case 265:
        return "H265";
    case 1002:
        return "MJPEG";
    default:
        return nullptr;
    }
}

void put(FILE *f, const char *key, const char *value)
{
    fprintf(f, "%s = \"%s\"\n\n", key, value);
}

// Numbers are quoted like text, so every entry has the same form.
void put_int(FILE *f, const char *key, int value)
{
    fprintf(f, "%s = \"%d\"\n\n", key, value);
}

void stream_entries(FILE *f, int i, int size_code)
{
    char key[32], line[28];
    // Each call overwrites the one shared key buffer, so a result must be used before the next
    // call. Keys count from 1: index 0 gives "bps_1".
    auto k = [&](const char *name) {
        snprintf(key, sizeof key, "%s_%d", name, i + 1);
        return key;
    };
    const char *proto = protocol_name(get_config_enType(i));
    // The order differs by stream: size comes before protocol for the first, after it for the
    // second.
    if (i == 0) {
        get_stream_size(1, size_code, line);
        fputs(line, f);
        if (proto)
            put(f, k("protocol"), proto);
    } else {
        if (proto)
            put(f, k("protocol"), proto);
        get_stream_size(2, size_code, line);
        fputs(line, f);
    }
    put_int(f, k("bps"), get_bitrate(i));
    put_int(f, k("fps"), get_framerate(i));
    put_int(f, k("gop"), get_gop(i));
    put(f, k("rcmode"), get_rcMode(i) != 0 ? "VBR" : "CBR");
    put_int(f, k("qfactor"), get_qfactor(i));
}

// The rtsp_N (or rtsp_sub_N) entries of the recorded RTP sockets.
void rtsp_entries(FILE *f, const char *format, const int socks[4], int count)
{
    // Always writes four entries, so with a count of 1 keys 1 to 3 hold a single space.
    for (int i = 0; i < 4; i++) {
        char key[32];
        snprintf(key, sizeof key, format, i);
        if (i < count) {
            // Zeroed because a failed peer lookup leaves it untouched; the entry is then written
            // with an empty value.
            char text[18] = {};
            getpeer_information(socks[i], text);
            KRV_SYSLOG(LOG_DEBUG, SOC_TAG, "%s\n", text);
            put(f, key, text);
        } else {
            put(f, key, " ");
        }
    }
}

} // namespace

// An unknown size code falls back to a default name and still returns 0. The buffer must hold 28
// bytes: with a one-digit n, a name of up to 14 characters fits (10 + 14 + 3, plus the
// terminator).
int get_stream_size(int n, int size_code, char *buf)
{
    const char *name = pic_size_name(size_code);
    if (!name) {
        KRV_SYSLOG(LOG_INFO, SOC_TAG, "No matching video format size was found!!!!!!!,set default\n");
        name = "PIC_HD1080";
    }
    snprintf(buf, 28, "size_%d = \"%s\"\n\n", n, name);
    KRV_SYSLOG(LOG_DEBUG, SOC_TAG, "stream_size:%s\n", buf);
    return 0;
}

int getpeer_information(int sock, char *buf)
{
    if (sock < 0 || !buf)
        return -1;
    KRV_SYSLOG(LOG_DEBUG, SOC_TAG, "fd %d\n", sock);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(sock, (sockaddr *)&peer, &len) != 0 || peer.sin_family != AF_INET) {
        KRV_SYSLOG(LOG_INFO, SOC_TAG, "getpeername error\n");
        return -1;
    }
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    KRV_SYSLOG(LOG_DEBUG, SOC_TAG, "ipaddr=%s\n", text);
    snprintf(buf, 16, "%s", text);
    return (int)strlen(buf);
}

// Appends from the counts already in the records, so the caller must zero them first.
void get_stream_netstat(FILE *f, int slot, netstat_record_t *srt, netstat_record_t *rtp)
{
    KRV_SYSLOG(LOG_DEBUG, SOC_TAG, "channel=%d\n", slot);
    stream_sink_list_t &l = stream_sink_list[slot];
    pthread_mutex_lock(&l.vmutex);
    for (list_head *p = l.vhead.next; p != &l.vhead; p = p->next) {
        // The cast relies on the list node being the first member of the sink.
        auto *sink = reinterpret_cast<stream_sink_t *>(p);
        switch (sink->type) {
        case SINK_TYPE_RTP_UDP:
        case SINK_TYPE_RTP_TCP:
            // UDP and TCP sinks share these four places in list order; a fifth is skipped.
            if (rtp->count < 4) {
                rtp->socks[rtp->count] =
                    sink->type == SINK_TYPE_RTP_UDP ? sink->u.rtp_usink.sock : sink->u.rtp_tsink.sock;
                KRV_SYSLOG(LOG_DEBUG, SOC_TAG, "%d\n", rtp->count);
                rtp->count++;
            }
            break;
        case SINK_TYPE_SRT:
            if (srt->count < 4) {
                srt->socks[srt->count] = sink->u.srt_sink.sock;
                char key[16];
                snprintf(key, sizeof key, "srt_%d", srt->count);
                char peer[16];
                snprintf(peer, sizeof peer, "%s", sink->u.srt_sink.peer);
                put(f, key, peer);
                srt->count++;
            }
            break;
        default:
            KRV_SYSLOG(LOG_DEBUG, SOC_TAG, " wrong sink type 0x%x\n", sink->type);
            break;
        }
    }
    pthread_mutex_unlock(&l.vmutex);
}

void save_stream_netstat_conf(void)
{
    FILE *f = fopen(krv_cpath("/dev/stream_netstat.conf"), "w");
    if (!f)
        return;
    int format = get_video_format_for_stm32();
    int size0 = get_config_size(0), size1 = get_config_size(1);
    put(f, "vinorm", vinorm_name(format));
    stream_entries(f, 0, size0);
    stream_entries(f, 1, size1);
    netstat_record_t srt{}, rtp{};
    get_stream_netstat(f, 0, &srt, &rtp);
    // Pads the first stream's SRT entries to four: after two peers, srt_2 and srt_3 are written
    // blank.
    for (int i = srt.count; i < 4; i++) {
        char key[16];
        snprintf(key, sizeof key, "srt_%d", i);
        put(f, key, " ");
    }
    rtsp_entries(f, "rtsp_%d", rtp.socks, rtp.count);
    netstat_record_t srt_sub{}, rtp_sub{};
    get_stream_netstat(f, 1, &srt_sub, &rtp_sub);
    rtsp_entries(f, "rtsp_sub_%d", rtp_sub.socks, rtp_sub.count);
    fclose(f);
}
