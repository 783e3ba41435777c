// Service header of onvifd for soapcpp2 (imported at the end of onvif_service.h): the device
// service's network, user and maintenance operations, the media encoder setter, the imaging
// setter and options, and the recording control, search and replay operations.

//gsoap trc  schema namespace: http://www.onvif.org/ver10/recording/wsdl
//gsoap trc  schema elementForm: qualified
//gsoap trc  schema attributeForm: unqualified
//gsoap tse  schema namespace: http://www.onvif.org/ver10/search/wsdl
//gsoap tse  schema elementForm: qualified
//gsoap tse  schema attributeForm: unqualified
//gsoap trp  schema namespace: http://www.onvif.org/ver10/replay/wsdl
//gsoap trp  schema elementForm: qualified
//gsoap trp  schema attributeForm: unqualified

// ---- network settings
enum tt__Duplex { tt__Duplex__Full = 0, tt__Duplex__Half = 1 };
// The part after the last double underscore is the text gSOAP reads and writes in XML, while the
// number stays inside the program. Renaming HTTPS here would change the wire format; renumbering
// it would not, though code that stores the number would notice.
enum tt__NetworkProtocolType { tt__NetworkProtocolType__HTTP = 0, tt__NetworkProtocolType__HTTPS = 1, tt__NetworkProtocolType__RTSP = 2 };
enum tt__NetworkHostType { tt__NetworkHostType__IPv4 = 0, tt__NetworkHostType__IPv6 = 1, tt__NetworkHostType__DNS = 2 };
// Allow is 0, so a zero-filled tt__IPAddressFilter reads as an allow filter; code that builds a
// deny filter has to set Type explicitly.
enum tt__IPAddressFilterType { tt__IPAddressFilterType__Allow = 0, tt__IPAddressFilterType__Deny = 1 };
enum tt__RelayMode { tt__RelayMode__Monostable = 0, tt__RelayMode__Bistable = 1 };
// The lower-case names are wire text as ONVIF defines it. XML values are case-sensitive, so
// "Closed" would not match "closed".
enum tt__RelayIdleState { tt__RelayIdleState__closed = 0, tt__RelayIdleState__open = 1 };
// A logical state is relative to the idle state, not a contact position: with IdleState closed,
// inactive means a closed contact and active an open one; with IdleState open it is the other way
// round.
enum tt__RelayLogicalState { tt__RelayLogicalState__active = 0, tt__RelayLogicalState__inactive = 1 };
enum tt__DynamicDNSType { tt__DynamicDNSType__NoUpdate = 0, tt__DynamicDNSType__ClientUpdates = 1, tt__DynamicDNSType__ServerUpdates = 2 };
enum tt__DiscoveryMode { tt__DiscoveryMode__Discoverable = 0, tt__DiscoveryMode__NonDiscoverable = 1 };

