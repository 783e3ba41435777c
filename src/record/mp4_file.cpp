#include "record/mp4_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

struct mp4_file {
    AVFormatContext *ctx = nullptr;
    int fd = -1;
    // The room kept on the medium for the file's index: a file beside the recording, given
    // back when the medium is full so that what was written can still be finished.
    std::string reserve_path;
    bool reserve_held = false;
    int error = 0; // the first errno of a write that failed, or ENOSPC once the room was used
    bool header_written = false;
    bool failed = false;
    uint32_t movie_time_scale = 0;
    struct track {
        AVStream *st = nullptr;
        AVRational scale{1, 1};
        uint32_t duration = 0;
        uint64_t samples = 0;
    };
    std::vector<track> tracks; // index = track id - 1
};

namespace
{

// The file's header once the tracks are known (libavformat needs every track before it).
bool ensure_header(mp4_file *f)
{
    if (f->header_written)
        return true;
    if (f->failed)
        return false;
    AVDictionary *opts = nullptr;
    char scale[16];
    snprintf(scale, sizeof scale, "%u", f->movie_time_scale);
    av_dict_set(&opts, "movie_timescale", scale, 0);
    // A fragmented file: the track headers first, then one fragment per key frame (and at
    // least one a second), each complete on the medium once written. A recording cut by a
    // crash or a power loss plays up to its last whole fragment; the index at the end only
    // speeds up seeking.
    av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&opts, "frag_duration", "1000000", 0);
    int r = avformat_write_header(f->ctx, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        f->failed = true;
        return false;
    }
    f->header_written = true;
    return true;
}

int add_track(mp4_file *f, AVStream *st, AVRational scale, uint32_t duration)
{
    st->time_base = scale;
    mp4_file::track t;
    t.st = st;
    t.scale = scale;
    t.duration = duration;
    f->tracks.push_back(t);
    return (int)f->tracks.size();
}

bool set_extradata(AVCodecParameters *par, const std::vector<uint8_t> &data)
{
    par->extradata = (uint8_t *)av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!par->extradata)
        return false;
    memcpy(par->extradata, data.data(), data.size());
    par->extradata_size = (int)data.size();
    return true;
}

void release_reserve(mp4_file *f)
{
    if (f->reserve_held)
        unlink(f->reserve_path.c_str());
    f->reserve_held = false;
}

// The muxer's output: every byte reaches the file or the write fails as a whole. When the
// medium is full the kept room is given back once and the write goes on; the file is then
// marked full, so the recorder finishes it into that room instead of writing on.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int write_out(void *opaque, const uint8_t *buf, int size)
#else
int write_out(void *opaque, uint8_t *buf, int size)
#endif
{
    mp4_file *f = static_cast<mp4_file *>(opaque);
    int done = 0;
    while (done < size) {
        ssize_t n = write(f->fd, buf + done, (size_t)(size - done));
        if (n > 0) {
            done += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        int err = n < 0 ? errno : ENOSPC;
        if ((err == ENOSPC || err == EFBIG) && f->reserve_held) {
            release_reserve(f);
            f->error = ENOSPC;
            continue;
        }
        if (!f->error || f->error == ENOSPC)
            f->error = err;
        return AVERROR(err);
    }
    return size;
}

int64_t seek_out(void *opaque, int64_t offset, int whence)
{
    mp4_file *f = static_cast<mp4_file *>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st;
        return fstat(f->fd, &st) == 0 ? (int64_t)st.st_size : AVERROR(errno);
    }
    off_t r = lseek(f->fd, (off_t)offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : (int64_t)r;
}

void free_io(mp4_file *f)
{
    if (f->ctx && f->ctx->pb) {
        av_freep(&f->ctx->pb->buffer);
        avio_context_free(&f->ctx->pb);
    }
}

} // namespace

mp4_file *mp4_file_create(const char *path, uint32_t movie_time_scale)
{
    if (!path)
        return nullptr;
    mp4_file *f = new mp4_file;
    f->movie_time_scale = movie_time_scale ? movie_time_scale : 1000;
    if (avformat_alloc_output_context2(&f->ctx, nullptr, "mp4", path) < 0 || !f->ctx) {
        delete f;
        return nullptr;
    }
    const int kBuffer = 64 * 1024;
    uint8_t *buffer = static_cast<uint8_t *>(av_malloc(kBuffer));
    f->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (buffer)
        f->ctx->pb = avio_alloc_context(buffer, kBuffer, 1, f, nullptr, write_out, seek_out);
    if (f->fd < 0 || !f->ctx->pb) {
        int err = errno;
        if (f->ctx->pb)
            free_io(f);
        else
            av_free(buffer);
        if (f->fd >= 0)
            close(f->fd);
        avformat_free_context(f->ctx);
        delete f;
        errno = err;
        return nullptr;
    }
    f->ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    return f;
}

