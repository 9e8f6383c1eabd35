#!/usr/bin/python3
"""The example station in run mode and the bare program (no project), side by
side on one X display of their own (Xvfb), left alone for a span: each one's
share of one core (user + system, from /proc/PID/stat), its wake-ups (context
switches of its threads) and the machine's load over the same minutes. The
example must idle within twice the bare program.

    /usr/bin/python3 bench/apps/idle_side_by_side.py build/bin/Korvex [seconds]

Ends every process it started, by its id. Exit status 0 when the ratio holds.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.normpath(os.path.join(HERE, "..", "..", "examples", "station"))
TICK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def loadavg():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def free_display():
    for n in range(90, 140):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise SystemExit("no free X display number")


def wait_for(path, text, seconds, proc):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if proc.poll() is not None:
            return False
        try:
            with open(path, errors="replace") as f:
                if text in f.read():
                    return True
        except OSError:
            pass
        time.sleep(0.2)
    return False


def stop(proc):
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(5)


def main():
    korvex = os.path.abspath(sys.argv[1])
    span = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    work = tempfile.mkdtemp(prefix="korvex-idle-")
    started = []
    try:
        display = free_display()
        xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(xvfb)
        end = time.monotonic() + 20
        while not os.path.exists(f"/tmp/.X11-unix/X{display}") and time.monotonic() < end:
            time.sleep(0.1)

        programs = {}
        for name in ("example", "bare"):
            folder = os.path.join(work, name)
            os.makedirs(folder)
            shutil.copy2(korvex, os.path.join(folder, "Korvex"))
            ready = "opened:"
            if name == "example":
                for f in os.listdir(EXAMPLE):
                    if os.path.isfile(os.path.join(EXAMPLE, f)):
                        shutil.copy2(os.path.join(EXAMPLE, f), folder)
                with open(os.path.join(folder, "load.ini"), "wb") as f:
                    f.write(b"[Autorun]\r\nAvtozapusk=1\r\nLoad=station.vxp\r\n")
                ready = "run mode"
            env = dict(os.environ, DISPLAY=f":{display}", QT_QPA_PLATFORM="xcb",
                       QT_LOGGING_RULES="korvex.startup.info=true")
            log = os.path.join(folder, "log.txt")
            with open(log, "wb") as out:
                p = subprocess.Popen([os.path.join(folder, "Korvex")], cwd=folder, env=env,
                                     stdout=out, stderr=subprocess.STDOUT)
            started.append(p)
            programs[name] = (p, log, ready)
        for name, (p, log, ready) in programs.items():
            if not wait_for(log, ready, 60, p):
                raise SystemExit(f"{name}: not ready ({ready!r} never came)")
        time.sleep(15)  # settled

        t0 = time.monotonic()
        first = {n: (cpu_ticks(p.pid), switches(p.pid)) for n, (p, _, _) in programs.items()}
        loads = [loadavg()]
        while time.monotonic() - t0 < span:
            time.sleep(min(30, span - (time.monotonic() - t0)))
            loads.append(loadavg())
            for name, (p, _, _) in programs.items():
                if p.poll() is not None:
                    raise SystemExit(f"{name} ended early")
        elapsed = time.monotonic() - t0
        last = {n: (cpu_ticks(p.pid), switches(p.pid)) for n, (p, _, _) in programs.items()}

        figures = {}
        for name in programs:
            cpu = 100.0 * (last[name][0] - first[name][0]) / TICK / elapsed
            wakeups = (last[name][1] - first[name][1]) / elapsed
            figures[name] = cpu
            print(f"{name:8s} cpu {cpu:6.3f} % of one core, {wakeups:6.1f} wake-ups/s")
        ratio = figures["example"] / figures["bare"] if figures["bare"] > 0 else float("inf")
        print(f"span {elapsed:.0f} s, load average {min(loads):.2f}..{max(loads):.2f} "
              f"(mean {sum(loads) / len(loads):.2f}) on {os.cpu_count()} processors")
        print(f"ratio example / bare {ratio:.2f} (goal at most 2)")
        return 0 if ratio <= 2 else 1
    finally:
        for p in reversed(started):
            stop(p)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
