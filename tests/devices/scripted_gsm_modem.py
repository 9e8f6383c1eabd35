#!/usr/bin/python3
"""A scripted GSM modem with a "Меркурий 228" gateway behind it, on one end of
a serial line (a pseudo-terminal). Command mode answers AT commands with OK and
"ATD..." with CONNECT 9600; in data mode it takes gateway packets (CRC-24
header, check byte), answers Modbus function 3/4 requests for unit 1 from
registers 100 + address, and packs the answer in a packet with the same
number. Every command and packet is printed on standard output.

usage: scripted_gsm_modem.py <device> [number of the reply to corrupt]"""
import os
import select
import sys
import tty


def crc24(data):
    crc = 0xB704CE
    for b in data:
        crc ^= b << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def packet(number, port, payload):
    header = bytes([number & 0xFF, number >> 8, len(payload) & 0xFF, len(payload) >> 8, port])
    c = crc24(header)
    return bytes([c & 0xFF, (c >> 8) & 0xFF, c >> 16]) + header + payload + bytes([(sum(payload) - 1) & 0xFF])


def modbus_answer(req):
    if len(req) < 8 or crc16(req[:-2]) != (req[-2] | req[-1] << 8) or req[0] != 1:
        return b""
    fn = req[1]
    addr = req[2] << 8 | req[3]
    qty = req[4] << 8 | req[5]
    if fn not in (3, 4):
        body = bytes([1, fn | 0x80, 1])
    else:
        body = bytes([1, fn, 2 * qty])
        for i in range(qty):
            v = 100 + addr + i
            body += bytes([v >> 8, v & 0xFF])
    c = crc16(body)
    return body + bytes([c & 0xFF, c >> 8])


def out(text):
    print(text, flush=True)


def main():
    fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    corrupt_at = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    buf = b""
    connected = False
    replies = 0
    out("READY")
    while True:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            buf += os.read(fd, 4096)
        progress = True
        while progress and buf:
            progress = False
            if buf.startswith(b"+++"):
                buf = buf[3:]
                connected = False
                os.write(fd, b"\r\nOK\r\n")
                out("CMD +++")
                progress = True
                continue
            if not connected:
                if b"\r" not in buf:
                    break
                line, buf = buf.split(b"\r", 1)
                cmd = line.decode("latin1").strip()
                out("CMD " + cmd)
                if cmd.startswith("ATD"):
                    os.write(fd, b"\r\nCONNECT 9600\r\n")
                    connected = True
                elif cmd:
                    os.write(fd, b"\r\nOK\r\n")
                progress = True
                continue
            if len(buf) < 8:
                break
            n = buf[5] | buf[6] << 8
            if len(buf) < n + 9:
                break
            pkt, buf = buf[: n + 9], buf[n + 9:]
            header_ok = crc24(pkt[3:8]) == (pkt[0] | pkt[1] << 8 | pkt[2] << 16)
            payload = pkt[8: 8 + n]
            check_ok = ((sum(payload) - 1) & 0xFF) == pkt[8 + n]
            number = pkt[3] | pkt[4] << 8
            port = pkt[7]
            out("PACKET %s %d %d %s" % ("ok" if header_ok and check_ok else "bad", number, port, payload.hex()))
            reply = payload if port == 0 else modbus_answer(payload)
            replies += 1
            rp = packet(number, port, reply)
            if replies == corrupt_at:
                rp = bytes([rp[0] ^ 1]) + rp[1:]
            os.write(fd, rp)
            progress = True


if __name__ == "__main__":
    main()
