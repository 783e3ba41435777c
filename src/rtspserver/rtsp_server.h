// The RTSP server: accept thread, connection slots with one worker thread each, and the
// reaper that ends connections.
#pragma once

// The accept thread (started by the media start; no argument).
void *rtspserver_main(void *arg);

// A media send on this socket failed (called by the fan-out while it holds a sink list
// mutex): the connection that owns the socket is put into its media-send error state and the
// reaper ends it.
int rtspserver_mediasend_err_handler(int sock);
