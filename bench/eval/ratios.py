#!/usr/bin/python3
"""Ratios korvex/muparser from a JSON run of bench_eval:
    bench_eval --benchmark_format=json --benchmark_repetitions=3 \
               --benchmark_report_aggregates_only=true > run.json
    bench/eval/ratios.py run.json
A ratio below 1 means our evaluator is faster."""
import json
import sys

data = json.load(open(sys.argv[1]))
times = {}
for b in data["benchmarks"]:
    name = b.get("run_name", b["name"])
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
        continue
    times[name] = b["cpu_time"]

print(f"{'benchmark':40} {'korvex ns':>10} {'muparser ns':>12} {'ratio':>6}")
for name, t in times.items():
    if not name.endswith("/korvex"):
        continue
    twin = name[: -len("/korvex")] + "/muparser"
    if twin in times:
        base = name[: -len("/korvex")]
        print(f"{base:40} {t:10.1f} {times[twin]:12.1f} {t / times[twin]:6.2f}")
