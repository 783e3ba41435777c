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

struct tt__Time {
    int Hour 1;
    int Minute 1;
    int Second 1;
};

struct tt__Date {
    int Year 1;
    int Month 1;
    int Day 1;
};

struct tt__DateTime {
    struct tt__Time *Time 1;
    struct tt__Date *Date 1;
};

struct tt__TimeZone {
    char *TZ 1;
};

struct tt__SystemDateTime {
    enum tt__SetDateTimeType DateTimeType 1;
    bool DaylightSavings 1;
    struct tt__TimeZone *TimeZone 0;
    struct tt__DateTime *UTCDateTime 0;
    struct tt__DateTime *LocalDateTime 0;
};

struct _tds__GetSystemDateAndTime {
    char *__dummy 0;
};
struct _tds__GetSystemDateAndTimeResponse {
    struct tt__SystemDateTime *SystemDateAndTime 1;
};

struct _tds__GetWsdlUrl {
    char *__dummy 0;
};
struct _tds__GetWsdlUrlResponse {
    char *WsdlUrl 1;
};

struct _tds__SystemReboot {
    char *__dummy 0;
};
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
    int Major 1;
    int Minor 1;
};

struct tds__NetworkCapabilities {
    @bool *IPFilter 0;
    @bool *ZeroConfiguration 0;
    @bool *IPVersion6 0;
    @bool *DynDNS 0;
    @bool *Dot11Configuration 0;
    @int *Dot1XConfigurations 0;
    @bool *HostnameFromDHCP 0;
    @int *NTP 0;
    @bool *DHCPv6 0;
};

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
    @char *SupportedEAPMethods 0;
    @int *MaxUsers 0;
    @int *MaxUserNameLength 0;
    @int *MaxPasswordLength 0;
};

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

struct tds__DeviceServiceCapabilities {
    struct tds__NetworkCapabilities *Network 1;
    struct tds__SecurityCapabilities *Security 1;
    struct tds__SystemCapabilities *System 1;
};

struct trt__ProfileCapabilities {
    @int *MaximumNumberOfProfiles 0;
};
struct trt__StreamingCapabilities {
    @bool *RTPMulticast 0;
    @bool *RTP_USCORETCP 0;
    @bool *RTP_USCORERTSP_USCORETCP 0;
    @bool *NonAggregateControl 0;
    @bool *NoRTSPStreaming 0;
};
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

struct tr2__ProfileCapabilities {
    @int *MaximumNumberOfProfiles 0;
    @char *ConfigurationsSupported 0;
};
struct tr2__StreamingCapabilities {
    @bool *RTSPStreaming 0;
    @bool *RTPMulticast 0;
    @bool *RTP_USCORERTSP_USCORETCP 0;
    @bool *NonAggregateControl 0;
    @bool *AutoStartMulticast 0;
};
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

struct timg__Capabilities {
    @bool *ImageStabilization 0;
    @bool *Presets 0;
};
struct tptz__Capabilities {
    @bool *EFlip 0;
    @bool *Reverse 0;
    @bool *GetCompatibleConfigurations 0;
    @bool *MoveStatus 0;
    @bool *StatusPosition 0;
};
struct tev__Capabilities {
    @bool *WSSubscriptionPolicySupport 0;
    @bool *WSPullPointSupport 0;
    @bool *WSPausableSubscriptionManagerInterfaceSupport 0;
    @int *MaxNotificationProducers 0;
    @int *MaxPullPoints 0;
    @bool *PersistentNotificationStorage 0;
};
struct tan__Capabilities {
    @bool *RuleSupport 0;
    @bool *AnalyticsModuleSupport 0;
    @bool *CellBasedSceneDescriptionSupported 0;
    @bool *RuleOptionsSupported 0;
    @bool *AnalyticsModuleOptionsSupported 0;
};

// The one capabilities element of a listed service.
struct _tds__Service_Capabilities {
    struct tds__DeviceServiceCapabilities *tds__Capabilities 0;
    struct trt__Capabilities *trt__Capabilities 0;
    struct tev__Capabilities *tev__Capabilities 0;
    struct timg__Capabilities *timg__Capabilities 0;
    struct tptz__Capabilities *tptz__Capabilities 0;
};

struct tds__Service {
    char *Namespace 1;
    char *XAddr 1;
    struct _tds__Service_Capabilities *Capabilities 0;
    struct tt__OnvifVersion *Version 1;
};

struct _tds__GetServices {
    bool IncludeCapability 1;
};
struct _tds__GetServicesResponse {
    int __sizeService;
    struct tds__Service *Service 1;
};

struct _tds__GetServiceCapabilities {
    char *__dummy 0;
};
struct _tds__GetServiceCapabilitiesResponse {
    struct tds__DeviceServiceCapabilities *Capabilities 1;
};
struct _trt__GetServiceCapabilities {
    char *__dummy 0;
};
struct _trt__GetServiceCapabilitiesResponse {
    struct trt__Capabilities *Capabilities 1;
};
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
struct _tev__GetServiceCapabilitiesResponse {
    struct tev__Capabilities *Capabilities 1;
};
struct _tan__GetServiceCapabilities {
    char *__dummy 0;
};
struct _tan__GetServiceCapabilitiesResponse {
    struct tan__Capabilities *Capabilities 1;
};

enum tt__CapabilityCategory {
    tt__CapabilityCategory__All = 0,
    tt__CapabilityCategory__Analytics = 1,
    tt__CapabilityCategory__Device = 2,
    tt__CapabilityCategory__Events = 3,
    tt__CapabilityCategory__Imaging = 4,
    tt__CapabilityCategory__Media = 5,
    tt__CapabilityCategory__PTZ = 6
};

