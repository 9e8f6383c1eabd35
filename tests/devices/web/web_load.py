#!/usr/bin/python3
"""Load on the Korvex web pages, bounded in count and time, to 127.0.0.1 only.

Arguments: port max_seconds clients slow_clients min_requests.
`clients` keep-alive clients ask the pages in turn; every measurements page
must be whole and show one scan's values only (all "<td>N.00</td>" equal).
Meanwhile `slow_clients` send a request a byte a second and one client
sends a 1 MB header. Prints "ready" once the slow clients are connected.
The load ends once `min_requests` pages were answered and every slow client
and the big header are through, or after `max_seconds`. Prints one JSON line.
"""
import http.client
import json
import re
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
port, seconds, clients, slow = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
min_requests = int(sys.argv[5])
PAGES = ["/", "/titek.php", "/tstek.php", "/alarm.php", "/reg.php", "/arch.php", "/titek.php?p_ti=all"]
VALUE = re.compile(rb"<td>(-?\d+)\.00</td>")
stop_at = time.monotonic() + seconds
lock = threading.Lock()
stop = threading.Event()
connected = threading.Semaphore(0)
stats = {"requests": 0, "retried": 0, "failures": 0, "failure_samples": [], "mixed_pages": 0,
         "slow_dropped_after": [], "big_header": "", "big_header_seconds": None, "timed_out": False}


def enough():
    with lock:
        return (stats["requests"] >= min_requests and len(stats["slow_dropped_after"]) >= slow
                and stats["big_header_seconds"] is not None)


def running():
    if stop.is_set():
        return False
    if enough():
        stop.set()
        return False
    if time.monotonic() > stop_at:
        with lock:
            stats["timed_out"] = True
        stop.set()
        return False
    return True


def fail(message):
    with lock:
        stats["failures"] += 1
        if len(stats["failure_samples"]) < 10:
            stats["failure_samples"].append(message)


def get(conn, path):
    conn.request("GET", path)
    r = conn.getresponse()
    return r, r.read()


def loader(i):
    conn = None
    n = 0
    while running():
        path = PAGES[(i + n) % len(PAGES)]
        n += 1
        try:
            if conn is None:
                conn = http.client.HTTPConnection(HOST, port, timeout=10)
                r, body = get(conn, path)
            else:
                # The server may close a kept-open connection while it is
                # idle; a client then asks again on a new one (RFC 9112 9.3.1).
                try:
                    r, body = get(conn, path)
                except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                    conn.close()
                    with lock:
                        stats["retried"] += 1
                    conn = http.client.HTTPConnection(HOST, port, timeout=10)
                    r, body = get(conn, path)
            if r.status != 200 or not body.endswith(b"</html>\r\n"):
                fail("%s: status %d, %d bytes" % (path, r.status, len(body)))
            elif path.startswith("/titek"):
                values = set(VALUE.findall(body))
                if len(values) > 1:
                    with lock:
                        stats["mixed_pages"] += 1
            with lock:
                stats["requests"] += 1
            if r.will_close:
                conn.close()
                conn = None
        except Exception as e:  # noqa: BLE001 - every failure counts
            fail("%s: %r" % (path, e))
            if conn is not None:
                conn.close()
            conn = None
    if conn is not None:
        conn.close()


def slow_client():
    # From an address of their own: the load's connections never need
    # their slots.
    s = socket.create_connection((HOST, port), timeout=5, source_address=("127.0.0.2", 0))
    connected.release()
    start = time.monotonic()
    request = b"GET /titek.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + b"a" * 200
    try:
        for b in request:
            if time.monotonic() > stop_at:
                break
            s.sendall(bytes([b]))
            time.sleep(1.0)
            s.settimeout(0.01)
            try:
                if s.recv(1) == b"":
                    raise ConnectionError("closed")
            except socket.timeout:
                pass
            s.settimeout(5)
    except (ConnectionError, OSError):
        with lock:
            stats["slow_dropped_after"].append(round(time.monotonic() - start, 1))
    finally:
        s.close()


def big_header():
    s = socket.create_connection((HOST, port), timeout=10)
    start = time.monotonic()
    reply = b""
    try:
        s.sendall(b"GET /titek.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"b" * (1 << 20) + b"\r\n\r\n")
    except OSError:
        pass
    try:
        while b"\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    except OSError:
        pass
    s.close()
    with lock:
        stats["big_header"] = reply.split(b"\r\n")[0].decode("latin-1")
        stats["big_header_seconds"] = round(time.monotonic() - start, 2)


threads = [threading.Thread(target=slow_client) for _ in range(slow)]
threads += [threading.Thread(target=loader, args=(i,)) for i in range(clients)]
threads += [threading.Thread(target=big_header)]
for t in threads[:slow]:
    t.start()
for _ in range(slow):
    connected.acquire(timeout=seconds)
print("ready", flush=True)
for t in threads[slow:]:
    t.start()
for t in threads:
    t.join(timeout=seconds + 30)
print(json.dumps(stats), flush=True)
