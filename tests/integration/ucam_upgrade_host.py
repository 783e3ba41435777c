"""A maintenance tool for the camera's firmware-upgrade extension unit (unit 23), over the
virtual USB host (usbhost.UsbHost): reads identity and state, moves files, writes the serial
number and sends commands with the 3085-byte data packets of the unit."""
import hashlib
import struct
import zlib

from usbhost import OK

UNIT = 23
PACKET = 3085
CHUNK = 3072
HEADER = 165

IDLE, MTD, PKG, CONFIG, DNLOAD_FILE, UPLOAD_FILE = 0, 32, 33, 34, 35, 36
GET_SN, SET_SN, CMD, GET_HW_INFO, GET_SOF_INFO = 39, 40, 41, 42, 43
START, SYNC, BUSY, DONE, ERROR = 0, 1, 2, 3, 4

DEFAULT_KEY = 0x1F2E3D4C


def handshake_answer(challenge, key=DEFAULT_KEY):
    w = list(struct.unpack("<64I", challenge))
    for i in range(63):
        x = w[i] ^ key
        w[i] = ((((x << 7) | (x >> 25)) & 0xFFFFFFFF) + w[i + 1] + 0x9E3779B9) & 0xFFFFFFFF
    return hashlib.md5(struct.pack("<64I", *w)).digest()


class UpgradeTool:
    def __init__(self, host, control_intf=0):
        self.host = host
        self.index = UNIT << 8 | control_intf

    def _set(self, selector, data):
        status, _ = self.host.control(0x21, 0x01, selector << 8, self.index, len(data), out=data)
        if status != OK:
            raise RuntimeError("SET_CUR selector %d: status %d" % (selector, status))

    def _get(self, selector, length, request=0x81):
        status, data = self.host.control(0xA1, request, selector << 8, self.index, length)
        if status != OK:
            raise RuntimeError("GET selector %d: status %d" % (selector, status))
        return data

    def version(self):
        return struct.unpack("<H", self._get(1, 3)[:2])[0]

    def device_status(self):
        return self._get(2, 5)

    def error_status(self):
        return self._get(4, 1)[0]

    def state(self):
        d = self._get(5, 5)
        return d[0], struct.unpack_from("<I", d, 1)[0]

    def set_state(self, state):
        self._set(5, bytes([state, 0, 0, 0, 0]))

    def log(self, command, level=0, flags=0):
        self._set(3, bytes([command, level, flags, 0, 0, 0]))

    def send(self, state, offset=0, total=0, data=b"", length=None):
        pkt = bytearray(PACKET)
        struct.pack_into("<BIII", pkt, 0, state, offset, total,
                         len(data) if length is None else length)
        pkt[13:13 + len(data)] = data
        self._set(6, bytes(pkt))

    def receive(self):
        d = self._get(6, PACKET)
        state, offset, total, length = struct.unpack_from("<BIII", d)
        return state, offset, total, d[13:13 + min(length, CHUNK)]

    def header(self, name, length=0, md5=b"\0" * 16):
        h = bytearray(HEADER)
        raw = name.encode() if isinstance(name, str) else name
        h[:len(raw)] = raw
        struct.pack_into("<I", h, 128, length)
        h[132:148] = md5
        return bytes(h)

    def download(self, name, content, state=DNLOAD_FILE, md5=None):
        """Sends a file; returns the error status."""
        self.set_state(IDLE)
        self.set_state(state)
        digest = hashlib.md5(content).digest() if md5 is None else md5
        self.send(START, 0, HEADER, self.header(name, len(content), digest))
        if self.error_status():
            return self.error_status()
        for off in range(0, len(content), CHUNK):
            self.send(SYNC, off, len(content), content[off:off + CHUNK])
        return self.error_status()

    def _small_write(self, state, data, size, crc=None):
        buf = data.ljust(size, b"\0")
        crc = zlib.crc32(buf) if crc is None else crc
        self.send(START, 0, 8, struct.pack("<II", len(data), crc), length=8)
        self.send(SYNC, 0, len(data), data)
        return self.error_status()

    def set_serial(self, sn, crc=None):
        self.set_state(IDLE)
        self.set_state(SET_SN)
        return self._small_write(SET_SN, sn.encode(), 64, crc)

    def command(self, cls, command, data=b""):
        self.set_state(IDLE)
        self.set_state(CMD)
        return self._small_write(CMD, struct.pack("<II", cls, command) + data, 1032)

    def readout(self):
        """The info packet, then the chunks: (data, crc ok)."""
        state, _, _, info = self.receive()
        if state == ERROR:
            return None, False
        length, crc = struct.unpack("<II", info[:8])
        data = b""
        while len(data) < length:
            state, offset, total, chunk = self.receive()
            if state != SYNC or offset != len(data) or not chunk:
                return None, False
            data += chunk
        return data, zlib.crc32(data) == crc

    def read(self, state):
        self.set_state(IDLE)
        self.set_state(state)
        return self.readout()

    def handshake(self, key=DEFAULT_KEY):
        if self.command(2, 3):
            return False
        out, ok = self.readout()
        if not ok:
            return False
        challenge = out[8:8 + 256]
        self.command(2, 4, handshake_answer(challenge, key))
        self.command(2, 5)
        out, ok = self.readout()
        return ok and struct.unpack_from("<I", out, 8)[0] == 1

    def upload(self, name):
        self.set_state(IDLE)
        self.set_state(UPLOAD_FILE)
        self.send(START, 0, HEADER, self.header(name))
        if self.error_status():
            return None
        state, _, _, header = self.receive()
        if state != START:
            return None
        length = struct.unpack_from("<I", header, 128)[0]
        md5 = header[132:148]
        data = b""
        while len(data) < length:
            state, offset, total, chunk = self.receive()
            if state != SYNC or not chunk:
                return None
            data += chunk
        return data if hashlib.md5(data).digest() == md5 else None
