// Device-layer helpers shared by the ONVIF operations: request memory, the address that URIs
// in an answer carry, the public-address lookup, interface queries.
#pragma once
#include <cstddef>
#include <cstdint>

struct soap;

// Zeroed memory in the request's gSOAP context, released with the request; none (after a log
// line) when the context's memory is exhausted.
void *sdk_soap_malloc(struct soap *soap, size_t size);

// Address checks on IPv4 words in network byte order.
int ip_addr_valid(uint32_t a);
int netmask_valid(uint32_t m);
int ip_mask_valid(uint32_t a, uint32_t m);
int ip_same_subnet(uint32_t a, uint32_t b, uint32_t m);
// The same on dotted texts; 0 when a text is not a dotted IPv4 address.
int ip_str_same_subnet(const char *a, const char *b, const char *m);
int client_in_device_subnet(const char *client);

// The address that URIs in the answer to this request carry (at least 16 bytes).
int get_answer_ipaddr(struct soap *soap, char *out);
// The public address learned so far (the device address before any lookup found one); starts
// a lookup unless one is already running.
int get_public_ipaddr(char *out);
// Host of the what-is-my-address service; empty means no lookup.
void onvif_set_public_ip_host(const char *host);
const char *onvif_public_ip_host();
// Stores the address after the reply marker of a lookup reply; 0 when one was found.
int public_ip_parse_reply(const char *text);
// True while a lookup thread runs (tests).
bool public_ip_lookup_running();

int connect_with_timeout(int fd, const struct sockaddr *addr, unsigned len, int seconds);
int GetMessageFromServer(int fd, char *buf, int size);

int net_get_ipaddr(const char *name, char *out);
int net_get_netmask(const char *name, char *out);
int CameraGetIPAddr(const char *name, char *out);
int CameraGetNetmask(const char *name, char *out);

// The five device information texts in 256-byte slots.
int CameraGetDeviceInfo(char (*slots)[256]);

// ---- device service capabilities, services and information
struct tds__DeviceServiceCapabilities;
struct trt__Capabilities;
struct tr2__Capabilities2;
struct timg__Capabilities;
struct tptz__Capabilities;
struct tev__Capabilities;
struct tan__Capabilities;
struct tt__Capabilities;
struct _tds__GetServicesResponse;
struct _tds__GetCapabilities;
struct _tds__GetDeviceInformationResponse;
int GetDeviceServiceCapabilities(struct soap *soap, struct tds__DeviceServiceCapabilities *c);
int GetMediaServiceCapabilities(struct soap *soap, struct trt__Capabilities *c);
int GetMedia2ServiceCapabilities(struct soap *soap, struct tr2__Capabilities2 *c);
int GetImagingServiceCapabilities(struct soap *soap, struct timg__Capabilities *c);
int GetPtzServiceCapabilities(struct soap *soap, struct tptz__Capabilities *c);
int GetEventServiceCapabilities(struct soap *soap, struct tev__Capabilities **out);
int GetAnalyticsServiceCapabilities(struct soap *soap, struct tan__Capabilities *c);
int GetServices(struct soap *soap, bool include_capability, struct _tds__GetServicesResponse *resp);
int GetCapabilities(struct soap *soap, struct _tds__GetCapabilities *req, struct tt__Capabilities **out);
int GetDevInfo(struct soap *soap, struct _tds__GetDeviceInformationResponse *resp);

// ---- cell motion layout (22 columns by 18 rows) and xs:duration helpers
constexpr int ONVIF_CELL_COLUMNS = 22;
constexpr int ONVIF_CELL_ROWS = 18;
constexpr int ONVIF_CELL_BYTES = 50;
int getdecells(const char *text, unsigned char *out50);
int getencells(const unsigned char *in50, char *out_text);
// Writes at most row_capacity row words (the layout keeps 18; a 50-byte stream spans a 19th).
void cell_bits_to_rows(const unsigned char *stream, int n, uint64_t *rows, int row_capacity, int *last_row);
void cell_rows_to_bits(uint64_t *rows, int size, unsigned char *out50, int *count);
int rle_pack(const unsigned char *data, unsigned char *out, int n);
int rle_unpack_row(unsigned char *out, const unsigned char *in, int out_len, int in_len);
void cell_base64_encode(const unsigned char *data, char *out, int n);
void cell_base64_decode(const char *text, unsigned char *out, int capacity, int *count);
void seconds_to_duration(char *out, int seconds);
int duration_to_seconds(const char *text);

// ---- interface queries and network setters of the device layer
struct camera_ip_param_t {
    char aszName[16];
    char aszIpAddr[32];
};
struct camera_dhcp_param_t {
    int32_t s32Reserved;
    int32_t s32Dhcp;
};
struct camera_user_entry_t {
    char aszUsername[128];
    char aszPassword[128];
    int32_t s32UserLevel;
};
struct camera_user_param_t {
    int32_t s32Count;
    camera_user_entry_t stUser[16];
};
extern char g_new_ipaddr[16];
extern int32_t g_gateway_set_flag;
extern int32_t g_device_layer_inited;
int net_get_hwaddr(const char *name, unsigned char *out6);
int CameraGetMacAddr(const char *name, char *out);
int net_search_gateway(const char *name, const char *line, unsigned long *out);
int net_get_gateway(const char *name, char *out);
int CameraGetGateway(const char *name, char *out);
int net_get_ifaddr(char *out, const char *name);
int net_get_active_ifaddr(char *out, char *name_out);
void net_get_dns(char *out);
int CameraGetDNS(const char *name, char *out);
int CameraGetHttpPort(uint16_t *out);
int net_set_dns(const char *addr);
int CameraSetDhcpStatue(const camera_dhcp_param_t *p);
int CameraSetIPAddr(const camera_ip_param_t *p);
int CameraSetGateway(const camera_ip_param_t *p);
int CameraGetUserParam(camera_user_param_t *out);
int CameraDeviceInit();
void CameraDeviceMutexDestroy();

// ---- stream and snapshot URIs
void CameraGetStreamUri(int index, char *out256);
int sendSnapshotcmd();
// The profile slot (0..9) whose token matches, ignoring letter case; -1 for none.
int onvif_profile_index(const char *token);
struct _tr2__GetStreamUri;
struct tt__MediaUri;
int Tr2GetStreamUri(struct soap *soap, struct _tr2__GetStreamUri *req, char **uri);
int Tr2GetSnapshotUri(struct soap *soap, const char *token, char **uri);
int GetSnapshotUri(struct soap *soap, const char *token, struct tt__MediaUri **out);
struct tr2__EncoderInstanceInfo;
int StartMulticastStreaming(struct soap *soap, const char *token);
int GetVideoEncoderInstances(struct soap *soap, const char *token, struct tr2__EncoderInstanceInfo **info);
int GetGuaranteedNumberOfVideoEncoderInstances(struct soap *soap, const char *token, int *total);
