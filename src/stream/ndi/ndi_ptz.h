// The NDI sender's companion threads: PTZ control from receivers' metadata (turned into VISCA
// frames on the camera's own command port), the tally lamp from the receivers' tally, and
// the search for other NDI sources, whose names go to a file and whose URLs serve the
// failover and genlock settings.
#pragma once
#include <cstddef>
#include <cstdint>

#define NDI_SOURCES_MAX_NUM 256

void *ndi_ptz_main(void *arg);
void *ndi_tally_message_main(void *arg);
void *ndi_find_main(void *arg);

// One metadata text of a receiver: the VISCA frames it asks for go out through
// ndi_ptz_send_visca. Malformed or unknown texts are ignored.
void ndi_ptz_handle_metadata(const char *text, size_t len);
// One frame from a fresh UDP socket to 127.0.0.1:1259; no reply is read. 0, or -1.
int ndi_ptz_send_visca(const uint8_t *frame, int len);
// Where the metadata handler's frames go: a stand-in for the command port (the fuzz target
// counts them), or nullptr for ndi_ptz_send_visca.
void ndi_ptz_set_frame_sink(int (*sink)(const uint8_t *frame, int len));

// Asks the finder for a new search.
void ndi_find_sources_trigger(void);
// Wakes the finder to look at its request and run flags (after the stop cleared its flag).
void ndi_find_wake(void);
// The found source names to /dev/ndi_find_sources_result: 0, or -1.
int ndi_sources_write_to_file(void);
// The URL of the first found source whose name begins with `name`, into dst (cleared over
// len bytes) when it fits; 0, or -1 without a name or buffer.
int get_find_src_url_for_name(const char *name, char *dst, int len);

// The tally colour and mode last set (also by the tally commands; the inquiry answers them).
extern volatile int32_t tally_report_color;
extern volatile int32_t tally_report_mode;
