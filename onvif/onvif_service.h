// Service header of onvifd for soapcpp2: the SOAP header members onvifd reads (WS-Security,
// WS-Addressing 2005/08) and the device operations that answer with content. Every other
// operation name of the ONVIF services is answered from the operation table
// (onvif_server_interface.cpp) when the generated dispatcher does not know the element.

#import "wsse.h"
#import "wsa5.h"

//gsoap ter  schema namespace: http://www.onvif.org/ver10/error
//gsoap tt   schema namespace: http://www.onvif.org/ver10/schema
//gsoap tt   schema elementForm: qualified
//gsoap tt   schema attributeForm: unqualified

//gsoap tds  service name: Device
//gsoap tds  service namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds  schema namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds  schema elementForm: qualified
//gsoap tds  schema attributeForm: unqualified

enum tt__SetDateTimeType { tt__SetDateTimeType__Manual = 0, tt__SetDateTimeType__NTP = 1 };

// The number after a member is soapcpp2 notation for the least number of occurrences: 1 makes the
// element required, 0 optional. It is not a default value, which would need an equals sign.
struct tt__Time {
    int Hour 1;
    int Minute 1;
    int Second 1;
};

// Members are written in the order of declaration. Reordering them changes the XML, not just the
// memory layout.
struct tt__Date {
    int Year 1;
    int Month 1;
    int Day 1;
};

// Time comes before Date on the wire. Both are pointers although required, so code that fills this
// record has to allocate and set each of them.
struct tt__DateTime {
    struct tt__Time *Time 1;
    struct tt__Date *Date 1;
};

// The zone is a single text value, such as a POSIX TZ string; nothing in this type parses it.
struct tt__TimeZone {
    char *TZ 1;
};

// The two required values are plain members and so are always written. The zone and the two times
// are pointers, and one that is null is left out of the answer.
struct tt__SystemDateTime {
    enum tt__SetDateTimeType DateTimeType 1;
    bool DaylightSavings 1;
    struct tt__TimeZone *TimeZone 0;
    struct tt__DateTime *UTCDateTime 0;
    struct tt__DateTime *LocalDateTime 0;
};

// The leading underscore marks the type of a message element itself, here
// tds:GetSystemDateAndTime, as opposed to a named schema type. The placeholder member is there
// because a C struct needs at least one; while it is null the element stays empty.
struct _tds__GetSystemDateAndTime {
    char *__dummy 0;
};
// The record is reached through a pointer that the operation must set, as the element is required.
struct _tds__GetSystemDateAndTimeResponse {
    struct tt__SystemDateTime *SystemDateAndTime 1;
};

// No arguments. The entry leaves the parameter unnamed and does not look at it.
struct _tds__GetWsdlUrl {
    char *__dummy 0;
};
// A char pointer maps to a string element. The text must stay valid until the response has been
// sent, so it is normally taken from the soap context.
struct _tds__GetWsdlUrlResponse {
    char *WsdlUrl 1;
};

struct _tds__SystemReboot {
    char *__dummy 0;
};
// Text for the user of the client. It is required, so the operation has to set it even though the
// device is about to restart.
struct _tds__SystemRebootResponse {
    char *Message 1;
};

//gsoap tds service method-action: GetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime
int __tds__GetSystemDateAndTime(struct _tds__GetSystemDateAndTime *tds__GetSystemDateAndTime,
                                struct _tds__GetSystemDateAndTimeResponse *tds__GetSystemDateAndTimeResponse);
//gsoap tds service method-action: GetWsdlUrl http://www.onvif.org/ver10/device/wsdl/GetWsdlUrl
int __tds__GetWsdlUrl(struct _tds__GetWsdlUrl *tds__GetWsdlUrl, struct _tds__GetWsdlUrlResponse *tds__GetWsdlUrlResponse);
//gsoap tds service method-action: SystemReboot http://www.onvif.org/ver10/device/wsdl/SystemReboot
int __tds__SystemReboot(struct _tds__SystemReboot *tds__SystemReboot, struct _tds__SystemRebootResponse *tds__SystemRebootResponse);

// ---- capabilities, services and device information

//gsoap trt  schema namespace: http://www.onvif.org/ver10/media/wsdl
//gsoap trt  schema elementForm: qualified
//gsoap trt  schema attributeForm: unqualified
//gsoap tr2  schema namespace: http://www.onvif.org/ver20/media/wsdl
//gsoap tr2  schema elementForm: qualified
//gsoap tr2  schema attributeForm: unqualified
//gsoap tev  schema namespace: http://www.onvif.org/ver10/events/wsdl
//gsoap tev  schema elementForm: qualified
//gsoap tev  schema attributeForm: unqualified
//gsoap timg schema namespace: http://www.onvif.org/ver20/imaging/wsdl
//gsoap timg schema elementForm: qualified
//gsoap timg schema attributeForm: unqualified
//gsoap tptz schema namespace: http://www.onvif.org/ver20/ptz/wsdl
//gsoap tptz schema elementForm: qualified
//gsoap tptz schema attributeForm: unqualified
//gsoap tan  schema namespace: http://www.onvif.org/ver20/analytics/wsdl
//gsoap tan  schema elementForm: qualified
//gsoap tan  schema attributeForm: unqualified

struct tt__OnvifVersion {
    // Two separate integers: version 2.10 is Major 2 and Minor 10, and must not be read as the
    // decimal fraction 2.1.
    int Major 1;
    int Minor 1;
};

// The @ makes each member an attribute. As pointers they have three states: null leaves the
// attribute out, otherwise true or false is written. Not to be confused with
// tt__NetworkCapabilities, which carries similar names as elements for the older GetCapabilities
// answer.
struct tds__NetworkCapabilities {
    @bool *IPFilter 0;
    @bool *ZeroConfiguration 0;
    @bool *IPVersion6 0;
    @bool *DynDNS 0;
    @bool *Dot11Configuration 0;
    // A number, unlike its neighbours: it tells how many configurations there are, not whether the
    // feature exists.
    @int *Dot1XConfigurations 0;
    @bool *HostnameFromDHCP 0;
    // Also a count, of NTP servers, and not a yes or no.
    @int *NTP 0;
    @bool *DHCPv6 0;
};

// XML names may contain a dot but C names may not, so it is spelled _x002e. TLS1_x002e2 is written
// as TLS1.2 and X_x002e509Token as X.509Token. Changing the spelling changes the attribute's name
// on the wire.
struct tds__SecurityCapabilities {
    @bool *TLS1_x002e0 0;
    @bool *TLS1_x002e1 0;
    @bool *TLS1_x002e2 0;
    @bool *OnboardKeyGeneration 0;
    @bool *AccessPolicyConfig 0;
    @bool *DefaultAccessPolicy 0;
    @bool *Dot1X 0;
    @bool *RemoteUserHandling 0;
    @bool *X_x002e509Token 0;
    @bool *SAMLToken 0;
    @bool *KerberosToken 0;
    @bool *UsernameToken 0;
    @bool *HttpDigest 0;
    @bool *RELToken 0;
    // A list kept as one text attribute, so whoever fills it must join the values.
    @char *SupportedEAPMethods 0;
    // The three limits are optional numbers: null says nothing about a limit, while a pointer to 0
    // states a limit of zero.
    @int *MaxUsers 0;
    @int *MaxUserNameLength 0;
    @int *MaxPasswordLength 0;
};

// The attribute form of the system capabilities. The element form, tt__SystemCapabilities, has
// required plain bools where this one has optional pointers, so the two need separate code to fill
// them.
struct tds__SystemCapabilities {
    @bool *DiscoveryResolve 0;
    @bool *DiscoveryBye 0;
    @bool *RemoteDiscovery 0;
    @bool *SystemBackup 0;
    @bool *SystemLogging 0;
    @bool *FirmwareUpgrade 0;
    @bool *HttpFirmwareUpgrade 0;
    @bool *HttpSystemBackup 0;
    @bool *HttpSystemLogging 0;
    @bool *HttpSupportInformation 0;
    @bool *StorageConfiguration 0;
    @int *MaxStorageConfigurations 0;
    @int *GeoLocationEntries 0;
};

// All three groups are required, so each pointer has to be set even when a group has no attribute
// to report.
struct tds__DeviceServiceCapabilities {
    struct tds__NetworkCapabilities *Network 1;
    struct tds__SecurityCapabilities *Security 1;
    struct tds__SystemCapabilities *System 1;
};

// A record of its own because the schema nests the attribute in a child element.
struct trt__ProfileCapabilities {
    @int *MaximumNumberOfProfiles 0;
};
// _USCORE stands for a real underscore, since soapcpp2 turns a plain one into a hyphen, as
// SOAP_ENV becomes SOAP-ENV. RTP_USCORERTSP_USCORETCP is therefore written as RTP_RTSP_TCP.
struct trt__StreamingCapabilities {
    @bool *RTPMulticast 0;
    @bool *RTP_USCORETCP 0;
    @bool *RTP_USCORERTSP_USCORETCP 0;
    @bool *NonAggregateControl 0;
    @bool *NoRTSPStreaming 0;
};
// Mixes two child elements with attributes. The attributes end up in the opening tag wherever they
// are declared.
struct trt__Capabilities {
    struct trt__ProfileCapabilities *ProfileCapabilities 1;
    struct trt__StreamingCapabilities *StreamingCapabilities 1;
    @bool *SnapshotUri 0;
    @bool *Rotation 0;
    @bool *VideoSourceMode 0;
    @bool *OSD 0;
    @bool *TemporaryOSDText 0;
    @bool *EXICompression 0;
};

// The media2 form adds the supported configuration kinds as one text attribute holding a list.
struct tr2__ProfileCapabilities {
    @int *MaximumNumberOfProfiles 0;
    @char *ConfigurationsSupported 0;
};
// Has RTSPStreaming where the media form has NoRTSPStreaming, so the meaning of true is reversed
// between the two services.
struct tr2__StreamingCapabilities {
    @bool *RTSPStreaming 0;
    @bool *RTPMulticast 0;
    @bool *RTP_USCORERTSP_USCORETCP 0;
    @bool *NonAggregateControl 0;
    @bool *AutoStartMulticast 0;
};
// The 2 belongs to the type's name only. In the response the element is named after the member
// that holds the record, which is Capabilities.
struct tr2__Capabilities2 {
    struct tr2__ProfileCapabilities *ProfileCapabilities 1;
    struct tr2__StreamingCapabilities *StreamingCapabilities 1;
    @bool *SnapshotUri 0;
    @bool *Rotation 0;
    @bool *VideoSourceMode 0;
    @bool *OSD 0;
    @bool *TemporaryOSDText 0;
    @bool *Mask 0;
    @bool *SourceMask 0;
};

// This record and the PTZ, event and analytics ones below consist of optional attributes alone, so
// with all pointers null the element is written empty.
struct timg__Capabilities {
    @bool *ImageStabilization 0;
    @bool *Presets 0;
};
// Lets a client learn before a GetStatus call whether the move state and the position are
// reported.
struct tptz__Capabilities {
    @bool *EFlip 0;
    @bool *Reverse 0;
    @bool *GetCompatibleConfigurations 0;
    @bool *MoveStatus 0;
    @bool *StatusPosition 0;
};
// Two members are counts, the others flags. The element form tt__EventCapabilities repeats the
// first three flags as required values.
struct tev__Capabilities {
    @bool *WSSubscriptionPolicySupport 0;
    @bool *WSPullPointSupport 0;
    @bool *WSPausableSubscriptionManagerInterfaceSupport 0;
    @int *MaxNotificationProducers 0;
    @int *MaxPullPoints 0;
    @bool *PersistentNotificationStorage 0;
};
// Rule and module support are stated separately, matching the separate operations for rules and
// for modules.
struct tan__Capabilities {
    @bool *RuleSupport 0;
    @bool *AnalyticsModuleSupport 0;
    @bool *CellBasedSceneDescriptionSupported 0;
    @bool *RuleOptionsSupported 0;
    @bool *AnalyticsModuleOptionsSupported 0;
};

// The one capabilities element of a listed service.
struct _tds__Service_Capabilities {
    // The prefix in a member's name chooses the namespace, so all five are called Capabilities in
    // XML and differ by service namespace alone. Services without a member here, such as media2 or
    // analytics, can be listed but carry no capabilities in that list.
    struct tds__DeviceServiceCapabilities *tds__Capabilities 0;
    struct trt__Capabilities *trt__Capabilities 0;
    struct tev__Capabilities *tev__Capabilities 0;
    struct timg__Capabilities *timg__Capabilities 0;
    struct tptz__Capabilities *tptz__Capabilities 0;
};

// One entry of the service list. Namespace identifies the service and XAddr is the address where
// it is reached.
struct tds__Service {
    char *Namespace 1;
    char *XAddr 1;
    // Null leaves the element out, which is how an entry looks when the client did not ask for the
    // capabilities.
    struct _tds__Service_Capabilities *Capabilities 0;
    struct tt__OnvifVersion *Version 1;
};

// A required plain bool, so it has a value after reading; the entry passes it on as a simple yes
// or no.
struct _tds__GetServices {
    bool IncludeCapability 1;
};
// soapcpp2 pairs a __size member with the pointer that directly follows it: together they are an
// array and the count itself is not written. Nothing may be put between the two. The entries lie
// one after another in memory, as structs and not as pointers.
struct _tds__GetServicesResponse {
    int __sizeService;
    struct tds__Service *Service 1;
};

// Each service has an operation of this name. The prefix keeps the C types apart and selects the
// namespace by which the dispatcher tells the requests apart.
struct _tds__GetServiceCapabilities {
    char *__dummy 0;
};
// The address of this pointer is what service_caps receives in order to place the record it
// allocates.
struct _tds__GetServiceCapabilitiesResponse {
    struct tds__DeviceServiceCapabilities *Capabilities 1;
};
struct _trt__GetServiceCapabilities {
    char *__dummy 0;
};
struct _trt__GetServiceCapabilitiesResponse {
    struct trt__Capabilities *Capabilities 1;
};
// The media2 request differs from the media one in its namespace alone.
struct _tr2__GetServiceCapabilities {
    char *__dummy 0;
};
struct _tr2__GetServiceCapabilitiesResponse {
    struct tr2__Capabilities2 *Capabilities 1;
};
struct _timg__GetServiceCapabilities {
    char *__dummy 0;
};
struct _timg__GetServiceCapabilitiesResponse {
    struct timg__Capabilities *Capabilities 1;
};
struct _tptz__GetServiceCapabilities {
    char *__dummy 0;
};
struct _tptz__GetServiceCapabilitiesResponse {
    struct tptz__Capabilities *Capabilities 1;
};
struct _tev__GetServiceCapabilities {
    char *__dummy 0;
};
// Filled through the address of the pointer by the event builder, which provides the record
// itself.
struct _tev__GetServiceCapabilitiesResponse {
    struct tev__Capabilities *Capabilities 1;
};
struct _tan__GetServiceCapabilities {
    char *__dummy 0;
};
struct _tan__GetServiceCapabilitiesResponse {
    struct tan__Capabilities *Capabilities 1;
};

// On the wire the value is the text after the last double underscore, for example "Media"; the
// numbers are local to the program. All is 0, so a zeroed value reads as a request for everything.
enum tt__CapabilityCategory {
    tt__CapabilityCategory__All = 0,
    tt__CapabilityCategory__Analytics = 1,
    tt__CapabilityCategory__Device = 2,
    tt__CapabilityCategory__Events = 3,
    tt__CapabilityCategory__Imaging = 4,
    tt__CapabilityCategory__Media = 5,
    tt__CapabilityCategory__PTZ = 6
};

// Extension records carry what later schema revisions added behind the original elements. They
// must stay last in their parent, where the older sequence ends.
struct tt__NetworkCapabilitiesExtension {
    bool *Dot11Configuration 0;
};
// Element form with optional flags. Dot11Configuration sits one level deeper here than in the
// attribute form.
struct tt__NetworkCapabilities {
    bool *IPFilter 0;
    bool *ZeroConfiguration 0;
    bool *IPVersion6 0;
    bool *DynDNS 0;
    struct tt__NetworkCapabilitiesExtension *Extension 0;
};
// The HTTP variants of the four system functions; they are direct attributes in
// tds__SystemCapabilities.
struct tt__SystemCapabilitiesExtension {
    bool *HttpFirmwareUpgrade 0;
    bool *HttpSystemBackup 0;
    bool *HttpSystemLogging 0;
    bool *HttpSupportInformation 0;
};
// The six flags are plain required bools, so they are always sent and an unset one reads as false.
// This form cannot express that a feature is unknown.
struct tt__SystemCapabilities {
    bool DiscoveryResolve 1;
    bool DiscoveryBye 1;
    bool RemoteDiscovery 1;
    bool SystemBackup 1;
    bool SystemLogging 1;
    bool FirmwareUpgrade 1;
    // Several versions can be reported. The count must match the array, since the serializer walks
    // exactly that many records.
    int __sizeSupportedVersions;
    struct tt__OnvifVersion *SupportedVersions 1;
    struct tt__SystemCapabilitiesExtension *Extension 0;
};
// Counts of connectors. A null pointer omits the element, a pointer to 0 says there are none.
struct tt__IOCapabilities {
    int *InputConnectors 0;
    int *RelayOutputs 0;
};
// TLS 1.0 is reported in the extension, apart from TLS 1.1 and 1.2 in the parent record.
struct tt__SecurityCapabilitiesExtension {
    bool TLS1_x002e0 1;
};
// Uses the same _x002e spelling for the dot as the attribute form. All eight flags are required.
struct tt__SecurityCapabilities {
    bool TLS1_x002e1 1;
    bool TLS1_x002e2 1;
    bool OnboardKeyGeneration 1;
    bool AccessPolicyConfig 1;
    bool X_x002e509Token 1;
    bool SAMLToken 1;
    bool KerberosToken 1;
    bool RELToken 1;
    struct tt__SecurityCapabilitiesExtension *Extension 0;
};
// XAddr is required in this record and in those of the other services below: the old
// GetCapabilities answer is also how clients find the service addresses.
struct tt__DeviceCapabilities {
    char *XAddr 1;
    struct tt__NetworkCapabilities *Network 0;
    struct tt__SystemCapabilities *System 0;
    struct tt__IOCapabilities *IO 0;
    struct tt__SecurityCapabilities *Security 0;
};
// All values required, so the event part is either complete or left out as a whole by a null
// pointer in tt__Capabilities.
struct tt__EventCapabilities {
    char *XAddr 1;
    bool WSSubscriptionPolicySupport 1;
    bool WSPullPointSupport 1;
    bool WSPausableSubscriptionManagerInterfaceSupport 1;
};
struct tt__ImagingCapabilities {
    char *XAddr 1;
};
// Three optional flags; the same names occur as attributes in trt__StreamingCapabilities.
struct tt__RealTimeStreamingCapabilities {
    bool *RTPMulticast 0;
    bool *RTP_USCORETCP 0;
    bool *RTP_USCORERTSP_USCORETCP 0;
};
// The streaming record is required, so it has to be allocated even when none of its flags is set.
struct tt__MediaCapabilities {
    char *XAddr 1;
    struct tt__RealTimeStreamingCapabilities *StreamingCapabilities 1;
};
struct tt__PTZCapabilities {
    char *XAddr 1;
};
// One pointer for each category that can be answered. Leaving a pointer null drops that category,
// which is how an answer is limited to what was asked. The category Analytics has no member here,
// so this record cannot carry it.
struct tt__Capabilities {
    struct tt__DeviceCapabilities *Device 0;
    struct tt__EventCapabilities *Events 0;
    struct tt__ImagingCapabilities *Imaging 0;
    struct tt__MediaCapabilities *Media 0;
    struct tt__PTZCapabilities *PTZ 0;
};

