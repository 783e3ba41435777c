// UAC audio function of the gadget: one audio function per USB configuration, its event
// thread (stream on/off, volume, mute from the host) and the microphone path with fill control.
#pragma once
#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>

struct uac_t;
struct uac_dev_t;

typedef int (*uac_stream_callback_t)(uac_dev_t *dev, int direction, int on);
typedef int (*uac_mute_callback_t)(uac_dev_t *dev, int direction, int mute);
typedef int (*uac_volume_callback_t)(uac_dev_t *dev, int direction, int db);

enum { UAC_DIR_MIC = 0, UAC_DIR_SPEAK = 1 };

struct uac_attrs_t {
    unsigned samplepsec;
    snd_pcm_format_t format;
    unsigned channels;
    snd_pcm_uframes_t uframes;
    int mode;
    uint8_t start_delay;
    uint8_t delay;
};

struct uac_dir_t {
    uac_attrs_t attrs;
    volatile uint8_t streaming;
    uint8_t mute;
    int32_t volume;
};

struct uac_t {
    void *ucam;
    uac_dev_t *uac_dev;
    int32_t ConfigurationValue;
    volatile uint8_t mic_start_pending;
    volatile uint8_t speak_start_pending;
    uac_dev_t *dev_list; // in order added, linked through uac_dev_t::next
    uac_stream_callback_t stream_callback;
    uac_mute_callback_t mute_callback;
    uac_volume_callback_t volume_callback;
};

struct uac_dev_t {
    uac_t *uac;
    int32_t ConfigurationValue;
    int fd;
    int video_dev_index;
    uac_dev_t *next;
    uint8_t mic_enable;
    uint8_t speak_enable;
    uac_dir_t mic;
    uac_dir_t speak;
    std::atomic<long> event_thread;
    std::thread thread;
    int alsa_card;
    snd_pcm_t *mic_pcm;
    snd_pcm_t *speak_pcm;
    pthread_mutex_t mic_lock;
    pthread_mutex_t speak_lock;
};

uac_t *create_uac(void *ucam);
uac_dev_t *uac_add_dev(uac_t *uac, int configuration, int video_dev_index, int alsa_card,
                       uint8_t mic_enable, uint8_t speak_enable, const uac_attrs_t *mic_attrs,
                       const uac_attrs_t *speak_attrs);
int uac_set_usb_configuration_value(uac_t *uac, int configuration);
int uac_set_stream_callback(uac_t *uac, uac_stream_callback_t fn);
int uac_set_mute_callback(uac_t *uac, uac_mute_callback_t fn);
int uac_set_volume_callback(uac_t *uac, uac_volume_callback_t fn);
int uac_usb_connet(uac_t *uac);
int uac_usb_reconnet(uac_t *uac);
int uac_usb_disconnet(uac_t *uac);
int uac_free(uac_t *uac);

int uac_send_mic_stream_timeout(uac_t *uac, const void *frames, int count, int timeout_ms);
int uac_send_mic_stream(uac_t *uac, const void *frames, int count);
int uac_send_mic_stream_v2(uac_t *uac, const void *frames, int count);
int uac_send_mic_stream_timeout_v2(uac_t *uac, const void *frames, int count, int timeout_ms);
int pcm_playback_check_write(uac_dev_t *dev, const void *frames, int count, int timeout_ms);
int pcm_playback_avail_check_write(uac_dev_t *dev, const void *frames, int count, int timeout_ms);

// Speaker samples from the host: one block of `count` frames from the speaker PCM in a single
// read (0 when all came, else negative), or a full read of the count (the frames read, or a
// negative ALSA error) without or with a time-out in ms; under the speaker lock. -1 when the
// speaker does not stream, -12 without a device or a current function.
int uac_read_speak_stream(uac_t *uac, void *frames, int count);
int uac_read_speak_stream_v2(uac_t *uac, void *frames, int count);
int uac_read_speak_stream_timeout_v2(uac_t *uac, void *frames, int count, int timeout_ms);
// The fill control of a camera output fed with speaker frames (16-bit samples): given the
// output's free frames, buffer and period sizes and a block of `count` frames, puts the block
// to send into `out` (a buffer of UAC_WORK_BUF_SIZE bytes) and the number of frames added to
// or taken from the block into `*fix` (the output then holds count + *fix frames): silence of
// delay periods before the block at the start, one sample more or less when the output stays
// outside its band, doubling while it drifts further. 0 done, -1 the speaker PCM is closed,
// the start finds the speaker not streaming or the correction cannot be made, 1 no buffer.
int uac_speak_ao_buf_avail_check(uac_dev_t *dev, long avail, long buffer, long period, const void *frames,
                                 int count, void *out, int *fix);

int uac_get_mic_stream_status(uac_t *uac, uint8_t *out);
int uac_get_speak_stream_status(uac_t *uac, uint8_t *out);
int uac_get_any_stream_status(uac_t *uac, uint8_t *out);
int uac_get_stream_status(uac_t *uac, int direction, uint8_t *out);
int uac_get_mic_enable(uac_t *uac, uint8_t *out);
int uac_get_speak_enable(uac_t *uac, uint8_t *out);
int uac_set_mute(uac_t *uac, int direction, uint8_t mute);
int uac_get_mute(uac_t *uac, int direction, uint8_t *out);
int uac_get_mic_mute(uac_t *uac, uint8_t *out);
int uac_get_speak_mute(uac_t *uac, uint8_t *out);

// One event of the audio node, as the event thread handles it.
void uac_events_process(uac_dev_t *dev, const struct v4l2_event &ev);

int audio_data_16bit_1ch_fix_point(const int16_t *in, int16_t *out, int data_count, int point);
int audio_data_16bit_2ch_fix_point(const int16_t *in, int16_t *out, int data_count, int point);
void audio_data_16bit_interleave(const int16_t *left, const int16_t *right, int16_t *out,
                                 int count);

// The microphone work buffer's size: corrected blocks larger than this are dropped.
#define UAC_WORK_BUF_SIZE (32 * 1024)
