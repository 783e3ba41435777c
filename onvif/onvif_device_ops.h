// Helpers of the encoder and imaging setters, the network and user operations, and the text
// checks they share.
#pragma once
#include <cstddef>

struct soap;

// ---- settings-sync lines to camcored
// A fixed line, sent with its terminating NUL.
int onvif_sync_fixed_line(const char *line);
// A line with a number: the format filled with the value into a zeroed 32-byte buffer, all 32
// bytes sent.
int onvif_sync_number_line(const char *format, int value);
// The size line of encoder stream 0, 1 or 2 for a width and height; null for a size the stream
// has no line for (3840x2160 on stream 0 only while the 4K input allows it).
const char *onvif_size_line(int stream, int width, int height);

// ---- text checks of the network operations (outside input)
// A dotted IPv4 address as inet_pton reads it, the whole text and nothing after it.
bool ipv4_text_check(const char *text);
// A host name: the whole text either a unicast IPv4 address a.b.c.d (a 0..223 but not 127,
// b and c 0..255, d 0..254) or letters, digits, "-" and "." that begin with a letter or digit
// and end with neither "-" nor "."; not empty, shorter than 256 characters.
bool check_hostname(const char *name);
// The dotted netmask of a prefix length (lengths above 32 give the full mask).
void GetNetworkNetmask(int prefix, char *out16);

// ---- network operations under their own names; the service entries check the caller and
// hand the decoded request over.
struct _tds__SetHostname;
struct _tds__SetHostnameResponse;
struct _tds__GetZeroConfiguration;
struct _tds__GetZeroConfigurationResponse;
struct _tds__SetZeroConfiguration;
struct _tds__SetZeroConfigurationResponse;
struct _tds__GetDynamicDNS;
struct _tds__GetDynamicDNSResponse;
struct _tds__SetDynamicDNS;
struct _tds__SetDynamicDNSResponse;
// The host name that discovery announces and GetHostname reports; a name check_hostname
// refuses faults with ter:InvalidHostname, a missing name changes nothing.
int SetOnvifHostname(struct soap *soap, struct _tds__SetHostname *req, struct _tds__SetHostnameResponse *resp);
int GetZeroConfig(struct soap *soap, struct _tds__GetZeroConfiguration *req,
                  struct _tds__GetZeroConfigurationResponse *resp);
int SetZeroConfig(struct soap *soap, struct _tds__SetZeroConfiguration *req,
                  struct _tds__SetZeroConfigurationResponse *resp);
int tds_GetDynamicDNS(struct soap *soap, struct _tds__GetDynamicDNS *req, struct _tds__GetDynamicDNSResponse *resp);
int td_SetDynamicDNS(struct soap *soap, struct _tds__SetDynamicDNS *req, struct _tds__SetDynamicDNSResponse *resp);
// The other network settings operations, in the order of the device service.
struct _tds__SetNetworkInterfaces;
struct _tds__SetNetworkInterfacesResponse;
struct _tds__GetNetworkInterfaces;
struct _tds__GetNetworkInterfacesResponse;
struct _tds__SetDNS;
struct _tds__SetDNSResponse;
struct _tds__GetDNS;
struct _tds__GetDNSResponse;
struct _tds__SetNTP;
struct _tds__SetNTPResponse;
struct _tds__GetNTP;
struct _tds__GetNTPResponse;
struct _tds__GetHostname;
struct _tds__GetHostnameResponse;
struct _tds__SetNetworkProtocols;
struct _tds__SetNetworkProtocolsResponse;
struct _tds__GetNetworkProtocols;
struct _tds__GetNetworkProtocolsResponse;
struct _tds__SetNetworkDefaultGateway;
struct _tds__SetNetworkDefaultGatewayResponse;
struct _tds__GetNetworkDefaultGateway;
struct _tds__GetNetworkDefaultGatewayResponse;
struct _tds__GetIPAddressFilter;
struct _tds__GetIPAddressFilterResponse;
struct _tds__SetIPAddressFilter;
struct _tds__SetIPAddressFilterResponse;
struct _tds__AddIPAddressFilter;
struct _tds__AddIPAddressFilterResponse;
struct _tds__RemoveIPAddressFilter;
struct _tds__RemoveIPAddressFilterResponse;
struct _tds__GetRelayOutputs;
struct _tds__GetRelayOutputsResponse;
struct _tds__SetRelayOutputSettings;
struct _tds__SetRelayOutputSettingsResponse;
struct _tds__SetRelayOutputState;
struct _tds__SetRelayOutputStateResponse;
struct _tds__GetDiscoveryMode;
struct _tds__GetDiscoveryModeResponse;
struct _tds__SetDiscoveryMode;
struct _tds__SetDiscoveryModeResponse;
int SetNetworkInterfaces(struct soap *soap, struct _tds__SetNetworkInterfaces *req,
                         struct _tds__SetNetworkInterfacesResponse *resp);
int GetNetworkInterfaces(struct soap *soap, struct _tds__GetNetworkInterfaces *req,
                         struct _tds__GetNetworkInterfacesResponse *resp);
int SetDNS(struct soap *soap, struct _tds__SetDNS *req, struct _tds__SetDNSResponse *resp);
int GetDNS(struct soap *soap, struct _tds__GetDNS *req, struct _tds__GetDNSResponse *resp);
int SetNTP(struct soap *soap, struct _tds__SetNTP *req, struct _tds__SetNTPResponse *resp);
int GetNTP(struct soap *soap, struct _tds__GetNTP *req, struct _tds__GetNTPResponse *resp);
int GetHostname(struct soap *soap, struct _tds__GetHostname *req, struct _tds__GetHostnameResponse *resp);
int SetNetworkProtocols(struct soap *soap, struct _tds__SetNetworkProtocols *req,
                        struct _tds__SetNetworkProtocolsResponse *resp);
