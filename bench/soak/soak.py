#!/usr/bin/python3
"""The real program at full load for hours, its resident memory each minute.

    bench/soak/soak.py --build build --minutes 120 --out /tmp/soak [--load all] [--exe <program>]

Starts twenty libmodbus servers (tests/support/modbus_test_server, --image
ramp, their holding registers moved every second through --commands), writes
the project with make_soak_project (5,575 variables, the Modbus TCP slave,
the IEC 104 station and the web server on) and runs a copy of build/bin/Korvex
on it offscreen, in run mode by its "load.ini". Then, by --load (a list of
kinds, or "all", or "none" for the program polling healthy devices alone):

  faults  every 5 minutes two devices are killed (SIGKILL) and started again
          20 s later on their port; every 10 minutes one is paused (SIGSTOP)
          for 30 s
  slave   4 Modbus TCP masters read 100 holding registers and 100 discrete
          inputs of the slave in turn, every 100 ms; each starts a new
          connection every 2 minutes
  iec     2 IEC 104 control centres: STARTDT, an interrogation every minute,
          the spontaneous data acknowledged (w 8), TESTFR answered
  web     5 new connections a second, each one page of /titek.php,
          /tstek.php, /alarm.php, /reg.php or /arch.php in turn

Every minute one line goes to <out>/rss.csv: minute, seconds, VmRSS in kB,
the anonymous memory of the main heap ([heap]) and of all other anonymous
mappings (thread arenas and stacks) in kB, threads, and the counts of the
load so far. At the end the growth of the first and the last hour is
printed (bench/soak/summary.py tells it from the CSV, also while the run
goes on). Everything runs on 127.0.0.1; every process started is ended by
its id.
"""
import argparse
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

STOP = threading.Event()
COUNTS = {"web": 0, "web_err": 0, "slave": 0, "slave_err": 0, "iec": 0, "iec_err": 0, "kills": 0, "pauses": 0}
LOCK = threading.Lock()


def count(key, n=1):
    with LOCK:
        COUNTS[key] += n


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def wait_listening(port, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return True
        except OSError:
            time.sleep(0.2)
    return False


class Device:
    """One libmodbus server on a fixed port, restartable."""

    def __init__(self, exe, port):
        self.exe, self.port, self.proc = exe, port, None
        self.lock = threading.Lock()

    def start(self):
        with self.lock:
            self.proc = subprocess.Popen([self.exe, "--image", "ramp", "--commands", "tcp", str(self.port)],
                                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, text=True)

    def kill(self):
        with self.lock:
            if self.proc and self.proc.poll() is None:
                self.proc.send_signal(signal.SIGCONT)
                self.proc.kill()
                self.proc.wait()
            self.proc = None

    def signal(self, sig):
        with self.lock:
            if self.proc and self.proc.poll() is None:
                self.proc.send_signal(sig)

    def set(self, address, value):
        with self.lock:
            if not self.proc or self.proc.poll() is not None:
                return
            try:
                self.proc.stdin.write("H %d %d\n" % (address, value))
                self.proc.stdin.flush()
            except OSError:
                pass


# ---- load ---------------------------------------------------------------------

def move_values(devices):
    """Every second, 50 holding registers of the devices take new values."""
    while not STOP.wait(1.0):
        for _ in range(50):
            d = random.choice(devices)
            d.set(random.randrange(120), random.randrange(65536))


def faults(devices, pace):
    """Two devices killed every 5 minutes, back 20 s later; one paused for
    30 s every 10 minutes (`pace` times as often)."""
    minute = 0
    while not STOP.wait(60.0 / pace):
        minute += 1
        if minute % 5 == 0:
            pair = random.sample(devices[:-1], 2)
            for d in pair:
                d.kill()
            count("kills", 2)
            if STOP.wait(20.0 / pace):
                return
            for d in pair:
                d.start()
        if minute % 10 == 5:
            d = devices[-1]
            d.signal(signal.SIGSTOP)
            count("pauses")
            STOP.wait(30.0 / pace)
            d.signal(signal.SIGCONT)


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        b = s.recv(n - len(out))
        if not b:
            raise OSError("closed")
        out += b
    return out


def slave_master(port, index):
    """A Modbus TCP master reading the slave every 100 ms, a new connection
    every 2 minutes."""
    tid = 0
    while not STOP.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), 5)
            s.settimeout(5)
        except OSError:
            count("slave_err")
            STOP.wait(1.0)
            continue
        began = time.time()
        try:
            while not STOP.is_set() and time.time() - began < 120:
                tid = (tid + 1) & 0xFFFF
                fn = 3 if tid % 2 else 2
                start = random.randrange(0, 900 if fn == 3 else 400)
                s.sendall(struct.pack(">HHHBBHH", tid, 0, 6, 1, fn, start, 100))
                head = recv_exact(s, 7)
                length = struct.unpack(">H", head[4:6])[0]
                body = recv_exact(s, length - 1)
                count("slave" if body[0] == fn else "slave_err")
                STOP.wait(0.1)
        except OSError:
            count("slave_err")
            STOP.wait(1.0)
        finally:
            s.close()