struct tt__PrefixedIPv4Address {
    char *Address 1;
    int PrefixLength 1;
};
struct tt__PrefixedIPv6Address {
    char *Address 1;
    int PrefixLength 1;
};
struct tt__NetworkInterfaceInfo {
    char *Name 0;
    char *HwAddress 1;
    // A pointer to a lone int is gSOAP's way to make a number optional: null leaves the MTU
    // element out, which differs from sending 0.
    int *MTU 0;
};
struct tt__NetworkInterfaceConnectionSetting {
    bool AutoNegotiation 1;
    int Speed 1;
    enum tt__Duplex Duplex 1;
};
struct tt__NetworkInterfaceLink {
    struct tt__NetworkInterfaceConnectionSetting *AdminSettings 1;
    struct tt__NetworkInterfaceConnectionSetting *OperSettings 1;
    int InterfaceType 1;
};
struct tt__IPv4Configuration {
    // gSOAP pairs a __size member with the pointer declared right after it, so the two must stay
    // adjacent and in this order. The count itself is not sent as an element: 2 writes two Manual
    // elements, 0 writes none, and on input the parser fills in both members.
    int __sizeManual;
    struct tt__PrefixedIPv4Address *Manual 0;
    struct tt__PrefixedIPv4Address *LinkLocal 0;
    struct tt__PrefixedIPv4Address *FromDHCP 0;
    bool DHCP 1;
};
struct tt__IPv4NetworkInterface {
    bool Enabled 1;
    struct tt__IPv4Configuration *Config 1;
};
struct tt__NetworkInterface {
    bool Enabled 1;
    struct tt__NetworkInterfaceInfo *Info 0;
    struct tt__NetworkInterfaceLink *Link 0;
    struct tt__IPv4NetworkInterface *IPv4 0;
    // The @ makes token an XML attribute of the interface element instead of a child. Its value is
    // what a client passes back as InterfaceToken in SetNetworkInterfaces, so it has to stay
    // stable between the two calls.
    @char *token 1;
};
// Optional values are pointers here because the struct carries a change request. A null Enabled or
// DHCP says the client left the element out and the setting should stay as it is; a pointer to
// false asks for it to be switched off.
struct tt__IPv4NetworkInterfaceSetConfiguration {
    bool *Enabled 0;
    int __sizeManual;
    struct tt__PrefixedIPv4Address *Manual 0;
    bool *DHCP 0;
};
// Declares Enabled alone. Outside gSOAP's strict mode the parser skips elements it has no member
// for, so other IPv6 settings in a request don't reach the handler.
struct tt__IPv6NetworkInterfaceSetConfiguration {
    bool *Enabled 0;
};
struct tt__NetworkInterfaceSetConfiguration {
    bool *Enabled 0;
    struct tt__NetworkInterfaceConnectionSetting *Link 0;
    int *MTU 0;
    struct tt__IPv4NetworkInterfaceSetConfiguration *IPv4 0;
    struct tt__IPv6NetworkInterfaceSetConfiguration *IPv6 0;
};
struct tt__DNSInformation {
    bool FromDHCP 1;
    int __sizeSearchDomain;
    // An array of string pointers: __sizeSearchDomain counts strings, not characters, and each
    // string becomes its own SearchDomain element.
    char **SearchDomain 0;
    int __sizeDNSFromDHCP;
    struct tt__IPAddress *DNSFromDHCP 0;
    int __sizeDNSManual;
    struct tt__IPAddress *DNSManual 0;
};
// The three strings are optional and the parser doesn't tie them to Type. With Type DNS the host
// is in DNSname and the other two are normally null, so code reads the member that Type names and
// tests it for null first.
struct tt__NetworkHost {
    enum tt__NetworkHostType Type 1;
    char *IPv4Address 0;
    char *IPv6Address 0;
    char *DNSname 0;
};
struct tt__NTPInformation {
    bool FromDHCP 1;
    int __sizeNTPFromDHCP;
    struct tt__NetworkHost *NTPFromDHCP 0;
    int __sizeNTPManual;
    struct tt__NetworkHost *NTPManual 0;
};
struct tt__HostnameInformation {
    bool FromDHCP 1;
    char *Name 0;
};
struct tt__NetworkProtocol {
    enum tt__NetworkProtocolType Name 1;
    bool Enabled 1;
    int __sizePort;
    // Unlike int *MTU, this pointer is an array, because a __size member stands before it. HTTP on
    // ports 80 and 8080 can be one entry with __sizePort 2 and both numbers; it does not take two
    // entries.
    int *Port 0;
};
struct tt__NetworkGateway {
    int __sizeIPv4Address;
    char **IPv4Address 0;
    int __sizeIPv6Address;
    char **IPv6Address 0;
};
struct tt__NetworkZeroConfiguration {
    char *InterfaceToken 1;
    bool Enabled 1;
    int __sizeAddresses;
    char **Addresses 0;
};
// One Type covers the addresses of both lists, so a filter is either an allow list or a deny list
// and cannot mix the two.
struct tt__IPAddressFilter {
    enum tt__IPAddressFilterType Type 1;
    int __sizeIPv4Address;
    struct tt__PrefixedIPv4Address *IPv4Address 0;
    int __sizeIPv6Address;
    struct tt__PrefixedIPv6Address *IPv6Address 0;
};
struct tt__RelayOutputSettings {
    enum tt__RelayMode Mode 1;
    // An XML duration kept as text, such as PT5S for five seconds. gSOAP passes the string through
    // without parsing it, so a malformed duration is for the handler to catch.
    char *DelayTime 1;
    enum tt__RelayIdleState IdleState 1;
};
struct tt__RelayOutput {
    struct tt__RelayOutputSettings *Properties 1;
    @char *token 1;
};
struct tt__DynamicDNSInformation {
    enum tt__DynamicDNSType Type 1;
    char *Name 0;
    char *TTL 0;
};

