#!/usr/bin/python3
"""Runs batches of ONVIF calls with zeep, from the WSDL fixtures, for the onvifd tests.

    onvif_zeep_batch.py URL_BASE

Reads one JSON request a line on stdin, {"user", "password", "calls"}, and answers each with one
JSON line: the list of the answers of its calls, in order, or {"error": traceback} when a call
raised something other than a SOAP fault or an HTTP error. A call is [service, operation,
arguments]; service is one of media, media2, ptz, imaging, device, recording, search, replay. An
answer is {"call", "ok", and either "result" (the answer as plain data) or "fault" with its code,
subcodes and message}. User "-" sends no UsernameToken. Each WSDL is read once per process; every
request goes out on connections of its own and every call carries a fresh nonce and creation time.
Schemas come from the fixtures only (see onvif_zeep_client.py).

The tests drive this program through Batch, which needs no zeep itself."""
import json
import os
import selectors
import signal
import subprocess
import sys
import tempfile
import time
import traceback

SERVICES = {
    "media": ("ver10/media/wsdl/media.wsdl", "{http://www.onvif.org/ver10/media/wsdl}MediaBinding", "Media"),
    "media2": ("ver20/media/wsdl/media.wsdl", "{http://www.onvif.org/ver20/media/wsdl}Media2Binding", "Media2"),
    "ptz": ("ver20/ptz/wsdl/ptz.wsdl", "{http://www.onvif.org/ver20/ptz/wsdl}PTZBinding", "PTZ"),
    "imaging": ("ver20/imaging/wsdl/imaging.wsdl", "{http://www.onvif.org/ver20/imaging/wsdl}ImagingBinding",
                "Imaging"),
    "device": ("ver10/device/wsdl/devicemgmt.wsdl", "{http://www.onvif.org/ver10/device/wsdl}DeviceBinding",
               "device_service"),
    "recording": ("ver10/recording.wsdl", "{http://www.onvif.org/ver10/recording/wsdl}RecordingBinding",
                  "recording_service"),
    "search": ("ver10/search.wsdl", "{http://www.onvif.org/ver10/search/wsdl}SearchBinding", "search_service"),
    "replay": ("ver10/replay.wsdl", "{http://www.onvif.org/ver10/replay/wsdl}ReplayBinding", "replay_service"),
}


class BatchError(AssertionError):
    """The batch program failed, died or did not answer in time: the test fails with the reason."""


class Batch:
    """One long-lived batch program, started by `argv` on first use, for all the zeep calls of a
    test class. A request that fails ends it; the next request starts a new one."""

    def __init__(self, argv, timeout=180):
        self.argv = argv
        self.timeout = timeout
        self.proc = self.err = None
        self.buffer = b""

    def run(self, calls, user, password):
        """The answers of `calls`, made as `user`; raises BatchError when there are none."""
        if self.proc is None:
            self.err = tempfile.TemporaryFile()
            self.proc = subprocess.Popen(self.argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err,
                                         start_new_session=True)
            self.buffer = b""
        request = json.dumps({"user": user, "password": password, "calls": calls}) + "\n"
        try:
            self.proc.stdin.write(request.encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            self.fail("the batch program had ended")
        line = self.read_line()
        try:
            answer = json.loads(line)
        except ValueError:
            self.fail("an answer that is no JSON: %r" % line[:300])
        if isinstance(answer, dict):
            self.fail(answer["error"])
        return answer

    def read_line(self):
        deadline = time.monotonic() + self.timeout
        with selectors.DefaultSelector() as sel:
            sel.register(self.proc.stdout, selectors.EVENT_READ)
            while b"\n" not in self.buffer:
                left = deadline - time.monotonic()
                if left <= 0:
                    self.end(kill=True)
                    self.fail("no answer from the batch program after %ds" % self.timeout)
                if not sel.select(left):
                    continue
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    self.fail("the batch program ended")
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line

    def fail(self, reason):
        status = self.end()
        self.err.seek(0)
        err = self.err.read().decode(errors="replace")
        self.close()
        raise BatchError("%s (exit status %s)\n%s" % (reason, status, err[-3000:]))

    def end(self, kill=False):
        """Ends the program (closing its input ends it; a kill if it does not or if `kill`); returns its
        exit status."""
        proc = self.proc
        if proc.returncode is None:
            try:
                proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                proc.wait(0 if kill else 10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        return proc.returncode

    def close(self):
        if self.proc is not None:
            self.end()
            self.proc.stdout.close()
            self.err.close()
            self.proc = self.err = None


def serve(base):
    from zeep import Client, Settings
    from zeep.exceptions import Fault, TransportError
    from zeep.helpers import serialize_object
    from zeep.wsdl import Document
    from zeep.wsse.username import UsernameToken

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from onvif_zeep_client import FIXTURES, LocalTransport, fault_info

    settings = Settings(strict=False, xml_huge_tree=True)
    loader = LocalTransport()
    documents = {}

    def service(name, wsse, transport):
        if name not in documents:
            documents[name] = Document(os.path.join(FIXTURES, SERVICES[name][0]), loader, settings=settings)
        client = Client(documents[name], wsse=wsse, transport=transport, settings=settings)
        return client.create_service(SERVICES[name][1], "%s/onvif/%s" % (base, SERVICES[name][2]))

    def answer(proxy, operation, args):
        out = {"call": operation}
        try:
            r = getattr(proxy, operation)(**args)
            out["ok"] = True
            out["result"] = serialize_object(r)
        except Fault as e:
            out["ok"] = False
            out["fault"] = fault_info(e)
        except TransportError as e:
            out["ok"] = False
            out["fault"] = {"status": e.status_code, "message": str(e.message)[:300]}
        return out

    for line in sys.stdin:
        request = json.loads(line)
        user, password = request["user"], request["password"]
        # The token has neither nonce nor creation time of its own: it makes new ones for every call.
        wsse = None if user == "-" else UsernameToken(user, password, use_digest=True)
        transport = LocalTransport(timeout=10, operation_timeout=10)
        proxies = {}
        try:
            reply = []
            for name, operation, args in request["calls"]:
                if name not in proxies:
                    proxies[name] = service(name, wsse, transport)
                reply.append(answer(proxies[name], operation, args))
        except Exception:
            reply = {"error": traceback.format_exc()}
        finally:
            transport.session.close()
        print(json.dumps(reply, default=str), flush=True)


if __name__ == "__main__":
    serve(sys.argv[1])
