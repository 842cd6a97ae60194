#!/bin/sh
# Runs the benchmarks of a build made with -DAMBULO_BENCH=ON and prints the
# time ratios ours/OpenCV, the end-to-end throughput, and the whole process
# (headless ambulo add) against FFmpeg's single-threaded decoding of the same
# walk at four sizes, with peak memory:
#   scripts/bench.sh BUILD_DIR [REPETITIONS]
set -eu
build=$(cd "${1:?usage: scripts/bench.sh BUILD_DIR [REPETITIONS]}" && pwd)
reps=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
bench=$build/bench
json=$bench/results.json

"$bench/bench_pipeline" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >"$bench/results.txt" 2>/dev/null
python3 "$here/bench_table.py" "$json"

echo
echo "End to end (no window, no display delay):"
for walk in "$bench/walk_640x480.mp4" "$bench/walk_1920x1080.mp4"; do
  "$bench/throughput" "$walk" "$reps" 2>/dev/null
done

echo
echo "Whole process: headless ambulo add against ffmpeg -threads 1 -f null (medians of $reps pairs):"
python3 "$here/bench_process.py" "$build" "$reps" \
  "$bench/walk_640x480.mp4" "$bench/walk_1280x720.mp4" "$bench/walk_1920x1080.mp4" \
  "$bench/walk_3840x2160.mp4"

# Real silhouettes through CASIA-B's protocol on two cores, where the data
# is at hand (DATA, default ../shared/data beside the project).
data=${DATA:-$here/../../shared/data}
if [ -d "$data/casia-b-silhouettes" ]; then
  echo
  frames=$(find "$data/casia-b-silhouettes" -name '*.png' | wc -l)
  work=$(mktemp -d)
  start=$(date +%s.%N)
  (cd "$work" && taskset -c 0,1 "$build/ambulo-eval" --casia-b -j 2 --out out \
     "$data/casia-b-silhouettes" > out.txt 2> err.txt)
  end=$(date +%s.%N)
  python3 - "$start" "$end" "$frames" "$(grep -c . "$work/out/results.csv")" <<'PY'
import sys
start, end, frames, rows = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
s = end - start
print("CASIA-B protocol on 2 cores: %d frames (%d probes and the gallery) in %.1f s, %.0f frames a second"
      % (frames, rows - 1, s, frames / s))
PY
  rm -rf "$work"
fi

# The cross-view protocol on two cores at the size of CASIA-B's test split
# (5485 walks: 50 people, every view, 121 pairs of views x 3 groups), on the
# first 50 of the development people's pickles, where they are unpacked
# (CASIA_PKL, default ~/.cache/casia-b-pkl: the data's unpack.sh DEST),
# signatures made and compared; the goal is 60 s.
pkl=${CASIA_PKL:-$HOME/.cache/casia-b-pkl}
if [ -d "$pkl" ]; then
  echo
  work=$(mktemp -d)
  mkdir "$work/set"
  for person in $(ls "$pkl" | grep -E '^[0-9]+$' | sort -n | head -n 50); do
    ln -s "$pkl/$person" "$work/set/$person"
  done
  start=$(date +%s.%N)
  (cd "$work" && taskset -c 0,1 "$build/ambulo-eval" --casia-b --cross-view -j 2 --out out \
     set > out.txt 2> err.txt)
  end=$(date +%s.%N)
  walks=$(sed -n 's/^ambulo-eval: \([0-9]*\) walks in .*/\1/p' "$work/err.txt")
  python3 - "$start" "$end" "${walks:-0}" <<'PY'
import sys
start, end, walks = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
print("Cross-view protocol on 2 cores: %d walks (50 people, every view, a gallery a view and all "
      "views together) in %.1f s (goal: 5485 walks in 60 s)" % (walks, end - start))
PY
  grep -E '^(cross-view|all views) ' "$work/out.txt"
  rm -rf "$work"
else
  echo
  echo "Cross-view protocol: skipped, no unpacked pickles in $pkl (set CASIA_PKL)"
fi
