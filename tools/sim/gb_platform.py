#!/usr/bin/python3
"""GB/T 28181 platform stand-in: the SIP server a camera registers with.

    gb_platform.py ADDR PORT LOG CONTROL [options]

One socket per transport, bound to ADDR:PORT (UDP, and with --tcp a TCP listener), since
the camera's UDP socket is connected to the server and takes nothing from other addresses.
It answers REGISTER with 401 and a quoted realm and nonce, checks the digest answer with
hashlib (HA1 = MD5(user:realm:password), HA2 = MD5("REGISTER:" uri) with the uri the
camera sent, response = MD5(HA1:nonce:HA2)) and answers 200 with a Date, or 403, or stays
silent (--register). Keep-alives and the camera's Response MESSAGEs get a 200 unless
--keepalive silent. Every message received and sent is logged as one JSON line in LOG.

A UNIX stream socket CONTROL takes one command per line and answers one JSON line:
    query CMDTYPE SN            a MESSAGE with a Query body
    control XML                 a MESSAGE with <Control><CmdType>DeviceControl</CmdType>...XML
    config SN DEVICEID          a MESSAGE with a DeviceConfig Control body
    raw TEXT                    a MESSAGE whose whole body is TEXT (\\n for line ends)
    register ok|403|silent      how REGISTER is answered from now on
    keepalive answer|silent
    invite CHANNEL SDP          an INVITE for CHANNEL with the SDP offer SDP (\\n for line ends)
    ack CALL_ID | bye CALL_ID   the ACK or BYE of the dialog an invite opened, once answered
                                to the camera's Contact, with its To tag, along the route set
                                of the answer's Record-Route lines
    audio PORT                  the port the 200 to the camera's own INVITE names (0: no m= line)

The camera's own INVITE (the audio broadcast) is answered 200 with an SDP naming this address
and the audio port, over the transport the camera's offer asked for, with the INVITE's
Record-Route lines and a Contact. Answers copy every Via of the request, so that what came
through a proxy goes back through it.
"""
import argparse
import hashlib
import json
import os
import random
import re
import select
import socket
import threading
import time

lock = threading.Lock()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def header(msg, name):
    m = re.search(r"^" + re.escape(name) + r":[ \t]*(.*?)\r$", msg, re.M | re.I)
    return m.group(1) if m else None


def record_route_lines(msg):
    """The values of every Record-Route line of the header section, in order."""
    head = msg.split("\r\n\r\n", 1)[0]
    return [m.group(1) for m in re.finditer(r"^Record-Route:[ \t]*(.*?)\r?$", head, re.M | re.I)]


def record_routes(msg):
    """The Record-Route entries in order, a line with several split at its commas."""
    out = []
    for v in record_route_lines(msg):
        out += [e.strip() for e in re.findall(r'(?:[^,<"]|<[^>]*>|"[^"]*")+', v) if e.strip()]
    return out


def parse_auth(value):
    out = {}
    for m in re.finditer(r'(\w+)=("([^"]*)"|[^,]*)', value or ""):
        out[m.group(1).lower()] = m.group(3) if m.group(3) is not None else m.group(2)
    return out


