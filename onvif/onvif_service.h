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
