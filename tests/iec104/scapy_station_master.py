#!/usr/bin/python3
"""A control centre built with scapy's IEC 60870-5-104 layers, run against
the controlled station in run mode on 127.0.0.1.

Arguments: port, capture file, number of single points, number of measured
values. The station serves single points at 1..n (command addresses 5001..)
with value 0, measured values at 1001.. with the values i + 0.5, common
address 1, k 12, w 8 and a shortened t3 of 1 s. Every wait for the station
ends as soon as what it waits for has come; its bound (WAIT seconds) is
generous, so that a busy machine makes the run slower, not failed. The script asks the test for
value changes by printing WRITE and BURST and waiting for a line on its
standard input. Every frame of the main connection goes into the capture
file in text2pcap's form (I inbound to the station, O outbound). Prints OK
and exits 0 when every step behaves; prints the failing step and exits 1."""
import datetime
import select
import socket
import struct
import sys
import time

from scapy.contrib.scada.iec104 import (
    IEC104_I_Message_SingleIOA, IEC104_IO_C_CS_NA_1_IOA, IEC104_IO_C_DC_NA_1_IOA, IEC104_IO_C_IC_NA_1_IOA,
    IEC104_IO_C_SC_NA_1_IOA, IEC104_IO_C_SE_NC_1_IOA, IEC104_S_Message, IEC104_U_Message, iec104_decode)

K = 12
WAIT = 60
CAPTURE = []


def fail(step, detail=""):
    print("FAIL", step, detail, flush=True)
    sys.exit(1)


def log(direction, raw):
    CAPTURE.append((direction, raw))


class Master:
    def __init__(self, port, record=True):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.buf = b""
        self.vs = 0
        self.vr = 0
        self.acked = 0
        self.record = record
        self.testfr_seen = 0

    def send(self, raw):
        if self.record:
            log("I", raw)
        self.s.sendall(raw)

    def send_u(self, **kw):
        self.send(bytes(IEC104_U_Message(**kw)))

    def ack(self):
        if self.vr != self.acked:
            self.send(bytes(IEC104_S_Message(rx_seq_num=self.vr)))
            self.acked = self.vr

    def send_i(self, type_id, cot, ca, io):
        self.send(bytes(IEC104_I_Message_SingleIOA(tx_seq_num=self.vs, rx_seq_num=self.vr, type_id=type_id, cot=cot,
                                                   common_asdu_address=ca, io=[io])))
        self.vs = (self.vs + 1) & 0x7FFF
        self.acked = self.vr

    def frame(self, timeout):
        """The next frame (raw octets), or None after the timeout; b"" when closed."""
        end = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 2 and self.buf[0] != 0x68:
                fail("framing", self.buf.hex())
            if len(self.buf) >= 2 and len(self.buf) >= self.buf[1] + 2:
                raw, self.buf = self.buf[:self.buf[1] + 2], self.buf[self.buf[1] + 2:]
                if self.record:
                    log("O", raw)
                return raw
            left = end - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.s], [], [], left)
            if not r:
                return None
            try:
                chunk = self.s.recv(4096)
            except ConnectionResetError:
                return b""
            if not chunk:
                return b""
            self.buf += chunk

    def receive(self, timeout, auto_ack=True, until=None):
        """I frames received within the timeout (or until `until` holds for
        the list so far); TESTFR act is answered; acknowledges every 8."""
        got = []
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if until and until(got):
                break
            raw = self.frame(max(0.0, end - time.monotonic()))
            if raw is None:
                break
            if raw == b"":
                fail("receive", "connection closed")
            pkt = iec104_decode(raw)
            if isinstance(pkt, IEC104_U_Message):
                if pkt.testfr_act:
                    self.testfr_seen += 1
                    self.send_u(testfr_con=1)
                continue
            if isinstance(pkt, IEC104_S_Message):
                continue
            self.vr = (self.vr + 1) & 0x7FFF
            got.append(pkt)
            if auto_ack and (self.vr - self.acked) % 32768 >= 8:
                self.ack()
            if until and until(got):
                break
        if auto_ack:
            self.ack()
        return got


