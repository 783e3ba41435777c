// Seam: the dot-matrix OSD text items, until the renderer is built.
#pragma once

int sample_dotmatrix_syslog_init(int level);
int sample_dotmatrix_display_update_str(int item, const char *text, int type);
