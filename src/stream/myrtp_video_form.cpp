// The video form of each stream as its consumers were told it (codec, picture size, profile)
// and the consumers described under an older one. An RTSP session's SDP names the codec, the
// picture size and the parameter sets; frames of another form contradict it and players
// decode them as garbage. The pump notes the form when it starts again after a pause (every
// restart of the encoders pauses it), before the first frame of the new encoders; the RTP
// sinks made before a change of their stream are then ended through the error hook, so that
// their viewers describe and play again. A change the description does not name (bit rate,
// frame rate, GOP) is made live without a pause and keeps every viewer.
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"

#include "krv_log.h"
#include "video/krv_video.h"

#include <atomic>

namespace
{

struct video_form {
    int codec = 0;
    int width = 0;
    int height = 0;
    int profile = 0;
    bool operator==(const video_form &o) const
    {
        return codec == o.codec && width == o.width && height == o.height && profile == o.profile;
    }
};

constexpr int kMjpeg = 1002;

video_form current_form(int stream)
{
    video_form f;
    f.codec = get_config_enType(stream);
    get_stream_pic_size(stream, &f.width, &f.height);
    // MJPEG has no profile; the level is one setting for both streams.
    f.profile = f.codec == kMjpeg ? 0 : get_encode_level();
    return f;
}

// Only the pump thread notes forms; the generations are read by the RTSP workers too.
video_form g_form[KRV_VIDEO_STREAMS];
bool g_known[KRV_VIDEO_STREAMS];
std::atomic<uint32_t> g_generation{1};
std::atomic<uint32_t> g_changed_at[KRV_VIDEO_STREAMS];

} // namespace

uint32_t video_form_generation(void)
{
    return g_generation.load();
}

void video_form_note(void)
{
    for (int s = 0; s < KRV_VIDEO_STREAMS; s++) {
        video_form f = current_form(s);
        if (g_known[s] && !(f == g_form[s])) {
            uint32_t g = g_generation.fetch_add(1) + 1;
            g_changed_at[s].store(g);
            KRV_SYSLOG(LOG_INFO, SOC_TAG, "stream %d video form now %d %dx%d profile %d: viewers described before end\n",
                       s, f.codec, f.width, f.height, f.profile);
        }
        g_form[s] = f;
        g_known[s] = true;
    }
}

void video_form_reset(void)
{
    for (int s = 0; s < KRV_VIDEO_STREAMS; s++) {
        g_known[s] = false;
        g_changed_at[s].store(0);
    }
    g_generation.store(1);
}

void sink_set_video_form(stream_sink_t *sink, uint32_t generation)
{
    if (sink && sink != KRV_INVALID_SINK)
        __atomic_store_n(&sink->video_form, generation, __ATOMIC_RELAXED);
}

uint32_t video_form_changed_at(int stream)
{
    return stream >= 0 && stream < KRV_VIDEO_STREAMS ? g_changed_at[stream].load() : 0;
}

bool video_form_stale(const stream_sink_t *sink, int slot)
{
    if (slot < 0 || slot >= KRV_VIDEO_STREAMS)
        return false;
    uint32_t made = __atomic_load_n(&sink->video_form, __ATOMIC_RELAXED);
    return made == kVideoFormEnded || made < g_changed_at[slot].load();
}
