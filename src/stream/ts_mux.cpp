// The MPEG-TS muxer (see ts_mux.h). All entries run on one thread per instance (the frame
// pump for RTP-TS and TS/UDP, the recorder's thread for the record instance); the states are
// plain globals without locks, and no call allocates memory.
#include "stream/ts_mux.h"
#include "stream/ts_output.h"

#include "stream/myrtp_internal.h"

#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "krv_log.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"

#include <arpa/inet.h>
#include <srt/srt.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace
{

enum instance_e { INST_RTPTS, INST_TSUDP, INST_RECORD };

constexpr uint32_t kPesBufferSize = 3108864;
constexpr uint32_t kTsudpH264PesSize = 1572864;
constexpr int kCodecH265 = 265;

constexpr uint8_t kVideoPes[19] = {0x00, 0x00, 0x01, 0xE0, 0, 0, 0x80, 0xC0, 10};
constexpr uint8_t kAudioPes[14] = {0x00, 0x00, 0x01, 0xC0, 0, 0, 0x80, 0x80, 5};

struct ts_stream_state_t {
    uint8_t pes[kPesBufferSize];
    uint8_t block[TS_MUX_BLOCK_SIZE];
    uint32_t packets;
    uint8_t cc_pat, cc_pmt, cc_video, cc_audio;
    int32_t psi_count;
    uint32_t pes_ts;
    rtpts_usink_t *vsink;
    ts_param_set_block psb;
    uint8_t sps[VENC_PARAM_SET_MAX], pps[VENC_PARAM_SET_MAX], vps[VENC_PARAM_SET_MAX];
    int32_t sps_len, pps_len, vps_len;
    bool changed;
    uint32_t form; // the video form generation the stream was last muxed under
};

struct tsudp_stream_t {
    uint8_t pes[kPesBufferSize];
    uint32_t pes_ts;
    srt_sink_t *vsink;
    ts_param_set_block psb;
};

ts_stream_state_t g_rtpts[2];
// The record instance's own state: the recorder's thread muxes into it while the frame pump
// may run an RTP-TS sink of the same stream.
ts_stream_state_t g_record;
tsudp_stream_t g_tsudp[2];
// Per video entry (RTP-TS H.264, H.265, TS/UDP H.264, H.265): a parameter set was the
// previous unit.
bool g_params_seen[4];
bool g_record_open;
uint8_t g_rec_sps[VENC_PARAM_SET_MAX], g_rec_pps[VENC_PARAM_SET_MAX];
int g_rec_sps_len, g_rec_pps_len;

int real_srt_send(int sock, const uint8_t *block, int len)
{
    return srt_send(sock, (const char *)block, len);
}

int no_record_file(const uint8_t *, int)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "ts_fd == -1\n");
    return 0;
}

int real_srt_close(int sock)
{
    return srt_close(sock);
}

ts_srt_send_fn g_srt_send = real_srt_send;
ts_srt_close_fn g_srt_close = real_srt_close;
ts_file_write_fn g_record_write = no_record_file;

// One call's view of the state of its instance.
struct call_t {
    instance_e inst;
    int codec;
    int stream;
    uint8_t *block;
    uint32_t *packets;
    uint32_t *pes_ts;
    ts_param_set_block *psb;
    rtpts_usink_t *rtp_sink; // RTP-TS: the stream's most recent video sink
    srt_sink_t *srt_sink;    // TS/UDP: the sink of this call
    // RTP-TS datagram time stamps: the k-th block of a PES packet carries base + k x step.
    uint32_t ts_base, ts_step;
    uint32_t ts_k;
};

