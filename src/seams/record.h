// Seam: recording and the SDK servers, until that subsystem is built.
#pragma once

int sdk_record_control_auto_run(void);
