/*
 * Serves the samples of a recording by number. mp4_read_open lets libavformat's mov demuxer build
 * the sample index, then opens the file a second time for the bytes themselves and counts the
 * leading samples of each track that lie wholly inside it. entry_of checks ids against that count,
 * so the number, time and byte calls agree on which samples exist. The last two functions work on
 * bytes alone: one takes the parameter sets out of the avcC, the other turns length prefixes into
 * start codes.
 */
#include "record/mp4_read.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

struct mp4_reader {
    AVFormatContext *ctx = nullptr;
    AVStream *tracks[3] = {nullptr, nullptr, nullptr}; // by track id 1 and 2
    // The leading samples of each track whose bytes are all in the file: a recording cut short
    // names samples of its last fragment that never reached the medium.
    uint32_t whole[3] = {0, 0, 0};
    int fd = -1;
};

namespace
{

AVStream *track_of(mp4_reader *r, int track)
{
    return (r && track >= 1 && track <= 2) ? r->tracks[track] : nullptr;
}

// Ids count from 1 and libavformat's index from 0, so id 1 is entry 0. An id past the whole
// samples gives null even where the index still names it.
const AVIndexEntry *entry_of(mp4_reader *r, int track, uint32_t id)
{
    AVStream *st = track_of(r, track);
    if (!st || id < 1 || id > r->whole[track])
        return nullptr;
    return avformat_index_get_entry(st, (int)id - 1);
}

} // namespace

mp4_reader *mp4_read_open(const char *path)
{
    mp4_reader *r = new mp4_reader;
    const AVInputFormat *mov = av_find_input_format("mov");
    if (avformat_open_input(&r->ctx, path, mov, nullptr) < 0) {
        delete r;
        return nullptr;
    }
    for (unsigned i = 0; i < r->ctx->nb_streams; i++) {
        AVStream *st = r->ctx->streams[i];
        // The first stream with a track id keeps it; a later one with the same id, or one with an
        // id above 2, is ignored.
        if (st->id >= 1 && st->id <= 2 && !r->tracks[st->id])
            r->tracks[st->id] = st;
    }
    r->fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat file;
    if (r->fd < 0 || fstat(r->fd, &file) != 0) {
        // The close copes with a half-opened reader: a descriptor still at -1 is skipped.
        mp4_read_close(r);
        return nullptr;
    }
    for (int track = 1; track <= 2; track++) {
        AVStream *st = r->tracks[track];
        int n = st ? avformat_index_get_entries_count(st) : 0;
        uint32_t whole = 0;
        for (int i = 0; i < n; i++) {
            const AVIndexEntry *e = avformat_index_get_entry(st, i);
            // Counting ends at the first sample that is not whole, so the valid ids have no gaps.
            // In a file of 1000 bytes a sample at 900 of size 100 counts, and one at 950 of size
            // 100 ends the count.
            if (!e || e->size < 0 || e->pos < 0 || e->pos + e->size > (int64_t)file.st_size)
                break;
            whole++;
        }
        r->whole[track] = whole;
    }
    return r;
}

void mp4_read_close(mp4_reader *r)
{
    if (!r)
        return;
    if (r->ctx)
        avformat_close_input(&r->ctx);
    if (r->fd >= 0)
        close(r->fd);
    delete r;
}

uint32_t mp4_read_samples(mp4_reader *r, int track)
{
    return track_of(r, track) ? r->whole[track] : 0;
}

uint32_t mp4_read_time_scale(mp4_reader *r, int track)
{
    AVStream *st = track_of(r, track);
    // Times are given as plain ticks, which a single number describes only when the time base is
    // 1/n.
    return (st && st->time_base.num == 1) ? (uint32_t)st->time_base.den : 0;
}

int64_t mp4_read_sample_time(mp4_reader *r, int track, uint32_t id)
{
    const AVIndexEntry *e = entry_of(r, track, id);
    if (!e)
        return -1;
    // A negative start time becomes 0, because -1 already means that there is no such sample.
    return e->timestamp < 0 ? 0 : e->timestamp;
}

