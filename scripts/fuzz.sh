#!/bin/sh
# fuzz.sh BUILD SECONDS — runs every libFuzzer target of BUILD (configured
# with -DAMBULO_FUZZ=ON) for SECONDS seconds on a fresh copy of its seed
# corpus, one after the other, and prints the executions of each. Inputs
# that crash, leak, hang or run out of memory are kept in
# BUILD/fuzz/artifacts/<target>/ and make the script end with status 1.
#
# Environment: FUZZ_TARGETS (default: all), FUZZ_TIMEOUT (seconds one input
# may take, default 20), FUZZ_RSS_MB (memory limit, default 2048).
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
fuzzdir=$(cd "$build" 2>/dev/null && pwd)/fuzz
targets=${FUZZ_TARGETS:-"avdb settings font video cca morph normalise png projection array"}
timeout=${FUZZ_TIMEOUT:-20}
rss=${FUZZ_RSS_MB:-2048}

if [ ! -f "$fuzzdir/seeds/stamp" ]; then
  echo "fuzz.sh: no seed corpora in $fuzzdir/seeds; build with -DAMBULO_FUZZ=ON first" >&2
  exit 2
fi

work=$(mktemp -d /tmp/ambulo-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

failed=""
summary=""
for t in $targets; do
  bin=$fuzzdir/fuzz_$t
  if [ ! -x "$bin" ]; then
    echo "fuzz.sh: $bin is missing" >&2
    failed="$failed $t"
    continue
  fi
  mkdir -p "$work/$t" "$fuzzdir/artifacts/$t"
  cp -R "$fuzzdir/seeds/$t" "$work/$t/corpus"
  log=$fuzzdir/artifacts/$t/last-run.log
  echo "== fuzz_$t: $seconds s"
  # The targets' own output is closed (-close_fd_mask=3); the fuzzer's report
  # and any sanitizer report still reach the log. Scratch files go below $work.
  TMPDIR=$work/$t SDL_VIDEODRIVER=dummy \
    "$bin" "$work/$t/corpus" -max_total_time="$seconds" -timeout="$timeout" \
    -rss_limit_mb="$rss" -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$fuzzdir/artifacts/$t/" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus=$(ls "$work/$t/corpus" | wc -l)
  line=$(printf '%-10s %12s executions  %6s corpus files  status %s' "$t" "${runs:-?}" "$corpus" "$status")
  echo "$line"
  summary="$summary$line
"
  if [ "$status" -ne 0 ]; then
    failed="$failed $t"
    grep -E 'ERROR|SUMMARY|runtime error|mismatch|Test unit written' "$log" | head -n 20
    echo "   (full log: $log)"
  fi
done

echo "== summary ($seconds s per target)"
printf '%s' "$summary"
if [ -n "$failed" ]; then
  echo "fuzz.sh: failures in:$failed" >&2
  exit 1
fi
