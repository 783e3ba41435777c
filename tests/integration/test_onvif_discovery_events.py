"""onvifd's WS-Discovery and events, from the client namespace: a python WS-Discovery peer
(Hellos after start, Probe answers and their faults and silences, the raw Hello after
AddScopes with an escaped scope, the empty envelope and Bye at SIGTERM), the event operations
by raw SOAP, push delivery to a python HTTP consumer, requests answered while a consumer
swallows packets, and the npm ONVIF client's discovery and event listener."""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import unittest
import xml.etree.ElementTree as ET

import krvtest
from test_onvifd import CAMERA, CLIENT, ONVIFD, STANDIN, client_request, envelope

PEER = os.path.join(krvtest.SOURCE, "tests", "integration", "wsdiscovery_peer.py")
CONSUMER = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_event_consumer.py")
NPM_SCRIPT = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_npm_events.js")
NPM_MODULE = os.path.join(krvtest.SOURCE, "tests", "integration", "npm", "node_modules", "onvif")
CLIENT_ADDR = os.environ.get("KRV_CLIENT_ADDR", "10.77.0.3")

NS = {
    "s": "http://www.w3.org/2003/05/soap-envelope",
    "wsa": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
    "wsa5": "http://www.w3.org/2005/08/addressing",
    "wsdd": "http://schemas.xmlsoap.org/ws/2005/04/discovery",
    "wsnt": "http://docs.oasis-open.org/wsn/b-2",
    "tev": "http://www.onvif.org/ver10/events/wsdl",
    "tds": "http://www.onvif.org/ver10/device/wsdl",
    "tt": "http://www.onvif.org/ver10/schema",
}
TDS = NS["tds"]
TEV = NS["tev"]
WSNT = NS["wsnt"]
WSA5 = NS["wsa5"]


def header(action, to=None):
    h = '<wsa5:Action xmlns:wsa5="%s">%s</wsa5:Action>' % (WSA5, action)
    if to:
        h += '<wsa5:To xmlns:wsa5="%s">%s</wsa5:To>' % (WSA5, to)
    return h


def soap(body, hdr=""):
    t0 = time.monotonic()
    status, text, _ = client_request(envelope(body, hdr))
    return status, text, time.monotonic() - t0


def epoch(text):
    return int(time.mktime(time.strptime(text.strip(), "%Y-%m-%dT%H:%M:%SZ")) - time.timezone)


def mac_of_eth0():
    link = subprocess.run(["ip", "-o", "link", "show", "eth0"], capture_output=True, text=True).stdout
    return re.search(r"link/ether ([0-9a-f:]{17})", link).group(1)


def create_pull_point(itt="<tev:InitialTerminationTime>PT60S</tev:InitialTerminationTime>"):
    status, text, _ = soap('<tev:CreatePullPointSubscription xmlns:tev="%s">%s</tev:CreatePullPointSubscription>'
                           % (TEV, itt), header("http://www.onvif.org/ver10/events/wsdl/EventPortType/"
                                                "CreatePullPointSubscriptionRequest"))
    return status, text


