"""Integration-test library: fresh device roots, programs started in the test's network
namespace, waits with deadlines, and logs kept when a test fails.

Standard library only; run with /usr/bin/python3 inside scripts/netns-run (CTest does that).
Environment set by CTest: KRV_BUILD (the build folder), KRV_SOURCE (the source folder).
"""
import hashlib
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

BUILD = os.environ.get("KRV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("KRV_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.path.join(BUILD, "bin")

sys.path.insert(0, os.path.join(SOURCE, "tools", "sim"))
import krvroot  # noqa: E402  (the simulated camera's root set-up, shared with scripts/camera)


class Root:
    """A fresh device root in a temporary folder (the programs' KRV_ROOT), set up as the
    simulated camera's is (tools/sim/krvroot.py)."""

    def __init__(self, prefix="krvroot."):
        self.dir = krvroot.make_root(tempfile.mkdtemp(prefix=prefix))

    def path(self, device_path):
        """The host path of a device path under this root."""
        return self.dir + device_path

    def allow(self, host_program, name=None):
        """Lets the simulation run a host program (a link in $KRV_ROOT/bin)."""
        link = os.path.join(self.dir, "bin", name or os.path.basename(host_program))
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(host_program, link)

    def write(self, device_path, text, mode=0o644):
        p = self.path(device_path)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb" if isinstance(text, bytes) else "w") as f:
            f.write(text)
        os.chmod(p, mode)
        return p

    def write_factory_conf(self):
        """Every factory configuration file into /data, with the first-start restore marked done."""
        backup = os.path.join(SOURCE, "factory", "conf_backup")
        for name in os.listdir(backup):
            with open(os.path.join(backup, name)) as f:
                self.write("/data/" + name, f.read())
        self.write("/home/conf_copy_file", "")

    def read(self, device_path, binary=False):
        with open(self.path(device_path), "rb" if binary else "r") as f:
            return f.read()

    def exists(self, device_path):
        return os.path.exists(self.path(device_path))

    def env(self, extra=None):
        e = dict(os.environ)
        e["KRV_ROOT"] = self.dir
        e.setdefault("KRV_DELAY_SCALE", "0.05")
        if extra:
            e.update(extra)
        return e

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def web_login(self, user="admin", password="tulip", guest=("guest", "mango")):
        """For a web server started without camcored (which keeps it): the web server's user
        file with these accounts (the factory ones by default). The curl options of the
        main account's digest login."""
        lines = ["%s:%s:%s\n" % (u, WEB_REALM, hashlib.md5(("%s:%s:%s" % (u, WEB_REALM, p)).encode()).hexdigest())
                 for u, p in ((user, password), guest) if u and p]
        self.write(WEB_LOGIN_FILE, "".join(lines), 0o600)
        # The account file the login file follows (the CGI programs tell the main account by
        # it), unless the test wrote its own.
        if not self.exists("/data/passwd.conf"):
            accounts = [("username", "userpasswd", user, password)]
            if guest and guest[0]:
                accounts.append(("guestname", "guestpasswd", guest[0], guest[1]))
            self.write("/data/passwd.conf", "".join('%s = "%s"\n%s = "%s"\n' % (nk, n, pk, urllib.parse.quote(p, safe=""))
                                                    for nk, pk, n, p in accounts), 0o600)
        return web_auth(user, password)


# The web server's digest login: its realm and user file (device path).
WEB_REALM = "camera"
WEB_LOGIN_FILE = "/dev/web_login.htdigest"


# The web server's count of failed logins per address, which any refused login writes.
WEB_LOGIN_WAITS = os.path.join("dev", "web_login_wait")


def device_files(root):
    """Every file of the device root outside sim/ (where the servers log), with its bytes; the
    web server's failed-login counts aside."""
    files = {}
    for top, _, names in os.walk(root.dir):
        rel = os.path.relpath(top, root.dir)
        if rel == "sim" or rel.startswith("sim" + os.sep):
            continue
        for n in names:
            p = os.path.join(top, n)
            if os.path.isfile(p) and not os.path.islink(p):
                if os.path.join(rel, n) == WEB_LOGIN_WAITS:
                    continue
                with open(p, "rb") as f:
                    files[os.path.join(rel, n)] = f.read()
    return files


def firmware_package(image, name="fw.img"):
    """A firmware package as the web upgrade takes it: the 165-byte file header (the name,
    NUL-padded to 128 bytes, the image's length as 32-bit little-endian, its MD5 digest, 17 bytes
    unused) and the image."""
    return (name.encode().ljust(128, b"\0") + len(image).to_bytes(4, "little") + hashlib.md5(image).digest() +
            b"\0" * 17 + image)


def web_upgrade_lock(age):
    """The contents of the web upgrade's lock taken `age` seconds ago: the boot-clock second."""
    return "%d\n" % int(time.clock_gettime(time.CLOCK_BOOTTIME) - age)


def open_crowd(source, count, port=80, timeout=30):
    """Opens `count` TCP connections from the local address `source` to 127.0.0.1:`port` at once
    and waits (up to the deadline) until each is established or refused. The established ones,
    non-blocking; the refused ones are closed."""
    socks = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((source, 0))
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
    poller = select.poll()
    for s in socks:
        poller.register(s, select.POLLOUT)
    pending = {s.fileno() for s in socks}
    deadline = time.monotonic() + slow(timeout)
    while pending and time.monotonic() < deadline:
        for fd, _ in poller.poll(200):
            pending.discard(fd)
            poller.unregister(fd)
    if pending:
        raise AssertionError("%d connections neither established nor refused" % len(pending))
    held = []
    for s in socks:
        if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
            held.append(s)
        else:
            s.close()
    return held


def web_auth(user, password):
    """curl's options for the web server's digest login."""
    return ["--digest", "-u", "%s:%s" % (user, password)]


def http_split(raw):
    """(status, head text, body bytes) of what curl -i printed; the digest login's challenge
    that curl answered is skipped."""
    while True:
        head, _, body = raw.partition(b"\r\n\r\n")
        if not head:
            return 0, "", b""
        status = int(head.split(b" ")[1])
        if status == 401 and body.startswith(b"HTTP/"):
            raw = body
            continue
        return status, head.decode(errors="replace"), body


class Proc:
    """A program started by a test; its output goes to $KRV_ROOT/sim/<name>.out and .err."""

    def __init__(self, argv, root, name=None, env=None, cwd=None):
        self.name = name or os.path.basename(argv[0])
        self.root = root
        self.out_path = root.path("/sim/%s.out" % self.name)
        self.err_path = root.path("/sim/%s.err" % self.name)
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        self.popen = subprocess.Popen(argv, stdout=self._out, stderr=self._err,
                                      env=root.env(env), cwd=cwd or root.dir,
                                      start_new_session=True)
        self.pid = self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Stops the program by its pid; returns its exit status."""
        if self.popen.poll() is None:
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, signal.SIGKILL)
                self.popen.wait()
        self._out.close()
        self._err.close()
        return self.popen.returncode

    def wait(self, timeout):
        return self.popen.wait(timeout)

    def output(self):
        with open(self.out_path, "r", errors="replace") as f:
            return f.read()

    def errors(self):
        with open(self.err_path, "r", errors="replace") as f:
            return f.read()


# Programs built with a sanitizer run several times slower: scripts/sanitize sets
# KRV_TEST_SLOW, and every wait for a program's answer stretches by it.
SLOW = max(1.0, float(os.environ.get("KRV_TEST_SLOW") or 1))


def slow(seconds):
    """A wait of `seconds` on a normal build, stretched on a slow (sanitizer) build."""
    return seconds * SLOW


def thread_names(pid):
    """The names of the process's threads (as the kernel keeps them, 15 characters)."""
    names = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def put_in_place(path, form, link_target=None, mode=0o600):
    """Puts `form` where `path` is, each in one step, so a program that checks the file now and
    then never sees a half-made one: None removes it, "folder" makes an empty folder, "link" a
    symbolic link to `link_target`, "fifo" a named pipe, any text a file of that text and
    `mode`."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    if form is None:
        if os.path.lexists(path):
            os.unlink(path)
        return
    new = os.path.join(os.path.dirname(path), ".new-" + os.path.basename(path))
    if os.path.isdir(new) and not os.path.islink(new):
        shutil.rmtree(new)
    elif os.path.lexists(new):
        os.unlink(new)
    if form == "folder":
        os.mkdir(new)
        # A folder cannot be renamed over a file: the file goes first (a checker that makes a
        # new one in that moment only makes this try again).
        for _ in range(50):
            if os.path.lexists(path):
                os.unlink(path)
            try:
                os.rename(new, path)
                return
            except OSError:
                continue
        raise AssertionError("could not put a folder in place of " + path)
    if form == "link":
        os.symlink(link_target, new)
    elif form == "fifo":
        os.mkfifo(new, mode)
    else:
        with open(new, "wb" if isinstance(form, bytes) else "w") as f:
            f.write(form)
        os.chmod(new, mode)
    os.replace(new, path)


def wait_until(cond, timeout, what="condition", interval=0.02):
    """Polls cond() until it returns a true value or the deadline passes."""
    timeout = slow(timeout)
    deadline = time.monotonic() + timeout
    while True:
        v = cond()
        if v:
            return v
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1fs waiting for %s" % (timeout, what))
        time.sleep(interval)


def guessing_beside(guess, logins, seconds=25, rounds=5, first=2):
    """A guesser beside rightful users: guess(n) for n = 1, 2 ... one after another in a thread
    for `seconds`, while this thread calls logins() (a list of results) `rounds` times, evenly
    spread from `first` s on. (every guess's result, every login's result), in order; the
    callbacks only return what they were answered, so the caller asserts in its own thread."""
    start = time.monotonic()
    stop = start + seconds
    guesses, answers = [], []

    def run():
        n = 0
        while time.monotonic() < stop:
            n += 1
            guesses.append(guess(n))

    thread = threading.Thread(target=run)
    thread.start()
    try:
        for i in range(rounds):
            due = start + first + i * seconds / rounds
            wait_until(lambda: time.monotonic() >= due, seconds + 5, "the next round", interval=0.05)
            answers.extend(logins())
    finally:
        thread.join(seconds + 60)
    return guesses, answers


class Link:
    """The faults of a camera's link, made in the test's own network namespace (the camera's,
    under scripts/netns-run): the interface down and up again, and its address replaced as a
    DHCP client replaces it. Each is undone at the end of the test that made it."""

    def __init__(self, test, dev="eth0"):
        self.dev = dev
        test.addCleanup(self.up)

    def ip(self, *args):
        subprocess.run(["ip"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def down(self):
        self.ip("link", "set", self.dev, "down")

    def up(self):
        self.ip("link", "set", self.dev, "up")

    def readdress(self, old, new, prefix=24):
        """The old address removed and the new one put in its place (the kernel drops the
        routes through the old one with it)."""
        self.ip("addr", "del", "%s/%d" % (old, prefix), "dev", self.dev)
        self.ip("addr", "add", "%s/%d" % (new, prefix), "dev", self.dev)

    def routes(self):
        """The namespace's IPv4 routes through the interface, as `ip route` lists them."""
        p = subprocess.run(["ip", "-4", "route", "show", "dev", self.dev], capture_output=True, text=True)
        return sorted(line.split(" proto")[0].split(" scope")[0].strip() for line in p.stdout.splitlines())


class Paused:
    """A program stopped (SIGSTOP) while the block runs, as a server that hangs: it takes
    nothing from its sockets, and its peers' sends fill up. Continued at the end, also when the
    block fails."""

    def __init__(self, pid):
        self.pid = pid

    def __enter__(self):
        os.kill(self.pid, signal.SIGSTOP)
        return self

    def __exit__(self, *exc):
        try:
            os.kill(self.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
        return False


def port_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.2):
            return True
    except OSError:
        return False


def udp_bound(port):
    """True when some socket is bound to UDP `port` (read from the namespace's /proc)."""
    want = ":%04X" % port
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    if line.split()[1].endswith(want):
                        return True
        except OSError:
            pass
    return False


def wait_port(port, host="127.0.0.1", timeout=10, udp=False):
    if udp:
        return wait_until(lambda: udp_bound(port), timeout, "UDP port %d" % port)
    return wait_until(lambda: port_open(port, host), timeout, "TCP port %s:%d" % (host, port))


def fill_file(path):
    """Writes path until its file system has not one byte left (ENOSPC or EDQUOT); path."""
    # Unbuffered: a write that finds no room fails at once, and the close has nothing to flush.
    with open(path, "ab", buffering=0) as f:
        for chunk in (b"\0" * 65536, b"\0"):
            try:
                while True:
                    f.write(chunk)
            except OSError:
                pass
    return path


def wait_file(path, timeout=10):
    return wait_until(lambda: os.path.exists(path), timeout, "file %s" % path)


def json_lines(path):
    """The JSON objects of a journal written a line at a time by another process: [] while the
    file is missing; a last line still being written (no newline yet) is left for later."""
    try:
        with open(path, "r", errors="replace") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in text.split("\n")[:-1] if line.strip()]


