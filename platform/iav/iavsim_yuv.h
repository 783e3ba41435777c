// The simulated driver's YUV capture: the latest picture of each source buffer in the
// driver's memory, anonymous memory parts handed out as memory files, and the DMA copy
// between them (iav_api_yuv.h).
//
// A YUV query of a source buffer draws the buffer's current picture (the moving test scene of
// iavsim_picture.h through the buffer's view window and the input mirror, block code stream
// id 15) into the driver's memory: chroma interleaved, rows padded to a pitch that is the
// width rounded up to 32. The query needs the driver in preview or encoding (else EPERM) and
// a configured buffer size (else EINVAL). A GDMA copy reads only from those pictures and
// writes only into memory parts this driver handed out, inside their length (else EINVAL).
#pragma once
#include "iav_api_yuv.h"
#include "iavsim_picture.h"

#include <cstdint>

// Knob: the chroma layout of the pictures (IAV_YUV_FORMAT_YUV420, the default, or _YUV422);
// kept over resets, like the other hardware knobs.
void iavsim_set_yuv_format(uint32_t format);
// YUV queries answered and GDMA copies made since the driver was loaded.
unsigned iavsim_yuv_queries(void);
unsigned iavsim_gdma_copies(void);

namespace iavsim {

struct driver;
// The scene window of a source buffer of channel 0 (iavsim_stream_cfg.cpp).
view_window buffer_view(const driver &d, int buf);
// IAV_IOC_QUERY_DESC with the YUV flag: runs without the driver lock, takes it itself.
int query_yuv_desc(iav_query_desc *q);
// Registers the memory-part and GDMA requests (called with the frame requests).
void register_yuv_requests();

} // namespace iavsim
