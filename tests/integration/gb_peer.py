"""The GB/T 28181 platform stand-in (tools/sim/gb_platform.py) in the client namespace of
`scripts/netns-run --two`, and helpers to read what it logged."""
import json
import os
import socket

import krvtest

PLATFORM = os.path.join(krvtest.SOURCE, "tools", "sim", "gb_platform.py")
CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
PORT = 15060
PASSWORD = "gbPass-7731"
DEVICE = "34020000001320000001"
SERVER_ID = "34020000002000000001"
DOMAIN = "3402000000"


def netport_conf(root, transport="UDP", expiry=3600, enable=1, port=PORT):
    """The factory netport.conf with the sip keys set for the platform."""
    with open(os.path.join(krvtest.SOURCE, "factory", "conf_backup", "netport.conf")) as f:
        text = f.read()
    values = {
        "sipserver_en": str(enable), "sipserver_domainname": DOMAIN, "sipserver_id": SERVER_ID,
        "sipserver_ipaddr": os.environ.get("KRV_CLIENT_ADDR", "10.77.0.3"), "sipserver_port": str(port),
        "sipdevice_ipc_id": DEVICE, "sipdevice_ipc_pw": PASSWORD, "sipdevice_ipc_alarm_id": "34020000001340000001",
        "sipdevice_reg_expiry": str(expiry), "sipsession_transport_protocol": transport,
        "sip_main_channel_id": "34020000001310000001", "sip_sub_channel_id": "34020000001310000002",
    }
    out = []
    for line in text.splitlines():
        key = line.split("=", 1)[0].strip()
        out.append('%s = "%s"' % (key, values[key]) if key in values else line)
    root.write("/data/netport.conf", "\n".join(out) + "\n")
    root.write("/home/conf_copy_file", "")  # the first-start full restore is done


class Platform:
    def __init__(self, test, args=()):
        if not os.environ.get("KRV_CLIENT_NETNS_PID"):
            test.skipTest("needs the client namespace of netns-run --two")
        self.log = test.root.path("/sim/gb_platform.log")
        self.ctl = test.root.path("/sim/gb_platform.sock")
        addr = os.environ.get("KRV_CLIENT_ADDR", "10.77.0.3")
        test.start([CLIENT, "/usr/bin/python3", PLATFORM, addr, str(PORT), self.log, self.ctl,
                    "--password", PASSWORD, "--device", DEVICE, "--server-id", SERVER_ID,
                    "--domain", DOMAIN] + list(args), name="gb_platform")
        krvtest.wait_log(self.log, r'"ready"', timeout=10)

    def events(self, direction=None):
        return [e for e in krvtest.json_lines(self.log) if direction is None or e["dir"] == direction]

    def received(self, prefix=""):
        return [e for e in self.events("rx") if e["first"].startswith(prefix)]

    def wait_received(self, prefix, count=1, timeout=20, where=None):
        def got():
            es = [e for e in self.received(prefix) if where is None or where(e)]
            return es if len(es) >= count else None
        return krvtest.wait_until(got, timeout, "%d received %r" % (count, prefix))

    def command(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.ctl)
            s.sendall((line + "\n").encode())
            return json.loads(s.makefile().readline())


KAMAILIO = "/usr/sbin/kamailio"
PROXY_PORT = 15070
PROXY_CFG = r"""#!KAMAILIO
debug=2
log_stderror=yes
fork=no
listen=udp:%(addr)s:%(port)d
loadmodule "pv.so"
loadmodule "xlog.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "maxfwd.so"
loadmodule "siputils.so"
loadmodule "textops.so"
request_route {
    if (!mf_process_maxfwd_header("10")) {
        sl_send_reply("483", "Too Many Hops");
        exit;
    }
    # The usual in-dialog rule: only along the route set this proxy recorded.
    if (has_totag()) {
        if (loose_route()) {
            xlog("L_NOTICE", "PROXY in-dialog $rm routed to $ru\n");
            forward();
            exit;
        }
        xlog("L_NOTICE", "PROXY in-dialog $rm without route refused\n");
        if (!is_method("ACK"))
            sl_send_reply("404", "Not here");
        exit;
    }
    if (is_method("INVITE"))
        record_route();
    if ($si == "%(camera)s")
        $du = "sip:%(addr)s:%(platform)d";
    else
        $du = "sip:%(camera)s:5060";
    forward();
}
"""


class Proxy:
    """Kamailio in the client namespace between the camera and the platform stand-in, stateless,
    record-routing the INVITEs and refusing in-dialog requests that do not follow the route set
    (ACK dropped, others 404). The camera's server is then PROXY_PORT."""

    def __init__(self, test):
        if not os.path.exists(KAMAILIO):
            test.skipTest("kamailio is not installed")
        if not os.environ.get("KRV_CLIENT_NETNS_PID"):
            test.skipTest("needs the client namespace of netns-run --two")
        addr = os.environ.get("KRV_CLIENT_ADDR", "10.77.0.3")
        camera = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
        run = test.root.path("/sim/kamailio")
        os.makedirs(run, exist_ok=True)
        cfg = os.path.join(run, "proxy.cfg")
        with open(cfg, "w") as f:
            f.write(PROXY_CFG % {"addr": addr, "port": PROXY_PORT, "camera": camera, "platform": PORT})
        self.proc = test.start([CLIENT, KAMAILIO, "-DD", "-E", "-n", "1", "-f", cfg, "-Y", run], name="kamailio")
        krvtest.wait_until(lambda: "child_init" in self.proc.errors() or "Listening on" in self.proc.output()
                           + self.proc.errors(), 20, "the proxy listening")

    def log(self):
        return self.proc.output() + self.proc.errors()


def header(raw, name):
    for line in raw.split("\r\n"):
        if line.lower().startswith(name.lower() + ":"):
            return line.split(":", 1)[1].strip()
    return None


def body(raw):
    return raw.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in raw else ""
