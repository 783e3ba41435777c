"""A virtual USB host for the simulated gadget driver's socket (platform/ugadget/ugadget_usbhost.h).

It connects at a speed, runs control transfers (SETUP with or without a data stage), reads
answers or stalls, sets configuration and interface, reads status packets and the serial
string, and records every control transfer as a Linux usbmon capture (pcap link type 220)
that tshark can dissect.
"""
import socket
import struct
import time

SPEEDS = {"full": 2, "high": 3, "super": 5}

OK, STALL, REFUSED = 0, 1, 2


class Stall(Exception):
    pass


class PcapWriter:
    """Control transfers as usbmon submit/complete records (64-byte mmapped header)."""

    LINKTYPE_USB_LINUX_MMAPPED = 220

    def __init__(self, path):
        self.f = open(path, "wb")
        self.f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535,
                                 self.LINKTYPE_USB_LINUX_MMAPPED))
        self.urb = 0xFFFF880000001000
        self.t0 = time.time()

    def _record(self, kind, urb, epnum, setup, data, length, status):
        now = time.time()
        sec, usec = int(now), int((now - int(now)) * 1e6)
        flag_setup = 0 if setup is not None else ord("-")
        if data:
            flag_data = 0
        else:
            flag_data = ord("<") if epnum & 0x80 and kind == "S" else ord(">")
        hdr = struct.pack("<QBBBBHbbqiiII8siiII", urb, ord(kind), 2, epnum, 1, 1,
                          flag_setup, flag_data, sec, usec, status, length, len(data),
                          setup if setup is not None else bytes(8), 0, 0, 0, 0)
        rec = hdr + data
        self.f.write(struct.pack("<IIII", sec, usec, len(rec), len(rec)) + rec)

    def control(self, setup, out, status, answer):
        self.urb += 0x40
        is_in = bool(setup[0] & 0x80)
        ep = 0x80 if is_in else 0x00
        wlength = struct.unpack_from("<H", setup, 6)[0]
        self._record("S", self.urb, ep, setup, b"" if is_in else out, wlength, -115)
        if status == STALL:
            self._record("C", self.urb, ep, None, b"", 0, -32)
        else:
            self._record("C", self.urb, ep, None, answer if is_in else b"",
                         len(answer) if is_in else len(out), 0)

    def close(self):
        self.f.close()


class UsbHost:
    def __init__(self, path, pcap=None, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.pcap = PcapWriter(pcap) if pcap else None

    def close(self):
        self.sock.close()
        if self.pcap:
            self.pcap.close()

    def _call(self, op, payload=b""):
        self.sock.sendall(struct.pack("<cI", op, len(payload)) + payload)
        hdr = self._recv(5)
        status, length = struct.unpack("<BI", hdr)
        return status, self._recv(length)

    def _recv(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise ConnectionError("gadget closed the connection")
            buf += chunk
        return buf

    def connect(self, speed):
        status, _ = self._call(b"C", struct.pack("<I", SPEEDS.get(speed, speed)))
        if status != OK:
            raise RuntimeError("connect refused")

    def disconnect(self):
        self._call(b"D")

    def control(self, request_type, request, value, index, length, out=b""):
        """One control transfer: (status, data). status OK, STALL or REFUSED."""
        setup = struct.pack("<BBHHH", request_type, request, value, index, length)
        status, data = self._call(b"X", setup + bytes(out))
        if self.pcap and status != REFUSED:
            self.pcap.control(setup, bytes(out), status, data)
        return status, data

    def control_in(self, request_type, request, value, index, length):
        status, data = self.control(request_type, request, value, index, length)
        if status == STALL:
            raise Stall("request %02x %02x %04x %04x stalled" % (request_type, request, value, index))
        if status != OK:
            raise RuntimeError("request %02x %02x got no answer" % (request_type, request))
        return data

    def get_descriptor(self, dtype, index, length, lang=0):
        return self.control_in(0x80, 0x06, dtype << 8 | index, lang, length)

    def device_descriptor(self):
        head = self.get_descriptor(1, 0, 8)
        return self.get_descriptor(1, 0, head[0])

    def configuration_descriptor(self, index=0):
        head = self.get_descriptor(2, index, 9)
        total = struct.unpack_from("<H", head, 2)[0]
        return self.get_descriptor(2, index, total)

    def string(self, index):
        langs = self.get_descriptor(3, 0, 255)
        lang = struct.unpack_from("<H", langs, 2)[0]
        d = self.get_descriptor(3, index, 255, lang)
        return d[2:d[0]].decode("utf-16-le")

    def set_configuration(self, value):
        return self.control(0x00, 0x09, value, 0, 0)[0]

    def set_interface(self, interface, alt):
        return self.control(0x01, 0x0B, alt, interface, 0)[0]

    def status_packet(self):
        status, data = self._call(b"T")
        return data if status == OK else None

    def frame(self, interface):
        """(timestamp in microseconds, sequence, bytes) of the next frame, or None."""
        status, data = self._call(b"F", bytes([interface]))
        if status != OK:
            return None
        ts, seq = struct.unpack_from("<qI", data)
        return ts, seq, data[12:]

    def serial(self):
        return self._call(b"N")[1].decode()
