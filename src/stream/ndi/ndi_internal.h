// Shared by the NDI sender and its companion threads: the sender instance, which the threads
// use while they run (stop_ndi ends them before it releases the instance).
#pragma once
#include "ndi_lib.h"

NDIlib_send_instance_t ndi_sender_instance(void);
