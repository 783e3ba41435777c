// The media start: audio, the video plan of a video-format code and the pipeline bring-up,
// the OSD and every media service thread, once per process; the DHCP-wait threads that
// start NDI, RTP multicast and the Dante platform once the address is known; the NDI restart
// request and the shutdown of the media.
#pragma once
#include <atomic>
#include <cstdint>

struct video_para_t;
struct vi_para_t;

// 0 when all started; -1 on any refusal ("already init amba media!") or failure.
int amb_media_Start(int video_format_code);
// Builds the plan for a video-format code and starts video: 0 or -1.
int KRV_VIDEO_START(int video_format_code);
// The plan KRV_VIDEO_START builds for a code (after select_vi_fps), and the code it uses;
// also sets the output flags (backup format, 3G rate, vi frac, over-4K50) as the start does.
int krv_video_start_plan(int video_format_code, video_para_t *plan);
// The media threads in their fixed order: 0, or -1 at the first failed creation.
int start_media_thread(void);
// The media start's SRT step: the thread of the configured mode (none when SRT is off), and
// the state the later settings changes compare against. 0, or -1 when the thread failed.
int start_media_srt(void);

void *check_dhcp_start_ndi_main(void *arg);
void *check_dhcp_start_mcast_main(void *arg);
void *check_dhcp_start_dante_main(void *arg);
int ndi_main_restart(void);
void ndi_main_stop_request(void);
extern int ndi_status_flag; // 0 stopped, 1 start requested, 2 started

int get_show_flag(void);
// The HDMI mode text of a video-format code ("2160p30"), or null for an unknown code.
const char *krv_format_hdmi_text(int code);

// Plan steps the first start and the restart share:
// the input: 3840x2160 at the input rate, the 1000/1001 codes at 65536 or 65537 with the vi
// frac flag set (cleared otherwise);
void krv_plan_input(int code, vi_para_t &vi);
// the four stream entries from the encoder settings: x (1920x1080, off), y (sub stream on
// buffer 1), j (main, off) and k (main on buffer 3, buffer 4 with both outputs, show 2);
void krv_plan_streams(int show, video_para_t &p, const int main[2], const int sub[2]);
// the codec letter of an encoder stream's entry ('h' H.264, 'H' H.265, 'm' MJPEG, else the
// fallback);
char krv_plan_codec_letter(int stream, char fallback);
// the HDMI and SDI modes and the 3G flag of a video-format code; false for an unknown code;
bool krv_format_modes(int code, const char **hdmi, const char **sdi, int *rate_3g);
// the DVI flag file: removed for 2160p50/60, made when the DVI init flag is there (true then).
bool krv_dvi_flag_update(int code);
// Stops the media threads; -1 when the frame pump is still running after the wait.
int video_audio_exit(void);

// Set by a first start of 2160p50/60 with an HDMI output; never cleared. It is also the DVI
// lock: while it is set, the HDMI/DVI selector refuses DVI. Command threads read it.
extern std::atomic<uint8_t> hdmi_over_4k50_flag;

// Test hooks: ndi_main_restart calls so far; the start state as at process start.
int ndi_restart_count(void);
void krv_video_start_reset(void);
