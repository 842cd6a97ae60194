#!/usr/bin/env bash
# Recognition on our own evaluation sets: renders the sets (kept between
# runs), runs ambulo-eval on each case and prints one line a case.
#
#   scripts/eval.sh BUILD_DIR [SETS_DIR] [OUT_DIR]
#
# SETS_DIR defaults to BUILD_DIR/sets, OUT_DIR to BUILD_DIR/eval. The
# environment may set CASES (default: all), JOBS, SETTINGS (a line of
# settings for the run, e.g. "original 1"; the cases run in a folder of
# their own with that settings.txt, and a projection.bin when PROJECTION
# names one), and DATA (where real people's data is; see the end).
set -euo pipefail
build=$(cd "${1:?usage: scripts/eval.sh BUILD_DIR [SETS_DIR] [OUT_DIR]}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
sets=${2:-$build/sets}
out=${3:-$build/eval}
jobs=${JOBS:-$(nproc)}
cases=${CASES:-"same-direction opposite-direction same-room other-room studio-to-room dark-clothes strangers room-strangers room-check studio-to-room-check walkers"}

# case -> set folder, and the extra arguments of ambulo-eval
set_of() {
  case $1 in
    same-direction) echo studio ;;
    opposite-direction) echo opposite ;;
    same-room) echo same-room ;;
    other-room) echo room ;;
    studio-to-room) echo studio-room ;;
    dark-clothes) echo dark ;;
    strangers) echo studio ;;
    room-strangers) echo same-room ;;
    room-check) echo same-room-b ;;
    studio-to-room-check) echo studio-room-b ;;
    walkers) echo multi ;;
    *) echo "eval: no case '$1'" >&2; exit 2 ;;
  esac
}

needed=""
need() { case " $needed " in *" $1 "*) ;; *) needed="$needed $1" ;; esac; }
for c in $cases; do
  s=$(set_of "$c")
  need "$s"
  case $c in
    strangers | room-strangers) need "$c" ;;
    room-check | studio-to-room-check) need room-strangers-b ;;
    walkers) need studio ;;
  esac
done
SETS="${needed# }" JOBS="$jobs" "$root/scripts/make-sets.sh" "$sets" "$build/tools/walkgen" >&2

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "${SETTINGS:-}" > "$work/settings.txt"
if [ -n "${PROJECTION:-}" ]; then cp "$PROJECTION" "$work/projection.bin"; fi

# Several people a video: the studio's walk 1 of everyone enrolled, every
# video of the multi set classified; right when the answers are exactly the
# people in it (their numbers are in the name: crossNN_sA_sB.mp4).
walkers() {
  local db="$out/walkers/avdb.bin" kind total right v want got
  mkdir -p "$out/walkers"
  (cd "$work" && "$build/ambulo-eval" -j "$jobs" --out "$out/walkers/gallery" "$sets/studio" \
     > /dev/null 2> "$out/walkers.log")
  cp "$out/walkers/gallery/gallery.bin" "$db"
  cp "$build/font1.bmp" "$out/walkers/"
  cp "$work/settings.txt" "$out/walkers/"
  for kind in cross seq three; do
    total=0 right=0
    for v in "$sets/multi/$kind"*.mp4; do
      [ -e "$v" ] || continue
      want=$(basename "$v" .mp4 | sed 's/^[a-z]*[0-9]*_//; s/s//g' | tr '_' '\n' | sort -n | tr '\n' ' ')
      got=$(cd "$out/walkers" && SDL_VIDEODRIVER=dummy "$build/ambulo" classify "$v" 2>> "$out/walkers.log" |
            sed -n 's/^most likely subject id=//p' | sort -n | tr '\n' ' ')
      echo "$(basename "$v"): want $want got $got" >> "$out/walkers/answers.txt"
      total=$((total + 1))
      if [ "$want" = "$got" ]; then right=$((right + 1)); fi
    done
    printf '%s %d of %d; ' "$kind" "$right" "$total"
  done
  echo "(every walker named rightly)"
}