def iec_centre(port):
    """An IEC 104 control centre: STARTDT, an interrogation every minute, I
    frames acknowledged every 8, TESTFR act answered."""
    while not STOP.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), 5)
            s.settimeout(1.0)
        except OSError:
            count("iec_err")
            STOP.wait(2.0)
            continue
        vs = vr = acked = 0
        buf = b""
        try:
            s.sendall(bytes([0x68, 4, 0x07, 0, 0, 0]))
            last_gi = 0.0
            while not STOP.is_set():
                if time.time() - last_gi >= 60:
                    asdu = bytes([100, 1, 6, 0, 1, 0, 0, 0, 0, 20])
                    s.sendall(bytes([0x68, len(asdu) + 4, (vs << 1) & 0xFF, vs >> 7, (vr << 1) & 0xFF, vr >> 7]) + asdu)
                    vs = (vs + 1) & 0x7FFF
                    last_gi = time.time()
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    chunk = None
                if chunk == b"":
                    raise OSError("closed")
                if chunk:
                    buf += chunk
                while len(buf) >= 2 and len(buf) >= buf[1] + 2:
                    frame, buf = buf[:buf[1] + 2], buf[buf[1] + 2:]
                    if frame[0] != 0x68:
                        raise OSError("bad start")
                    c1 = frame[2]
                    if c1 & 1 == 0:
                        vr = (vr + 1) & 0x7FFF
                        count("iec")
                    elif c1 == 0x43:  # TESTFR act
                        s.sendall(bytes([0x68, 4, 0x83, 0, 0, 0]))
                if (vr - acked) % 32768 >= 8 or (chunk is None and vr != acked):
                    s.sendall(bytes([0x68, 4, 1, 0, (vr << 1) & 0xFF, vr >> 7]))
                    acked = vr
        except OSError:
            count("iec_err")
            STOP.wait(2.0)
        finally:
            s.close()


def web_clients(port):
    """5 new connections a second, one page each."""
    pages = ["/titek.php", "/tstek.php", "/alarm.php", "/reg.php", "/arch.php"]
    i = 0
    while not STOP.is_set():
        began = time.time()
        for _ in range(5):
            page = pages[i % len(pages)]
            i += 1
            threading.Thread(target=web_get, args=(port, page), daemon=True).start()
        STOP.wait(max(0.0, 1.0 - (time.time() - began)))


def web_get(port, page):
    try:
        s = socket.create_connection(("127.0.0.1", port), 10)
        s.settimeout(30)
        s.sendall(("GET %s HTTP/1.1\r\nHost: plant\r\nConnection: close\r\n\r\n" % page).encode())
        data = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            data += b
        s.close()
        count("web" if data.startswith(b"HTTP/1.1 200") else "web_err")
    except OSError:
        count("web_err")


# ---- memory -------------------------------------------------------------------

