// The calls of the NDI library that the camera's NDI sender makes, with the records they
// take. On a PC the library is our stand-in (ndi_sim.cpp): it keeps a journal of the calls
// and takes what receivers and other sources would do from files a test writes.
//
// Files under $KRV_ROOT/sim/ndi/:
//   journal.jsonl     one JSON object per call (written by the stand-in)
//   connections       the number of connected receivers (missing: 0)
//   keyframe_required the FourCCs ("H264", "HEVC", "h264", "hevc") for which a receiver
//                     waits for a key frame, blank-separated; held until the file changes
//   metadata/         one file per metadata text a receiver sent; taken in name order
//   tally             "<on_program> <on_preview>" (0 or 1 each), as the receivers see it
//   sources           the sources a finder sees, one "name<TAB>url" line each
#pragma once
#include <cstdint>

#define NDI_LIB_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

// Compressed video codes (upper case: the high-bandwidth stream, lower case: the low one),
// the uncompressed default and the AAC audio code.
constexpr uint32_t NDIlib_FourCC_video_type_UYVY = NDI_LIB_FOURCC('U', 'Y', 'V', 'Y');
constexpr uint32_t NDIlib_FourCC_video_type_H264_highest = NDI_LIB_FOURCC('H', '2', '6', '4');
constexpr uint32_t NDIlib_FourCC_video_type_HEVC_highest = NDI_LIB_FOURCC('H', 'E', 'V', 'C');
constexpr uint32_t NDIlib_FourCC_video_type_H264_lowest = NDI_LIB_FOURCC('h', '2', '6', '4');
constexpr uint32_t NDIlib_FourCC_video_type_HEVC_lowest = NDI_LIB_FOURCC('h', 'e', 'v', 'c');
constexpr uint32_t NDIlib_FourCC_audio_type_AAC = 255;

// A time code the library fills in itself.
constexpr int64_t NDIlib_send_timecode_synthesize = INT64_MAX;

enum NDIlib_frame_type_e { NDIlib_frame_type_none = 0, NDIlib_frame_type_video = 1, NDIlib_frame_type_audio = 2,
                           NDIlib_frame_type_metadata = 3, NDIlib_frame_type_error = 4 };
enum NDIlib_frame_format_type_e { NDIlib_frame_format_type_progressive = 1, NDIlib_frame_format_type_interleaved = 0 };

struct NDIlib_send_create_t {
    const char *p_ndi_name;
    const char *p_groups;
    bool clock_video;
    bool clock_audio;
};

struct NDIlib_source_t {
    const char *p_ndi_name;
    const char *p_url_address;
};

struct NDIlib_video_frame_v2_t {
    int xres, yres;
    uint32_t FourCC;
    int frame_rate_N, frame_rate_D;
    float picture_aspect_ratio;
    int frame_format_type;
    int64_t timecode;
    uint8_t *p_data;
    int data_size_in_bytes;
    const char *p_metadata;
    int64_t timestamp;
};

struct NDIlib_audio_frame_v3_t {
    int sample_rate, no_channels, no_samples;
    int64_t timecode;
    uint32_t FourCC;
    uint8_t *p_data;
    int data_size_in_bytes;
    const char *p_metadata;
    int64_t timestamp;
};

struct NDIlib_metadata_frame_t {
    int length; // 0: the text is NUL-terminated
    int64_t timecode;
    char *p_data;
};

struct NDIlib_tally_t {
    bool on_program;
    bool on_preview;
};

// Blocks of one frame, ended by a null block of size 0.
struct NDIlib_frame_scatter_t {
    const uint8_t *const *p_data_blocks;
    const int *p_data_blocks_size;
};

// The header that leads a compressed frame: 44 bytes, little-endian.
struct __attribute__((packed)) NDIlib_compressed_packet_t {
    uint32_t version; // 44
    uint32_t fourCC;
    int64_t pts;
    int64_t dts;
    uint64_t reserved;
    uint32_t flags; // 1: key frame
    uint32_t data_size;
    uint32_t extra_data_size;
};
static_assert(sizeof(NDIlib_compressed_packet_t) == 44, "the compressed packet header is 44 bytes");
constexpr uint32_t NDIlib_compressed_packet_version_0 = 44;
constexpr uint32_t NDIlib_compressed_packet_flags_keyframe = 1;

struct NDIlib_find_create_t {
    bool show_local_sources;
    const char *p_groups;
    const char *p_extra_ips;
};

typedef struct ndi_sim_send *NDIlib_send_instance_t;
typedef struct ndi_sim_find *NDIlib_find_instance_t;
typedef struct ndi_sim_genlock *NDIlib_genlock_instance_t;

bool NDIlib_initialize(void);
void NDIlib_destroy(void);

NDIlib_send_instance_t NDIlib_send_create_v2(const NDIlib_send_create_t *create, const char *config);
void NDIlib_send_destroy(NDIlib_send_instance_t send);
void NDIlib_send_add_connection_metadata(NDIlib_send_instance_t send, const NDIlib_metadata_frame_t *metadata);
void NDIlib_send_set_failover(NDIlib_send_instance_t send, const NDIlib_source_t *source);
bool NDIlib_send_set_tally(NDIlib_send_instance_t send, const NDIlib_tally_t *tally);
bool NDIlib_send_get_tally(NDIlib_send_instance_t send, NDIlib_tally_t *tally, uint32_t timeout_ms);
int NDIlib_send_get_no_connections(NDIlib_send_instance_t send, uint32_t timeout_ms);
bool NDIlib_send_is_keyframe_required(NDIlib_send_instance_t send, const NDIlib_video_frame_v2_t *frame);
// Queues the frame; its blocks must stay unchanged until the next call, which returns once
// the library no longer reads them (a call with no frame only waits for that).
void NDIlib_send_send_video_scatter_async(NDIlib_send_instance_t send, const NDIlib_video_frame_v2_t *frame,
                                          const NDIlib_frame_scatter_t *scatter);
void NDIlib_send_send_audio_scatter(NDIlib_send_instance_t send, const NDIlib_audio_frame_v3_t *frame,
                                    const NDIlib_frame_scatter_t *scatter);
NDIlib_frame_type_e NDIlib_send_capture(NDIlib_send_instance_t send, NDIlib_metadata_frame_t *metadata,
                                        uint32_t timeout_ms);
void NDIlib_send_free_metadata(NDIlib_send_instance_t send, const NDIlib_metadata_frame_t *metadata);

NDIlib_genlock_instance_t NDIlib_genlock_create(const NDIlib_source_t *source, const char *config);
void NDIlib_genlock_connect(NDIlib_genlock_instance_t genlock, const NDIlib_source_t *source);
bool NDIlib_genlock_wait_video(NDIlib_genlock_instance_t genlock, const NDIlib_video_frame_v2_t *frame);
bool NDIlib_genlock_wait_audio(NDIlib_genlock_instance_t genlock, const NDIlib_audio_frame_v3_t *frame);
void NDIlib_genlock_destroy(NDIlib_genlock_instance_t genlock);

NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t *create);
bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t find, uint32_t timeout_ms);
// The sources seen now; valid until the next call or the finder's destruction.
const NDIlib_source_t *NDIlib_find_get_current_sources(NDIlib_find_instance_t find, uint32_t *count);
void NDIlib_find_destroy(NDIlib_find_instance_t find);