class DiscoveryEventsTest(unittest.TestCase):
    root = onvifd = standin = listener = consumer = silent = None

    @classmethod
    def setUpClass(cls):
        if shutil.which("curl") is None:
            raise unittest.SkipTest("curl missing")
        cls.root = krvtest.Root()
        for name in ("netport.conf", "passwd.conf", "audio.conf", "video.conf"):
            shutil.copy(cls.root.path("/home/conf_backup/" + name), cls.root.path("/data/" + name))
        conf = cls.root.read("/data/netport.conf")
        cls.root.write("/data/netport.conf", re.sub(r'(?m)^onvif_auth_en = ".*"', 'onvif_auth_en = "0"', conf))
        cls.root.write("/dev/krv_exposure.dat", struct.pack("<14i", 1, 0, 4, 12, 23, 3, 0, 0, 4, 2, 1, 4, 0, 0))
        cls.root.write("/dev/sm_af_zoom_focus_value", b"\0" * 16)
        os.makedirs(cls.root.path("/mnt/mtd/dvs/mobile/tmpfs"), exist_ok=True)
        cls.datagrams_path = cls.root.path("/sim/discovery.jsonl")
        cls.posts_path = cls.root.path("/sim/consumer.jsonl")
        py = "/usr/bin/python3"
        cls.listener = krvtest.Proc([CLIENT, py, PEER, "listen", cls.datagrams_path], cls.root, name="listener")
        cls.consumer = krvtest.Proc([CLIENT, py, CONSUMER, "http", "18080", cls.posts_path], cls.root,
                                    name="consumer")
        cls.silent = krvtest.Proc([CLIENT, py, CONSUMER, "silent", "18081", "-"], cls.root, name="silent")
        for p in (cls.listener, cls.consumer, cls.silent):
            krvtest.wait_log(p.out_path, r"^ready", timeout=10)
        cls.standin = krvtest.Proc([py, STANDIN, cls.root.path("/sim/camcored_frames.log")], cls.root,
                                   name="standin")
        krvtest.wait_log(cls.standin.out_path, r"^ready", timeout=10)
        cls.onvifd = krvtest.Proc([ONVIFD, "1"], cls.root, name="onvifd", env={"KRV_DELAY_SCALE": "0.02"})
        krvtest.wait_port(81, CAMERA, timeout=30)
        cls.mac = mac_of_eth0()

    @classmethod
    def tearDownClass(cls):
        for p in (cls.onvifd, cls.standin, cls.listener, cls.consumer, cls.silent):
            if p and p.running():
                p.stop(signal.SIGKILL)
        if cls.root:
            krvtest.kill_root_processes(cls.root)
            cls.root.remove()

    # ---- helpers
    def datagrams(self, pattern=None):
        items = krvtest.json_lines(self.datagrams_path)
        return [d for d in items if pattern is None or re.search(pattern, d["data"])]

    def posts(self):
        return krvtest.json_lines(self.posts_path)

    def probe(self, seconds=6, **opts):
        argv = [CLIENT, "/usr/bin/python3", PEER, "probe", str(seconds)]
        for k, v in opts.items():
            argv += ["--" + k, v]
        return subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)

    @staticmethod
    def result(proc):
        out, _ = proc.communicate(timeout=60)
        return json.loads(out)

    def endpoint(self):
        return "urn:uuid:39ade894-2df3-50b2-a205-" + self.mac.replace(":", "")

    # ---- discovery
    def test_a_five_hellos_after_start(self):
        krvtest.wait_until(lambda: len(self.datagrams(r"<wsdd:Hello>")) >= 5, 30, "five Hellos")
        hellos = self.datagrams(r"<wsdd:Hello>")
        for h in hellos[:5]:
            self.assertEqual(h["from"], CAMERA)
            doc = ET.fromstring(h["data"])
            hello = doc.find("s:Body/wsdd:Hello", NS)
            self.assertEqual(hello.find("wsa:EndpointReference/wsa:Address", NS).text, self.endpoint())
            self.assertEqual(hello.find("wsdd:XAddrs", NS).text, "http://%s:81/onvif/device_service" % CAMERA)
            self.assertEqual(hello.find("wsdd:Types", NS).text, "tds:Device tdn:NetworkVideoTransmitter")
            scopes = hello.find("wsdd:Scopes", NS).text.split()
            self.assertEqual(len(scopes), 11, scopes)
            self.assertEqual(scopes[-1], "onvif://www.onvif.org/R1A2D3/mac/" + self.mac.upper())
            self.assertEqual(hello.find("wsdd:MetadataVersion", NS).text, "1")

    def test_b_probe_is_answered_with_its_message_id(self):
        got = self.result(self.probe(types="dn:NetworkVideoTransmitter"))
        self.assertGreaterEqual(len(got["replies"]), 1, got)
        self.assertLessEqual(len(got["replies"]), 2, got)  # the discovery and the event socket
        for r in got["replies"]:
            self.assertEqual(r["from"], CAMERA)
            doc = ET.fromstring(r["data"])
            self.assertEqual(doc.find("s:Header/wsa:RelatesTo", NS).text, got["id"])
            self.assertEqual(doc.find("s:Header/wsa:Action", NS).text,
                             "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches")
            match = doc.find("s:Body/wsdd:ProbeMatches/wsdd:ProbeMatch", NS)
            self.assertEqual(match.find("wsa:EndpointReference/wsa:Address", NS).text, self.endpoint())
            self.assertEqual(match.find("wsdd:XAddrs", NS).text, "http://%s:81/onvif/device_service" % CAMERA)
            scopes = match.find("wsdd:Scopes", NS).text.split()
            self.assertIn("onvif://www.onvif.org/name/IPCamera", scopes)
            self.assertIn("onvif://www.onvif.org/Profile/Streaming", scopes)

    def test_c_probe_faults_and_silences(self):
        held = self.probe(types="dn:NetworkVideoTransmitter", scope="onvif://www.onvif.org/Profile/Streaming")
        foreign = self.probe(types="dn:NetworkVideoTransmitter", scope="onvif://www.onvif.org/Profile/G")
        display = self.probe(types="dn:NetworkVideoDisplay")
        rule = self.probe(types="dn:NetworkVideoTransmitter", scope="onvif://www.onvif.org/type",
                          matchby="InvalidMatchRule")
        held, foreign, display, rule = (self.result(p) for p in (held, foreign, display, rule))
        self.assertGreaterEqual(len(held["replies"]), 1)
        self.assertEqual(foreign["replies"], [])
        self.assertEqual(display["replies"], [])
        self.assertGreaterEqual(len(rule["replies"]), 1, rule)
        for r in rule["replies"]:
            doc = ET.fromstring(r["data"])
            fault = doc.find("s:Body/s:Fault", NS)
            self.assertEqual(fault.find("s:Code/s:Value", NS).text.split(":")[-1], "Sender")
            self.assertEqual(fault.find("s:Code/s:Subcode/s:Value", NS).text, "wsdd:MatchingRuleNotSupported")
            self.assertEqual(fault.find("s:Reason/s:Text", NS).text, "the matching rule specified is not supported.")
            self.assertEqual(doc.find("s:Header/wsa:RelatesTo", NS).text, rule["id"])

    def test_d_added_scopes_are_announced_escaped(self):
        before = len(self.datagrams(r"Hello</wsa:Action>"))
        status, text, _ = soap('<tds:AddScopes xmlns:tds="%s"><tds:ScopeItem>onvif://www.onvif.org/location/a&lt;b'
                               '&amp;c</tds:ScopeItem><tds:ScopeItem>onvif://www.onvif.org/name/second'
                               '</tds:ScopeItem></tds:AddScopes>' % TDS)
        self.assertEqual(status, 200, text)
        krvtest.wait_until(lambda: len(self.datagrams(r"Hello</wsa:Action>")) > before, 10, "a raw Hello")
        raw = self.datagrams(r"Hello</wsa:Action>")[before]["data"]
        self.assertIn("onvif://www.onvif.org/location/a&lt;b&amp;c ", raw)
        doc = ET.fromstring(raw)  # still well-formed XML
        scopes = doc.find("s:Body/wsdd:Hello/wsdd:Scopes", NS).text.split()
        self.assertIn("onvif://www.onvif.org/location/a<b&c", scopes)
        self.assertIn("onvif://www.onvif.org/name/second", scopes)
        status, text, _ = soap('<tds:GetScopes xmlns:tds="%s"/>' % TDS)
        self.assertEqual(status, 200)
        items = [e.text for e in ET.fromstring(text).iter("{%s}ScopeItem" % NS["tt"])]
        self.assertIn("onvif://www.onvif.org/location/a<b&c", items)
        # A scope no slot holds: nothing removed, gSOAP's fault for the result.
        status, text, _ = soap('<tds:RemoveScopes xmlns:tds="%s"><tds:ScopeItem>onvif://www.onvif.org/none'
                               '</tds:ScopeItem></tds:RemoveScopes>' % TDS)
        self.assertIn(status, (400, 500), text)
        self.assertIn("Fault>", text)

    # ---- events by raw SOAP
    def test_e_pull_point_operations(self):
        status, text = create_pull_point()
        self.assertEqual(status, 200, text)
        doc = ET.fromstring(text)
        resp = doc.find("s:Body/tev:CreatePullPointSubscriptionResponse", NS)
        address = resp.find("tev:SubscriptionReference/wsa5:Address", NS).text
        self.assertRegex(address, r"^http://%s:81/onvif/Events/Subscription\?index=\d$" % re.escape(CAMERA))
        current = epoch(resp.find("wsnt:CurrentTime", NS).text)
        self.assertEqual(epoch(resp.find("wsnt:TerminationTime", NS).text) - current, 60)

        status, text, spent = soap('<tev:PullMessages xmlns:tev="%s"><tev:Timeout>PT5S</tev:Timeout>'
                                   '<tev:MessageLimit>10</tev:MessageLimit></tev:PullMessages>' % TEV,
                                   header("http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/"
                                          "PullMessagesRequest", address))
        self.assertEqual(status, 200, text)
        self.assertGreaterEqual(spent, 0.45)
        doc = ET.fromstring(text)
        self.assertIsNone(doc.find("s:Header/wsa5:To", NS))
        self.assertEqual(doc.find("s:Header/wsa5:Action", NS).text,
                         "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse")
        msgs = doc.findall("s:Body/tev:PullMessagesResponse/wsnt:NotificationMessage", NS)
        self.assertEqual(len(msgs), 1)
        self.assertEqual(msgs[0].find("wsnt:Topic", NS).text, "tns1:VideoSource/ImageTooDark/ImagingService")
        m = msgs[0].find("wsnt:Message/tt:Message", NS)
        self.assertEqual(m.get("PropertyOperation"), "Initialized")
        self.assertEqual(m.find("tt:Source/tt:SimpleItem", NS).attrib,
                         {"Name": "Source", "Value": "VideoStream_Config_Token"})
        self.assertEqual(m.find("tt:Data/tt:SimpleItem", NS).attrib, {"Name": "State", "Value": "false"})

        status, text, _ = soap('<wsnt:Renew xmlns:wsnt="%s"><wsnt:TerminationTime>PT120S</wsnt:TerminationTime>'
                               '</wsnt:Renew>' % WSNT,
                               header("http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest",
                                      address))
        self.assertEqual(status, 200, text)
        resp = ET.fromstring(text).find("s:Body/wsnt:RenewResponse", NS)
        self.assertEqual(epoch(resp.find("wsnt:TerminationTime", NS).text)
                         - epoch(resp.find("wsnt:CurrentTime", NS).text), 120)

        unsubscribe = ('<wsnt:Unsubscribe xmlns:wsnt="%s"/>' % WSNT,
                       header("http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest", address))
        status, text, _ = soap(*unsubscribe)
        self.assertEqual(status, 200, text)
        self.assertIn("UnsubscribeResponse", text)
        status, text, _ = soap(*unsubscribe)
        self.assertEqual(status, 500, text)
        self.assertIn("The requested does not exist. <", text)
        self.assertIn("ter:ResourceUnknownFault", text)
        self.assertIn("http://www.w3.org/2005/08/addressing/soap/fault", text)

        # Without InitialTerminationTime a pull point lives 10 s.
        status, text = create_pull_point("")
        resp = ET.fromstring(text).find("s:Body/tev:CreatePullPointSubscriptionResponse", NS)
        self.assertEqual(epoch(resp.find("wsnt:TerminationTime", NS).text)
                         - epoch(resp.find("wsnt:CurrentTime", NS).text), 10)

    def test_fb_every_utc_time_is_the_reported_utc(self):
        # The camera's clock (local time) set days off the host's: GetSystemDateAndTime's UTC,
        # PTZ GetStatus's UtcTime, every time of the event service and the recording summary's
        # agree.
        self.root.write("/sim/clock", "%d %d\n" % (int(time.time()) + 3 * 86400 + 1234, int(time.time())))
        self.addCleanup(lambda: os.remove(self.root.path("/sim/clock")))
        status, text, _ = soap('<tds:GetSystemDateAndTime xmlns:tds="%s"/>' % TDS)
        self.assertEqual(status, 200, text)
        u = ET.fromstring(text).find(".//tt:UTCDateTime", NS)
        d, t = u.find("tt:Date", NS), u.find("tt:Time", NS)
        utc = epoch("%s-%02d-%02dT%02d:%02d:%02dZ" % tuple(
            int(e.find("tt:" + k, NS).text) for e, k in ((d, "Year"), (d, "Month"), (d, "Day"), (t, "Hour"),
                                                      (t, "Minute"), (t, "Second"))))
        self.assertGreater(abs(utc - time.time()), 3600)  # not the host's clock
        utc_at = time.time()

        class Times(dict):
            # Each time as the camera's UTC was when it came: the reported UTC run on since.
            def __setitem__(self, name, value):
                dict.__setitem__(self, name, value - (time.time() - utc_at))
        times = Times()
        status, text = create_pull_point()
        resp = ET.fromstring(text).find("s:Body/tev:CreatePullPointSubscriptionResponse", NS)
        times["pull point CurrentTime"] = epoch(resp.find("wsnt:CurrentTime", NS).text)
        times["pull point TerminationTime - 60"] = epoch(resp.find("wsnt:TerminationTime", NS).text) - 60
        address = resp.find("tev:SubscriptionReference/wsa5:Address", NS).text
        status, text, _ = soap('<tev:PullMessages xmlns:tev="%s"><tev:Timeout>PT1S</tev:Timeout>'
                               '<tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>' % TEV,
                               header("http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/"
                                      "PullMessagesRequest", address))
        resp = ET.fromstring(text).find("s:Body/tev:PullMessagesResponse", NS)
        times["PullMessages CurrentTime"] = epoch(resp.find("tev:CurrentTime", NS).text)
        times["message UtcTime"] = epoch(resp.find("wsnt:NotificationMessage/wsnt:Message/tt:Message", NS)
                                         .get("UtcTime"))
        status, text, _ = soap('<wsnt:Renew xmlns:wsnt="%s"><wsnt:TerminationTime>PT120S</wsnt:TerminationTime>'
                               '</wsnt:Renew>' % WSNT,
                               header("http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest",
                                      address))
        resp = ET.fromstring(text).find("s:Body/wsnt:RenewResponse", NS)
        times["Renew CurrentTime"] = epoch(resp.find("wsnt:CurrentTime", NS).text)
        self.unsubscribe(address)
        # A push subscriber's notifications, both forms, as the consumer received them.
        seen = len(self.posts())
        address, resp, _ = self.subscribe("http://%s:18080/clock" % CLIENT_ADDR)
        times["Subscribe CurrentTime"] = epoch(resp.find("wsnt:CurrentTime", NS).text)
        try:
            pushed = lambda: [p for p in self.posts()[seen:] if p["line"] == "POST /clock HTTP/1.1"]
            krvtest.wait_until(lambda: {"Initialized", "Changed"} <= {
                re.search(r'PropertyOperation="(\w+)"', p["body"]).group(1) for p in pushed()}, 20, "both pushes")
        finally:
            self.unsubscribe(address)
        for p in pushed():
            m = re.search(r'UtcTime="([^"]+)" PropertyOperation="(\w+)"', p["body"])
            dict.__setitem__(times, "pushed %s UtcTime" % m.group(2), epoch(m.group(1)) - (p["t"] - utc_at))
        status, text, _ = soap('<tptz:GetStatus xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl"><tptz:ProfileToken>'
                               'mainStream_Profile_Token</tptz:ProfileToken></tptz:GetStatus>')
        self.assertEqual(status, 200, text)
        times["PTZ UtcTime"] = epoch(re.search(r"<tt:UtcTime>([^<]+)</tt:UtcTime>", text).group(1))
        status, text, _ = soap('<tse:GetRecordingSummary xmlns:tse="http://www.onvif.org/ver10/search/wsdl"/>')
        self.assertEqual(status, 200, text)
        times["recording summary DataUntil"] = epoch(re.search(r"<tt:DataUntil>([^<]+)</tt:DataUntil>", text).group(1))
        for name, value in times.items():
            self.assertLessEqual(abs(value - utc), 2, "%s %d, reported UTC %d" % (name, value, utc))

    def subscribe(self, consumer, itt="PT60S"):
        status, text, spent = soap(
            '<wsnt:Subscribe xmlns:wsnt="%s" xmlns:wsa5="%s"><wsnt:ConsumerReference><wsa5:Address>%s'
            '</wsa5:Address></wsnt:ConsumerReference><wsnt:InitialTerminationTime>%s</wsnt:InitialTerminationTime>'
            '</wsnt:Subscribe>' % (WSNT, WSA5, consumer, itt),
            header("http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest"))
        self.assertEqual(status, 200, text)
        resp = ET.fromstring(text).find("s:Body/wsnt:SubscribeResponse", NS)
        return resp.find("wsnt:SubscriptionReference/wsa5:Address", NS).text, resp, spent

    def unsubscribe(self, address):
        return soap('<wsnt:Unsubscribe xmlns:wsnt="%s"/>' % WSNT,
                    header("http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest", address))

    def test_f_push_delivery_to_a_consumer(self):
        consumer = "http://%s:18080/notify" % CLIENT_ADDR
        address, resp, _ = self.subscribe(consumer)
        try:
            self.assertEqual(epoch(resp.find("wsnt:TerminationTime", NS).text)
                             - epoch(resp.find("wsnt:CurrentTime", NS).text), 60)
            raw = lambda: [p for p in self.posts() if "PropertyOperation=\"Initialized\"" in p["body"]]
            soap_notify = lambda: [p for p in self.posts() if "IsMotion" in p["body"]]
            krvtest.wait_until(lambda: raw() and soap_notify(), 20, "the raw POST and the Notify")
            first = raw()[0]
            self.assertEqual(first["line"], "POST /notify HTTP/1.1")
            self.assertEqual(first["headers"]["Host"], "%s:18080" % CLIENT_ADDR)
            self.assertEqual(first["headers"]["User-Agent"], "gSOAP/2.8")
            doc = ET.fromstring(first["body"])
            self.assertEqual(doc.find("s:Header/wsa:To", NS).text, consumer)
            m = doc.find("s:Body/wsnt:Notify/wsnt:NotificationMessage/wsnt:Message/tt:Message", NS)
            self.assertEqual(m.find("tt:Data/tt:SimpleItem", NS).attrib, {"Name": "State", "Value": "false"})
            notify = ET.fromstring(soap_notify()[0]["body"])
            m = notify.find("s:Body/wsnt:Notify/wsnt:NotificationMessage/wsnt:Message/tt:Message", NS)
            self.assertEqual(m.get("PropertyOperation"), "Changed")
            self.assertEqual(m.find("tt:Data/tt:SimpleItem", NS).attrib, {"Name": "IsMotion", "Value": "true"})
            self.assertEqual(notify.find("s:Header/wsa5:To", NS).text, consumer)
            # The event thread pushes again after its next served datagram or receive time-out.
            krvtest.wait_until(lambda: len(raw()) >= 2, 20, "a second push pass")
        finally:
            self.unsubscribe(address)

    def test_g_requests_answered_while_a_consumer_swallows_packets(self):
        address, _, _ = self.subscribe("http://%s:18081/x" % CLIENT_ADDR)
        try:
            end = time.monotonic() + 12
            rounds = 0
            while time.monotonic() < end:
                status, text = create_pull_point()
                self.assertEqual(status, 200, text)
                pull = ET.fromstring(text).find("s:Body/tev:CreatePullPointSubscriptionResponse/"
                                                "tev:SubscriptionReference/wsa5:Address", NS).text
                status, text, spent = soap('<wsnt:Renew xmlns:wsnt="%s"><wsnt:TerminationTime>PT30S'
                                           '</wsnt:TerminationTime></wsnt:Renew>' % WSNT,
                                           header("http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/"
                                                  "RenewRequest", pull))
                self.assertEqual(status, 200, text)
                self.assertLess(spent, 5)
                status, text, spent = self.unsubscribe(pull)
                self.assertEqual(status, 200, text)
                self.assertLess(spent, 5)
                _, _, spent = self.subscribe("http://%s:18081/y" % CLIENT_ADDR, "PT5S")
                self.assertLess(spent, 5)
                rounds += 1
                time.sleep(0.5)
            self.assertGreater(rounds, 3)
        finally:
            self.unsubscribe(address)

    # ---- the npm client
    def npm(self, *args):
        if shutil.which("node") is None or not os.path.isdir(NPM_MODULE):
            self.skipTest("node or the npm onvif package missing")
        out = subprocess.run([CLIENT, "node", NPM_SCRIPT] + list(args), capture_output=True, text=True,
                             timeout=120).stdout
        return json.loads(out.strip().splitlines()[-1])

    def test_h_npm_discovery_probe(self):
        got = self.npm("probe", "6")
        self.assertNotIn("error", got)
        self.assertEqual(len(got["devices"]), 1, got)
        self.assertEqual(got["devices"][0]["address"], self.endpoint())
        self.assertEqual(got["devices"][0]["xaddrs"], "http://%s:81/onvif/device_service" % CAMERA)

    def test_i_npm_event_listener(self):
        got = self.npm("events", CAMERA, "81", "60")
        self.assertNotIn("error", got)
        self.assertEqual(got["topic"], "tns1:VideoSource/ImageTooDark/ImagingService")
        # (the client reads the value as a boolean)
        self.assertEqual(got["data"]["Name"], "State")
        self.assertEqual(str(got["data"]["Value"]).lower(), "false")
        self.assertEqual(got["source"], {"Name": "Source", "Value": "VideoStream_Config_Token"})

    # ---- exit
    def test_z_sigterm_sends_empty_envelope_and_bye(self):
        before = len(self.datagrams())
        os.kill(self.onvifd.pid, signal.SIGTERM)
        self.assertEqual(self.onvifd.wait(15), 0)
        krvtest.wait_until(lambda: len(self.datagrams(r"discovery/Bye")) > 0, 10, "a Bye")
        after = self.datagrams()[before:]
        self.assertEqual(after[0]["data"], "<s:Envelope></s:Envelope>")
        bye = ET.fromstring(self.datagrams(r"discovery/Bye")[-1]["data"])
        self.assertEqual(bye.find("s:Body/wsdd:Bye/wsa:EndpointReference/wsa:Address", NS).text, self.endpoint())
        seq = bye.find("s:Header/wsdd:AppSequence", NS)
        self.assertEqual(int(seq.get("InstanceId")), int(self.mac.replace(":", "")[-8:], 16))
        self.assertEqual(seq.get("MessageNumber"), "0")
        self.assertRegex(bye.find("s:Header/wsa:MessageID", NS).text,
                         r"^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


if __name__ == "__main__":
    krvtest.main()
