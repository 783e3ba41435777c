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

// The zoom and focus rows in table order: the whole zoom/focus table and the end of the PTZ
// table, one list for both.
#define ZOOMFOCUS_ROWS \
    {"zoomin", zf_zoomin}, \
    {"zoomout", zf_zoomout}, \
    {"zoomto", zf_zoomto}, \
    {"zoomstop", zf_zoomstop}, \
    {"focusin", zf_focusin}, \
    {"focusout", zf_focusout}, \
    {"focusstop", zf_focusstop}, \
    {"lock_mfocus", zf_lock_mfocus}, \
    {"unlock_mfocus", zf_unlock_mfocus}, \
    {"afocus", zf_afocus}, \
    {"mfocus", zf_mfocus}, \
    {"auto_focus", zf_afocus}, \
    {"manual_focus", zf_mfocus}, \
    {"one_shot_focus", zf_one_shot_focus}, \
    {"focusrange", zf_focusrange}
