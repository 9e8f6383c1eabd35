#!/usr/bin/python3
"""Reads a Korvex project file (.vxp) block by block from its published
layout and checks what a second reader relies on: CR LF line ends,
Windows-1251 text, every count followed by that many records, reals in the
23-character form, nothing left over. Usage: check_project.py FILE...
Exits 1 with the block and line of the first problem."""
import re
import sys

REAL = re.compile(r"^[ -]\d\.\d{14}E[+-]\d{4}$")


class Damaged(Exception):
    pass


class Reader:
    def __init__(self, data):
        if b"\n" in data.replace(b"\r\n", b""):
            raise Damaged("a line ends without CR")
        if b"\r" in data.replace(b"\r\n", b""):
            raise Damaged("a CR without LF")
        if not data.endswith(b"\r\n"):
            raise Damaged("the last line has no CR LF")
        self.lines = data.decode("cp1251").split("\r\n")[:-1]
        self.pos = 0
        self.block = 0

    def fail(self, what):
        raise Damaged("block %d, line %d: %s" % (self.block, self.pos + 1, what))

    def text(self):
        if self.pos >= len(self.lines):
            self.fail("file ends")
        s = self.lines[self.pos]
        self.pos += 1
        return s

    def int(self):
        s = self.text()
        if not re.fullmatch(r"-?\d+", s):
            self.fail("not an integer: %r" % s)
        return int(s)

    def flag(self):
        v = self.int()
        if v not in (0, 1):
            self.fail("flag %d" % v)
        return v

    def real(self):
        s = self.text()
        if not REAL.match(s):
            self.fail("not a 23-character real: %r" % s)
        return float(s)

    def numbers(self, pattern):
        """A number line: pattern of 'i'/'r' tokens and their separators."""
        s = self.text()
        parts = re.split(r"( +)", s)
        values, seps = parts[0::2], parts[1::2]
        # Reals carry their own leading blank: rebuild tokens.
        tokens = s.split()
        if len(tokens) != len([p for p in pattern if p in "ir"]):
            self.fail("%d numbers on a number line, expected %d" % (len(tokens), len(pattern)))
        for t, kind in zip(tokens, [p for p in pattern if p in "ir"]):
            if kind == "i" and not re.fullmatch(r"-?\d+", t):
                self.fail("not an integer: %r" % t)
            if kind == "r" and not re.fullmatch(r"-?\d\.\d{14}E[+-]\d{4}", t):
                self.fail("not a real: %r" % t)
        del values, seps
        return [float(t) if k == "r" else int(t) for t, k in zip(tokens, [p for p in pattern if p in "ir"])]