def replies(pkts, type_id):
    return [(p.cot, p.ack) for p in pkts if p.type_id == type_id]


def expect_replies(m, step, type_id, expected, timeout=WAIT):
    got = m.receive(timeout, until=lambda g: len(replies(g, type_id)) >= len(expected))
    # Nothing further comes for the same request.
    got += m.receive(0.3)
    r = replies(got, type_id)
    if r != expected:
        fail(step, "replies %s, expected %s" % (r, expected))
    return got


def wait_line(word):
    line = sys.stdin.readline().strip()
    if line != word:
        fail("handshake", "got %r for %r" % (line, word))


def cp56(io):
    return datetime.datetime(2000 + io.year, io.month, io.day_of_month, io.hours, io.minutes,
                             io.sec_milli // 1000, (io.sec_milli % 1000) * 1000)


def main():
    port, capture, n_sp, n_me = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    m = Master(port)

    # STARTDT
    m.send_u(startdt_act=1)
    raw = m.frame(WAIT)
    if not raw or not isinstance(iec104_decode(raw), IEC104_U_Message) or not iec104_decode(raw).startdt_con:
        fail("startdt", raw.hex() if raw else "nothing")
    # The current values pushed at start come now, later or (to a connection
    # made after they were flagged) not at all: the steps below tell them
    # from what they look for.
    m.receive(0.6)

    # General interrogation: confirmation, every point with cause 20, termination.
    m.send_i(100, 6, 1, IEC104_IO_C_IC_NA_1_IOA(information_object_address=0, qoi=20))
    got = m.receive(WAIT, until=lambda g: any(p.type_id == 100 and p.cot == 10 for p in g))
    gi = [p for p in got if p.cot in (7, 10, 20)]
    if not gi or gi[0].type_id != 100 or gi[0].cot != 7 or gi[0].ack or gi[0].common_asdu_address != 1:
        fail("gi-actcon", [(p.type_id, p.cot) for p in gi[:3]])
    if gi[-1].type_id != 100 or gi[-1].cot != 10:
        fail("gi-actterm", [(p.type_id, p.cot) for p in gi[-3:]])
    sp, me = {}, {}
    for p in gi[1:-1]:
        if p.cot != 20 or p.type_id not in (1, 13):
            fail("gi-data", "type %d cot %d" % (p.type_id, p.cot))
        for io in p.io:
            if p.type_id == 1:
                sp[io.information_object_address] = (io.spi_value, io.iv)
            else:
                me[io.information_object_address] = (io.scaled_value, io.iv)
    if sorted(sp) != list(range(1, n_sp + 1)) or any(v != (0, 0) for v in sp.values()):
        fail("gi-single-points", sorted(sp.items())[:5])
    if sorted(me) != list(range(1001, 1001 + n_me)):
        fail("gi-measured-addresses", sorted(me))
    for a, (v, iv) in me.items():
        if abs(v - (a - 1000 + 0.5)) > 1e-6 or iv:
            fail("gi-measured-values", (a, v, iv))

    # A variable written by name arrives spontaneously with its time tag.
    print("WRITE", flush=True)
    wait_line("WRITTEN")
    written = lambda g: [(p, io) for p in g if p.type_id == 30 for io in p.io
                         if io.information_object_address == 1 and io.spi_value == 1]
    got = m.receive(WAIT, until=lambda g: written(g))
    sp30 = written(got)
    if not sp30 or sp30[0][0].cot != 3:
        fail("spontaneous", [(p.type_id, p.cot) for p in got])
    # The time tag is the moment of the change, a wall-clock time (not a
    # start of the clock, nor another zone): seconds from now at most.
    skew = abs((cp56(sp30[0][1]) - datetime.datetime.now()).total_seconds())
    if skew > 20:
        fail("time-tag", "%.3f s from now" % skew)

    # Commands: select, execute, deactivation; double commands; clock sync.
    sc = lambda ioa, se, scs: IEC104_IO_C_SC_NA_1_IOA(information_object_address=ioa, s_or_e=se, scs=scs)
    dc = lambda ioa, se, dcs: IEC104_IO_C_DC_NA_1_IOA(information_object_address=ioa, s_or_e=se, dcs=dcs)
    m.send_i(45, 6, 1, sc(5002, 1, 1))
    expect_replies(m, "single-select", 45, [(7, 0)])
    m.send_i(45, 6, 1, sc(5002, 0, 1))
    expect_replies(m, "single-execute", 45, [(7, 0), (10, 0)])
    m.send_i(45, 8, 1, sc(5002, 1, 1))
    expect_replies(m, "single-deactivation", 45, [(9, 0)])
    m.send_i(46, 6, 1, dc(5003, 1, 2))
    expect_replies(m, "double-select", 46, [(7, 0)])
    m.send_i(46, 6, 1, dc(5003, 0, 2))
    expect_replies(m, "double-execute", 46, [(7, 0), (10, 0)])
    m.send_i(46, 6, 1, dc(5003, 0, 3))
    expect_replies(m, "double-dcs-3", 46, [(7, 1)])
    now = datetime.datetime.now()
    m.send_i(103, 6, 1, IEC104_IO_C_CS_NA_1_IOA(information_object_address=0, sec_milli=now.second * 1000,
                                                minutes=now.minute, hours=now.hour, day_of_month=now.day,
                                                month=now.month, year=now.year % 100))
    expect_replies(m, "clock-sync", 103, [(7, 0)])
    # 44, 46, 47: negative.
    m.send_i(50, 6, 1, IEC104_IO_C_SE_NC_1_IOA(information_object_address=1001, scaled_value=1.0))
    expect_replies(m, "type-not-served", 50, [(44, 1)])
    m.send_i(45, 6, 2, sc(5002, 0, 1))
    expect_replies(m, "unknown-common-address", 45, [(46, 1)])
    m.send_i(45, 6, 1, sc(9999, 0, 1))
    expect_replies(m, "unknown-object", 45, [(47, 1)])

    # k window: the station stops after k unacknowledged I frames.
    m.ack()
    print("BURST", flush=True)
    wait_line("WRITTEN")
    held = m.receive(WAIT, auto_ack=False, until=lambda g: len(g) >= K)
    held += m.receive(0.5, auto_ack=False)     # and no more
    if len(held) != K:
        fail("k-window", "%d I frames without acknowledgement" % len(held))
    points = sum(len(p.io) for p in held)
    m.ack()
    rest = m.receive(WAIT, until=lambda g: points + sum(len(p.io) for p in g) >= n_sp - 3)
    points += sum(len(p.io) for p in rest)
    if points != n_sp - 3:
        fail("burst", "%d points of %d" % (points, n_sp - 3))

    # t3: a test frame after a silence.
    seen = m.testfr_seen
    m.receive(WAIT, until=lambda g: m.testfr_seen > seen)
    if m.testfr_seen == seen:
        fail("t3", "no TESTFR act after %d s of silence" % WAIT)

    # 14 connections served, a 15th closed, a freed slot reused.
    others = []
    for i in range(13):
        o = Master(port, record=False)
        o.send_u(startdt_act=1)
        raw = o.frame(WAIT)
        if not raw or not iec104_decode(raw).startdt_con:
            fail("connection-%d" % (i + 2), raw.hex() if raw else "nothing")
        others.append(o)
    extra = Master(port, record=False)
    if extra.frame(WAIT) != b"":
        fail("fifteenth", "not closed")
    others[5].s.close()
    # The station frees the slot when it has seen the close: try until it has.
    again = None
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        again = Master(port, record=False)
        again.send_u(startdt_act=1)
        raw = again.frame(5)
        if raw and raw != b"" and iec104_decode(raw).startdt_con:
            break
        again = None
        time.sleep(0.1)
    if again is None:
        fail("slot-reused")

    m.send_u(testfr_act=1)
    m.receive(0.3)
    with open(capture, "w") as f:
        for direction, raw in CAPTURE:
            f.write(direction + "\n000000 " + raw.hex(" ") + "\n")
    print("OK", flush=True)


if __name__ == "__main__":
    main()