printf '\n%-20s %s\n' case result
for c in $cases; do
  if [ "$c" = walkers ]; then
    rm -f "$out/walkers/answers.txt"
    printf '%-20s %s\n' "$c" "$(walkers)"
    continue
  fi
  s=$(set_of "$c")
  extra=()
  case $c in
    strangers | room-strangers) extra=(--strangers "$sets/$c") ;;
    room-check | studio-to-room-check) extra=(--strangers "$sets/room-strangers-b") ;;
  esac
  (cd "$work" && "$build/ambulo-eval" -j "$jobs" --out "$out/$c" "${extra[@]}" "$sets/$s" \
     2> "$out/$c.log") > "$out/$c.txt" || echo "ambulo-eval failed: see $out/$c.log" > "$out/$c.txt"
  printf '%-20s %s\n' "$c" "$(tail -n 1 "$out/$c.txt")"
  case $c in
    strangers | room-strangers | room-check | studio-to-room-check)
      printf '%-20s %s\n' "" "$(tail -n 2 "$out/$c.txt" | head -n 1)" ;;
  esac
done
# Real people, where their data is at hand (DATA, default ../shared/data
# beside the project; research use only, never copied into the project):
# CASIA-B's silhouettes through its protocol, and its real videos enrolled
# by their first normal walk.
data=${DATA:-$root/../shared/data}
# The real videos (in $flat) evaluated in folder $2 (its settings and
# projection) into $out/$1: the summary and every walk's answer (results.csv:
# the answer in column 3, its verdict in column 13).
videos_line() {
  (cd "$2" && "$build/ambulo-eval" -j "$jobs" --out "$out/$1" "$flat" \
     2> "$out/$1.log") > "$out/$1.txt" ||
    echo "ambulo-eval failed: see $out/$1.log" >> "$out/$1.txt"
  tail -n 1 "$out/$1.txt" | sed 's/^/  /'
  tr -d '\r' < "$out/$1/results.csv" 2>/dev/null |
    awk -F, 'NR > 1 { turned = $13 == "unknown"
                      printf "  %s: %s%s\n", $1, ($3 == "" ? $6 : turned ? "unknown (nearest " $3 ")" : $3),
                             ($3 == $2 && !turned ? " (right)" : "") }'
}
if [ -d "$data/casia-b-silhouettes" ]; then
  echo
  echo "casia-b (silhouettes, gallery nm-01..04, nearest gallery walk):"
  (cd "$work" && "$build/ambulo-eval" -j "$jobs" --casia-b --out "$out/casia-b" \
     "$data/casia-b-silhouettes" 2> "$out/casia-b.log") > "$out/casia-b.txt" ||
    echo "ambulo-eval failed: see $out/casia-b.log" >> "$out/casia-b.txt"
  grep -E '^[0-9]+ (NM|BG|CL):' "$out/casia-b.txt" | sed 's/^/  /'
fi
if [ -d "$data/casia-b-video" ]; then
  flat=$(mktemp -d)
  for f in "$data"/casia-b-video/*-nm-0[1-6]-090.avi "$data"/casia-b-video/*-[bc][gl]-0[12]-090.avi; do
    [ -e "$f" ] || continue
    n=$(basename "$f" .avi)             # 001-nm-02-090
    p=$((10#${n%%-*})); k=${n:4:2}; w=$((10#${n:7:2}))
    case $k in bg) w=$((w + 6)) ;; cl) w=$((w + 8)) ;; esac
    ln -s "$f" "$flat/s${p}_w${w}.avi"
  done
  echo
  echo "casia-b-video (walk 1 enrolled; walks 2-6 normal, 7-8 bag, 9-10 coat):"
  videos_line casia-b-video "$work"
  # Through a projection, when none was given: learned on the silhouettes
  # of everyone but the videos' people, so that it never saw them walk.
  if [ -z "${PROJECTION:-}" ] && [ -d "$data/casia-b-silhouettes" ]; then
    others=$(mktemp -d); projected=$(mktemp -d)
    cp "$work/settings.txt" "$projected/"
    for d in "$data"/casia-b-silhouettes/[0-9]*; do
      ls "$flat" | grep -q "^s$((10#$(basename "$d")))_" || ln -s "$d" "$others/"
    done
    echo
    echo "casia-b-video through a projection of the other people's silhouettes:"
    if (cd "$projected" && "$build/ambulo-train" --casia-b -j "$jobs" "$others" \
          > "$out/casia-b-train.txt" 2>&1); then
      videos_line casia-b-video-projected "$projected"
    else
      echo "  ambulo-train failed: see $out/casia-b-train.txt"
    fi
    rm -rf "$others" "$projected"
  fi
  rm -rf "$flat"
fi
echo
echo "reports: $out/<case>/report.html"
