// Seam: audio capture, until that subsystem is built.
#pragma once

void krv_acc_uninit(void);