void flush_block(call_t &c, bool has_pat)
{
    uint32_t ts = c.ts_base + c.ts_k * c.ts_step;
    if (c.inst == INST_RTPTS) {
        rtpts_usink_t *s = c.rtp_sink;
        if (s) {
            rtp_hdr_t h = s->hdr;
            h.seq = htons(s->seq++);
            h.ts = htonl(ts);
            iovec iov[2] = {{&h, sizeof h}, {c.block, TS_MUX_BLOCK_SIZE}};
            msghdr m{};
            m.msg_iov = iov;
            m.msg_iovlen = 2;
            // Never waits under the pump: a datagram the socket cannot take now is lost.
            ssize_t ret = sendmsg(s->sock, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (ret >= 0)
                udp_outage_sent(&s->outage, "multicast");
            else if (!udp_outage_failed(&s->outage, errno, "multicast") && has_pat)
                KRV_SYSLOG(LOG_ERR, SOC_TAG, "error: writev ret=%d\n", (int)ret);
        }
    } else if (c.inst == INST_TSUDP) {
        // A caller that left makes every block fail until its connection is closed: the
        // failures are counted for the connection's closing line, not logged one by one.
        int ret = g_srt_send(c.srt_sink->sock, c.block, TS_MUX_BLOCK_SIZE);
        if (ret < 0 && c.srt_sink->ctx)
            __atomic_fetch_add(&c.srt_sink->ctx->send_failures, 1, __ATOMIC_RELAXED);
    } else {
        g_record_write(c.block, TS_MUX_BLOCK_SIZE);
    }
    *c.packets = 0;
}

// Appends one packet to the block; a full block goes out.
void put_packet(call_t &c, const uint8_t *pkt, bool has_pat, bool count_k)
{
    memcpy(c.block + *c.packets * TS_PACKET_SIZE, pkt, TS_PACKET_SIZE);
    if (++*c.packets == TS_BLOCK_PACKETS) {
        flush_block(c, has_pat);
        if (count_k)
            c.ts_k++;
    }
}

void build_param_block(ts_param_set_block &b, const uint8_t *const sets[], const int lens[], int n)
{
    b.len = 0;
    for (int i = 0; i < n; i++) {
        if (lens[i] <= 0 || b.len + 4 + (uint32_t)lens[i] > b.capacity)
            continue;
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        memcpy(b.data + b.len, kStart, 4);
        memcpy(b.data + b.len + 4, sets[i], (size_t)lens[i]);
        b.len += 4 + (uint32_t)lens[i];
    }
}

void encoder_param_block(ts_param_set_block &b, int stream, int codec)
{
    if (codec == kCodecH265) {
        const uint8_t *sets[3] = {venc_vps[stream], venc_sps[stream], venc_pps[stream]};
        int lens[3] = {venc_vps_len[stream], venc_sps_len[stream], venc_pps_len[stream]};
        build_param_block(b, sets, lens, 3);
    } else {
        const uint8_t *sets[2] = {venc_sps[stream], venc_pps[stream]};
        int lens[2] = {venc_sps_len[stream], venc_pps_len[stream]};
        build_param_block(b, sets, lens, 2);
    }
}

// A unit that does not fit the block's remaining room is left out (logged).
void block_store(ts_param_set_block &b, const uint8_t *unit, uint32_t len, bool append)
{
    if (!append) {
        memset(b.data, 0, b.capacity);
        b.len = 0;
    }
    if (b.len + len > b.capacity) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "param set (%u) does not fit (%u of %u)\n", len, b.len, b.capacity);
        return;
    }
    memcpy(b.data + b.len, unit, len);
    b.len += len;
}

bool track_one(const char *name, int stream, uint8_t *copy, int32_t &copy_len, const uint8_t *enc, int enc_len)
{
    if (copy_len == enc_len && memcmp(copy, enc, (size_t)enc_len) == 0)
        return false;
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "ts-%s change or this is first time!\n", name);
    int n = enc_len > VENC_PARAM_SET_MAX ? VENC_PARAM_SET_MAX : enc_len;
    memcpy(copy, enc, (size_t)n);
    copy_len = n;
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "channel %d ######%s: %02x %02x %02x %02x len: %d\n", stream, name, copy[0], copy[1],
               copy[2], copy[3], copy_len);
    return true;
}

void track_params(ts_stream_state_t &st, int stream, int codec)
{
    track_one("sps", stream, st.sps, st.sps_len, venc_sps[stream], venc_sps_len[stream]);
    if (track_one("pps", stream, st.pps, st.pps_len, venc_pps[stream], venc_pps_len[stream]))
        st.changed = true;
    if (codec == kCodecH265)
        track_one("vps", stream, st.vps, st.vps_len, venc_vps[stream], venc_vps_len[stream]);
}