// A leading underscore marks the type of a top-level message element, here
// tds:GetNetworkInterfaces, which has no content. Standard C doesn't allow a struct without
// members, so __dummy fills the place; left null, and being optional, it adds nothing to the XML.
// The other structs with __dummy work the same way.
struct _tds__GetNetworkInterfaces { char *__dummy 0; };
struct _tds__GetNetworkInterfacesResponse {
    int __sizeNetworkInterfaces;
    // The 1 asks for at least one interface, so a count of 0 would give a reply that doesn't match
    // the schema.
    struct tt__NetworkInterface *NetworkInterfaces 1;
};
struct _tds__SetNetworkInterfaces {
    char *InterfaceToken 1;
    struct tt__NetworkInterfaceSetConfiguration *NetworkInterface 1;
};
struct _tds__SetNetworkInterfacesResponse { bool RebootNeeded 1; };
struct _tds__GetDNS { char *__dummy 0; };
struct _tds__GetDNSResponse { struct tt__DNSInformation *DNSInformation 1; };
// Takes the members of tt__DNSInformation except the DNSFromDHCP list: those servers come from the
// lease and are not a client's to set.
struct _tds__SetDNS {
    bool FromDHCP 1;
    int __sizeSearchDomain;
    char **SearchDomain 0;
    int __sizeDNSManual;
    struct tt__IPAddress *DNSManual 0;
};
struct _tds__SetDNSResponse { char *__dummy 0; };
struct _tds__GetNTP { char *__dummy 0; };
struct _tds__GetNTPResponse { struct tt__NTPInformation *NTPInformation 1; };
struct _tds__SetNTP {
    bool FromDHCP 1;
    int __sizeNTPManual;
    struct tt__NetworkHost *NTPManual 0;
};
struct _tds__SetNTPResponse { char *__dummy 0; };
struct _tds__GetHostname { char *__dummy 0; };
struct _tds__GetHostnameResponse { struct tt__HostnameInformation *HostnameInformation 1; };
struct _tds__SetHostname { char *Name 0; };
struct _tds__SetHostnameResponse { char *__dummy 0; };
struct _tds__GetNetworkProtocols { char *__dummy 0; };
struct _tds__GetNetworkProtocolsResponse {
    int __sizeNetworkProtocols;
    struct tt__NetworkProtocol *NetworkProtocols 0;
};
struct _tds__SetNetworkProtocols {
    int __sizeNetworkProtocols;
    struct tt__NetworkProtocol *NetworkProtocols 0;
};
struct _tds__SetNetworkProtocolsResponse { char *__dummy 0; };
struct _tds__GetNetworkDefaultGateway { char *__dummy 0; };
struct _tds__GetNetworkDefaultGatewayResponse { struct tt__NetworkGateway *NetworkGateway 1; };
struct _tds__SetNetworkDefaultGateway {
    int __sizeIPv4Address;
    char **IPv4Address 0;
    int __sizeIPv6Address;
    char **IPv6Address 0;
};
struct _tds__SetNetworkDefaultGatewayResponse { char *__dummy 0; };
struct _tds__GetZeroConfiguration { char *__dummy 0; };
struct _tds__GetZeroConfigurationResponse { struct tt__NetworkZeroConfiguration *ZeroConfiguration 1; };
struct _tds__SetZeroConfiguration {
    char *InterfaceToken 1;
    bool Enabled 1;
};
struct _tds__SetZeroConfigurationResponse { char *__dummy 0; };
struct _tds__GetIPAddressFilter { char *__dummy 0; };
struct _tds__GetIPAddressFilterResponse { struct tt__IPAddressFilter *IPAddressFilter 1; };
// Set, Add and Remove carry the same payload. What tells them apart is the element name, and so
// the handler that gets called: replace the filter, add addresses to it, or take addresses out.
struct _tds__SetIPAddressFilter { struct tt__IPAddressFilter *IPAddressFilter 1; };
struct _tds__SetIPAddressFilterResponse { char *__dummy 0; };
struct _tds__AddIPAddressFilter { struct tt__IPAddressFilter *IPAddressFilter 1; };
struct _tds__AddIPAddressFilterResponse { char *__dummy 0; };
struct _tds__RemoveIPAddressFilter { struct tt__IPAddressFilter *IPAddressFilter 1; };
struct _tds__RemoveIPAddressFilterResponse { char *__dummy 0; };
struct _tds__GetRelayOutputs { char *__dummy 0; };
struct _tds__GetRelayOutputsResponse {
    int __sizeRelayOutputs;
    struct tt__RelayOutput *RelayOutputs 0;
};
struct _tds__SetRelayOutputSettings {
    char *RelayOutputToken 1;
    // May be null when the client sends only the token, so it has to be tested before Mode,
    // DelayTime or IdleState is read.
    struct tt__RelayOutputSettings *Properties 0;
};
struct _tds__SetRelayOutputSettingsResponse { char *__dummy 0; };
struct _tds__SetRelayOutputState {
    char *RelayOutputToken 1;
    enum tt__RelayLogicalState LogicalState 1;
};
struct _tds__SetRelayOutputStateResponse { char *__dummy 0; };
struct _tds__GetDynamicDNS { char *__dummy 0; };
struct _tds__GetDynamicDNSResponse { struct tt__DynamicDNSInformation *DynamicDNSInformation 1; };
struct _tds__SetDynamicDNS {
    enum tt__DynamicDNSType Type 1;
    char *Name 0;
    char *TTL 0;
};
struct _tds__SetDynamicDNSResponse { char *__dummy 0; };
struct _tds__GetDiscoveryMode { char *__dummy 0; };
struct _tds__GetDiscoveryModeResponse { enum tt__DiscoveryMode DiscoveryMode 1; };
struct _tds__SetDiscoveryMode { enum tt__DiscoveryMode DiscoveryMode 1; };
struct _tds__SetDiscoveryModeResponse { char *__dummy 0; };

