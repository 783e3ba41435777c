"""Event consumers for the onvifd tests, run in the client namespace.

    onvif_event_consumer.py http PORT FILE
        an HTTP consumer on PORT: every request is appended to FILE as one JSON line
        {"t": seconds, "line": request line, "headers": {...}, "body": text} and answered 202.
    onvif_event_consumer.py silent PORT FILE
        a consumer that swallows everything: it listens on PORT with the shortest queue and
        never accepts, so connection requests beyond the first are dropped unanswered.
"""
import http.server
import json
import socket
import sys
import threading
import time


def http_consumer(port, path):
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            n = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(n).decode("utf-8", "replace")
            with lock, open(path, "a") as out:
                out.write(json.dumps({"t": time.time(), "line": self.requestline,
                                      "headers": dict(self.headers.items()), "body": body}) + "\n")
            self.send_response(202)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("", port), Handler)
    print("ready", flush=True)
    server.serve_forever()


def silent_consumer(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port))
    s.listen(0)
    print("ready", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    if sys.argv[1] == "http":
        http_consumer(int(sys.argv[2]), sys.argv[3])
    else:
        silent_consumer(int(sys.argv[2]))
