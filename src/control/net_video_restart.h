// The video restarts the network handlers run: the encoder-only restart (the encode reset
// command and the web apply), the full pipeline restart of the web apply and the restart of
// a gamma change between HLG and a standard curve. Each takes the OSD down, pauses the frame
// pump around the encoder stop and brings both back, also when the restart fails.
#pragma once

// Encoders of both streams rebuilt from the settings now in the record (parse first): 0, or
// -1 when the encoders could not be stopped. A failed stop or start lights the failure lamp;
// the pump and the OSD come back either way. After a failed start the video device is closed,
// so the next encoder-only restart brings the whole pipeline up instead.
int net_video_encoder_restart(void);
// The pipeline restarted for the pending video-format code; old_show is the output selection
// the framebuffers were opened for. 0, or -1 when the bring-up failed (failure lamp lit).
int net_video_full_restart(int old_show);
// The same restart with the settings as they are (no re-read of /data/video.conf), for an
// output selection changed in the record.
int net_video_pipeline_restart(int old_show);
// The restart of the gamma command: /data/video.conf re-read, the pipeline restarted with the
// format of the last start.
int net_video_gamma_restart(void);

// Set by the USB side when it reconfigured the encoders with its own stream settings; while it
// is 1 a video apply takes the full restart, which clears it.
int get_usb_video_changed_flag(void);
void set_usb_video_changed_flag(int flag);

// The pipeline restarted after the HDMI/DVI signalling changed: /data/video.conf re-read, the
// format of the file's pending code. Unlike the full restart it asks no lens-correction
// refresh. 0, or -1 when the bring-up failed (failure lamp lit, "init stream failed").
int net_video_output_restart(void);