void write_ts(uint8_t *p, uint64_t ts, int prefix)
{
    p[0] = (uint8_t)((prefix << 4) | (((ts >> 30) & 0x07) << 1) | 1);
    p[1] = (uint8_t)(ts >> 22);
    p[2] = (uint8_t)((((ts >> 15) & 0x7F) << 1) | 1);
    p[3] = (uint8_t)(ts >> 7);
    p[4] = (uint8_t)(((ts & 0x7F) << 1) | 1);
}

// The PES packet of pes[0..n) as transport packets of pid.
void packetise(call_t &c, const uint8_t *pes, uint32_t n, int pid, uint8_t &cc, bool audio)
{
    uint8_t pkt[TS_PACKET_SIZE];
    uint32_t done = 0;
    bool first = true;
    while (done < n) {
        uint32_t r = n - done;
        uint8_t *p = pkt;
        p[0] = 0x47;
        p[1] = (uint8_t)((first ? 0x40 : 0) | ((pid >> 8) & 0x1F));
        p[2] = (uint8_t)(pid & 0xFF);
        uint8_t cnt = (uint8_t)(cc++ & 0x0F);
        uint32_t take;
        if (r >= 184 && first && audio && c.inst == INST_RECORD) {
            p[3] = (uint8_t)(0x30 | cnt);
            p[4] = 1;
            p[5] = 0x00;
            take = 182;
            memcpy(p + 6, pes + done, take);
        } else if (r >= 184 && first) {
            uint32_t base = *c.pes_ts;
            p[3] = (uint8_t)(0x30 | cnt);
            p[4] = 7;
            p[5] = 0x10;
            p[6] = (uint8_t)(base >> 25);
            p[7] = (uint8_t)(base >> 17);
            p[8] = (uint8_t)(base >> 9);
            p[9] = (uint8_t)(base >> 1);
            p[10] = (uint8_t)(((base & 1) << 7) | 0x7E);
            p[11] = 0x00;
            take = 176;
            memcpy(p + 12, pes + done, take);
        } else if (r >= 184) {
            p[3] = (uint8_t)(0x10 | cnt);
            take = 184;
            memcpy(p + 4, pes + done, take);
        } else if (r == 183) {
            p[3] = (uint8_t)(0x30 | cnt);
            p[4] = 0;
            take = 183;
            memcpy(p + 5, pes + done, take);
        } else {
            p[3] = (uint8_t)(0x30 | cnt);
            p[4] = (uint8_t)(183 - r);
            p[5] = 0x00;
            memset(p + 6, 0xFF, 182 - r);
            take = r;
            memcpy(p + 6 + (182 - r), pes + done, take);
        }
        done += take;
        first = false;
        put_packet(c, pkt, false, true);
    }
}

void put_psi(call_t &c, uint8_t &cc_pat, uint8_t &cc_pmt, bool shared_cc, int audio_on)
{
    uint8_t pkt[TS_PACKET_SIZE];
    ts_pat_packet(pkt, c.stream, audio_on);
    pkt[3] = (uint8_t)(0x30 | (cc_pat & 0x0F));
    if (!shared_cc)
        cc_pat++;
    put_packet(c, pkt, true, false);
    ts_pmt_packet(pkt, c.stream, audio_on, c.codec);
    pkt[3] = (uint8_t)(0x30 | (cc_pmt & 0x0F));
    cc_pmt++;
    put_packet(c, pkt, true, false);
}

int gate_type(instance_e inst, int codec)
{
    if (codec != kCodecH265)
        return 7;
    return inst == INST_RTPTS ? 34 : 32;
}

