"""A WS-Discovery 2005/04 peer for the onvifd tests, run in the client namespace.

    wsdiscovery_peer.py listen FILE
        joins 239.255.255.250 on UDP 3702 and appends every datagram it receives to FILE as
        one JSON line {"t": seconds, "from": address, "data": text}, until it is stopped.
    wsdiscovery_peer.py probe SECONDS [--types T] [--scope S] [--matchby M]
        sends one multicast Probe with a fresh MessageID and prints one JSON object
        {"id": MessageID, "replies": [{"from": address, "data": text}, ...]} with what came
        back within SECONDS.
"""
import json
import socket
import struct
import sys
import time
import uuid

GROUP = "239.255.255.250"
PORT = 3702


def listen(path):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("0.0.0.0")))
    print("ready", flush=True)
    with open(path, "a") as out:
        while True:
            data, addr = s.recvfrom(65536)
            out.write(json.dumps({"t": time.time(), "from": addr[0],
                                  "data": data.decode("utf-8", "replace")}) + "\n")
            out.flush()


def probe(seconds, types=None, scope=None, matchby=None):
    mid = "urn:uuid:%s" % uuid.uuid4()
    body = ""
    if types is not None:
        body += '<d:Types xmlns:dn="http://www.onvif.org/ver10/network/wsdl">%s</d:Types>' % types
    if scope is not None:
        body += "<d:Scopes%s>%s</d:Scopes>" % (' MatchBy="%s"' % matchby if matchby else "", scope)
    msg = ('<?xml version="1.0" encoding="UTF-8"?>'
           '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
           'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
           'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery">'
           "<s:Header><a:MessageID>%s</a:MessageID>"
           "<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
           "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></s:Header>"
           "<s:Body><d:Probe>%s</d:Probe></s:Body></s:Envelope>" % (mid, body))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    s.bind(("", 0))
    s.sendto(msg.encode(), (GROUP, PORT))
    replies = []
    end = time.time() + seconds
    while True:
        left = end - time.time()
        if left <= 0:
            break
        s.settimeout(left)
        try:
            data, addr = s.recvfrom(65536)
        except socket.timeout:
            break
        replies.append({"from": addr[0], "data": data.decode("utf-8", "replace")})
    print(json.dumps({"id": mid, "replies": replies}), flush=True)


def main():
    if sys.argv[1] == "listen":
        listen(sys.argv[2])
        return
    args = sys.argv[3:]
    opts = {}
    while args:
        opts[args[0].lstrip("-")] = args[1]
        args = args[2:]
    probe(float(sys.argv[2]), opts.get("types"), opts.get("scope"), opts.get("matchby"))


if __name__ == "__main__":
    main()