// The element may be repeated. A count of 0 means the client named no category, which is a
// different input from naming All, and code reading it must handle both.
struct _tds__GetCapabilities {
    int __sizeCategory;
    enum tt__CapabilityCategory *Category 0;
};
struct _tds__GetCapabilitiesResponse {
    struct tt__Capabilities *Capabilities 1;
};

struct _tds__GetDeviceInformation {
    char *__dummy 0;
};
// All five texts are required, so each needs a value, if only an empty string.
struct _tds__GetDeviceInformationResponse {
    char *Manufacturer 1;
    char *Model 1;
    char *FirmwareVersion 1;
    char *SerialNumber 1;
    char *HardwareId 1;
};

//gsoap tds service method-action: GetServices http://www.onvif.org/ver10/device/wsdl/GetServices
int __tds__GetServices(struct _tds__GetServices *tds__GetServices, struct _tds__GetServicesResponse *tds__GetServicesResponse);
//gsoap tds service method-action: GetServiceCapabilities http://www.onvif.org/ver10/device/wsdl/GetServiceCapabilities
int __tds__GetServiceCapabilities(struct _tds__GetServiceCapabilities *tds__GetServiceCapabilities,
                                  struct _tds__GetServiceCapabilitiesResponse *tds__GetServiceCapabilitiesResponse);
//gsoap tds service method-action: GetCapabilities http://www.onvif.org/ver10/device/wsdl/GetCapabilities
int __tds__GetCapabilities(struct _tds__GetCapabilities *tds__GetCapabilities,
                           struct _tds__GetCapabilitiesResponse *tds__GetCapabilitiesResponse);
//gsoap tds service method-action: GetDeviceInformation http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation
int __tds__GetDeviceInformation(struct _tds__GetDeviceInformation *tds__GetDeviceInformation,
                                struct _tds__GetDeviceInformationResponse *tds__GetDeviceInformationResponse);
// The double underscore at the start makes the operation document/literal without an extra
// wrapper: the request struct is itself the body element. soapcpp2 puts a struct soap pointer in
// front of the parameters in the generated code, and the last parameter is the response. The
// implementation has to match that generated form.
int __trt__GetServiceCapabilities(struct _trt__GetServiceCapabilities *trt__GetServiceCapabilities,
                                  struct _trt__GetServiceCapabilitiesResponse *trt__GetServiceCapabilitiesResponse);
int __tr2__GetServiceCapabilities(struct _tr2__GetServiceCapabilities *tr2__GetServiceCapabilities,
                                  struct _tr2__GetServiceCapabilitiesResponse *tr2__GetServiceCapabilitiesResponse);
int __timg__GetServiceCapabilities(struct _timg__GetServiceCapabilities *timg__GetServiceCapabilities,
                                   struct _timg__GetServiceCapabilitiesResponse *timg__GetServiceCapabilitiesResponse);
int __tptz__GetServiceCapabilities(struct _tptz__GetServiceCapabilities *tptz__GetServiceCapabilities,
                                   struct _tptz__GetServiceCapabilitiesResponse *tptz__GetServiceCapabilitiesResponse);
// Goes through the same generated dispatcher as the other services, which tells them apart by the
// element's namespace.
int __tev__GetServiceCapabilities(struct _tev__GetServiceCapabilities *tev__GetServiceCapabilities,
                                  struct _tev__GetServiceCapabilitiesResponse *tev__GetServiceCapabilitiesResponse);
int __tan__GetServiceCapabilities(struct _tan__GetServiceCapabilities *tan__GetServiceCapabilities,
                                  struct _tan__GetServiceCapabilitiesResponse *tan__GetServiceCapabilitiesResponse);

// ---- stream and snapshot URIs

struct tt__MediaUri {
    // The address and how long it holds. The flags are required and say whether a new connection
    // or a reboot makes the address void.
    char *Uri 1;
    bool InvalidAfterConnect 1;
    bool InvalidAfterReboot 1;
    // An XML duration kept as text, for example PT60S for sixty seconds. soapcpp2 neither checks
    // nor converts it.
    char *Timeout 1;
};
// The token selects a media profile. It is a plain string, so whether it exists is for the
// operation to find out.
struct _trt__GetSnapshotUri {
    char *ProfileToken 1;
};
// Wraps the address in the record with its validity, whereas the media2 response below returns the
// bare text.
struct _trt__GetSnapshotUriResponse {
    struct tt__MediaUri *MediaUri 1;
};
// Names the transport in one string, where the media request of the same name uses the nested
// StreamSetup record with enumerations.
struct _tr2__GetStreamUri {
    char *Protocol 1;
    char *ProfileToken 1;
};
// Just the address; media2 gives no validity or timeout with it.
struct _tr2__GetStreamUriResponse {
    char *Uri 1;
};
struct _tr2__GetSnapshotUri {
    char *ProfileToken 1;
};
// Has the same content as the stream response but stays a type of its own, because the type's name
// decides the element's name.
struct _tr2__GetSnapshotUriResponse {
    char *Uri 1;
};
int __trt__GetSnapshotUri(struct _trt__GetSnapshotUri *trt__GetSnapshotUri,
                          struct _trt__GetSnapshotUriResponse *trt__GetSnapshotUriResponse);
int __tr2__GetStreamUri(struct _tr2__GetStreamUri *tr2__GetStreamUri, struct _tr2__GetStreamUriResponse *tr2__GetStreamUriResponse);
int __tr2__GetSnapshotUri(struct _tr2__GetSnapshotUri *tr2__GetSnapshotUri,
                          struct _tr2__GetSnapshotUriResponse *tr2__GetSnapshotUriResponse);
// The answer carries nothing, so success is shown by the empty response element alone.
struct _trt__StartMulticastStreaming {
    char *ProfileToken 1;
};
struct _trt__StartMulticastStreamingResponse {
    char *__dummy 0;
};
// One codec and how many encoders can run with it. The codec is text, so names beyond the media
// service's enumeration fit in.
struct tr2__EncoderInstance {
    char *Encoding 1;
    int Number 1;
};
// The breakdown by codec is optional while Total is required. Total is its own value and is not
// derived from the list by the generated code.
struct tr2__EncoderInstanceInfo {
    int __sizeCodec;
    struct tr2__EncoderInstance *Codec 0;
    int Total 1;
};
// Asks by configuration and not by profile, as the media counterpart below does.
struct _tr2__GetVideoEncoderInstances {
    char *ConfigurationToken 1;
};
struct _tr2__GetVideoEncoderInstancesResponse {
    struct tr2__EncoderInstanceInfo *Info 1;
};
struct _trt__GetGuaranteedNumberOfVideoEncoderInstances {
    char *ConfigurationToken 1;
};
// TotalNumber is a plain int and always written. The three numbers per codec are pointers, so they
// can be left out when no split is given.
struct _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse {
    int TotalNumber 1;
    int *JPEG 0;
    int *H264 0;
    int *MPEG4 0;
};
int __trt__StartMulticastStreaming(struct _trt__StartMulticastStreaming *trt__StartMulticastStreaming,
                                   struct _trt__StartMulticastStreamingResponse *trt__StartMulticastStreamingResponse);
int __tr2__GetVideoEncoderInstances(struct _tr2__GetVideoEncoderInstances *tr2__GetVideoEncoderInstances,
                                    struct _tr2__GetVideoEncoderInstancesResponse *tr2__GetVideoEncoderInstancesResponse);
// This entry fills the total only; the numbers per codec are omitted from the answer while their
// pointers are null.
int __trt__GetGuaranteedNumberOfVideoEncoderInstances(
    struct _trt__GetGuaranteedNumberOfVideoEncoderInstances *trt__GetGuaranteedNumberOfVideoEncoderInstances,
    struct _trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse
        *trt__GetGuaranteedNumberOfVideoEncoderInstancesResponse);

// ---- media profiles, sources, configurations and options (media, media2, PTZ, imaging,
// analytics, device IO). Element order follows the published schema sequences.

//gsoap tmd  schema namespace: http://www.onvif.org/ver10/deviceIO/wsdl
//gsoap tmd  schema elementForm: qualified
//gsoap tmd  schema attributeForm: unqualified

enum tt__VideoEncoding { tt__VideoEncoding__JPEG = 0, tt__VideoEncoding__MPEG4 = 1, tt__VideoEncoding__H264 = 2 };
// The numeric values of this and the enumerations after it are private to the program; XML carries
// the names. Whoever converts to or from device settings must go by the enumerators and not assume
// that the numbers match.
enum tt__Mpeg4Profile { tt__Mpeg4Profile__SP = 0, tt__Mpeg4Profile__ASP = 1 };
// Baseline is 0, so it is what a zeroed record shows when the profile is not set explicitly.
enum tt__H264Profile {
    tt__H264Profile__Baseline = 0,
    tt__H264Profile__Main = 1,
    tt__H264Profile__Extended = 2,
    tt__H264Profile__High = 3
};
// Used by the media service. The media2 types name the audio codec in a string instead.
enum tt__AudioEncoding { tt__AudioEncoding__G711 = 0, tt__AudioEncoding__G726 = 1, tt__AudioEncoding__AAC = 2 };
// Decides which address member of tt__IPAddress is meant.
enum tt__IPType { tt__IPType__IPv4 = 0, tt__IPType__IPv6 = 1 };
// Three states; AUTO is a value of its own and is not the same as a missing Rotate element.
enum tt__RotateMode { tt__RotateMode__OFF = 0, tt__RotateMode__ON = 1, tt__RotateMode__AUTO = 2 };
enum tt__SceneOrientationMode { tt__SceneOrientationMode__MANUAL = 0, tt__SceneOrientationMode__AUTO = 1 };
// OFF is 0 here, as in the wide dynamic mode, while the IR cut filter starts with ON. A zeroed
// field therefore does not mean the same thing everywhere.
enum tt__BacklightCompensationMode { tt__BacklightCompensationMode__OFF = 0, tt__BacklightCompensationMode__ON = 1 };
// AUTO is 0 for exposure, focus and white balance, so records zeroed at the start read as
// automatic.
enum tt__ExposureMode { tt__ExposureMode__AUTO = 0, tt__ExposureMode__MANUAL = 1 };
enum tt__ExposurePriority { tt__ExposurePriority__LowNoise = 0, tt__ExposurePriority__FrameRate = 1 };
enum tt__AutoFocusMode { tt__AutoFocusMode__AUTO = 0, tt__AutoFocusMode__MANUAL = 1 };
// The first value is ON, so a forgotten assignment reports the filter as active and not as off or
// automatic.
enum tt__IrCutFilterMode { tt__IrCutFilterMode__ON = 0, tt__IrCutFilterMode__OFF = 1, tt__IrCutFilterMode__AUTO = 2 };
enum tt__WideDynamicMode { tt__WideDynamicMode__OFF = 0, tt__WideDynamicMode__ON = 1 };
enum tt__WhiteBalanceMode { tt__WhiteBalanceMode__AUTO = 0, tt__WhiteBalanceMode__MANUAL = 1 };

// Position and size as four required integer attributes, used for the bounds of a video source
// configuration.
struct tt__IntRectangle {
    @int x 1;
    @int y 1;
    @int width 1;
    @int height 1;
};
// A closed pair of limits. Nothing here checks that Min does not exceed Max.
struct tt__IntRange {
    int Min 1;
    int Max 1;
};
struct tt__FloatRange {
    float Min 1;
    float Max 1;
};
// Durations as text, so the two ends cannot be compared as strings; PT5S sorts after PT10S though
// it is shorter.
struct tt__DurationRange {
    char *Min 1;
    char *Max 1;
};
// Width and height as elements. The media2 forms use tt__VideoResolution2, a separate type with
// the same members, so the two cannot be assigned to each other.
struct tt__VideoResolution {
    int Width 1;
    int Height 1;
};
// Floating point edges, each optional, used as the exposure window. Unlike tt__IntRectangle it
// gives four sides and not an origin with a size.
struct tt__Rectangle {
    @float *bottom 0;
    @float *top 0;
    @float *right 0;
    @float *left 0;
};

// -- imaging settings (the 1.0 form inside a video source, the 2.0 form of the imaging service)
struct tt__BacklightCompensation {
    // The mode is an enumeration and the level is required, so this 1.0 form has to send a level
    // even when the mode is OFF. The 2.0 form below makes it optional.
    enum tt__BacklightCompensationMode Mode 1;
    float Level 1;
};
// The 1.0 form requires every value, automatic and manual ones alike, and also the window. Code
// filling it must supply all of them, whatever the mode is.
struct tt__Exposure {
    enum tt__ExposureMode Mode 1;
    enum tt__ExposurePriority Priority 1;
    struct tt__Rectangle *Window 1;
    float MinExposureTime 1;
    float MaxExposureTime 1;
    float MinGain 1;
    float MaxGain 1;
    float MinIris 1;
    float MaxIris 1;
    // ExposureTime, Gain and Iris are the fixed values that go with the manual mode; the Min and
    // Max pairs above limit the automatic one.
    float ExposureTime 1;
    float Gain 1;
    float Iris 1;
};
// Same shape as the backlight record, with an enumeration of its own.
struct tt__WideDynamicRange {
    enum tt__WideDynamicMode Mode 1;
    float Level 1;
};
// Both gains are required here, also in automatic mode.
struct tt__WhiteBalance {
    enum tt__WhiteBalanceMode Mode 1;
    float CrGain 1;
    float CbGain 1;
};
// Each setting is a pointer, so one the source does not have is left out. The scalar settings need
// storage for the float they point to, which has to last until the response is written.
struct tt__ImagingSettings {
    struct tt__BacklightCompensation *BacklightCompensation 0;
    float *Brightness 0;
    float *ColorSaturation 0;
    float *Contrast 0;
    struct tt__Exposure *Exposure 0;
    enum tt__IrCutFilterMode *IrCutFilter 0;
    float *Sharpness 0;
    struct tt__WideDynamicRange *WideDynamicRange 0;
    struct tt__WhiteBalance *WhiteBalance 0;
};
// The token is an attribute while the other values are elements. It is the key that configurations
// refer to in their SourceToken.
struct tt__VideoSource {
    float Framerate 1;
    struct tt__VideoResolution *Resolution 1;
    struct tt__ImagingSettings *Imaging 0;
    @char *token 1;
};
// Describes an input by its number of channels; the token links it to the audio source
// configurations.
struct tt__AudioSource {
    int Channels 1;
    @char *token 1;
};
// Has nothing but its token, so the response element is an empty tag with one attribute.
struct tt__AudioOutput {
    @char *token 1;
};

// In the 2.0 form the level is a pointer. Sending just the mode is allowed, and a reader must test
// for null before using the level.
struct tt__BacklightCompensation20 {
    enum tt__BacklightCompensationMode Mode 1;
    float *Level 0;
};
// Same values as tt__Exposure with the numbers optional and without priority and window. Null
// means not stated, which differs from a pointer to 0.
struct tt__Exposure20 {
    enum tt__ExposureMode Mode 1;
    float *MinExposureTime 0;
    float *MaxExposureTime 0;
    float *MinGain 0;
    float *MaxGain 0;
    float *MinIris 0;
    float *MaxIris 0;
    float *ExposureTime 0;
    float *Gain 0;
    float *Iris 0;
};
// Reduced to the mode; the speed of a focus movement is part of the move requests further down.
struct tt__FocusConfiguration20 {
    enum tt__AutoFocusMode AutoFocusMode 1;
};
struct tt__WideDynamicRange20 {
    enum tt__WideDynamicMode Mode 1;
    float *Level 0;
};
// The gains belong to the manual mode and can stay out in automatic mode.
struct tt__WhiteBalance20 {
    enum tt__WhiteBalanceMode Mode 1;
    float *CrGain 0;
    float *CbGain 0;
};
struct tt__ImagingSettings20 {
    struct tt__BacklightCompensation20 *BacklightCompensation 0;
    float *Brightness 0;
    float *ColorSaturation 0;
    float *Contrast 0;
    struct tt__Exposure20 *Exposure 0;
    struct tt__FocusConfiguration20 *Focus 0;
    float *Sharpness 0;
    struct tt__WideDynamicRange20 *WideDynamicRange 0;
    struct tt__WhiteBalance20 *WhiteBalance 0;
};
// The range of speeds a client may use in a continuous focus move.
struct tt__ContinuousFocusOptions {
    struct tt__FloatRange *Speed 1;
};
// Has a member for the continuous move alone, so absolute and relative moves cannot be announced
// through this record.
struct tt__MoveOptions20 {
    struct tt__ContinuousFocusOptions *Continuous 0;
};

