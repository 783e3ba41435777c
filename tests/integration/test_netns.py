"""The test namespaces: a program binds a port below 1024 there, sees itself in a private
network namespace, reaches the camera's eth0 address and gets multicast looped back."""
import os
import socket
import struct
import subprocess

import krvtest

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "krv_probe_bind")


class NamespaceTest(krvtest.TestCase):
    def test_program_binds_privileged_port_in_private_namespace(self):
        p = self.start([TOOL, "80"])
        krvtest.wait_log(p.out_path, r"^listening", timeout=10)
        self.assertIn("private_netns=1", p.output())
        addr = os.environ["KRV_CAMERA_ADDR"]
        with socket.create_connection((addr, 80), timeout=5) as s:
            self.assertEqual(s.recv(16), b"hello")
        self.assertEqual(p.wait(5), 0)

    def test_eth0_carries_the_test_address(self):
        out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", "eth0"], capture_output=True,
                             text=True, check=True).stdout
        self.assertIn("10.77.0.2/24", out)

    def test_multicast_is_routed(self):
        group, port = "239.255.255.250", 3702
        r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        r.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        r.bind(("", port))
        r.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("0.0.0.0")))
        r.settimeout(5)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.sendto(b"probe", (group, port))
        self.assertEqual(r.recvfrom(16)[0], b"probe")
        r.close()
        s.close()


if __name__ == "__main__":
    krvtest.main()
