"""A bare RTSP viewer over UDP that plays the video track of one stream and watches its RTCP
port for a BYE, as a player that does not watch its control connection learns that the
server ended the stream.

    rtsp_bye_viewer.py HOST PATH SECONDS

Prints "playing" once the PLAY is answered, then "bye" (exit 0) when an RTCP BYE arrives
within SECONDS, else "no bye" (exit 1)."""
import re
import socket
import sys
import time

from test_camera_run import rtsp


def even_port_pair():
    """Two UDP sockets bound to an even port and the one above it."""
    for _ in range(20):
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind(("0.0.0.0", 0))
        port = rtp.getsockname()[1]
        if port % 2 == 0 and port < 65535:
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtcp.bind(("0.0.0.0", port + 1))
                return rtp, rtcp, port
            except OSError:
                rtcp.close()
        rtp.close()
    raise SystemExit("no port pair")


def request(conn, text):
    head, _ = rtsp(conn, text)
    if not head:
        raise SystemExit("connection closed")
    return head


def has_bye(packet):
    """Whether a (compound) RTCP packet holds a BYE (packet type 203)."""
    at = 0
    while at + 4 <= len(packet):
        if packet[at + 1] == 203:
            return True
        at += 4 * (((packet[at + 2] << 8) | packet[at + 3]) + 1)
    return False


def main():
    host, path, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    rtp, rtcp, port = even_port_pair()
    conn = socket.create_connection((host, 554), 10)
    url = "rtsp://%s/%s" % (host, path)
    request(conn, "DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n" % url)
    head = request(conn, "SETUP %s/trackID=0 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP;unicast;client_port=%d-%d\r\n\r\n"
                   % (url, port, port + 1))
    session = re.search(r"Session: *([^;\r\n]+)", head)
    if not session:
        raise SystemExit("SETUP refused: " + head)
    head = request(conn, "PLAY %s RTSP/1.0\r\nCSeq: 3\r\nSession: %s\r\n\r\n" % (url, session.group(1)))
    if " 200 " not in head.splitlines()[0]:
        raise SystemExit("PLAY refused: " + head)
    print("playing", flush=True)
    rtcp.settimeout(0.5)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if has_bye(rtcp.recv(2048)):
                print("bye")
                return 0
        except socket.timeout:
            continue
    print("no bye")
    return 1


if __name__ == "__main__":
    sys.exit(main())
