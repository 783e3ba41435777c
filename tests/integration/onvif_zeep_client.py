#!/usr/bin/python3
"""An ONVIF device-service client made with zeep from the WSDL fixtures, for the onvifd tests.

    onvif_zeep_client.py URL USER PASSWORD

Runs a fixed set of calls and prints one JSON object per call: {"call", "ok", and either
"result" or "fault" with its code, subcodes and message}. USER "-" sends no UsernameToken.
The schemas the fixtures import by network address are read from local stand-ins: the client
never uses the network for them."""
import json
import os
import sys

from zeep import Client, Settings
from zeep.exceptions import Fault, TransportError
from zeep.transports import Transport
from zeep.wsse.username import UsernameToken

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "onvif")
LOCAL = {
    "https://www.w3.org/2005/05/xmlmime": "w3c/xmlmime.xsd",
    "https://www.w3.org/2003/05/soap-envelope": "w3c/soap-envelope.xsd",
    "http://docs.oasis-open.org/wsn/b-2.xsd": "w3c/wsn-b-2.xsd",
    "https://www.w3.org/2004/08/xop/include": "w3c/xop-include.xsd",
}


class LocalTransport(Transport):
    """Schema documents come from the fixtures; only SOAP requests use the network."""

    def load(self, url):
        if url in LOCAL:
            url = os.path.join(FIXTURES, LOCAL[url])
        if url.startswith(("http://", "https://")):
            raise IOError("schema outside the fixtures: %s" % url)
        with open(url, "rb") as f:
            return f.read()


def fault_info(e):
    subcodes = [str(q) for q in (e.subcodes or [])]
    return {"code": str(e.code), "subcodes": subcodes, "message": e.message}


def main():
    url, user, password = sys.argv[1:4]
    wsse = None if user == "-" else UsernameToken(user, password, use_digest=True)
    transport = LocalTransport(timeout=10, operation_timeout=10)
    client = Client(os.path.join(FIXTURES, "ver10", "device", "wsdl", "devicemgmt.wsdl"), wsse=wsse,
                    transport=transport, settings=Settings(strict=False))
    svc = client.create_service("{http://www.onvif.org/ver10/device/wsdl}DeviceBinding", url)
    calls = [
        ("GetSystemDateAndTime", lambda: svc.GetSystemDateAndTime()),
        ("GetWsdlUrl", lambda: svc.GetWsdlUrl()),
        ("SystemReboot", lambda: svc.SystemReboot()),
        ("GetDPAddresses", lambda: svc.GetDPAddresses()),
        ("GetServices", lambda: svc.GetServices(IncludeCapability=False)),
        ("GetCapabilities", lambda: svc.GetCapabilities()),
        ("GetDeviceInformation", lambda: svc.GetDeviceInformation()),
        ("GetServiceCapabilities", lambda: svc.GetServiceCapabilities()),
    ]
    for name, call in calls:
        out = {"call": name}
        try:
            r = call()
            out["ok"] = True
            if name == "GetSystemDateAndTime":
                out["result"] = {"year": r.UTCDateTime.Date.Year, "type": r.DateTimeType}
            elif name == "GetServices":
                out["result"] = [[x.Namespace, x.XAddr, x.Version.Major, x.Version.Minor] for x in r]
            elif name == "GetCapabilities":
                out["result"] = {"device": r.Device.XAddr, "media": r.Media.XAddr,
                                 "events_pullpoint": r.Events.WSPullPointSupport,
                                 "versions": len(r.Device.System.SupportedVersions)}
            elif name == "GetDeviceInformation":
                out["result"] = {k: r[k] for k in ("Manufacturer", "Model", "FirmwareVersion", "SerialNumber",
                                                   "HardwareId")}
            elif name == "GetServiceCapabilities":
                out["result"] = {"max_password": r.Security.MaxPasswordLength,
                                 "username_token": r.Security.UsernameToken}
            else:
                out["result"] = r if isinstance(r, str) else str(r)
        except Fault as e:
            out["ok"] = False
            out["fault"] = fault_info(e)
        except TransportError as e:
            out["ok"] = False
            out["fault"] = {"status": e.status_code, "message": str(e.message)[:200]}
        print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
