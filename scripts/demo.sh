#!/usr/bin/env bash
# Renders sample walks, enrols one walk of every subject and classifies the
# others, then prints what each classification answered.
#   scripts/demo.sh [BUILD_DIR]     (SUBJECTS, WALKS, SIZE may be set)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/demo"
subjects=${SUBJECTS:-6}
walks=${WALKS:-3}
size=${SIZE:-640x480}

# No display: SDL's dummy video driver runs the real program without a window.
if [ -z "${DISPLAY:-}" ]; then export SDL_VIDEODRIVER=dummy; fi

rm -rf "$demo"
mkdir -p "$demo"
cp "$build/font1.bmp" "$demo/"
cd "$demo"
if [ "$size" != 640x480 ] && [ "${size#*x}" -lt 400 ]; then
  echo "morphradius 2" > settings.txt   # small videos: a leg is only a few pixels wide
fi

echo "rendering $subjects subjects x $walks walks at $size ..."
for s in $(seq 1 "$subjects"); do
  for w in $(seq 1 "$walks"); do
    "$build/tools/walkgen" "s${s}w${w}.mp4" "$s" "$w" --size "$size" > /dev/null
  done
done

echo "enrolling walk 1 of every subject ..."
for s in $(seq 1 "$subjects"); do
  "$build/ambulo" add "$s" "s${s}w1.mp4" > /dev/null 2> "add-s${s}.log"
done

printf '\n%-12s %-8s %-8s %s\n' video subject answer result
right=0
total=0
for s in $(seq 1 "$subjects"); do
  for w in $(seq 2 "$walks"); do
    out=$("$build/ambulo" classify "s${s}w${w}.mp4" 2> "classify-s${s}w${w}.log" || true)
    answer=$(sed -n 's/^most likely subject id=\(-\{0,1\}[0-9]*\)$/\1/p' <<< "$out")
    answer=${answer:-none}
    total=$((total + 1))
    if [ "$answer" = "$s" ]; then verdict=right; right=$((right + 1)); else verdict=wrong; fi
    printf '%-12s %-8s %-8s %s\n' "s${s}w${w}.mp4" "$s" "$answer" "$verdict"
  done
done
printf '\nnamed right: %d of %d\n' "$right" "$total"
echo "videos, avdb.bin and logs are in $demo"

# The same walks through the evaluation tool, named as it reads them.
mkdir -p set
for s in $(seq 1 "$subjects"); do
  for w in $(seq 1 "$walks"); do ln -sf "../s${s}w${w}.mp4" "set/s${s}_w${w}.mp4"; done
done
"$build/ambulo-eval" --out eval set 2> eval.log | tail -n 1
echo "report: $demo/eval/report.html"
