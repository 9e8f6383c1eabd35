#!/usr/bin/python3
"""A pymodbus master for the slave tests.

  slave_peer_client.py tcp HOST PORT UNIT
  slave_peer_client.py rtu DEVICE UNIT

Reads what the test mapped and writes what it checks, one line per step:
  coils8 <bits>  coils10 <bits>  inputs <bits>  regs <hex words>
  write <name> ok|error ...   then DONE.
"""
import sys

from pymodbus.client import ModbusSerialClient, ModbusTcpClient


def bits(r, n):
    return "".join("1" if b else "0" for b in r.bits[:n])


def main():
    if sys.argv[1] == "tcp":
        client = ModbusTcpClient(sys.argv[2], port=int(sys.argv[3]), timeout=3, retries=1)
        unit = int(sys.argv[4])
    else:
        client = ModbusSerialClient(sys.argv[2], baudrate=9600, bytesize=8, parity="N", stopbits=1,
                                    timeout=2, retries=1)
        unit = int(sys.argv[3])
    if not client.connect():
        print("ERROR connect")
        return 1

    def check(label, r):
        if r.isError():
            print(f"{label} error {r}")
            return None
        return r

    r = check("coils8", client.read_coils(0, 8, slave=unit))
    if r:
        print("coils8", bits(r, 8), len(r.bits))
    r = check("coils10", client.read_coils(0, 10, slave=unit))
    if r:
        print("coils10", bits(r, 10), len(r.bits))
    r = check("inputs", client.read_discrete_inputs(0, 10, slave=unit))
    if r:
        print("inputs", bits(r, 10))
    r = check("regs", client.read_holding_registers(100, 9, slave=unit))
    if r:
        print("regs", " ".join(f"{w:04X}" for w in r.registers))
    r = check("input_regs", client.read_input_registers(100, 2, slave=unit))
    if r:
        print("input_regs", " ".join(f"{w:04X}" for w in r.registers))

    writes = [
        ("coil_on", lambda: client.write_coil(30, True, slave=unit)),
        ("int16", lambda: client.write_register(20, 0xFFFE, slave=unit)),
        ("two_uint16", lambda: client.write_registers(10, [111, 222], slave=unit)),
        ("float_pair", lambda: client.write_registers(12, [0x0000, 0x4148], slave=unit)),
    ]
    for label, fn in writes:
        r = fn()
        print("write", label, "error" if r.isError() else "ok")

    # An exception reply reaches the master as such.
    r = client.read_holding_registers(65535, 2, slave=unit)
    print("exception", getattr(r, "exception_code", "none"))
    client.close()
    print("DONE")
    return 0


if __name__ == "__main__":
    sys.exit(main())
