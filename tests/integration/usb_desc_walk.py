"""An independent reader of a USB configuration descriptor with UVC and UAC functions.

It walks the bLength chain and checks lengths, types, totals and the class-specific layouts
that a host relies on; every problem is collected as a text, so a test can show them all.
"""
import struct

CS_INTERFACE, CS_ENDPOINT = 0x24, 0x25

VS_FORMATS = {0x04: "uncompressed", 0x06: "mjpeg", 0x10: "frame-based", 0x13: "h264",
              0x15: "h264-simulcast"}
VS_FRAMES = {0x05: 0x04, 0x07: 0x06, 0x11: 0x10, 0x14: 0x13}


class Walk:
    def __init__(self, data):
        self.data = bytes(data)
        self.errors = []
        self.descs = []          # (offset, bytes, interface class, subclass)
        self.formats = []        # dicts per streaming format
        self.vc_headers = []
        self.vs_headers = []
        self.interfaces = {}     # (number, alt) -> descriptor bytes
        self.endpoints = []      # (interface, alt, endpoint bytes, companion or None)
        self.ac_headers = []
        self._walk()

    def err(self, text):
        self.errors.append(text)

    def _walk(self):
        d = self.data
        if len(d) < 9 or d[0] != 9 or d[1] != 0x02:
            self.err("no configuration descriptor header")
            return
        total = struct.unpack_from("<H", d, 2)[0]
        if total != len(d):
            self.err("wTotalLength %d but %d bytes" % (total, len(d)))
        off = 0
        cls = sub = None
        cur_if = None
        while off < len(d):
            ln = d[off]
            if ln < 2:
                self.err("bLength %d at %d" % (ln, off))
                return
            if off + ln > len(d):
                self.err("descriptor at %d runs past the end (%d > %d)" % (off, off + ln, len(d)))
                return
            desc = d[off:off + ln]
            if desc[1] == 0x04:
                if ln != 9:
                    self.err("interface descriptor of %d bytes" % ln)
                cls, sub = desc[5], desc[6]
                cur_if = (desc[2], desc[3])
                if cur_if in self.interfaces:
                    self.err("interface %d alt %d twice" % cur_if)
                self.interfaces[cur_if] = desc
            elif desc[1] == 0x05:
                if ln not in (7, 9):
                    self.err("endpoint descriptor of %d bytes" % ln)
                self.endpoints.append([cur_if, desc, None])
            elif desc[1] == 0x30:
                if ln != 6:
                    self.err("endpoint companion of %d bytes" % ln)
                if not self.endpoints or self.descs[-1][1][1] != 0x05:
                    self.err("endpoint companion at %d does not follow an endpoint" % off)
                else:
                    self.endpoints[-1][2] = desc
            self.descs.append((off, desc, cls, sub))
            off += ln
        if off != len(d):
            self.err("chain ends at %d, not at %d" % (off, len(d)))
        self._uvc()
        self._uac()

    def _class_run(self, start):
        """The class-specific interface descriptors following descriptor index `start`."""
        run = []
        for off, desc, cls, sub in self.descs[start + 1:]:
            if desc[1] != CS_INTERFACE:
                break
            run.append((off, desc))
        return run

    def _uvc(self):
        for i, (off, desc, cls, sub) in enumerate(self.descs):
            if desc[1] != 0x04 or cls != 0x0E:
                continue
            run = self._class_run(i)
            if sub == 0x01 and run:
                self._vc(desc, run)
            elif sub == 0x02 and run:
                self._vs(desc, run)

    def _vc(self, intf, run):
        hdr = run[0][1]
        if hdr[2] != 0x01:
            self.err("video control: first class descriptor is not the header")
            return
        n = hdr[11]
        if hdr[0] != 12 + n:
            self.err("VC header bLength %d with bInCollection %d" % (hdr[0], n))
        total = struct.unpack_from("<H", hdr, 5)[0]
        have = sum(x[0] for _, x in run)
        if total != have:
            self.err("VC header wTotalLength %d, class descriptors %d" % (total, have))
        ids = set()
        for _, x in run[1:]:
            st = x[2]
            if st in (0x02, 0x03, 0x04, 0x05, 0x06, 0x07):
                if x[3] in ids:
                    self.err("VC entity id %d twice" % x[3])
                ids.add(x[3])
            if st == 0x02 and x[0] < 8 + (x[14] if len(x) > 14 else 0):
                self.err("input terminal too short")
            if st == 0x02 and struct.unpack_from("<H", x, 4)[0] == 0x0201:
                if x[0] != 15 + x[14]:
                    self.err("camera terminal bLength %d with bControlSize %d" % (x[0], x[14]))
            if st == 0x03 and x[0] != 9:
                self.err("output terminal bLength %d" % x[0])
            if st == 0x05:
                bcd = struct.unpack_from("<H", hdr, 3)[0]
                want = 9 + x[7] + (0 if bcd == 0x0100 else 1)
                if x[0] != want:
                    self.err("processing unit bLength %d, want %d" % (x[0], want))
            if st == 0x06:
                p, ncs = x[21], x[22 + x[21]]
                if x[0] != 24 + p + ncs:
                    self.err("extension unit %d bLength %d, want %d" % (x[3], x[0], 24 + p + ncs))
            if st == 0x07 and x[0] != 7 + 2 * x[6]:
                self.err("encoding unit bLength %d" % x[0])
        for _, x in run[1:]:
            src = []
            if x[2] == 0x03:
                src = [x[7]]
            elif x[2] in (0x05, 0x07):
                src = [x[4]]
            elif x[2] == 0x06:
                src = list(x[22:22 + x[21]])
            for s in src:
                if s not in ids:
                    self.err("entity %d names missing source %d" % (x[3], s))
        for nr in hdr[12:12 + n]:
            alt0 = self.interfaces.get((nr, 0))
            if not alt0 or alt0[5] != 0x0E or alt0[6] != 0x02:
                self.err("VC header names interface %d, which is no video streaming interface" % nr)
        self.vc_headers.append({"interface": intf[2], "bcdUVC": struct.unpack_from("<H", hdr, 3)[0],
                                "interfaces": list(hdr[12:12 + n]), "ids": ids, "run": run})

    def _vs(self, intf, run):
        hdr = run[0][1]
        if hdr[2] != 0x01:
            self.err("video streaming: first class descriptor is not the input header")
            return
        nformats, ctl = hdr[3], hdr[12]
        if hdr[0] != 13 + nformats * ctl:
            self.err("VS input header bLength %d for %d formats" % (hdr[0], nformats))
        total = struct.unpack_from("<H", hdr, 4)[0]
        have = sum(x[0] for _, x in run)
        if total != have:
            self.err("VS input header wTotalLength %d, class descriptors %d" % (total, have))
        formats = []
        cur = None
        for _, x in run[1:]:
            st = x[2]
            if st in VS_FORMATS:
                want = {0x04: 27, 0x06: 11, 0x10: 28, 0x13: 52, 0x15: 52}[st]
                if x[0] != want:
                    self.err("%s format bLength %d" % (VS_FORMATS[st], x[0]))
                cur = {"subtype": st, "index": x[3], "nframes": x[4], "frames": [], "desc": x,
                       "color": False}
                formats.append(cur)
            elif st in VS_FRAMES:
                if cur is None or VS_FRAMES[st] != cur["subtype"] and not (
                        st == 0x14 and cur["subtype"] == 0x15):
                    self.err("frame subtype 0x%x outside its format" % st)
                    continue
                cur["frames"].append(self._frame(x))
            elif st == 0x0D:
                if x[0] != 6:
                    self.err("colour matching bLength %d" % x[0])
                if cur:
                    cur["color"] = True
        if len(formats) != nformats:
            self.err("bNumFormats %d but %d formats" % (nformats, len(formats)))
        for i, f in enumerate(formats, 1):
            if f["index"] != i:
                self.err("format %d has bFormatIndex %d" % (i, f["index"]))
            if f["nframes"] != len(f["frames"]):
                self.err("format %d: bNumFrameDescriptors %d, frames %d"
                         % (i, f["nframes"], len(f["frames"])))
            for j, fr in enumerate(f["frames"], 1):
                if fr["index"] != j:
                    self.err("format %d frame %d has bFrameIndex %d" % (i, j, fr["index"]))
            dfi = f["desc"][{0x04: 22, 0x10: 22, 0x06: 6, 0x13: 5, 0x15: 5}[f["subtype"]]]
            if not 1 <= dfi <= len(f["frames"]):
                self.err("format %d: default frame %d of %d" % (i, dfi, len(f["frames"])))
        self.vs_headers.append({"interface": intf[2], "terminal": hdr[8], "endpoint": hdr[6]})
        self.formats.append(formats)

    def _frame(self, x):
        st = x[2]
        if st == 0x14:
            w, h = struct.unpack_from("<HH", x, 4)
            n, at, dflt = x[43], 44, struct.unpack_from("<I", x, 39)[0]
            base = 44
        else:
            w, h = struct.unpack_from("<HH", x, 5)
            n = x[21] if st == 0x11 else x[25]
            dflt = struct.unpack_from("<I", x, 17 if st == 0x11 else 21)[0]
            at = base = 26
        if n == 0:
            want = base + 12
        else:
            want = base + 4 * n
        if x[0] != want:
            self.err("frame %dx%d bLength %d, want %d for %d intervals" % (w, h, x[0], want, n))
            n = 0
        ivs = [struct.unpack_from("<I", x, at + 4 * k)[0] for k in range(n)]
        if ivs and dflt not in ivs:
            self.err("frame %dx%d default interval %d not offered" % (w, h, dflt))
        if ivs != sorted(ivs):
            self.err("frame %dx%d intervals not in order" % (w, h))
        return {"index": x[3], "w": w, "h": h, "intervals": ivs, "default": dflt}

    def _uac(self):
        for i, (off, desc, cls, sub) in enumerate(self.descs):
            if desc[1] != 0x04 or cls != 0x01 or sub != 0x01:
                continue
            run = self._class_run(i)
            if not run or run[0][1][2] != 0x01:
                self.err("audio control without header")
                continue
            hdr = run[0][1]
            n = hdr[7]
            if hdr[0] != 8 + n:
                self.err("AC header bLength %d for %d interfaces" % (hdr[0], n))
            total = struct.unpack_from("<H", hdr, 5)[0]
            have = sum(x[0] for _, x in run)
            if total != have:
                self.err("AC header wTotalLength %d, class descriptors %d" % (total, have))
            for _, x in run[1:]:
                if x[2] == 0x02 and x[0] != 12:
                    self.err("audio input terminal bLength %d" % x[0])
                if x[2] == 0x03 and x[0] != 9:
                    self.err("audio output terminal bLength %d" % x[0])
                if x[2] == 0x06 and (x[5] == 0 or (x[0] - 7) % x[5] or x[0] < 7 + 2 * x[5]):
                    self.err("feature unit bLength %d" % x[0])
            for nr in hdr[8:8 + n]:
                alt1 = self.interfaces.get((nr, 1))
                if not alt1 or alt1[5] != 0x01 or alt1[6] != 0x02:
                    self.err("audio streaming interface %d missing" % nr)
            self.ac_headers.append({"interface": desc[2], "streaming": list(hdr[8:8 + n])})
