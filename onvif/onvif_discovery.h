// WS-Discovery of onvifd: the discovery and Hello threads, the Probe answer, the three Hello
// and two Bye forms, the scope operations of the device service.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct soap;
struct wsdd__ProbeType;
struct _tds__GetScopesResponse;
struct _tds__RemoveScopesResponse;
struct _tds__GetSystemLogResponse;

// Process-wide counter of the gSOAP Byes (their MessageNumber).
extern uint32_t soap_wsdd_MessageNumber;

int Onvif_Start_Search();
void *Search_Thread(void *);
void *Hello_Thread(void *);
// Starts one detached Hello thread; 0, or -1 when no thread could be made.
int onvif_start_hello_thread();
int SayHello(struct soap *soap);
int Probe(struct soap *soap, struct wsdd__ProbeType *probe);
int GetScopes(struct soap *soap, struct _tds__GetScopesResponse *resp);
int SetScopes(struct soap *soap, int count, char **scopes);
int AddScopes(struct soap *soap, int count, char **scopes);
int RemoveScopes(struct soap *soap, int count, char **scopes, struct _tds__RemoveScopesResponse *resp);
int GetSystemLog(struct soap *soap, struct _tds__GetSystemLogResponse *resp);
int scope_hello();
int scope_bye();
int nvt_send_bye();

// Sets up a UDP context on port 3702 as the discovery, Hello and event threads do: modes,
// namespace table, 5 s time-outs, bound with address reuse; joins 239.255.255.250 and, when
// `loop_off`, switches multicast loop-back off. 0, or -1 when the bind failed (the fault went
// to standard error).
int onvif_udp_context(struct soap *soap, bool ignore_ns, bool loop_off);

// ---- texts (also for tests)
// The endpoint address "urn:uuid:39ade894-2df3-50b2-a205-" plus the twelve lower-case
// hexadecimal digits of the MAC text (any separators dropped).
std::string discovery_endpoint(const char *mac);
// "http://ip:port/onvif/device_service", without the port when it is 80.
std::string discovery_xaddrs(const char *ip, int port);
// The scope lists of the scope table: 0 plain, 1 form A (first blank of each removed),
// 2 form B (form A with the name and manufacturer scopes rewritten); at most `max` characters.
std::string discovery_scope_list(int form, size_t max);
// Text with & < > " ' written as XML character references.
std::string xml_escape(const std::string &text);
// The raw Hello and Bye datagrams.
std::string scope_hello_text(const char *mac, const char *ip, int port);
std::string scope_bye_text(const char *mac);
// Serves one datagram held in memory as the discovery thread serves one from its socket
// (fuzzing and tests). It sets g_onvif_offline for the rest of the process: answers go nowhere.
int onvif_serve_datagram(const char *data, size_t size);
