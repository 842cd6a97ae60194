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