def check(path):
    with open(path, "rb") as f:
        r = Reader(f.read())

    def block(n):
        r.block = n

    block(1); windows = r.int()
    block(2); names = [r.text() for _ in range(windows)]
    block(3); timers = r.int()
    block(4)
    for _ in range(timers):
        r.text(); r.int(); r.text()
    for b in (5, 6, 7):
        block(b); r.text()
    block(8); r.text()
    block(9); lines = r.int()
    if lines > 9:
        r.fail("more than 9 old-path lines")
    block(10)
    for _ in range(lines):
        r.text(); r.text(); r.text()
        line4 = r.text()
        if not re.fullmatch(r"-?\d+(  -?\d+){9} [01] [01]  [01]", line4):
            r.fail("line 4 of an old-path line: %r" % line4)
        r.int()
    block(11); meters = r.int()
    block(12)
    for _ in range(meters * 5):
        r.text()
    block(13); n = r.int()
    block(14)
    for _ in range(n):
        a = r.text()
        if not re.fullmatch(r"-?\d+  -?\d+  -?\d+  -?\d+  -?\d+ -?\d+ -?\d+ -?\d+ (-?\d+ ){6}"
                            r"[ -]\d\.\d{14}E[+-]\d{4} [ -]\d\.\d{14}E[+-]\d{4} [ -]\d\.\d{14}E[+-]\d{4}", a):
            r.pos -= 1
            r.fail("line A of a variable: %r" % a)
        r.text(); r.flag(); r.int(); r.int()
        for _ in range(4):
            r.text()
        j = r.text()
        if not re.fullmatch(r"-?\d+  -?\d+  \d+", j):
            r.pos -= 1
            r.fail("line J of a variable: %r" % j)
        for _ in range(6):
            r.text()
    block(15)
    excel, filelog, graphs, interval = r.numbers("i i i i")
    block(16); r.text()
    block(17)
    for _ in range(graphs):
        r.text(); r.int(); r.real()
    block(18); r.text()
    block(19); servers = r.int()
    block(20)
    for _ in range(servers):
        r.text(); r.text(); r.int(); r.text()
    block(21); alarms = r.int()
    block(22)
    for _ in range(alarms):
        r.text(); r.text(); r.text(); r.int(); r.int(); r.text(); r.int(); r.int(); r.int(); r.int()
    block(23)
    r.text()
    if r.text() not in ("Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
                        "38400", "56000", "57600", "115200", "128000", "256000"):
        r.fail("baud rate text")
    if r.text() not in ("1", "1.5", "2"):
        r.fail("stop bits text")
    if r.text() not in ("None", "Odd", "Even", "Mark", "Space"):
        r.fail("parity text")
    block(24); r.int()
    block(25); r.flag()
    block(26); r.flag()
    block(27); c0 = r.int(); c1 = r.int(); c4 = r.int()
    block(28)
    for _ in range(c0 + c1):
        r.text(); r.int()
    for _ in range(c4):
        r.text(); r.int(); r.int()
    block(29)
    for _ in range(n):
        r.text()
    block(30); r.flag(); r.int()
    block(31); pairs = r.int()
    block(32)
    for _ in range(pairs * 2):
        r.text()
    block(33); r.int()
    block(34); r.text()
    block(35); r.flag(); r.int()
    block(36)
    for _ in range(3 * n):
        r.text()
    block(37); users = r.int()
    if users > 70:
        r.fail("more than 70 users")
    block(38)
    for _ in range(users):
        r.text(); r.text(); r.text(); r.text(); r.int()
    block(39); r.flag(); r.int(); r.int(); r.int(); r.int()
    block(40); r.flag(); r.flag(); r.int(); r.int(); r.text()
    block(41); devices = r.int()
    if devices > 200:
        r.fail("more than 200 devices")
    block(42)
    for _ in range(devices):
        r.text(); groups = r.int(); r.text()
        for _ in range(4):
            r.int()
        r.int(); r.int(); r.text(); r.int(); r.int()
        for _ in range(groups):
            r.text(); r.int(); r.int(); r.int(); r.int()
    block(43)
    for _ in range(devices):
        r.text(); r.int(); r.int(); r.int(); r.int(); r.text()
    block(44); modems = r.int()
    block(45)
    for _ in range(modems):
        r.text(); r.text(); r.int(); r.int(); r.text(); r.flag()
        for _ in range(3):
            r.int()
        r.flag(); r.int(); r.int(); r.int(); r.text(); r.int()
    block(46)
    for _ in range(modems):
        r.flag()
    block(47); r.int()
    block(48)
    for _ in range(n):
        for _ in range(4):
            r.flag()
        r.int(); r.int()
    block(49); r.flag()
    block(50)
    for _ in range(alarms):
        r.text(); r.flag()
    block(51)
    r.flag()
    for _ in range(5):
        r.int()
    block(52); r.text(); r.text()
    block(53)
    for _ in range(c1):
        r.int()
    if r.pos != len(r.lines):
        r.block = 54
        r.fail("%d lines after the last block" % (len(r.lines) - r.pos))
    return windows, n


def main():
    status = 0
    for path in sys.argv[1:]:
        try:
            windows, n = check(path)
            print("%s: %d windows, %d variables" % (path, windows, n))
        except Damaged as e:
            print("%s: %s" % (path, e))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