int mux(instance_e inst, int codec, int stream, int is_audio, int type, uint32_t ts, uint32_t len,
        const iovec *unit, void *sinkp)
{
    if (stream < 0 || stream > 1 || !unit || (!unit->iov_base && len))
        return 0;
    const bool h265 = codec == kCodecH265;
    ts_stream_state_t &st = inst == INST_RECORD ? g_record : g_rtpts[stream];
    tsudp_stream_t &su = g_tsudp[stream];
    ts_mux_context_t *ctx = nullptr;
    call_t c{};
    c.inst = inst;
    c.codec = codec;
    c.stream = stream;
    uint8_t *pes;
    uint32_t pes_cap = kPesBufferSize;
    if (inst == INST_TSUDP) {
        c.srt_sink = (srt_sink_t *)sinkp;
        if (!c.srt_sink || !c.srt_sink->ctx)
            return 0;
        ctx = c.srt_sink->ctx;
        c.block = ctx->block;
        c.packets = &ctx->block_packets;
        c.pes_ts = &su.pes_ts;
        c.psb = &su.psb;
        su.psb.capacity = 256;
        pes = su.pes;
        if (!h265)
            pes_cap = kTsudpH264PesSize;
    } else {
        c.block = st.block;
        c.packets = &st.packets;
        c.pes_ts = &st.pes_ts;
        c.psb = &st.psb;
        st.psb.capacity = inst == INST_RTPTS && h265 ? 512 : 128;
        pes = st.pes;
    }
    const uint32_t hdr_len = is_audio ? sizeof kAudioPes : sizeof kVideoPes;
    memcpy(pes, is_audio ? kAudioPes : kVideoPes, hdr_len);
    if (!is_audio) {
        *c.pes_ts = ts;
        if (inst == INST_RTPTS)
            st.vsink = (rtpts_usink_t *)sinkp;
        else if (inst == INST_TSUDP)
            su.vsink = c.srt_sink;
    } else if (inst == INST_RTPTS) {
        // Audio is stamped on from the video's time base, which its sink takes at its first
        // key frame (again after a change): audio before it would start near 0 (or go on from
        // the old base) and then jump to the video's time.
        if (!st.vsink || !st.vsink->started || st.changed)
            return 0;
        st.vsink->time_base += ts;
        *c.pes_ts = st.vsink->time_base;
    } else if (inst == INST_TSUDP) {
        // Audio goes only where this connection's own video runs.
        if (!c.srt_sink->tmpSink) {
            KRV_SYSLOG(LOG_ERR, SOC_TAG, "video first failed\n");
            return 0;
        }
        if (ctx->codec < 0) // ended for a codec change
            return 0;
        *c.pes_ts = ts;
    } else {
        // The recorder stamps each audio frame on its own clock; the last video time would
        // give every frame between two pictures the same time.
        *c.pes_ts = ts;
    }
    c.rtp_sink = st.vsink;

    bool idr = false;
    if (!is_audio) {
        if (inst == INST_TSUDP && ctx->started && ctx->codec && ctx->codec != codec) {
            // The stream changed codec under the connection: its PMT announced the other one,
            // and players keep the codec they opened with. The connection is ended (once); the
            // caller connects again and opens on the new codec.
            if (ctx->codec > 0) {
                KRV_SYSLOG(LOG_INFO, SOC_TAG, "srt: stream %d changed codec, connection ended\n", stream);
                g_srt_close(c.srt_sink->sock);
                ctx->codec = -1;
            }
            return 0;
        }
        if (inst == INST_RTPTS) {
            track_params(st, stream, codec);
            // Another form (after an MJPEG spell the parameter sets may be the old ones):
            // the sink starts again at a key frame, and its audio on that frame's time.
            uint32_t form = video_form_changed_at(stream);
            if (form != st.form) {
                st.form = form;
                st.changed = true;
            }
        }
        const int gate = gate_type(inst, codec);
        if (inst == INST_RTPTS) {
            rtpts_usink_t *vs = (rtpts_usink_t *)sinkp;
            bool have = st.sps_len > 0 && st.pps_len > 0 && (!h265 || st.vps_len > 0);
            if (!vs)
                return 0;
            if ((vs->started == 0 && have) || st.changed) {
                if (type != gate)
                    return 0;
                vs->started = 1;
                vs->time_base = ts;
                st.changed = false;
                encoder_param_block(*c.psb, stream, codec);
            }
        } else if (inst == INST_TSUDP) {
            if (ctx->started == 0) {
                if (type != gate)
                    return 0;
                ctx->started = 1;
                ctx->codec = codec;
                encoder_param_block(*c.psb, stream, codec);
            }
        } else if (!g_record_open || type == 7) {
            // Every SPS rebuilds the block from the recorder's copies, which it has just
            // taken from the parameter sets in front of that SPS-led frame.
            if (type != 7)
                return 0;
            g_record_open = true;
            const uint8_t *sets[2] = {g_rec_sps, g_rec_pps};
            int lens[2] = {g_rec_sps_len, g_rec_pps_len};
            build_param_block(*c.psb, sets, lens, 2);
            // Without copies the block holds the two bare start codes.
            if (c.psb->len == 0) {
                static const uint8_t kBare[8] = {0, 0, 0, 1, 0, 0, 0, 1};
                memcpy(c.psb->data, kBare, 8);
                c.psb->len = 8;
            }
        }

        const uint8_t *u = (const uint8_t *)unit->iov_base;
        bool &seen = g_params_seen[(inst == INST_TSUDP ? 2 : 0) + (h265 ? 1 : 0)];
        if (inst == INST_RECORD) {
            if (type != 1 && type != 5)
                return 0;
            idr = type == 5;
        } else {
            const int t_first = h265 ? 32 : 7;
            const bool t_more = h265 ? (type == 33 || type == 34) : type == 8;
            const int t_sei = h265 ? 39 : 6;
            const int t_idr = h265 ? 19 : 5;
            if (type == t_first) {
                block_store(*c.psb, u, len, false);
                seen = true;
                return 0;
            }
            if (t_more) {
                block_store(*c.psb, u, len, true);
                seen = true;
                return 0;
            }
            if (type == t_sei && seen) {
                block_store(*c.psb, u, len, true);
                return 0;
            }
            if (type == t_idr) {
                seen = false;
                idr = true;
            } else if (type != 1 && type != t_sei) {
                return 0;
            }
        }
    }

    const uint32_t extra = idr ? c.psb->len : 0;
    const uint64_t total = (uint64_t)hdr_len + extra + len;
    if (total > pes_cap) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "size_pack (%d) > sizeof(pes_frame_buffer)(%d), return!\n", (int)len,
                   (int)pes_cap);
        return 0;
    }
    if (is_audio) {
        write_ts(pes + 9, *c.pes_ts, 2);
    } else {
        write_ts(pes + 9, *c.pes_ts, 3);
        write_ts(pes + 14, *c.pes_ts, 1);
    }

    c.ts_base = *c.pes_ts;
    c.ts_k = 0;
    c.ts_step = 0;
    // The PMT announces an audio track only for audio the TS carries: AAC (no G.711 form here).
    int carried = KRV_AUDIO_AAC;
    krv_audio_carried_form(&carried, nullptr, nullptr);
    const int audio_on = get_audio_switch_flag() == 1 && carried == KRV_AUDIO_AAC;
    if (inst == INST_TSUDP) {
        uint32_t taken = ctx->psi_count++;
        if (taken % 6 == 0) {
            uint8_t cc = (uint8_t)ctx->psi_cc;
            put_psi(c, cc, cc, true, audio_on);
            ctx->psi_cc = (int8_t)cc;
        }
    } else {
        int32_t taken = st.psi_count++;
        if (taken % 6 == 0)
            put_psi(c, st.cc_pat, st.cc_pmt, false, audio_on);
    }

    uint32_t body = (is_audio ? 8u : 13u) + extra + len;
    if (body > 65535)
        body = 0;
    pes[4] = (uint8_t)(body >> 8);
    pes[5] = (uint8_t)body;
    if (extra)
        memcpy(pes + hdr_len, c.psb->data, extra);
    if (len)
        memcpy(pes + hdr_len + extra, unit->iov_base, len);

    uint32_t fps = (uint32_t)get_framerate(stream);
    uint32_t div = fps * (len / 1288 + 1);
    c.ts_step = div ? 90000 / div : 0;
    const int pid_video = stream == 0 ? 0x45 : 0x47, pid_audio = stream == 0 ? 0x46 : 0x48;
    uint8_t *cc;
    if (inst == INST_TSUDP)
        cc = (uint8_t *)(is_audio ? &ctx->audio_cc : &ctx->video_cc);
    else
        cc = is_audio ? &st.cc_audio : &st.cc_video;
    packetise(c, pes, (uint32_t)total, is_audio ? pid_audio : pid_video, *cc, is_audio);
    return 0;
}

} // namespace

