// Seam: the media side of the GB/T 28181 device client (live video over RTP, the INVITE
// dialogs and the audio broadcast), until it is built. The media senders count what they are
// given so tests can follow the frame pump; the signalling entry points answer failure (a
// value that does not reset the SIP client) and send nothing.
#pragma once
#include "gb28181/gb_param.h"
#include "gb28181/sip_parse.h"

#include <netinet/in.h>

#include <cstdint>

// One video frame of a stream as MPEG-PS over RTP to each active media connection; 0.
int SendVideoMedia(int stream, uint64_t pts, const uint8_t *data, int size);
// One audio frame with its 90 kHz time stamp; 0.
int SendAudioMedia(int stream, uint32_t timestamp, const uint8_t *data, int len);

// Stops the media of a session (`which` 0 first, 1 second, 2 both); -1, nothing runs.
int StopSendMedia(int session, int which);
// Clears the active flags, the send and receive flags and the stream numbers of the media.
void Gb28181_ClearMediaState(void);
// 1 while the audio of the camera's own broadcast INVITE is received; 0.
int Gb28181_AudioReceiving(void);
// The INVITE, ACK and BYE requests of the platform, the camera's BYE and broadcast INVITE,
// and the answer to that INVITE: -3 (failure without a reset), nothing sent.
int ResponseProc_INVITE(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
int ResponseProc_ACK(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
int ResponseProc_BYE(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);
int Send_BYE(int sock, ServerParameter_t *p);
int Send_INVITE(int sock, ServerParameter_t *p);
int ResponseProc_ResultForInvite(int sock, ServerParameter_t *p, SipHead_t *head, sockaddr_in *addr, int addr_len);

// Test hooks: frames given so far, the last audio time stamp, and all back to zero.
int seam_gb28181_video_frames(void);
int seam_gb28181_audio_frames(void);
uint32_t seam_gb28181_last_audio_ts(void);
void seam_gb28181_reset(void);
