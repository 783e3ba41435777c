#!/usr/bin/python3
"""Runs a batch of ONVIF calls with zeep, from the WSDL fixtures, for the onvifd tests.

    onvif_zeep_batch.py URL_BASE USER PASSWORD < calls.json

calls.json is a JSON list of [service, operation, arguments]; service is one of media,
media2, ptz, imaging, device, recording, search, replay. Prints one JSON object per call, in order: {"call", "ok", and either
"result" (the answer as plain data) or "fault" with its code, subcodes and message}. USER "-"
sends no UsernameToken. Schemas come from the fixtures only (see onvif_zeep_client.py)."""
import json
import os
import sys

from zeep import Client, Settings
from zeep.exceptions import Fault, TransportError
from zeep.helpers import serialize_object
from zeep.wsse.username import UsernameToken

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from onvif_zeep_client import FIXTURES, LocalTransport, fault_info  # noqa: E402

SERVICES = {
    "media": ("ver10/media/wsdl/media.wsdl", "{http://www.onvif.org/ver10/media/wsdl}MediaBinding", "Media"),
    "media2": ("ver20/media/wsdl/media.wsdl", "{http://www.onvif.org/ver20/media/wsdl}Media2Binding", "Media2"),
    "ptz": ("ver20/ptz/wsdl/ptz.wsdl", "{http://www.onvif.org/ver20/ptz/wsdl}PTZBinding", "PTZ"),
    "imaging": ("ver20/imaging/wsdl/imaging.wsdl", "{http://www.onvif.org/ver20/imaging/wsdl}ImagingBinding",
                "Imaging"),
    "device": ("ver10/device/wsdl/devicemgmt.wsdl", "{http://www.onvif.org/ver10/device/wsdl}DeviceBinding",
               "device_service"),
    "recording": ("ver10/recording.wsdl", "{http://www.onvif.org/ver10/recording/wsdl}RecordingBinding",
                  "recording_service"),
    "search": ("ver10/search.wsdl", "{http://www.onvif.org/ver10/search/wsdl}SearchBinding", "search_service"),
    "replay": ("ver10/replay.wsdl", "{http://www.onvif.org/ver10/replay/wsdl}ReplayBinding", "replay_service"),
}


def main():
    base, user, password = sys.argv[1:4]
    calls = json.load(sys.stdin)
    wsse = None if user == "-" else UsernameToken(user, password, use_digest=True)
    transport = LocalTransport(timeout=10, operation_timeout=10)
    services = {}
    for name, operation, args in calls:
        if name not in services:
            wsdl, binding, path = SERVICES[name]
            client = Client(os.path.join(FIXTURES, wsdl), wsse=wsse, transport=transport,
                            settings=Settings(strict=False, xml_huge_tree=True))
            services[name] = client.create_service(binding, "%s/onvif/%s" % (base, path))
        out = {"call": operation}
        try:
            r = getattr(services[name], operation)(**args)
            out["ok"] = True
            out["result"] = serialize_object(r)
        except Fault as e:
            out["ok"] = False
            out["fault"] = fault_info(e)
        except TransportError as e:
            out["ok"] = False
            out["fault"] = {"status": e.status_code, "message": str(e.message)[:300]}
        print(json.dumps(out, default=str), flush=True)


if __name__ == "__main__":
    main()