def wait_log(path, pattern, timeout=10):
    """Waits until a line of the file matches the regular expression; returns the match."""
    rx = re.compile(pattern)

    def found():
        try:
            with open(path, "r", errors="replace") as f:
                for line in f:
                    m = rx.search(line)
                    if m:
                        return m
        except OSError:
            return None
        return None

    return wait_until(found, timeout, "/%s/ in %s" % (pattern, path))


def root_processes(root):
    """Pids of the processes started under this device root (they carry its KRV_ROOT), such as
    the web server a program started and left running."""
    want = b"KRV_ROOT=" + root.dir.encode() + b"\0"
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if want in f.read() + b"\0":
                    pids.append(int(name))
        except OSError:
            pass
    return pids


def process_gone(pid):
    """True once the process has ended (gone, or a zombie: its sockets and files are released)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (OSError, IndexError):
        return True


def kill_root_processes(root, timeout=60):
    """Kills what runs under the root and waits until it has ended, so that the next camera of
    the same namespace finds its ports free (a loaded machine can take seconds to end a
    process with many threads). The root is looked at again until nothing is left: a program
    that was starting when the camera was killed (lighttpd going into the background) may
    appear only after the first look."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pids = [pid for pid in root_processes(root) if not process_gone(pid)]
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        while time.monotonic() < deadline and not all(process_gone(pid) for pid in pids):
            time.sleep(0.05)