// ---- users and maintenance
enum tt__UserLevel { tt__UserLevel__Administrator = 0, tt__UserLevel__Operator = 1, tt__UserLevel__User = 2, tt__UserLevel__Anonymous = 3, tt__UserLevel__Extended = 4 };
// In ONVIF terms Hard resets the whole configuration, while Soft keeps what the device needs to
// stay reachable on the network. Hard is 0, so a zero-filled request reads as the stronger of the
// two.
enum tt__FactoryDefaultType { tt__FactoryDefaultType__Hard = 0, tt__FactoryDefaultType__Soft = 1 };
struct tt__User {
    char *Username 1;
    char *Password 0;
    enum tt__UserLevel UserLevel 1;
};
struct tt__RemoteUser {
    char *Username 1;
    char *Password 0;
    bool UseDerivedPassword 1;
};
// An attachment element (xop:Include inside); only its presence counts here.
struct tt__AttachmentData {
    // Holds the content of the element as raw XML text, unparsed. An empty element leaves it
    // without content, yet the tt__AttachmentData itself still exists, and it is that pointer
    // which shows the attachment was there.
    _XML __any 0;
};
struct tt__BackupFile {
    char *Name 1;
    struct tt__AttachmentData *Data 1;
};
struct _tds__GetUsers { char *__dummy 0; };
struct _tds__GetUsersResponse {
    int __sizeUser;
    struct tt__User *User 0;
};
struct _tds__CreateUsers {
    int __sizeUser;
    struct tt__User *User 0;
};
struct _tds__CreateUsersResponse { char *__dummy 0; };
struct _tds__DeleteUsers {
    int __sizeUsername;
    char **Username 0;
};
struct _tds__DeleteUsersResponse { char *__dummy 0; };
struct _tds__SetUser {
    int __sizeUser;
    struct tt__User *User 0;
};
struct _tds__SetUserResponse { char *__dummy 0; };
struct _tds__GetRemoteUser { char *__dummy 0; };
// Null leaves the element out, which is how a reply says that no remote user is set; in
// SetRemoteUser, ONVIF uses the same absence to ask for the stored one to be removed.
struct _tds__GetRemoteUserResponse { struct tt__RemoteUser *RemoteUser 0; };
struct _tds__SetRemoteUser { struct tt__RemoteUser *RemoteUser 0; };
struct _tds__SetRemoteUserResponse { char *__dummy 0; };
struct _tds__SetSystemFactoryDefault { enum tt__FactoryDefaultType FactoryDefault 1; };
struct _tds__SetSystemFactoryDefaultResponse { char *__dummy 0; };
struct _tds__UpgradeSystemFirmware { struct tt__AttachmentData *Firmware 0; };
struct _tds__UpgradeSystemFirmwareResponse { char *Message 0; };
struct _tds__RestoreSystem {
    int __sizeBackupFiles;
    struct tt__BackupFile *BackupFiles 0;
};
struct _tds__RestoreSystemResponse { char *__dummy 0; };
struct _tds__GetSystemBackup { char *__dummy 0; };
struct _tds__GetSystemBackupResponse {
    int __sizeBackupFiles;
    struct tt__BackupFile *BackupFiles 0;
};

