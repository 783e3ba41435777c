// The one way camcored sends a request to the video driver.
//
// On the product this is ioctl() on the descriptor of /dev/iav. In simulation (KRV_ROOT set)
// the device node is stood in by the regular file $KRV_ROOT/dev/iav (tools/sim/krvroot.py
// creates it; its absence makes the open fail as on a board without the driver) and the
// requests go to the in-process driver of iavsim.h. The descriptor must still be an open
// descriptor of that file: a closed one gives EBADF, any other file ENOTTY, as ioctl() would.
#pragma once
#include "iav_api.h"
#include "iav_device.h"