def memory(pid):
    """VmRSS, threads, and the resident anonymous memory of [heap] and of
    the other anonymous mappings, in kB."""
    rss = threads = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    heap = anon = 0
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and len(parts) >= 5 and not parts[0].endswith(":"):
                name = parts[5] if len(parts) > 5 else ""
            elif parts[0] == "Anonymous:":
                if name == "[heap]":
                    heap += int(parts[1])
                elif name == "":
                    anon += int(parts[1])
    return rss, heap, anon, threads


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--minutes", type=float, default=120)
    ap.add_argument("--out", required=True)
    ap.add_argument("--load", default="all", help="all, none, or a list of faults,slave,iec,web")
    ap.add_argument("--fault-pace", type=float, default=1.0, help="faults this many times as often (diagnosis)")
    ap.add_argument("--exe", help="the program to run (default: <build>/bin/Korvex)")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program")
    args = ap.parse_args()
    kinds = {"faults", "slave", "iec", "web"} if args.load == "all" else set() if args.load == "none" \
        else set(args.load.split(","))
    build = os.path.abspath(args.build)
    os.makedirs(args.out, exist_ok=True)
    server = os.path.join(build, "tests", "support", "modbus_test_server")
    maker = os.path.join(build, "bench", "soak", "make_soak_project")

    ports = [free_port() for _ in range(23)]
    web_port, slave_port, iec_port = ports[:3]
    devices = [Device(server, p) for p in ports[3:]]
    procs = []
    korvex = None
    try:
        for d in devices:
            d.start()
        for d in devices:
            if not wait_listening(d.port):
                sys.exit("device on %d did not start" % d.port)
        subprocess.run([maker, args.out, str(web_port), str(slave_port), str(iec_port)] + [str(p) for p in ports[3:]],
                       check=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        exe = os.path.join(args.out, "Korvex")
        shutil.copy(args.exe or os.path.join(build, "bin", "Korvex"), exe)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        for e in args.env:
            k, v = e.split("=", 1)
            env[k] = v
        log = open(os.path.join(args.out, "log.txt"), "w")
        korvex = subprocess.Popen([exe], cwd=args.out, env=env, stdout=log, stderr=subprocess.STDOUT)
        for p in (web_port, slave_port, iec_port):
            if not wait_listening(p, 60):
                sys.exit("the program does not listen on %d" % p)

        workers = [threading.Thread(target=move_values, args=(devices,))]
        if "faults" in kinds:
            workers.append(threading.Thread(target=faults, args=(devices, args.fault_pace)))
        if "slave" in kinds:
            workers += [threading.Thread(target=slave_master, args=(slave_port, i)) for i in range(4)]
        if "iec" in kinds:
            workers += [threading.Thread(target=iec_centre, args=(iec_port,)) for _ in range(2)]
        if "web" in kinds:
            workers.append(threading.Thread(target=web_clients, args=(web_port,)))
        for w in workers:
            w.daemon = True
            w.start()

        csv = open(os.path.join(args.out, "rss.csv"), "w")
        keys = sorted(COUNTS)
        csv.write("minute,seconds,rss_kb,heap_kb,other_anon_kb,threads," + ",".join(keys) + "\n")
        began = time.time()
        rows = []
        minute = 0
        while minute <= args.minutes:
            if korvex.poll() is not None:
                sys.exit("the program ended (%s)" % korvex.returncode)
            rss, heap, anon, threads = memory(korvex.pid)
            with LOCK:
                counts = [COUNTS[k] for k in keys]
            rows.append((minute, rss))
            csv.write("%d,%.0f,%d,%d,%d,%d,%s\n" % (minute, time.time() - began, rss, heap, anon, threads,
                                                   ",".join(str(c) for c in counts)))
            csv.flush()
            minute += 1
            time.sleep(max(0.0, began + 60 * minute - time.time()))
        STOP.set()
        by = dict(rows)
        last = rows[-1][0]
        if last >= 60:
            print("first hour: %d -> %d kB (%+d kB)" % (by[0], by[60], by[60] - by[0]))
            print("last hour: %d -> %d kB (%+d kB)" % (by[last - 60], by[last], by[last] - by[last - 60]))
        print("whole run: %d -> %d kB over %d minutes; %s" % (by[0], by[last], last, COUNTS))
    finally:
        STOP.set()
        if korvex and korvex.poll() is None:
            korvex.send_signal(signal.SIGTERM)
            try:
                korvex.wait(30)
            except subprocess.TimeoutExpired:
                korvex.kill()
                korvex.wait()
        for d in devices:
            d.kill()


if __name__ == "__main__":
    main()