// soapcpp2 generates from each prototype the request dispatch and a handler declaration that takes
// a struct soap pointer first. The last parameter is the response, the one before it the request,
// and the leading double underscore marks document/literal style. A handler returns SOAP_OK to
// have the response sent, or an error code to have a fault sent instead.
int __tds__GetNetworkInterfaces(struct _tds__GetNetworkInterfaces *tds__GetNetworkInterfaces, struct _tds__GetNetworkInterfacesResponse *tds__GetNetworkInterfacesResponse);
int __tds__SetNetworkInterfaces(struct _tds__SetNetworkInterfaces *tds__SetNetworkInterfaces, struct _tds__SetNetworkInterfacesResponse *tds__SetNetworkInterfacesResponse);
int __tds__GetDNS(struct _tds__GetDNS *tds__GetDNS, struct _tds__GetDNSResponse *tds__GetDNSResponse);
int __tds__SetDNS(struct _tds__SetDNS *tds__SetDNS, struct _tds__SetDNSResponse *tds__SetDNSResponse);
// The response struct is owned by the generated caller and is written to XML after the handler has
// returned. Pointers placed in it therefore have to outlive the handler: memory tied to the soap
// context does, local variables do not.
int __tds__GetNTP(struct _tds__GetNTP *tds__GetNTP, struct _tds__GetNTPResponse *tds__GetNTPResponse);
int __tds__SetNTP(struct _tds__SetNTP *tds__SetNTP, struct _tds__SetNTPResponse *tds__SetNTPResponse);
int __tds__GetHostname(struct _tds__GetHostname *tds__GetHostname, struct _tds__GetHostnameResponse *tds__GetHostnameResponse);
int __tds__SetHostname(struct _tds__SetHostname *tds__SetHostname, struct _tds__SetHostnameResponse *tds__SetHostnameResponse);
int __tds__GetNetworkProtocols(struct _tds__GetNetworkProtocols *tds__GetNetworkProtocols, struct _tds__GetNetworkProtocolsResponse *tds__GetNetworkProtocolsResponse);
int __tds__SetNetworkProtocols(struct _tds__SetNetworkProtocols *tds__SetNetworkProtocols, struct _tds__SetNetworkProtocolsResponse *tds__SetNetworkProtocolsResponse);
int __tds__GetNetworkDefaultGateway(struct _tds__GetNetworkDefaultGateway *tds__GetNetworkDefaultGateway, struct _tds__GetNetworkDefaultGatewayResponse *tds__GetNetworkDefaultGatewayResponse);
int __tds__SetNetworkDefaultGateway(struct _tds__SetNetworkDefaultGateway *tds__SetNetworkDefaultGateway, struct _tds__SetNetworkDefaultGatewayResponse *tds__SetNetworkDefaultGatewayResponse);
int __tds__GetZeroConfiguration(struct _tds__GetZeroConfiguration *tds__GetZeroConfiguration, struct _tds__GetZeroConfigurationResponse *tds__GetZeroConfigurationResponse);
int __tds__SetZeroConfiguration(struct _tds__SetZeroConfiguration *tds__SetZeroConfiguration, struct _tds__SetZeroConfigurationResponse *tds__SetZeroConfigurationResponse);
int __tds__GetIPAddressFilter(struct _tds__GetIPAddressFilter *tds__GetIPAddressFilter, struct _tds__GetIPAddressFilterResponse *tds__GetIPAddressFilterResponse);
int __tds__SetIPAddressFilter(struct _tds__SetIPAddressFilter *tds__SetIPAddressFilter, struct _tds__SetIPAddressFilterResponse *tds__SetIPAddressFilterResponse);
int __tds__AddIPAddressFilter(struct _tds__AddIPAddressFilter *tds__AddIPAddressFilter, struct _tds__AddIPAddressFilterResponse *tds__AddIPAddressFilterResponse);
int __tds__RemoveIPAddressFilter(struct _tds__RemoveIPAddressFilter *tds__RemoveIPAddressFilter, struct _tds__RemoveIPAddressFilterResponse *tds__RemoveIPAddressFilterResponse);
int __tds__GetRelayOutputs(struct _tds__GetRelayOutputs *tds__GetRelayOutputs, struct _tds__GetRelayOutputsResponse *tds__GetRelayOutputsResponse);
int __tds__SetRelayOutputSettings(struct _tds__SetRelayOutputSettings *tds__SetRelayOutputSettings, struct _tds__SetRelayOutputSettingsResponse *tds__SetRelayOutputSettingsResponse);
int __tds__SetRelayOutputState(struct _tds__SetRelayOutputState *tds__SetRelayOutputState, struct _tds__SetRelayOutputStateResponse *tds__SetRelayOutputStateResponse);
int __tds__GetDynamicDNS(struct _tds__GetDynamicDNS *tds__GetDynamicDNS, struct _tds__GetDynamicDNSResponse *tds__GetDynamicDNSResponse);
int __tds__SetDynamicDNS(struct _tds__SetDynamicDNS *tds__SetDynamicDNS, struct _tds__SetDynamicDNSResponse *tds__SetDynamicDNSResponse);
int __tds__GetDiscoveryMode(struct _tds__GetDiscoveryMode *tds__GetDiscoveryMode, struct _tds__GetDiscoveryModeResponse *tds__GetDiscoveryModeResponse);
int __tds__SetDiscoveryMode(struct _tds__SetDiscoveryMode *tds__SetDiscoveryMode, struct _tds__SetDiscoveryModeResponse *tds__SetDiscoveryModeResponse);
int __tds__GetUsers(struct _tds__GetUsers *tds__GetUsers, struct _tds__GetUsersResponse *tds__GetUsersResponse);
int __tds__CreateUsers(struct _tds__CreateUsers *tds__CreateUsers, struct _tds__CreateUsersResponse *tds__CreateUsersResponse);
int __tds__DeleteUsers(struct _tds__DeleteUsers *tds__DeleteUsers, struct _tds__DeleteUsersResponse *tds__DeleteUsersResponse);
int __tds__SetUser(struct _tds__SetUser *tds__SetUser, struct _tds__SetUserResponse *tds__SetUserResponse);
int __tds__GetRemoteUser(struct _tds__GetRemoteUser *tds__GetRemoteUser, struct _tds__GetRemoteUserResponse *tds__GetRemoteUserResponse);
int __tds__SetRemoteUser(struct _tds__SetRemoteUser *tds__SetRemoteUser, struct _tds__SetRemoteUserResponse *tds__SetRemoteUserResponse);
// Operations that reset or restart a device have an ordinary response too. It goes out after the
// handler returns, so a handler that reset the device at once would cut the reply off.
int __tds__SetSystemFactoryDefault(struct _tds__SetSystemFactoryDefault *tds__SetSystemFactoryDefault, struct _tds__SetSystemFactoryDefaultResponse *tds__SetSystemFactoryDefaultResponse);
int __tds__UpgradeSystemFirmware(struct _tds__UpgradeSystemFirmware *tds__UpgradeSystemFirmware, struct _tds__UpgradeSystemFirmwareResponse *tds__UpgradeSystemFirmwareResponse);
int __tds__RestoreSystem(struct _tds__RestoreSystem *tds__RestoreSystem, struct _tds__RestoreSystemResponse *tds__RestoreSystemResponse);
int __tds__GetSystemBackup(struct _tds__GetSystemBackup *tds__GetSystemBackup, struct _tds__GetSystemBackupResponse *tds__GetSystemBackupResponse);

// ---- media encoder setter, imaging setter and options
struct _trt__SetVideoEncoderConfiguration {
    struct tt__VideoEncoderConfiguration *Configuration 1;
    // A plain bool, so a request without the element can't be told from one that says false;
    // SetImagingSettings uses a pointer for the same element and can tell.
    bool ForcePersistence 1;
};
struct _trt__SetVideoEncoderConfigurationResponse { char *__dummy 0; };
int __trt__SetVideoEncoderConfiguration(struct _trt__SetVideoEncoderConfiguration *trt__SetVideoEncoderConfiguration, struct _trt__SetVideoEncoderConfigurationResponse *trt__SetVideoEncoderConfigurationResponse);

