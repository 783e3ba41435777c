// Seam: the SDK servers, until they are built.
#pragma once

// Thread bodies of the SDK control, file download and record playback servers (log and return).
void *sdkserver_main(void *arg);
void *sdk_fileserver_main(void *arg);
void *sdk_recordserver_main(void *arg);
