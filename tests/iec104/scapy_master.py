#!/usr/bin/python3
"""A control centre built with scapy's IEC 60870-5-104 layers, run against
the station's link procedure on 127.0.0.1. Prints OK and exits 0 when every
step behaves; prints the failing step and exits 1 otherwise."""
import socket
import struct
import sys

from scapy.contrib.scada.iec104 import (IEC104_U_Message, IEC104_S_Message, IEC104_I_Message_SingleIOA,
                                        IEC104_IO_C_IC_NA_1_IOA, IEC104_IO_C_SC_NA_1_IOA, iec104_decode)


def fail(step, detail=""):
    print("FAIL", step, detail)
    sys.exit(1)


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def recv_frame(s):
    head = recv_exact(s, 2)
    if head is None:
        return None
    if head[0] != 0x68:
        fail("framing", head.hex())
    body = recv_exact(s, head[1])
    if body is None:
        return None
    return head + body


def expect_u(s, step, field):
    raw = recv_frame(s)
    if raw is None:
        fail(step, "connection closed")
    pkt = iec104_decode(raw)
    if not isinstance(pkt, IEC104_U_Message) or getattr(pkt, field) != 1:
        fail(step, raw.hex())


def main():
    port = int(sys.argv[1])
    s = socket.create_connection(("127.0.0.1", port), timeout=5)

    # 1. STARTDT act -> STARTDT con
    s.sendall(bytes(IEC104_U_Message(startdt_act=1)))
    expect_u(s, "startdt", "startdt_con")
    # 2. TESTFR act -> TESTFR con
    s.sendall(bytes(IEC104_U_Message(testfr_act=1)))
    expect_u(s, "testfr", "testfr_con")

    # 3. w = 8 station interrogations -> one S frame acknowledging all of them
    for i in range(8):
        gi = IEC104_I_Message_SingleIOA(tx_seq_num=i, rx_seq_num=0, type_id=100, cot=6, common_asdu_address=1,
                                        io=[IEC104_IO_C_IC_NA_1_IOA(information_object_address=0, qoi=20)])
        s.sendall(bytes(gi))
    raw = recv_frame(s)
    pkt = iec104_decode(raw) if raw else None
    if not isinstance(pkt, IEC104_S_Message) or pkt.rx_seq_num != 8:
        fail("s-frame", raw.hex() if raw else "closed")

    # 4. A single command is confirmed with an I frame; we acknowledge it with an S frame.
    sc = IEC104_I_Message_SingleIOA(tx_seq_num=8, rx_seq_num=0, type_id=45, cot=6, common_asdu_address=1,
                                    io=[IEC104_IO_C_SC_NA_1_IOA(information_object_address=5000, scs=1)])
    s.sendall(bytes(sc))
    raw = recv_frame(s)
    pkt = iec104_decode(raw) if raw else None
    if not isinstance(pkt, IEC104_I_Message_SingleIOA) or pkt.type_id != 45 or pkt.cot != 7 \
            or pkt.tx_seq_num != 0 or pkt.rx_seq_num != 9:
        fail("command-confirmation", raw.hex() if raw else "closed")
    s.sendall(bytes(IEC104_S_Message(rx_seq_num=1)))

    # 5. An unknown type identification comes back negative with cause 44.
    asdu = bytes([22, 0x01, 0x06, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x81])
    s.sendall(struct.pack("<BBHH", 0x68, len(asdu) + 4, 9 << 1, 1 << 1) + asdu)
    raw = recv_frame(s)
    if raw is None or len(raw) < 9 or raw[6] != 22 or (raw[8] & 0x3F) != 44 or not (raw[8] & 0x40):
        fail("unknown-type", raw.hex() if raw else "closed")
    tx = struct.unpack("<H", raw[2:4])[0] >> 1
    s.sendall(bytes(IEC104_S_Message(rx_seq_num=tx + 1)))

    # 6. TESTFR still answered after the exchange.
    s.sendall(bytes(IEC104_U_Message(testfr_act=1)))
    expect_u(s, "testfr-2", "testfr_con")

    # 7. A sequence error (N(S) 50 where 10 is expected) closes the connection.
    gi = IEC104_I_Message_SingleIOA(tx_seq_num=50, rx_seq_num=2, type_id=100, cot=6, common_asdu_address=1,
                                    io=[IEC104_IO_C_IC_NA_1_IOA(information_object_address=0, qoi=20)])
    s.sendall(bytes(gi))
    try:
        while True:
            raw = recv_frame(s)
            if raw is None:
                break
            pkt = iec104_decode(raw)
            if isinstance(pkt, IEC104_I_Message_SingleIOA):
                fail("sequence-error", "data after the error: " + raw.hex())
    except (ConnectionResetError, socket.timeout) as e:
        if isinstance(e, socket.timeout):
            fail("sequence-error", "connection stayed open")
    s.close()
    print("OK")


if __name__ == "__main__":
    main()
