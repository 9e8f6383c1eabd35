#!/usr/bin/python3
"""A control centre that acknowledges slowly, written on the standard library
alone, run against the controlled station on 127.0.0.1.

Arguments: port, single-point addresses "first-last", measured-value
addresses "first-last", acknowledgement delay in seconds, number of general
interrogations, bound in seconds.

It starts data transfer and acknowledges the station's I frames only once
per delay, so the station's window is full most of the time. It sends one
general interrogation after another until the given number have ended.
Every positive activation confirmation must be followed by exactly one
activation termination, with every address in between (cause 20). The run
is complete when, besides, every address has come spontaneously (cause 3).
Prints "OK" with figures and exits 0 then; prints "FAIL" with the reason and
exits 1 on a protocol fault or when the bound passes first."""
import select
import socket
import struct
import sys
import time

# Element octets (after the three-octet object address) of the types the
# station sends.
ELEMENT = {1: 1, 13: 5, 30: 8, 36: 12, 100: 1}


def fail(what):
    print("FAIL", what, flush=True)
    sys.exit(1)


def addresses(text):
    first, last = (int(x) for x in text.split("-"))
    return set(range(first, last + 1)) if last >= first else set()


def missing_text(want, got):
    gone = sorted(want - got)
    return "%d missing, first %s" % (len(gone), gone[:8])


class Link:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.s.setblocking(False)
        self.buf = b""
        self.vs = 0
        self.vr = 0
        self.acked = 0
        self.last_ack = time.monotonic()
        self.i_frames = 0

    def send(self, raw):
        self.s.setblocking(True)
        self.s.sendall(raw)
        self.s.setblocking(False)

    def u(self, function):
        self.send(bytes([0x68, 4, function, 0, 0, 0]))

    def ack(self):
        self.send(struct.pack("<BBHH", 0x68, 4, 1, self.vr << 1))
        self.acked = self.vr
        self.last_ack = time.monotonic()

    def interrogation(self, ca):
        # N(R) repeats the last acknowledgement: sending does not speed up the window.
        asdu = bytes([100, 1, 6, 0, ca & 0xFF, ca >> 8, 0, 0, 0, 20])
        self.send(struct.pack("<BBHH", 0x68, len(asdu) + 4, self.vs << 1, self.acked << 1) + asdu)
        self.vs = (self.vs + 1) & 0x7FFF

    def frames(self, timeout):
        """Frames that arrive within the timeout (all that are complete)."""
        r, _, _ = select.select([self.s], [], [], max(0.0, timeout))
        if r:
            try:
                chunk = self.s.recv(65536)
            except BlockingIOError:
                chunk = None
            if chunk == b"":
                fail("connection closed by the station")
            if chunk:
                self.buf += chunk
        out = []
        while len(self.buf) >= 2:
            if self.buf[0] != 0x68:
                fail("framing: %s" % self.buf[:16].hex())
            n = self.buf[1] + 2
            if len(self.buf) < n:
                break
            out.append(self.buf[:n])
            self.buf = self.buf[n:]
        return out


def objects(frame):
    """type, cause octet, common address and the object addresses of an I frame."""
    type_id, vsq, cause = frame[6], frame[7], frame[8]
    ca = frame[10] | (frame[11] << 8)
    count = vsq & 0x7F
    if vsq & 0x80:
        fail("sequence of objects not expected: %s" % frame.hex())
    size = ELEMENT.get(type_id)
    if size is None:
        fail("unexpected type %d" % type_id)
    ioas = []
    pos = 12
    for _ in range(count):
        if pos + 3 + size > len(frame):
            fail("short ASDU: %s" % frame.hex())
        ioas.append(frame[pos] | (frame[pos + 1] << 8) | (frame[pos + 2] << 16))
        pos += 3 + size
    if pos != len(frame):
        fail("ASDU longer than its objects: %s" % frame.hex())
    return type_id, cause, ca, ioas


def main():
    port = int(sys.argv[1])
    single, measured = addresses(sys.argv[2]), addresses(sys.argv[3])
    delay, wanted, bound = float(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
    every = single | measured
    ca = 1
    link = Link(port)
    begin = time.monotonic()
    deadline = begin + bound

    link.u(0x07)                                    # STARTDT act
    started = False
    spontaneous = set()
    gi_sent = 0
    gi_confirmed = False                            # a positive ActCon waits for its ActTerm
    gi_points = set()
    gi_done = 0
    gi_times = []
    gi_begin = 0.0

    while True:
        now = time.monotonic()
        if now > deadline:
            fail("bound of %.0f s passed: interrogations ended %d of %d (%s), spontaneous %s"
                 % (bound, gi_done, wanted, "running" if gi_confirmed else "none running",
                    missing_text(every, spontaneous)))
        if link.vr != link.acked and now - link.last_ack >= delay:
            link.ack()
        wait = min(0.05, max(0.0, link.last_ack + delay - now)) if link.vr != link.acked else 0.05
        for f in link.frames(wait):
            ctrl = f[2]
            if ctrl & 0x03 == 0x03:                 # U
                if ctrl == 0x0B:
                    started = True
                    if gi_sent == 0:
                        link.interrogation(ca)
                        gi_sent = 1
                        gi_begin = time.monotonic()
                elif ctrl == 0x43:                  # TESTFR act
                    link.u(0x83)
                continue
            if ctrl & 0x01:                         # S
                continue
            if not started:
                fail("I frame before STARTDT con")
            link.vr = (link.vr + 1) & 0x7FFF
            link.i_frames += 1
            type_id, cause, asdu_ca, ioas = objects(f)
            if asdu_ca != ca:
                fail("common address %d" % asdu_ca)
            code, negative = cause & 0x3F, bool(cause & 0x40)
            if type_id == 100:
                if code == 7 and not negative:
                    if gi_confirmed:
                        fail("second positive ActCon before the ActTerm of the first")
                    gi_confirmed = True
                    gi_points = set()
                elif code == 7:
                    fail("interrogation %d refused" % (gi_done + 1))
                elif code == 10:
                    if not gi_confirmed:
                        fail("ActTerm without a positive ActCon")
                    if gi_points != every:
                        fail("interrogation %d ended without %s" % (gi_done + 1, missing_text(every, gi_points)))
                    gi_confirmed = False
                    gi_done += 1
                    gi_times.append(time.monotonic() - gi_begin)
                    if gi_sent < wanted:
                        link.interrogation(ca)
                        gi_sent += 1
                        gi_begin = time.monotonic()
                else:
                    fail("interrogation reply with cause %d" % cause)
            elif code == 20:
                if not gi_confirmed:
                    fail("interrogated data outside an interrogation")
                if type_id not in (1, 13):
                    fail("interrogated data of type %d" % type_id)
                gi_points.update(ioas)
            elif code == 3:
                if type_id not in (30, 36):
                    fail("spontaneous data of type %d" % type_id)
                spontaneous.update(ioas)
            else:
                fail("type %d with cause %d" % (type_id, cause))
            stray = set(ioas) - every if type_id != 100 else set()
            if stray:
                fail("unknown addresses %s" % sorted(stray)[:8])
        if gi_done >= wanted and every <= spontaneous:
            break

    print("OK %d I frames in %.1f s; interrogations took %s s" %
          (link.i_frames, time.monotonic() - begin, ", ".join("%.1f" % t for t in gi_times)), flush=True)
    link.ack()
    link.s.close()


if __name__ == "__main__":
    main()
