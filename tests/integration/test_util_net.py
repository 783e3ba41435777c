"""The utility library's network helpers change the test namespace's eth0 for real: address,
netmask, gateway and flags set through the helpers are read back with `ip` and through the
helpers' own queries; the resolver file is the device root's copy, never the host's."""
import os
import re
import subprocess

import krvtest

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "krv_net_tool")


def ip(*args):
    return subprocess.run(["ip", *args], capture_output=True, text=True, check=True, timeout=10).stdout


def default_routes():
    return [l for l in ip("-4", "route", "show", "default").splitlines() if l.strip()]


class UtilNetTest(krvtest.TestCase):
    def tool(self, *args, ok=True):
        r = subprocess.run([TOOL, *args], capture_output=True, text=True, env=self.root.env(), timeout=20)
        if ok:
            self.assertEqual(r.returncode, 0, "krv_net_tool %s: %s" % (" ".join(args), r.stderr))
        return r

    def show(self):
        out = self.tool("show", "eth0").stdout
        return dict(line.split("=", 1) for line in out.splitlines())

    def test_address_mask_and_gateway_are_set_and_read_back(self):
        # What the helpers read agrees with what `ip` shows now.
        s = self.show()
        addr, prefix = re.search(r"inet ([0-9.]+)/(\d+)", ip("-4", "-o", "addr", "show", "dev", "eth0")).groups()
        mask = ".".join(str((0xFFFFFFFF << (32 - int(prefix)) >> (24 - 8 * i)) & 0xFF) for i in range(4))
        self.assertEqual((s["ifaddr"], s["netmask"]), (addr, mask))
        routes = default_routes()
        self.assertEqual(s["gateway"], routes[0].split()[2] if routes else "-")
        mac = re.search(r"link/ether ([0-9a-f:]{17})", ip("-o", "link", "show", "dev", "eth0")).group(1)
        self.assertEqual(s["mac"], mac)

        self.tool("eth0set", "10.77.0.20", "255.255.255.0", "10.77.0.254")
        self.assertIn("inet 10.77.0.20/24", ip("-4", "-o", "addr", "show", "dev", "eth0"))
        self.assertEqual(len(default_routes()), 1)
        self.assertIn("default via 10.77.0.254 dev eth0", default_routes()[0])
        s = self.show()
        self.assertEqual((s["ifaddr"], s["ip"], s["netmask"], s["gateway"]),
                         ("10.77.0.20", "10.77.0.20", "255.255.255.0", "10.77.0.254"))
        self.assertTrue(s["info"].startswith("10.77.0.20,255.255.255.0,10.77.0.254,"), s["info"])

        self.tool("mask", "eth0", "255.255.0.0")
        self.assertIn("inet 10.77.0.20/16", ip("-4", "-o", "addr", "show", "dev", "eth0"))
        self.assertEqual(self.show()["netmask"], "255.255.0.0")

        self.tool("gw", "10.77.3.1")  # every default route goes, then the new one
        self.assertEqual(len(default_routes()), 1)
        self.assertIn("default via 10.77.3.1 dev eth0", default_routes()[0])
        self.assertEqual(self.show()["gateway"], "10.77.3.1")

    def test_text_that_is_no_address_changes_nothing(self):
        before = ip("-4", "-o", "addr", "show", "dev", "eth0")
        r = self.tool("ip", "eth0", "300.1.1.1", ok=False)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(ip("-4", "-o", "addr", "show", "dev", "eth0"), before)
        self.assertIn("err: ret:0, char:300.1.1.1 to ip failed!", self.root.read("/dev/util_dbgout.log"))

    def test_clean_gateway_and_interface_flags(self):
        self.tool("cleangw")
        self.assertEqual(default_routes(), [])
        s = self.show()
        self.assertEqual((s["gateway"], s["info"]), ("-", "-"))

        self.tool("down", "eth0")
        flags = re.search(r"<([^>]*)>", ip("-o", "link", "show", "dev", "eth0")).group(1).split(",")
        self.assertNotIn("UP", flags)
        self.assertEqual(int(self.show()["flags"]) & 1, 0)
        self.tool("up", "eth0")
        flags = re.search(r"<([^>]*)>", ip("-o", "link", "show", "dev", "eth0")).group(1).split(",")
        self.assertIn("UP", flags)
        self.assertEqual(int(self.show()["flags"]) & 1, 1)
        self.tool("gw", "10.77.0.1")
        self.assertIn("default via 10.77.0.1 dev eth0", default_routes()[0])

    def test_resolver_file_is_the_device_roots(self):
        with open("/etc/resolv.conf", "rb") as f:
            host_before = f.read()
        self.tool("dns", "192.168.1.1")
        self.assertEqual(self.root.read("/etc/resolv.conf"), "nameserver 192.168.1.1\nnameserver 8.8.8.8\n")
        self.assertEqual(self.tool("getdns").stdout, "dns=192.168.1.1\n")
        self.tool("dns", "10.0.0.53", "10.0.0.54")
        self.assertEqual(self.root.read("/etc/resolv.conf"), "nameserver 10.0.0.53\nnameserver 10.0.0.54\n")
        with open("/etc/resolv.conf", "rb") as f:
            self.assertEqual(f.read(), host_before)

    def test_localhost_resolves(self):
        out = self.tool("resolve", "localhost").stdout
        self.assertIn("v1=127.0.0.1\n", out)
        self.assertRegex(out, r"v2=(127\.0\.0\.1|::1)\n")


if __name__ == "__main__":
    krvtest.main()
