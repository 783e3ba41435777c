// Handlers of the zoom and focus table, shared with the PTZ table.
#pragma once
#include "conhelper.h"

int zf_zoomin(configure *p);
int zf_zoomout(configure *p);
int zf_zoomto(configure *p);
int zf_zoomstop(configure *p);
int zf_focusin(configure *p);
int zf_focusout(configure *p);
int zf_focusstop(configure *p);
int zf_lock_mfocus(configure *p);
int zf_unlock_mfocus(configure *p);
int zf_afocus(configure *p);
int zf_mfocus(configure *p);
int zf_one_shot_focus(configure *p);
int zf_focusrange(configure *p);