struct tt__BacklightCompensationOptions20 {
    int __sizeMode;
    enum tt__BacklightCompensationMode *Mode 1;
    struct tt__FloatRange *Level 0;
};
// Reports each exposure setting as a range of allowed values. A range left null drops its element,
// which tells a client that the setting isn't offered; sending a 0 to 0 range would say that it is
// offered with 0 as its sole value.
struct tt__ExposureOptions20 {
    int __sizeMode;
    enum tt__ExposureMode *Mode 1;
    // Counts Priority, not Mode: the two arrays have their own counts and lengths, and mixing them
    // up would make gSOAP read past the shorter array.
    int __sizePriority;
    enum tt__ExposurePriority *Priority 0;
    struct tt__FloatRange *MinExposureTime 0;
    struct tt__FloatRange *MaxExposureTime 0;
    struct tt__FloatRange *MinGain 0;
    struct tt__FloatRange *MaxGain 0;
    struct tt__FloatRange *MinIris 0;
    struct tt__FloatRange *MaxIris 0;
    struct tt__FloatRange *ExposureTime 0;
    struct tt__FloatRange *Gain 0;
    struct tt__FloatRange *Iris 0;
};
struct tt__FocusOptions20 {
    int __sizeAutoFocusModes;
    enum tt__AutoFocusMode *AutoFocusModes 0;
    struct tt__FloatRange *DefaultSpeed 0;
    struct tt__FloatRange *NearLimit 0;
    struct tt__FloatRange *FarLimit 0;
};
struct tt__WideDynamicRangeOptions20 {
    int __sizeMode;
    enum tt__WideDynamicMode *Mode 1;
    struct tt__FloatRange *Level 0;
};
struct tt__WhiteBalanceOptions20 {
    int __sizeMode;
    enum tt__WhiteBalanceMode *Mode 1;
    struct tt__FloatRange *YrGain 0;
    struct tt__FloatRange *YbGain 0;
};
// Groups are pointers so that an unsupported feature disappears as a whole. Once a group such as
// WhiteBalance is present, its required Mode array needs an entry.
struct tt__ImagingOptions20 {
    struct tt__BacklightCompensationOptions20 *BacklightCompensation 0;
    struct tt__FloatRange *Brightness 0;
    struct tt__FloatRange *ColorSaturation 0;
    struct tt__FloatRange *Contrast 0;
    struct tt__ExposureOptions20 *Exposure 0;
    struct tt__FocusOptions20 *Focus 0;
    int __sizeIrCutFilterModes;
    enum tt__IrCutFilterMode *IrCutFilterModes 0;
    struct tt__FloatRange *Sharpness 0;
    struct tt__WideDynamicRangeOptions20 *WideDynamicRange 0;
    struct tt__WhiteBalanceOptions20 *WhiteBalance 0;
};
struct _timg__SetImagingSettings {
    char *VideoSourceToken 1;
    struct tt__ImagingSettings20 *ImagingSettings 1;
    bool *ForcePersistence 0;
};
struct _timg__SetImagingSettingsResponse { char *__dummy 0; };
struct _timg__GetOptions { char *VideoSourceToken 1; };
struct _timg__GetOptionsResponse { struct tt__ImagingOptions20 *ImagingOptions 1; };
int __timg__SetImagingSettings(struct _timg__SetImagingSettings *timg__SetImagingSettings, struct _timg__SetImagingSettingsResponse *timg__SetImagingSettingsResponse);
int __timg__GetOptions(struct _timg__GetOptions *timg__GetOptions, struct _timg__GetOptionsResponse *timg__GetOptionsResponse);

// ---- recording control, search and replay
enum tt__TrackType { tt__TrackType__Video = 0, tt__TrackType__Audio = 1, tt__TrackType__Metadata = 2, tt__TrackType__Extended = 3 };
enum tt__SearchState { tt__SearchState__Queued = 0, tt__SearchState__Searching = 1, tt__SearchState__Completed = 2, tt__SearchState__Unknown = 3 };
enum tt__RecordingStatus { tt__RecordingStatus__Initiated = 0, tt__RecordingStatus__Recording = 1, tt__RecordingStatus__Stopped = 2, tt__RecordingStatus__Removing = 3, tt__RecordingStatus__Removed = 4, tt__RecordingStatus__Unknown = 5 };