uint32_t ts_crc32(const uint8_t *data, int len)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < len; i++) {
        crc ^= (uint32_t)data[i] << 24;
        for (int b = 0; b < 8; b++)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

namespace
{
// Section at the end of the packet, the space before it an adaptation field of stuffing.
void psi_packet(uint8_t out[TS_PACKET_SIZE], int pid, const uint8_t *section, int n)
{
    int af = TS_PACKET_SIZE - 4 - 1 - 1 - n; // length byte and pointer field
    out[0] = 0x47;
    out[1] = (uint8_t)(0x40 | ((pid >> 8) & 0x1F));
    out[2] = (uint8_t)(pid & 0xFF);
    out[3] = 0x30;
    out[4] = (uint8_t)af;
    out[5] = 0x00;
    memset(out + 6, 0xFF, (size_t)af - 1);
    out[5 + af] = 0x00;
    memcpy(out + 6 + af, section, (size_t)n);
}

int put_crc(uint8_t *s, int n)
{
    uint32_t crc = ts_crc32(s, n);
    s[n] = (uint8_t)(crc >> 24), s[n + 1] = (uint8_t)(crc >> 16), s[n + 2] = (uint8_t)(crc >> 8), s[n + 3] = (uint8_t)crc;
    return n + 4;
}
} // namespace

void ts_pat_packet(uint8_t out[TS_PACKET_SIZE], int stream, int audio_on)
{
    const uint16_t tsid = audio_on ? 0xBE84 : 0x5F4C;
    const int version = (audio_on ? 18 : 20) + (stream ? 1 : 0);
    const int pmt_pid = stream ? 0x43 : 0x42;
    uint8_t s[16] = {0x00, 0xB0, 0x0D, (uint8_t)(tsid >> 8), (uint8_t)tsid, (uint8_t)(0xC1 | (version << 1)), 0x00,
                     0x00, 0x00, (uint8_t)(stream ? 2 : 1), (uint8_t)(0xE0 | (pmt_pid >> 8)), (uint8_t)pmt_pid};
    int n = put_crc(s, 12);
    psi_packet(out, 0, s, n);
}

void ts_pmt_packet(uint8_t out[TS_PACKET_SIZE], int stream, int audio_on, int codec)
{
    const int program = stream ? 2 : 1;
    // Each table of a stream has a version of its own, H.265 four above H.264's (five bits,
    // 31 wraps to 0): a receiver that honours the version reads the table again when the
    // stream changes codec or its audio track comes or goes.
    const int version = ((audio_on ? 25 : 27) + (stream ? 1 : 0) + (codec == kCodecH265 ? 4 : 0)) & 0x1F;
    const int vpid = stream ? 0x47 : 0x45, apid = stream ? 0x48 : 0x46;
    uint8_t s[64];
    int n = 0;
    s[n++] = 0x02;
    s[n++] = 0xB0;
    s[n++] = audio_on ? 35 : 24;
    s[n++] = 0x00;
    s[n++] = (uint8_t)program;
    s[n++] = (uint8_t)(0xC1 | (version << 1));
    s[n++] = 0x00;
    s[n++] = 0x00;
    s[n++] = (uint8_t)(0xE0 | (vpid >> 8));
    s[n++] = (uint8_t)vpid;
    s[n++] = 0xF0;
    s[n++] = 0x00;
    auto entry = [&](uint8_t stype, int pid) {
        const uint8_t e[11] = {stype, (uint8_t)(0xE0 | (pid >> 8)), (uint8_t)pid, 0xF0, 0x06, 0x0A, 0x04, 0, 0, 0, 0};
        memcpy(s + n, e, sizeof e);
        n += (int)sizeof e;
    };
    entry(codec == kCodecH265 ? 0x24 : 0x1B, vpid);
    if (audio_on)
        entry(0x0F, apid);
    n = put_crc(s, n);
    psi_packet(out, stream ? 0x43 : 0x42, s, n);
}

void ts_pes_write_pts(uint8_t *p, uint64_t ts, int prefix)
{
    write_ts(p, ts & 0xFFFFFFFFu, prefix);
}

void ts_pes_write_dts(uint8_t *p, uint64_t ts)
{
    write_ts(p, ts & 0xFFFFFFFFu, 1);
}

int iovec_send_h264_aac_pack_rtptsudp(int stream, int is_audio, int type, uint32_t ts, uint32_t len,
                                      const iovec *unit, rtpts_usink_t *sink)
{
    return mux(INST_RTPTS, 96, stream, is_audio, type, ts, len, unit, sink);
}

int iovec_send_h265_aac_pack_rtptsudp(int stream, int is_audio, int type, uint32_t ts, uint32_t len,
                                      const iovec *unit, rtpts_usink_t *sink)
{
    return mux(INST_RTPTS, kCodecH265, stream, is_audio, type, ts, len, unit, sink);
}

int iovec_send_h264_aac_pack_tsudp(int stream, int is_audio, int type, uint32_t ts, uint32_t len,
                                   const iovec *unit, srt_sink_t *sink)
{
    return mux(INST_TSUDP, 96, stream, is_audio, type, ts, len, unit, sink);
}

int iovec_send_h265_aac_pack_tsudp(int stream, int is_audio, int type, uint32_t ts, uint32_t len,
                                   const iovec *unit, srt_sink_t *sink)
{
    return mux(INST_TSUDP, kCodecH265, stream, is_audio, type, ts, len, unit, sink);
}

int krv_h264_aac_to_ts(int stream, int is_audio, int type, uint32_t ts, uint32_t len, const iovec *unit)
{
    return mux(INST_RECORD, 96, stream, is_audio, type, ts, len, unit, nullptr);
}

void ts_set_srt_send(ts_srt_send_fn fn)
{
    g_srt_send = fn ? fn : real_srt_send;
}

void ts_set_srt_close(ts_srt_close_fn fn)
{
    g_srt_close = fn ? fn : real_srt_close;
}

void ts_set_record_write(ts_file_write_fn fn)
{
    g_record_write = fn ? fn : no_record_file;
}

void ts_record_set_params(const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len)
{
    g_rec_sps_len = sps && sps_len > 0 && sps_len <= VENC_PARAM_SET_MAX ? sps_len : 0;
    g_rec_pps_len = pps && pps_len > 0 && pps_len <= VENC_PARAM_SET_MAX ? pps_len : 0;
    if (g_rec_sps_len)
        memcpy(g_rec_sps, sps, (size_t)g_rec_sps_len);
    if (g_rec_pps_len)
        memcpy(g_rec_pps, pps, (size_t)g_rec_pps_len);
}

void ts_record_end_file(void)
{
    if (g_record.packets > 0)
        g_record_write(g_record.block, (int)(g_record.packets * TS_PACKET_SIZE));
    g_record.packets = 0;
    g_record.psi_count = 0;
    g_record_open = false;
}

void ts_mux_reset(void)
{
    for (auto *s : {&g_rtpts[0], &g_rtpts[1], &g_record}) {
        s->packets = 0;
        s->cc_pat = s->cc_pmt = s->cc_video = s->cc_audio = 0;
        s->psi_count = 0;
        s->pes_ts = 0;
        s->vsink = nullptr;
        s->psb = ts_param_set_block{};
        s->sps_len = s->pps_len = s->vps_len = 0;
        s->changed = false;
        s->form = 0;
    }
    for (auto &s : g_tsudp) {
        s.pes_ts = 0;
        s.vsink = nullptr;
        s.psb = ts_param_set_block{};
    }
    for (bool &b : g_params_seen)
        b = false;
    g_record_open = false;
    g_rec_sps_len = g_rec_pps_len = 0;
    g_srt_send = real_srt_send;
    g_srt_close = real_srt_close;
    g_record_write = no_record_file;
}

void ts_mux_forget_sink(int slot, const void *sink)
{
    if (slot < 0 || slot > 1 || !sink)
        return;
    // The audio walk reads the stream's video sink: change it only between two walks.
    pthread_mutex_lock(&stream_sink_list[slot].amutex);
    if (g_rtpts[slot].vsink == sink)
        g_rtpts[slot].vsink = nullptr;
    if (g_tsudp[slot].vsink == sink)
        g_tsudp[slot].vsink = nullptr;
    pthread_mutex_unlock(&stream_sink_list[slot].amutex);
}
