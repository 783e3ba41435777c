// The least of the device layer's camera functions that the stream and snapshot operations
// call; the device-service change replaces this file.
#include "onvif_common.h"

#include "dbgout.h"
#include "onvif_param.h"
#include "onvif_server.h"

#include <cstdio>

// The stored stream URI of video encoder 0 (stream1) or 1 (stream2); nothing for others.
void CameraGetStreamUri(int index, char *out256)
{
    if (index == 0 || index == 1)
        snprintf(out256, 256, "%s", g_stMediaUri[index].aszUri);
}

// Asks camcored for a new JPEG snapshot; no reply is awaited.
int sendSnapshotcmd()
{
    TRACE_ENTRY();
    static const unsigned char frame[7] = {0x88, 0x0B, 0x01, 0x04, 0x08, 0x02, 0xFF};
    return send_ptz_cmd(frame, sizeof frame);
}