// All strings are required. An empty string still writes its element, so it is the value to use
// for a detail the device does not know.
struct tt__RecordingSourceInformation {
    char *SourceId 1;
    char *Name 1;
    char *Location 1;
    char *Description 1;
    char *Address 1;
};
struct tt__TrackInformation {
    char *TrackToken 1;
    enum tt__TrackType TrackType 1;
    char *Description 1;
    // gSOAP writes a time_t as an xsd:dateTime in UTC. A reading of this camera's clock has the
    // zone offset in it, so it has to be reduced by that offset first, as onvif_reported_utc does.
    time_t DataFrom 1;
    time_t DataTo 1;
};
struct tt__RecordingInformation {
    char *RecordingToken 1;
    struct tt__RecordingSourceInformation *Source 1;
    // Pointers, so a recording without data can leave both out. A plain time_t of 0 would be sent
    // as 1970-01-01T00:00:00Z and look like a real date.
    time_t *EarliestRecording 0;
    time_t *LatestRecording 0;
    char *Content 1;
    int __sizeTrack;
    struct tt__TrackInformation *Track 0;
    enum tt__RecordingStatus RecordingStatus 1;
};
// The state and the matches travel together, so an empty list needs SearchState beside it: with
// Searching it means nothing yet, with Completed nothing at all.
struct tt__FindRecordingResultList {
    enum tt__SearchState SearchState 1;
    int __sizeRecordingInformation;
    struct tt__RecordingInformation *RecordingInformation 0;
};
struct tt__RecordingSummary {
    time_t DataFrom 1;
    time_t DataUntil 1;
    int NumberRecordings 1;
};
struct tt__RecordingConfiguration {
    struct tt__RecordingSourceInformation *Source 1;
    char *Content 1;
    char *MaximumRetentionTime 1;
};
struct tt__TrackConfiguration {
    enum tt__TrackType TrackType 1;
    char *Description 1;
};
struct tt__GetTracksResponseItem {
    char *TrackToken 1;
    struct tt__TrackConfiguration *Configuration 1;
};
// A wrapper for the Tracks element, which holds repeated Track children. Without it the items
// would be written straight into the recording, one level too high.
struct tt__GetTracksResponseList {
    int __sizeTrack;
    struct tt__GetTracksResponseItem *Track 0;
};
struct tt__GetRecordingsResponseItem {
    char *RecordingToken 1;
    struct tt__RecordingConfiguration *Configuration 1;
    struct tt__GetTracksResponseList *Tracks 1;
};
struct tt__JobOptions {
    // Attributes are optional through pointers as well: null omits Spare, while a pointer to 0
    // says that no further job can be created.
    @int *Spare 0;
    @char *CompatibleSources 0;
};
struct tt__TrackOptions {
    @int *SpareTotal 0;
    @int *SpareVideo 0;
    @int *SpareAudio 0;
    @int *SpareMetadata 0;
};
struct tt__RecordingOptions {
    struct tt__JobOptions *Job 1;
    struct tt__TrackOptions *Track 1;
};
struct tt__SourceReference {
    char *Token 1;
    @char *Type 0;
};
struct tt__RecordingJobTrack {
    char *SourceTag 1;
    char *Destination 1;
};
struct tt__RecordingJobSource {
    struct tt__SourceReference *SourceToken 0;
    bool *AutoCreateReceiver 0;
    int __sizeTracks;
    struct tt__RecordingJobTrack *Tracks 0;
};
struct tt__RecordingJobConfiguration {
    char *RecordingToken 1;
    // Plain text rather than an enum; ONVIF defines Idle and Active. The parser accepts whatever
    // the client sends, so a handler has to compare the string itself.
    char *Mode 1;
    int Priority 1;
    int __sizeSource;
    struct tt__RecordingJobSource *Source 0;
};

struct tse__Capabilities {
    @bool *MetadataSearch 0;
    @bool *GeneralStartEvents 0;
};
struct trp__Capabilities {
    @bool *ReversePlayback 0;
    @char *SessionTimeoutRange 0;
    // _USCORE stands for an underscore in gSOAP names, because a lone underscore is translated to
    // a hyphen. The attribute on the wire is RTP_RTSP_TCP.
    @bool *RTP_USCORERTSP_USCORETCP 0;
};
struct trc__Capabilities {
    @bool *DynamicRecordings 0;
    @bool *DynamicTracks 0;
    @char *Encoding 0;
    @float *MaxRate 0;
    @float *MaxTotalRate 0;
    @float *MaxRecordings 0;
    @int *MaxRecordingJobs 0;
    @bool *Options 0;
    @bool *MetadataRecording 0;
};

struct _tse__GetServiceCapabilities { char *__dummy 0; };
struct _tse__GetServiceCapabilitiesResponse { struct tse__Capabilities *Capabilities 1; };
struct _tse__GetRecordingSummary { char *__dummy 0; };
struct _tse__GetRecordingSummaryResponse { struct tt__RecordingSummary *Summary 1; };
// The search scope and limits are not looked at; the members let the parser skip the rest.
struct tt__SearchScope {
    char *RecordingInformationFilter 0;
};
// FindRecordings starts a search and replies with a token; the client then passes that token to
// GetRecordingSearchResults as often as needed and to EndSearch when done.
struct _tse__FindRecordings {
    struct tt__SearchScope *Scope 0;
    int *MaxMatches 0;
    char *KeepAliveTime 0;
};
struct _tse__FindRecordingsResponse { char *SearchToken 1; };
struct _tse__GetRecordingSearchResults { char *SearchToken 0; };
struct _tse__GetRecordingSearchResultsResponse { struct tt__FindRecordingResultList *ResultList 1; };
struct _tse__EndSearch { char *SearchToken 0; };
struct _tse__EndSearchResponse { char *__dummy 0; };
struct _tse__GetRecordingInformation { char *RecordingToken 0; };
struct _tse__GetRecordingInformationResponse { char *__dummy 0; };
struct _trp__GetServiceCapabilities { char *__dummy 0; };
struct _trp__GetServiceCapabilitiesResponse { struct trp__Capabilities *Capabilities 1; };
struct _trc__GetServiceCapabilities { char *__dummy 0; };
struct _trc__GetServiceCapabilitiesResponse { struct trc__Capabilities *Capabilities 1; };
struct _trc__GetRecordings { char *__dummy 0; };
struct _trc__GetRecordingsResponse {
    int __sizeRecordingItem;
    struct tt__GetRecordingsResponseItem *RecordingItem 0;
};
struct _trc__SetRecordingConfiguration {
    char *RecordingToken 0;
    struct tt__RecordingConfiguration *RecordingConfiguration 0;
};
struct _trc__SetRecordingConfigurationResponse { char *__dummy 0; };
struct _trc__GetRecordingConfiguration { char *RecordingToken 0; };
struct _trc__GetRecordingConfigurationResponse { struct tt__RecordingConfiguration *RecordingConfiguration 1; };
struct _trc__GetRecordingOptions { char *RecordingToken 0; };
struct _trc__GetRecordingOptionsResponse { struct tt__RecordingOptions *Options 1; };
// A track token names a track within its recording, so the two tokens are needed together.
struct _trc__GetTrackConfiguration {
    char *RecordingToken 0;
    char *TrackToken 0;
};
struct _trc__GetTrackConfigurationResponse { struct tt__TrackConfiguration *TrackConfiguration 0; };
struct _trc__CreateRecordingJob { struct tt__RecordingJobConfiguration *JobConfiguration 0; };
// Sends back a whole job configuration next to the token, so the client can see the values in
// force where the device changed what was asked for.
struct _trc__CreateRecordingJobResponse {
    char *JobToken 1;
    struct tt__RecordingJobConfiguration *JobConfiguration 1;
};
struct _trc__DeleteRecordingJob { char *JobToken 0; };
struct _trc__DeleteRecordingJobResponse { char *__dummy 0; };
struct _trc__GetRecordingJobs { char *__dummy 0; };
struct _trc__GetRecordingJobsResponse { char *__dummy 0; };
struct _trc__GetRecordingJobConfiguration { char *JobToken 0; };
struct _trc__GetRecordingJobConfigurationResponse { char *__dummy 0; };
struct _trc__GetRecordingJobState { char *JobToken 0; };
struct _trc__GetRecordingJobStateResponse { char *__dummy 0; };