// -- configurations
struct tt__Rotate {
    // Only the mode is modelled; a rotation angle has no member here.
    enum tt__RotateMode Mode 1;
};
// Rotation came in with a later schema revision and so sits in the extension, one pointer level
// further down.
struct tt__VideoSourceConfigurationExtension {
    struct tt__Rotate *Rotate 0;
};
// Ties a source to a cut-out of its image. SourceToken names the physical source and token names
// this configuration; mixing up the two leads to lookups in the wrong list.
struct tt__VideoSourceConfiguration {
    char *Name 1;
    // How many profiles use the configuration. It is information for the client and plays no part
    // in reading or writing the message.
    int UseCount 1;
    char *SourceToken 1;
    struct tt__IntRectangle *Bounds 1;
    struct tt__VideoSourceConfigurationExtension *Extension 0;
    @char *token 1;
};
// The audio counterpart, which needs no bounds.
struct tt__AudioSourceConfiguration {
    char *Name 1;
    int UseCount 1;
    char *SourceToken 1;
    @char *token 1;
};
// Type says which of the two texts is valid, and the other is left null. The struct does not
// enforce this, so a reader should choose by Type and still test the pointer.
struct tt__IPAddress {
    enum tt__IPType Type 1;
    char *IPv4Address 0;
    char *IPv6Address 0;
};
// Destination of a multicast stream. All members are required, including the address pointer, so a
// configuration without multicast still has to fill the record where its parent demands one.
struct tt__MulticastConfiguration {
    struct tt__IPAddress *Address 1;
    int Port 1;
    int TTL 1;
    bool AutoStart 1;
};
// The frame rate is an integer here and a float in media2. A rate such as 12.5 therefore cannot be
// given exactly through the media service.
struct tt__VideoRateControl {
    int FrameRateLimit 1;
    int EncodingInterval 1;
    int BitrateLimit 1;
};
// Codec details for MPEG4; the name of the second member repeats the codec because the schema
// element is called so.
struct tt__Mpeg4Configuration {
    int GovLength 1;
    enum tt__Mpeg4Profile Mpeg4Profile 1;
};
// GovLength is the distance between key frames, counted in frames. In the media2 configuration it
// is an attribute of the encoder itself.
struct tt__H264Configuration {
    int GovLength 1;
    enum tt__H264Profile H264Profile 1;
};
// Encoding is an enumeration of JPEG, MPEG4 and H264, so other codecs cannot be expressed in this
// form. The details go into the member of the matching codec; JPEG has none.
struct tt__VideoEncoderConfiguration {
    char *Name 1;
    int UseCount 1;
    enum tt__VideoEncoding Encoding 1;
    struct tt__VideoResolution *Resolution 1;
    float Quality 1;
    // Optional as a whole: when it is null, no limits on rate or bitrate are stated.
    struct tt__VideoRateControl *RateControl 0;
    struct tt__Mpeg4Configuration *MPEG4 0;
    struct tt__H264Configuration *H264 0;
    // Required here while the media2 encoder configuration makes it optional.
    struct tt__MulticastConfiguration *Multicast 1;
    char *SessionTimeout 1;
    @char *token 1;
};
// Bitrate and sample rate are single numbers; the permitted combinations are listed by the options
// operation.
struct tt__AudioEncoderConfiguration {
    char *Name 1;
    int UseCount 1;
    enum tt__AudioEncoding Encoding 1;
    int Bitrate 1;
    int SampleRate 1;
    struct tt__MulticastConfiguration *Multicast 1;
    char *SessionTimeout 1;
    @char *token 1;
};
// A name and a value, both text. Numbers and bools are written as strings, and the matching
// description tells their type.
struct _tt__ItemList_SimpleItem {
    @char *Name 1;
    @char *Value 1;
};
// A value that is a whole XML fragment. _XML is copied into the message as it stands, without
// escaping, so it has to be well formed and use prefixes that are bound in the envelope.
struct _tt__ItemList_ElementItem {
    _XML __any;
    @char *Name 1;
};
// Two independent arrays, each with its count in front. Either may be empty; a reader must go by
// the counts and not by an end marker.
struct tt__ItemList {
    int __sizeSimpleItem;
    struct _tt__ItemList_SimpleItem *SimpleItem 0;
    int __sizeElementItem;
    struct _tt__ItemList_ElementItem *ElementItem 0;
};
// A rule or an analytics module: Name identifies the instance, Type its kind, and the settings are
// in Parameters, which is required even when there are none to list.
struct tt__Config {
    struct tt__ItemList *Parameters 1;
    @char *Name 1;
    @char *Type 1;
};
// Modules are held by value in one block, so growing the list means allocating a new array and
// copying.
struct tt__AnalyticsEngineConfiguration {
    int __sizeAnalyticsModule;
    struct tt__Config *AnalyticsModule 0;
};
// Same layout as the module list. Rules and modules share tt__Config, and the list they are in
// tells which they are.
struct tt__RuleEngineConfiguration {
    int __sizeRule;
    struct tt__Config *Rule 0;
};
// Both engine records are required, so a configuration without rules needs an empty rule record
// and not a null pointer.
struct tt__VideoAnalyticsConfiguration {
    char *Name 1;
    int UseCount 1;
    struct tt__AnalyticsEngineConfiguration *AnalyticsEngineConfiguration 1;
    struct tt__RuleEngineConfiguration *RuleEngineConfiguration 1;
    @char *token 1;
};
// Has no codec: it describes the metadata stream with the same multicast and timeout members as
// the encoders.
struct tt__MetadataConfiguration {
    char *Name 1;
    int UseCount 1;
    struct tt__MulticastConfiguration *Multicast 1;
    char *SessionTimeout 1;
    @char *token 1;
};
// OutputToken names the physical output and token this configuration. SendPrimacy is text and may
// be missing.
struct tt__AudioOutputConfiguration {
    char *Name 1;
    int UseCount 1;
    char *OutputToken 1;
    char *SendPrimacy 0;
    // A level within the range given by OutputLevelRange in the options.
    int OutputLevel 1;
    @char *token 1;
};
// Carries no decoding parameters. What can be decoded is listed through the decoder options
// operation of media2.
struct tt__AudioDecoderConfiguration {
    char *Name 1;
    int UseCount 1;
    @char *token 1;
};

// -- PTZ configurations and options
struct tt__Vector2D {
    // Coordinates are attributes. The meaning of x and y depends on the space URI, and a null
    // space leaves the choice to the defaults of the PTZ configuration.
    @float x 1;
    @float y 1;
    @char *space 0;
};
// One axis, used for zoom.
struct tt__Vector1D {
    @float x 1;
    @char *space 0;
};
// Each axis is optional. Null means that the axis was not mentioned, which a move has to keep
// apart from a given speed of 0.
struct tt__PTZSpeed {
    struct tt__Vector2D *PanTilt 0;
    struct tt__Vector1D *Zoom 0;
};
// Names a coordinate space by its URI and gives its limits on both axes.
struct tt__Space2DDescription {
    char *URI 1;
    struct tt__FloatRange *XRange 1;
    struct tt__FloatRange *YRange 1;
};
// The one-axis form, also used for the pan and tilt speed space, where a single speed covers both
// directions.
struct tt__Space1DDescription {
    char *URI 1;
    struct tt__FloatRange *XRange 1;
};
// Limits are expressed as a space with a range, so they are bound to the coordinate system named
// in it.
struct tt__PanTiltLimits {
    struct tt__Space2DDescription *Range 1;
};
struct tt__ZoomLimits {
    struct tt__Space1DDescription *Range 1;
};
// Each kind of movement has its own pair of default spaces, one for pan and tilt and one for zoom.
struct tt__PTZConfiguration {
    char *Name 1;
    int UseCount 1;
    char *NodeToken 1;
    // The spelling PantTilt is that of the published ONVIF schema. The member's name becomes the
    // element's name, so correcting it here would make clients miss the element.
    char *DefaultAbsolutePantTiltPositionSpace 0;
    char *DefaultAbsoluteZoomPositionSpace 0;
    char *DefaultRelativePanTiltTranslationSpace 0;
    char *DefaultRelativeZoomTranslationSpace 0;
    char *DefaultContinuousPanTiltVelocitySpace 0;
    char *DefaultContinuousZoomVelocitySpace 0;
    struct tt__PTZSpeed *DefaultPTZSpeed 0;
    // A duration as text; it applies to continuous moves that come without a Timeout.
    char *DefaultPTZTimeout 0;
    struct tt__PanTiltLimits *PanTiltLimits 0;
    struct tt__ZoomLimits *ZoomLimits 0;
    @char *token 1;
};
// Eight arrays, each preceded by its own count, since one axis group may support several spaces.
// The position, translation and velocity spaces of pan and tilt are two-dimensional; zoom and the
// speeds are one-dimensional.
struct tt__PTZSpaces {
    int __sizeAbsolutePanTiltPositionSpace;
    struct tt__Space2DDescription *AbsolutePanTiltPositionSpace 0;
    int __sizeAbsoluteZoomPositionSpace;
    struct tt__Space1DDescription *AbsoluteZoomPositionSpace 0;
    int __sizeRelativePanTiltTranslationSpace;
    struct tt__Space2DDescription *RelativePanTiltTranslationSpace 0;
    int __sizeRelativeZoomTranslationSpace;
    struct tt__Space1DDescription *RelativeZoomTranslationSpace 0;
    int __sizeContinuousPanTiltVelocitySpace;
    struct tt__Space2DDescription *ContinuousPanTiltVelocitySpace 0;
    int __sizeContinuousZoomVelocitySpace;
    struct tt__Space1DDescription *ContinuousZoomVelocitySpace 0;
    int __sizePanTiltSpeedSpace;
    struct tt__Space1DDescription *PanTiltSpeedSpace 0;
    int __sizeZoomSpeedSpace;
    struct tt__Space1DDescription *ZoomSpeedSpace 0;
};
// The spaces and the permitted timeout range, both required.
struct tt__PTZConfigurationOptions {
    struct tt__PTZSpaces *Spaces 1;
    struct tt__DurationRange *PTZTimeout 1;
};

// -- option sets of the media service
struct tt__JpegOptions {
    // A resolution is offered as one width and height pair, so clients must pick an entry and not
    // mix values of two entries.
    int __sizeResolutionsAvailable;
    struct tt__VideoResolution *ResolutionsAvailable 1;
    struct tt__IntRange *FrameRateRange 1;
    struct tt__IntRange *EncodingIntervalRange 1;
};
// Adds the GOV length range and the list of profiles to what JPEG offers.
struct tt__H264Options {
    int __sizeResolutionsAvailable;
    struct tt__VideoResolution *ResolutionsAvailable 1;
    struct tt__IntRange *GovLengthRange 1;
    struct tt__IntRange *FrameRateRange 1;
    struct tt__IntRange *EncodingIntervalRange 1;
    // The array elements are enumeration values, stored one after another; each becomes an element
    // of its own in XML.
    int __sizeH264ProfilesSupported;
    enum tt__H264Profile *H264ProfilesSupported 0;
};
// Repeats tt__JpegOptions and adds a required BitrateRange. The schema could not extend the old
// type in place, so the fuller copy goes into the extension.
struct tt__JpegOptions2 {
    int __sizeResolutionsAvailable;
    struct tt__VideoResolution *ResolutionsAvailable 1;
    struct tt__IntRange *FrameRateRange 1;
    struct tt__IntRange *EncodingIntervalRange 1;
    struct tt__IntRange *BitrateRange 1;
};
// The H264 options with BitrateRange appended at the end. A server that fills both forms should
// keep the shared values the same.
struct tt__H264Options2 {
    int __sizeResolutionsAvailable;
    struct tt__VideoResolution *ResolutionsAvailable 1;
    struct tt__IntRange *GovLengthRange 1;
    struct tt__IntRange *FrameRateRange 1;
    struct tt__IntRange *EncodingIntervalRange 1;
    int __sizeH264ProfilesSupported;
    enum tt__H264Profile *H264ProfilesSupported 0;
    struct tt__IntRange *BitrateRange 1;
};
// Holds the forms with bitrate. Clients that do not know it keep using the plain ones in the
// parent.
struct tt__VideoEncoderOptionsExtension {
    struct tt__JpegOptions2 *JPEG 0;
    struct tt__H264Options2 *H264 0;
};
// One set of options with a pointer per codec; a codec that cannot be chosen stays null. Media2
// returns a list with one entry per codec instead.
struct tt__VideoEncoderConfigurationOptions {
    struct tt__IntRange *QualityRange 1;
    struct tt__JpegOptions *JPEG 0;
    struct tt__H264Options *H264 0;
    struct tt__VideoEncoderOptionsExtension *Extension 0;
};
// Four ranges: where the rectangle may start and how large it may be. Each is checked on its own
// here, so the combined limit of position plus size is not expressed.
struct tt__IntRectangleRange {
    struct tt__IntRange *XRange 1;
    struct tt__IntRange *YRange 1;
    struct tt__IntRange *WidthRange 1;
    struct tt__IntRange *HeightRange 1;
};
// Lists the permitted modes; a source that cannot rotate omits the whole record through its
// parent's pointer.
struct tt__RotateOptions {
    int __sizeMode;
    enum tt__RotateMode *Mode 1;
};
// An extension inside an extension, following the nesting of the schema.
struct tt__VideoSourceConfigurationOptionsExtension2 {
    int __sizeSceneOrientationMode;
    enum tt__SceneOrientationMode *SceneOrientationMode 0;
};
// Rotation is offered on this level and the scene orientation one level further down.
struct tt__VideoSourceConfigurationOptionsExtension {
    struct tt__RotateOptions *Rotate 0;
    struct tt__VideoSourceConfigurationOptionsExtension2 *Extension 0;
};
// The sources are an array of strings, hence the double pointer: each entry points to its own text
// and all of them must outlive the response.
struct tt__VideoSourceConfigurationOptions {
    struct tt__IntRectangleRange *BoundsRange 1;
    int __sizeVideoSourceTokensAvailable;
    char **VideoSourceTokensAvailable 1;
    struct tt__VideoSourceConfigurationOptionsExtension *Extension 0;
    // An attribute among elements, and optional.
    @int *MaximumNumberOfProfiles 0;
};
// Values are repeated Items elements, one per number, not a single text with separators.
struct tt__IntList {
    int __sizeItems;
    int *Items 0;
};
// Belongs to a single encoding. Bitrates and sample rates are separate lists, so not every pair
// has to be possible.
struct tt__AudioEncoderConfigurationOption {
    enum tt__AudioEncoding Encoding 1;
    struct tt__IntList *BitrateList 1;
    struct tt__IntList *SampleRateList 1;
};
// One entry per audio encoding; an empty list is valid and leaves the element without content.
struct tt__AudioEncoderConfigurationOptions {
    int __sizeOptions;
    struct tt__AudioEncoderConfigurationOption *Options 0;
};
// Tokens of inputs that can be put into the SourceToken of the configuration.
struct tt__AudioSourceConfigurationOptions {
    int __sizeInputTokensAvailable;
    char **InputTokensAvailable 1;
};
// The two status flags are always written, the two position flags only when their pointers are
// set.
struct tt__PTZStatusFilterOptions {
    bool PanTiltStatusSupported 1;
    bool ZoomStatusSupported 1;
    bool *PanTiltPositionSupported 0;
    bool *ZoomPositionSupported 0;
};
// The filter options are required, so they need a record even for a device without PTZ.
struct tt__MetadataConfigurationOptions {
    struct tt__PTZStatusFilterOptions *PTZStatusFilterOptions 1;
    @bool *GeoLocation 0;
};
// Two string lists and a level range; the primacy list may be missing while the outputs are
// required.
struct tt__AudioOutputConfigurationOptions {
    int __sizeOutputTokensAvailable;
    char **OutputTokensAvailable 1;
    int __sizeSendPrimacyOptions;
    char **SendPrimacyOptions 0;
    struct tt__IntRange *OutputLevelRange 1;
};

// -- media2 forms
struct tt__VideoResolution2 {
    // Same members as tt__VideoResolution but a distinct type, so values have to be copied member
    // by member.
    int Width 1;
    int Height 1;
};
// The frame rate is a float, and the encoding interval of the media form is gone. ConstantBitRate
// is an optional attribute.
struct tt__VideoRateControl2 {
    float FrameRateLimit 1;
    int BitrateLimit 1;
    @bool *ConstantBitRate 0;
};
// The codec is a string, which leaves room for H265 and others without a change of the
// enumeration. GOV length and profile are direct attributes, so there is no record per codec as in
// tt__VideoEncoderConfiguration.
struct tt__VideoEncoder2Configuration {
    char *Name 1;
    int UseCount 1;
    char *Encoding 1;
    struct tt__VideoResolution2 *Resolution 1;
    struct tt__VideoRateControl2 *RateControl 0;
    struct tt__MulticastConfiguration *Multicast 0;
    float Quality 1;
    @char *token 1;
    @int *GovLength 0;
    // The codec profile as text, for example "Main"; converting between the two services means
    // mapping it to the enumeration.
    @char *Profile 0;
};
// Like the media form, but the encoding is text, multicast may be absent and there is no session
// timeout.
struct tt__AudioEncoder2Configuration {
    char *Name 1;
    int UseCount 1;
    char *Encoding 1;
    struct tt__MulticastConfiguration *Multicast 0;
    int Bitrate 1;
    int SampleRate 1;
    @char *token 1;
};
// Describes one encoding; the operation returns several of these.
struct tt__VideoEncoder2ConfigurationOptions {
    char *Encoding 1;
    struct tt__FloatRange *QualityRange 1;
    int __sizeResolutionsAvailable;
    struct tt__VideoResolution2 *ResolutionsAvailable 1;
    struct tt__IntRange *BitrateRange 1;
    // This and the two attributes after it pack several values into one text, for example frame
    // rates separated by blanks. The code that fills them has to format the list itself.
    @char *GovLengthRange 0;
    @char *FrameRatesSupported 0;
    @char *ProfilesSupported 0;
    @bool *ConstantBitRateSupported 0;
};
// Also used to describe the decoders, since the same three facts are needed there.
struct tt__AudioEncoder2ConfigurationOptions {
    char *Encoding 1;
    struct tt__IntList *BitrateList 1;
    struct tt__IntList *SampleRateList 1;
};
// All the configurations a media2 profile can hold, each at most once and null when not assigned.
// Encoders are in the media2 form, the remaining types are shared with the media service.
struct tr2__ConfigurationSet {
    struct tt__VideoSourceConfiguration *VideoSource 0;
    struct tt__AudioSourceConfiguration *AudioSource 0;
    struct tt__VideoEncoder2Configuration *VideoEncoder 0;
    struct tt__AudioEncoder2Configuration *AudioEncoder 0;
    struct tt__VideoAnalyticsConfiguration *Analytics 0;
    struct tt__PTZConfiguration *PTZ 0;
    struct tt__MetadataConfiguration *Metadata 0;
    struct tt__AudioOutputConfiguration *AudioOutput 0;
    struct tt__AudioDecoderConfiguration *AudioDecoder 0;
};
// The configurations are grouped in a record of their own, while tt__Profile holds them directly.
struct tr2__MediaProfile {
    char *Name 1;
    struct tr2__ConfigurationSet *Configurations 0;
    @char *token 1;
    // Says that the profile cannot be deleted. As a pointer it may be left out.
    @bool *fixed 0;
};
// Names a kind of configuration and optionally one instance. The token is missing when the kind
// alone is meant.
struct tr2__ConfigurationRef {
    char *Type 1;
    char *Token 0;
};
// An operating mode of the sensor. Encodings is a single text that can name several codecs.
struct tr2__VideoSourceMode {
    struct tt__VideoResolution2 *MaxResolution 1;
    char *Encodings 1;
    // Tells the client whether switching to this mode restarts the device.
    bool Reboot 1;
    char *Description 0;
    @float *MaxFramerate 0;
    @char *token 1;
    @bool *Enabled 0;
};