struct tt__NetworkCapabilitiesExtension {
    bool *Dot11Configuration 0;
};
struct tt__NetworkCapabilities {
    bool *IPFilter 0;
    bool *ZeroConfiguration 0;
    bool *IPVersion6 0;
    bool *DynDNS 0;
    struct tt__NetworkCapabilitiesExtension *Extension 0;
};
struct tt__SystemCapabilitiesExtension {
    bool *HttpFirmwareUpgrade 0;
    bool *HttpSystemBackup 0;
    bool *HttpSystemLogging 0;
    bool *HttpSupportInformation 0;
};
struct tt__SystemCapabilities {
    bool DiscoveryResolve 1;
    bool DiscoveryBye 1;
    bool RemoteDiscovery 1;
    bool SystemBackup 1;
    bool SystemLogging 1;
    bool FirmwareUpgrade 1;
    int __sizeSupportedVersions;
    struct tt__OnvifVersion *SupportedVersions 1;
    struct tt__SystemCapabilitiesExtension *Extension 0;
};
struct tt__IOCapabilities {
    int *InputConnectors 0;
    int *RelayOutputs 0;
};
struct tt__SecurityCapabilitiesExtension {
    bool TLS1_x002e0 1;
};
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
struct tt__DeviceCapabilities {
    char *XAddr 1;
    struct tt__NetworkCapabilities *Network 0;
    struct tt__SystemCapabilities *System 0;
    struct tt__IOCapabilities *IO 0;
    struct tt__SecurityCapabilities *Security 0;
};
struct tt__EventCapabilities {
    char *XAddr 1;
    bool WSSubscriptionPolicySupport 1;
    bool WSPullPointSupport 1;
    bool WSPausableSubscriptionManagerInterfaceSupport 1;
};
struct tt__ImagingCapabilities {
    char *XAddr 1;
};
struct tt__RealTimeStreamingCapabilities {
    bool *RTPMulticast 0;
    bool *RTP_USCORETCP 0;
    bool *RTP_USCORERTSP_USCORETCP 0;
};
struct tt__MediaCapabilities {
    char *XAddr 1;
    struct tt__RealTimeStreamingCapabilities *StreamingCapabilities 1;
};
struct tt__PTZCapabilities {
    char *XAddr 1;
};
struct tt__Capabilities {
    struct tt__DeviceCapabilities *Device 0;
    struct tt__EventCapabilities *Events 0;
    struct tt__ImagingCapabilities *Imaging 0;
    struct tt__MediaCapabilities *Media 0;
    struct tt__PTZCapabilities *PTZ 0;
};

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
int __trt__GetServiceCapabilities(struct _trt__GetServiceCapabilities *trt__GetServiceCapabilities,
                                  struct _trt__GetServiceCapabilitiesResponse *trt__GetServiceCapabilitiesResponse);
int __tr2__GetServiceCapabilities(struct _tr2__GetServiceCapabilities *tr2__GetServiceCapabilities,
                                  struct _tr2__GetServiceCapabilitiesResponse *tr2__GetServiceCapabilitiesResponse);
int __timg__GetServiceCapabilities(struct _timg__GetServiceCapabilities *timg__GetServiceCapabilities,
                                   struct _timg__GetServiceCapabilitiesResponse *timg__GetServiceCapabilitiesResponse);
int __tptz__GetServiceCapabilities(struct _tptz__GetServiceCapabilities *tptz__GetServiceCapabilities,
                                   struct _tptz__GetServiceCapabilitiesResponse *tptz__GetServiceCapabilitiesResponse);
int __tev__GetServiceCapabilities(struct _tev__GetServiceCapabilities *tev__GetServiceCapabilities,
                                  struct _tev__GetServiceCapabilitiesResponse *tev__GetServiceCapabilitiesResponse);
int __tan__GetServiceCapabilities(struct _tan__GetServiceCapabilities *tan__GetServiceCapabilities,
                                  struct _tan__GetServiceCapabilitiesResponse *tan__GetServiceCapabilitiesResponse);

// ---- stream and snapshot URIs

struct tt__MediaUri {
    char *Uri 1;
    bool InvalidAfterConnect 1;
    bool InvalidAfterReboot 1;
    char *Timeout 1;
};
struct _trt__GetSnapshotUri {
    char *ProfileToken 1;
};
struct _trt__GetSnapshotUriResponse {
    struct tt__MediaUri *MediaUri 1;
};
struct _tr2__GetStreamUri {
    char *Protocol 1;
    char *ProfileToken 1;
};
struct _tr2__GetStreamUriResponse {
    char *Uri 1;
};
struct _tr2__GetSnapshotUri {
    char *ProfileToken 1;
};
struct _tr2__GetSnapshotUriResponse {
    char *Uri 1;
};
int __trt__GetSnapshotUri(struct _trt__GetSnapshotUri *trt__GetSnapshotUri,
                          struct _trt__GetSnapshotUriResponse *trt__GetSnapshotUriResponse);
int __tr2__GetStreamUri(struct _tr2__GetStreamUri *tr2__GetStreamUri, struct _tr2__GetStreamUriResponse *tr2__GetStreamUriResponse);
int __tr2__GetSnapshotUri(struct _tr2__GetSnapshotUri *tr2__GetSnapshotUri,
                          struct _tr2__GetSnapshotUriResponse *tr2__GetSnapshotUriResponse);
