// Seam: the lens-distortion correction thread, which nothing here builds.
#pragma once
#include <cstdint>

// The lens-distortion correction thread is not built: the request to apply its settings again
// after a restart is logged and kept for tests.
void set_ldc_refresh_flag(int flag);
int get_ldc_refresh_flag(void);
