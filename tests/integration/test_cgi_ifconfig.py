"""The web CGI's interface queries on the namespace's eth0 (scripts/netns-run), compared with
what `ip` reports, and the name server line of the device root's /etc/resolv.conf."""
import ipaddress
import json
import os
import subprocess

import krvtest

TOOL = os.path.join(krvtest.BUILD, "tests", "cgi_ifconfig_tool")


def ip_json(*args):
    return json.loads(subprocess.run(["ip", "-j"] + list(args), capture_output=True, check=True, text=True).stdout)


class IfconfigTest(krvtest.TestCase):
    def query(self, iface):
        out = subprocess.run([TOOL, iface], capture_output=True, text=True, env=self.root.env(), timeout=20).stdout
        return dict(line.split("=", 1) for line in out.splitlines())

    def test_eth0_matches_ip(self):
        addr = next(a for a in ip_json("-4", "addr", "show", "dev", "eth0")[0]["addr_info"] if a["family"] == "inet")
        net = ipaddress.ip_network("%s/%d" % (addr["local"], addr["prefixlen"]), strict=False)
        default = [r for r in ip_json("-4", "route", "show", "default") if r.get("dev") == "eth0"]
        got = self.query("eth0")
        self.assertEqual(got["ip"], addr["local"])
        self.assertEqual(got["netmask"], str(net.netmask))
        self.assertEqual(got["gateway"], default[-1]["gateway"] if default else "keep")

    def test_routes_and_missing_things(self):
        subprocess.run(["ip", "route", "add", "10.0.0.0/8", "via", "10.77.0.1", "dev", "eth0"], check=True)
        self.addCleanup(subprocess.run, ["ip", "route", "replace", "default", "via", "10.77.0.1", "dev", "eth0"])
        self.assertEqual(self.query("eth0")["gateway"], "10.77.0.1")
        subprocess.run(["ip", "route", "del", "default"], check=True)
        self.assertEqual(self.query("eth0")["gateway"], "keep")
        # An interface without an IPv4 address, and one that does not exist.
        subprocess.run(["ip", "link", "add", "v7a", "type", "veth", "peer", "name", "v7b"], check=True)
        self.addCleanup(subprocess.run, ["ip", "link", "del", "v7a"])
        got = self.query("v7a")
        self.assertEqual((got["ip"], got["netmask"]), ("-", "-"))
        self.assertEqual(self.query("nosuchif0")["ip"], "-")
        self.assertEqual(self.query("a" * 40)["ip"], "-")

    def test_name_server(self):
        self.root.write("/etc/resolv.conf", "# made by hand\nsearch lan\nnameserver 192.0.2.53\nnameserver 192.0.2.54\n")
        self.assertEqual(self.query("eth0")["dns"], "192.0.2.53")
        self.root.write("/etc/resolv.conf", "search lan\n")
        self.assertEqual(self.query("eth0")["dns"], "-")
        os.remove(self.root.path("/etc/resolv.conf"))
        self.assertEqual(self.query("eth0")["dns"], "-")


if __name__ == "__main__":
    if not os.path.exists(TOOL):
        raise SystemExit(77)
    krvtest.main()
