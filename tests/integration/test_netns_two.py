"""The two-namespace form: a client namespace reaches the camera's eth0 over the veth pair,
so the camera sees an outside address, not 127.0.0.1."""
import os
import subprocess

import krvtest

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "krv_probe_bind")
CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")


class TwoNamespaceTest(krvtest.TestCase):
    def test_client_reaches_camera_from_its_own_address(self):
        p = self.start([TOOL, "554"])
        krvtest.wait_log(p.out_path, r"^listening", timeout=10)
        code = ("import socket;s=socket.create_connection(('%s',554),timeout=5);"
                "print(s.getsockname()[0], s.recv(16).decode())" % os.environ["KRV_CAMERA_ADDR"])
        out = subprocess.run([CLIENT, "/usr/bin/python3", "-c", code], capture_output=True, text=True,
                             timeout=20, check=True).stdout
        self.assertEqual(out.split(), [os.environ["KRV_CLIENT_ADDR"], "hello"])
        self.assertEqual(p.wait(5), 0)


if __name__ == "__main__":
    krvtest.main()
