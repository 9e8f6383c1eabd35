#!/usr/bin/python3
"""What a soak run's memory did, from its rss.csv (bench/soak/soak.py).

    bench/soak/summary.py <out>/rss.csv [--upto <minute>]

Prints the resident memory at the ends of the first and the last hour and
what each hour added: from the samples at its ends, and from the lowest
sample of the five minutes at each end (a page being sent at the moment of
a sample is a few hundred kB that comes and goes; the lowest of five
minutes leaves it out). The first hour starts at minute 1, after the
start-up.
"""
import argparse
import csv


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("csv")
    ap.add_argument("--upto", type=int, help="the last minute to take (default: the last in the file)")
    args = ap.parse_args()
    rss = {}
    with open(args.csv) as f:
        for row in csv.DictReader(f):
            rss[int(row["minute"])] = int(row["rss_kb"])
    last = min(args.upto, max(rss)) if args.upto is not None else max(rss)

    def low(a, b):
        return min(rss[m] for m in range(a, b + 1) if m in rss)

    def hour(name, a, b):
        print("%s (minute %d to %d): %.1f -> %.1f MiB, %+d kB; lowest of 5 minutes at each end: %.1f -> %.1f MiB, %+d kB"
              % (name, a, b, rss[a] / 1024, rss[b] / 1024, rss[b] - rss[a],
                 low(a, a + 4) / 1024, low(b - 4, b) / 1024, low(b - 4, b) - low(a, a + 4)))

    if last < 61:
        print("only %d minutes" % last)
        return
    hour("first hour", 1, 61)
    hour("last hour", last - 60, last)
    print("whole run (MiB): %.1f at minute 0, %.1f at minute 1, %.1f at minute %d; highest %.1f"
          % (rss[0] / 1024, rss[1] / 1024, rss[last] / 1024, last, max(rss[m] for m in rss if m <= last) / 1024))


if __name__ == "__main__":
    main()
