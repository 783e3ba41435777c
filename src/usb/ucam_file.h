// Frames to the USB host: the hand-over of every encoded frame (the gadget library and the
// FPGA USB bridge), the raw-video capture thread, the microphone callback, the USB frame size
// store and the bridge's operations (/dev/nfc).
#pragma once
#include <cstdint>

#include "video/krv_avi/krv_encode_ctl.h" // venc_frame_desc_t

struct uvc_raw_frame_t;

// ---- USB frame size ----
// Stores the stream index (0 or 1) and the size (log "g_stream: %d ,g_width: %d, g_height: %d").
void set_width_height(int stream, int width, int height);
void get_width_height(int *width, int *height);
// 1 when the stored stream already has the stored size; otherwise sets that stream's
// picture-size index from it and returns 0. Streams other than 0 and 1: their index, unchanged.
int update_all_resolution(void);
// The video-output format text ("1080p%d", "720p%d", "4mp30") and size for the USB size.
void get_vo_format(char *text, int *width, int *height);

// ---- FPGA USB bridge ----
int nfc_init(void);        // opens /dev/nfc once: 0, or -1 after "nfc init fail!"
int ucam_file_init(void);  // opens it and marks the bridge layer ready: 0, or -1
void ucam_file_exit(void); // closes it
int nfc_set_stream_1_en(int enable);
int nfc_set_stream_2_en(int enable);
int nfc_set_fpga_packet_size(uint32_t word);
// Packet sizes from the USB controller's message (bytes 5 to 10): 0, or -1 for a stream
// number other than 1 and 2.
int cmd_set_fpga_packet_size(const uint8_t *msg);
int set_fpga_two_stream_status(int on);
int set_fpga_yuy2_frame_param(const uint8_t *msg);
int set_fpga_yuy2_resolution(int width, int height);
int open_fpga_mjpeg_h264(void);
int close_fpga_stream_one(void);
// Frame-rate limiter of a bridge channel (request 34 for channel 1, 35 for the others).
int set_fpga_framerate(int channel, int fps);
uint32_t get_fpga_packet_size_word(void);
uint32_t get_fpga_nfc_reg42(void);
// Copies one encoded frame of stream 0 or 1 into the bridge (key-frame gate first).
void ucam_file_video_fill_buffer(venc_frame_desc_t *frame, int stream);

// ---- frames ----
// Every encoded frame of every encoder stream, from the fan-out: 0.
int send_pack2usb(int slot, venc_frame_desc_t *frame);
// The raw-video capture thread of stream 0: started at YUYV stream-on, stopped at stream-off.
int uvc_start_cap_yuv(void);
void uvc_stop_cap_yuv(void);
int uvc_send_yuy2(uvc_raw_frame_t *frame, const uint8_t *data);
// Registered with the audio capture: every captured PCM period (ALSA format 2 S16_LE or
// 10 S32_LE).
void uac_audio_callback(const uint8_t *pcm, int frames, int format);
// The 16-bit samples of `samples` 32-bit little-endian samples: each the top two bytes.
void uac_s32_to_s16(const uint8_t *in, int samples, int16_t *out);
// Consecutive failed hand-overs to the gadget library.
uint32_t ucam_file_send_errors(void);

// Tests: closes the bridge and clears the state words, the key-frame gates and the flags.
void ucam_file_forget(void);
