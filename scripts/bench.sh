#!/bin/sh
# Runs the benchmarks of a build made with -DAMBULO_BENCH=ON and prints the
# time ratios ours/OpenCV, the end-to-end throughput and the peak memory of
# a run of ambulo:   scripts/bench.sh BUILD_DIR [REPETITIONS]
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
"$bench/throughput" "$bench/walk_640x480.mp4" "$reps" 2>/dev/null

echo
run=$(mktemp -d)
cp "$bench/walk_640x480.mp4" "$build/font1.bmp" "$run/"
(cd "$run" && SDL_VIDEODRIVER=dummy /usr/bin/time -f "%M" -o rss.txt \
  "$build/ambulo" add 1 walk_640x480.mp4 >/dev/null 2>&1)
echo "Peak resident memory of ambulo on the 640x480 walk: $(cat "$run/rss.txt") KB"
rm -rf "$run"