int GetNetworkProtocols(struct soap *soap, struct _tds__GetNetworkProtocols *req,
                        struct _tds__GetNetworkProtocolsResponse *resp);
int SetNetworkDefaultGateway(struct soap *soap, struct _tds__SetNetworkDefaultGateway *req,
                             struct _tds__SetNetworkDefaultGatewayResponse *resp);
int GetNetworkDefaultGateway(struct soap *soap, struct _tds__GetNetworkDefaultGateway *req,
                             struct _tds__GetNetworkDefaultGatewayResponse *resp);
int GetIPAddressFilter(struct soap *soap, struct _tds__GetIPAddressFilter *req,
                       struct _tds__GetIPAddressFilterResponse *resp);
int SetIPAddressFilter(struct soap *soap, struct _tds__SetIPAddressFilter *req,
                       struct _tds__SetIPAddressFilterResponse *resp);
int AddIPAddressFilter(struct soap *soap, struct _tds__AddIPAddressFilter *req,
                       struct _tds__AddIPAddressFilterResponse *resp);
int RemoveIPAddressFilter(struct soap *soap, struct _tds__RemoveIPAddressFilter *req,
                          struct _tds__RemoveIPAddressFilterResponse *resp);
int GetRelayOutputs(struct soap *soap, struct _tds__GetRelayOutputs *req, struct _tds__GetRelayOutputsResponse *resp);
int SetRelayOutputSettings(struct soap *soap, struct _tds__SetRelayOutputSettings *req,
                           struct _tds__SetRelayOutputSettingsResponse *resp);
int SetRelayOutputState(struct soap *soap, struct _tds__SetRelayOutputState *req,
                        struct _tds__SetRelayOutputStateResponse *resp);
int GetDiscoveryMode(struct soap *soap, struct _tds__GetDiscoveryMode *req,
                     struct _tds__GetDiscoveryModeResponse *resp);
int SetDiscoveryMode(struct soap *soap, struct _tds__SetDiscoveryMode *req,
                     struct _tds__SetDiscoveryModeResponse *resp);

// ---- device-layer setters that change nothing
struct camera_ip_param_t;
// 0 for a record (the name server record), -1 for none.
int CameraSetDNS(const camera_ip_param_t *dns);
// Both 0.
int CameraSetFactoryDefault(int flag);
int CameraUpgradeFirmware(const char *path, const char *status);

// ---- users and system maintenance, behind their service entries
struct _tds__CreateUsers;
struct _tds__CreateUsersResponse;
struct _tds__DeleteUsers;
struct _tds__DeleteUsersResponse;
struct _tds__SetUser;
struct _tds__SetUserResponse;
struct _tds__GetUsers;
struct _tds__GetUsersResponse;
struct _tds__GetRemoteUser;
struct _tds__GetRemoteUserResponse;
struct _tds__SetRemoteUser;
struct _tds__SetRemoteUserResponse;
struct _tds__UpgradeSystemFirmware;
struct _tds__UpgradeSystemFirmwareResponse;
struct _tds__RestoreSystem;
struct _tds__RestoreSystemResponse;
struct _tds__GetSystemBackup;
struct _tds__GetSystemBackupResponse;
int CreateUsers(struct soap *soap, struct _tds__CreateUsers *req, struct _tds__CreateUsersResponse *resp);
int DeleteUsers(struct soap *soap, struct _tds__DeleteUsers *req, struct _tds__DeleteUsersResponse *resp);
int SetUser(struct soap *soap, struct _tds__SetUser *req, struct _tds__SetUserResponse *resp);
int GetUsers(struct soap *soap, struct _tds__GetUsers *req, struct _tds__GetUsersResponse *resp);
int GetRemoteUser(struct soap *soap, struct _tds__GetRemoteUser *req, struct _tds__GetRemoteUserResponse *resp);
int SetRemoteUser(struct soap *soap, struct _tds__SetRemoteUser *req, struct _tds__SetRemoteUserResponse *resp);
int UpgradeSystemFirmware(struct soap *soap, struct _tds__UpgradeSystemFirmware *req,
                          struct _tds__UpgradeSystemFirmwareResponse *resp);
int RestoreSystem(struct soap *soap, struct _tds__RestoreSystem *req, struct _tds__RestoreSystemResponse *resp);
int GetSystemBackup(struct soap *soap, struct _tds__GetSystemBackup *req, struct _tds__GetSystemBackupResponse *resp);
struct _tds__SystemRebootResponse;
struct _tds__GetWsdlUrlResponse;
// Answers "Rebooting in 10 seconds." and asks the discovery thread to announce the device again
// (Bye, then Hello); the device itself does not restart.
int SystemReboot(struct soap *soap, struct _tds__SystemRebootResponse *resp);
// The fixed address of the ONVIF organisation's site.
int GetWsdlUrl(struct soap *soap, struct _tds__GetWsdlUrlResponse *resp);

// ---- users
// The remote-user password setting (options file key "remote_user_password").
void onvif_set_remote_user_password(const char *password);
const char *onvif_remote_user_password();

// ---- recording
// The device path the soft factory default copies over /data/video.conf.
extern const char kSoftDefaultVideoConf[];
