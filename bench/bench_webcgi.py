#!/usr/bin/python3
"""Latency and requests per second of the web CGI through the web server.

    scripts/netns-run /usr/bin/python3 bench/bench_webcgi.py [--requests N] [--build BUILD]

Makes a fresh device root with the CGI programs, starts Debian's lighttpd on port 80 and the
stand-in of camcored's command loopback (it logs each camera command), then times N requests
of each kind over one kept-alive connection, with the web server's digest login: a GET of the
image page's settings (get_image_conf) and a setting change (post_image_value, which also
sends its camera frame).
Run it in a private network namespace, as above: it listens on port 80.
"""
import argparse
import hashlib
import http.client
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "sim"))
import krvroot  # noqa: E402
import webroot  # noqa: E402

LIGHTTPD = "/usr/sbin/lighttpd"


def wait_for(cond, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if cond():
            return
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


def port_open():
    try:
        c = http.client.HTTPConnection("127.0.0.1", 80, timeout=1)
        c.request("GET", "/")
        c.getresponse().read()
        c.close()
        return True
    except OSError:
        return False


USER, PASSWORD, REALM = "admin", "tulip", "camera"


def write_login(root):
    """The web server's user file (camcored keeps it from the account file) for USER."""
    ha1 = hashlib.md5(("%s:%s:%s" % (USER, REALM, PASSWORD)).encode()).hexdigest()
    path = os.path.join(root, "dev", "web_login.htdigest")
    with open(path, "w") as f:
        f.write("%s:%s:%s\n" % (USER, REALM, ha1))


class Digest:
    """The digest login over one connection: one challenge, then a counted answer per request."""

    def __init__(self, conn):
        conn.request("GET", "/")
        r = conn.getresponse()
        r.read()
        challenge = r.getheader("WWW-Authenticate", "")
        self.nonce = re.search(r'nonce="([^"]+)"', challenge).group(1)
        self.count = 0

    def header(self, method, url):
        self.count += 1
        nc, cnonce = "%08x" % self.count, "0a4f113b"
        ha1 = hashlib.md5(("%s:%s:%s" % (USER, REALM, PASSWORD)).encode()).hexdigest()
        ha2 = hashlib.md5(("%s:%s" % (method, url)).encode()).hexdigest()
        response = hashlib.md5(("%s:%s:%s:%s:auth:%s" % (ha1, self.nonce, nc, cnonce, ha2)).encode()).hexdigest()
        return {"Authorization": 'Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=MD5, '
                                 'qop=auth, nc=%s, cnonce="%s", response="%s"'
                                 % (USER, REALM, self.nonce, url, nc, cnonce, response)}


def timed(conn, method, url, n):
    times = []
    login = Digest(conn)
    for _ in range(n):
        t0 = time.perf_counter()
        conn.request(method, url, headers=login.header(method, url))
        r = conn.getresponse()
        body = r.read()
        times.append(time.perf_counter() - t0)
        if r.status != 200 or b"Failed" in body:
            raise SystemExit("%s %s answered %d %r" % (method, url, r.status, body[:80]))
    return times


def report(name, times):
    ms = sorted(t * 1000 for t in times)
    p99 = ms[min(len(ms) - 1, int(len(ms) * 0.99))]
    print("%-18s %6d requests  %8.1f req/s  median %6.2f ms  p99 %6.2f ms"
          % (name, len(ms), len(ms) / sum(times), statistics.median(ms), p99))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--requests", type=int, default=500)
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    args = ap.parse_args()
    if not os.path.exists(LIGHTTPD):
        raise SystemExit("lighttpd is not installed")
    try:
        host_ns = os.readlink("/proc/1/ns/net") == os.readlink("/proc/self/ns/net")
    except OSError:
        host_ns = False   # pid 1 unreadable: we are inside another user's namespace
    if host_ns:
        raise SystemExit("run me in a private network namespace (scripts/netns-run)")

    tmp = tempfile.mkdtemp(prefix="krv_bench_web.")
    procs = []
    try:
        root = krvroot.make_root(tmp)
        webroot.install(root, os.path.join(args.build, "bin"))
        write_login(root)
        with open(os.path.join(root, "data", "image.conf"), "w") as f:
            f.write('bright = "5"\ncontrast = "3"\nsaturation = "4"\nhue = "7"\nstyle = "0"\n')
        env = dict(os.environ, KRV_ROOT=root)
        loop_log = os.path.join(root, "sim", "loopback.log")
        procs.append(subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tools", "sim", "camera_loopback.py"),
                                       loop_log], env=env))
        wait_for(lambda: os.path.exists(loop_log) and "ready" in open(loop_log).read(), 10, "the loopback stand-in")
        procs.append(subprocess.Popen([LIGHTTPD, "-D", "-f", "../config/lighttpd.conf"], env=env,
                                      cwd=os.path.join(root, "home", "lighttpd", "sbin")))
        wait_for(port_open, 10, "lighttpd on port 80")

        conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=10)
        timed(conn, "GET", "/cgi-bin/webcgi?get_image_conf", 10)   # warm-up
        report("get_image_conf", timed(conn, "GET", "/cgi-bin/webcgi?get_image_conf", args.requests))
        report("post_image_value", timed(conn, "POST", "/cgi-bin/webcgi?post_image_value&bright&7", args.requests))
        conn.close()
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