// -- media profile
struct tt__ProfileExtension {
    // Audio output and decoder were added later and so sit in the extension, whereas media2 lists
    // them next to the others.
    struct tt__AudioOutputConfiguration *AudioOutputConfiguration 0;
    struct tt__AudioDecoderConfiguration *AudioDecoderConfiguration 0;
};
// The media form of a profile: at most one configuration of each kind, because each has a single
// pointer. This is why the Remove operations below need just the profile's token.
struct tt__Profile {
    char *Name 1;
    struct tt__VideoSourceConfiguration *VideoSourceConfiguration 0;
    struct tt__AudioSourceConfiguration *AudioSourceConfiguration 0;
    struct tt__VideoEncoderConfiguration *VideoEncoderConfiguration 0;
    struct tt__AudioEncoderConfiguration *AudioEncoderConfiguration 0;
    struct tt__VideoAnalyticsConfiguration *VideoAnalyticsConfiguration 0;
    struct tt__PTZConfiguration *PTZConfiguration 0;
    struct tt__MetadataConfiguration *MetadataConfiguration 0;
    struct tt__ProfileExtension *Extension 0;
    @char *token 1;
    @bool *fixed 0;
};
// Counts of the physical connectors, each an optional attribute.
struct tmd__Capabilities {
    @int *VideoSources 0;
    @int *VideoOutputs 0;
    @int *AudioSources 0;
    @int *AudioOutputs 0;
    @int *RelayOutputs 0;
};

