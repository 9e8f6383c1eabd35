#!/usr/bin/python3
"""A CE6850 meter speaking IEC 61107 mode C on one end of a pseudo-terminal
pair, for the meter thread's tests. Standard library only.

    scripted_meter.py <our end> <master's end> <address> [silent]

It checks the master's line speed on the master's end of the pair (tcgetattr):
the sign-on must come at 300 baud, the read requests at 9600 after the
option select that follows an identification with baud letter 5. It checks
every request's block check (the low byte of the sum of the bytes after
SOH). Readings: VOLTA -> VOLTA(220.1) VOLTA(221.0); any other parameter
gets (ERROR). "silent": reads everything, answers nothing.

Standard output, one line each (flushed): "READY", "SIGNON <address> <baud>",
"ACK <bytes hex> <baud>", "REQ <parameter> <baud> BCC-OK|BCC-BAD",
"BADSPEED <what> <baud>".
"""
import os
import select
import sys
import termios
import time

SOH, STX, ETX, ACK = b"\x01", b"\x02", b"\x03", b"\x06"
SPEEDS = {getattr(termios, "B%d" % b): b for b in (300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


def master_speed(path):
    fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return SPEEDS.get(termios.tcgetattr(fd)[5], 0)
    finally:
        os.close(fd)


def bcc(data):
    return sum(data) & 0xFF


def main():
    ours, theirs, address = sys.argv[1], sys.argv[2], sys.argv[3]
    silent = len(sys.argv) > 4 and sys.argv[4] == "silent"
    fd = os.open(ours, os.O_RDWR | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~(termios.ICANON | termios.ECHO | termios.ISIG)
    attrs[0] &= ~(termios.ICRNL | termios.IXON)
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    say("READY")
    buf = b""
    deadline = time.monotonic() + 120  # bounded life
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.5)
        if not r:
            continue
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            time.sleep(0.05)
            continue
        if not chunk:
            continue
        buf += chunk
        while True:
            if buf.startswith(b"/?"):
                end = buf.find(b"!\r\n")
                if end < 0:
                    break
                addr = buf[2:end].decode("latin-1")
                buf = buf[end + 3:]
                speed = master_speed(theirs)
                say("SIGNON", addr, speed)
                if speed != 300:
                    say("BADSPEED signon", speed)
                if not silent and addr == address:
                    os.write(fd, b"/EKT5CE6850\r\n")
            elif buf.startswith(ACK):
                if len(buf) < 6:
                    break
                ack, buf = buf[:6], buf[6:]
                say("ACK", ack.hex(), master_speed(theirs))
                if not silent:
                    # The master goes over to 9600 after its option select.
                    time.sleep(0.2)
                    body = b"P0" + STX + b"(" + address.encode() + b")" + ETX
                    os.write(fd, SOH + body + bytes([bcc(body)]))
            elif buf.startswith(SOH):
                etx = buf.find(ETX)
                if etx < 0 or len(buf) < etx + 2:
                    break
                frame, buf = buf[:etx + 2], buf[etx + 2:]
                ok = bcc(frame[1:-1]) == frame[-1]
                parameter = frame[4:frame.find(b"(")].decode("latin-1")
                speed = master_speed(theirs)
                say("REQ", parameter, speed, "BCC-OK" if ok else "BCC-BAD")
                if speed != 9600:
                    say("BADSPEED request", speed)
                if silent:
                    continue
                if parameter == "VOLTA":
                    data = b"VOLTA(220.1)\r\nVOLTA(221.0)\r\n"
                else:
                    data = b"(ERROR)\r\n"
                body = data + ETX
                os.write(fd, STX + body + bytes([bcc(body)]))
            else:
                # Anything else is dropped up to the next frame start.
                cut = min([i for i in (buf.find(b"/?", 1), buf.find(SOH), buf.find(ACK)) if i > 0] or [len(buf)])
                buf = buf[cut:]
            if not buf:
                break


if __name__ == "__main__":
    main()
