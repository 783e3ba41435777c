// Live encoder changes of the settings model: the operations the command handlers, the RTSP
// encoder control, the frame pump and the video start call to carry a setting of stream i
// (0 main, 1 sub) into the running encoder, and the judge operations that apply what
// changed since the last application. Each returns 0, or -1 after its log line.
#pragma once

int dynamic_set_framerate(int i, int fps);
int dynamic_set_bitrate(int i, int kbps);
int dynamic_set_rcMode(int i, int mode);
int dynamic_set_gop(int i, int n);
int dynamic_set_IPqp(int i, int iMin, int iMax, int pMin, int pMax);
// The judges walk both streams; they return 0 whatever the results.
int judge_bitRate_update(void);
int judge_rcMode_update(void);
int judge_frameInterval_update(void);
int judge_frameRate_update(void);
// A key frame on stream i, in its H.264 form whatever the stream's codec; returns 0.
int request_key_frame(int i);