class Platform:
    def __init__(self, a):
        self.a = a
        self.log = open(a.log, "a", buffering=1)
        self.register_mode = a.register
        self.keepalive_mode = a.keepalive
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.udp.bind((a.addr, a.port))
        self.udp_peer = None
        self.tcp = None
        self.conn = None
        if a.tcp:
            self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.tcp.bind((a.addr, a.port))
            self.tcp.listen(4)
        self.tcp_buf = b""
        self.nonce = "%032x" % random.getrandbits(128)
        self.dialogs = {}
        self.audio_port = 0

    def event(self, **kw):
        kw["t"] = time.time()
        with lock:
            self.log.write(json.dumps(kw) + "\n")

    def send(self, text):
        data = text.encode()
        if self.conn is not None:
            self.conn.sendall(data)
            time.sleep(0.01)  # one message per read on the camera's side
        elif self.udp_peer is not None:
            self.udp.sendto(data, self.udp_peer)
        else:
            return False
        self.event(dir="tx", first=text.split("\r\n", 1)[0], raw=text)
        return True

    def answer(self, msg, status, extra="", body=""):
        lines = ["SIP/2.0 %s" % status]
        # Every Via in order: a request that came through a proxy goes back through it.
        head = msg.split("\r\n\r\n", 1)[0]
        lines += ["Via: %s" % m.group(1) for m in re.finditer(r"^Via:[ \t]*(.*?)\r?$", head, re.M | re.I)]
        for h in ("From", "To", "Call-ID", "CSeq"):
            v = header(msg, h)
            if v is None:
                continue
            if h == "To" and ";tag=" not in v:
                v += ";tag=%x" % random.getrandbits(32)
            lines.append("%s: %s" % (h, v))
        text = "\r\n".join(lines) + "\r\n" + extra + "Content-Length: %d\r\n\r\n%s" % (len(body.encode()), body)
        self.send(text)

    def on_register(self, msg):
        if self.register_mode == "silent":
            return
        if self.register_mode == "403":
            self.answer(msg, "403 Forbidden")
            return
        auth = header(msg, "Authorization")
        if not auth:
            self.answer(msg, "401 Unauthorized",
                        'WWW-Authenticate: Digest realm="%s",nonce="%s"\r\n' % (self.a.realm, self.nonce))
            return
        p = parse_auth(auth.split(None, 1)[1] if " " in auth else auth)
        ha1 = md5("%s:%s:%s" % (p.get("username", ""), p.get("realm", ""), self.a.password))
        ha2 = md5("REGISTER:%s" % p.get("uri", ""))
        good = md5("%s:%s:%s" % (ha1, p.get("nonce", ""), ha2))
        ok = (p.get("response") == good and p.get("nonce") == self.nonce and p.get("realm") == self.a.realm)
        self.event(dir="auth", ok=ok, params=p)
        if not ok:
            self.answer(msg, "403 Forbidden")
            return
        extra = "" if self.a.no_date else "Date: %s\r\n" % self.a.date
        if self.a.user_agent:
            extra += "User-Agent: %s\r\n" % self.a.user_agent
        self.answer(msg, "200 OK", extra)

    def on_message(self, msg):
        body = msg.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in msg else ""
        if "<CmdType>Keepalive</CmdType>" in body and self.keepalive_mode == "silent":
            return
        self.answer(msg, "200 OK")

    def received(self, msg, peer):
        first = msg.split("\r\n", 1)[0]
        self.event(dir="rx", first=first, raw=msg, peer=list(peer) if peer else None)
        if first.startswith("SIP/2.0 2") and (header(msg, "CSeq") or "").endswith("INVITE"):
            self.on_invite_answer(msg)
        if first.startswith("REGISTER"):
            self.on_register(msg)
        elif first.startswith("MESSAGE"):
            self.on_message(msg)
        elif first.startswith("INVITE"):
            self.on_invite(msg)
        elif first.startswith("BYE"):  # the camera ends a dialog
            self.answer(msg, "200 OK")

    def on_invite_answer(self, msg):
        """The dialog an INVITE of ours opened, as a UAC keeps it (RFC 3261 12.1.2): the remote
        target from the Contact, the To tag, and the route set, the Record-Route entries in
        reverse order. The ACK and the BYE then go along it."""
        d = self.dialogs.get(header(msg, "Call-ID") or "")
        if d is None or "target" in d:
            return
        contact = re.search(r"<([^>]*)>", header(msg, "Contact") or "")
        to = header(msg, "To") or ""
        d["target"] = contact.group(1) if contact else None
        d["to_tag"] = to.split(";tag=", 1)[1] if ";tag=" in to else None
        d["route"] = list(reversed(record_routes(msg)))

    def on_invite(self, msg):
        offer = msg.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in msg else ""
        proto = "TCP/RTP/AVP" if "TCP/RTP/AVP" in offer else "RTP/AVP"
        sdp = "v=0\r\no=%s 0 0 IN IP4 %s\r\ns=Play\r\nc=IN IP4 %s\r\nt=0 0\r\n" % (
            self.a.server_id, self.a.addr, self.a.addr)
        if self.audio_port:
            sdp += "m=audio %d %s 8\r\na=sendonly\r\na=rtpmap:8 PCMA/8000\r\n" % (self.audio_port, proto)
            if proto.startswith("TCP"):
                sdp += "a=setup:passive\r\n"
        # The proxies that record-routed the camera's INVITE stay on its dialog's path.
        rr = "".join("Record-Route: %s\r\n" % v for v in record_route_lines(msg))
        contact = "Contact: <sip:%s@%s:%d>\r\n" % (self.a.server_id, self.a.addr, self.a.port)
        self.answer(msg, "200 OK", rr + contact + "Content-Type: application/sdp\r\n", sdp)

    def dialog_request(self, method, callid, channel, body="", cseq=None):
        d = self.dialogs.get(callid, {"channel": channel, "tag": "%x" % random.getrandbits(32)})
        self.dialogs[callid] = d
        proto = "TCP" if self.conn is not None else "UDP"
        ctype = "Content-Type: application/sdp\r\n" if body else ""
        # Within the dialog: to its remote target, with the To tag, along its route set.
        target = d.get("target") or "sip:%s@%s" % (d["channel"], self.a.domain)
        to_tag = ";tag=%s" % d["to_tag"] if d.get("to_tag") else ""
        route = "".join("Route: %s\r\n" % r for r in d.get("route", []))
        if method == "INVITE":  # no route set yet; the Contact names where the camera's own requests go
            route = "Contact: <sip:%s@%s:%d>\r\n" % (self.a.server_id, self.a.addr, self.a.port)
        text = ("%s %s SIP/2.0\r\n"
                "Via: SIP/2.0/%s %s:%d;rport;branch=z9hG4bK%x\r\n%s%s"
                "From: <sip:%s@%s>;tag=%s\r\n"
                "To: <sip:%s@%s>%s\r\n"
                "Call-ID: %s\r\n"
                "CSeq: %d %s\r\n"
                "Max-Forwards: 70\r\n%s"
                "Content-Length: %d\r\n\r\n%s") % (
            method, target if method != "INVITE" else "sip:%s@%s" % (d["channel"], self.a.domain), proto,
            self.a.addr, self.a.port, random.getrandbits(32), self.below_via(), route,
            self.a.server_id, self.a.domain, d["tag"], d["channel"], self.a.domain, to_tag if method != "INVITE" else "",
            callid, cseq or 20, method, ctype, len(body.encode()), body)
        return {"ok": self.send(text), "call_id": callid}

    def request(self, body):
        callid = "%x" % random.getrandbits(40)
        self.cseq = getattr(self, "cseq", 0) + 1
        proto = "TCP" if self.conn is not None else "UDP"
        dev = self.a.device
        text = ("MESSAGE sip:%s@%s SIP/2.0\r\n"
                "Via: SIP/2.0/%s %s:%d;rport;branch=z9hG4bK%x\r\n%s"
                "From: <sip:%s@%s>;tag=%x\r\n"
                "To: <sip:%s@%s>\r\n"
                "Call-ID: %s\r\n"
                "CSeq: %d MESSAGE\r\n"
                "Content-Type: Application/MANSCDP+xml\r\n"
                "Max-Forwards: 70\r\n"
                "Content-Length: %d\r\n\r\n%s") % (
            dev, self.a.domain, proto, self.a.addr, self.a.port, random.getrandbits(32), self.below_via(),
            self.a.server_id, self.a.domain, random.getrandbits(32), dev, self.a.domain, callid,
            self.cseq, len(body.encode()), body)
        return {"ok": self.send(text), "call_id": callid, "cseq": self.cseq}

    def below_via(self):
        """The Via lines a proxy's request carries below its own: those of the hops before it."""
        return "".join("Via: %s\r\n" % v for v in getattr(self, "proxied_vias", []))

    def control(self, line):
        words = line.split(None, 1)
        if not words:
            return {"error": "empty"}
        cmd, rest = words[0], (words[1] if len(words) > 1 else "")
        dev = self.a.device
        if cmd == "query":
            ctype, sn = rest.split()
            body = ('<?xml version="1.0"?>\r\n<Query>\r\n<CmdType>%s</CmdType>\r\n<SN>%s</SN>\r\n'
                    '<DeviceID>%s</DeviceID>\r\n</Query>\r\n') % (ctype, sn, dev)
            return self.request(body)
        if cmd == "control":
            body = ('<?xml version="1.0"?>\r\n<Control>\r\n<CmdType>DeviceControl</CmdType>\r\n'
                    '<SN>11</SN>\r\n<DeviceID>%s</DeviceID>\r\n%s\r\n</Control>\r\n') % (dev, rest)
            return self.request(body)
        if cmd == "config":
            sn, target = rest.split()
            body = ('<?xml version="1.0"?>\r\n<Control>\r\n<CmdType>DeviceConfig</CmdType>\r\n'
                    '<SN>%s</SN>\r\n<DeviceID>%s</DeviceID>\r\n</Control>\r\n') % (sn, target)
            return self.request(body)
        if cmd == "raw":
            return self.request(rest.replace("\\n", "\r\n"))
        if cmd == "register":
            self.register_mode = rest.strip()
            return {"ok": True}
        if cmd == "invite":
            channel, sdp = rest.split(None, 1)
            callid = "%x" % random.getrandbits(40)
            return self.dialog_request("INVITE", callid, channel, sdp.replace("\\n", "\r\n"))
        if cmd in ("ack", "bye"):
            callid = rest.strip()
            if callid not in self.dialogs:
                return {"error": "unknown dialog"}
            return self.dialog_request(cmd.upper(), callid, None, cseq=20 if cmd == "ack" else 21)
        if cmd == "audio":
            self.audio_port = int(rest)
            return {"ok": True}
        if cmd == "empty":  # an empty UDP datagram to the camera
            if self.udp_peer is None:
                return {"error": "no UDP peer"}
            self.udp.sendto(b"", self.udp_peer)
            self.event(dir="tx", first="", raw="")
            return {"ok": True}
        if cmd == "junk":  # N datagrams of junk to the camera: binary, broken requests and answers
            if self.udp_peer is None:
                return {"error": "no UDP peer"}
            rng = random.Random(int(rest.split()[1]) if len(rest.split()) > 1 else 7)
            n = int(rest.split()[0])
            starts = [b"", b"INVITE \xff\xe7 SIP/2.0\r\n", b"SIP/2.0 200 OK\r\nCSeq: 1 \xff\r\n",
                      b"MESSAGE sip:x SIP/2.0\r\nCall-ID: \x1b[2J\xff\r\n\r\n", b"BYE\r\n\r\n\xfe"]
            for i in range(n):
                junk = starts[i % len(starts)] + bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 300)))
                self.udp.sendto(junk, self.udp_peer)
            self.event(dir="tx", first="junk", raw="%d datagrams" % n)
            return {"ok": True}
        if cmd == "proxy":  # requests carry these Via values below the platform's own ("|" apart)
            self.proxied_vias = [v.strip() for v in rest.split("|") if v.strip()]
            return {"ok": True}
        if cmd == "keepalive":
            self.keepalive_mode = rest.strip()
            return {"ok": True}
        return {"error": "unknown command"}

    def tcp_messages(self):
        """Whole messages out of the TCP buffer, cut by Content-Length."""
        out = []
        while True:
            end = self.tcp_buf.find(b"\r\n\r\n")
            if end < 0:
                break
            head = self.tcp_buf[:end].decode(errors="replace")
            m = re.search(r"^Content-Length:\s*(\d+)", head, re.M | re.I)
            total = end + 4 + (int(m.group(1)) if m else 0)
            if len(self.tcp_buf) < total:
                break
            out.append(self.tcp_buf[:total].decode(errors="replace"))
            self.tcp_buf = self.tcp_buf[total:]
        return out

    def serve(self, ctl):
        clients = []
        while True:
            socks = [self.udp, ctl] + clients
            if self.tcp:
                socks.append(self.tcp)
            if self.conn is not None:
                socks.append(self.conn)
            ready, _, _ = select.select(socks, [], [], 1.0)
            for s in ready:
                if s is self.udp:
                    data, peer = self.udp.recvfrom(65536)
                    self.udp_peer = peer
                    self.received(data.decode(errors="replace"), peer)
                elif s is self.tcp:
                    c, peer = self.tcp.accept()
                    if self.conn is not None:
                        self.conn.close()
                    self.conn, self.tcp_buf = c, b""
                    self.event(dir="accept", peer=list(peer))
                elif s is self.conn:
                    data = b""
                    try:
                        data = s.recv(65536)
                    except OSError:
                        pass
                    if not data:
                        self.event(dir="closed")
                        self.conn.close()
                        self.conn = None
                        continue
                    self.tcp_buf += data
                    for msg in self.tcp_messages():
                        self.received(msg, None)
                elif s is ctl:
                    c, _ = ctl.accept()
                    clients.append(c)
                else:
                    line = s.makefile().readline()
                    if line:
                        s.sendall((json.dumps(self.control(line.strip())) + "\n").encode())
                    clients.remove(s)
                    s.close()


def main():
    p = argparse.ArgumentParser(description="GB/T 28181 platform stand-in")
    p.add_argument("addr")
    p.add_argument("port", type=int)
    p.add_argument("log")
    p.add_argument("control")
    p.add_argument("--tcp", action="store_true", help="also listen on TCP")
    p.add_argument("--realm", default="3402000000")
    p.add_argument("--password", default="12345678")
    p.add_argument("--device", default="34020000001320000001")
    p.add_argument("--server-id", default="34020000002000000001")
    p.add_argument("--domain", default="3402000000")
    p.add_argument("--register", default="ok", choices=("ok", "403", "silent"))
    p.add_argument("--keepalive", default="answer", choices=("answer", "silent"))
    p.add_argument("--date", default="2024-05-01T10:20:30.000")
    p.add_argument("--no-date", action="store_true")
    p.add_argument("--user-agent", default="")
    a = p.parse_args()
    plat = Platform(a)
    if os.path.exists(a.control):
        os.unlink(a.control)
    ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    ctl.bind(a.control)
    ctl.listen(4)
    plat.event(dir="ready")
    plat.serve(ctl)


if __name__ == "__main__":
    main()