class TestCase(unittest.TestCase):
    """A test with its own device root; programs started with self.start() are stopped at the
    end. The root is removed when the test passes and kept (its path printed) when it fails."""

    def setUp(self):
        self.root = Root()
        self.procs = []

    def start(self, argv, **kw):
        p = Proc(argv, self.root, **kw)
        self.procs.append(p)
        return p

    def start_web(self):
        """The camera's loopback stand-in (it logs the frames the CGI sends to
        self.loop_log) and lighttpd of the root's web tree on port 80."""
        self.loop_log = self.root.path("/sim/loopback.log")
        self.start(["/usr/bin/python3", os.path.join(SOURCE, "tools", "sim", "camera_loopback.py"), self.loop_log],
                   name="loopback")
        wait_log(self.loop_log, r"^ready$")
        self.start(["/usr/sbin/lighttpd", "-D", "-f", "../config/lighttpd.conf"], name="lighttpd",
                   cwd=self.root.path("/home/lighttpd/sbin"))
        wait_port(80)

    def tearDown(self):
        # The last started first: the camera ends before the serial peers and servers it talks
        # to, so it never runs on with its lines hung up.
        for p in reversed(self.procs):
            p.stop()
        kill_root_processes(self.root)
        outcome = getattr(self, "_outcome", None)
        failed = False
        if outcome is not None:
            result = getattr(outcome, "result", None)
            errs = list(getattr(result, "errors", [])) + list(getattr(result, "failures", []))
            failed = any(t is self for t, _ in errs) or not getattr(outcome, "success", True)
        if failed:
            print("device root kept for inspection: %s" % self.root.dir)
            for p in self.procs:
                for path in (p.out_path, p.err_path):
                    try:
                        with open(path, errors="replace") as f:
                            tail = f.read()[-2000:]
                        if tail:
                            print("--- %s ---\n%s" % (path, tail))
                    except OSError:
                        pass
        else:
            self.root.remove()


# The exit status CTest counts as "skipped" (SKIP_RETURN_CODE of the integration tests).
SKIP_RETURN_CODE = 77


def read_code(frame, width, mirrored=False):
    """The block code in the top left corner of the simulated sensor's test picture, read from
    a frame's luma plane: (markers right, stream id, frame number)."""
    block = max(8, (width // 64) & ~1)
    bits = []
    for i in range(22):
        x = block + i * block + block // 2
        if mirrored:
            x = width - 1 - x
        bits.append(1 if frame[(block + block // 2) * width + x] > 128 else 0)
    value = 0
    for b in bits[6:]:
        value = value * 2 + b
    stream = bits[2] * 8 + bits[3] * 4 + bits[4] * 2 + bits[5]
    return bits[:2] == [1, 0], stream, value


def main():
    """Runs the file's tests. A test skipped for lack of its peer (a program not installed)
    makes the whole file report skipped, not passed; any failure makes it fail."""
    program = unittest.main(verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        for test, reason in result.skipped:
            print("skipped: %s: %s" % (test.id(), reason))
        sys.exit(SKIP_RETURN_CODE)
    if result.testsRun == 0:
        print("no test ran")
        sys.exit(SKIP_RETURN_CODE)
    sys.exit(0)
