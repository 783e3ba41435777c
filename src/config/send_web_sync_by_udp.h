// Settings sync: a handler that changes a setting persists it by sending one line
// `key = "value"` to UDP 6790; the receiver thread "syncParam" finds the configuration file
// that owns the key and rewrites that key's line under an exclusive flock. The same port
// carries a few control messages (lens hall parameters, autofocus restart, device type,
// maximum pan and tilt speed, video input frame rate).
#pragma once
#include <netinet/in.h>
#include <stddef.h>

#define SYNC_PARAM_PORT 6790
#define SYNC_HALL_REPLY_PORT 6791
#define SYNC_PARAM_BUFF_SIZE 512

// Sends one settings line to 127.0.0.1:6790: 0 when handed to the socket (and, on a thread
// that waits for results, below, written), -1 when no socket could be created, the send
// failed (logged) or the line was not written. A failure also marks the calling thread.
int send_web_sync_by_udp(const void *data, int length);
// The same on a UDP socket the caller opened beforehand (not yet bound or used).
int settings_sync_send_on(int fd, const void *data, int length);

// A command handler that changes a setting must not report it done when the setting was not
// kept. The sender and the line rewrite mark the calling thread when they fail; a command
// dispatcher clears the mark before a handler runs and passes the handler's code through
// settings_sync_reply_code afterwards. On a thread that has cleared the mark once, each line
// also waits (up to 5 s) until the receiver thread of this process has written it, and a
// line it could not write (a full or read-only /data) marks the thread too.
void settings_sync_clear_failure(void);
void settings_sync_mark_failure(void);
// The reply code to send for a handler's code: a completion (2, 3 or 11) becomes 5 "cannot
// execute" when a settings line of this thread was lost since the last clear; any other code
// is kept.
int settings_sync_reply_code(int code);
// True when a settings line of this thread was lost since the last clear.
bool settings_sync_failed(void);

// Body of the settings-sync thread; never returns.
void *sync_param(void *arg);

// Creates the receiving socket bound to 127.0.0.1 port 6790; ends the process with status 1
// when it cannot.
void init_sync_udp(int *sock, struct sockaddr_in *local, struct sockaddr_in *peer);

// Dispatches one received text: 0 when taken, -1 when no word or key of it is known. A
// rewrite that fails for a shortage of descriptors or memory is tried again for about 3 s.
int write_param(const char *text);

// Rewrites every line of `path` that holds `key` with `line` under an exclusive flock;
// every other line stays byte for byte. 0, or -1 (errno kept) when the file cannot be opened,
// read or written; the thread is marked unless the file does not exist. A line its file's
// reader would not read back as written (krv_conf_line_write_fault) is refused and logged:
// -1 with errno EINVAL, nothing written.
int update_conf_2(const char *path, const char *key, const char *line);

// One table of keys owned by one configuration file.
typedef struct {
    const char *path;
    const char *const *keys;
    size_t count;
} settings_sync_key_table;

// The four tables in search order: video, audio, image, netport.
extern const settings_sync_key_table g_settings_sync_tables[4];

// The file that owns `key` (exact key text), or NULL when no table holds it.
const char *settings_sync_key_owner(const char *key);

// Control handlers of write_param.
void read_hall_param(void);
void write_hall_param(const char *text);
void reset_af(void);
void sync_devtype_web(void);
void sync_pan_tilt_speed(const char *text);
void sync_vi_framerate(const char *text);
void send_hall_param_reply(const void *data, int length);

// The address of the last datagram's sender, where the hall-parameter answer goes.
void sync_param_set_peer(const struct sockaddr_in *peer);