int mp4_file_reserve(mp4_file *f, const char *reserve_path, uint64_t bytes)
{
    if (!f || !reserve_path)
        return -1;
    release_reserve(f);
    int fd = open(reserve_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    int r = posix_fallocate(fd, 0, (off_t)bytes);
    close(fd);
    f->reserve_path = reserve_path;
    if (r != 0) {
        unlink(reserve_path);
        errno = r;
        return -1;
    }
    f->reserve_held = true;
    return 0;
}

int mp4_file_error(const mp4_file *f)
{
    return f ? f->error : 0;
}

int mp4_file_add_h264(mp4_file *f, uint32_t time_scale, uint32_t sample_duration, int width, int height,
                      const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len)
{
    if (!f || f->header_written || !sps || sps_len < 4 || sps_len > 0xffff || !pps || pps_len < 1 ||
        pps_len > 0xffff || !time_scale)
        return -1;
    AVStream *st = avformat_new_stream(f->ctx, nullptr);
    if (!st)
        return -1;
    AVCodecParameters *par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = width;
    par->height = height;
    // avcC: version, profile, compatibility, level, 4-byte lengths, one SPS, one PPS.
    std::vector<uint8_t> avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, (uint8_t)(sps_len >> 8), (uint8_t)sps_len};
    avcc.insert(avcc.end(), sps, sps + sps_len);
    avcc.push_back(1);
    avcc.push_back((uint8_t)(pps_len >> 8));
    avcc.push_back((uint8_t)pps_len);
    avcc.insert(avcc.end(), pps, pps + pps_len);
    if (!set_extradata(par, avcc))
        return -1;
    if (sample_duration)
        st->avg_frame_rate = av_make_q((int)time_scale, (int)sample_duration);
    return add_track(f, st, av_make_q(1, (int)time_scale), sample_duration);
}

int mp4_file_add_aac(mp4_file *f, uint32_t sample_rate, int channels, uint32_t sample_duration,
                     const uint8_t *config, int config_len)
{
    if (!f || f->header_written || !sample_rate || !config || config_len < 2)
        return -1;
    AVStream *st = avformat_new_stream(f->ctx, nullptr);
    if (!st)
        return -1;
    AVCodecParameters *par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = (int)sample_rate;
    av_channel_layout_default(&par->ch_layout, channels > 0 ? channels : 2);
    par->frame_size = (int)sample_duration;
    if (!set_extradata(par, std::vector<uint8_t>(config, config + config_len)))
        return -1;
    return add_track(f, st, av_make_q(1, (int)sample_rate), sample_duration);
}

int mp4_file_write_sample(mp4_file *f, int track, const uint8_t *data, int len, bool sync)
{
    if (!f || track < 1 || track > (int)f->tracks.size() || !data || len <= 0)
        return -1;
    if (!ensure_header(f))
        return -1;
    mp4_file::track &t = f->tracks[(size_t)track - 1];
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return -1;
    if (av_new_packet(pkt, len) < 0) {
        av_packet_free(&pkt);
        return -1;
    }
    memcpy(pkt->data, data, (size_t)len);
    pkt->stream_index = t.st->index;
    int64_t ts = (int64_t)(t.samples * t.duration);
    pkt->pts = pkt->dts = av_rescale_q(ts, t.scale, t.st->time_base);
    pkt->duration = av_rescale_q(t.duration, t.scale, t.st->time_base);
    if (sync)
        pkt->flags |= AV_PKT_FLAG_KEY;
    int r = av_write_frame(f->ctx, pkt);
    av_packet_free(&pkt);
    if (r < 0)
        return -1;
    // A fragment the muxer finished goes to the medium now, not when the buffer fills.
    avio_flush(f->ctx->pb);
    if (f->ctx->pb->error < 0)
        return -1;
    t.samples++;
    return 0;
}

uint64_t mp4_file_samples(mp4_file *f, int track)
{
    if (!f || track < 1 || track > (int)f->tracks.size())
        return 0;
    return f->tracks[(size_t)track - 1].samples;
}

int mp4_file_close(mp4_file *f)
{
    if (!f)
        return -1;
    int r = 0;
    if (f->tracks.empty()) {
        r = -1; // no track was added: nothing to finish
    } else if (ensure_header(f)) {
        if (av_write_trailer(f->ctx) < 0)
            r = -1;
    } else {
        r = -1;
    }
    if (f->ctx->pb) {
        avio_flush(f->ctx->pb);
        if (f->ctx->pb->error < 0)
            r = -1;
    }
    free_io(f);
    if (close(f->fd) != 0)
        r = -1;
    release_reserve(f);
    avformat_free_context(f->ctx);
    delete f;
    return r;
}

int mp4_aac_config(uint32_t sample_rate, int channels, uint8_t out[2])
{
    static const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    int index = -1;
    for (int i = 0; i < (int)(sizeof rates / sizeof rates[0]); i++)
        if (rates[i] == sample_rate)
            index = i;
    if (index < 0 || channels < 1 || channels > 7)
        return 0;
    const int aac_lc = 2;
    out[0] = (uint8_t)(aac_lc << 3 | index >> 1);
    out[1] = (uint8_t)((index & 1) << 7 | channels << 3);
    return 2;
}
