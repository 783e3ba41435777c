// The GB/T 28181 device client as the camera application sees it: started once by the media
// start, restarted when its settings were applied and changed.
#pragma once

// Starts the client when sipserver_en is 1; 0, or -1 when its settings are incomplete or its
// supervisor thread cannot be created.
int start_gb28181(void);
// Takes the re-read settings: stops the client when disabled, starts or restarts it otherwise.
void restart_gb28181(void);

// The configured frame rate and codec (0 H.264, 1 H.265, -1 other) of encoder stream 0 or 1.
int Gb28181_Get_StreamFps(int stream);
int Gb28181_Get_StreamEncType(int stream);
