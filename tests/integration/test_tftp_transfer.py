"""Tftp transfer commands against a real tftp server (tftpd-hpa on 127.0.0.1 in the test's
namespace) with the client the commands expect (busybox's tftp): the trace log arrives under
its dated name, a signed component is installed and the reboot recorded, a tampered one is
deleted and nothing reboots."""
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

import krvtest

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "tftp_cmd_tool")
KEY_PATH = "/home/modules/keys/tftp_verify_pub.pem"
LOG_NAME = re.compile(r"^krv_log(\d+)_\d{8}-\d{2}\.\d{2}\.\d{2}\.txt$")
# The server listens here; the commands' port 69 is the request gate's.
SERVER_PORT = 6969


class RequestGate:
    """Takes the tftp requests on 127.0.0.1:69 and passes each on to the server once.

    The client sends its request again when no answer came within 100 ms, which a loaded
    machine can make the server miss; the server starts a transfer for every request it
    reads, and the one for the copy, coming after the first transfer has finished, truncates
    the file just uploaded. A request is passed on with the client's own address and port
    (a raw datagram), so the server's transfer talks to the client directly, as without the
    gate; copies of it from the same client port are dropped (each noted in the log file)."""

    KEEP_S = 30  # longer than the client keeps sending an unanswered request

    def __init__(self, server_port, log_path):
        self.server_port = server_port
        self.log_path = log_path
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 69))
        # Sent to the client's own (local) address, a datagram leaves from that address.
        self.raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
        # The raw socket would also receive a copy of every datagram; it only sends.
        self.raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
        self.seen = {}
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.is_set():
            if not select.select([self.sock], [], [], 0.1)[0]:
                continue
            data, (host, port) = self.sock.recvfrom(65536)
            now = time.monotonic()
            self.seen = {k: t for k, t in self.seen.items() if now - t < self.KEEP_S}
            key = (host, port, data)
            if key in self.seen:
                with open(self.log_path, "a") as f:
                    f.write("dropped a copy of the request from %s:%d\n" % (host, port))
                continue
            self.seen[key] = now
            # UDP header: source is the client's port; checksum 0 (none).
            self.raw.sendto(struct.pack("!HHHH", port, self.server_port, 8 + len(data), 0) + data, (host, 0))

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.sock.close()
        self.raw.close()


class TftpTransferTest(krvtest.TestCase):
    def setUp(self):
        super().setUp()
        self.srv = tempfile.mkdtemp(prefix="tftpboot.")
        os.chmod(self.srv, 0o755)
        self.keys = tempfile.mkdtemp(prefix="tftpkeys.")
        self.gate = RequestGate(SERVER_PORT, self.root.path("/sim/tftp_gate.log"))
        self.start(["/usr/sbin/in.tftpd", "-L", "-c", "-p", "-u", "root", "-U", "022",
                    "-s", self.srv, "-a", "127.0.0.1:%d" % SERVER_PORT], name="in.tftpd")
        krvtest.wait_port(SERVER_PORT, udp=True)
        # The client the commands run: busybox speaks their command line.
        self.root.write("/bin/tftp", '#!/bin/sh\nexec /usr/bin/busybox tftp "$@"\n', mode=0o755)
        self.root.allow("/bin/sh")
        self.root.write("/dev/krv.log", "trace of the camera\n")
        self.priv = os.path.join(self.keys, "priv.pem")
        self.openssl("genpkey", "-algorithm", "ED25519", "-out", self.priv)
        os.makedirs(os.path.dirname(self.root.path(KEY_PATH)), exist_ok=True)
        self.openssl("pkey", "-in", self.priv, "-pubout", "-out", self.root.path(KEY_PATH))

    def tearDown(self):
        self.gate.stop()
        super().tearDown()
        shutil.rmtree(self.srv, ignore_errors=True)
        shutil.rmtree(self.keys, ignore_errors=True)

    def openssl(self, *args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True)

    def serve(self, name, data, signed=None):
        """Puts a file and its detached signature (of `signed`, the file by default) on the server."""
        path = os.path.join(self.srv, name)
        with open(path, "wb") as f:
            f.write(data)
        src = path
        if signed is not None:
            src = os.path.join(self.keys, "signed")
            with open(src, "wb") as f:
                f.write(signed)
        self.openssl("pkeyutl", "-sign", "-rawin", "-inkey", self.priv, "-in", src, "-out", path + ".sig")
        os.chmod(path, 0o644)
        os.chmod(path + ".sig", 0o644)

    def tool(self, *args):
        p = subprocess.run([TOOL] + list(args), env=self.root.env(), cwd=self.root.dir,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        m = re.search(r"^result=(-?\d+)$", p.stdout, re.M)
        return int(m.group(1)) if m else None

    def uploaded_logs(self):
        return sorted(n for n in os.listdir(self.srv) if LOG_NAME.match(n))

    def cmd_log(self):
        return self.root.read("/sim/cmd.log") if self.root.exists("/sim/cmd.log") else ""

    def test_log_upload_arrives_under_its_dated_name(self):
        self.assertEqual(self.tool("up", "2", "1", "7", "127.0.0.1"), 0)
        logs = self.uploaded_logs()
        self.assertEqual(len(logs), 1)
        self.assertEqual(LOG_NAME.match(logs[0]).group(1), "7")
        with open(os.path.join(self.srv, logs[0])) as f:
            self.assertEqual(f.read(), "trace of the camera\n")

    def test_boot_script_uploads_now_and_at_the_next_start(self):
        self.assertEqual(self.tool("up", "2", "0", "4", "127.0.0.1"), 0)
        self.assertEqual(len(self.uploaded_logs()), 1)
        for name in self.uploaded_logs():
            os.unlink(os.path.join(self.srv, name))
        os.unlink(self.root.path("/dev/tftp_shell_finish_flag"))
        self.assertEqual(self.tool("check"), 0)
        self.assertTrue(self.root.exists("/dev/tftp_shell_finish_flag"))
        self.assertEqual([LOG_NAME.match(n).group(1) for n in self.uploaded_logs()], ["4"])

    def test_signed_download_installs_and_records_the_reboot(self):
        self.root.write("/home/autofocus", "old program\n")
        self.serve("krv_autofocus", b"#!/bin/sh\necho new program\n")
        self.assertIsNone(self.tool("down", "2", "1", "0", "127.0.0.1"), "the process ends in the reboot")
        self.assertEqual(self.root.read("/home/autofocus"), "#!/bin/sh\necho new program\n")
        self.assertFalse(self.root.exists("/dev/_tmp_tftp_dwon_file"))
        self.assertIn("reboot -f\tnot run", self.cmd_log())
        # Without a boot script the trace log also went up, under id 0.
        self.assertEqual([LOG_NAME.match(n).group(1) for n in self.uploaded_logs()], ["0"])

    def test_tampered_download_is_deleted_and_nothing_reboots(self):
        self.root.write("/home/autofocus", "old program\n")
        self.serve("krv_autofocus", b"#!/bin/sh\necho evil\n", signed=b"#!/bin/sh\necho good\n")
        self.assertEqual(self.tool("down", "2", "1", "0", "127.0.0.1"), -1)
        self.assertEqual(self.root.read("/home/autofocus"), "old program\n")
        self.assertFalse(self.root.exists("/dev/_tmp_tftp_dwon_file"))
        self.assertFalse(self.root.exists("/dev/_tmp_tftp_dwon_file.sig"))
        self.assertIn("tftp -g -r krv_autofocus", self.cmd_log())
        self.assertNotIn("reboot", self.cmd_log())


if __name__ == "__main__":
    krvtest.main()
