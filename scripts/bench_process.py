#!/usr/bin/env python3
"""Whole-process comparison: headless `ambulo add` against FFmpeg's own
single-threaded decoding of the same file (`ffmpeg -threads 1 -i FILE -f null -`),
pairs of runs interleaved so that both see the same machine.

    bench_process.py BUILD_DIR PAIRS WALK...

Prints one row a walk: the medians of wall time, CPU time (user + system)
and peak resident memory of both, and ambulo's wall and CPU ratios.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, cwd, env):
    """Wall seconds, CPU seconds and peak resident KB of one process."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench_process: {argv[0]} failed on {argv[-1]}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: bench_process.py BUILD_DIR PAIRS WALK...")
    build, pairs, walks = os.path.abspath(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    ambulo = os.path.join(build, "ambulo")
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")
    print(f"{'walk':<22} {'ambulo s':>9} {'ffmpeg s':>9} {'wall':>6} {'ambulo cpu':>11} "
          f"{'ffmpeg cpu':>11} {'cpu':>6} {'ambulo MB':>10} {'ffmpeg MB':>10}")
    for walk in walks:
        walk = os.path.abspath(walk)
        ours, theirs = [], []
        with tempfile.TemporaryDirectory() as work:
            shutil.copy(os.path.join(build, "font1.bmp"), work)
            for _ in range(pairs):
                db = os.path.join(work, "avdb.bin")
                if os.path.exists(db):
                    os.remove(db)
                ours.append(run([ambulo, "add", "1", walk], work, env))
                theirs.append(run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1",
                                   "-i", walk, "-f", "null", "-"], work, env))
        med = [[statistics.median(r[k] for r in runs) for k in range(3)] for runs in (ours, theirs)]
        (ow, oc, om), (tw, tc, tm) = med
        print(f"{os.path.basename(walk):<22} {ow:9.3f} {tw:9.3f} {ow / tw:5.2f}x {oc:11.3f} "
              f"{tc:11.3f} {oc / tc:5.2f}x {om / 1024:10.1f} {tm / 1024:10.1f}")


if __name__ == "__main__":
    main()