// The prefix chooses the service: tse is search, trp replay and trc recording control. Three
// operations here are called GetServiceCapabilities, and the prefix keeps their C names and XML
// elements apart.
int __tse__GetServiceCapabilities(struct _tse__GetServiceCapabilities *tse__GetServiceCapabilities, struct _tse__GetServiceCapabilitiesResponse *tse__GetServiceCapabilitiesResponse);
int __tse__GetRecordingSummary(struct _tse__GetRecordingSummary *tse__GetRecordingSummary, struct _tse__GetRecordingSummaryResponse *tse__GetRecordingSummaryResponse);
int __tse__FindRecordings(struct _tse__FindRecordings *tse__FindRecordings, struct _tse__FindRecordingsResponse *tse__FindRecordingsResponse);
int __tse__GetRecordingSearchResults(struct _tse__GetRecordingSearchResults *tse__GetRecordingSearchResults, struct _tse__GetRecordingSearchResultsResponse *tse__GetRecordingSearchResultsResponse);
int __tse__EndSearch(struct _tse__EndSearch *tse__EndSearch, struct _tse__EndSearchResponse *tse__EndSearchResponse);
int __tse__GetRecordingInformation(struct _tse__GetRecordingInformation *tse__GetRecordingInformation, struct _tse__GetRecordingInformationResponse *tse__GetRecordingInformationResponse);
int __trp__GetServiceCapabilities(struct _trp__GetServiceCapabilities *trp__GetServiceCapabilities, struct _trp__GetServiceCapabilitiesResponse *trp__GetServiceCapabilitiesResponse);
int __trc__GetServiceCapabilities(struct _trc__GetServiceCapabilities *trc__GetServiceCapabilities, struct _trc__GetServiceCapabilitiesResponse *trc__GetServiceCapabilitiesResponse);
int __trc__GetRecordings(struct _trc__GetRecordings *trc__GetRecordings, struct _trc__GetRecordingsResponse *trc__GetRecordingsResponse);
int __trc__SetRecordingConfiguration(struct _trc__SetRecordingConfiguration *trc__SetRecordingConfiguration, struct _trc__SetRecordingConfigurationResponse *trc__SetRecordingConfigurationResponse);
int __trc__GetRecordingConfiguration(struct _trc__GetRecordingConfiguration *trc__GetRecordingConfiguration, struct _trc__GetRecordingConfigurationResponse *trc__GetRecordingConfigurationResponse);
int __trc__GetRecordingOptions(struct _trc__GetRecordingOptions *trc__GetRecordingOptions, struct _trc__GetRecordingOptionsResponse *trc__GetRecordingOptionsResponse);
int __trc__GetTrackConfiguration(struct _trc__GetTrackConfiguration *trc__GetTrackConfiguration, struct _trc__GetTrackConfigurationResponse *trc__GetTrackConfigurationResponse);
int __trc__CreateRecordingJob(struct _trc__CreateRecordingJob *trc__CreateRecordingJob, struct _trc__CreateRecordingJobResponse *trc__CreateRecordingJobResponse);
int __trc__DeleteRecordingJob(struct _trc__DeleteRecordingJob *trc__DeleteRecordingJob, struct _trc__DeleteRecordingJobResponse *trc__DeleteRecordingJobResponse);
int __trc__GetRecordingJobs(struct _trc__GetRecordingJobs *trc__GetRecordingJobs, struct _trc__GetRecordingJobsResponse *trc__GetRecordingJobsResponse);
int __trc__GetRecordingJobConfiguration(struct _trc__GetRecordingJobConfiguration *trc__GetRecordingJobConfiguration, struct _trc__GetRecordingJobConfigurationResponse *trc__GetRecordingJobConfigurationResponse);
int __trc__GetRecordingJobState(struct _trc__GetRecordingJobState *trc__GetRecordingJobState, struct _trc__GetRecordingJobStateResponse *trc__GetRecordingJobStateResponse);
