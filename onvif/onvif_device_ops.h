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

// ---- users
// The remote-user password setting (options file key "remote_user_password").
void onvif_set_remote_user_password(const char *password);
const char *onvif_remote_user_password();

// ---- recording
// The device path the soft factory default copies over /data/video.conf.
extern const char kSoftDefaultVideoConf[];