int mp4_read_sample(mp4_reader *r, int track, uint32_t id, std::vector<uint8_t> *out)
{
    const AVIndexEntry *e = entry_of(r, track, id);
    if (!e || e->size < 0)
        return -1;
    out->resize((size_t)e->size);
    size_t got = 0;
    while (got < out->size()) {
        ssize_t n = pread(r->fd, out->data() + got, out->size() - got, (off_t)(e->pos + (int64_t)got));
        if (n < 0 && errno == EINTR)
            continue;
        // An end of file inside the sample fails as well; `out` then has its full size but is only
        // partly filled.
        if (n <= 0)
            return -1;
        got += (size_t)n;
    }
    return 0;
}

void mp4_read_video_format(mp4_reader *r, int *width, int *height, double *fps)
{
    *width = *height = 0;
    *fps = 0;
    AVStream *st = track_of(r, 1);
    if (!st)
        return;
    *width = st->codecpar->width & 0xFFFF;
    *height = st->codecpar->height & 0xFFFF;
    // The recorder's samples have one fixed duration: the rate is that of the duration most
    // of the first samples have (a fragmented file's average comes out a little under it, and
    // its first sample may be longer).
    std::map<int64_t, int> durations;
    // At most 63 neighbouring pairs are looked at; id stays below the whole count, so id + 1 has
    // an entry too. With a 1/90000 time base and a commonest step of 3600 the rate is 25.
    for (uint32_t id = 1; id < 64 && id < r->whole[1]; id++) {
        const AVIndexEntry *a = entry_of(r, 1, id), *b = entry_of(r, 1, id + 1);
        if (b->timestamp > a->timestamp)
            durations[b->timestamp - a->timestamp]++;
    }
    int64_t common = 0;
    int most = 0;
    for (const auto &d : durations)
        if (d.second > most) {
            // On a tie the shorter duration stays, since the map runs upwards and only a larger
            // count replaces it.
            most = d.second;
            common = d.first;
        }
    if (common > 0 && st->time_base.num > 0)
        *fps = (double)st->time_base.den / ((double)common * st->time_base.num);
    else if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        *fps = av_q2d(st->avg_frame_rate);
    else if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
        *fps = av_q2d(st->r_frame_rate);
}

int mp4_read_param_sets(mp4_reader *r, std::vector<uint8_t> *sps, std::vector<uint8_t> *pps)
{
    sps->clear();
    pps->clear();
    AVStream *st = track_of(r, 1);
    if (!st || !st->codecpar->extradata || st->codecpar->extradata_size < 7)
        return -1;
    const uint8_t *p = st->codecpar->extradata;
    size_t n = (size_t)st->codecpar->extradata_size;
    if (p[0] != 1)
        return -1;
    size_t pos = 5;
    // The five bytes before hold version, profile, compatibility, level and length size; the low
    // five bits here are the SPS count.
    int count = p[pos++] & 0x1F;
    for (int i = 0; i < count; i++) {
        if (pos + 2 > n)
            return -1;
        size_t len = (size_t)p[pos] << 8 | p[pos + 1];
        pos += 2;
        if (pos + len > n)
            return -1;
        // Only the first set is kept, but the others must be stepped over to reach the PPS count.
        if (i == 0)
            sps->assign(p + pos, p + pos + len);
        pos += len;
    }
    if (pos + 1 > n)
        return -1;
    count = p[pos++];
    for (int i = 0; i < count; i++) {
        if (pos + 2 > n)
            return -1;
        size_t len = (size_t)p[pos] << 8 | p[pos + 1];
        pos += 2;
        if (pos + len > n)
            return -1;
        if (i == 0)
            pps->assign(p + pos, p + pos + len);
        pos += len;
    }
    return sps->empty() || pps->empty() ? -1 : 0;
}

int mp4_sample_to_annexb(const uint8_t *sample, size_t len, std::vector<uint8_t> *out)
{
    static const uint8_t start[4] = {0, 0, 0, 1};
    size_t pos = 0;
    while (pos + 4 <= len) {
        size_t n = (size_t)sample[pos] << 24 | (size_t)sample[pos + 1] << 16 | (size_t)sample[pos + 2] << 8 |
                   sample[pos + 3];
        pos += 4;
        // The length is compared with what is left, not added to the position, so a huge prefix
        // cannot wrap round.
        if (n > len - pos)
            return -1;
        out->insert(out->end(), start, start + 4);
        out->insert(out->end(), sample + pos, sample + pos + n);
        pos += n;
    }
    // One to three bytes left over are no full prefix, so the sample counts as broken.
    return pos == len ? 0 : -1;
}
