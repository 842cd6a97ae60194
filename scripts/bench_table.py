#!/usr/bin/env python3
"""Prints the ratio table of a bench_pipeline JSON result: the median CPU
time of each of our stages over OpenCV's (primitives, and MOG2), by size."""
import json
import sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {}
for r in runs:
    if r.get("aggregate_name", "median") != "median":
        continue
    side, stage, size = r["run_name"].split("/")
    median[(side, stage, size)] = r["cpu_time"]  # microseconds

GOAL_SIZE = "640x480"  # the goals are set for this frame size
rows = [  # (stage as shown, our benchmark, OpenCV's, goal)
    ("whole pipeline", ("ours", "pipeline"), ("opencv", "pipeline"), 0.5),
    ("whole pipeline vs MOG2", ("ours", "pipeline"), ("mog2", "pipeline"), 0.1),
    ("colour passes", ("ours", "colour passes"), ("opencv", "colour passes"), None),
    ("background", ("ours", "background"), ("opencv", "background"), None),
    ("background vs MOG2", ("ours", "background"), ("mog2", "background"), None),
    ("difference", ("ours", "difference"), ("opencv", "difference"), None),
    ("motion threshold", ("ours", "motion threshold"), ("opencv", "motion threshold"), None),
    ("chroma key + AND", ("ours", "chroma key"), ("opencv", "chroma key"), None),
    ("morphology (4 passes, r 4)", ("ours", "morphology"), ("opencv", "morphology"), 0.2),
    ("labelling + statistics", ("ours", "labelling"), ("opencv", "labelling"), 1.0),
    ("mask to labels + labelling", ("ours", "mask to labels"), ("opencv", "labelling"), None),
]
sizes = sorted({k[2] for k in median}, key=lambda s: int(s.split("x")[0]))
print("Median CPU time, one thread (cv::setNumThreads(1)); ratio = ours / OpenCV;")
print(f"goals are checked at {GOAL_SIZE}")
print(f"{'stage':30} {'size':>9} {'ours us':>10} {'OpenCV us':>10} {'ratio':>7}  goal")
for size in sizes:
    for name, ours, theirs, goal in rows:
        a, b = median.get(ours + (size,)), median.get(theirs + (size,))
        if a is None or b is None:
            continue
        ratio = a / b
        mark = ""
        if goal is not None and size == GOAL_SIZE:
            mark = f"<= {goal:<4} {'met' if ratio <= goal else 'MISSED'}"
        print(f"{name:30} {size:>9} {a:10.1f} {b:10.1f} {ratio:7.3f}  {mark}")
    print()
