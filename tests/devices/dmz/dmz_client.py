"""A DMZ sender written with the standard library alone: connects to
127.0.0.1:PORT and obeys commands on standard input, answering "ok" to each:
  send HEX           the bytes, as one write
  random SEED COUNT  COUNT random bytes from a generator seeded with SEED
  close              closes the connection and ends
"""
import random
import socket
import sys

port = int(sys.argv[1])
sock = socket.create_connection(("127.0.0.1", port), timeout=5)
sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
print("connected", flush=True)
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "send":
        sock.sendall(bytes.fromhex(words[1]) if len(words) > 1 else b"")
    elif words[0] == "random":
        gen = random.Random(int(words[1]))
        sock.sendall(bytes(gen.getrandbits(8) for _ in range(int(words[2]))))
    elif words[0] == "close":
        sock.close()
        print("ok", flush=True)
        break
    print("ok", flush=True)
