// Seam: the dual-microphone analysis of the audio path (voice probability and direction of
// arrival), until the speech processor is built. Capture and encoding are real (audio/).
#pragma once

struct audio_frame_t;

// Runs the analysis on one captured frame; it never changes the frame. The seam analyses
// nothing: -1.
int seam_dual_mic_analysis(const audio_frame_t *frame);
// Closes the raw-dump files of the analysis (none are open in the seam).
void seam_dual_mic_close_dumps(void);
// Frames handed to the analysis since the start of the process (for the tests).
int seam_dual_mic_frames(void);
