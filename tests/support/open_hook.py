#!/usr/bin/env python3
"""Another program that acts while a process is inside its open of a file.

    open_hook.py <file> <pid> <write-path> <text>

Holds the first open of <file> by process <pid> (a fanotify permission
event), writes <text> into <write-path> meanwhile, then lets the open go on
and ends (exit 0). Opens by other processes go on at once. Prints "READY"
once it watches; exit 2 when the kernel refuses the watch (no CAP_SYS_ADMIN),
1 when no such open came within 120 s.

    open_hook.py --hold <file> <pid> <seconds>

Stands for a file on a network mount that stopped answering: every open of
<file> by process <pid> waits in the kernel, unanswered, until this program
ends: killed, or after <seconds> (then every held open goes on). Prints
"READY" once it watches and "HELD" at each open it holds; exit 2 as above.
"""
import ctypes
import os
import select
import struct
import sys
import time

FAN_CLOEXEC = 0x1
FAN_CLASS_CONTENT = 0x4
FAN_MARK_ADD = 0x1
FAN_OPEN_PERM = 0x10000
FAN_ALLOW = 0x1
AT_FDCWD = -100
META = struct.Struct("=IBBHQii")  # event_len, vers, reserved, metadata_len, mask, fd, pid


def watch(path):
    """A fanotify descriptor holding the opens of `path`; None when refused."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
    fan = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY)
    if fan < 0 or libc.fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, os.fsencode(path)) != 0:
        print("fanotify: %s" % os.strerror(ctypes.get_errno()), file=sys.stderr)
        return None
    return fan


def hold(path, pid, seconds):
    fan = watch(path)
    if fan is None:
        return 2
    print("READY", flush=True)
    held = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fan], [], [], 0.2)
        if not ready:
            continue
        data = os.read(fan, 4096)
        at = 0
        while at + META.size <= len(data):
            length, _, _, _, _, fd, who = META.unpack_from(data, at)
            if who == pid:
                held.append(fd)  # never answered while this program lives
                print("HELD", flush=True)
            else:
                os.write(fan, struct.pack("=iI", fd, FAN_ALLOW))
                if fd >= 0:
                    os.close(fd)
            at += length
    for fd in held:
        os.write(fan, struct.pack("=iI", fd, FAN_ALLOW))
        os.close(fd)
    return 0


def main():
    if sys.argv[1] == "--hold":
        return hold(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    path, pid, write_path, text = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    fan = watch(path)
    if fan is None:
        return 2
    print("READY", flush=True)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fan], [], [], 1.0)
        if not ready:
            continue
        data = os.read(fan, 4096)
        done = False
        at = 0
        while at + META.size <= len(data):
            length, _, _, _, _, fd, who = META.unpack_from(data, at)
            if who == pid and not done:
                with open(write_path, "w") as f:
                    f.write(text)
                done = True
            os.write(fan, struct.pack("=iI", fd, FAN_ALLOW))
            if fd >= 0:
                os.close(fd)
            at += length
        if done:
            return 0
    print("no open of %s by %d" % (path, pid), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