struct _trt__GetVideoSources {
    char *__dummy 0;
};
// A count of 0 with an optional array gives a valid empty answer. The same holds for the other
// list responses that follow.
struct _trt__GetVideoSourcesResponse {
    int __sizeVideoSources;
    struct tt__VideoSource *VideoSources 0;
};
struct _trt__GetAudioSources {
    char *__dummy 0;
};
struct _trt__GetAudioSourcesResponse {
    int __sizeAudioSources;
    struct tt__AudioSource *AudioSources 0;
};
struct _trt__GetAudioOutputs {
    char *__dummy 0;
};
struct _trt__GetAudioOutputsResponse {
    int __sizeAudioOutputs;
    struct tt__AudioOutput *AudioOutputs 0;
};
struct _trt__GetProfiles {
    char *__dummy 0;
};
// Each profile is returned in full with its configurations, so the answer grows with both.
// Everything it points to has to stay alive until it is written.
struct _trt__GetProfilesResponse {
    int __sizeProfiles;
    struct tt__Profile *Profiles 0;
};
struct _trt__GetProfile {
    char *ProfileToken 1;
};
// A single profile is required, so an unknown token has to end in a fault and cannot be shown as
// an empty answer.
struct _trt__GetProfileResponse {
    struct tt__Profile *Profile 1;
};
// The client may propose a token; when it is null, the device has to choose one.
struct _trt__CreateProfile {
    char *Name 1;
    char *Token 0;
};
// Returns the whole new profile, where media2 returns only its token.
struct _trt__CreateProfileResponse {
    struct tt__Profile *Profile 1;
};
// A profile marked as fixed is not meant to be deleted; the check belongs to the operation, not to
// this type.
struct _trt__DeleteProfile {
    char *ProfileToken 1;
};
struct _trt__DeleteProfileResponse {
    char *__dummy 0;
};
// The pattern of all the Add requests: the profile to change and the configuration to put into it.
// Each kind has its own element, so the kind is known from the operation and not from the token.
struct _trt__AddVideoSourceConfiguration {
    char *ProfileToken 1;
    char *ConfigurationToken 1;
};
struct _trt__AddVideoSourceConfigurationResponse {
    char *__dummy 0;
};
struct _trt__AddVideoEncoderConfiguration {
    char *ProfileToken 1;
    char *ConfigurationToken 1;
};
struct _trt__AddVideoEncoderConfigurationResponse {
    char *__dummy 0;
};
struct _trt__AddAudioSourceConfiguration {
    char *ProfileToken 1;
    char *ConfigurationToken 1;
};
struct _trt__AddAudioSourceConfigurationResponse {
    char *__dummy 0;
};
struct _trt__AddAudioEncoderConfiguration {
    char *ProfileToken 1;
    char *ConfigurationToken 1;
};
struct _trt__AddAudioEncoderConfigurationResponse {
    char *__dummy 0;
};
// The configuration token comes from the PTZ configurations, which the PTZ service lists.
struct _trt__AddPTZConfiguration {
    char *ProfileToken 1;
    char *ConfigurationToken 1;
};
struct _trt__AddPTZConfigurationResponse {
    char *__dummy 0;
};
// The same two members again, with a token of the analytics configurations.
struct _trt__AddVideoAnalyticsConfiguration {
    char *ProfileToken 1;
    char *ConfigurationToken 1;
};
struct _trt__AddVideoAnalyticsConfigurationResponse {
    char *__dummy 0;
};
struct _trt__AddMetadataConfiguration {
    char *ProfileToken 1;
    char *ConfigurationToken 1;
};
struct _trt__AddMetadataConfigurationResponse {
    char *__dummy 0;
};
struct _trt__AddAudioOutputConfiguration {
    char *ProfileToken 1;
    char *ConfigurationToken 1;
};
struct _trt__AddAudioOutputConfigurationResponse {
    char *__dummy 0;
};
struct _trt__AddAudioDecoderConfiguration {
    char *ProfileToken 1;
    char *ConfigurationToken 1;
};
struct _trt__AddAudioDecoderConfigurationResponse {
    char *__dummy 0;
};
// No configuration token is needed, since the profile holds at most one configuration of the kind.
// The other Remove requests follow this form.
struct _trt__RemoveVideoSourceConfiguration {
    char *ProfileToken 1;
};
struct _trt__RemoveVideoSourceConfigurationResponse {
    char *__dummy 0;
};
struct _trt__RemoveVideoEncoderConfiguration {
    char *ProfileToken 1;
};
struct _trt__RemoveVideoEncoderConfigurationResponse {
    char *__dummy 0;
};
struct _trt__RemoveAudioSourceConfiguration {
    char *ProfileToken 1;
};
struct _trt__RemoveAudioSourceConfigurationResponse {
    char *__dummy 0;
};
struct _trt__RemoveAudioEncoderConfiguration {
    char *ProfileToken 1;
};
struct _trt__RemoveAudioEncoderConfigurationResponse {
    char *__dummy 0;
};
// Takes the PTZ configuration out of the profile; the configuration itself is a separate object
// that other profiles may use.
struct _trt__RemovePTZConfiguration {
    char *ProfileToken 1;
};
struct _trt__RemovePTZConfigurationResponse {
    char *__dummy 0;
};
struct _trt__RemoveMetadataConfiguration {
    char *ProfileToken 1;
};
struct _trt__RemoveMetadataConfigurationResponse {
    char *__dummy 0;
};
struct _trt__RemoveAudioOutputConfiguration {
    char *ProfileToken 1;
};
struct _trt__RemoveAudioOutputConfigurationResponse {
    char *__dummy 0;
};
struct _trt__RemoveAudioDecoderConfiguration {
    char *ProfileToken 1;
};
struct _trt__RemoveAudioDecoderConfigurationResponse {
    char *__dummy 0;
};
// Configurations are read in three ways: all of them, those compatible with a profile, or one by
// its token. The groups for the other kinds repeat this.
struct _trt__GetVideoSourceConfigurations {
    char *__dummy 0;
};
struct _trt__GetVideoSourceConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__VideoSourceConfiguration *Configurations 0;
};
// Takes a profile token, not a configuration token; both are strings, so the compiler does not
// notice a mix-up.
struct _trt__GetCompatibleVideoSourceConfigurations {
    char *ProfileToken 1;
};
// Same content as the full list, yet a separate type is needed because the response element has
// another name.
struct _trt__GetCompatibleVideoSourceConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__VideoSourceConfiguration *Configurations 0;
};
struct _trt__GetVideoSourceConfiguration {
    char *ConfigurationToken 1;
};
// The name is singular and the element required, in contrast to the lists.
struct _trt__GetVideoSourceConfigurationResponse {
    struct tt__VideoSourceConfiguration *Configuration 1;
};
struct _trt__GetVideoEncoderConfigurations {
    char *__dummy 0;
};
// Uses the media form of the encoder, so the codec is limited to the enumeration above.
struct _trt__GetVideoEncoderConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__VideoEncoderConfiguration *Configurations 0;
};
struct _trt__GetCompatibleVideoEncoderConfigurations {
    char *ProfileToken 1;
};
struct _trt__GetCompatibleVideoEncoderConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__VideoEncoderConfiguration *Configurations 0;
};
struct _trt__GetVideoEncoderConfiguration {
    char *ConfigurationToken 1;
};
struct _trt__GetVideoEncoderConfigurationResponse {
    struct tt__VideoEncoderConfiguration *Configuration 1;
};
struct _trt__GetAudioSourceConfigurations {
    char *__dummy 0;
};
struct _trt__GetAudioSourceConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioSourceConfiguration *Configurations 0;
};
struct _trt__GetCompatibleAudioSourceConfigurations {
    char *ProfileToken 1;
};
struct _trt__GetCompatibleAudioSourceConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioSourceConfiguration *Configurations 0;
};
struct _trt__GetAudioSourceConfiguration {
    char *ConfigurationToken 1;
};
struct _trt__GetAudioSourceConfigurationResponse {
    struct tt__AudioSourceConfiguration *Configuration 1;
};
struct _trt__GetAudioEncoderConfigurations {
    char *__dummy 0;
};
// Audio encoders in the media form, again with the codec as an enumeration.
struct _trt__GetAudioEncoderConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioEncoderConfiguration *Configurations 0;
};
struct _trt__GetCompatibleAudioEncoderConfigurations {
    char *ProfileToken 1;
};
struct _trt__GetCompatibleAudioEncoderConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioEncoderConfiguration *Configurations 0;
};
struct _trt__GetAudioEncoderConfiguration {
    char *ConfigurationToken 1;
};
struct _trt__GetAudioEncoderConfigurationResponse {
    struct tt__AudioEncoderConfiguration *Configuration 1;
};
struct _trt__GetVideoAnalyticsConfigurations {
    char *__dummy 0;
};
// Each entry contains its complete module and rule lists, not just a reference to them.
struct _trt__GetVideoAnalyticsConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__VideoAnalyticsConfiguration *Configurations 0;
};
struct _trt__GetCompatibleVideoAnalyticsConfigurations {
    char *ProfileToken 1;
};
struct _trt__GetCompatibleVideoAnalyticsConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__VideoAnalyticsConfiguration *Configurations 0;
};
struct _trt__GetVideoAnalyticsConfiguration {
    char *ConfigurationToken 1;
};
struct _trt__GetVideoAnalyticsConfigurationResponse {
    struct tt__VideoAnalyticsConfiguration *Configuration 1;
};
struct _trt__GetMetadataConfigurations {
    char *__dummy 0;
};
struct _trt__GetMetadataConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__MetadataConfiguration *Configurations 0;
};
struct _trt__GetCompatibleMetadataConfigurations {
    char *ProfileToken 1;
};
struct _trt__GetCompatibleMetadataConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__MetadataConfiguration *Configurations 0;
};
struct _trt__GetMetadataConfiguration {
    char *ConfigurationToken 1;
};
struct _trt__GetMetadataConfigurationResponse {
    struct tt__MetadataConfiguration *Configuration 1;
};
struct _trt__GetAudioOutputConfigurations {
    char *__dummy 0;
};
struct _trt__GetAudioOutputConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioOutputConfiguration *Configurations 0;
};
struct _trt__GetCompatibleAudioOutputConfigurations {
    char *ProfileToken 1;
};
struct _trt__GetCompatibleAudioOutputConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioOutputConfiguration *Configurations 0;
};
struct _trt__GetAudioOutputConfiguration {
    char *ConfigurationToken 1;
};
struct _trt__GetAudioOutputConfigurationResponse {
    struct tt__AudioOutputConfiguration *Configuration 1;
};
struct _trt__GetAudioDecoderConfigurations {
    char *__dummy 0;
};
// The entries carry just name, use count and token.
struct _trt__GetAudioDecoderConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioDecoderConfiguration *Configurations 0;
};
struct _trt__GetCompatibleAudioDecoderConfigurations {
    char *ProfileToken 1;
};
struct _trt__GetCompatibleAudioDecoderConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioDecoderConfiguration *Configurations 0;
};
struct _trt__GetAudioDecoderConfiguration {
    char *ConfigurationToken 1;
};
struct _trt__GetAudioDecoderConfigurationResponse {
    struct tt__AudioDecoderConfiguration *Configuration 1;
};
// Setting replaces the configuration as a whole: the token inside it says which one is meant.
// ForcePersistence is a required flag of the media service; the media2 counterparts do not have
// it.
struct _trt__SetVideoSourceConfiguration {
    struct tt__VideoSourceConfiguration *Configuration 1;
    bool ForcePersistence 1;
};
struct _trt__SetVideoSourceConfigurationResponse {
    char *__dummy 0;
};
// The source is changed through SourceToken within the record; the token attribute stays the key.
struct _trt__SetAudioSourceConfiguration {
    struct tt__AudioSourceConfiguration *Configuration 1;
    bool ForcePersistence 1;
};
struct _trt__SetAudioSourceConfigurationResponse {
    char *__dummy 0;
};
// The values should be among those offered by the options operation for the same configuration.
struct _trt__SetAudioEncoderConfiguration {
    struct tt__AudioEncoderConfiguration *Configuration 1;
    bool ForcePersistence 1;
};
struct _trt__SetAudioEncoderConfigurationResponse {
    char *__dummy 0;
};
// Carries the modules and rules along with the rest, next to the more specific Modify operations
// of the analytics service.
struct _trt__SetVideoAnalyticsConfiguration {
    struct tt__VideoAnalyticsConfiguration *Configuration 1;
    bool ForcePersistence 1;
};
struct _trt__SetVideoAnalyticsConfigurationResponse {
    char *__dummy 0;
};
struct _trt__SetMetadataConfiguration {
    struct tt__MetadataConfiguration *Configuration 1;
    bool ForcePersistence 1;
};
struct _trt__SetMetadataConfigurationResponse {
    char *__dummy 0;
};
// Output level and primacy are set here, within the limits given by the output options.
struct _trt__SetAudioOutputConfiguration {
    struct tt__AudioOutputConfiguration *Configuration 1;
    bool ForcePersistence 1;
};
struct _trt__SetAudioOutputConfigurationResponse {
    char *__dummy 0;
};
// Both tokens are optional and limit the answer to a configuration or a profile. With neither, the
// options are general, so the operation must accept null for both.
struct _trt__GetVideoEncoderConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _trt__GetVideoEncoderConfigurationOptionsResponse {
    struct tt__VideoEncoderConfigurationOptions *Options 1;
};
struct _trt__GetVideoSourceConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
// One record that covers the request, even when it was not limited by a token.
struct _trt__GetVideoSourceConfigurationOptionsResponse {
    struct tt__VideoSourceConfigurationOptions *Options 1;
};
struct _trt__GetAudioEncoderConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _trt__GetAudioEncoderConfigurationOptionsResponse {
    struct tt__AudioEncoderConfigurationOptions *Options 1;
};
struct _trt__GetAudioSourceConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
// Consists of the list of inputs that may be chosen.
struct _trt__GetAudioSourceConfigurationOptionsResponse {
    struct tt__AudioSourceConfigurationOptions *Options 1;
};
struct _trt__GetMetadataConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _trt__GetMetadataConfigurationOptionsResponse {
    struct tt__MetadataConfigurationOptions *Options 1;
};
struct _trt__GetAudioOutputConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _trt__GetAudioOutputConfigurationOptionsResponse {
    struct tt__AudioOutputConfigurationOptions *Options 1;
};
// The PTZ service names its response elements after the type, PTZConfiguration, and not
// Configurations as media does.
struct _tptz__GetConfigurations {
    char *__dummy 0;
};
struct _tptz__GetConfigurationsResponse {
    int __sizePTZConfiguration;
    struct tt__PTZConfiguration *PTZConfiguration 0;
};
struct _tptz__GetCompatibleConfigurations {
    char *ProfileToken 1;
};
struct _tptz__GetCompatibleConfigurationsResponse {
    int __sizePTZConfiguration;
    struct tt__PTZConfiguration *PTZConfiguration 0;
};
// The token element is PTZConfigurationToken here but ConfigurationToken in the options request
// below. The names are part of the protocol, so they must not be made uniform.
struct _tptz__GetConfiguration {
    char *PTZConfigurationToken 1;
};
struct _tptz__GetConfigurationResponse {
    struct tt__PTZConfiguration *PTZConfiguration 1;
};
// The token is required, unlike in the options requests of the media service.
struct _tptz__GetConfigurationOptions {
    char *ConfigurationToken 1;
};
struct _tptz__GetConfigurationOptionsResponse {
    struct tt__PTZConfigurationOptions *PTZConfigurationOptions 1;
};
// Takes the whole configuration with the persistence flag, in the same way as the media setters.
struct _tptz__SetConfiguration {
    struct tt__PTZConfiguration *PTZConfiguration 1;
    bool ForcePersistence 1;
};
struct _tptz__SetConfigurationResponse {
    char *__dummy 0;
};
// The imaging service works on the video source itself, so the token is that of the source and not
// of a source configuration.
struct _timg__GetImagingSettings {
    char *VideoSourceToken 1;
};
// Uses the 2.0 form; the 1.0 form appears only inside tt__VideoSource.
struct _timg__GetImagingSettingsResponse {
    struct tt__ImagingSettings20 *ImagingSettings 1;
};
struct _timg__GetMoveOptions {
    char *VideoSourceToken 1;
};
// The record is required even when no kind of move is offered, in which case it is empty.
struct _timg__GetMoveOptionsResponse {
    struct tt__MoveOptions20 *MoveOptions 1;
};
// The token is declared optional, so the operation can meet a null and has to deal with it.
struct _tan__GetRules {
    char *ConfigurationToken 0;
};
struct _tan__GetRulesResponse {
    int __sizeRule;
    struct tt__Config *Rule 0;
};
struct _tan__GetAnalyticsModules {
    char *ConfigurationToken 0;
};
struct _tan__GetAnalyticsModulesResponse {
    int __sizeAnalyticsModule;
    struct tt__Config *AnalyticsModule 0;
};
// The count stands between the token and the array because it has to be directly before its
// pointer. Each rule is found by its Name.
struct _tan__ModifyRules {
    char *ConfigurationToken 0;
    int __sizeRule;
    struct tt__Config *Rule 0;
};
struct _tan__ModifyRulesResponse {
    char *__dummy 0;
};
// Same form as ModifyRules with the modules as content.
struct _tan__ModifyAnalyticsModules {
    char *ConfigurationToken 0;
    int __sizeAnalyticsModule;
    struct tt__Config *AnalyticsModule 0;
};
struct _tan__ModifyAnalyticsModulesResponse {
    char *__dummy 0;
};
struct _tmd__GetServiceCapabilities {
    char *__dummy 0;
};
// The device IO service reports its connectors in its own capabilities type.
struct _tmd__GetServiceCapabilitiesResponse {
    struct tmd__Capabilities *Capabilities 1;
};
struct _tmd__GetVideoSources {
    char *__dummy 0;
};
// Returns tokens only; the details come from the media service's GetVideoSources.
struct _tmd__GetVideoSourcesResponse {
    int __sizeToken;
    char **Token 0;
};
// A media2 profile can be created together with its configurations, so no separate Add calls are
// needed.
struct _tr2__CreateProfile {
    char *Name 1;
    int __sizeConfiguration;
    struct tr2__ConfigurationRef *Configuration 0;
};
// Just the new token. A client that wants the content has to ask with GetProfiles.
struct _tr2__CreateProfileResponse {
    char *Token 1;
};
// Token limits the answer to one profile. Type is a repeated string naming the kinds of
// configuration to include, and a count of 0 means that none was named.
struct _tr2__GetProfiles {
    char *Token 0;
    int __sizeType;
    char **Type 0;
};
struct _tr2__GetProfilesResponse {
    int __sizeProfiles;
    struct tr2__MediaProfile *Profiles 0;
};
struct _tr2__DeleteProfile {
    char *Token 1;
};
struct _tr2__DeleteProfileResponse {
    char *__dummy 0;
};
// Adds several configurations in one call and can rename the profile. Name is null when the old
// name should stay.
struct _tr2__AddConfiguration {
    char *ProfileToken 1;
    char *Name 0;
    int __sizeConfiguration;
    struct tr2__ConfigurationRef *Configuration 0;
};
struct _tr2__AddConfigurationResponse {
    char *__dummy 0;
};
// Each reference tells by its Type what to remove, which one operation needs in order to cover all
// kinds.
struct _tr2__RemoveConfiguration {
    char *ProfileToken 1;
    int __sizeConfiguration;
    struct tr2__ConfigurationRef *Configuration 0;
};
struct _tr2__RemoveConfigurationResponse {
    char *__dummy 0;
};
// This one request replaces the three reading operations of the media service: both tokens are
// optional and act as filters, and without them the full list is meant.
struct _tr2__GetVideoSourceConfigurations {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _tr2__GetVideoSourceConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__VideoSourceConfiguration *Configurations 0;
};
// No persistence flag, so the implementation cannot take the choice from the client as in the
// media service.
struct _tr2__SetVideoSourceConfiguration {
    struct tt__VideoSourceConfiguration *Configuration 1;
};
struct _tr2__SetVideoSourceConfigurationResponse {
    char *__dummy 0;
};
struct _tr2__GetVideoEncoderConfigurations {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
// Entries are in the media2 form, with text codecs and attributes for GOV length and profile.
struct _tr2__GetVideoEncoderConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__VideoEncoder2Configuration *Configurations 0;
};
// The same configuration is also visible through the media service, in the other form.
struct _tr2__SetVideoEncoderConfiguration {
    struct tt__VideoEncoder2Configuration *Configuration 1;
};
struct _tr2__SetVideoEncoderConfigurationResponse {
    char *__dummy 0;
};
struct _tr2__GetAudioSourceConfigurations {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _tr2__GetAudioSourceConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioSourceConfiguration *Configurations 0;
};
struct _tr2__SetAudioSourceConfiguration {
    struct tt__AudioSourceConfiguration *Configuration 1;
};
struct _tr2__SetAudioSourceConfigurationResponse {
    char *__dummy 0;
};
struct _tr2__GetAudioEncoderConfigurations {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _tr2__GetAudioEncoderConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioEncoder2Configuration *Configurations 0;
};
// Uses the media2 audio type, so the codec arrives as text and has to be checked by the operation.
struct _tr2__SetAudioEncoderConfiguration {
    struct tt__AudioEncoder2Configuration *Configuration 1;
};
struct _tr2__SetAudioEncoderConfigurationResponse {
    char *__dummy 0;
};
struct _tr2__GetMetadataConfigurations {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _tr2__GetMetadataConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__MetadataConfiguration *Configurations 0;
};
struct _tr2__SetMetadataConfiguration {
    struct tt__MetadataConfiguration *Configuration 1;
};
struct _tr2__SetMetadataConfigurationResponse {
    char *__dummy 0;
};
struct _tr2__GetAudioOutputConfigurations {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _tr2__GetAudioOutputConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioOutputConfiguration *Configurations 0;
};
struct _tr2__SetAudioOutputConfiguration {
    struct tt__AudioOutputConfiguration *Configuration 1;
};
struct _tr2__SetAudioOutputConfigurationResponse {
    char *__dummy 0;
};
struct _tr2__GetAudioDecoderConfigurations {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _tr2__GetAudioDecoderConfigurationsResponse {
    int __sizeConfigurations;
    struct tt__AudioDecoderConfiguration *Configurations 0;
};
struct _tr2__SetAudioDecoderConfiguration {
    struct tt__AudioDecoderConfiguration *Configuration 1;
};
struct _tr2__SetAudioDecoderConfigurationResponse {
    char *__dummy 0;
};
struct _tr2__GetVideoEncoderConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
// A list with an entry per encoding, whereas the video source options below are a single record.
struct _tr2__GetVideoEncoderConfigurationOptionsResponse {
    int __sizeOptions;
    struct tt__VideoEncoder2ConfigurationOptions *Options 0;
};
struct _tr2__GetVideoSourceConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
// Shares the options type with the media service, so one builder can serve both.
struct _tr2__GetVideoSourceConfigurationOptionsResponse {
    struct tt__VideoSourceConfigurationOptions *Options 1;
};
struct _tr2__GetAudioEncoderConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
// Again one entry per encoding, each with its own bitrate and sample rate lists.
struct _tr2__GetAudioEncoderConfigurationOptionsResponse {
    int __sizeOptions;
    struct tt__AudioEncoder2ConfigurationOptions *Options 0;
};
struct _tr2__GetAudioSourceConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _tr2__GetAudioSourceConfigurationOptionsResponse {
    struct tt__AudioSourceConfigurationOptions *Options 1;
};
struct _tr2__GetMetadataConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _tr2__GetMetadataConfigurationOptionsResponse {
    struct tt__MetadataConfigurationOptions *Options 1;
};
struct _tr2__GetAudioOutputConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
struct _tr2__GetAudioOutputConfigurationOptionsResponse {
    struct tt__AudioOutputConfigurationOptions *Options 1;
};
struct _tr2__GetAudioDecoderConfigurationOptions {
    char *ConfigurationToken 0;
    char *ProfileToken 0;
};
// Decoder abilities in the encoder options type; the entries state what can be decoded.
struct _tr2__GetAudioDecoderConfigurationOptionsResponse {
    int __sizeOptions;
    struct tt__AudioEncoder2ConfigurationOptions *Options 0;
};
// Asks by physical source, as a mode applies to the sensor and not to a configuration.
struct _tr2__GetVideoSourceModes {
    char *VideoSourceToken 1;
};
struct _tr2__GetVideoSourceModesResponse {
    int __sizeVideoSourceModes;
    struct tr2__VideoSourceMode *VideoSourceModes 0;
};

// From here on no method-action lines accompany the prototypes. Dispatching works without them,
// because the body element decides.
int __trt__GetVideoSources(struct _trt__GetVideoSources *trt__GetVideoSources, struct _trt__GetVideoSourcesResponse *trt__GetVideoSourcesResponse);
int __trt__GetAudioSources(struct _trt__GetAudioSources *trt__GetAudioSources, struct _trt__GetAudioSourcesResponse *trt__GetAudioSourcesResponse);
int __trt__GetAudioOutputs(struct _trt__GetAudioOutputs *trt__GetAudioOutputs, struct _trt__GetAudioOutputsResponse *trt__GetAudioOutputsResponse);
int __trt__GetProfiles(struct _trt__GetProfiles *trt__GetProfiles, struct _trt__GetProfilesResponse *trt__GetProfilesResponse);
int __trt__GetProfile(struct _trt__GetProfile *trt__GetProfile, struct _trt__GetProfileResponse *trt__GetProfileResponse);
// The implementation has to fill a pointer to a complete profile, while the media2 function of the
// same purpose fills a string.
int __trt__CreateProfile(struct _trt__CreateProfile *trt__CreateProfile, struct _trt__CreateProfileResponse *trt__CreateProfileResponse);
int __trt__DeleteProfile(struct _trt__DeleteProfile *trt__DeleteProfile, struct _trt__DeleteProfileResponse *trt__DeleteProfileResponse);
// Each Add and Remove operation needs its own prototype, since soapcpp2 generates one dispatch
// branch for every declared function.
int __trt__AddVideoSourceConfiguration(struct _trt__AddVideoSourceConfiguration *trt__AddVideoSourceConfiguration, struct _trt__AddVideoSourceConfigurationResponse *trt__AddVideoSourceConfigurationResponse);
int __trt__AddVideoEncoderConfiguration(struct _trt__AddVideoEncoderConfiguration *trt__AddVideoEncoderConfiguration, struct _trt__AddVideoEncoderConfigurationResponse *trt__AddVideoEncoderConfigurationResponse);
int __trt__AddAudioSourceConfiguration(struct _trt__AddAudioSourceConfiguration *trt__AddAudioSourceConfiguration, struct _trt__AddAudioSourceConfigurationResponse *trt__AddAudioSourceConfigurationResponse);
int __trt__AddAudioEncoderConfiguration(struct _trt__AddAudioEncoderConfiguration *trt__AddAudioEncoderConfiguration, struct _trt__AddAudioEncoderConfigurationResponse *trt__AddAudioEncoderConfigurationResponse);
int __trt__AddPTZConfiguration(struct _trt__AddPTZConfiguration *trt__AddPTZConfiguration, struct _trt__AddPTZConfigurationResponse *trt__AddPTZConfigurationResponse);
int __trt__AddVideoAnalyticsConfiguration(struct _trt__AddVideoAnalyticsConfiguration *trt__AddVideoAnalyticsConfiguration, struct _trt__AddVideoAnalyticsConfigurationResponse *trt__AddVideoAnalyticsConfigurationResponse);
int __trt__AddMetadataConfiguration(struct _trt__AddMetadataConfiguration *trt__AddMetadataConfiguration, struct _trt__AddMetadataConfigurationResponse *trt__AddMetadataConfigurationResponse);
int __trt__AddAudioOutputConfiguration(struct _trt__AddAudioOutputConfiguration *trt__AddAudioOutputConfiguration, struct _trt__AddAudioOutputConfigurationResponse *trt__AddAudioOutputConfigurationResponse);
int __trt__AddAudioDecoderConfiguration(struct _trt__AddAudioDecoderConfiguration *trt__AddAudioDecoderConfiguration, struct _trt__AddAudioDecoderConfigurationResponse *trt__AddAudioDecoderConfigurationResponse);
int __trt__RemoveVideoSourceConfiguration(struct _trt__RemoveVideoSourceConfiguration *trt__RemoveVideoSourceConfiguration, struct _trt__RemoveVideoSourceConfigurationResponse *trt__RemoveVideoSourceConfigurationResponse);
int __trt__RemoveVideoEncoderConfiguration(struct _trt__RemoveVideoEncoderConfiguration *trt__RemoveVideoEncoderConfiguration, struct _trt__RemoveVideoEncoderConfigurationResponse *trt__RemoveVideoEncoderConfigurationResponse);
int __trt__RemoveAudioSourceConfiguration(struct _trt__RemoveAudioSourceConfiguration *trt__RemoveAudioSourceConfiguration, struct _trt__RemoveAudioSourceConfigurationResponse *trt__RemoveAudioSourceConfigurationResponse);
int __trt__RemoveAudioEncoderConfiguration(struct _trt__RemoveAudioEncoderConfiguration *trt__RemoveAudioEncoderConfiguration, struct _trt__RemoveAudioEncoderConfigurationResponse *trt__RemoveAudioEncoderConfigurationResponse);
int __trt__RemovePTZConfiguration(struct _trt__RemovePTZConfiguration *trt__RemovePTZConfiguration, struct _trt__RemovePTZConfigurationResponse *trt__RemovePTZConfigurationResponse);
int __trt__RemoveMetadataConfiguration(struct _trt__RemoveMetadataConfiguration *trt__RemoveMetadataConfiguration, struct _trt__RemoveMetadataConfigurationResponse *trt__RemoveMetadataConfigurationResponse);
int __trt__RemoveAudioOutputConfiguration(struct _trt__RemoveAudioOutputConfiguration *trt__RemoveAudioOutputConfiguration, struct _trt__RemoveAudioOutputConfigurationResponse *trt__RemoveAudioOutputConfigurationResponse);
int __trt__RemoveAudioDecoderConfiguration(struct _trt__RemoveAudioDecoderConfiguration *trt__RemoveAudioDecoderConfiguration, struct _trt__RemoveAudioDecoderConfigurationResponse *trt__RemoveAudioDecoderConfigurationResponse);
// A declared function must also be defined, or the generated dispatcher does not link. A name that
// is not declared falls through to the operation table instead.
int __trt__GetVideoSourceConfigurations(struct _trt__GetVideoSourceConfigurations *trt__GetVideoSourceConfigurations, struct _trt__GetVideoSourceConfigurationsResponse *trt__GetVideoSourceConfigurationsResponse);
int __trt__GetCompatibleVideoSourceConfigurations(struct _trt__GetCompatibleVideoSourceConfigurations *trt__GetCompatibleVideoSourceConfigurations, struct _trt__GetCompatibleVideoSourceConfigurationsResponse *trt__GetCompatibleVideoSourceConfigurationsResponse);
int __trt__GetVideoSourceConfiguration(struct _trt__GetVideoSourceConfiguration *trt__GetVideoSourceConfiguration, struct _trt__GetVideoSourceConfigurationResponse *trt__GetVideoSourceConfigurationResponse);
int __trt__GetVideoEncoderConfigurations(struct _trt__GetVideoEncoderConfigurations *trt__GetVideoEncoderConfigurations, struct _trt__GetVideoEncoderConfigurationsResponse *trt__GetVideoEncoderConfigurationsResponse);
int __trt__GetCompatibleVideoEncoderConfigurations(struct _trt__GetCompatibleVideoEncoderConfigurations *trt__GetCompatibleVideoEncoderConfigurations, struct _trt__GetCompatibleVideoEncoderConfigurationsResponse *trt__GetCompatibleVideoEncoderConfigurationsResponse);
int __trt__GetVideoEncoderConfiguration(struct _trt__GetVideoEncoderConfiguration *trt__GetVideoEncoderConfiguration, struct _trt__GetVideoEncoderConfigurationResponse *trt__GetVideoEncoderConfigurationResponse);
int __trt__GetAudioSourceConfigurations(struct _trt__GetAudioSourceConfigurations *trt__GetAudioSourceConfigurations, struct _trt__GetAudioSourceConfigurationsResponse *trt__GetAudioSourceConfigurationsResponse);
int __trt__GetCompatibleAudioSourceConfigurations(struct _trt__GetCompatibleAudioSourceConfigurations *trt__GetCompatibleAudioSourceConfigurations, struct _trt__GetCompatibleAudioSourceConfigurationsResponse *trt__GetCompatibleAudioSourceConfigurationsResponse);
int __trt__GetAudioSourceConfiguration(struct _trt__GetAudioSourceConfiguration *trt__GetAudioSourceConfiguration, struct _trt__GetAudioSourceConfigurationResponse *trt__GetAudioSourceConfigurationResponse);
int __trt__GetAudioEncoderConfigurations(struct _trt__GetAudioEncoderConfigurations *trt__GetAudioEncoderConfigurations, struct _trt__GetAudioEncoderConfigurationsResponse *trt__GetAudioEncoderConfigurationsResponse);
int __trt__GetCompatibleAudioEncoderConfigurations(struct _trt__GetCompatibleAudioEncoderConfigurations *trt__GetCompatibleAudioEncoderConfigurations, struct _trt__GetCompatibleAudioEncoderConfigurationsResponse *trt__GetCompatibleAudioEncoderConfigurationsResponse);
int __trt__GetAudioEncoderConfiguration(struct _trt__GetAudioEncoderConfiguration *trt__GetAudioEncoderConfiguration, struct _trt__GetAudioEncoderConfigurationResponse *trt__GetAudioEncoderConfigurationResponse);
int __trt__GetVideoAnalyticsConfigurations(struct _trt__GetVideoAnalyticsConfigurations *trt__GetVideoAnalyticsConfigurations, struct _trt__GetVideoAnalyticsConfigurationsResponse *trt__GetVideoAnalyticsConfigurationsResponse);
int __trt__GetCompatibleVideoAnalyticsConfigurations(struct _trt__GetCompatibleVideoAnalyticsConfigurations *trt__GetCompatibleVideoAnalyticsConfigurations, struct _trt__GetCompatibleVideoAnalyticsConfigurationsResponse *trt__GetCompatibleVideoAnalyticsConfigurationsResponse);
int __trt__GetVideoAnalyticsConfiguration(struct _trt__GetVideoAnalyticsConfiguration *trt__GetVideoAnalyticsConfiguration, struct _trt__GetVideoAnalyticsConfigurationResponse *trt__GetVideoAnalyticsConfigurationResponse);
int __trt__GetMetadataConfigurations(struct _trt__GetMetadataConfigurations *trt__GetMetadataConfigurations, struct _trt__GetMetadataConfigurationsResponse *trt__GetMetadataConfigurationsResponse);
int __trt__GetCompatibleMetadataConfigurations(struct _trt__GetCompatibleMetadataConfigurations *trt__GetCompatibleMetadataConfigurations, struct _trt__GetCompatibleMetadataConfigurationsResponse *trt__GetCompatibleMetadataConfigurationsResponse);
int __trt__GetMetadataConfiguration(struct _trt__GetMetadataConfiguration *trt__GetMetadataConfiguration, struct _trt__GetMetadataConfigurationResponse *trt__GetMetadataConfigurationResponse);
int __trt__GetAudioOutputConfigurations(struct _trt__GetAudioOutputConfigurations *trt__GetAudioOutputConfigurations, struct _trt__GetAudioOutputConfigurationsResponse *trt__GetAudioOutputConfigurationsResponse);
int __trt__GetCompatibleAudioOutputConfigurations(struct _trt__GetCompatibleAudioOutputConfigurations *trt__GetCompatibleAudioOutputConfigurations, struct _trt__GetCompatibleAudioOutputConfigurationsResponse *trt__GetCompatibleAudioOutputConfigurationsResponse);
int __trt__GetAudioOutputConfiguration(struct _trt__GetAudioOutputConfiguration *trt__GetAudioOutputConfiguration, struct _trt__GetAudioOutputConfigurationResponse *trt__GetAudioOutputConfigurationResponse);
int __trt__GetAudioDecoderConfigurations(struct _trt__GetAudioDecoderConfigurations *trt__GetAudioDecoderConfigurations, struct _trt__GetAudioDecoderConfigurationsResponse *trt__GetAudioDecoderConfigurationsResponse);
int __trt__GetCompatibleAudioDecoderConfigurations(struct _trt__GetCompatibleAudioDecoderConfigurations *trt__GetCompatibleAudioDecoderConfigurations, struct _trt__GetCompatibleAudioDecoderConfigurationsResponse *trt__GetCompatibleAudioDecoderConfigurationsResponse);
int __trt__GetAudioDecoderConfiguration(struct _trt__GetAudioDecoderConfiguration *trt__GetAudioDecoderConfiguration, struct _trt__GetAudioDecoderConfigurationResponse *trt__GetAudioDecoderConfigurationResponse);
// The setters answer with an empty element; errors are reported by the returned code, which
// becomes a fault.
int __trt__SetVideoSourceConfiguration(struct _trt__SetVideoSourceConfiguration *trt__SetVideoSourceConfiguration, struct _trt__SetVideoSourceConfigurationResponse *trt__SetVideoSourceConfigurationResponse);
int __trt__SetAudioSourceConfiguration(struct _trt__SetAudioSourceConfiguration *trt__SetAudioSourceConfiguration, struct _trt__SetAudioSourceConfigurationResponse *trt__SetAudioSourceConfigurationResponse);
int __trt__SetAudioEncoderConfiguration(struct _trt__SetAudioEncoderConfiguration *trt__SetAudioEncoderConfiguration, struct _trt__SetAudioEncoderConfigurationResponse *trt__SetAudioEncoderConfigurationResponse);
int __trt__SetVideoAnalyticsConfiguration(struct _trt__SetVideoAnalyticsConfiguration *trt__SetVideoAnalyticsConfiguration, struct _trt__SetVideoAnalyticsConfigurationResponse *trt__SetVideoAnalyticsConfigurationResponse);
int __trt__SetMetadataConfiguration(struct _trt__SetMetadataConfiguration *trt__SetMetadataConfiguration, struct _trt__SetMetadataConfigurationResponse *trt__SetMetadataConfigurationResponse);
int __trt__SetAudioOutputConfiguration(struct _trt__SetAudioOutputConfiguration *trt__SetAudioOutputConfiguration, struct _trt__SetAudioOutputConfigurationResponse *trt__SetAudioOutputConfigurationResponse);
int __trt__GetVideoEncoderConfigurationOptions(struct _trt__GetVideoEncoderConfigurationOptions *trt__GetVideoEncoderConfigurationOptions, struct _trt__GetVideoEncoderConfigurationOptionsResponse *trt__GetVideoEncoderConfigurationOptionsResponse);
int __trt__GetVideoSourceConfigurationOptions(struct _trt__GetVideoSourceConfigurationOptions *trt__GetVideoSourceConfigurationOptions, struct _trt__GetVideoSourceConfigurationOptionsResponse *trt__GetVideoSourceConfigurationOptionsResponse);
int __trt__GetAudioEncoderConfigurationOptions(struct _trt__GetAudioEncoderConfigurationOptions *trt__GetAudioEncoderConfigurationOptions, struct _trt__GetAudioEncoderConfigurationOptionsResponse *trt__GetAudioEncoderConfigurationOptionsResponse);
int __trt__GetAudioSourceConfigurationOptions(struct _trt__GetAudioSourceConfigurationOptions *trt__GetAudioSourceConfigurationOptions, struct _trt__GetAudioSourceConfigurationOptionsResponse *trt__GetAudioSourceConfigurationOptionsResponse);
int __trt__GetMetadataConfigurationOptions(struct _trt__GetMetadataConfigurationOptions *trt__GetMetadataConfigurationOptions, struct _trt__GetMetadataConfigurationOptionsResponse *trt__GetMetadataConfigurationOptionsResponse);
int __trt__GetAudioOutputConfigurationOptions(struct _trt__GetAudioOutputConfigurationOptions *trt__GetAudioOutputConfigurationOptions, struct _trt__GetAudioOutputConfigurationOptionsResponse *trt__GetAudioOutputConfigurationOptionsResponse);
// The prefix in the function's name groups it with its service; all of the prototypes still end up
// in the same dispatcher.
int __tptz__GetConfigurations(struct _tptz__GetConfigurations *tptz__GetConfigurations, struct _tptz__GetConfigurationsResponse *tptz__GetConfigurationsResponse);
int __tptz__GetCompatibleConfigurations(struct _tptz__GetCompatibleConfigurations *tptz__GetCompatibleConfigurations, struct _tptz__GetCompatibleConfigurationsResponse *tptz__GetCompatibleConfigurationsResponse);
int __tptz__GetConfiguration(struct _tptz__GetConfiguration *tptz__GetConfiguration, struct _tptz__GetConfigurationResponse *tptz__GetConfigurationResponse);
int __tptz__GetConfigurationOptions(struct _tptz__GetConfigurationOptions *tptz__GetConfigurationOptions, struct _tptz__GetConfigurationOptionsResponse *tptz__GetConfigurationOptionsResponse);
int __tptz__SetConfiguration(struct _tptz__SetConfiguration *tptz__SetConfiguration, struct _tptz__SetConfigurationResponse *tptz__SetConfigurationResponse);
int __timg__GetImagingSettings(struct _timg__GetImagingSettings *timg__GetImagingSettings, struct _timg__GetImagingSettingsResponse *timg__GetImagingSettingsResponse);
int __timg__GetMoveOptions(struct _timg__GetMoveOptions *timg__GetMoveOptions, struct _timg__GetMoveOptionsResponse *timg__GetMoveOptionsResponse);
int __tan__GetRules(struct _tan__GetRules *tan__GetRules, struct _tan__GetRulesResponse *tan__GetRulesResponse);
int __tan__GetAnalyticsModules(struct _tan__GetAnalyticsModules *tan__GetAnalyticsModules, struct _tan__GetAnalyticsModulesResponse *tan__GetAnalyticsModulesResponse);
int __tan__ModifyRules(struct _tan__ModifyRules *tan__ModifyRules, struct _tan__ModifyRulesResponse *tan__ModifyRulesResponse);
int __tan__ModifyAnalyticsModules(struct _tan__ModifyAnalyticsModules *tan__ModifyAnalyticsModules, struct _tan__ModifyAnalyticsModulesResponse *tan__ModifyAnalyticsModulesResponse);
int __tmd__GetServiceCapabilities(struct _tmd__GetServiceCapabilities *tmd__GetServiceCapabilities, struct _tmd__GetServiceCapabilitiesResponse *tmd__GetServiceCapabilitiesResponse);
int __tmd__GetVideoSources(struct _tmd__GetVideoSources *tmd__GetVideoSources, struct _tmd__GetVideoSourcesResponse *tmd__GetVideoSourcesResponse);
// Shares its local name with a media operation. The namespace alone keeps them apart, both in the
// dispatcher and in find_op.
int __tr2__CreateProfile(struct _tr2__CreateProfile *tr2__CreateProfile, struct _tr2__CreateProfileResponse *tr2__CreateProfileResponse);
int __tr2__GetProfiles(struct _tr2__GetProfiles *tr2__GetProfiles, struct _tr2__GetProfilesResponse *tr2__GetProfilesResponse);
int __tr2__DeleteProfile(struct _tr2__DeleteProfile *tr2__DeleteProfile, struct _tr2__DeleteProfileResponse *tr2__DeleteProfileResponse);
int __tr2__AddConfiguration(struct _tr2__AddConfiguration *tr2__AddConfiguration, struct _tr2__AddConfigurationResponse *tr2__AddConfigurationResponse);
int __tr2__RemoveConfiguration(struct _tr2__RemoveConfiguration *tr2__RemoveConfiguration, struct _tr2__RemoveConfigurationResponse *tr2__RemoveConfigurationResponse);
int __tr2__GetVideoSourceConfigurations(struct _tr2__GetVideoSourceConfigurations *tr2__GetVideoSourceConfigurations, struct _tr2__GetVideoSourceConfigurationsResponse *tr2__GetVideoSourceConfigurationsResponse);
int __tr2__SetVideoSourceConfiguration(struct _tr2__SetVideoSourceConfiguration *tr2__SetVideoSourceConfiguration, struct _tr2__SetVideoSourceConfigurationResponse *tr2__SetVideoSourceConfigurationResponse);
int __tr2__GetVideoEncoderConfigurations(struct _tr2__GetVideoEncoderConfigurations *tr2__GetVideoEncoderConfigurations, struct _tr2__GetVideoEncoderConfigurationsResponse *tr2__GetVideoEncoderConfigurationsResponse);
int __tr2__SetVideoEncoderConfiguration(struct _tr2__SetVideoEncoderConfiguration *tr2__SetVideoEncoderConfiguration, struct _tr2__SetVideoEncoderConfigurationResponse *tr2__SetVideoEncoderConfigurationResponse);
int __tr2__GetAudioSourceConfigurations(struct _tr2__GetAudioSourceConfigurations *tr2__GetAudioSourceConfigurations, struct _tr2__GetAudioSourceConfigurationsResponse *tr2__GetAudioSourceConfigurationsResponse);
int __tr2__SetAudioSourceConfiguration(struct _tr2__SetAudioSourceConfiguration *tr2__SetAudioSourceConfiguration, struct _tr2__SetAudioSourceConfigurationResponse *tr2__SetAudioSourceConfigurationResponse);
int __tr2__GetAudioEncoderConfigurations(struct _tr2__GetAudioEncoderConfigurations *tr2__GetAudioEncoderConfigurations, struct _tr2__GetAudioEncoderConfigurationsResponse *tr2__GetAudioEncoderConfigurationsResponse);
int __tr2__SetAudioEncoderConfiguration(struct _tr2__SetAudioEncoderConfiguration *tr2__SetAudioEncoderConfiguration, struct _tr2__SetAudioEncoderConfigurationResponse *tr2__SetAudioEncoderConfigurationResponse);
int __tr2__GetMetadataConfigurations(struct _tr2__GetMetadataConfigurations *tr2__GetMetadataConfigurations, struct _tr2__GetMetadataConfigurationsResponse *tr2__GetMetadataConfigurationsResponse);
int __tr2__SetMetadataConfiguration(struct _tr2__SetMetadataConfiguration *tr2__SetMetadataConfiguration, struct _tr2__SetMetadataConfigurationResponse *tr2__SetMetadataConfigurationResponse);
int __tr2__GetAudioOutputConfigurations(struct _tr2__GetAudioOutputConfigurations *tr2__GetAudioOutputConfigurations, struct _tr2__GetAudioOutputConfigurationsResponse *tr2__GetAudioOutputConfigurationsResponse);
int __tr2__SetAudioOutputConfiguration(struct _tr2__SetAudioOutputConfiguration *tr2__SetAudioOutputConfiguration, struct _tr2__SetAudioOutputConfigurationResponse *tr2__SetAudioOutputConfigurationResponse);
int __tr2__GetAudioDecoderConfigurations(struct _tr2__GetAudioDecoderConfigurations *tr2__GetAudioDecoderConfigurations, struct _tr2__GetAudioDecoderConfigurationsResponse *tr2__GetAudioDecoderConfigurationsResponse);
int __tr2__SetAudioDecoderConfiguration(struct _tr2__SetAudioDecoderConfiguration *tr2__SetAudioDecoderConfiguration, struct _tr2__SetAudioDecoderConfigurationResponse *tr2__SetAudioDecoderConfigurationResponse);
// The response is a struct with a count and an array, so the implementation sets both; a count
// without a matching array would be read past its end.
int __tr2__GetVideoEncoderConfigurationOptions(struct _tr2__GetVideoEncoderConfigurationOptions *tr2__GetVideoEncoderConfigurationOptions, struct _tr2__GetVideoEncoderConfigurationOptionsResponse *tr2__GetVideoEncoderConfigurationOptionsResponse);
int __tr2__GetVideoSourceConfigurationOptions(struct _tr2__GetVideoSourceConfigurationOptions *tr2__GetVideoSourceConfigurationOptions, struct _tr2__GetVideoSourceConfigurationOptionsResponse *tr2__GetVideoSourceConfigurationOptionsResponse);
int __tr2__GetAudioEncoderConfigurationOptions(struct _tr2__GetAudioEncoderConfigurationOptions *tr2__GetAudioEncoderConfigurationOptions, struct _tr2__GetAudioEncoderConfigurationOptionsResponse *tr2__GetAudioEncoderConfigurationOptionsResponse);
int __tr2__GetAudioSourceConfigurationOptions(struct _tr2__GetAudioSourceConfigurationOptions *tr2__GetAudioSourceConfigurationOptions, struct _tr2__GetAudioSourceConfigurationOptionsResponse *tr2__GetAudioSourceConfigurationOptionsResponse);
int __tr2__GetMetadataConfigurationOptions(struct _tr2__GetMetadataConfigurationOptions *tr2__GetMetadataConfigurationOptions, struct _tr2__GetMetadataConfigurationOptionsResponse *tr2__GetMetadataConfigurationOptionsResponse);
int __tr2__GetAudioOutputConfigurationOptions(struct _tr2__GetAudioOutputConfigurationOptions *tr2__GetAudioOutputConfigurationOptions, struct _tr2__GetAudioOutputConfigurationOptionsResponse *tr2__GetAudioOutputConfigurationOptionsResponse);
int __tr2__GetAudioDecoderConfigurationOptions(struct _tr2__GetAudioDecoderConfigurationOptions *tr2__GetAudioDecoderConfigurationOptions, struct _tr2__GetAudioDecoderConfigurationOptionsResponse *tr2__GetAudioDecoderConfigurationOptionsResponse);
int __tr2__GetVideoSourceModes(struct _tr2__GetVideoSourceModes *tr2__GetVideoSourceModes, struct _tr2__GetVideoSourceModesResponse *tr2__GetVideoSourceModesResponse);

// ---- media GetStreamUri
enum tt__StreamType { tt__StreamType__RTP_Unicast = 0, tt__StreamType__RTP_Multicast = 1 };
// These names describe the requested transport. UDP is 0, so a zeroed value reads as UDP and not
// as missing.
enum tt__TransportProtocol {
    tt__TransportProtocol__UDP = 0,
    tt__TransportProtocol__TCP = 1,
    tt__TransportProtocol__RTSP = 2,
    tt__TransportProtocol__HTTP = 3
};
// A record with one member, because the schema nests the protocol in a Transport element.
struct tt__Transport {
    enum tt__TransportProtocol Protocol 1;
};
// Unicast or multicast on one side, the transport on the other. Transport is a pointer, so a
// reader has to test it before following it.
struct tt__StreamSetup {
    enum tt__StreamType Stream 1;
    struct tt__Transport *Transport 1;
};
// The setup comes before the token, the order that the schema demands.
struct _trt__GetStreamUri {
    struct tt__StreamSetup *StreamSetup 1;
    char *ProfileToken 1;
};
// The same record as for the snapshot address, with validity and timeout.
struct _trt__GetStreamUriResponse {
    struct tt__MediaUri *MediaUri 1;
};
int __trt__GetStreamUri(struct _trt__GetStreamUri *trt__GetStreamUri, struct _trt__GetStreamUriResponse *trt__GetStreamUriResponse);

// ---- OSDs and the analytics descriptions
enum tt__OSDType { tt__OSDType__Text = 0, tt__OSDType__Image = 1, tt__OSDType__Extended = 2 };
// Both coordinates are optional attributes, unlike in tt__Vector2D, so each has to be tested for
// null.
struct tt__Vector {
    @float *x 0;
    @float *y 0;
};
// Three components whose meaning is given by Colorspace; without it the default colour space of
// the schema applies.
struct tt__Color {
    @float X 1;
    @float Y 1;
    @float Z 1;
    @char *Colorspace 0;
};
// Wraps the colour in an element of its own, as the schema requires.
struct tt__OSDColor {
    struct tt__Color *Color 1;
};
// Type is text. Pos matters for a position given by coordinates and is null for the named corners.
struct tt__OSDPosConfiguration {
    char *Type 1;
    struct tt__Vector *Pos 0;
};
// Kept as an empty record, so the extension element can be present without content.
struct tt__OSDTextConfigurationExtension {
    char *__dummy 0;
};
// Type selects the kind of text, and the date and time formats apply to the kinds that show them.
// The members are optional, so an unused one is simply null.
struct tt__OSDTextConfiguration {
    char *Type 1;
    char *DateFormat 0;
    char *TimeFormat 0;
    int *FontSize 0;
    struct tt__OSDColor *FontColor 0;
    struct tt__OSDTextConfigurationExtension *Extension 0;
};
// VideoSourceConfigurationToken tells which image the overlay belongs to, and token is the
// overlay's own name.
struct tt__OSDConfiguration {
    char *VideoSourceConfigurationToken 1;
    enum tt__OSDType Type 1;
    struct tt__OSDPosConfiguration *Position 1;
    struct tt__OSDTextConfiguration *TextString 0;
    @char *token 1;
};
// The total is required, the limits per kind are optional. Total is separate from the others and
// need not be their sum.
struct tt__MaximumNumberOfOSDs {
    @int Total 1;
    @int *Image 0;
    @int *PlainText 0;
    @int *Date 0;
    @int *Time 0;
    @int *DateAndTime 0;
};
// A list of colours to choose from, each complete with its three components.
struct tt__ColorOptions {
    int __sizeColorList;
    struct tt__Color *ColorList 0;
};
struct tt__OSDColorOptions {
    struct tt__ColorOptions *Color 0;
};
// Lists of strings for kinds and formats. A client should send back one of these texts unchanged
// when it creates an overlay.
struct tt__OSDTextOptions {
    int __sizeType;
    char **Type 1;
    struct tt__IntRange *FontSizeRange 0;
    int __sizeDateFormat;
    char **DateFormat 0;
    int __sizeTimeFormat;
    char **TimeFormat 0;
    struct tt__OSDColorOptions *FontColor 0;
};
// Type is an array of enumeration values and PositionOption one of strings, each with its own
// count in front.
struct tt__OSDConfigurationOptions {
    struct tt__MaximumNumberOfOSDs *MaximumNumberOfOSDs 1;
    int __sizeType;
    enum tt__OSDType *Type 1;
    int __sizePositionOption;
    char **PositionOption 1;
    struct tt__OSDTextOptions *TextOption 0;
};
// Describes an item of a tt__ItemList: the name to use and the type its text value has to have.
struct _tt__ItemListDescription_SimpleItemDescription {
    @char *Name 1;
    @char *Type 1;
};
// Same members as the simple description, but the type names an XML element or complex type.
struct _tt__ItemListDescription_ElementItemDescription {
    @char *Name 1;
    @char *Type 1;
};
// Mirrors tt__ItemList, with descriptions where that one has values.
struct tt__ItemListDescription {
    int __sizeSimpleItemDescription;
    struct _tt__ItemListDescription_SimpleItemDescription *SimpleItemDescription 0;
    int __sizeElementItemDescription;
    struct _tt__ItemListDescription_ElementItemDescription *ElementItemDescription 0;
};
// An event that a rule or module can send: Source and Data describe the items in the message, and
// ParentTopic is the topic it appears under.
struct _tt__ConfigDescription_Messages {
    struct tt__ItemListDescription *Source 0;
    struct tt__ItemListDescription *Data 0;
    char *ParentTopic 1;
    // True says that the event reports a lasting state, so that it has a current value and not
    // just a moment.
    @bool *IsProperty 0;
};
// Name is the type name that a tt__Config refers to in its Type attribute. Parameters lists what
// can be set there.
struct tt__ConfigDescription {
    struct tt__ItemListDescription *Parameters 1;
    int __sizeMessages;
    struct _tt__ConfigDescription_Messages *Messages 0;
    @char *Name 1;
};
// Schema locations and descriptions are separate arrays with independent counts; an entry of one
// does not belong to the entry at the same position of the other.
struct tt__SupportedRules {
    int __sizeRuleContentSchemaLocation;
    char **RuleContentSchemaLocation 0;
    int __sizeRuleDescription;
    struct tt__ConfigDescription *RuleDescription 0;
};
struct tt__SupportedAnalyticsModules {
    int __sizeAnalyticsModuleContentSchemaLocation;
    char **AnalyticsModuleContentSchemaLocation 0;
    int __sizeAnalyticsModuleDescription;
    struct tt__ConfigDescription *AnalyticsModuleDescription 0;
};
// One optional filter by configuration, where the media2 request can also ask for a single
// overlay.
struct _trt__GetOSDs {
    char *ConfigurationToken 0;
};
struct _trt__GetOSDsResponse {
    int __sizeOSDs;
    struct tt__OSDConfiguration *OSDs 0;
};
// Each of the two tokens may be null; with both null all overlays are meant.
struct _tr2__GetOSDs {
    char *OSDToken 0;
    char *ConfigurationToken 0;
};
struct _tr2__GetOSDsResponse {
    int __sizeOSDs;
    struct tt__OSDConfiguration *OSDs 0;
};
// Here the configuration token is required. The media operation of the same name is not declared
// for the dispatcher and is answered empty.
struct _tr2__GetOSDOptions {
    char *ConfigurationToken 1;
};
struct _tr2__GetOSDOptionsResponse {
    struct tt__OSDConfigurationOptions *OSDOptions 1;
};
// The client sends a complete overlay; the response names the token under which it can be found.
struct _tr2__CreateOSD {
    struct tt__OSDConfiguration *OSD 1;
};
struct _tr2__CreateOSDResponse {
    char *OSDToken 1;
};
// Needs the token alone, as overlay tokens are not bound to a profile.
struct _tr2__DeleteOSD {
    char *OSDToken 1;
};
struct _tr2__DeleteOSDResponse {
    char *__dummy 0;
};
// The token is required here, while GetRules declares it optional.
struct _tan__GetSupportedRules {
    char *ConfigurationToken 1;
};
struct _tan__GetSupportedRulesResponse {
    struct tt__SupportedRules *SupportedRules 1;
};
struct _tan__GetSupportedAnalyticsModules {
    char *ConfigurationToken 1;
};
// The record is required and its lists may be empty, which says that there is no module to
// configure.
struct _tan__GetSupportedAnalyticsModulesResponse {
    struct tt__SupportedAnalyticsModules *SupportedAnalyticsModules 1;
};
int __trt__GetOSDs(struct _trt__GetOSDs *trt__GetOSDs, struct _trt__GetOSDsResponse *trt__GetOSDsResponse);
int __tr2__GetOSDs(struct _tr2__GetOSDs *tr2__GetOSDs, struct _tr2__GetOSDsResponse *tr2__GetOSDsResponse);
int __tr2__GetOSDOptions(struct _tr2__GetOSDOptions *tr2__GetOSDOptions, struct _tr2__GetOSDOptionsResponse *tr2__GetOSDOptionsResponse);
int __tr2__CreateOSD(struct _tr2__CreateOSD *tr2__CreateOSD, struct _tr2__CreateOSDResponse *tr2__CreateOSDResponse);
int __tr2__DeleteOSD(struct _tr2__DeleteOSD *tr2__DeleteOSD, struct _tr2__DeleteOSDResponse *tr2__DeleteOSDResponse);
int __tan__GetSupportedRules(struct _tan__GetSupportedRules *tan__GetSupportedRules,
                             struct _tan__GetSupportedRulesResponse *tan__GetSupportedRulesResponse);
int __tan__GetSupportedAnalyticsModules(struct _tan__GetSupportedAnalyticsModules *tan__GetSupportedAnalyticsModules,
                                        struct _tan__GetSupportedAnalyticsModulesResponse *tan__GetSupportedAnalyticsModulesResponse);

// ---- WS-Discovery 2005/04 (WS-Addressing 2004/08 in the header)
//gsoap wsa schema namespace: http://schemas.xmlsoap.org/ws/2004/08/addressing
//gsoap wsa schema elementForm: qualified
//gsoap wsa schema attributeForm: unqualified

struct wsa__EndpointReferenceType {
    // An address that names the device and not necessarily a place to connect to; in discovery it
    // is usually a urn:uuid value, and the reachable addresses are in XAddrs.
    char *Address 1;
    // A qualified name: gSOAP normalises the prefix by namespace, which it would not do for a
    // plain string.
    _QName *PortType 0;
};
// __item holds the text between the tags, so the record becomes an element with text and an
// attribute. In an answer the text is the MessageID of the request.
struct wsa__Relationship {
    char *__item;
    @_QName RelationshipType 0;
};
// mutable lets the same struct be declared several times; soapcpp2 merges the members into one
// header type. The imported WS-Security and WS-Addressing headers and the declaration further down
// all add to it in this way. Each member is a pointer, so headers that are not in use stay null.
mutable struct SOAP_ENV__Header {
    char *wsa__MessageID 0;
    struct wsa__Relationship *wsa__RelatesTo 0;
    struct wsa__EndpointReferenceType *wsa__From 0;
    // mustUnderstand makes gSOAP write the attribute that obliges the receiver to process this
    // header or to refuse the message.
    mustUnderstand struct wsa__EndpointReferenceType *wsa__ReplyTo 0;
    mustUnderstand char *wsa__To 0;
    mustUnderstand char *wsa__Action 0;
};

//gsoap wsdd schema namespace: http://schemas.xmlsoap.org/ws/2005/04/discovery
//gsoap wsdd schema elementForm: qualified
//gsoap wsdd schema attributeForm: unqualified

struct wsdd__ScopesType {
    // The scopes are one text with blanks between the URIs, not an array. MatchBy names the
    // comparison rule and is null when the default applies.
    char *__item;
    @char *MatchBy 0;
};
// Sent by a device when it joins the network. The endpoint reference is embedded by value, so it
// needs no allocation, but its Address still has to be set.
struct wsdd__HelloType {
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
    char *Types 0;
    struct wsdd__ScopesType *Scopes 0;
    char *XAddrs 0;
    // Raised when the device's description changes, so clients can tell whether what they stored
    // is out of date.
    unsigned int MetadataVersion 1;
};
// Like Hello, but the metadata version is optional, hence the pointer.
struct wsdd__ByeType {
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
    char *Types 0;
    struct wsdd__ScopesType *Scopes 0;
    char *XAddrs 0;
    unsigned int *MetadataVersion 0;
};
// Both filters are optional. A null member puts no condition on the answer, so a Probe without any
// matches every device.
struct wsdd__ProbeType {
    char *Types 0;
    struct wsdd__ScopesType *Scopes 0;
};
// What a device tells about itself in an answer. The types and the addresses are texts with blanks
// between entries.
struct wsdd__ProbeMatchType {
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
    char *Types 0;
    struct wsdd__ScopesType *Scopes 0;
    char *XAddrs 0;
    unsigned int MetadataVersion 1;
};
// The $ marks the member explicitly as the count of the array behind it, so it is not taken for an
// element. The other records from here on use it in the same sense.
struct wsdd__ProbeMatchesType {
    $int __sizeProbeMatch 0;
    struct wsdd__ProbeMatchType *ProbeMatch 0;
};
// Asks for the addresses of a known endpoint and so contains only its reference.
struct wsdd__ResolveType {
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
};
struct wsdd__ResolveMatchType {
    struct wsa__EndpointReferenceType wsa__EndpointReference 1;
    char *Types 0;
    struct wsdd__ScopesType *Scopes 0;
    char *XAddrs 0;
    unsigned int MetadataVersion 1;
};
// At most one match, since a Resolve names a single endpoint; it is a pointer and not an array.
struct wsdd__ResolveMatchesType {
    struct wsdd__ResolveMatchType *ResolveMatch 0;
};
// Lets receivers order messages that arrive by UDP: InstanceId has to grow with each restart and
// MessageNumber with each message.
struct wsdd__AppSequenceType {
    @unsigned int InstanceId 1;
    @char *SequenceId 0;
    @unsigned int MessageNumber 1;
};

// Adds the discovery member to the merged header. With the pointer null, messages that are not
// part of discovery carry no AppSequence.
mutable struct SOAP_ENV__Header {
    struct wsdd__AppSequenceType *wsdd__AppSequence 0;
};

//gsoap wsdd service method-action: Hello http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello
int __wsdd__Hello(struct wsdd__HelloType *wsdd__Hello, void);
//gsoap wsdd service method-action: Bye http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye
int __wsdd__Bye(struct wsdd__ByeType *wsdd__Bye, void);
//gsoap wsdd service method-action: Probe http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe
int __wsdd__Probe(struct wsdd__ProbeType *wsdd__Probe, void);
//gsoap wsdd service method-action: ProbeMatches http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches
int __wsdd__ProbeMatches(struct wsdd__ProbeMatchesType *wsdd__ProbeMatches, void);
//gsoap wsdd service method-action: Resolve http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve
int __wsdd__Resolve(struct wsdd__ResolveType *wsdd__Resolve, void);
//gsoap wsdd service method-action: ResolveMatches http://schemas.xmlsoap.org/ws/2005/04/discovery/ResolveMatches
int __wsdd__ResolveMatches(struct wsdd__ResolveMatchesType *wsdd__ResolveMatches, void);

// ---- device scopes and system log
enum tt__ScopeDefinition { tt__ScopeDefinition__Fixed = 0, tt__ScopeDefinition__Configurable = 1 };
// Fixed scopes belong to the device, configurable ones can be changed by the client; SetScopes and
// RemoveScopes have to tell the two apart.
struct tt__Scope {
    enum tt__ScopeDefinition ScopeDef 1;
    char *ScopeItem 1;
};
struct _tds__GetScopes {
    char *__dummy 0;
};
// The array holds the records themselves, with kind and text for each scope.
struct _tds__GetScopesResponse {
    $int __sizeScopes 0;
    struct tt__Scope *Scopes 1;
};
// Only texts come in, without the kind, as a client can set configurable scopes alone.
struct _tds__SetScopes {
    $int __sizeScopes 0;
    char **Scopes 1;
};
struct _tds__SetScopesResponse {
    char *__dummy 0;
};
// The element is called ScopeItem here and Scopes in SetScopes, so the members of the two requests
// cannot be renamed alike.
struct _tds__AddScopes {
    $int __sizeScopeItem 0;
    char **ScopeItem 1;
};
struct _tds__AddScopesResponse {
    char *__dummy 0;
};
// The scopes to remove, compared by the operation as complete texts.
struct _tds__RemoveScopes {
    $int __sizeScopeItem 0;
    char **ScopeItem 1;
};
// Reports scope items back. The array is optional, so the count may be 0.
struct _tds__RemoveScopesResponse {
    $int __sizeScopeItem 0;
    char **ScopeItem 0;
};
// System and access log; the entry for GetSystemLog does not hand this choice on.
enum tt__SystemLogType { tt__SystemLogType__System = 0, tt__SystemLogType__Access = 1 };
// The log as one text. gSOAP escapes characters that are special in XML when it writes a string.
struct tt__SystemLog {
    char *String 0;
};
struct _tds__GetSystemLog {
    enum tt__SystemLogType LogType 1;
};
struct _tds__GetSystemLogResponse {
    struct tt__SystemLog *SystemLog 1;
};
//gsoap tds service method-action: GetScopes http://www.onvif.org/ver10/device/wsdl/GetScopes
int __tds__GetScopes(struct _tds__GetScopes *tds__GetScopes, struct _tds__GetScopesResponse *tds__GetScopesResponse);
//gsoap tds service method-action: SetScopes http://www.onvif.org/ver10/device/wsdl/SetScopes
int __tds__SetScopes(struct _tds__SetScopes *tds__SetScopes, struct _tds__SetScopesResponse *tds__SetScopesResponse);
//gsoap tds service method-action: AddScopes http://www.onvif.org/ver10/device/wsdl/AddScopes
int __tds__AddScopes(struct _tds__AddScopes *tds__AddScopes, struct _tds__AddScopesResponse *tds__AddScopesResponse);
//gsoap tds service method-action: RemoveScopes http://www.onvif.org/ver10/device/wsdl/RemoveScopes
int __tds__RemoveScopes(struct _tds__RemoveScopes *tds__RemoveScopes,
                        struct _tds__RemoveScopesResponse *tds__RemoveScopesResponse);
//gsoap tds service method-action: GetSystemLog http://www.onvif.org/ver10/device/wsdl/GetSystemLog
int __tds__GetSystemLog(struct _tds__GetSystemLog *tds__GetSystemLog,
                        struct _tds__GetSystemLogResponse *tds__GetSystemLogResponse);

// ---- events: WS-BaseNotification and the event service
//gsoap wsnt schema namespace: http://docs.oasis-open.org/wsn/b-2
//gsoap wsnt schema elementForm: qualified
//gsoap wsnt schema attributeForm: unqualified
//gsoap wstop schema namespace: http://docs.oasis-open.org/wsn/t-1
//gsoap wstop schema elementForm: qualified
//gsoap wstop schema attributeForm: unqualified

// A topic expression: its text and its Dialect.
struct wsnt__TopicExpressionType {
    // The topic path itself, for example tns1:RuleEngine//. with its prefixes. As it is an
    // ordinary string here, the prefixes are not translated.
    char *__item;
    @char *Dialect 1;
};
// The Filter is read as its wsnt:Topic children only.
struct wsnt__FilterType {
    // A count of 0 is a filter without a topic. Filters by message content have no member, so they
    // do not reach the operations.
    $int __sizeTopic 0;
    struct wsnt__TopicExpressionType *Topic 0;
};
// Initialized marks the state sent at the start or on synchronisation, Changed a later change, and
// Deleted the end of the object.
enum tt__PropertyOperation {
    tt__PropertyOperation__Initialized = 0,
    tt__PropertyOperation__Deleted = 1,
    tt__PropertyOperation__Changed = 2
};
// Source says where an event comes from, Key distinguishes several objects of one source, and Data
// holds the values. Any of them may be null.
struct _tt__Message {
    struct tt__ItemList *Source 0;
    struct tt__ItemList *Key 0;
    struct tt__ItemList *Data 0;
    // time_t is converted to an XML dateTime in UTC, so local time must not be stored here.
    @time_t UtcTime 1;
    // Null for an event without a lasting state.
    @enum tt__PropertyOperation *PropertyOperation 0;
};
// Wraps the ONVIF message inside the general notification. The tt prefix in the member's name puts
// the child into the ONVIF schema namespace.
struct _wsnt__NotificationMessageHolderType_Message {
    struct _tt__Message *tt__Message 0;
};
// Used in both directions: for messages sent to clients and for those received by Notify. Message
// is embedded by value and so always exists, but the tt:Message in it can be null.
struct wsnt__NotificationMessageHolderType {
    struct wsa5__EndpointReferenceType *SubscriptionReference 0;
    struct wsnt__TopicExpressionType *Topic 0;
    struct wsa5__EndpointReferenceType *ProducerReference 0;
    struct _wsnt__NotificationMessageHolderType_Message Message 1;
};
// The topic tree as literal XML, since its element names are the topics themselves and cannot be
// declared as members.
struct wstop__TopicSetType {
    _XML __any;
};
struct _tev__GetEventProperties {
    char *__dummy 0;
};
// Five string lists with counts, plus the topic set. Members with the wsnt or wstop prefix belong
// to those namespaces; the others take that of the response element.
struct _tev__GetEventPropertiesResponse {
    $int __sizeTopicNamespaceLocation 0;
    char **TopicNamespaceLocation 1;
    bool wsnt__FixedTopicSet 1;
    struct wstop__TopicSetType *wstop__TopicSet 1;
    $int __sizeTopicExpressionDialect 0;
    char **wsnt__TopicExpressionDialect 1;
    $int __sizeMessageContentFilterDialect 0;
    char **MessageContentFilterDialect 1;
    $int __sizeProducerPropertiesFilterDialect 0;
    char **ProducerPropertiesFilterDialect 0;
    $int __sizeMessageContentSchemaLocation 0;
    char **MessageContentSchemaLocation 1;
};
// The termination time is text because the standard allows a duration such as PT60S as well as a
// point in time. The operation has to tell the two apart.
struct _tev__CreatePullPointSubscription {
    struct wsnt__FilterType *Filter 0;
    char *InitialTerminationTime 0;
};
// The reference carries the address to which the client sends its PullMessages and Renew calls.
struct _tev__CreatePullPointSubscriptionResponse {
    struct wsa5__EndpointReferenceType SubscriptionReference 1;
    // Sent together with the termination time so that the client can work out the remaining time
    // even when its own clock is wrong. With 12:00:00 and 12:01:00 it has sixty seconds.
    time_t wsnt__CurrentTime 1;
    time_t wsnt__TerminationTime 1;
};
// Both values are optional. The entry in the server does not pass this request on to the function
// that answers it.
struct _tev__PullMessages {
    char *Timeout 0;
    int *MessageLimit 0;
};
// The two times are in the tev namespace here but in wsnt in the subscription response, which is
// why only the latter have a prefix. The count is paired with the array by its position and not by
// its name.
struct _tev__PullMessagesResponse {
    time_t CurrentTime 1;
    time_t TerminationTime 1;
    $int __sizeNotificationMessage 0;
    struct wsnt__NotificationMessageHolderType *wsnt__NotificationMessage 0;
};
// Asks for the current state of the properties again; the messages come with later pulls and not
// in this response.
struct _tev__SetSynchronizationPoint {
    char *__dummy 0;
};
struct _tev__SetSynchronizationPointResponse {
    char *__dummy 0;
};
// For notifications that the device sends by itself: ConsumerReference is the address to deliver
// them to.
struct _wsnt__Subscribe {
    struct wsa5__EndpointReferenceType ConsumerReference 1;
    struct wsnt__FilterType *Filter 0;
    char *InitialTerminationTime 0;
};
// Both times are pointers here, while the pull point response requires them, so code shared by the
// two has to allocate for one and assign for the other.
struct _wsnt__SubscribeResponse {
    struct wsa5__EndpointReferenceType SubscriptionReference 1;
    time_t *CurrentTime 0;
    time_t *TerminationTime 0;
};
// Duration or point in time as text, as in the subscription request, and it may be missing.
struct _wsnt__Renew {
    char *TerminationTime 0;
};
// The new end is required; the current time next to it is optional.
struct _wsnt__RenewResponse {
    time_t TerminationTime 1;
    time_t *CurrentTime 0;
};
// Contains nothing that names a subscription, so which one is meant has to come from elsewhere in
// the request.
struct _wsnt__Unsubscribe {
    char *__dummy 0;
};
struct _wsnt__UnsubscribeResponse {
    char *__dummy 0;
};
// A batch: one Notify can hold several messages. The function below has void in place of a
// response, which makes it a one-way operation.
struct _wsnt__Notify {
    $int __sizeNotificationMessage 0;
    struct wsnt__NotificationMessageHolderType *NotificationMessage 1;
};
//gsoap tev service method-action: PullMessages http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest
int __tev__PullMessages(struct _tev__PullMessages *tev__PullMessages,
                        struct _tev__PullMessagesResponse *tev__PullMessagesResponse);
//gsoap tev service method-action: SetSynchronizationPoint http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointRequest
int __tev__SetSynchronizationPoint(struct _tev__SetSynchronizationPoint *tev__SetSynchronizationPoint,
                                   struct _tev__SetSynchronizationPointResponse *tev__SetSynchronizationPointResponse);
//gsoap tev service method-action: CreatePullPointSubscription http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest
int __tev__CreatePullPointSubscription(
    struct _tev__CreatePullPointSubscription *tev__CreatePullPointSubscription,
    struct _tev__CreatePullPointSubscriptionResponse *tev__CreatePullPointSubscriptionResponse);
//gsoap tev service method-action: GetEventProperties http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesRequest
int __tev__GetEventProperties(struct _tev__GetEventProperties *tev__GetEventProperties,
                              struct _tev__GetEventPropertiesResponse *tev__GetEventPropertiesResponse);
//gsoap tev service method-action: Renew http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest
int __tev__Renew(struct _wsnt__Renew *wsnt__Renew, struct _wsnt__RenewResponse *wsnt__RenewResponse);
//gsoap tev service method-action: Unsubscribe http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest
int __tev__Unsubscribe(struct _wsnt__Unsubscribe *wsnt__Unsubscribe,
                       struct _wsnt__UnsubscribeResponse *wsnt__UnsubscribeResponse);
//gsoap tev service method-action: Subscribe http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest
int __tev__Subscribe(struct _wsnt__Subscribe *wsnt__Subscribe, struct _wsnt__SubscribeResponse *wsnt__SubscribeResponse);
//gsoap tev service method-action: Notify http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify
int __tev__Notify(struct _wsnt__Notify *wsnt__Notify, void);

// ---- PTZ movement, status, home position, nodes, presets and tours; imaging focus moves;
// setting the system date and time
struct _tds__SetSystemDateAndTime {
    // With NTP the device takes the time from a server, and the UTC time below is needed only for
    // Manual.
    enum tt__SetDateTimeType DateTimeType 1;
    bool DaylightSavings 1;
    struct tt__TimeZone *TimeZone 0;
    // Null when the client sends no time. Its Time and Date are pointers too, so each level has to
    // be tested.
    struct tt__DateTime *UTCDateTime 0;
};
struct _tds__SetSystemDateAndTimeResponse {
    char *__dummy 0;
};
//gsoap tds service method-action: SetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/SetSystemDateAndTime
int __tds__SetSystemDateAndTime(struct _tds__SetSystemDateAndTime *tds__SetSystemDateAndTime,
                                struct _tds__SetSystemDateAndTimeResponse *tds__SetSystemDateAndTimeResponse);

// IDLE is 0, so a state that was never set reads as standing still; UNKNOWN has to be assigned on
// purpose.
enum tt__MoveStatus { tt__MoveStatus__IDLE = 0, tt__MoveStatus__MOVING = 1, tt__MoveStatus__UNKNOWN = 2 };
// A position or a translation, depending on the request it is used in. An axis that is null is not
// to be moved.
struct tt__PTZVector {
    struct tt__Vector2D *PanTilt 0;
    struct tt__Vector1D *Zoom 0;
};
// Pointers to enumeration values, so an axis without a known state can be omitted instead of being
// called UNKNOWN.
struct tt__PTZMoveStatus {
    enum tt__MoveStatus *PanTilt 0;
    enum tt__MoveStatus *Zoom 0;
};
// Position and move state are optional and the time is required. Error is a free text and null
// when there is nothing to report.
struct tt__PTZStatus {
    struct tt__PTZVector *Position 0;
    struct tt__PTZMoveStatus *MoveStatus 0;
    char *Error 0;
    time_t UtcTime 1;
};
// The PTZ unit as such, with everything it supports; configurations refer to it through NodeToken.
struct tt__PTZNode {
    char *Name 0;
    struct tt__PTZSpaces *SupportedPTZSpaces 1;
    int MaximumNumberOfPresets 1;
    bool HomeSupported 1;
    // Commands that SendAuxiliaryCommand accepts, as a list of texts.
    int __sizeAuxiliaryCommands;
    char **AuxiliaryCommands 0;
    @char *token 1;
    @bool *FixedHomePosition 0;
};
// The token is optional in the schema, yet a client needs it to go to or remove the preset.
struct tt__PTZPreset {
    char *Name 0;
    struct tt__PTZVector *PTZPosition 0;
    @char *token 0;
};
// State of a tour as reported, kept apart from the operations below, which are commands.
enum tt__PTZPresetTourState { tt__PTZPresetTourState__Idle = 0, tt__PTZPresetTourState__Touring = 1,
                              tt__PTZPresetTourState__Paused = 2, tt__PTZPresetTourState__Extended = 3 };
// Start is 0, so a zeroed operation is not neutral but starts the tour.
enum tt__PTZPresetTourOperation { tt__PTZPresetTourOperation__Start = 0, tt__PTZPresetTourOperation__Stop = 1,
                                  tt__PTZPresetTourOperation__Pause = 2, tt__PTZPresetTourOperation__Extended = 3 };
// Where a stop of the tour lies: a preset, the home position or a position in coordinates. The
// three are alternatives and one of them should be set.
struct tt__PTZPresetTourPresetDetail {
    char *PresetToken 0;
    bool *Home 0;
    struct tt__PTZVector *PTZPosition 0;
};
// One stop, with the speed used to get there and the time spent there as a duration text.
struct tt__PTZPresetTourSpot {
    struct tt__PTZPresetTourPresetDetail *PresetDetail 0;
    struct tt__PTZSpeed *Speed 0;
    char *StayTime 0;
};
// The current spot is null when no tour is running.
struct tt__PTZPresetTourStatus {
    enum tt__PTZPresetTourState State 1;
    struct tt__PTZPresetTourSpot *CurrentTourSpot 0;
};
// Limits a tour by number of rounds or by total duration; either may be missing.
struct tt__PTZPresetTourStartingCondition {
    int *RecurringTime 0;
    char *RecurringDuration 0;
};
// The same type is used for reporting and for ModifyPresetTour, so a client sends Status back
// although the device is what determines it.
struct tt__PresetTour {
    char *Name 0;
    struct tt__PTZPresetTourStatus *Status 1;
    bool AutoStart 1;
    struct tt__PTZPresetTourStartingCondition *StartingCondition 0;
    // The spots are visited in the order of the array.
    int __sizeTourSpot;
    struct tt__PTZPresetTourSpot *TourSpot 0;
    @char *token 0;
};

// Velocity may be null by declaration and so may each axis in it. Without Timeout the default of
// the PTZ configuration applies.
struct _tptz__ContinuousMove {
    char *ProfileToken 1;
    struct tt__PTZSpeed *Velocity 0;
    char *Timeout 0;
};
struct _tptz__ContinuousMoveResponse {
    char *__dummy 0;
};
// Position is the target and Speed the way to get there; a null speed leaves it to the default.
struct _tptz__AbsoluteMove {
    char *ProfileToken 1;
    struct tt__PTZVector *Position 0;
    struct tt__PTZSpeed *Speed 0;
};
struct _tptz__AbsoluteMoveResponse {
    char *__dummy 0;
};
// Translation uses the same type as a position but means a distance from the present place.
struct _tptz__RelativeMove {
    char *ProfileToken 1;
    struct tt__PTZVector *Translation 0;
    struct tt__PTZSpeed *Speed 0;
};
struct _tptz__RelativeMoveResponse {
    char *__dummy 0;
};
// Two optional flags choose the axes. Null differs from false: naming neither is a request to stop
// everything.
struct _tptz__Stop {
    char *ProfileToken 1;
    bool *PanTilt 0;
    bool *Zoom 0;
};
struct _tptz__StopResponse {
    char *__dummy 0;
};
// Asked by profile, from which the PTZ configuration and its node follow.
struct _tptz__GetStatus {
    char *ProfileToken 1;
};
struct _tptz__GetStatusResponse {
    struct tt__PTZStatus *PTZStatus 0;
};
// Stores the present position; no coordinates are sent along.
struct _tptz__SetHomePosition {
    char *ProfileToken 1;
};
struct _tptz__SetHomePositionResponse {
    char *__dummy 0;
};
// Goes back to the position stored by SetHomePosition.
struct _tptz__GotoHomePosition {
    char *ProfileToken 1;
    struct tt__PTZSpeed *Speed 0;
};
struct _tptz__GotoHomePositionResponse {
    char *__dummy 0;
};
struct _tptz__GetNodes {
    char *__dummy 0;
};
struct _tptz__GetNodesResponse {
    int __sizePTZNode;
    struct tt__PTZNode *PTZNode 0;
};
// Identified by the node's token and not by a profile.
struct _tptz__GetNode {
    char *NodeToken 1;
};
struct _tptz__GetNodeResponse {
    struct tt__PTZNode *PTZNode 1;
};
struct _tptz__GetPresets {
    char *ProfileToken 1;
};
struct _tptz__GetPresetsResponse {
    int __sizePreset;
    struct tt__PTZPreset *Preset 0;
};
// With a token an existing preset is overwritten, without one a new preset is made. Name and token
// may each be null.
struct _tptz__SetPreset {
    char *ProfileToken 1;
    char *PresetName 0;
    char *PresetToken 0;
};
// The token is returned in both cases, so the client learns the one chosen for a new preset.
struct _tptz__SetPresetResponse {
    char *PresetToken 1;
};
struct _tptz__RemovePreset {
    char *ProfileToken 1;
    char *PresetToken 1;
};
struct _tptz__RemovePresetResponse {
    char *__dummy 0;
};
// The preset has to exist; unlike in SetPreset its token is required.
struct _tptz__GotoPreset {
    char *ProfileToken 1;
    char *PresetToken 1;
    struct tt__PTZSpeed *Speed 0;
};
struct _tptz__GotoPresetResponse {
    char *__dummy 0;
};
struct _tptz__GetPresetTours {
    char *ProfileToken 1;
};
struct _tptz__GetPresetToursResponse {
    int __sizePresetTour;
    struct tt__PresetTour *PresetTour 0;
};
// Takes no content: the tour is created empty and then filled through ModifyPresetTour.
struct _tptz__CreatePresetTour {
    char *ProfileToken 1;
};
struct _tptz__CreatePresetTourResponse {
    char *PresetTourToken 1;
};
// The tour is identified by the token attribute inside PresetTour, there being no separate token
// element as in the operate request.
struct _tptz__ModifyPresetTour {
    char *ProfileToken 1;
    struct tt__PresetTour *PresetTour 0;
};
struct _tptz__ModifyPresetTourResponse {
    char *__dummy 0;
};
// Operation is a required enumeration; Extended exists in the schema for additions and is no
// command in itself.
struct _tptz__OperatePresetTour {
    char *ProfileToken 1;
    char *PresetTourToken 1;
    enum tt__PTZPresetTourOperation Operation 1;
};
struct _tptz__OperatePresetTourResponse {
    char *__dummy 0;
};
// The text is one of the commands listed by the node.
struct _tptz__SendAuxiliaryCommand {
    char *ProfileToken 1;
    char *AuxiliaryData 1;
};
struct _tptz__SendAuxiliaryCommandResponse {
    char *AuxiliaryResponse 0;
};
// The function returns once the move is accepted, so its empty answer does not tell that the
// target has been reached; GetStatus is there for that.
int __tptz__ContinuousMove(struct _tptz__ContinuousMove *tptz__ContinuousMove, struct _tptz__ContinuousMoveResponse *tptz__ContinuousMoveResponse);
int __tptz__AbsoluteMove(struct _tptz__AbsoluteMove *tptz__AbsoluteMove, struct _tptz__AbsoluteMoveResponse *tptz__AbsoluteMoveResponse);
int __tptz__RelativeMove(struct _tptz__RelativeMove *tptz__RelativeMove, struct _tptz__RelativeMoveResponse *tptz__RelativeMoveResponse);
int __tptz__Stop(struct _tptz__Stop *tptz__Stop, struct _tptz__StopResponse *tptz__StopResponse);
int __tptz__GetStatus(struct _tptz__GetStatus *tptz__GetStatus, struct _tptz__GetStatusResponse *tptz__GetStatusResponse);
int __tptz__SetHomePosition(struct _tptz__SetHomePosition *tptz__SetHomePosition, struct _tptz__SetHomePositionResponse *tptz__SetHomePositionResponse);
int __tptz__GotoHomePosition(struct _tptz__GotoHomePosition *tptz__GotoHomePosition, struct _tptz__GotoHomePositionResponse *tptz__GotoHomePositionResponse);
int __tptz__GetNodes(struct _tptz__GetNodes *tptz__GetNodes, struct _tptz__GetNodesResponse *tptz__GetNodesResponse);
int __tptz__GetNode(struct _tptz__GetNode *tptz__GetNode, struct _tptz__GetNodeResponse *tptz__GetNodeResponse);
// Presets are read through a profile, and a count of 0 is a valid answer.
int __tptz__GetPresets(struct _tptz__GetPresets *tptz__GetPresets, struct _tptz__GetPresetsResponse *tptz__GetPresetsResponse);
int __tptz__SetPreset(struct _tptz__SetPreset *tptz__SetPreset, struct _tptz__SetPresetResponse *tptz__SetPresetResponse);
int __tptz__RemovePreset(struct _tptz__RemovePreset *tptz__RemovePreset, struct _tptz__RemovePresetResponse *tptz__RemovePresetResponse);
int __tptz__GotoPreset(struct _tptz__GotoPreset *tptz__GotoPreset, struct _tptz__GotoPresetResponse *tptz__GotoPresetResponse);
int __tptz__GetPresetTours(struct _tptz__GetPresetTours *tptz__GetPresetTours, struct _tptz__GetPresetToursResponse *tptz__GetPresetToursResponse);
int __tptz__CreatePresetTour(struct _tptz__CreatePresetTour *tptz__CreatePresetTour, struct _tptz__CreatePresetTourResponse *tptz__CreatePresetTourResponse);
int __tptz__ModifyPresetTour(struct _tptz__ModifyPresetTour *tptz__ModifyPresetTour, struct _tptz__ModifyPresetTourResponse *tptz__ModifyPresetTourResponse);
int __tptz__OperatePresetTour(struct _tptz__OperatePresetTour *tptz__OperatePresetTour, struct _tptz__OperatePresetTourResponse *tptz__OperatePresetTourResponse);
int __tptz__SendAuxiliaryCommand(struct _tptz__SendAuxiliaryCommand *tptz__SendAuxiliaryCommand, struct _tptz__SendAuxiliaryCommandResponse *tptz__SendAuxiliaryCommandResponse);

// Goes to a position; the speed may be omitted.
struct tt__AbsoluteFocus {
    float Position 1;
    float *Speed 0;
};
// Moves by a distance, whose sign gives the direction.
struct tt__RelativeFocus {
    float Distance 1;
    float *Speed 0;
};
// The speed is required here, and its sign is the direction; the move goes on until Stop is called
// or the end is reached.
struct tt__ContinuousFocus {
    float Speed 1;
};
// The three forms are alternatives, recognised by which pointer is set. The operation has to
// define what it does when none or several of them are present.
struct tt__FocusMove {
    struct tt__AbsoluteFocus *Absolute 0;
    struct tt__RelativeFocus *Relative 0;
    struct tt__ContinuousFocus *Continuous 0;
};
// Position and state are always written. The type is used in the status answer of the imaging
// service.
struct tt__FocusStatus20 {
    float Position 1;
    enum tt__MoveStatus MoveStatus 1;
    char *Error 0;
};
// The focus part is optional, so a camera with a fixed lens can answer with an empty status.
struct tt__ImagingStatus20 {
    struct tt__FocusStatus20 *FocusStatus20 0;
};
// Focus can be null after reading, so it has to be tested before the three forms in it are looked
// at.
struct _timg__Move {
    char *VideoSourceToken 1;
    struct tt__FocusMove *Focus 0;
};
struct _timg__MoveResponse {
    char *__dummy 0;
};
// Stops the focus movement of this source. The PTZ Stop is a different element in a different
// namespace.
struct _timg__Stop {
    char *VideoSourceToken 1;
};
struct _timg__StopResponse {
    char *__dummy 0;
};
struct _timg__GetStatus {
    char *VideoSourceToken 1;
};
// The record itself is required, even if it has no focus status inside.
struct _timg__GetStatusResponse {
    struct tt__ImagingStatus20 *Status 1;
};
// These three share their local names with other operations, such as the PTZ ones; the C prefix
// and the XML namespace keep them apart.
int __timg__Move(struct _timg__Move *timg__Move, struct _timg__MoveResponse *timg__MoveResponse);
int __timg__Stop(struct _timg__Stop *timg__Stop, struct _timg__StopResponse *timg__StopResponse);
int __timg__GetStatus(struct _timg__GetStatus *timg__GetStatus, struct _timg__GetStatusResponse *timg__GetStatusResponse);
// ---- device settings, encoder and imaging setters, recording, search and replay
#import "onvif_service_device.h"
