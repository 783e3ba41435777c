// Seam: what the video restart's image re-apply and tracking steps call of the image,
// parameter-base and tracking services that are not built yet. Each logs its call; the
// re-apply and setter stand-ins answer -1 (nothing was applied); the freeze state is kept.
#pragma once

int get_freeze_state(void);
void set_freeze_state(int state);
int krv_reapply_awb_rgain_tuning(void);
int krv_reapply_awb_bgain_tuning(void);
int krv_reapply_drcstrength(void);
int krv_get_white_balance_mode(void);
int krv_reset_white_balance_mode(void);
int krv_set_contrast(int value);
void restart_tracking(void);
int set_track_algorithm_mode(int mode);
