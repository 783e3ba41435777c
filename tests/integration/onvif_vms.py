"""A video management system on onvifd's SOAP port, run in the client namespace:
    onvif_vms.py CAMERA SOURCE SECONDS
From the one address SOURCE, 8 connections kept open (opened again when the camera closes
one), each a loop of its own for SECONDS: GetProfiles (two of them), GetSnapshotUri,
GetStreamUri, PTZ GetStatus at 5 a second, ContinuousMove then Stop at 5 a second, and two
event subscriptions (CreatePullPointSubscription, then PullMessages again and again). Every
call carries a fresh UsernameToken of VMS_USER and VMS_PASSWORD. Prints "ready" when started,
then one JSON line: per call the answers by status and the latency percentiles, the
subscriptions created and the pulls each answered."""
import http.client
import json
import os
import re
import sys
import threading
import time

from test_onvifd import token

camera, source, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
USER, PASSWORD = os.environ.get("VMS_USER", "admin"), os.environ.get("VMS_PASSWORD", "")
WSA5 = "http://www.w3.org/2005/08/addressing"
TRT, PTZ, TT = ("http://www.onvif.org/ver10/media/wsdl", "http://www.onvif.org/ver20/ptz/wsdl",
                "http://www.onvif.org/ver10/schema")
TEV = "http://www.onvif.org/ver10/events/wsdl"
PROFILE = "mainStream_Profile_Token"


def security():
    return token(USER, PASSWORD)


def envelope(body, extra_header=""):
    return ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">'
            '<s:Header>%s%s</s:Header><s:Body>%s</s:Body></s:Envelope>' % (security(), extra_header, body)).encode()


results = {}
lock = threading.Lock()
stop_at = None


def record(name, status, took):
    with lock:
        r = results.setdefault(name, {"statuses": {}, "times": []})
        r["statuses"][str(status)] = r["statuses"].get(str(status), 0) + 1
        r["times"].append(took)


class Connection:
    """One kept connection from SOURCE, opened again when the camera closes it."""

    def __init__(self):
        self.conn = None
        self.opened = 0

    def call(self, name, body, path="/onvif/device_service", extra_header=""):
        data = envelope(body, extra_header)
        t0 = time.monotonic()
        status, text = 0, ""
        for _ in range(2):  # once more on a connection the camera had closed while idle
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection(camera, 81, timeout=10, source_address=(source, 0))
                    self.opened += 1
                self.conn.request("POST", path, data, {"Content-Type": "application/soap+xml; charset=utf-8"})
                resp = self.conn.getresponse()
                status, text = resp.status, resp.read().decode(errors="replace")
                if resp.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = None
                break
            except (OSError, http.client.HTTPException):
                if self.conn:
                    self.conn.close()
                self.conn = None
        record(name, status, time.monotonic() - t0)
        return status, text


def paced(period, work):
    def run():
        c = Connection()
        while time.monotonic() < stop_at:
            t0 = time.monotonic()
            work(c)
            time.sleep(max(0.0, period - (time.monotonic() - t0)))
    return run


def profiles(c):
    c.call("GetProfiles", '<trt:GetProfiles xmlns:trt="%s"/>' % TRT)


def snapshot(c):
    c.call("GetSnapshotUri", '<trt:GetSnapshotUri xmlns:trt="%s"><trt:ProfileToken>%s</trt:ProfileToken>'
           '</trt:GetSnapshotUri>' % (TRT, PROFILE))


def stream(c):
    c.call("GetStreamUri", '<trt:GetStreamUri xmlns:trt="%s" xmlns:tt="%s"><trt:StreamSetup><tt:Stream>RTP-Unicast'
           '</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>'
           '<trt:ProfileToken>%s</trt:ProfileToken></trt:GetStreamUri>' % (TRT, TT, PROFILE))


def ptz_status(c):
    c.call("GetStatus", '<tptz:GetStatus xmlns:tptz="%s"><tptz:ProfileToken>%s</tptz:ProfileToken>'
           '</tptz:GetStatus>' % (PTZ, PROFILE))


def move_stop(c):
    c.call("ContinuousMove", '<tptz:ContinuousMove xmlns:tptz="%s" xmlns:tt="%s"><tptz:ProfileToken>%s'
           '</tptz:ProfileToken><tptz:Velocity><tt:PanTilt x="0.2" y="0"/></tptz:Velocity></tptz:ContinuousMove>'
           % (PTZ, TT, PROFILE))
    c.call("Stop", '<tptz:Stop xmlns:tptz="%s"><tptz:ProfileToken>%s</tptz:ProfileToken></tptz:Stop>'
           % (PTZ, PROFILE))


subscriptions, pulls = [], []


def subscriber():
    c = Connection()
    action = '<wsa5:Action xmlns:wsa5="%s">%s</wsa5:Action>' % (
        WSA5, TEV + "/EventPortType/CreatePullPointSubscriptionRequest")
    address = None
    while address is None and time.monotonic() < stop_at:
        status, text = c.call("CreatePullPointSubscription",
                              '<tev:CreatePullPointSubscription xmlns:tev="%s"><tev:InitialTerminationTime>PT600S'
                              '</tev:InitialTerminationTime></tev:CreatePullPointSubscription>' % TEV, extra_header=action)
        m = re.search(r"<[\w-]+:Address>([^<]+)</[\w-]+:Address>", text)
        if status == 200 and m:
            address = m.group(1)
        else:
            time.sleep(0.2)
    if address is None:
        return
    with lock:
        subscriptions.append(address)
    path = "/" + address.split("/", 3)[3]
    hdr = ('<wsa5:Action xmlns:wsa5="%s">%s</wsa5:Action><wsa5:To xmlns:wsa5="%s">%s</wsa5:To>'
           % (WSA5, TEV + "/PullPointSubscription/PullMessagesRequest", WSA5, address))
    answered = 0
    while time.monotonic() < stop_at:
        status, text = c.call("PullMessages", '<tev:PullMessages xmlns:tev="%s"><tev:Timeout>PT60S</tev:Timeout>'
                              '<tev:MessageLimit>10</tev:MessageLimit></tev:PullMessages>' % TEV, path, hdr)
        if status == 200 and "NotificationMessage" in text:
            answered += 1
    with lock:
        pulls.append(answered)


stop_at = time.monotonic() + seconds
workers = [paced(0.1, profiles), paced(0.1, profiles), paced(0.1, snapshot), paced(0.1, stream),
           paced(0.2, ptz_status), paced(0.2, move_stop), subscriber, subscriber]
threads = [threading.Thread(target=w, daemon=True) for w in workers]
for t in threads:
    t.start()
print("ready", flush=True)
for t in threads:
    t.join(seconds + 30)


def percentile(times, p):
    times = sorted(times)
    return times[min(len(times) - 1, int(len(times) * p))] if times else None


out = {name: {"statuses": r["statuses"], "count": len(r["times"]), "p99": percentile(r["times"], 0.99),
              "max": max(r["times"])} for name, r in results.items()}
print(json.dumps({"calls": out, "subscriptions": subscriptions, "pulls": pulls}), flush=True)
