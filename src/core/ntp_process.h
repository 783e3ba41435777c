// The NTP client start: camcored does not speak NTP itself, it runs the outside program
// /home/ntp_client with the configured server (and time zone) shortly after the media start,
// then every ntp_time_interval minutes and whenever the NTP settings are applied. It also keeps
// the "first synchronisation attempted" flag that the NDI start waits for.
#pragma once
#include <netdb.h>

#include <cstdint>

// Starts the NTP threads (or only requests a refresh when they run); 0.
int ntp_process(void);
// Starts the NTP thread "ntp_client_main" and the clock-text thread "update_time"; when the NTP
// thread already runs, only requests a refresh.
void ntp_client_init(void);
// Asks the NTP thread to synchronise at once.
void set_flag_ntp_client_refresh(void);
// One synchronisation: 0 when the client program was started, -1 when the server name never
// resolved (30 tries, 1 s apart) or the program could not be started.
int ntp_client_run(void);
// 1 when the name resolves (any address family, stream sockets), else 0.
int ntp_addr_resolvable(const char *name);
// read 1: *value = the synchronised flag; read 0: the flag = *value. With NTP disabled both
// directions only set *value to 1. Returns 0.
int g_ntp_client_flag_control(int read, uint32_t *value);
// 1 while NTP is enabled in the network settings (ntp_en), else 0.
int get_ntp_enable(void);
// One synchronisation on the caller's thread; the result of ntp_client_run.
int krv_sync_ntp_client_once(void);
// Tells both threads to end.
void ntp_client_exit(void);

// The name look-up behind ntp_addr_resolvable (getaddrinfo unless replaced); tests put in one
// that never resolves, so that 30 real resolver time-outs are not needed. nullptr restores it.
typedef int (*ntp_getaddrinfo_fn)(const char *node, const char *service, const struct addrinfo *hints,
                                  struct addrinfo **res);
void ntp_set_getaddrinfo(ntp_getaddrinfo_fn fn);

// Test hook: ends both threads, waits for them, and clears the flags (false when a thread did
// not end within `timeout_s` seconds).
bool ntp_process_reset(double timeout_s);
