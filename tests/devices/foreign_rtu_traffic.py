#!/usr/bin/python3
"""Other units' traffic on the slave's serial line, framed by pymodbus.

  foreign_rtu_traffic.py DEVICE UNIT PAIRS SEED

Writes PAIRS requests of units other than UNIT with their replies (reads of
coils and registers, register writes, exception replies), whose addresses
and data are full of the bytes UNIT and 0 and of whole requests for UNIT;
then reads what the line sent back meanwhile, and last asks UNIT for
register 100 itself, again after a 2 s time-out while nothing comes. Prints:
  SENT <bytes>
  BEFORE <hex of what came back during the foreign traffic, or nothing>
  REPLY <hex of the answer to the last request>
"""
import os
import random
import sys
import time

import serial
from pymodbus.bit_read_message import ReadCoilsRequest, ReadCoilsResponse
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_read_message import ReadHoldingRegistersRequest, ReadHoldingRegistersResponse
from pymodbus.register_write_message import (WriteMultipleRegistersRequest, WriteMultipleRegistersResponse,
                                             WriteSingleRegisterRequest, WriteSingleRegisterResponse)
from pymodbus.transaction import ModbusRtuFramer


def main():
    device, unit, pairs, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    framer = ModbusRtuFramer(None)

    def frame(message):
        return framer.buildPacket(message)

    # Whole requests for UNIT, as words, to hide in the data.
    planted = [frame(ReadHoldingRegistersRequest(100, 1, unit=unit)),
               frame(WriteSingleRegisterRequest(20, 0xFFFE, unit=0))]

    def word():
        pick = rng.random()
        if pick < 0.3:
            return (unit << 8) | rng.choice([1, 2, 3, 4, 5, 6, 15, 16, 0x29, rng.randrange(256)])
        if pick < 0.5:
            return rng.choice([0, unit, unit << 8])
        return rng.randrange(65536)

    def words(n):
        out = [word() for _ in range(n)]
        if n >= 6 and rng.random() < 0.3:
            raw = rng.choice(planted)
            if len(raw) % 2:
                raw += bytes([rng.randrange(256)])
            at = rng.randrange(n - len(raw) // 2 + 1)
            out[at:at + len(raw) // 2] = [(raw[i] << 8) | raw[i + 1] for i in range(0, len(raw), 2)]
        return out

    stream = bytearray()
    for _ in range(pairs):
        other = rng.choice([u for u in range(1, 248) if u != unit])
        kind = rng.randrange(5)
        if kind == 0:
            n = rng.randrange(1, 126)
            stream += frame(ReadHoldingRegistersRequest(word(), n, unit=other))
            stream += frame(ReadHoldingRegistersResponse(words(n), unit=other))
        elif kind == 1:
            n = rng.randrange(1, 200)
            stream += frame(ReadCoilsRequest(word(), n, unit=other))
            stream += frame(ReadCoilsResponse([rng.random() < 0.5 for _ in range(n)], unit=other))
        elif kind == 2:
            n = rng.randrange(1, 124)
            address = word()
            stream += frame(WriteMultipleRegistersRequest(address, words(n), unit=other))
            stream += frame(WriteMultipleRegistersResponse(address, n, unit=other))
        elif kind == 3:
            address, value = word(), word()
            stream += frame(WriteSingleRegisterRequest(address, value, unit=other))
            stream += frame(WriteSingleRegisterResponse(address, value, unit=other))
        else:
            stream += frame(ReadHoldingRegistersRequest(word(), 1, unit=other))
            stream += frame(ExceptionResponse(3, 2, unit=other))

    # A line carries its bytes whatever else the machine does: the writer
    # runs ahead of ordinary work, where the system allows it (below the
    # slave's line thread).
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(5))
    except (AttributeError, OSError):
        pass
    line = serial.Serial(device, 9600, timeout=0)
    back = bytearray()
    for at in range(0, len(stream), 512):
        line.write(stream[at:at + 512])
        line.flush()
        back += line.read(4096)
    time.sleep(0.5)
    back += line.read(4096)
    print("SENT", len(stream))
    print("BEFORE", back.hex(" "))

    # As a master asks: again after its time-out (2 s) when nothing came, up
    # to ten times. A slow reader may still be reading the stream when the
    # first request comes, glued behind it.
    reply = bytearray()
    for _ in range(10):
        line.write(frame(ReadHoldingRegistersRequest(100, 1, unit=unit)))
        line.flush()
        deadline = time.monotonic() + 2
        while len(reply) < 7 and time.monotonic() < deadline:
            reply += line.read(64)
            time.sleep(0.01)
        if reply:
            break
    time.sleep(0.5)
    reply += line.read(4096)
    print("REPLY", reply.hex(" "))
    line.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
